/*
 * Exposes the engine's file layer and SAX parser to scripts as jsb.FileUtils and jsb.PlistParser.
 * Each script method is either a direct member binding or a local wrapper. Wrappers for
 * path-taking operations ask FileSandbox first; on refusal they return an empty, false or -1
 * result and never call the file layer. The binding macros turn each function into a script
 * callback, the function tables name those callbacks, and the registration functions install them
 * and store each class and prototype in the globals. register_all_engine must run before
 * jsb_register_file_utils_manual, which needs the stored FileUtils prototype.
 */
#include "engine/scripting/manual/jsb_engine_classes.h"

#include <string>
#include <vector>

#include "engine/storage/FileSandbox.h"
#include "engine/storage/FileUtils.h"
#include "engine/storage/SAXParser.h"
#include "engine/scripting/manual/jsb_binding.h"
#include "engine/scripting/manual/jsb_canvas.h"
#include "engine/scripting/manual/jsb_device.h"
#include "engine/scripting/manual/jsb_label.h"

// Filled by install in js_register_engine_FileUtils and null until then;
// jsb_register_file_utils_manual checks the prototype for exactly that.
se::Class* jsb_FileUtils_class = nullptr;
se::Object* jsb_FileUtils_proto = nullptr;
// Set by js_register_engine_PlistParser in the same way.
se::Class* jsb_PlistParser_class = nullptr;
se::Object* jsb_PlistParser_proto = nullptr;

// ---------------------------------------------------------------------------------------
// FileUtils. The file layer is a process-wide singleton that native code owns: scripts
// reach it through FileUtils.getInstance() and never create or free it.

using engine::FileUtils;

namespace {

// The shapes the one-line forms cannot take directly: default arguments, overloads, a byte count
// held to the text it counts, a text argument.

void addSearchResolutionsOrderAtBack(FileUtils* fu, const std::string& order) { fu->addSearchResolutionsOrder(order); }

// Every operation that takes a path asks the app's folder sandbox first: a refused path is
// logged there and the operation answers as it does for a file it cannot use.
using Access = engine::FileSandbox::Access;

// Thin pass-through to FileSandbox::permits. Each caller passes its script-facing method name as
// the operation, and the sandbox uses that text when it logs a refusal.
bool allowed(Access access, const std::string& path, const char* operation) {
    return engine::FileSandbox::permits(access, path, operation);
}

// Reads need Access::READ. A refusal returns a default-constructed string or Data without calling
// the file layer.
std::string getStringFromFile(FileUtils* fu, const std::string& name) {
    return allowed(Access::READ, name, "FileUtils.getStringFromFile") ? fu->getStringFromFile(name) : std::string();
}
engine::Data getDataFromFile(FileUtils* fu, const std::string& name) {
    return allowed(Access::READ, name, "FileUtils.getDataFromFile") ? fu->getDataFromFile(name) : engine::Data();
}
// An absolute name is only normalized, without looking at the disk.
std::string fullPathForFilename(FileUtils* fu, const std::string& name) {
    // Only relative names are checked here: an absolute name reaches fu->fullPathForFilename
    // unchecked. A refused relative name gives the empty string.
    if (!fu->isAbsolutePath(name) && !allowed(Access::READ, name, "FileUtils.fullPathForFilename")) return std::string();
    return fu->fullPathForFilename(name);
}
// On refusal nothing is loaded, so the lookup dictionary already in place stays as it was.
void loadFilenameLookupDictionaryFromFile(FileUtils* fu, const std::string& name) {
    if (allowed(Access::READ, name, "FileUtils.loadFilenameLookupDictionaryFromFile"))
        fu->loadFilenameLookupDictionaryFromFile(name);
}
engine::ValueMap getValueMapFromFile(FileUtils* fu, const std::string& name) {
    return allowed(Access::READ, name, "FileUtils.getValueMapFromFile") ? fu->getValueMapFromFile(name)
                                                                          : engine::ValueMap();
}
engine::ValueVector getValueVectorFromFile(FileUtils* fu, const std::string& name) {
    return allowed(Access::READ, name, "FileUtils.getValueVectorFromFile") ? fu->getValueVectorFromFile(name)
                                                                             : engine::ValueVector();
}
bool isFileExist(FileUtils* fu, const std::string& name) {
    // The && short-circuits, so a refused path answers false without asking the file layer whether
    // the file exists.
    return allowed(Access::READ, name, "FileUtils.isFileExist") && fu->isFileExist(name);
}
// A relative name is judged by the directory its lookup finds, which is what the answer tells: a
// file lookup of the name (what the sandbox makes of a relative name) may find another entry or
// none. A name found nowhere tells nothing to refuse.
bool isDirectoryExist(FileUtils* fu, const std::string& name) {
    // For an absolute name, the name itself is checked against the sandbox, and then the real
    // directory test runs.
    if (fu->isAbsolutePath(name))
        return allowed(Access::READ, name, "FileUtils.isDirectoryExist") && fu->isDirectoryExist(name);
    // For a relative name, the resolved path goes to the sandbox instead of the name, and any
    // non-empty result counts as existing with no second directory test. For example, a name that
    // resolves to an empty string returns false and logs nothing. A name that resolves to a path
    // under a search folder returns whatever the sandbox says of that path.
    const std::string found = fu->fullPathForDirectory(name);
    return !found.empty() && allowed(Access::READ, found, "FileUtils.isDirectoryExist");
}
std::vector<std::string> listFiles(FileUtils* fu, const std::string& directory) {
    return allowed(Access::READ, directory, "FileUtils.listFiles") ? fu->listFiles(directory)
                                                                     : std::vector<std::string>();
}
long getFileSize(FileUtils* fu, const std::string& path) {
    // Scripts see -1 for a refused path, and the file layer is not asked.
    return allowed(Access::READ, path, "FileUtils.getFileSize") ? fu->getFileSize(path) : -1;
}

bool writeToFile(FileUtils* fu, engine::ValueMap& map, const std::string& path) {
    // Writes need Access::WRITE, and the write is attempted only when the target path is
    // permitted.
    return allowed(Access::WRITE, path, "FileUtils.writeToFile") && fu->writeToFile(map, path);
}
bool writeStringToFile(FileUtils* fu, const std::string& text, const std::string& path) {
    return allowed(Access::WRITE, path, "FileUtils.writeStringToFile") && fu->writeStringToFile(text, path);
}
bool writeDataToFile(FileUtils* fu, const engine::Data& data, const std::string& path) {
    return allowed(Access::WRITE, path, "FileUtils.writeDataToFile") && fu->writeDataToFile(data, path);
}
bool writeValueMapToFile(FileUtils* fu, engine::ValueMap& map, const std::string& path) {
    return allowed(Access::WRITE, path, "FileUtils.writeValueMapToFile") && fu->writeValueMapToFile(map, path);
}
bool writeValueVectorToFile(FileUtils* fu, const engine::ValueVector& vector, const std::string& path) {
    return allowed(Access::WRITE, path, "FileUtils.writeValueVectorToFile") && fu->writeValueVectorToFile(vector, path);
}
bool createDirectory(FileUtils* fu, const std::string& path) {
    return allowed(Access::WRITE, path, "FileUtils.createDirectory") && fu->createDirectory(path);
}
bool removeDirectory(FileUtils* fu, const std::string& path) {
    // Removing and renaming need Access::CHANGE_ENTRY, a separate permission from WRITE.
    return allowed(Access::CHANGE_ENTRY, path, "FileUtils.removeDirectory") && fu->removeDirectory(path);
}
bool removeFile(FileUtils* fu, const std::string& path) {
    return allowed(Access::CHANGE_ENTRY, path, "FileUtils.removeFile") && fu->removeFile(path);
}
bool renamePath(FileUtils* fu, const std::string& from, const std::string& to) {
    // Both ends must be permitted. The source is checked first, so a refused source stops before
    // the destination is checked, giving one log line instead of two.
    return allowed(Access::CHANGE_ENTRY, from, "FileUtils.renameFile") &&
           allowed(Access::CHANGE_ENTRY, to, "FileUtils.renameFile") && fu->renameFile(from, to);
}
bool renameInDirectory(FileUtils* fu, const std::string& directory, const std::string& from, const std::string& to) {
    // This is the three-argument script form. The directory is joined to each name by plain string
    // concatenation, so "save/" and "a.json" give "save/a.json". Both full paths then pass through
    // renamePath's two checks.
    return renamePath(fu, directory + from, directory + to);
}

// The folders that lookups and writes go through are held to the app's folders as well.
void setSearchPaths(FileUtils* fu, const std::vector<std::string>& searchPaths) {
    // This is all-or-nothing: one refused entry returns before fu->setSearchPaths, so the current
    // list stays unchanged. An empty vector skips the loop and goes straight to
    // fu->setSearchPaths.
    for (const std::string& path : searchPaths)
        if (!engine::FileSandbox::permitsSearchPath(path, "FileUtils.setSearchPaths")) return;
    fu->setSearchPaths(searchPaths);
}
void addSearchPath(FileUtils* fu, const std::string& path, bool front) {
    // front picks which end of the list receives the path. A refused path is dropped, and the
    // caller gets no result to tell it so.
    if (engine::FileSandbox::permitsSearchPath(path, "FileUtils.addSearchPath")) fu->addSearchPath(path, front);
}
// One-argument script form of addSearchPath; it appends at the back.
void addSearchPathAtBack(FileUtils* fu, const std::string& path) { addSearchPath(fu, path, false); }
void setDefaultResourceRootPath(FileUtils* fu, const std::string& path) {
    if (engine::FileSandbox::permitsSearchPath(path, "FileUtils.setDefaultResourceRootPath"))
        fu->setDefaultResourceRootPath(path);
}
// An empty path goes back to the Documents directory.
void setWritablePath(FileUtils* fu, const std::string& path) {
    // A non-empty path must pass the WRITE check before it becomes the writable path. The empty
    // string skips the sandbox entirely.
    if (path.empty() || allowed(Access::WRITE, path, "FileUtils.setWritablePath")) fu->setWritablePath(path);
}

// (property-list text, byte count): the count is capped at the text's length.
engine::ValueMap valueMapFromData(FileUtils* fu, const std::string& text, int32_t count) {
    // Clamps the count so the length handed to getValueMapFromData never exceeds text.size(). For
    // example, with 10 bytes of text, a count of 4 parses 4 bytes, while a count of 25 or -1
    // becomes 10.
    if (count < 0 || static_cast<size_t>(count) > text.size()) count = static_cast<int32_t>(text.size());
    return fu->getValueMapFromData(text.data(), count);
}


// addSearchResolutionsOrder and addSearchPath each pair a one-argument helper that appends at the
// back with the form taking a position. renameFile pairs the two- and three-argument helpers
// above.
JSB_BIND_STATIC(js_engine_FileUtils_getInstance, &FileUtils::getInstance)
JSB_BIND_METHOD(js_engine_FileUtils_purgeCachedEntries, &FileUtils::purgeCachedEntries)
JSB_BIND_METHOD(js_engine_FileUtils_getStringFromFile, &getStringFromFile)
JSB_BIND_METHOD(js_engine_FileUtils_getDataFromFile, &getDataFromFile)
JSB_BIND_METHOD(js_engine_FileUtils_fullPathForFilename, &fullPathForFilename)
JSB_BIND_METHOD(js_engine_FileUtils_loadFilenameLookupDictionaryFromFile,
                    &loadFilenameLookupDictionaryFromFile)
JSB_BIND_METHOD(js_engine_FileUtils_setFilenameLookupDictionary, &FileUtils::setFilenameLookupDictionary)
JSB_BIND_METHOD(js_engine_FileUtils_fullPathFromRelativeFile, &FileUtils::fullPathFromRelativeFile)
JSB_BIND_METHOD(js_engine_FileUtils_setSearchResolutionsOrder, &FileUtils::setSearchResolutionsOrder)
JSB_BIND_METHOD_OVERLOADS(js_engine_FileUtils_addSearchResolutionsOrder, &addSearchResolutionsOrderAtBack,
                         &FileUtils::addSearchResolutionsOrder)
JSB_BIND_METHOD(js_engine_FileUtils_getSearchResolutionsOrder, &FileUtils::getSearchResolutionsOrder)
JSB_BIND_METHOD(js_engine_FileUtils_setSearchPaths, &setSearchPaths)
JSB_BIND_METHOD_OVERLOADS(js_engine_FileUtils_addSearchPath, &addSearchPathAtBack, &addSearchPath)
JSB_BIND_METHOD(js_engine_FileUtils_getSearchPaths, &FileUtils::getSearchPaths)
JSB_BIND_METHOD(js_engine_FileUtils_getOriginalSearchPaths, &FileUtils::getOriginalSearchPaths)
JSB_BIND_METHOD(js_engine_FileUtils_getWritablePath, &FileUtils::getWritablePath)
JSB_BIND_METHOD(js_engine_FileUtils_setWritablePath, &setWritablePath)
JSB_BIND_METHOD(js_engine_FileUtils_setPopupNotify, &FileUtils::setPopupNotify)
JSB_BIND_METHOD(js_engine_FileUtils_isPopupNotify, &FileUtils::isPopupNotify)
JSB_BIND_METHOD(js_engine_FileUtils_getValueMapFromFile, &getValueMapFromFile)
JSB_BIND_METHOD(js_engine_FileUtils_getValueMapFromData, &valueMapFromData)
JSB_BIND_METHOD(js_engine_FileUtils_getValueVectorFromFile, &getValueVectorFromFile)
JSB_BIND_METHOD(js_engine_FileUtils_writeToFile, &writeToFile)
JSB_BIND_METHOD(js_engine_FileUtils_writeStringToFile, &writeStringToFile)
JSB_BIND_METHOD(js_engine_FileUtils_writeDataToFile, &writeDataToFile)
JSB_BIND_METHOD(js_engine_FileUtils_writeValueMapToFile, &writeValueMapToFile)
JSB_BIND_METHOD(js_engine_FileUtils_writeValueVectorToFile, &writeValueVectorToFile)
JSB_BIND_METHOD(js_engine_FileUtils_getSuitableFOpen, &FileUtils::getSuitableFOpen)
JSB_BIND_METHOD(js_engine_FileUtils_isFileExist, &isFileExist)
JSB_BIND_METHOD(js_engine_FileUtils_getFileExtension, &FileUtils::getFileExtension)
JSB_BIND_METHOD(js_engine_FileUtils_isAbsolutePath, &FileUtils::isAbsolutePath)
JSB_BIND_METHOD(js_engine_FileUtils_isDirectoryExist, &isDirectoryExist)
JSB_BIND_METHOD(js_engine_FileUtils_listFiles, &listFiles)
JSB_BIND_METHOD(js_engine_FileUtils_createDirectory, &createDirectory)
JSB_BIND_METHOD(js_engine_FileUtils_removeDirectory, &removeDirectory)
JSB_BIND_METHOD(js_engine_FileUtils_removeFile, &removeFile)
// renameFile(old path, new path) or renameFile(directory, old name, new name).
JSB_BIND_METHOD_OVERLOADS(js_engine_FileUtils_renameFile, &renamePath, &renameInDirectory)
JSB_BIND_METHOD(js_engine_FileUtils_getFileSize, &getFileSize)
JSB_BIND_METHOD(js_engine_FileUtils_normalizePath, &FileUtils::normalizePath)
JSB_BIND_METHOD(js_engine_FileUtils_getFileDir, &FileUtils::getFileDir)
JSB_BIND_METHOD(js_engine_FileUtils_getDefaultResourceRootPath, &FileUtils::getDefaultResourceRootPath)
JSB_BIND_METHOD(js_engine_FileUtils_setDefaultResourceRootPath, &setDefaultResourceRootPath)

const se::FunctionEntry kFileUtilsFunctions[] = {
    {"purgeCachedEntries", SCRIPT_WRAPPER(js_engine_FileUtils_purgeCachedEntries)},
    {"getStringFromFile", SCRIPT_WRAPPER(js_engine_FileUtils_getStringFromFile)},
    {"getDataFromFile", SCRIPT_WRAPPER(js_engine_FileUtils_getDataFromFile)},
    {"fullPathForFilename", SCRIPT_WRAPPER(js_engine_FileUtils_fullPathForFilename)},
    {"loadFilenameLookupDictionaryFromFile", SCRIPT_WRAPPER(js_engine_FileUtils_loadFilenameLookupDictionaryFromFile)},
    {"setFilenameLookupDictionary", SCRIPT_WRAPPER(js_engine_FileUtils_setFilenameLookupDictionary)},
    {"fullPathFromRelativeFile", SCRIPT_WRAPPER(js_engine_FileUtils_fullPathFromRelativeFile)},
    {"setSearchResolutionsOrder", SCRIPT_WRAPPER(js_engine_FileUtils_setSearchResolutionsOrder)},
    {"addSearchResolutionsOrder", SCRIPT_WRAPPER(js_engine_FileUtils_addSearchResolutionsOrder)},
    {"getSearchResolutionsOrder", SCRIPT_WRAPPER(js_engine_FileUtils_getSearchResolutionsOrder)},
    {"setSearchPaths", SCRIPT_WRAPPER(js_engine_FileUtils_setSearchPaths)},
    {"addSearchPath", SCRIPT_WRAPPER(js_engine_FileUtils_addSearchPath)},
    {"getSearchPaths", SCRIPT_WRAPPER(js_engine_FileUtils_getSearchPaths)},
    {"getOriginalSearchPaths", SCRIPT_WRAPPER(js_engine_FileUtils_getOriginalSearchPaths)},
    {"getWritablePath", SCRIPT_WRAPPER(js_engine_FileUtils_getWritablePath)},
    {"setWritablePath", SCRIPT_WRAPPER(js_engine_FileUtils_setWritablePath)},
    {"setPopupNotify", SCRIPT_WRAPPER(js_engine_FileUtils_setPopupNotify)},
    {"isPopupNotify", SCRIPT_WRAPPER(js_engine_FileUtils_isPopupNotify)},
    {"getValueMapFromFile", SCRIPT_WRAPPER(js_engine_FileUtils_getValueMapFromFile)},
    {"getValueMapFromData", SCRIPT_WRAPPER(js_engine_FileUtils_getValueMapFromData)},
    {"getValueVectorFromFile", SCRIPT_WRAPPER(js_engine_FileUtils_getValueVectorFromFile)},
    {"writeToFile", SCRIPT_WRAPPER(js_engine_FileUtils_writeToFile)},
    {"writeStringToFile", SCRIPT_WRAPPER(js_engine_FileUtils_writeStringToFile)},
    {"writeDataToFile", SCRIPT_WRAPPER(js_engine_FileUtils_writeDataToFile)},
    {"writeValueMapToFile", SCRIPT_WRAPPER(js_engine_FileUtils_writeValueMapToFile)},
    {"writeValueVectorToFile", SCRIPT_WRAPPER(js_engine_FileUtils_writeValueVectorToFile)},
    {"getSuitableFOpen", SCRIPT_WRAPPER(js_engine_FileUtils_getSuitableFOpen)},
    {"isFileExist", SCRIPT_WRAPPER(js_engine_FileUtils_isFileExist)},
    {"getFileExtension", SCRIPT_WRAPPER(js_engine_FileUtils_getFileExtension)},
    {"isAbsolutePath", SCRIPT_WRAPPER(js_engine_FileUtils_isAbsolutePath)},
    {"isDirectoryExist", SCRIPT_WRAPPER(js_engine_FileUtils_isDirectoryExist)},
    {"listFiles", SCRIPT_WRAPPER(js_engine_FileUtils_listFiles)},
    {"createDirectory", SCRIPT_WRAPPER(js_engine_FileUtils_createDirectory)},
    {"removeDirectory", SCRIPT_WRAPPER(js_engine_FileUtils_removeDirectory)},
    {"removeFile", SCRIPT_WRAPPER(js_engine_FileUtils_removeFile)},
    {"renameFile", SCRIPT_WRAPPER(js_engine_FileUtils_renameFile)},
    {"getFileSize", SCRIPT_WRAPPER(js_engine_FileUtils_getFileSize)},
    {"normalizePath", SCRIPT_WRAPPER(js_engine_FileUtils_normalizePath)},
    {"getFileDir", SCRIPT_WRAPPER(js_engine_FileUtils_getFileDir)},
    {"getDefaultResourceRootPath", SCRIPT_WRAPPER(js_engine_FileUtils_getDefaultResourceRootPath)},
    {"setDefaultResourceRootPath", SCRIPT_WRAPPER(js_engine_FileUtils_setDefaultResourceRootPath)},
};
// getInstance is a static on jsb.FileUtils, so scripts call it on the class rather than on an
// instance.
const se::FunctionEntry kFileUtilsStatics[] = {{"getInstance", SCRIPT_WRAPPER(js_engine_FileUtils_getInstance)}};

}  // namespace

// No constructor is passed, so the class carries only the prototype functions and the static.
// install stores the class and prototype in the globals, where the conversions and
// jsb_register_file_utils_manual find them.
bool js_register_engine_FileUtils(se::Object* ns) {
    return jsb_binding::ClassRegistration<FileUtils>("FileUtils", ns)
        .functions(kFileUtilsFunctions)
        .statics(kFileUtilsStatics)
        .install(&jsb_FileUtils_class, &jsb_FileUtils_proto);
}

// listFilesRecursively(directory, array): fills the script's array with every path under the
// directory; a second argument that is not an array fails the call after the listing.
namespace {

jsb_binding::Done listFilesRecursively(FileUtils* fu, const std::string& dirPath, se::Value output) {
    // Stays empty when the sandbox refuses the directory. The script array is then truncated to
    // length 0, and the call still succeeds.
    std::vector<std::string> files;
    if (engine::FileSandbox::permits(engine::FileSandbox::Access::READ, dirPath, "FileUtils.listFilesRecursively"))
        fu->listFilesRecursively(dirPath, &files);
    if (!output.isObject() || !output.toObject()->isArray()) {
        SCRIPT_REPORT_ERROR("js_engine_FileUtils_listFilesRecursively : 2nd argument should be an Array");
        return {false};
    }
    se::Object* array = output.toObject();
    // Elements are written by index from 0, and then length is set explicitly. In JavaScript a
    // smaller length drops later elements, so an array that held 5 entries and receives 2 paths
    // ends with exactly those 2.
    for (uint32_t i = 0; i < files.size(); ++i) array->setArrayElement(i, se::Value(files[i]));
    array->setProperty("length", se::Value(static_cast<uint32_t>(files.size())));
    // An empty Done means success; {false} above is the failure result.
    return {};
}

JSB_BIND_METHOD(js_engine_FileUtils_listFilesRecursively, &listFilesRecursively)

}  // namespace

bool jsb_register_file_utils_manual() {
    // Fails with a log line when js_register_engine_FileUtils has not run, because the function is
    // defined on the stored prototype.
    SCRIPT_REQUIRE(jsb_FileUtils_proto, false, "jsb.FileUtils is not registered");
    // Defined on the prototype, so every object created with that prototype gains the method.
    jsb_FileUtils_proto->defineFunction("listFilesRecursively", SCRIPT_WRAPPER(js_engine_FileUtils_listFilesRecursively));
    return true;
}

// ---------------------------------------------------------------------------------------
// PlistParser: the SAX parser under the script-side property-list parser. Native code
// owns every parser; the hand-written engine extras add getInstance() and parse().

namespace {

// Script strings arrive as std::string. init receives its C string, which stays valid for the
// duration of the call.
bool initParser(engine::SAXParser* parser, const std::string& encoding) { return parser->init(encoding.c_str()); }

JSB_BIND_METHOD(js_engine_SAXParser_init, &initParser)

const se::FunctionEntry kPlistParserFunctions[] = {{"init", SCRIPT_WRAPPER(js_engine_SAXParser_init)}};

}  // namespace

// Registered like FileUtils, without a constructor; init is its only function in this table.
bool js_register_engine_PlistParser(se::Object* ns) {
    return jsb_binding::ClassRegistration<engine::SAXParser>("PlistParser", ns)
        .functions(kPlistParserFunctions)
        .install(&jsb_PlistParser_class, &jsb_PlistParser_proto);
}

// ---------------------------------------------------------------------------------------

bool register_all_engine(se::Object* global) {
    // Reuses an existing object-valued global jsb. A missing property, or one holding a non-object
    // value, is replaced by a fresh plain object.
    se::Value nsVal;
    if (!global->getProperty("jsb", &nsVal) || !nsVal.isObject()) {
        se::RootedObject created(se::Object::createPlainObject());
        // This is the only failure this function reports. The result of each class registration
        // below is ignored, and the function returns true.
        if (!created) return false;
        nsVal.setObject(created.get(), true);
        global->setProperty("jsb", nsVal);
    }
    se::Object* ns = nsVal.toObject();

    // jsb_register_file_utils_manual depends on the prototype this call stores.
    js_register_engine_FileUtils(ns);
    js_register_engine_Device(ns);
    js_register_engine_PlistParser(ns);
    js_register_engine_CanvasGradient(ns);
    js_register_engine_CanvasRenderingContext2D(ns);
    js_register_engine_LabelRenderer(ns);
    return true;
}
