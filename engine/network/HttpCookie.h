#pragma once

// The HTTP client's own cookie jar: records in insertion order that can be written out as a
// Netscape cookie file. The client does not consult it (cookies live in the shared cookie store);
// it is kept for a requester that names a cookie file. Every operation is serialised by one lock.

#include <mutex>
#include <string>
#include <vector>

namespace engine {
namespace network {

struct CookieRecord {
    std::string domain;
    bool includeSubdomains = true;
    std::string path;
    bool secure = false;
    std::string name;
    std::string value;
    // Whole seconds since 1970 in decimal; "0" for a cookie without an expiry date.
    std::string expires;
};

class HttpCookie {
public:
    explicit HttpCookie(const std::string& cookieFileName) : _cookieFileName(cookieFileName) {}

    // The first record, in jar order, that goes with a request to `url`: its domain matches the
    // URL's host (the host itself, or a subdomain when the record includes subdomains; never an
    // IP address by suffix), its path matches the URL's path, it is secure only over https, and it
    // has not expired. False when there is none.
    bool findCookieForUrl(const std::string& url, CookieRecord* out) const;

    // Replaces the record of the same domain, path and name, or appends a copy.
    void storeCookie(const CookieRecord& record);

    // Writes every record to the cookie file (mode 0600), replacing it. False when it cannot.
    bool writeCookieFile() const;

    std::vector<CookieRecord> getCookies() const;
    const std::string& getCookieFileName() const { return _cookieFileName; }

private:
    const std::string _cookieFileName;
    std::vector<CookieRecord> _cookies;
    mutable std::mutex _mutex;
};

}  // namespace network
}  // namespace engine
