/*
 * Decides which certificates each TLS connection trusts. By default that is a store built on first
 * use from OpenSSL's default paths plus the extra CA certificates; for an origin keyed by
 * lowercase host and port, it is a store holding one pinned certificate. The curl hook looks up
 * the current hop's origin at each handshake and hands the chosen store to the SSL_CTX by
 * reference count, so replacing the extra certificates or a pin leaves stores in live use intact.
 * Shared state sits behind one mutex, and OpenSSL error queues are cleared so stale errors don't
 * reach later callers.
 */
#include "os/net/TrustStore.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <new>

namespace engine {
namespace os {
namespace net {

// Holds the store of one pinned origin; a null store still counts as a pin and makes
// configureContext refuse that origin.
struct TrustStore::Pin {
    X509_STORE* store = nullptr;  // the pinned certificate alone; null: unusable pin

    ~Pin() {
        if (store) X509_STORE_free(store);
    }
};

namespace {

std::string lowerHost(std::string host) {
    // Drops the brackets of an IPv6 literal, so "[::1]" and "::1" give the same key and the same
    // name.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return host;
}

bool isIpAddress(const std::string& host) {
    // Returns null for text that is not an IPv4 or IPv6 address; the error it queues is discarded.
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
    if (!ip) {
        ERR_clear_error();
        return false;
    }
    ASN1_OCTET_STRING_free(ip);
    return true;
}

// The host and port (defaulting by scheme) of a URL.
bool originOf(const char* url, std::string* host, int* port) {
    CURLU* parsed = curl_url();
    if (!parsed) return false;
    bool ok = false;
    char* h = nullptr;
    char* p = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &h, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        *host = h;
        *port = std::atoi(p);
        ok = true;
    }
    curl_free(h);
    curl_free(p);
    curl_url_cleanup(parsed);
    return ok;
}

// The origin an easy handle is connecting to now (the current hop of a redirect).
bool currentOrigin(CURL* easy, std::string* host, int* port) {
    char* url = nullptr;
    // The effective URL follows redirects, so each hop is checked against its own origin rather
    // than the first URL's.
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) return false;
    return originOf(url, host, port);
}

CURLcode curlContextHook(CURL* /*handle*/, void* sslctx, void* userptr) {
    CURL* easy = static_cast<CURL*>(userptr);
    std::string host;
    int port = 0;
    // A non-OK return from the context callback makes curl fail the transfer, so an unparsable URL
    // or an unusable pin never connects.
    if (!currentOrigin(easy, &host, &port)) return CURLE_SSL_CACERT_BADFILE;
    std::string error;
    const bool ok = TrustStore::shared().configureContext(static_cast<SSL_CTX*>(sslctx), host, port, &error);
    return ok ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

TrustStore& TrustStore::shared() {
    static TrustStore* store = new TrustStore();
    return *store;
}

TrustStore::TrustStore() = default;

std::string TrustStore::originKey(const std::string& host, int port) {
    return lowerHost(host) + ":" + std::to_string(port);
}

X509_STORE* TrustStore::defaultStoreLocked() const {
    // The caller holds _mutex. The cached store lives until setExtraCaFile drops it, so the
    // default paths load once per change.
    if (_defaultStore) return _defaultStore;
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    X509_STORE_set_default_paths(store);
    for (X509* cert : _extra) X509_STORE_add_cert(store, cert);
    ERR_clear_error();  // a missing default file is no failure; its error must not reach the caller
    _defaultStore = store;
    return store;
}

// The file is read outside the lock. The new list replaces the old one even on failure, which
// leaves the default roots alone; certificates before a block that fails to parse are kept.
bool TrustStore::setExtraCaFile(const std::string& path, std::string* error) {
    std::vector<X509*> certs;
    bool ok = true;
    if (!path.empty()) {
        BIO* bio = BIO_new_file(path.c_str(), "r");
        if (!bio) {
            if (error) *error = "cannot read the CA file " + path;
            ok = false;
        } else {
            while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.push_back(cert);
            BIO_free(bio);
            if (certs.empty()) {
                if (error) *error = "no certificate in the CA file " + path;
                ok = false;
            }
        }
        ERR_clear_error();
    }
    std::lock_guard<std::mutex> lock(_mutex);
    for (X509* cert : _extra) X509_free(cert);
    _extra = std::move(certs);
    // Dropping the cache makes the next connection rebuild the store with the new certificates.
    if (_defaultStore) {
        X509_STORE_free(_defaultStore);  // connections that use it hold their own reference
        _defaultStore = nullptr;
    }
    return ok;
}

void TrustStore::setPin(const std::string& host, int port, const std::vector<unsigned char>& der) {
    auto pin = std::make_shared<Pin>();
    const unsigned char* bytes = der.data();
    // An empty buffer yields no certificate and hence an unusable pin.
    X509* cert = der.empty() ? nullptr : d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
    // The whole buffer must be consumed: a valid certificate followed by extra bytes is treated as
    // unreadable and leaves the pin unusable.
    if (cert && bytes == der.data() + der.size()) {
        pin->store = X509_STORE_new();
        if (pin->store && X509_STORE_add_cert(pin->store, cert) != 1) {
            X509_STORE_free(pin->store);
            pin->store = nullptr;
        }
    }
    if (cert) X509_free(cert);
    ERR_clear_error();
    std::lock_guard<std::mutex> lock(_mutex);
    // The pin is stored even when unusable, and it replaces any earlier pin for the same origin.
    _pins[originKey(host, port)] = pin;
}

void TrustStore::removePin(const std::string& host, int port) {
    std::lock_guard<std::mutex> lock(_mutex);
    _pins.erase(originKey(host, port));
}

void TrustStore::removeAllPins() {
    std::lock_guard<std::mutex> lock(_mutex);
    _pins.clear();
}

bool TrustStore::hasPin(const std::string& host, int port) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _pins.count(originKey(host, port)) != 0;
}

bool TrustStore::pinsUrl(const std::string& url) const {
    std::string host;
    int port = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Skips URL parsing entirely when nothing is pinned.
        if (_pins.empty()) return false;
    }
    return originOf(url.c_str(), &host, &port) && hasPin(host, port);
}

bool TrustStore::configureContext(SSL_CTX* ctx, const std::string& host, int port, std::string* error) const {
    X509_STORE* store = nullptr;
    bool pinned = false;
    std::shared_ptr<Pin> pin;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _pins.find(originKey(host, port));
        if (it != _pins.end()) {
            pin = it->second;
            pinned = true;
            store = pin->store;
        } else {
            store = defaultStoreLocked();
        }
        // Taken under the lock so that a concurrent setExtraCaFile or setPin cannot free the store
        // between lookup and hand-off.
        if (store) X509_STORE_up_ref(store);  // for the context
    }
    if (!store) {
        if (error) {
            *error = pinned ? "no usable pinned certificate for " + originKey(host, port)
                            : std::string("no trust store");
        }
        return false;
    }
    SSL_CTX_set_cert_store(ctx, store);  // takes the reference
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    if (pinned) {
        // The pin anchors the chain wherever it sits in it: a leaf or an intermediate as well.
        X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    } else {
        // Cleared for unpinned origins, so a default chain must reach a self-signed root.
        X509_VERIFY_PARAM_clear_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    }
    // With no callback, OpenSSL's own verification decides, and a failed check ends the handshake.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    ERR_clear_error();
    return true;
}

bool TrustStore::expectHost(SSL* ssl, const std::string& host) {
    const std::string name = lowerHost(host);
    if (name.empty() || SSL_set1_host(ssl, name.c_str()) != 1) return false;
    // SNI carries only host names, so an IP literal gets the name check but no SNI.
    if (!isIpAddress(name) && SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) return false;
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    return true;
}

std::string TrustStore::caBundlePem() const {
    std::vector<X509*> extra;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (X509* cert : _extra) {
            X509_up_ref(cert);
            extra.push_back(cert);
        }
    }
    if (extra.empty()) return std::string();
    std::string pem;
    // The default roots come from OpenSSL's default certificate file; if it cannot be opened, the
    // bundle holds only the extra certificates.
    if (BIO* defaults = BIO_new_file(X509_get_default_cert_file(), "r")) {
        char buffer[16384];
        for (int n; (n = BIO_read(defaults, buffer, sizeof(buffer))) > 0;) pem.append(buffer, static_cast<size_t>(n));
        BIO_free(defaults);
        // Makes the first extra PEM block start on a line of its own.
        if (!pem.empty() && pem.back() != '\n') pem += '\n';
    }
    for (X509* cert : extra) {
        if (BIO* out = BIO_new(BIO_s_mem())) {
            if (PEM_write_bio_X509(out, cert) == 1) {
                char* data = nullptr;
                const long length = BIO_get_mem_data(out, &data);
                if (data && length > 0) pem.append(data, static_cast<size_t>(length));
            }
            BIO_free(out);
        }
        X509_free(cert);
    }
    ERR_clear_error();
    return pem;
}

void TrustStore::attach(CURL* easy) const {
    // Peer and host checks stay on in curl; the hook supplies only the trust anchors.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &curlContextHook);
    // The easy handle itself is the hook's data, so the hook can read the effective URL of the
    // current hop.
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, easy);
}

}  // namespace net
}  // namespace os
}  // namespace engine
