#pragma once

// The platform's shared cookie store: one cookie jar for every HTTP transfer of the process
// (downloads and requests alike), kept by curl's cookie engine (domain and path matching, secure
// cookies only over https, expiry) in one share handle with locking, so that transfers on any
// thread use it at once.
//
// Cookies with an expiry date are kept in a file (Netscape layout, mode 0600) and loaded again at
// the next start; session cookies live in memory only. Cookie names and values are never logged.

#include <curl/curl.h>

#include <mutex>
#include <string>
#include <vector>

namespace engine {
namespace os {
namespace net {

class CookieStore {
public:
    // The process's store (never destroyed: transfers may still run while the process exits).
    static CookieStore& shared();

    // Any thread: the transfers of `easy` send the store's matching cookies and keep the ones
    // they receive.
    void attach(CURL* easy);

    // Loads the cookies kept in the file at `path` and keeps the persistent cookies there from
    // now on. Only the first call counts (true when the store has a file afterwards). A missing
    // file is an empty one; lines that are not cookies are skipped.
    bool open(const std::string& path);
    bool isOpen() const;

    // Any thread: writes the cookies that have an expiry date and have not expired to the file,
    // replacing it whole (mode 0600). Nothing is written before open, nor when there is nothing
    // to keep and no file yet. False when the file could not be written.
    bool save();

    // Forgets every cookie in memory; the file follows at the next save.
    void clear();

    // The cookies held, one Netscape line each ("domain, subdomains, path, secure, expires, name,
    // value" separated by tabs; "#HttpOnly_" before the domain of http-only cookies).
    std::vector<std::string> lines();

private:
    CookieStore();
    ~CookieStore() = delete;

    static void lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* user);
    static void unlock(CURL* handle, curl_lock_data data, void* user);
    // An easy handle on the share with the cookie engine on; null when none can be made.
    CURL* helper();

    CURLSH* _share = nullptr;
    std::mutex _locks[CURL_LOCK_DATA_LAST];
    mutable std::mutex _fileMutex;  // the path and the file
    std::string _path;
    bool _opened = false;
};

}  // namespace net
}  // namespace os
}  // namespace engine
