/*
 * Supplies the script engine's file access and the module loader behind requireModule. Reads
 * prefer a ".jsc" sibling, which is decrypted with the script key and inflated when it is gzip
 * data; otherwise they use the plain file, each behind a sandbox check. doModuleRequire resolves a
 * path, then returns cached exports, or the partial exports of a module whose body is still
 * running. Otherwise it reads the text, wraps it in a function taking module and exports,
 * evaluates and calls it, and caches the exports by full path. The two maps live until
 * jsb_clear_module_cache.
 */
#include "engine/scripting/manual/jsb_module_loader.h"

#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <utility>

#include "engine/foundation/Data.h"
#include "engine/foundation/ZipUtils.h"
#include "engine/foundation/xxtea.h"
#include "engine/storage/FileSandbox.h"
#include "engine/storage/FileUtils.h"
#include "os/files/PlatformFiles.h"

namespace {

// Set by jsb_set_script_decrypt_key and read at each decrypt, so a later change affects only later
// reads.
std::string s_scriptKey;

using ModuleMap = std::unordered_map<std::string, se::Value>;

ModuleMap& moduleCache() {
    // Allocated once and never deleted, so no destructor runs on the map's values at exit.
    static ModuleMap* map = [] {
        auto* m = new ModuleMap();
        m->max_load_factor(1.0f);
        return m;
    }();
    return *map;
}

// Modules whose body is running, by full path: their `module` object.
ModuleMap& loadingModules() {
    static ModuleMap* map = new ModuleMap();
    return *map;
}

// For example, "a.js" ends with ".js", while "js" is shorter than the suffix and does not.
bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = std::char_traits<char>::length(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Bytes allocated with malloc by the decoders, freed on every path.
class MallocBytes {
public:
    MallocBytes() = default;
    ~MallocBytes() { free(_bytes); }
    MallocBytes(const MallocBytes&) = delete;
    MallocBytes& operator=(const MallocBytes&) = delete;
    // The previous bytes are freed first, so readBytecode can swap the decrypted buffer for the
    // inflated one without holding both.
    void reset(unsigned char* bytes, size_t size) {
        free(_bytes);
        _bytes = bytes;
        _size = size;
    }
    const unsigned char* bytes() const { return _bytes; }
    size_t size() const { return _size; }

private:
    unsigned char* _bytes = nullptr;
    size_t _size = 0;
};

void reportDecryptFailure(const std::string& bytecodePath) {
    fprintf(stderr, "[ERROR] (%s, %d): Can't decrypt code for %s\n", __FILE__, __LINE__, bytecodePath.c_str());
    fflush(stderr);
}

// Reads a ".jsc" file: XXTEA with the script key, then inflated when gzip data.
bool readBytecode(const std::string& bytecodePath, MallocBytes* out) {
    engine::Data data = engine::FileUtils::getInstance()->getDataFromFile(bytecodePath);
    // xxtea_decrypt takes 32-bit lengths, so larger files are refused along with unreadable ones.
    if (data.isNull() || data.getSize() > UINT32_MAX) {
        reportDecryptFailure(bytecodePath);
        return false;
    }
    uint32_t plainLength = 0;
    unsigned char* plain = xxtea_decrypt(data.getBytes(), static_cast<uint32_t>(data.getSize()),
                                         reinterpret_cast<const unsigned char*>(s_scriptKey.data()),
                                         static_cast<uint32_t>(s_scriptKey.size()), &plainLength);
    if (!plain) {
        reportDecryptFailure(bytecodePath);
        return false;
    }
    // Ownership is taken before inflating, so the decrypted buffer is freed on every later path.
    out->reset(plain, plainLength);
    if (engine::ZipUtils::isGZipBuffer(plain, plainLength)) {
        unsigned char* inflated = nullptr;
        const size_t inflatedLength = engine::ZipUtils::inflateMemory(plain, plainLength, &inflated);
        // If inflating fails, the decrypted bytes are dropped too; the caller sees only the
        // failure.
        if (!inflated) {
            out->reset(nullptr, 0);
            reportDecryptFailure(bytecodePath);
            return false;
        }
        // The decrypted buffer is freed here, and only the inflated bytes remain.
        out->reset(inflated, inflatedLength);
    }
    return true;
}

// Scripts are read from the app's folders only: the paths come from scripts.
bool scriptReadAllowed(const std::string& path) {
    return engine::FileSandbox::permits(engine::FileSandbox::Access::READ, path, "require");
}

void onGetDataFromFile(const std::string& path, const std::function<void(const uint8_t*, size_t)>& readCallback) {
    engine::FileUtils* fu = engine::FileUtils::getInstance();
    const std::string bytecodePath = jsb_bytecode_path(path);
    // When a ".jsc" exists, the plain file is not consulted, even if the bytecode cannot be read.
    if (fu->isFileExist(bytecodePath)) {
        MallocBytes bytes;
        if (scriptReadAllowed(bytecodePath) && readBytecode(bytecodePath, &bytes))
            readCallback(bytes.bytes(), bytes.size());
        return;
    }
    if (!scriptReadAllowed(path)) {
        // A sandbox refusal reaches the callback as null with size 0.
        readCallback(nullptr, 0);
        return;
    }
    engine::Data data = fu->getDataFromFile(path);
    readCallback(data.getBytes(), data.getSize());
}

std::string onGetStringFromFile(const std::string& path) {
    engine::FileUtils* fu = engine::FileUtils::getInstance();
    const std::string bytecodePath = jsb_bytecode_path(path);
    if (fu->isFileExist(bytecodePath)) {
        MallocBytes bytes;
        // A bytecode failure returns "", just like a missing file; doModuleRequire treats an empty
        // text as a failure.
        if (!scriptReadAllowed(bytecodePath) || !readBytecode(bytecodePath, &bytes)) return std::string();
        return std::string(reinterpret_cast<const char*>(bytes.bytes()), bytes.size());
    }
    // A plain file that exists but is refused also gives "", without the not-found message.
    if (fu->isFileExist(path)) return scriptReadAllowed(path) ? fu->getStringFromFile(path) : std::string();
    fprintf(stderr, "ScriptEngine::onGetStringFromFile %s not found, possible missing file.\n", path.c_str());
    fflush(stderr);
    return std::string();
}

std::string onGetFullPath(const std::string& path) {
    engine::FileUtils* fu = engine::FileUtils::getInstance();
    const std::string bytecodePath = jsb_bytecode_path(path);
    // The full path names the ".jsc" when one exists, so modules are cached under that path, and
    // reading it again finds the bytecode.
    if (fu->isFileExist(bytecodePath)) return fu->fullPathForFilename(bytecodePath);
    return fu->fullPathForFilename(path);
}

// Only the given path is checked; the ".jsc" sibling is not considered here.
bool onCheckFileExists(const std::string& path) { return engine::FileUtils::getInstance()->isFileExist(path); }

// A script exists at the path when its ".jsc" file or the plain file does.
bool scriptExists(const std::string& path) {
    engine::FileUtils* fu = engine::FileUtils::getInstance();
    return fu->isFileExist(jsb_bytecode_path(path)) || fu->isFileExist(path);
}

// The name a module is evaluated under: relative to the application bundle when it
// lies inside it, else its full path.
std::string evaluationName(const std::string& fullPath) {
    // For example, bundle "/app/res" and "/app/res/src/a.js" give "/src/a.js"; a path equal to the
    // bundle itself is kept whole.
    const std::string bundle = os::mainBundleResourcePath();
    if (!bundle.empty() && fullPath.size() > bundle.size() && fullPath.compare(0, bundle.size(), bundle) == 0)
        return fullPath.substr(bundle.size());
    return fullPath;
}

// The module text as the body of a function that, given the module's `module` and
// `exports` objects, runs it. `currentScriptDir` is bound outside it; `requireModule`
// reaches the body as a parameter (so that the text starts the body and a "use strict"
// directive there holds) and resolves relative to that directory unless a directory is
// passed.
std::string wrapModule(const std::string& text, const std::string& dir) {
    // For text T and dir "/a", the result is (function(currentScriptDir){return function(module,
    // exports){return (function(module, exports, requireModule){T\n})(...);};})("/a"), and
    // evaluating it yields the function of module and exports.
    static const char kPrefix[] =
        "(function(currentScriptDir){return function(module, exports){"
        "return (function(module, exports, requireModule){";
    static const char kMiddle[] =
        "\n})(module, exports, function(path, dir){"
        "return globalThis.requireModule(path, arguments.length > 1 ? dir : currentScriptDir);});};})(";
    static const char kSuffix[] = ")";
    // The directory is embedded as a quoted, escaped literal, so quotes or backslashes in a path
    // cannot break the source.
    const std::string literal = jsb_js_string_literal(dir);
    std::string wrapped;
    wrapped.reserve(sizeof(kPrefix) + text.size() + sizeof(kMiddle) + literal.size() + sizeof(kSuffix));
    wrapped.append(kPrefix).append(text).append(kMiddle).append(literal).append(kSuffix);
    return wrapped;
}

// Calls the module function with the module's objects; a thrown error is reported
// like any uncaught script error.
bool runModuleFunction(se::Object* fn, se::Object* module, se::Object* exports) {
    // Nothing is called when se::scriptMayRun refuses.
    if (!se::scriptMayRun("a module's function")) return false;
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Value> argv[2] = {module->getHandle(), exports->getHandle()};
    v8::Local<v8::Object> callee = fn->getHandle();
    // this is undefined in the call; module and exports are the two arguments.
    v8::MaybeLocal<v8::Value> result = callee->CallAsFunction(context, v8::Undefined(isolate), 2, argv);
    if (!result.IsEmpty()) return true;
    // Only an exception that carries a message is reported; an empty result without one just
    // returns false.
    if (tryCatch.HasCaught() && !tryCatch.Message().IsEmpty())
        se::ScriptEngine::onMessage(tryCatch.Message(), tryCatch.Exception());
    return false;
}

// The exports of a module whose body ran: `module.exports` when truthy, else `exports`.
se::Value moduleExports(se::Object* module, se::Object* exports) {
    // The truthiness follows script rules: 0, NaN (the only number not equal to itself), "" and
    // null are falsy, and any object is truthy. So `module.exports = 0` falls back to `exports`.
    se::Value value;
    if (module->getProperty("exports", &value)) {
        bool truthy = false;
        switch (value.getType()) {
            case se::Value::Type::Undefined:
            case se::Value::Type::Null: truthy = false; break;
            case se::Value::Type::Boolean: truthy = value.toBoolean(); break;
            case se::Value::Type::Number: truthy = value.toNumber() != 0 && value.toNumber() == value.toNumber(); break;
            case se::Value::Type::String: truthy = !value.toString().empty(); break;
            case se::Value::Type::Object: truthy = true; break;
        }
        if (truthy) return value;
    }
    return se::Value(exports, true);
}

}  // namespace

// For example, "src/a.js" gives "src/a.jsc"; "src/a" and "v1.2/a" give "src/a.jsc" and
// "v1.2/a.jsc" (a dot before the name does not count); ".rc" gives ".rc.jsc"; "a.jsc" stays
// "a.jsc".
std::string jsb_bytecode_path(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot <= nameStart) return path + ".jsc";
    return path.substr(0, dot) + ".jsc";
}

std::string jsb_js_string_literal(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out.append("\\x");
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                            static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                    // U+2028 and U+2029 end a line in older script grammars.
                    out.append(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
                    // This skips the two continuation bytes already written as part of the escape.
                    i += 2;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
    return out;
}

void jsb_set_script_decrypt_key(const std::string& key) { s_scriptKey = key; }

void jsb_init_file_operation_delegate() {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    const se::ScriptEngine::FileAccessDelegate& current = engine->getFileAccessDelegate();
    // The four handlers are installed only when any one is missing, and then a partial delegate is
    // replaced whole.
    if (current.onGetDataFromFile && current.onGetStringFromFile && current.onCheckFileExists && current.onGetFullPath)
        return;
    se::ScriptEngine::FileAccessDelegate delegate;
    delegate.onGetDataFromFile = onGetDataFromFile;
    delegate.onGetStringFromFile = onGetStringFromFile;
    delegate.onCheckFileExists = onCheckFileExists;
    delegate.onGetFullPath = onGetFullPath;
    engine->setFileAccessDelegate(delegate);
}

bool jsb_run_script_file(const std::string& path, se::Value* result) {
    // The scope holds the handles that runScript creates while it writes result.
    se::EngineHandleScope scope;
    return se::ScriptEngine::getInstance()->runScript(path, result);
}

void jsb_clear_module_cache() {
    // Moved out first: releasing a value must not find the map half cleared.
    ModuleMap cached;
    cached.swap(moduleCache());
    cached.clear();
    ModuleMap loading;
    loading.swap(loadingModules());
    loading.clear();
}

bool doModuleRequire(const std::string& path, se::Value* exportsOut, const std::string& requiringDir) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    // An invalid engine fails the call without a message.
    if (!engine->isValid()) return false;
    se::EngineHandleScope scope;
    const se::ScriptEngine::FileAccessDelegate& delegate = engine->getFileAccessDelegate();
    if (!delegate.onGetStringFromFile || !delegate.onGetFullPath) {
        fprintf(stderr, "[ERROR] (%s, %d): doModuleRequire %s: no file-access delegate\n", __FILE__, __LINE__,
                path.c_str());
        fflush(stderr);
        return false;
    }
    engine::FileUtils* fu = engine::FileUtils::getInstance();

    // First through the search paths, then relative to the requiring module.
    const bool hasJsSuffix = endsWith(path, ".js");
    std::string fullPath;
    const std::string scriptPath = hasJsSuffix ? path : path + ".js";
    // Search paths are tried first, then requiringDir. For example, "util" required from "/g/src"
    // becomes "/g/src/util/index.js" when "/g/src/util" is a directory, and "/g/src/util.js"
    // otherwise.
    if (!path.empty() && scriptExists(scriptPath)) {
        fullPath = delegate.onGetFullPath(scriptPath);
    } else if (!path.empty() && !requiringDir.empty()) {
        std::string candidate = requiringDir;
        if (candidate.back() != '/') candidate.push_back('/');
        candidate.append(path);
        if (fu->isDirectoryExist(candidate)) {
            if (candidate.back() != '/') candidate.push_back('/');
            candidate.append("index.js");
        } else if (!hasJsSuffix) {
            candidate.append(".js");
        }
        if (scriptExists(candidate)) fullPath = delegate.onGetFullPath(candidate);
    }

    // Both an unresolved path and an empty text log the same message.
    if (fullPath.empty()) {
        fprintf(stderr, "doModuleRequire %s, buffer is empty!\n", path.c_str());
        fflush(stderr);
        return false;
    }

    // Loaded before in this engine cycle: no read, no evaluation.
    ModuleMap& cache = moduleCache();
    // The cache key is the resolved full path, so each resolved file is evaluated at most once per
    // cycle.
    auto cached = cache.find(fullPath);
    if (cached != cache.end()) {
        if (exportsOut) *exportsOut = cached->second;
        return true;
    }
    // Required again while its body runs (a cycle): its exports so far.
    ModuleMap& loading = loadingModules();
    auto inProgress = loading.find(fullPath);
    // In a cycle, if A requires B and B requires A, B gets A's module.exports as it stands so far.
    // B keeps that value even if A later replaces module.exports, and gets undefined if A deleted
    // it.
    if (inProgress != loading.end()) {
        se::Value partial;
        if (inProgress->second.isObject()) inProgress->second.toObject()->getProperty("exports", &partial);
        if (exportsOut) *exportsOut = partial;
        return true;
    }

    // Reading through the delegate returns the decrypted text when fullPath names a ".jsc".
    const std::string text = delegate.onGetStringFromFile(fullPath);
    if (text.empty()) {
        fprintf(stderr, "doModuleRequire %s, buffer is empty!\n", path.c_str());
        fflush(stderr);
        return false;
    }

    // Nested requireModule calls without a directory resolve against this file's own directory.
    const std::string wrapped = wrapModule(text, fu->getFileDir(fullPath));
    const std::string fileName = evaluationName(fullPath);
    se::Value moduleFunction;
    // Evaluation only yields the function of module and exports; the module body runs later, in
    // runModuleFunction.
    if (!engine->evalString(wrapped.c_str(), static_cast<ssize_t>(wrapped.size()), &moduleFunction, fileName.c_str()) ||
        !moduleFunction.isObject() || !moduleFunction.toObject()->isFunction()) {
        fprintf(stderr, "doModuleRequire %s, evaluation failed!\n", path.c_str());
        fflush(stderr);
        return false;
    }

    se::RootedObject module(se::Object::createPlainObject());
    se::RootedObject exports(se::Object::createPlainObject());
    // Both objects are rooted because the module body runs in between and may trigger a
    // collection.
    if (!module || !exports) return false;
    module->setProperty("exports", se::Value(exports.get()));

    // The module is registered before its body runs so that a cycle can find it. It is erased
    // whatever the outcome, and a failed module is not cached, so it can be required again.
    loading.emplace(fullPath, se::Value(module.get(), true));
    const bool ok = runModuleFunction(moduleFunction.toObject(), module.get(), exports.get());
    loading.erase(fullPath);
    if (!ok) {
        fprintf(stderr, "doModuleRequire %s, evaluation failed!\n", path.c_str());
        fflush(stderr);
        return false;
    }

    se::Value result = moduleExports(module.get(), exports.get());
    // No nested require can have cached this path meanwhile, because the loading entry intercepted
    // those requires.
    cache[fullPath] = result;
    if (exportsOut) *exportsOut = result;
    return true;
}

static bool require(se::State& s) {
    const se::ValueArray& args = s.args();
    // require runs the file as a plain script and returns its completion value, with no module
    // wrapper and no caching.
    SCRIPT_REQUIRE(!args.empty() && args[0].isString(), false, "require: the path must be a string");
    return jsb_run_script_file(args[0].toString(), &s.rval());
}
SCRIPT_METHOD_WRAPPER(require)

static bool moduleRequire(se::State& s) {
    const se::ValueArray& args = s.args();
    SCRIPT_REQUIRE(!args.empty() && args[0].isString(), false, "requireModule: the path must be a string");
    std::string dir;
    // A non-string second argument is ignored, and the empty directory leaves only the search
    // paths for resolution.
    if (args.size() > 1 && args[1].isString()) dir = args[1].toString();
    return doModuleRequire(args[0].toString(), &s.rval(), dir);
}
SCRIPT_METHOD_WRAPPER(moduleRequire)
