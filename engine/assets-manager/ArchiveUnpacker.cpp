/*
 * Unpacks a zip archive into the directory that holds it, in two phases. First, every entry is
 * written into a fresh mkdtemp directory under the scratch parent. As this goes, the code checks
 * the entry count, each entry's declared size and the running total, the name length, the entry
 * type, and that the name stays inside the scratch directory. Only when the whole archive has
 * unpacked does moveEntries check every destination and then rename the files into place. The
 * scratch directory is removed on every path after it is made. Errors reach the caller as a
 * message through an optional string.
 */
#include "engine/assets-manager/ArchiveUnpacker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/assets-manager/FileOperations.h"
#include "engine/assets-manager/Manifest.h"

namespace engine {
namespace extension {

// Scratch directories are named this prefix plus the six characters mkdtemp fills in.
const char* const kUnpackScratchPrefix = ".unpack-";

namespace {

// In the zip "version made by" field, a high byte of 3 marks a Unix host. Such an entry carries
// its st_mode in the top 16 bits of the external attributes.
constexpr unsigned kHostUnix = 3;

// Always returns false so callers can write `return fail(...)`; with a null error pointer the
// message is dropped.
bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// Makes every missing directory of `dir` (a path ending in "/") from `base` on; each existing
// component must be a real directory, never a link.
bool makeDirectories(const std::string& base, const std::string& dir) {
    // Walks one slash at a time, starting after base. With base "/t/" and dir "/t/a/b/", it checks
    // or makes "/t/a" and then "/t/a/b". Text after the last slash is never made.
    for (size_t at = base.size(); at < dir.size();) {
        const size_t slash = dir.find('/', at);
        if (slash == std::string::npos) break;
        const std::string part = dir.substr(0, slash);
        struct stat st;
        // lstat does not follow links, so a link standing where a directory should be fails the
        // check instead of being entered.
        if (::lstat(part.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
        } else if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
        at = slash + 1;
    }
    return true;
}

// Keeps the trailing slash: "a/b/c.txt" gives "a/b/", and a path with no slash gives "".
std::string directoryBeforeLastSlash(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Owns the unzip handle and closes it on every return path of unpackEntries. get() is null when
// the open failed.
class Archive {
public:
    explicit Archive(const std::string& path) : _zip(unzOpen64(path.c_str())) {}
    ~Archive() {
        if (_zip) unzClose(_zip);
    }
    unzFile get() const { return _zip; }

private:
    unzFile _zip;
};

// Unpacks every entry under `scratch` (ending in "/").
bool unpackEntries(const std::string& zipPath, const std::string& scratch, const ArchiveLimits& limits,
                   std::string* error) {
    Archive archive(zipPath);
    if (!archive.get()) return fail(error, "not a zip archive");
    unz_global_info64 global;
    if (unzGetGlobalInfo64(archive.get(), &global) != UNZ_OK) return fail(error, "unreadable directory");
    // An early check against the count the central directory declares; the loop below also counts
    // the entries it actually visits.
    if (global.number_entry > limits.maxEntries) return fail(error, "too many entries");
    uint64_t total = 0;
    uint32_t entries = 0;
    std::vector<char> chunk(8192);
    int rc = unzGoToFirstFile(archive.get());
    while (rc == UNZ_OK) {
        if (++entries > limits.maxEntries) return fail(error, "too many entries");
        unz_file_info64 info;
        // One byte beyond the name limit, so a name of exactly kMaxArchiveEntryName bytes fits.
        char name[kMaxArchiveEntryName + 1];
        if (unzGetCurrentFileInfo64(archive.get(), &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK)
            return fail(error, "unreadable entry");
        // size_filename is the length the entry declares. A name longer than the buffer is
        // rejected here rather than used in its cut-short form.
        if (info.size_filename > kMaxArchiveEntryName) return fail(error, "an entry name is longer than 512 bytes");
        const std::string entryName(name, info.size_filename);
        const unsigned mode = static_cast<unsigned>(info.external_fa >> 16);
        const bool unixHost = (info.version >> 8) == kHostUnix;
        // The type check applies only to Unix-made entries with type bits set. Any other entry is
        // treated as a file or a directory by its name alone.
        if (unixHost && (mode & S_IFMT) != 0 && (mode & S_IFMT) != S_IFREG && (mode & S_IFMT) != S_IFDIR)
            return fail(error, "entry \"" + entryName + "\" is a link or special file");
        std::string out;
        if (!joinAssetPath(scratch, entryName, &out))
            return fail(error, "entry name \"" + entryName + "\" leaves the target directory");
        // A name ending in '/' or '\\' is a directory entry and writes no data.
        const bool isDirectory = entryName.back() == '/' || entryName.back() == '\\';
        if (isDirectory) {
            if (!makeDirectories(scratch, out)) return fail(error, "cannot make directory " + entryName);
        } else {
            const uint64_t declared = info.uncompressed_size;
            // The limits are checked against the declared size before anything is written; the
            // read loop then holds the entry to that size.
            if (declared > limits.maxEntryBytes) return fail(error, "entry \"" + entryName + "\" is too large");
            total += declared;
            if (total > limits.maxTotalBytes) return fail(error, "the archive unpacks to too many bytes");
            if (!makeDirectories(scratch, directoryBeforeLastSlash(out))) {
                return fail(error, "cannot make the directory of " + entryName);
            }
            if (unzOpenCurrentFile(archive.get()) != UNZ_OK) return fail(error, "cannot open entry " + entryName);
            // O_EXCL makes a second entry with the same name fail instead of overwriting the
            // first. O_NOFOLLOW refuses to open through a link at that path.
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0) {
                unzCloseCurrentFile(archive.get());
                return fail(error, "cannot create " + entryName + ": " + std::strerror(errno));
            }
            uint64_t written = 0;
            bool ok = true;
            std::string problem;
            for (;;) {
                const int n = unzReadCurrentFile(archive.get(), chunk.data(), static_cast<unsigned>(chunk.size()));
                if (n == 0) break;
                if (n < 0) {
                    ok = false;
                    problem = "entry " + entryName + " is damaged";
                    break;
                }
                // Stops as soon as the data would exceed the declared size, so the size limits
                // also bound the bytes actually written.
                if (written + static_cast<uint64_t>(n) > declared) {
                    ok = false;
                    problem = "entry " + entryName + " holds more data than it declares";
                    break;
                }
                if (!writeAll(fd, chunk.data(), static_cast<size_t>(n))) {
                    ok = false;
                    problem = std::string("cannot write ") + entryName + ": " + std::strerror(errno);
                    break;
                }
                written += static_cast<uint64_t>(n);
            }
            if (ok && written != declared) {
                ok = false;
                problem = "entry " + entryName + " is shorter than it declares";
            }
            // A close error is reported only when nothing failed earlier, so the first problem's
            // message is kept.
            if (::close(fd) != 0 && ok) {
                ok = false;
                problem = "cannot write " + entryName;
            }
            // The zip library checks the CRC when the entry is closed after a full read, so a
            // checksum mismatch shows up here.
            const int closed = unzCloseCurrentFile(archive.get());
            if (ok && closed != UNZ_OK) {
                ok = false;
                problem = closed == UNZ_CRCERROR ? "entry " + entryName + " fails its CRC check"
                                                 : "entry " + entryName + " is damaged";
            }
            if (!ok) return fail(error, problem);
        }
        rc = unzGoToNextFile(archive.get());
    }
    // Any end other than a clean end of list means the walk through the directory broke off
    // partway.
    if (rc != UNZ_END_OF_LIST_OF_FILE) return fail(error, "the archive's directory is damaged");
    return true;
}

// The relative paths under `dir` (ending in "/"): directories (with a trailing "/") before what
// they hold.
bool listTree(const std::string& dir, const std::string& relative, std::vector<std::string>* out) {
    // Names are collected and the handle is closed before recursing, so only one directory handle
    // is open at each depth.
    DIR* handle = ::opendir((dir + relative).c_str());
    if (!handle) return false;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(handle)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    ::closedir(handle);
    for (const std::string& name : names) {
        const std::string path = relative + name;
        struct stat st;
        if (::lstat((dir + path).c_str(), &st) != 0) return false;
        if (S_ISDIR(st.st_mode)) {
            // Each directory is listed before its contents, so moveEntries makes it before moving
            // the files it holds.
            out->push_back(path + "/");
            if (!listTree(dir, path + "/", out)) return false;
        } else if (S_ISREG(st.st_mode)) {
            out->push_back(path);
        } else {
            // Anything that is neither a regular file nor a directory fails the whole listing.
            return false;
        }
    }
    return true;
}

// Moves what `scratch` holds into `target`, after checking that every destination can take it.
bool moveEntries(const std::string& scratch, const std::string& target, std::string* error) {
    std::vector<std::string> entries;
    if (!listTree(scratch, "", &entries)) return fail(error, "cannot list the unpacked entries");
    // Every destination is checked before anything moves, so a conflict leaves the target
    // untouched.
    for (const std::string& entry : entries) {
        struct stat st;
        const std::string destination = target + entry;
        const bool isDirectory = entry.back() == '/';
        // The trailing slash is stripped before lstat, so the probe reports a link at that path
        // rather than what the link points to.
        const std::string probe = isDirectory ? destination.substr(0, destination.size() - 1) : destination;
        if (::lstat(probe.c_str(), &st) == 0) {
            if (isDirectory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
                return fail(error, "cannot put " + entry + " in place: something else is there");
        }
    }
    for (const std::string& entry : entries) {
        const std::string destination = target + entry;
        if (entry.back() == '/') {
            if (!makeDirectories(target, destination)) return fail(error, "cannot make directory " + entry);
        } else if (!makeDirectories(target, directoryBeforeLastSlash(destination)) ||
                   ::rename((scratch + entry).c_str(), destination.c_str()) != 0) {
            return fail(error, "cannot put " + entry + " in place: " + std::strerror(errno));
        }
    }
    return true;
}

}  // namespace

bool decompress(const std::string& zipPath, const std::string& scratchParent, const ArchiveLimits& limits,
                   std::string* error) {
    // The target is the archive's own directory, with its trailing slash; a bare file name has
    // none and is refused.
    const std::string target = directoryBeforeLastSlash(zipPath);
    if (target.empty()) return fail(error, "the archive path has no directory");
    std::string scratch = scratchParent;
    if (scratch.empty() || scratch.back() != '/') scratch.push_back('/');
    scratch += std::string(kUnpackScratchPrefix) + "XXXXXX";
    // mkdtemp replaces the XXXXXX in the string's own buffer, so scratch then names the directory
    // it made.
    if (!::mkdtemp(&scratch[0])) return fail(error, std::string("cannot make a directory to unpack into: ") +
                                                        std::strerror(errno));
    scratch.push_back('/');
    FileOperations plain;
    // The short-circuit means nothing is moved unless every entry unpacked and passed its checks.
    bool ok = unpackEntries(zipPath, scratch, limits, error) && moveEntries(scratch, target, error);
    if (ok && !plain.flush(target)) ok = fail(error, std::string("cannot flush the unpacked entries: ") + std::strerror(errno));
    // Runs on success and on failure alike, so a failed unpack leaves no scratch directory behind.
    plain.remove(scratch);
    return ok;
}

}  // namespace extension
}  // namespace engine
