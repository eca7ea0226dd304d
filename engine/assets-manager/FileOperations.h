#pragma once

// The file operations through which an update is installed and the manager's manifests are
// saved: link, rename, remove and flush. One process-wide instance is in force; a test puts its
// own in place to make a given step fail, or to end the process there.
//
// Every operation returns false with errno set when it fails, and never follows a symbolic link
// it is given.

#include <cstddef>
#include <string>

namespace engine {
namespace extension {

class FileOperations {
public:
    virtual ~FileOperations();

    // Makes `to` a hard link of the regular file `from`, or a copy of it where a link cannot be
    // made (another file system, no links there). `to` must not exist.
    virtual bool link(const std::string& from, const std::string& to);
    // Renames a file or directory, replacing a file at `to`.
    virtual bool rename(const std::string& from, const std::string& to);
    // Removes a file or link, or a directory with everything under it. Nothing there is success.
    virtual bool remove(const std::string& path);
    // Makes what was written to a file, or to anything under a directory, durable.
    virtual bool flush(const std::string& path);

    // The operations in force (the plain ones unless replaced).
    static FileOperations& current();
    // Puts `operations` in force; null restores the plain ones. The caller keeps ownership.
    static void setCurrent(FileOperations* operations);
};

// Writes all `size` bytes to the descriptor, going on after interruptions. False (errno set) on
// an error.
bool writeAll(int fd, const char* data, size_t size);

// Writes `contents` to `path` through a temporary file beside it: every write checked, the file
// flushed, then renamed over `path`. On failure the old file stays, the temporary one is removed,
// one line is logged and false returned.
bool writeFileAtomically(const std::string& path, const std::string& contents,
                         FileOperations& operations = FileOperations::current());

}  // namespace extension
}  // namespace engine
