#pragma once

// A hot-update manifest: a JSON document naming a version, where the next version file and
// manifest are fetched, the package URL that asset paths are relative to, extra search paths,
// and every asset with its MD5 digest. The same format serves "version.manifest" (only the
// version part is read), "project.manifest" and "project.manifest.temp" (a manifest being
// downloaded, with per-asset download states and the updating flag written into it).
//
// Reading is bounded: a file above the size limit of HotUpdateSettings is unreadable, and the
// JSON is parsed without recursion and refused beyond 64 levels of nesting. Engine thread only.

#include <cstdint>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <rapidjson/document.h>

#include "engine/foundation/Ref.h"

namespace engine {

class FileUtils;

namespace extension {

class FileOperations;

// An asset read into a manifest's table keeps its two strings in the manifest's arena (see
// Manifest::_assetRecords), as its record does. A copy (an AssetDiff, a local record) gets memory of
// its own from the default resource, so only a move takes the arena along: never move an asset out of
// a table that may be emptied before the moved-to asset goes.
struct ManifestAsset {
    std::pmr::string md5;
    std::pmr::string path;
    bool compressed = false;
    float size = 0;
    int downloadState = 3;
};

// The asset table of a manifest, by asset key. Its records and their assets' strings come from an
// arena of the manifest's own (see Manifest::_assetRecords).
using ManifestAssets = std::pmr::unordered_map<std::string, ManifestAsset>;

// One file to download: from srcUrl to storagePath, labelled with the asset key.
struct DownloadUnit {
    std::string srcUrl;
    std::string storagePath;
    std::string customId;
    float size = 0;
};
using DownloadUnits = std::unordered_map<std::string, DownloadUnit>;

class Manifest : public Ref {
public:
    enum class DownloadState { UNSTARTED = 0, DOWNLOADING = 1, SUCCEEDED = 2, UNRECORDED = 3 };
    enum class DiffType { ADDED = 0, DELETED = 1, MODIFIED = 2 };

    struct AssetDiff {
        ManifestAsset asset;
        DiffType type = DiffType::ADDED;
    };

    // (version a, version b) -> negative, 0 or positive, as a compared with b.
    using VersionCompare = std::function<int(const std::string& a, const std::string& b)>;

    // The deepest nesting of arrays and objects a manifest may have.
    static constexpr int kMaxNesting = 64;

    // Parses the file when the URL is not empty.
    explicit Manifest(const std::string& manifestUrl = "");
    // Parses the text when it is not empty; asset paths are relative to `manifestRoot`.
    Manifest(const std::string& content, const std::string& manifestRoot);
    ~Manifest() override;

    // Loads the file (found through the file layer) and reads both parts; the manifest root
    // becomes the URL up to and including its last "/" or "\".
    void parseFile(const std::string& manifestUrl);
    // Reads both parts of the text, without clearing what was read before.
    void parseJSONString(const std::string& content, const std::string& root);
    // Loads the file and reads the version part only.
    void parseVersionFile(const std::string& versionUrl);

    bool isVersionLoaded() const { return _versionLoaded; }
    bool isLoaded() const { return _loaded; }
    bool isUpdating() const { return _updating; }
    const std::string& getVersion() const { return _version; }
    const std::string& getPackageUrl() const { return _packageUrl; }
    const std::string& getManifestFileUrl() const { return _remoteManifestUrl; }
    const std::string& getVersionFileUrl() const { return _remoteVersionUrl; }
    const std::string& getManifestRoot() const { return _manifestRoot; }
    const std::string& getEngineVersion() const { return _engineVersion; }
    const std::vector<std::string>& getGroups() const { return _groups; }
    const ManifestAssets& getAssets() const { return _assets; }
    // The manifest root, then its search paths from the last to the first, each joined under the
    // root and ending with "/". Entries that would leave the root are left out.
    std::vector<std::string> getSearchPaths() const;
    void setManifestRoot(const std::string& root) { _manifestRoot = root; }

    // Sets the flag, in the document too (only once loaded).
    void setUpdating(bool updating);
    // Sets the asset's state, in the document too; nothing for an unknown key.
    void setAssetDownloadState(const std::string& key, DownloadState state);
    // Writes the document, pretty-printed, through a temporary file beside `path`. False (with a
    // log line) when it could not be written whole; the old file then stays.
    bool saveToFile(const std::string& path) const;
    bool saveToFile(const std::string& path, FileOperations& operations) const;

    // Same version string and the same groups with the same versions.
    bool versionEquals(const Manifest* other) const;
    bool versionGreater(const Manifest* other, const VersionCompare& handle = nullptr) const;
    bool versionGreaterOrEquals(const Manifest* other, const VersionCompare& handle = nullptr) const;
    // This manifest (old) against `other` (new), by asset key.
    std::unordered_map<std::string, AssetDiff> computeDiff(const Manifest* other) const;
    // Every asset whose state is neither SUCCEEDED nor UNRECORDED, as a unit fetched from the
    // package URL with its MD5 as query, stored under `stagingRoot`. Assets whose path cannot be
    // joined under it are left out.
    void collectResumeUnits(DownloadUnits& units, const std::string& stagingRoot) const;
    // Puts the manifest root and its search paths in front of the file layer's search paths.
    void prependSearchPaths();

    // True when every asset path and search path stays under the manifest root: an asset path
    // that is empty, absolute or holds ".." or a NUL, or a search path that is absolute or
    // climbs, is refused, with the offending path in `problem`.
    bool hasSafePaths(std::string* problem = nullptr) const;

    // The default comparison: "%d.%d.%d.%d" components (saturated), or the bytes of the strings
    // when either has no number at all.
    static int compareVersions(const std::string& a, const std::string& b);

    // Parses `text` into `document` without recursion; false beyond kMaxNesting levels or on any
    // syntax error.
    static bool parseDocument(const std::string& text, rapidjson::Document* document);

private:
    void clearForLoad();
    // Empties the asset table and gives its arena back.
    void clearAssets();
    // Reads the file whole when it exists and is not above the size limit; empty otherwise.
    std::string readManifestFile(const std::string& url) const;
    void loadJson(const std::string& url);
    // Parses `text` (kept as the document's storage) into the document, as parseDocument does.
    bool parseText(std::string text);
    void readVersionPart();
    void readManifestPart();

    bool _versionLoaded = false;
    bool _loaded = false;
    bool _updating = false;
    FileUtils* _fileUtils = nullptr;
    std::string _manifestRoot;
    std::string _packageUrl;
    std::string _remoteManifestUrl;
    std::string _remoteVersionUrl;
    std::string _version;
    std::vector<std::string> _groups;
    std::unordered_map<std::string, std::string> _groupVersions;
    std::string _engineVersion;
    // The asset table's records, buckets and the assets' MD5 and path strings, carved one after the
    // other from a few growing heap blocks and given back together when the table is emptied,
    // instead of heap blocks per record to make and to free.
    std::pmr::monotonic_buffer_resource _assetRecords;
    ManifestAssets _assets;
    std::vector<std::string> _searchPaths;
    std::string _text;  // the document's strings point into it
    rapidjson::Document _json;
};

// Asset paths from manifests and archives: a backslash counts as a separator. Joins `relative`
// under `root` (see joinPathUnderRoot); false for an empty or absolute path, a ".." component or a
// NUL.
bool joinAssetPath(const std::string& root, std::string_view relative, std::string* out);

// Where an asset is downloaded from: the package URL, the asset's path, then "?md5=" and its digest.
std::string assetDownloadUrl(const std::string& packageUrl, const ManifestAsset& asset);

}  // namespace extension
}  // namespace engine
