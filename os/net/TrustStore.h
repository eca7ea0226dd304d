#pragma once

// The platform trust store: what every TLS connection of the host (downloads, HTTP requests,
// WebSockets) verifies its peer against.
//
// - By default: OpenSSL's default roots plus the certificates of an extra CA file (the settings
//   key "trusted_ca_file"), with the peer's host name checked.
// - A pinned origin (host and port): the pinned certificate is the only anchor (no system roots
//   beside it), valid wherever it sits in the peer's chain; the host name is still checked. An
//   origin whose pin could not be read refuses every connection. Other origins keep the default.
//
// Thread-safe: connections on any thread read it while the engine thread changes it.

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace engine {
namespace os {
namespace net {

class TrustStore {
public:
    // The process's store (never destroyed: connections may still run while the process exits).
    static TrustStore& shared();

    // Trusts the certificates of the PEM file at `path` beside the default roots; "" trusts the
    // default roots alone. A file that cannot be read or holds no certificate leaves the default
    // roots alone, and false is returned with the reason in `error`.
    bool setExtraCaFile(const std::string& path, std::string* error);

    // Pins host:port on one DER certificate. Bytes that are no certificate make the origin refuse
    // every connection (a pin that cannot be honoured never falls back to the default roots).
    void setPin(const std::string& host, int port, const std::vector<unsigned char>& der);
    // Back to the default roots for host:port.
    void removePin(const std::string& host, int port);
    void removeAllPins();
    bool hasPin(const std::string& host, int port) const;
    // Whether the origin of the URL (its port defaulting by scheme) is pinned.
    bool pinsUrl(const std::string& url) const;

    // Sets up `ctx` for a connection to host:port: peer verification on, anchored as described
    // above. False (with the reason) when the origin's pin is unusable: the connection must not
    // go ahead. The host name is not checked here: see expectHost.
    bool configureContext(SSL_CTX* ctx, const std::string& host, int port, std::string* error) const;
    // Makes `ssl` check that the peer's certificate is for `host`, and sends the name (SNI) when
    // it is not an IP address.
    static bool expectHost(SSL* ssl, const std::string& host);

    // The default roots and the extra certificates as one PEM text, for TLS stacks that take a CA
    // file instead of a context (FFmpeg's). Empty when there are no extra certificates: such a
    // stack then verifies against the system's roots, which are the default ones.
    std::string caBundlePem() const;

    // Every TLS connection of `easy`, each hop of a redirect included, verified as configureContext
    // says for the hop's origin; curl checks the host name.
    void attach(CURL* easy) const;

private:
    TrustStore();
    ~TrustStore() = delete;

    struct Pin;
    static std::string originKey(const std::string& host, int port);
    X509_STORE* defaultStoreLocked() const;

    mutable std::mutex _mutex;
    mutable X509_STORE* _defaultStore = nullptr;  // built on first use
    std::vector<X509*> _extra;
    std::map<std::string, std::shared_ptr<Pin>> _pins;
};

}  // namespace net
}  // namespace os
}  // namespace engine
