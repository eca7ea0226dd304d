#include "os/websocket/WebSocketClient.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include "engine/foundation/Log.h"
#include "os/websocket/WebSocketHost.h"

namespace engine {
namespace os {
namespace websocket {

namespace {

constexpr size_t kDefaultMaxMessage = size_t{16} << 20;

std::atomic<size_t> gMaxMessage{kDefaultMaxMessage};

std::mutex gQueueMutex;
// Shared, so that a delivery holds the queue it calls without copying the function (and what it
// holds) for every message.
std::shared_ptr<const MainQueue> gQueue;
bool gQueueMissingLogged = false;

}  // namespace

namespace detail {

std::mutex gHostMutex;

void toMain(std::function<void()> function) {
    std::shared_ptr<const MainQueue> queue;
    {
        std::lock_guard<std::mutex> lock(gQueueMutex);
        queue = gQueue;
        if (!queue) {
            if (!gQueueMissingLogged) engine::log("WebSocket: no main queue is set: events are dropped");
            gQueueMissingLogged = true;
            return;
        }
    }
    (*queue)(std::move(function));
}

}  // namespace detail

namespace {

using detail::ConnectionBase;
using detail::gHostMutex;
using detail::IoHost;

std::shared_ptr<IoHost> gHost;
bool gExitHook = false;

std::shared_ptr<IoHost> currentHost() {
    std::lock_guard<std::mutex> lock(gHostMutex);
    if (!gHost) {
        auto host = std::make_shared<IoHost>();
        IoHost* raw = host.get();
        host->thread = std::thread([raw] {
            raw->ioc.run();
            OPENSSL_thread_stop();  // this thread's error queue and random state
        });
        gHost = host;
        if (!gExitHook) {
            gExitHook = true;
            // OpenSSL's own exit handler goes first, so that it runs after ours: the network
            // thread frees its OpenSSL state while the library is still there.
            OPENSSL_init_ssl(0, nullptr);
            std::atexit([] { shutdown(); });
        }
    }
    return gHost;
}

}  // namespace

void setMainQueue(MainQueue queue) {
    std::shared_ptr<const MainQueue> installed = queue ? std::make_shared<const MainQueue>(std::move(queue)) : nullptr;
    std::lock_guard<std::mutex> lock(gQueueMutex);
    gQueue.swap(installed);
    gQueueMissingLogged = false;
}

void setMaxMessageSize(size_t bytes) { gMaxMessage = bytes ? bytes : kDefaultMaxMessage; }

size_t maxMessageSize() { return gMaxMessage.load(); }

void shutdown() {
    std::shared_ptr<IoHost> host;
    {
        std::lock_guard<std::mutex> lock(gHostMutex);
        host.swap(gHost);
        if (!host) return;
        host->stopped = true;
        IoHost* raw = host.get();
        boost::asio::post(host->ioc, [raw] {
            const std::set<ConnectionBase*> live = raw->live;
            for (ConnectionBase* connection : live) connection->ioStop();
            raw->guard.reset();
            // Nothing is delivered any more, so nothing still outstanding is waited for: a timer
            // of a connection that already ended, a lookup, an operation that never completes.
            raw->ioc.stop();
        });
    }
    if (host->thread.joinable()) host->thread.join();
    host->ioc.destroyPending();
}

std::shared_ptr<Socket> Socket::create(const Endpoint& endpoint, const std::vector<std::string>& protocols) {
    std::shared_ptr<IoHost> host = currentHost();
    if (endpoint.secure) return detail::makeTlsConnection(std::move(host), endpoint, protocols);
    return detail::makePlainConnection(std::move(host), endpoint, protocols);
}

}  // namespace websocket
}  // namespace os
}  // namespace engine
