/*
 * Reads, writes and places resume-data files. Each file is a text header followed by exactly
 * `length` bytes of partial content: the magic line, "key value" lines for url, etag or
 * last-modified, and length, then a blank line. readResumeRecord accepts a file only when its
 * header parses and the file size equals the header size plus the content length, so a truncated
 * or padded file is refused. writeResumeFile builds the same header, copies the content from a
 * descriptor into a temporary file and renames that file into place. resolveStoragePath maps a
 * storage path to an absolute file path and keeps relative paths under a root.
 */
#include "engine/network/DownloadResumeData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace engine {
namespace network {

namespace {

constexpr char kMagic[] = "gamehost-resume 1";
// The whole header must fit in the first 16 KiB, since readResumeRecord reads only that much. A
// longer header never shows its blank line and is refused.
constexpr size_t kMaxHeader = 16 * 1024;

// Values are stored one per line, so a CR or LF inside a value would end its line early and break
// the header.
bool hasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

// Loops because write may store fewer bytes than asked. EINTR retries; any other error returns
// false with part of the data already written.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// mkdir -p
bool makeDirectories(const std::string& dir) {
    // An empty directory name, as for a path directly under "/" such as "/f", needs nothing
    // created.
    if (dir.empty()) {
        return true;
    }
    struct stat st;
    // An existing entry succeeds only when it is a directory; a file of that name fails.
    if (::stat(dir.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    const size_t slash = dir.find_last_of('/');
    // Parents are created first by recursing on the text before the last slash. The slash > 0 test
    // stops at "/" itself.
    if (slash != std::string::npos && slash > 0 && !makeDirectories(dir.substr(0, slash))) {
        return false;
    }
    // EEXIST is accepted because the directory may appear between the stat and the mkdir.
    return ::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace

bool readResumeRecord(const std::string& path, ResumeRecord* record) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    // fstat's result is kept because st_size is compared with the expected file size at the end.
    std::vector<char> head(kMaxHeader);
    ssize_t got = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        got = ::pread(fd, head.data(), head.size(), 0);
    }
    ::close(fd);
    if (got <= 0) {
        return false;
    }
    const std::string text(head.data(), static_cast<size_t>(got));
    // end points at the first of the two newlines that close the header, so the content starts at
    // end + 2.
    const size_t end = text.find("\n\n");
    if (end == std::string::npos) {
        return false;
    }
    ResumeRecord parsed;
    bool haveLength = false;
    size_t pos = 0;
    bool first = true;
    // Each pass takes the text up to the next newline. Because end is itself a newline, the last
    // line parsed ends there and pos becomes end + 1, which stops the loop.
    while (pos < end + 1) {
        const size_t eol = text.find('\n', pos);
        const std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (first) {
            if (line != kMagic) {
                return false;
            }
            first = false;
            continue;
        }
        const size_t space = line.find(' ');
        if (space == std::string::npos) {
            return false;
        }
        const std::string key = line.substr(0, space);
        const std::string value = line.substr(space + 1);
        // Unknown keys are ignored, and a repeated key keeps its last value.
        if (key == "url") {
            parsed.url = value;
        } else if (key == "etag") {
            parsed.etag = value;
        } else if (key == "last-modified") {
            parsed.lastModified = value;
        } else if (key == "length") {
            char* tail = nullptr;
            errno = 0;
            const long long length = std::strtoll(value.c_str(), &tail, 10);
            // Accepts only a whole positive decimal number. Trailing text, out-of-range values
            // (ERANGE) and zero all refuse the record.
            if (errno != 0 || tail == value.c_str() || *tail != '\0' || length <= 0) {
                return false;
            }
            parsed.length = length;
            haveLength = true;
        }
    }
    // For example, a 40-byte header including both final newlines has end = 38 and content at
    // offset 40.
    parsed.dataOffset = static_cast<int64_t>(end + 2);
    // first still being true means the magic line was never seen.
    if (first || !haveLength || parsed.url.empty() || parsed.validator().empty()) {
        return false;
    }
    // For example, a record with dataOffset 40 and length 60 must be exactly 100 bytes long.
    if (static_cast<int64_t>(st.st_size) != parsed.dataOffset + parsed.length) {
        return false;
    }
    *record = parsed;
    return true;
}

bool writeResumeFile(const std::string& path, const ResumeRecord& record, int sourceFd) {
    // Applies the same checks the reader applies, so a written file can be read back. A value with
    // a line break is refused, not escaped.
    if (record.length <= 0 || record.url.empty() || record.validator().empty() ||
        hasLineBreak(record.url) || hasLineBreak(record.etag) || hasLineBreak(record.lastModified)) {
        return false;
    }
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && !makeDirectories(path.substr(0, slash))) {
        return false;
    }
    std::string header = std::string(kMagic) + "\n";
    header += "url " + record.url + "\n";
    // Only one validator is written: the entity tag when present, otherwise the date.
    if (!record.etag.empty()) {
        header += "etag " + record.etag + "\n";
    } else {
        header += "last-modified " + record.lastModified + "\n";
    }
    header += "length " + std::to_string(record.length) + "\n\n";

    std::string temporary = path + ".XXXXXX";
    // mkstemp replaces the X's with a unique suffix and creates the file in the destination's
    // directory. The rename therefore stays within one directory.
    const int fd = ::mkstemp(&temporary[0]);
    if (fd < 0) {
        return false;
    }
    bool ok = writeAll(fd, header.data(), header.size());
    std::vector<char> buffer(64 * 1024);
    int64_t copied = 0;
    // pread reads by offset from 0, so sourceFd's file position is not used. If the source ends or
    // fails before record.length bytes, the write fails, so a file never holds less than its
    // header claims.
    while (ok && copied < record.length) {
        const size_t want = static_cast<size_t>(
            std::min<int64_t>(record.length - copied, static_cast<int64_t>(buffer.size())));
        const ssize_t n = ::pread(sourceFd, buffer.data(), want, copied);
        if (n <= 0) {
            ok = false;
            break;
        }
        ok = writeAll(fd, buffer.data(), static_cast<size_t>(n));
        copied += n;
    }
    // Both calls run even after an earlier failure, so the descriptor is always closed. A failed
    // chmod or close also fails the write.
    ok = (::fchmod(fd, 0644) == 0) && ok;
    ok = (::close(fd) == 0) && ok;
    // rename replaces any file at path in one step, so a reader sees either the old file or the
    // complete new one.
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
    }
    // On any failure the temporary file is removed and a previous file at path stays untouched.
    if (!ok) {
        ::unlink(temporary.c_str());
    }
    return ok;
}

std::string resolveStoragePath(const std::string& storagePath, const std::string& root) {
    static const std::string kFileScheme = "file://";
    // A path shorter than the scheme compares unequal, so it falls through to the other cases.
    if (storagePath.compare(0, kFileScheme.size(), kFileScheme) == 0) {
        const std::string rest = storagePath.substr(kFileScheme.size());
        return !rest.empty() && rest[0] == '/' ? rest : std::string();
    }
    if (!storagePath.empty() && storagePath[0] == '/') {
        return storagePath;
    }
    if (root.empty() || storagePath.empty()) {
        return std::string();
    }
    // Lexical normalisation: "." is dropped, ".." removes the previous component and may never
    // climb above the root.
    std::vector<std::string> parts;
    size_t pos = 0;
    // The <= bound processes the last component after the final slash. A doubled or trailing slash
    // yields an empty part, which is skipped.
    while (pos <= storagePath.size()) {
        size_t slash = storagePath.find('/', pos);
        if (slash == std::string::npos) {
            slash = storagePath.size();
        }
        const std::string part = storagePath.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // For example, "a/../../b" pops "a", then the second ".." finds nothing left and the
            // path is refused.
            if (parts.empty()) {
                return std::string();
            }
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    // A path that reduces to nothing, such as "." or "a/..", would name the root itself and is
    // refused.
    if (parts.empty()) {
        return std::string();
    }
    std::string result = root;
    // root was checked non-empty above, so back() is valid. For example, "dl/./x.bin" under root
    // "/w" becomes "/w/dl/x.bin".
    if (result.back() != '/') {
        result += '/';
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        result += parts[i];
        if (i + 1 < parts.size()) {
            result += '/';
        }
    }
    return result;
}

}  // namespace network
}  // namespace engine
