#pragma once

// File services of the platform: where the application's bundled resources and its
// writable Documents directory live, existence and directory queries, and whole-file
// writes that either complete or leave the old file in place.
//
// The application bundle is a plain directory. The host is told its path at start-up
// (setMainBundlePath); until then it is the directory that holds the executable.
// The Documents directory is a setting too; by default it is the per-user data
// directory of the app: $XDG_DATA_HOME/gamehost/, else ~/.local/share/gamehost/. The
// caches and temporary directories are settings of the same kind.

#include <cstddef>
#include <string>

namespace os {

// Sets the directory that holds the application's bundled resources.
void setMainBundlePath(const std::string& directory);

// The bundle's resource directory, always ending with '/'.
std::string mainBundleResourcePath();

// Sets the Documents directory; an empty path restores the default.
void setDocumentsDirectory(const std::string& directory);

// The Documents directory, always ending with '/'. It is created (with its parents)
// when it does not exist yet; a failure to create it is not reported here, the first
// write into it fails instead.
std::string documentsDirectory();

// Sets the caches directory; an empty path restores the default ($XDG_CACHE_HOME/gamehost/,
// else ~/.cache/gamehost/).
void setCachesDirectory(const std::string& directory);

// The caches directory, always ending with '/', created when missing (as documentsDirectory).
std::string cachesDirectory();

// Sets the temporary directory; an empty path restores the default (tmp/ inside the caches
// directory: the app's own, unlike the machine's shared temporary directory).
void setTemporaryDirectory(const std::string& directory);

// The temporary directory, always ending with '/', created when missing (as documentsDirectory).
std::string temporaryDirectory();

// True when a file or directory exists at the path (symbolic links are followed).
bool fileExistsAtPath(const std::string& path);

// True when the path names a directory (symbolic links are followed).
bool directoryExistsAtPath(const std::string& path);

// Creates the directory and every missing parent. True when the directory exists
// afterwards; false when something that is not a directory is in the way or a
// creation fails.
bool createDirectoryAtPath(const std::string& path);

// Writes the bytes as the whole content of the file at the path. A regular file (or
// a file that does not exist yet) is written through a temporary file in the same
// directory that replaces it by rename once every byte was written and the file was
// closed without error, so a failed write never leaves a truncated file behind. Other
// existing files (devices, pipes) are written in place. False on any failure.
bool writeFileAtomically(const std::string& path, const void* bytes, size_t size);

// The same, giving the file the permission bits `mode` (0600: only its owner reads and writes it),
// also when it existed with others.
bool writeFileAtomically(const std::string& path, const void* bytes, size_t size, unsigned mode);

// The whole content of a file the user names (a regular file, a pipe or a device), read to its end
// as a stream and never sized from the file, so that an endless one (a device, a FIFO kept open)
// stops at `limit` bytes. False with the reason in `why` ("a directory", "longer than N MiB", the
// system's message) when it cannot be opened or read, is a directory, or holds more than `limit`;
// `missing` (when given) tells a path that does not exist from the other failures.
bool readWholeFileBounded(const std::string& path, size_t limit, std::string* text, std::string* why,
                          bool* missing = nullptr);

}  // namespace os
