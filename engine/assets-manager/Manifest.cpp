/*
 * Loads a hot-update manifest or version file, from disk or from text, into a rapidjson document
 * capped in size and nesting depth. It then copies the version part (URLs, version, group
 * versions, engine version, updating flag) and, for a full manifest, the package URL, assets and
 * search paths into fields. Asset records and their strings are allocated from a shared memory
 * resource that is released as a whole. The document is kept so setUpdating and
 * setAssetDownloadState can edit it and saveToFile can write it back atomically. Version
 * comparison, diffing, resume-unit collection and path checks all work on the parsed fields.
 */
#include "engine/assets-manager/Manifest.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "engine/assets-manager/FileOperations.h"
#include "engine/assets-manager/HotUpdateSettings.h"
#include "engine/foundation/Log.h"
#include "engine/storage/FileUtils.h"

namespace engine {
namespace extension {

namespace {

const char* const kKeyRemoteManifestUrl = "remoteManifestUrl";
const char* const kKeyRemoteVersionUrl = "remoteVersionUrl";
const char* const kKeyVersion = "version";
const char* const kKeyGroupVersions = "groupVersions";
const char* const kKeyEngineVersion = "engineVersion";
const char* const kKeyUpdating = "updating";
const char* const kKeyPackageUrl = "packageUrl";
const char* const kKeyAssets = "assets";
const char* const kKeySearchPaths = "searchPaths";
const char* const kKeyMd5 = "md5";
const char* const kKeyPath = "path";
const char* const kKeyCompressed = "compressed";
const char* const kKeySize = "size";
const char* const kKeyDownloadState = "downloadState";

// Buckets per asset at most, as a fraction: a lower load than the usual 1 leaves most inserts an
// empty bucket, so building a large table visits fewer records of other keys.
constexpr float kAssetLoadFactor = 0.5f;

// Copies by explicit length, so a string holding a NUL keeps every byte.
std::string stringOf(const rapidjson::Value& v) { return std::string(v.GetString(), v.GetStringLength()); }

// A member of `object` of the given kind, or null.
const rapidjson::Value* stringMember(const rapidjson::Value& object, const char* key) {
    auto it = object.FindMember(key);
    return it != object.MemberEnd() && it->value.IsString() ? &it->value : nullptr;
}

// Forwards the reader's events to the document, refusing more than Manifest::kMaxNesting
// levels of arrays and objects.
class NestingLimit {
public:
    explicit NestingLimit(rapidjson::Document& document) : _d(document) {}

    bool Null() { return _d.Null(); }
    bool Bool(bool b) { return _d.Bool(b); }
    bool Int(int i) { return _d.Int(i); }
    bool Uint(unsigned u) { return _d.Uint(u); }
    bool Int64(int64_t i) { return _d.Int64(i); }
    bool Uint64(uint64_t u) { return _d.Uint64(u); }
    bool Double(double d) { return _d.Double(d); }
    bool RawNumber(const char* str, rapidjson::SizeType length, bool copy) { return _d.RawNumber(str, length, copy); }
    bool String(const char* str, rapidjson::SizeType length, bool copy) { return _d.String(str, length, copy); }
    bool Key(const char* str, rapidjson::SizeType length, bool copy) { return _d.Key(str, length, copy); }
    // The depth rises before the check, so the array or object that would be level kMaxNesting + 1
    // stops the parse. The End handlers need no check.
    bool StartObject() { return ++_depth <= Manifest::kMaxNesting && _d.StartObject(); }
    bool EndObject(rapidjson::SizeType members) {
        --_depth;
        return _d.EndObject(members);
    }
    bool StartArray() { return ++_depth <= Manifest::kMaxNesting && _d.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) {
        --_depth;
        return _d.EndArray(elements);
    }

private:
    rapidjson::Document& _d;
    int _depth = 0;
};

// One "%d" of scanf, saturated instead of overflowing: optional blanks, an optional sign, digits.
bool scanInt(const char*& p, int* out) {
    // Scanning runs on a copy, so `p` advances only when a number was read.
    const char* q = p;
    while (std::isspace(static_cast<unsigned char>(*q))) ++q;
    bool negative = false;
    if (*q == '+' || *q == '-') negative = *q++ == '-';
    // A sign with no digit after it fails and leaves `p` where it was.
    if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
    long long value = 0;
    while (std::isdigit(static_cast<unsigned char>(*q))) {
        // Accumulation stops once the value passes INT_MAX + 1, so extra digits are consumed
        // without overflow. The clamp below then turns "99999999999" into INT_MAX and
        // "-2147483648" into INT_MIN.
        if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (*q - '0');
        ++q;
    }
    if (negative) value = -value;
    *out = static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, value)));
    p = q;
    return true;
}

// "%d.%d.%d.%d": the number of components read, or -1 (as scanf's end of input) when the text
// is empty or blank.
int scanVersion(const std::string& text, int parts[4]) {
    const char* p = text.c_str();
    const char* q = p;
    while (std::isspace(static_cast<unsigned char>(*q))) ++q;
    // Blank text returns -1 rather than 0, so compareVersions, which tests only for 0, compares it
    // numerically as 0.0.0.0.
    if (*q == '\0') return -1;
    int count = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            // Each later component needs a dot right where the previous number ended. "1.2.x"
            // stops after two components and returns 2, leaving the other parts at their defaults.
            if (*p != '.') break;
            ++p;
        }
        if (!scanInt(p, &parts[i])) break;
        ++count;
    }
    return count;
}

// Rejects an empty or absolute path, a ".." component and a NUL; a backslash separates.
bool isSafeRelativePath(std::string_view path, bool allowEmpty) {
    if (path.empty()) return allowEmpty;
    if (path.find('\0') != std::string_view::npos) return false;
    if (path[0] == '/' || path[0] == '\\') return false;
    size_t start = 0;
    // With start equal to the size the loop runs once more, so a trailing empty component is
    // checked too. Only a component exactly ".." fails, so "a/../b" and "a\..\b" are rejected but
    // "a/..b" passes.
    while (start <= path.size()) {
        const size_t end = std::min(path.find_first_of("/\\", start), path.size());
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

// A search-path entry under the root, ending with "/"; the root itself for an empty entry.
bool joinSearchPath(const std::string& root, const std::string& entry, std::string* out) {
    if (entry.empty()) {
        *out = root;
        return true;
    }
    std::string relative = entry;
    // A separator is appended when missing, so the result ends in "/"; a trailing backslash
    // becomes "/" in joinAssetPath.
    if (relative.back() != '/' && relative.back() != '\\') relative.push_back('/');
    return joinAssetPath(root, relative, out);
}

// The members of an asset object, in one pass. As with a lookup by name, the first member of a
// name counts, and one of another type leaves the default.
void readAssetMembers(const rapidjson::Value& object, ManifestAsset* asset) {
    // Bits in `seen` record which names have appeared. A later duplicate is therefore ignored even
    // when the first one had the wrong type.
    enum : unsigned { kMd5 = 1, kPath = 2, kCompressed = 4, kSize = 8, kState = 16 };
    unsigned seen = 0;
    auto first = [&seen](unsigned bit) {
        const bool isFirst = (seen & bit) == 0;
        seen |= bit;
        return isFirst;
    };
    for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m) {
        const char* name = m->name.GetString();
        const rapidjson::SizeType length = m->name.GetStringLength();
        const rapidjson::Value& value = m->value;
        // Names are compared by length and bytes, since a key may contain NUL.
        auto is = [name, length](const char* key, rapidjson::SizeType keyLength) {
            return length == keyLength && std::memcmp(name, key, length) == 0;
        };
        if (is(kKeyMd5, 3)) {
            if (first(kMd5) && value.IsString()) asset->md5.assign(value.GetString(), value.GetStringLength());
        } else if (is(kKeyPath, 4)) {
            if (first(kPath) && value.IsString()) asset->path.assign(value.GetString(), value.GetStringLength());
        } else if (is(kKeyCompressed, 10)) {
            if (first(kCompressed) && value.IsBool()) asset->compressed = value.GetBool();
        } else if (is(kKeySize, 4)) {
            // Only an int size is read. A fractional or out-of-range number leaves the default.
            if (first(kSize) && value.IsInt()) asset->size = static_cast<float>(value.GetInt());
        } else if (is(kKeyDownloadState, 13)) {
            if (first(kState) && value.IsInt()) asset->downloadState = value.GetInt();
        }
    }
}

}  // namespace

bool joinAssetPath(const std::string& root, std::string_view relative, std::string* out) {
    // Backslashes become "/" before joinPathUnderRoot, so "a\b.png" joins like "a/b.png".
    std::string forward(relative);
    std::replace(forward.begin(), forward.end(), '\\', '/');
    return joinPathUnderRoot(root, forward, out);
}

std::string assetDownloadUrl(const std::string& packageUrl, const ManifestAsset& asset) {
    std::string url;
    // The package URL is used as is; readManifestPart ends it with "/". So "base/" with asset path
    // "a.png" and md5 "abc" gives "base/a.png?md5=abc".
    url.append(packageUrl).append(asset.path).append("?md5=").append(asset.md5);
    return url;
}

Manifest::Manifest(const std::string& manifestUrl)
    : _fileUtils(FileUtils::getInstance()), _assets(&_assetRecords) {
    _assets.max_load_factor(kAssetLoadFactor);
    // An empty URL leaves the manifest empty and unloaded.
    if (!manifestUrl.empty()) parseFile(manifestUrl);
}

Manifest::Manifest(const std::string& content, const std::string& manifestRoot)
    : _fileUtils(FileUtils::getInstance()), _assets(&_assetRecords) {
    _assets.max_load_factor(kAssetLoadFactor);
    if (!content.empty()) parseJSONString(content, manifestRoot);
}

Manifest::~Manifest() = default;

bool Manifest::parseDocument(const std::string& text, rapidjson::Document* document) {
    bool ok = false;
    auto generator = [&text, &ok](rapidjson::Document& handler) {
        NestingLimit limited(handler);
        rapidjson::Reader reader;
        rapidjson::MemoryStream stream(text.data(), text.size());
        // The iterative flag makes rapidjson parse with its own stack instead of recursion, so
        // deep input does not consume the call stack.
        ok = !reader.Parse<rapidjson::kParseIterativeFlag>(stream, limited).IsError();
        return ok;
    };
    document->SetNull();
    // Populate passes the document to the generator as the event handler. Any parse error,
    // including one the nesting limit triggered, resets the document to null.
    document->Populate(generator);
    if (!ok) document->SetNull();
    return ok;
}

bool Manifest::parseText(std::string text) {
    // The document's strings point into the text, which is kept with it: nothing is copied twice.
    _json.SetNull();
    // _json is cleared before _text is replaced, because in-situ strings may point into the old
    // text.
    _text = std::move(text);
    bool ok = false;
    auto generator = [this, &ok](rapidjson::Document& handler) {
        NestingLimit limited(handler);
        rapidjson::Reader reader;
        // In-situ parsing writes decoded strings into _text itself, so _text must outlive _json
        // and must not be modified while _json uses it.
        rapidjson::InsituStringStream stream(&_text[0]);
        ok = !reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseInsituFlag>(stream, limited).IsError();
        return ok;
    };
    _json.Populate(generator);
    // On failure the text and the document are both dropped, so no partial tree refers into the
    // buffer.
    if (!ok) {
        _json.SetNull();
        _text.clear();
    }
    return ok;
}

void Manifest::clearForLoad() {
    // Version fields are reset when either part was loaded. Assets and search paths are reset only
    // when a full manifest was loaded, since a version file never fills them.
    if (_versionLoaded || _loaded) {
        _groups.clear();
        _groupVersions.clear();
        _remoteManifestUrl.clear();
        _remoteVersionUrl.clear();
        _version.clear();
        _engineVersion.clear();
        _versionLoaded = false;
    }
    if (_loaded) {
        clearAssets();
        _searchPaths.clear();
        _loaded = false;
    }
}

void Manifest::clearAssets() {
    {
        // Swapping in a fresh table built on the same resource moves the old nodes into `empty`,
        // which destroys them at the closing brace.
        ManifestAssets empty(&_assetRecords);
        empty.max_load_factor(kAssetLoadFactor);
        _assets.swap(empty);
    }  // the records go (their strings are freed) before their arena
    _assetRecords.release();
}

std::string Manifest::readManifestFile(const std::string& url) const {
    // A missing file helper, an empty URL or a missing file yields an empty string, which loadJson
    // treats as nothing to parse.
    if (!_fileUtils || url.empty() || !_fileUtils->isFileExist(url)) return std::string();
    const std::string fullPath = _fileUtils->fullPathForFilename(url);
    const int64_t limit = HotUpdateSettings::current().maxManifestBytes;
    const long size = _fileUtils->getFileSize(fullPath);
    // The size is checked before reading. With the default limit of 32 MiB, a 40 MiB file is
    // refused and logged.
    if (size > limit) {
        log("AssetsManagerEx: manifest %s is larger than %lld bytes, not read", fullPath.c_str(),
            static_cast<long long>(limit));
        return std::string();
    }
    std::string text = _fileUtils->getStringFromFile(fullPath);
    if (static_cast<int64_t>(text.size()) > limit) return std::string();  // it grew meanwhile
    return text;
}

void Manifest::loadJson(const std::string& url) {
    // The document is cleared up front, so a failed read leaves _json null, which callers test
    // with IsObject.
    _json.SetNull();
    std::string text = readManifestFile(url);
    if (text.empty()) return;
    if (!parseText(std::move(text))) {
        log("AssetsManagerEx: manifest %s is not readable JSON (or nests deeper than %d levels)", url.c_str(),
            kMaxNesting);
        _json.SetNull();
    }
}

void Manifest::parseFile(const std::string& manifestUrl) {
    clearForLoad();
    loadJson(manifestUrl);
    if (!_json.IsObject()) return;
    // The root becomes the directory part including its separator, so "cache/project.manifest"
    // gives "cache/". With no separator the previous root is kept.
    const size_t slash = manifestUrl.find_last_of("/\\");
    if (slash != std::string::npos) _manifestRoot = manifestUrl.substr(0, slash + 1);
    readManifestPart();
}

void Manifest::parseVersionFile(const std::string& versionUrl) {
    clearForLoad();
    loadJson(versionUrl);
    // A version file fills only the version part, so _loaded stays false.
    if (_json.IsObject()) readVersionPart();
}

void Manifest::parseJSONString(const std::string& content, const std::string& root) {
    _json.SetNull();
    // The length is checked before parsing, with the same limit readManifestFile applies to files.
    if (static_cast<int64_t>(content.size()) > HotUpdateSettings::current().maxManifestBytes) {
        log("AssetsManagerEx: manifest text is larger than %lld bytes, not read",
            static_cast<long long>(HotUpdateSettings::current().maxManifestBytes));
        return;
    }
    // parseText receives its own copy of `content`, which the in-situ parse then rewrites.
    if (!parseText(content)) _json.SetNull();
    if (!_json.IsObject()) return;
    _manifestRoot = root;
    readManifestPart();
}

void Manifest::readVersionPart() {
    const rapidjson::Value* v = nullptr;
    // A missing or non-string member becomes an empty string, so a reload never keeps an old URL.
    _remoteManifestUrl = (v = stringMember(_json, kKeyRemoteManifestUrl)) ? stringOf(*v) : std::string();
    _remoteVersionUrl = (v = stringMember(_json, kKeyRemoteVersionUrl)) ? stringOf(*v) : std::string();
    _version = (v = stringMember(_json, kKeyVersion)) ? stringOf(*v) : std::string();
    auto groups = _json.FindMember(kKeyGroupVersions);
    if (groups != _json.MemberEnd() && groups->value.IsObject()) {
        for (auto it = groups->value.MemberBegin(); it != groups->value.MemberEnd(); ++it) {
            std::string name = stringOf(it->name);
            _groups.push_back(name);
            // Group names are recorded in document order, duplicates included, but only the first
            // version of a name is kept. A non-string version counts as "0".
            if (_groupVersions.count(name) == 0)
                _groupVersions.emplace(name, it->value.IsString() ? stringOf(it->value) : std::string("0"));
        }
    }
    _engineVersion = (v = stringMember(_json, kKeyEngineVersion)) ? stringOf(*v) : std::string();
    auto updating = _json.FindMember(kKeyUpdating);
    // _updating changes only when the member is a boolean; otherwise it keeps its previous value.
    if (updating != _json.MemberEnd() && updating->value.IsBool()) _updating = updating->value.GetBool();
    _versionLoaded = true;
}

void Manifest::readManifestPart() {
    readVersionPart();
    if (const rapidjson::Value* url = stringMember(_json, kKeyPackageUrl)) {
        _packageUrl = stringOf(*url);
        // A "/" is appended so asset paths can be concatenated directly: "pkg" becomes "pkg/", and
        // an empty URL stays empty.
        if (!_packageUrl.empty() && _packageUrl.back() != '/') _packageUrl.push_back('/');
    }
    auto assets = _json.FindMember(kKeyAssets);
    if (assets != _json.MemberEnd() && assets->value.IsObject()) {
        // Room for every member is reserved up front, so the inserts below cause no rehash.
        _assets.reserve(_assets.size() + assets->value.MemberCount());
        // The asset's strings are made in the table's arena and moved into the record with it.
        const std::pmr::polymorphic_allocator<char> arena(&_assetRecords);
        for (auto it = assets->value.MemberBegin(); it != assets->value.MemberEnd(); ++it) {
            ManifestAsset empty{std::pmr::string(arena), std::pmr::string(arena)};
            // try_emplace builds no record when the key is already present, so `empty` is then
            // left unused.
            auto inserted = _assets.try_emplace(stringOf(it->name), std::move(empty));
            if (!inserted.second) continue;  // the first of duplicate keys wins
            ManifestAsset& asset = inserted.first->second;
            // The path defaults to the asset's key and is replaced only by a string "path" member.
            asset.path.assign(inserted.first->first);
            const rapidjson::Value& object = it->value;
            // A non-object value still yields an asset, with its key as path and default fields.
            if (object.IsObject()) readAssetMembers(object, &asset);
        }
    }
    auto paths = _json.FindMember(kKeySearchPaths);
    if (paths != _json.MemberEnd() && paths->value.IsArray()) {
        for (const rapidjson::Value& entry : paths->value.GetArray())
            if (entry.IsString()) _searchPaths.push_back(stringOf(entry));
    }
    _loaded = true;
}

std::vector<std::string> Manifest::getSearchPaths() const {
    // The root comes first, then the joined entries from last to first. An entry that fails to
    // join under the root is dropped, so for entries "a" and "b" the result is the root, then the
    // joined "b", then the joined "a".
    std::vector<std::string> paths{_manifestRoot};
    for (auto it = _searchPaths.rbegin(); it != _searchPaths.rend(); ++it) {
        std::string joined;
        if (joinSearchPath(_manifestRoot, *it, &joined)) paths.push_back(std::move(joined));
    }
    return paths;
}

void Manifest::prependSearchPaths() {
    if (!_fileUtils) return;
    std::vector<std::string> paths = _fileUtils->getSearchPaths();
    bool changed = false;
    // The root is put at the front only when absent. The joined entries are then inserted at the
    // front in reverse order, which leaves the first listed entry first, ahead of the root. Joined
    // entries are not checked for duplicates.
    if (std::find(paths.begin(), paths.end(), _manifestRoot) == paths.end()) {
        paths.insert(paths.begin(), _manifestRoot);
        changed = true;
    }
    for (auto it = _searchPaths.rbegin(); it != _searchPaths.rend(); ++it) {
        std::string joined;
        if (!joinSearchPath(_manifestRoot, *it, &joined)) continue;
        paths.insert(paths.begin(), joined);
        changed = true;
    }
    // The file utilities are updated only when something was added.
    if (changed) _fileUtils->setSearchPaths(paths);
}

void Manifest::setUpdating(bool updating) {
    // Does nothing until a full manifest has been loaded.
    if (!_loaded || !_json.IsObject()) return;
    auto it = _json.FindMember(kKeyUpdating);
    if (it != _json.MemberEnd() && it->value.IsBool()) {
        it->value.SetBool(updating);
    } else {
        // A non-boolean "updating" member is removed first, so the new boolean replaces it rather
        // than sitting beside it.
        if (it != _json.MemberEnd()) _json.RemoveMember(it);
        // StringRef points at the static key constant without copying, which stays valid because
        // the constant lives for the whole program.
        _json.AddMember(rapidjson::StringRef(kKeyUpdating), rapidjson::Value(updating), _json.GetAllocator());
    }
    _updating = updating;
}

void Manifest::setAssetDownloadState(const std::string& key, DownloadState state) {
    auto asset = _assets.find(key);
    if (asset == _assets.end()) return;
    // The table record is updated first. The document is updated too, so saveToFile persists the
    // state; that step is skipped silently when the JSON entry is missing or not an object.
    asset->second.downloadState = static_cast<int>(state);
    if (!_json.IsObject()) return;
    auto assets = _json.FindMember(kKeyAssets);
    if (assets == _json.MemberEnd() || !assets->value.IsObject()) return;
    // The key is passed with its length, so a key containing NUL still matches.
    auto entry = assets->value.FindMember(rapidjson::Value(key.c_str(), static_cast<rapidjson::SizeType>(key.size())));
    if (entry == assets->value.MemberEnd() || !entry->value.IsObject()) return;
    rapidjson::Value& object = entry->value;
    auto member = object.FindMember(kKeyDownloadState);
    if (member != object.MemberEnd() && member->value.IsInt()) {
        member->value.SetInt(static_cast<int>(state));
    } else {
        if (member != object.MemberEnd()) object.RemoveMember(member);
        object.AddMember(rapidjson::StringRef(kKeyDownloadState), rapidjson::Value(static_cast<int>(state)),
                         _json.GetAllocator());
    }
}

bool Manifest::saveToFile(const std::string& path) const { return saveToFile(path, FileOperations::current()); }

bool Manifest::saveToFile(const std::string& path, FileOperations& operations) const {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    // The text is written with 4-space indentation and a final newline, then installed through
    // writeFileAtomically, so a failed save leaves the previous file in place.
    writer.SetIndent(' ', 4);
    if (!_json.Accept(writer)) {
        log("AssetsManagerEx: cannot write the manifest for %s", path.c_str());
        return false;
    }
    std::string text(buffer.GetString(), buffer.GetSize());
    text.push_back('\n');
    return writeFileAtomically(path, text, operations);
}

int Manifest::compareVersions(const std::string& a, const std::string& b) {
    int pa[4] = {0, 0, 0, 0};
    int pb[4] = {0, 0, 0, 0};
    if (scanVersion(a, pa) == 0 || scanVersion(b, pb) == 0) return std::strcmp(a.c_str(), b.c_str());
    for (int i = 0; i < 4; ++i) {
        if (pa[i] != pb[i]) return pa[i] > pb[i] ? 1 : -1;
    }
    return 0;
}

bool Manifest::versionEquals(const Manifest* other) const {
    // Equality needs the same version, the same group list in the same order, and the same version
    // for each group. A group missing from a map reads as empty.
    if (!other || _version != other->_version || _groups != other->_groups) return false;
    for (const std::string& group : _groups) {
        auto mine = _groupVersions.find(group);
        auto theirs = other->_groupVersions.find(group);
        const std::string a = mine == _groupVersions.end() ? std::string() : mine->second;
        const std::string b = theirs == other->_groupVersions.end() ? std::string() : theirs->second;
        if (a != b) return false;
    }
    return true;
}

bool Manifest::versionGreater(const Manifest* other, const VersionCompare& handle) const {
    if (!other) return false;
    // A caller-supplied comparison takes precedence and must return a positive, zero or negative
    // number, like compareVersions.
    const int result = handle ? handle(_version, other->_version) : compareVersions(_version, other->_version);
    return result > 0;
}

bool Manifest::versionGreaterOrEquals(const Manifest* other, const VersionCompare& handle) const {
    if (!other) return false;
    const int result = handle ? handle(_version, other->_version) : compareVersions(_version, other->_version);
    return result >= 0;
}

std::unordered_map<std::string, Manifest::AssetDiff> Manifest::computeDiff(const Manifest* other) const {
    std::unordered_map<std::string, AssetDiff> diff;
    if (!other) return diff;
    // An asset only in this manifest is DELETED with this side's record. A changed md5 gives
    // MODIFIED with the other side's record. An asset whose md5 matches on both sides gets no
    // entry; the comparison is case-sensitive.
    for (const auto& entry : _assets) {
        auto theirs = other->_assets.find(entry.first);
        if (theirs == other->_assets.end()) {
            diff.emplace(entry.first, AssetDiff{entry.second, DiffType::DELETED});
        } else if (theirs->second.md5 != entry.second.md5) {
            diff.emplace(entry.first, AssetDiff{theirs->second, DiffType::MODIFIED});
        }
    }
    for (const auto& entry : other->_assets) {
        // The second pass adds assets that are new in `other`. Those keys were not met in the
        // first pass.
        if (_assets.count(entry.first) == 0) diff.emplace(entry.first, AssetDiff{entry.second, DiffType::ADDED});
    }
    return diff;
}

void Manifest::collectResumeUnits(DownloadUnits& units, const std::string& stagingRoot) const {
    for (const auto& entry : _assets) {
        const ManifestAsset& asset = entry.second;
        // Assets that already succeeded, were never recorded, or are already in `units` are
        // skipped, so repeating the call adds nothing new.
        if (asset.downloadState == static_cast<int>(DownloadState::SUCCEEDED) ||
            asset.downloadState == static_cast<int>(DownloadState::UNRECORDED) || units.count(entry.first))
            continue;
        DownloadUnit unit;
        // The storage path is built with joinAssetPath under the staging root.
        if (!joinAssetPath(stagingRoot, asset.path, &unit.storagePath)) {
            log("AssetsManagerEx: asset path \"%s\" leaves the staging directory, not resumed", asset.path.c_str());
            continue;
        }
        unit.customId = entry.first;
        unit.srcUrl = assetDownloadUrl(_packageUrl, asset);
        unit.size = asset.size;
        units.emplace(entry.first, std::move(unit));
    }
}

bool Manifest::hasSafePaths(std::string* problem) const {
    // Only the first offending path is reported. Asset paths must be non-empty, while an empty
    // search path is allowed because it stands for the root itself.
    for (const auto& entry : _assets) {
        if (!isSafeRelativePath(entry.second.path, false)) {
            if (problem) *problem = "asset path \"" + std::string(entry.second.path) + "\"";
            return false;
        }
    }
    for (const std::string& path : _searchPaths) {
        if (!isSafeRelativePath(path, true)) {
            if (problem) *problem = "search path \"" + path + "\"";
            return false;
        }
    }
    return true;
}

}  // namespace extension
}  // namespace engine
