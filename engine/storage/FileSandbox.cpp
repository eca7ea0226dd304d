#include "engine/storage/FileSandbox.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <deque>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/foundation/Log.h"
#include "engine/storage/FileUtils.h"
#include "engine/storage/UrlParser.h"
#include "os/files/PlatformFiles.h"

namespace engine {

namespace {

// Links followed in one resolution before it gives up (the kernel's own limit).
constexpr int kMaxLinks = 40;

// Appends the components of `path` in order; a trailing '/' adds "." so that a final link is
// followed, as the kernel follows it.
void appendComponents(const std::string& path, std::deque<std::string>* components, bool atFront) {
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    if (!path.empty() && path.back() == '/') parts.push_back(".");
    if (atFront) {
        components->insert(components->begin(), parts.begin(), parts.end());
    } else {
        components->insert(components->end(), parts.begin(), parts.end());
    }
}

std::string joined(const std::vector<std::string>& components) {
    std::string path;
    for (const std::string& component : components) path += "/" + component;
    return path.empty() ? "/" : path;
}

bool readLink(const std::string& path, std::string* target) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), &buffer[0], buffer.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) < buffer.size()) {
            target->assign(buffer, 0, static_cast<size_t>(n));
            return true;
        }
        if (buffer.size() >= 65536) return false;
        buffer.resize(buffer.size() * 2);
    }
}

bool isInside(const std::string& path, const std::string& folder, bool strictly) {
    if (path.compare(0, folder.size(), folder) != 0) return false;
    if (path.size() == folder.size()) return !strictly;
    return path[folder.size()] == '/';
}

// The folder resolved; nothing for an empty one or one that resolves to "/" (which would
// hold everything).
void addFolder(const std::string& folder, std::vector<std::string>* folders) {
    if (folder.empty()) return;
    const std::string resolved = FileSandbox::resolve(folder, true);
    if (resolved.empty() || resolved == "/") return;
    for (const std::string& known : *folders)
        if (known == resolved) return;
    folders->push_back(resolved);
}

bool isAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

bool refuse(const char* operation, const std::string& path) {
    log("%s: \"%s\" is outside the app's folders, refused", operation, path.c_str());
    return false;
}

bool refuseFolder(const char* operation, const std::string& path) {
    log("%s: \"%s\" is a folder, not a file, refused", operation, path.c_str());
    return false;
}

// The entry itself: a link in a folder's place is replaced by the file, not followed.
bool isFolder(const std::string& entry) {
    struct stat st;
    return !entry.empty() && ::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool insideAny(const std::string& resolved, const std::vector<std::string>& folders, bool strictly) {
    for (const std::string& folder : folders)
        if (isInside(resolved, folder, strictly)) return true;
    return false;
}

}  // namespace

std::string FileSandbox::resolve(const std::string& path, bool followFinalLink) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::string();
    std::deque<std::string> pending;
    if (!isAbsolute(path)) {
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd) return std::string();
        appendComponents(cwd, &pending, false);
        std::free(cwd);
    }
    appendComponents(path, &pending, false);

    // Every component of `resolved` but the last `missing` ones exists and is no link.
    std::vector<std::string> resolved;
    size_t missing = 0;
    int links = 0;
    while (!pending.empty()) {
        const std::string part = pending.front();
        pending.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            if (!resolved.empty()) resolved.pop_back();
            if (missing > 0) --missing;
            continue;
        }
        if (missing > 0) {
            // Below a component that does not exist nothing exists yet either.
            resolved.push_back(part);
            ++missing;
            continue;
        }
        const std::string candidate = joined(resolved) + (resolved.empty() ? "" : "/") + part;
        struct stat st;
        if (::lstat(candidate.c_str(), &st) != 0) {
            if (errno != ENOENT) return std::string();
            resolved.push_back(part);
            missing = 1;
            continue;
        }
        if (S_ISLNK(st.st_mode) && (followFinalLink || !pending.empty())) {
            std::string target;
            if (++links > kMaxLinks || !readLink(candidate, &target) || target.empty()) return std::string();
            if (isAbsolute(target)) resolved.clear();
            appendComponents(target, &pending, true);
            continue;
        }
        resolved.push_back(part);
    }
    return joined(resolved);
}

std::vector<std::string> FileSandbox::readWriteFolders() {
    std::vector<std::string> folders;
    if (FileUtils* files = FileUtils::getInstance()) addFolder(files->getWritablePath(), &folders);
    addFolder(os::documentsDirectory(), &folders);
    addFolder(os::cachesDirectory(), &folders);
    addFolder(os::temporaryDirectory(), &folders);
    return folders;
}

std::vector<std::string> FileSandbox::readableFolders() {
    std::vector<std::string> folders;
    const std::string bundle = os::mainBundleResourcePath();
    addFolder(bundle, &folders);
    if (FileUtils* files = FileUtils::getInstance()) {
        // Relative search paths are looked up in the bundle, or under the default root.
        const std::string root = files->getDefaultResourceRootPath();
        const std::string base = root.empty() ? bundle : root;
        addFolder(root, &folders);
        for (const std::string& searchPath : files->getSearchPaths())
            addFolder(isAbsolute(searchPath) ? searchPath : base + searchPath, &folders);
    }
    for (const std::string& folder : readWriteFolders()) addFolder(folder, &folders);
    return folders;
}

bool FileSandbox::permits(Access access, const std::string& path, const char* operation) {
    std::string target = path;
    if (access == Access::READ && !isAbsolute(path)) {
        FileUtils* files = FileUtils::getInstance();
        target = files ? files->fullPathForFilename(path) : std::string();
        if (target.empty()) return true;  // nothing found, nothing read
    }
    const std::string resolved = resolve(target, access != Access::CHANGE_ENTRY);
    if (resolved.empty()) return refuse(operation, path);
    const bool allowed = access == Access::READ
                             ? insideAny(resolved, readableFolders(), false)
                             : insideAny(resolved, readWriteFolders(), access == Access::CHANGE_ENTRY);
    if (!allowed) return refuse(operation, path);
    // A file written in a folder's place would be made beside it first, in the folder's parent.
    if (access == Access::WRITE_FILE && (path.back() == '/' || isFolder(resolve(target, false))))
        return refuseFolder(operation, path);
    return true;
}

bool FileSandbox::permitsUrl(Access access, const std::string& url, const char* operation) {
    ParsedUrl parsed;
    if (!parseUrl(url, nullptr, &parsed)) {
        // No URL: text without a scheme is a path; a "file:" URL the browser cannot parse opens
        // nothing, and is refused all the same.
        const std::string text = url.substr(0, url.find_first_of("/?#"));
        const size_t colon = text.find(':');
        if (colon == std::string::npos) return permits(access, url, operation);
        std::string scheme;
        for (char c : text.substr(0, colon))
            if (c != '\t' && c != '\n' && c != '\r' && c != ' ') scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return scheme != "file" || refuse(operation, url);
    }
    if (parsed.scheme != "file") return true;  // names no local file
    // A host names another machine's file (the file layer would open the local path anyway).
    if (!parsed.host.empty()) return refuse(operation, url);
    const std::string path = parsed.filePath();
    if (!isAbsolute(path) || path.find('\0') != std::string::npos) return refuse(operation, url);
    return permits(access, path, operation);
}

bool FileSandbox::permitsIn(const std::vector<std::string>& folders, const std::string& path, const char* operation) {
    const std::string resolved = isAbsolute(path) ? resolve(path, true) : std::string();
    if (!resolved.empty() && insideAny(resolved, folders, false)) return true;
    return refuse(operation, path);
}

bool FileSandbox::permitsSearchPath(const std::string& path, const char* operation) {
    if (path.empty()) return true;  // the bundle itself
    std::string full = path;
    if (!isAbsolute(path)) {
        FileUtils* files = FileUtils::getInstance();
        const std::string root = files ? files->getDefaultResourceRootPath() : std::string();
        full = (root.empty() ? os::mainBundleResourcePath() : root) + path;
    }
    const std::string resolved = resolve(full, true);
    if (!resolved.empty() && insideAny(resolved, readableFolders(), false)) return true;
    return refuse(operation, path);
}

}  // namespace engine
