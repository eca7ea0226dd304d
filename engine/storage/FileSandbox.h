#pragma once

// The app's folders, and the one place that decides whether a file operation that scripts
// reached may touch a path.
//
// Scripts are outside input (a hot-updated bundle is downloaded code), so every script binding
// that takes a path asks here before it hands the path to the file layer:
// - reading (and listing, and asking whether something exists) is allowed inside the readable
//   folders: the bundle, the search paths, the default resource root and the read-write folders;
// - writing, creating, renaming and removing only inside the read-write folders: the writable
//   path, the Documents directory, the caches and the temporary directory (os/files).
// Paths are compared after every symbolic link in them was followed and "." and ".." were
// applied, so neither a link nor a climb leads out of a folder. A refusal is logged.
//
// Native code does not ask: it keeps full access to the file system.

#include <string>
#include <vector>

namespace engine {

class FileSandbox {
public:
    // What an operation does with its path.
    enum class Access {
        READ,   // reads, lists or tests what the path names (links followed)
        WRITE,  // creates or writes what the path names (links followed)
        // Creates or writes a file at the path: as WRITE, and a folder there (or a path that ends
        // with '/') is refused before anything is made beside it; a final link is the entry
        // that the file replaces.
        WRITE_FILE,
        // Removes or renames the entry itself: its directory is resolved, a final link is the
        // entry rather than its target, and a folder itself is never such an entry.
        CHANGE_ENTRY,
    };

    // True when scripts may do `access` at `path`; otherwise logs "<operation>: ..." and gives
    // false. A relative path to READ is a name that the file layer looks up through its search
    // paths (nothing found: nothing to read, true); a relative path to any other access is
    // taken from the working directory, as the C file functions take it.
    static bool permits(Access access, const std::string& path, const char* operation);

    // The same for a URL that a player or a web page opens, parsed as a browser parses it (see
    // UrlParser: spaces around it, tabs and newlines in it, '\\' for '/', "." and ".." segments and
    // percent escapes are taken as the browser takes them): a "file:" URL is its path (a host
    // other than localhost is refused), other schemes name no local file (true), and text that is
    // no URL because it has no scheme is a path.
    static bool permitsUrl(Access access, const std::string& url, const char* operation);

    // True when `path` may become a folder that names are looked up under (a search path, the
    // default resource root, a manifest's root): it must lie in a readable folder. A relative
    // path counts from the default resource root, or from the bundle when there is none.
    static bool permitsSearchPath(const std::string& path, const char* operation);

    // The absolute path (a relative one taken from the working directory) with "." and ".."
    // applied and every symbolic link followed, the final component's too when followFinalLink
    // is set; components that do not exist yet are kept as they are. No trailing '/'. Empty when
    // the path cannot be followed (too many links, a component that cannot be examined).
    static std::string resolve(const std::string& path, bool followFinalLink);

    // True when the absolute `path`, resolved, lies in one of `folders` (readableFolders() or
    // readWriteFolders() as they were when asked); otherwise logs like permits and gives false. It
    // reads no search path, so any thread may ask (a library opening files for the engine thread).
    static bool permitsIn(const std::vector<std::string>& folders, const std::string& path, const char* operation);

    // The folders, resolved.
    static std::vector<std::string> readableFolders();
    static std::vector<std::string> readWriteFolders();
};

}  // namespace engine
