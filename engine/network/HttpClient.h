#pragma once

// The process-wide HTTP client. Transfers run on a curl worker thread of its own; every outcome
// comes back on the engine thread, in a scheduler update, through the request's callback.
//
// Two ways in:
// - sendAlone: the transfer starts at once; such transfers overlap with each other and the queue.
// - send: a first-in, first-out queue; its transfers run one at a time, in order.
//
// What a transfer uses of its request (method, URL, header fields, body, time-out) is copied when
// it is sent: later changes to the request affect later sends only. The records are made,
// retained and released on the engine thread only; the worker sees plain data.
//
// Transfers: http and https only (redirects too, at most 10, only the final response's status,
// fields and body kept), compressed bodies decoded, the time-out a connect and idle time-out, TLS
// verified against the platform trust store (pinned origins: see setSslCaFile), cookies kept in
// the shared cookie store. A header field whose name is not a token or whose value holds CR, LF
// or NUL is dropped with a log line.
//
// A response body is kept in memory up to a bound (see setMaxResponseBytes), counted as decoded:
// a response that announces a longer one (Content-Length) fails as its header ends, and one whose
// bytes pass the bound (chunked, without a length, or inflating) fails as they arrive. Either
// fails as a transfer without a response does (code -1), its error text naming the bound.

#include <cstddef>
#include <memory>
#include <string>

#include "engine/network/HttpRequest.h"
#include "engine/network/HttpResponse.h"

namespace engine {
class Scheduler;
}

namespace engine {
namespace network {

class CurlWorker;

class HttpClient {
public:
    // Engine thread: the client, made on first use. The thread that first asks is the engine
    // thread from then on.
    static HttpClient* getInstance();
    // Engine thread: stops the client: transfers are cancelled, nothing is delivered afterwards,
    // the records it held are released. Runs at process exit; the next getInstance makes a new one.
    static void destroyInstance();

    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Where outcomes are delivered (held weakly): transfers sent from now on are delivered in this
    // scheduler's updates; when it is gone by then, their callbacks are not called.
    void setScheduler(const std::shared_ptr<Scheduler>& scheduler);
    std::shared_ptr<Scheduler> getScheduler() const;

    // Any thread: the largest response body a transfer keeps, in bytes (default 64 MiB, as the
    // downloader's data tasks); 0 restores the default. Transfers sent from now on use it.
    static void setMaxResponseBytes(size_t bytes);
    static size_t maxResponseBytes();
    static constexpr size_t kDefaultMaxResponseBytes = size_t{64} << 20;

    // Queues the transfer behind the earlier ones of the queue. Null is ignored.
    void send(HttpRequest* request);
    // Starts the transfer at once. Null is ignored.
    void sendAlone(HttpRequest* request);

    // Pins host:port on a certificate of the application's bundle: `file` cut before its last "."
    // plus ".der" ("ca.pem" -> "ca.der", found through the file utilities). Transfers there (and
    // the WebSocket connections that ask the trust store) trust that certificate alone as anchor,
    // with the host name still checked; a missing or unreadable file refuses them. Other origins
    // keep normal verification. An empty `file` removes the origin's pin.
    void setSslCaFile(const std::string& file, const std::string& host, int port);

    struct Core;

private:
    HttpClient();
    ~HttpClient();

    void start(HttpRequest* request, bool queued);

    std::shared_ptr<Core> _core;
    std::unique_ptr<CurlWorker> _worker;
};

}  // namespace network
}  // namespace engine
