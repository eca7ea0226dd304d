/*
 * Implements the replaceable file operations on POSIX calls, plus the helpers that install files.
 * `link` falls back to a byte copy, `rename` and `remove` drop trailing slashes first, and `flush`
 * syncs a directory's whole file system in one call. A process-wide pointer selects the operations
 * in force and falls back to a static plain instance. writeFileAtomically ties these together: it
 * writes a mkstemp file, flushes it, then renames it over the target, removing the temporary on
 * any failure.
 */
#include "engine/assets-manager/FileOperations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/foundation/Log.h"

namespace engine {
namespace extension {

namespace {

// Not owned. While it is null, current() returns the static plain instance.
FileOperations* g_current = nullptr;

bool copyFile(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    // O_EXCL makes the copy fail when `to` already exists, matching the rule that a link's target
    // must be new.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        // errno is saved across close so the caller sees why opening the target failed.
        const int error = errno;
        ::close(in);
        errno = error;
        return false;
    }
    std::vector<char> buffer(64 * 1024);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!writeAll(out, buffer.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    // errno is saved before the closes can overwrite it. A failed close of the output also makes
    // the copy fail.
    const int error = errno;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok) {
        ::unlink(to.c_str());
        errno = error ? error : EIO;
    }
    return ok;
}

// Removes everything inside the directory `fd` refers to (which it closes). Links are removed,
// never followed.
bool removeContents(int fd) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    struct Entry {
        std::string name;
        unsigned char type;
    };
    // Names are collected before any removal, so deleting entries cannot disturb the ongoing
    // readdir.
    std::vector<Entry> entries;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            entries.push_back({entry->d_name, entry->d_type});
    }
    for (const Entry& entry : entries) {
        const char* name = entry.name.c_str();
        bool isDirectory = entry.type == DT_DIR;
        // Some file systems report no type. fstatat, without following links, then decides, and an
        // entry that has already vanished is skipped without error.
        if (entry.type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) ok = false;
                continue;
            }
            isDirectory = S_ISDIR(st.st_mode);
        }
        if (isDirectory) {
            const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                if (errno != ENOENT) ok = false;
                continue;
            }
            // The recursive call takes over and closes the child descriptor. The directory itself
            // is removed only once it has been emptied.
            if (!removeContents(child)) {
                ok = false;
                continue;
            }
            if (::unlinkat(fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
        } else if (::unlinkat(fd, name, 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    const int error = errno;
    ::closedir(dir);
    errno = error;
    return ok;
}

std::string withoutTrailingSlash(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

FileOperations::~FileOperations() = default;

bool FileOperations::link(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0) return true;
    // With these errors a copy would fail too (target exists, source or parent missing), so only
    // other failures, such as a cross-device link, fall back to copying.
    if (errno == EEXIST || errno == ENOENT || errno == ENOTDIR) return false;
    return copyFile(from, to);
}

bool FileOperations::rename(const std::string& from, const std::string& to) {
    return ::rename(withoutTrailingSlash(from).c_str(), withoutTrailingSlash(to).c_str()) == 0;
}

bool FileOperations::remove(const std::string& path) {
    const std::string p = withoutTrailingSlash(path);
    struct stat st;
    // A missing path counts as removed. lstat sees a symbolic link itself, so a link is unlinked
    // like a file rather than followed.
    if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(p.c_str()) == 0 || errno == ENOENT;
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // removeContents closes the descriptor in every case. A failed open or a failed emptying
    // leaves the directory in place and returns false.
    if (fd < 0 || !removeContents(fd)) return false;
    return ::rmdir(p.c_str()) == 0 || errno == ENOENT;
}

bool FileOperations::flush(const std::string& path) {
    const std::string p = withoutTrailingSlash(path);
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    // syncfs flushes the entire file system holding the directory, not only the tree. fsync then
    // covers the directory's own entries.
    if (ok && S_ISDIR(st.st_mode)) {
        // One call makes the whole tree durable, however many files it holds: flushing them one by
        // one costs milliseconds each.
        ok = ::syncfs(fd) == 0 && ::fsync(fd) == 0;
    } else if (ok) {
        ok = ::fsync(fd) == 0;
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

FileOperations& FileOperations::current() {
    static FileOperations plain;
    return g_current ? *g_current : plain;
}

void FileOperations::setCurrent(FileOperations* operations) { g_current = operations; }

bool writeFileAtomically(const std::string& path, const std::string& contents, FileOperations& operations) {
    // mkstemp replaces the six X's with a unique suffix. The temporary stays in the target's
    // directory, so the final rename stays on one file system.
    std::string temp = path + ".write-XXXXXX";
    const int fd = ::mkstemp(&temp[0]);
    if (fd < 0) {
        log("AssetsManagerEx: cannot write beside %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    ::fchmod(fd, 0644);
    bool ok = writeAll(fd, contents.data(), contents.size());
    int error = errno;
    // A close error is recorded only when the write had succeeded, so `error` keeps the first
    // cause.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // `step` names the first stage that failed, for the log line. Later stages are skipped once ok
    // is false.
    const char* step = "write";
    if (ok && !operations.flush(temp)) {
        ok = false;
        error = errno;
        step = "flush";
    }
    if (ok && !operations.rename(temp, path)) {
        ok = false;
        error = errno;
        step = "rename";
    }
    if (!ok) {
        ::unlink(temp.c_str());
        log("AssetsManagerEx: cannot save %s (%s): %s", path.c_str(), step, std::strerror(error));
    }
    return ok;
}

}  // namespace extension
}  // namespace engine
