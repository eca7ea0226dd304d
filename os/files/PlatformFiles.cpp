/*
 * Resolves the program's data directories and reads and writes its files on Linux. Directory
 * settings are process-wide strings guarded by one mutex: a setter stores a path with a trailing
 * slash, or empty to return to the default, and each getter reads the setting under the lock,
 * falls back to an XDG variable or a home-relative default, and creates the directory outside the
 * lock. The bundle path instead defaults to the executable's directory and keeps that answer once
 * asked. writeFileAtomically writes a uniquely named sibling and renames it over the target;
 * readWholeFileBounded reads a whole file but refuses one past a byte limit.
 */
#include "os/files/PlatformFiles.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace os {
namespace {

std::mutex g_settingsMutex;
std::string g_bundlePath;     // empty: not set yet
std::string g_documentsPath;  // empty: the default
std::string g_cachesPath;     // empty: the default
std::string g_temporaryPath;  // empty: the default

// Adds a slash only when the last character is not one, so "a" becomes "a/", "a/" stays, and an
// empty string becomes "/".
std::string withTrailingSlash(std::string path) {
    if (path.empty() || path.back() != '/') path.push_back('/');
    return path;
}

std::string executableDirectory() {
    char buf[PATH_MAX];
    // readlink writes no terminating NUL, so the returned length bounds the copy. Example:
    // "/opt/g/bin/game" yields "/opt/g/bin/"; an unreadable link or a name without a slash yields
    // "./".
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return "./";
    std::string exe(buf, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return "./";
    return exe.substr(0, slash + 1);
}

// HOME counts only when it is absolute; otherwise the password entry's absolute directory, and
// failing both, /tmp.
std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    std::string homeDir;
    if (home && home[0] == '/') {
        homeDir = home;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
        homeDir = pw->pw_dir;
    } else {
        homeDir = "/tmp";
    }
    return withTrailingSlash(homeDir);
}

// $<variable>/gamehost/ when the variable holds an absolute path, else ~/<fallback>/gamehost/.
std::string xdgDirectory(const char* variable, const char* fallback) {
    const char* xdg = std::getenv(variable);
    if (xdg && xdg[0] == '/') return withTrailingSlash(xdg) + "gamehost/";
    return homeDirectory() + fallback + "/gamehost/";
}


// Loops because write may take fewer bytes than asked; EINTR retries, and a zero-byte write counts
// as failure so the loop cannot spin.
bool writeAll(int fd, const void* bytes, size_t size) {
    const char* p = static_cast<const char*>(bytes);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Writes into an existing file that is not a regular file (a device or a pipe).
bool writeInPlace(const std::string& path, const void* bytes, size_t size) {
    // No O_CREAT, so the file must already exist; O_TRUNC empties it before the new bytes go in.
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes, size);
    if (::close(fd) != 0) ok = false;
    return ok;
}

// The mode argument that keeps an existing file's bits (new files: 0666 less the umask).
constexpr unsigned kKeepMode = ~0u;

}  // namespace

void setMainBundlePath(const std::string& directory) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_bundlePath = directory.empty() ? std::string() : withTrailingSlash(directory);
}

std::string mainBundleResourcePath() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    // The first answer is stored, so later calls return it without reading the link again.
    if (g_bundlePath.empty()) g_bundlePath = executableDirectory();
    return g_bundlePath;
}

namespace {

// A directory setting: stores the path (empty: the default).
void setDirectory(std::string* setting, const std::string& directory) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    *setting = directory.empty() ? std::string() : withTrailingSlash(directory);
}

// The set directory, else the default; made when missing.
std::string settledDirectory(const std::string* setting, const char* xdgVariable, const char* homeFallback) {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_settingsMutex);
        // The default is worked out on each call, not stored. Example: XDG_DATA_HOME unset and
        // HOME=/home/u give "/home/u/.local/share/gamehost/".
        path = setting->empty() ? xdgDirectory(xdgVariable, homeFallback) : *setting;
    }
    // The result of creating the directory is not checked; the path is returned either way.
    if (!directoryExistsAtPath(path)) createDirectoryAtPath(path);
    return path;
}

}  // namespace

void setDocumentsDirectory(const std::string& directory) { setDirectory(&g_documentsPath, directory); }

std::string documentsDirectory() { return settledDirectory(&g_documentsPath, "XDG_DATA_HOME", ".local/share"); }

void setCachesDirectory(const std::string& directory) { setDirectory(&g_cachesPath, directory); }

std::string cachesDirectory() { return settledDirectory(&g_cachesPath, "XDG_CACHE_HOME", ".cache"); }

void setTemporaryDirectory(const std::string& directory) { setDirectory(&g_temporaryPath, directory); }

std::string temporaryDirectory() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_settingsMutex);
        path = g_temporaryPath;
    }
    // By default a subdirectory of the caches directory, such as "~/.cache/gamehost/tmp/".
    if (path.empty()) path = cachesDirectory() + "tmp/";
    if (!directoryExistsAtPath(path)) createDirectoryAtPath(path);
    return path;
}

bool fileExistsAtPath(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool directoryExistsAtPath(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool createDirectoryAtPath(const std::string& path) {
    if (path.empty()) return false;
    if (directoryExistsAtPath(path)) return true;
    // Create each prefix that ends at a separator, then the whole path.
    size_t pos = 0;
    while (true) {
        // For "/a/b/c" the prefixes are "", "/a", "/a/b" and then "/a/b/c"; the empty one and "/"
        // are skipped. A trailing slash ends the loop early, so "/a/b/" makes "/a" and "/a/b".
        size_t slash = path.find('/', pos);
        std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        if (!prefix.empty() && prefix != "/") {
            if (::mkdir(prefix.c_str(), 0777) != 0) {
                // EEXIST passes only when the existing entry is a directory.
                if (errno != EEXIST || !directoryExistsAtPath(prefix)) return false;
            }
        }
        if (slash == std::string::npos || slash + 1 >= path.size()) break;
        pos = slash + 1;
    }
    return directoryExistsAtPath(path);
}

bool writeFileAtomically(const std::string& path, const void* bytes, size_t size) {
    return writeFileAtomically(path, bytes, size, kKeepMode);
}

bool writeFileAtomically(const std::string& path, const void* bytes, size_t size, unsigned mode) {
    if (path.empty() || (size > 0 && bytes == nullptr)) return false;

    std::string target = path;
    struct stat st;
    // lstat reports a symbolic link as itself, so the link can be followed to its target below.
    bool exists = ::lstat(path.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        // Replace the file the link points to, not the link itself.
        char* resolved = ::realpath(path.c_str(), nullptr);
        // A link that cannot be resolved is written through in place, and only when the existing
        // mode is to be kept.
        if (!resolved) return mode == kKeepMode && writeInPlace(path, bytes, size);
        target = resolved;
        std::free(resolved);
        exists = ::stat(target.c_str(), &st) == 0;
    }
    // A rename would replace a device or pipe rather than write to it, so these are written in
    // place; an explicit mode refuses them.
    if (exists && !S_ISREG(st.st_mode)) return mode == kKeepMode && writeInPlace(target, bytes, size);

    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // The temporary file sits beside the target so the rename stays on one filesystem; the pid
        // and a process-wide counter vary the name, and O_EXCL retries up to 16 taken names.
        temp = target + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode == kKeepMode ? 0666 : (mode & 0777));
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    // fchmod is not reduced by the umask, so an explicit mode is set exactly, special bits
    // included; when keeping the mode, an existing file's bits are copied and a new file keeps
    // 0666 less the umask.
    if (mode != kKeepMode) ::fchmod(fd, mode & 07777);
    else if (exists) ::fchmod(fd, st.st_mode & 07777);

    bool ok = writeAll(fd, bytes, size);
    if (::close(fd) != 0) ok = false;
    // The rename happens only after every byte is written and the close succeeded, so the target
    // holds either its old or its new contents.
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool readWholeFileBounded(const std::string& path, size_t limit, std::string* text, std::string* why,
                          bool* missing) {
    // Cleared first, so it is true only when the open failed with ENOENT.
    if (missing) *missing = false;
    const auto refuse = [&](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (missing) *missing = errno == ENOENT;
        return refuse(std::strerror(errno));
    }
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return refuse(std::strerror(errno));
    // Opening a directory read-only succeeds, so it is refused here by its type.
    if (S_ISDIR(info.st_mode)) return refuse("a directory");
    // Collected locally, so *text is replaced only on success.
    std::string contents;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return refuse(std::strerror(errno));
        if (got == 0) break;
        // Checked before appending, so memory never holds more than the limit. Example: a limit of
        // 1048576 gives "longer than 1 MiB"; 1000 gives "longer than 1000 bytes"; MiB values are
        // truncated.
        if (contents.size() + static_cast<size_t>(got) > limit) {
            return refuse(limit >= (size_t{1} << 20) ? "longer than " + std::to_string(limit >> 20) + " MiB"
                                                     : "longer than " + std::to_string(limit) + " bytes");
        }
        contents.append(buffer, static_cast<size_t>(got));
    }
    *text = std::move(contents);
    return true;
}

}  // namespace os
