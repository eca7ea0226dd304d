/*
 * Keeps one process-wide curl share whose cookie jar every attached easy handle reads and writes
 * under per-kind mutexes, and mirrors its persistent cookies to a Netscape-format file. open names
 * the file and loads it before save can write anything. save takes a snapshot through a
 * short-lived helper handle, drops session and expired cookies, and rewrites the file whole. lines
 * and clear use the same kind of helper, since the shared jar is reached only through an easy
 * handle attached to the share.
 */
#include "os/net/CookieStore.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "os/net/PrivateFile.h"

namespace engine {
namespace os {
namespace net {

namespace {

// Guards curl_global_init so it runs once per process, however many stores are built.
std::once_flag gCurlInit;

// The fields of one Netscape cookie line.
std::vector<std::string> fields(const std::string& line) {
    // Splits on every tab and keeps empty fields: "a\t\tb" gives three fields with an empty middle
    // one, and a line with no tab gives one field.
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return out;
}

// A persistent cookie that is still valid: its expiry (field 5) lies in the future.
bool keepsOnDisk(const std::string& line, time_t now) {
    const std::vector<std::string> f = fields(line);
    // A Netscape cookie line has exactly seven fields; any other count is not kept.
    if (f.size() != 7) return false;
    char* end = nullptr;
    // Session cookies carry expiry 0, so they fail the comparison below: with now at 1000, "0" is
    // dropped, "2000" is kept, and "12x" fails the full-parse check.
    const long long expires = std::strtoll(f[4].c_str(), &end, 10);
    return end != f[4].c_str() && *end == '\0' && expires > static_cast<long long>(now);
}

}  // namespace

CookieStore& CookieStore::shared() {
    static CookieStore* store = new CookieStore();
    return *store;
}

CookieStore::CookieStore() {
    std::call_once(gCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    _share = curl_share_init();
    if (_share) {
        curl_share_setopt(_share, CURLSHOPT_LOCKFUNC, &CookieStore::lock);
        curl_share_setopt(_share, CURLSHOPT_UNLOCKFUNC, &CookieStore::unlock);
        curl_share_setopt(_share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
}

void CookieStore::lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    auto* self = static_cast<CookieStore*>(user);
    // A lock kind beyond the array falls back to the CURL_LOCK_DATA_NONE slot, so the index always
    // stays in range.
    self->_locks[data < CURL_LOCK_DATA_LAST ? data : CURL_LOCK_DATA_NONE].lock();
}

void CookieStore::unlock(CURL*, curl_lock_data data, void* user) {
    auto* self = static_cast<CookieStore*>(user);
    self->_locks[data < CURL_LOCK_DATA_LAST ? data : CURL_LOCK_DATA_NONE].unlock();
}

void CookieStore::attach(CURL* easy) {
    if (!_share) return;
    curl_easy_setopt(easy, CURLOPT_SHARE, _share);
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // the cookie engine on, no file of its own
}

CURL* CookieStore::helper() {
    CURL* easy = curl_easy_init();
    if (easy) attach(easy);
    return easy;
}

bool CookieStore::open(const std::string& path) {
    std::lock_guard<std::mutex> guard(_fileMutex);
    // Later calls change nothing and only report whether the first call set a path.
    if (_opened) return !_path.empty();
    _opened = true;
    _path = path;
    if (_path.empty()) return false;
    std::ifstream in(_path, std::ios::binary);
    if (!in) return true;  // nothing kept yet
    CURL* easy = helper();
    if (!easy) return true;
    const time_t now = std::time(nullptr);
    std::string line;
    while (std::getline(in, line)) {
        // Strips the carriage return that CRLF line endings leave behind.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Comments are skipped, but "#HttpOnly_" marks a cookie line.
        if (line.empty() || (line[0] == '#' && line.compare(0, 10, "#HttpOnly_") != 0)) continue;
        if (!keepsOnDisk(line, now)) continue;
        // Each line enters the share through the helper, so every attached handle sees the loaded
        // cookies.
        curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
    }
    curl_easy_cleanup(easy);
    return true;
}

bool CookieStore::isOpen() const {
    std::lock_guard<std::mutex> guard(_fileMutex);
    return _opened && !_path.empty();
}

std::vector<std::string> CookieStore::lines() {
    std::vector<std::string> out;
    CURL* easy = helper();
    if (!easy) return out;
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
        for (curl_slist* item = list; item; item = item->next) out.emplace_back(item->data);
    }
    curl_slist_free_all(list);
    curl_easy_cleanup(easy);
    return out;
}

bool CookieStore::save() {
    // The file lock first: two transfers ending at once write their snapshots in order.
    std::lock_guard<std::mutex> guard(_fileMutex);
    // Before open, or with an empty path, there is nowhere to write, and that counts as success.
    if (!_opened || _path.empty()) return true;
    const std::vector<std::string> all = lines();
    const time_t now = std::time(nullptr);
    std::string text =
        "# Netscape HTTP Cookie File\n"
        "# Persistent cookies of the host; rewritten whenever they change.\n\n";
    bool any = false;
    for (const std::string& line : all) {
        if (!keepsOnDisk(line, now)) continue;
        text += line + "\n";
        any = true;
    }
    struct stat info {};
    // Avoids creating a header-only file when nothing is kept and no file exists yet; an existing
    // file is still rewritten, so cleared cookies disappear from disk.
    if (!any && ::stat(_path.c_str(), &info) != 0) return true;

    return writePrivateFile(_path, text);
}

void CookieStore::clear() {
    CURL* easy = helper();
    if (!easy) return;
    // "ALL" erases every cookie in the shared jar; the file keeps them until the next save.
    curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL");
    curl_easy_cleanup(easy);
}

}  // namespace net
}  // namespace os
}  // namespace engine
