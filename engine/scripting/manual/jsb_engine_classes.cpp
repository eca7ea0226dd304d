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

se::Class* jsb_FileUtils_class = nullptr;
se::Object* jsb_FileUtils_proto = nullptr;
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

bool allowed(Access access, const std::string& path, const char* operation) {
    return engine::FileSandbox::permits(access, path, operation);
}

std::string getStringFromFile(FileUtils* fu, const std::string& name) {
    return allowed(Access::READ, name, "FileUtils.getStringFromFile") ? fu->getStringFromFile(name) : std::string();
}
engine::Data getDataFromFile(FileUtils* fu, const std::string& name) {
    return allowed(Access::READ, name, "FileUtils.getDataFromFile") ? fu->getDataFromFile(name) : engine::Data();
}
// An absolute name is only normalized, without looking at the disk.
std::string fullPathForFilename(FileUtils* fu, const std::string& name) {
    if (!fu->isAbsolutePath(name) && !allowed(Access::READ, name, "FileUtils.fullPathForFilename")) return std::string();
    return fu->fullPathForFilename(name);
}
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
    return allowed(Access::READ, name, "FileUtils.isFileExist") && fu->isFileExist(name);
}
bool isDirectoryExist(FileUtils* fu, const std::string& name) {
    return allowed(Access::READ, name, "FileUtils.isDirectoryExist") && fu->isDirectoryExist(name);
}
std::vector<std::string> listFiles(FileUtils* fu, const std::string& directory) {
    return allowed(Access::READ, directory, "FileUtils.listFiles") ? fu->listFiles(directory)
                                                                     : std::vector<std::string>();
}
long getFileSize(FileUtils* fu, const std::string& path) {
    return allowed(Access::READ, path, "FileUtils.getFileSize") ? fu->getFileSize(path) : -1;
}

bool writeToFile(FileUtils* fu, engine::ValueMap& map, const std::string& path) {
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
    return allowed(Access::CHANGE_ENTRY, path, "FileUtils.removeDirectory") && fu->removeDirectory(path);
}
bool removeFile(FileUtils* fu, const std::string& path) {
    return allowed(Access::CHANGE_ENTRY, path, "FileUtils.removeFile") && fu->removeFile(path);
}
bool renamePath(FileUtils* fu, const std::string& from, const std::string& to) {
    return allowed(Access::CHANGE_ENTRY, from, "FileUtils.renameFile") &&
           allowed(Access::CHANGE_ENTRY, to, "FileUtils.renameFile") && fu->renameFile(from, to);
}
bool renameInDirectory(FileUtils* fu, const std::string& directory, const std::string& from, const std::string& to) {
    return renamePath(fu, directory + from, directory + to);
}

// The folders that lookups and writes go through are held to the app's folders as well.
void setSearchPaths(FileUtils* fu, const std::vector<std::string>& searchPaths) {
    for (const std::string& path : searchPaths)
        if (!engine::FileSandbox::permitsSearchPath(path, "FileUtils.setSearchPaths")) return;
    fu->setSearchPaths(searchPaths);
}
void addSearchPath(FileUtils* fu, const std::string& path, bool front) {
    if (engine::FileSandbox::permitsSearchPath(path, "FileUtils.addSearchPath")) fu->addSearchPath(path, front);
}
void addSearchPathAtBack(FileUtils* fu, const std::string& path) { addSearchPath(fu, path, false); }
void setDefaultResourceRootPath(FileUtils* fu, const std::string& path) {
    if (engine::FileSandbox::permitsSearchPath(path, "FileUtils.setDefaultResourceRootPath"))
        fu->setDefaultResourceRootPath(path);
}
// An empty path goes back to the Documents directory.
void setWritablePath(FileUtils* fu, const std::string& path) {
    if (path.empty() || allowed(Access::WRITE, path, "FileUtils.setWritablePath")) fu->setWritablePath(path);
}

// (property-list text, byte count): the count is capped at the text's length.
engine::ValueMap valueMapFromData(FileUtils* fu, const std::string& text, int32_t count) {
    if (count < 0 || static_cast<size_t>(count) > text.size()) count = static_cast<int32_t>(text.size());
    return fu->getValueMapFromData(text.data(), count);
}


SE_BIND_STATIC_AUTO(js_engine_FileUtils_getInstance, &FileUtils::getInstance)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_purgeCachedEntries, &FileUtils::purgeCachedEntries)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_getStringFromFile, &getStringFromFile)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_getDataFromFile, &getDataFromFile)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_fullPathForFilename, &fullPathForFilename)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_loadFilenameLookupDictionaryFromFile,
                    &loadFilenameLookupDictionaryFromFile)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_setFilenameLookupDictionary, &FileUtils::setFilenameLookupDictionary)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_fullPathFromRelativeFile, &FileUtils::fullPathFromRelativeFile)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_setSearchResolutionsOrder, &FileUtils::setSearchResolutionsOrder)
SE_BIND_METHOD_OVERLOADS(js_engine_FileUtils_addSearchResolutionsOrder, &addSearchResolutionsOrderAtBack,
                         &FileUtils::addSearchResolutionsOrder)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_getSearchResolutionsOrder, &FileUtils::getSearchResolutionsOrder)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_setSearchPaths, &setSearchPaths)
SE_BIND_METHOD_OVERLOADS(js_engine_FileUtils_addSearchPath, &addSearchPathAtBack, &addSearchPath)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_getSearchPaths, &FileUtils::getSearchPaths)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_getOriginalSearchPaths, &FileUtils::getOriginalSearchPaths)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_getWritablePath, &FileUtils::getWritablePath)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_setWritablePath, &setWritablePath)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_setPopupNotify, &FileUtils::setPopupNotify)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_isPopupNotify, &FileUtils::isPopupNotify)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_getValueMapFromFile, &getValueMapFromFile)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_getValueMapFromData, &valueMapFromData)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_getValueVectorFromFile, &getValueVectorFromFile)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_writeToFile, &writeToFile)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_writeStringToFile, &writeStringToFile)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_writeDataToFile, &writeDataToFile)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_writeValueMapToFile, &writeValueMapToFile)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_writeValueVectorToFile, &writeValueVectorToFile)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_getSuitableFOpen, &FileUtils::getSuitableFOpen)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_isFileExist, &isFileExist)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_getFileExtension, &FileUtils::getFileExtension)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_isAbsolutePath, &FileUtils::isAbsolutePath)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_isDirectoryExist, &isDirectoryExist)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_listFiles, &listFiles)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_createDirectory, &createDirectory)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_removeDirectory, &removeDirectory)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_removeFile, &removeFile)
// renameFile(old path, new path) or renameFile(directory, old name, new name).
SE_BIND_METHOD_OVERLOADS(js_engine_FileUtils_renameFile, &renamePath, &renameInDirectory)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_getFileSize, &getFileSize)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_normalizePath, &FileUtils::normalizePath)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_getFileDir, &FileUtils::getFileDir)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_getDefaultResourceRootPath, &FileUtils::getDefaultResourceRootPath)
SE_BIND_METHOD_AUTO(js_engine_FileUtils_setDefaultResourceRootPath, &setDefaultResourceRootPath)

const se::FunctionEntry kFileUtilsFunctions[] = {
    {"purgeCachedEntries", _SE(js_engine_FileUtils_purgeCachedEntries)},
    {"getStringFromFile", _SE(js_engine_FileUtils_getStringFromFile)},
    {"getDataFromFile", _SE(js_engine_FileUtils_getDataFromFile)},
    {"fullPathForFilename", _SE(js_engine_FileUtils_fullPathForFilename)},
    {"loadFilenameLookupDictionaryFromFile", _SE(js_engine_FileUtils_loadFilenameLookupDictionaryFromFile)},
    {"setFilenameLookupDictionary", _SE(js_engine_FileUtils_setFilenameLookupDictionary)},
    {"fullPathFromRelativeFile", _SE(js_engine_FileUtils_fullPathFromRelativeFile)},
    {"setSearchResolutionsOrder", _SE(js_engine_FileUtils_setSearchResolutionsOrder)},
    {"addSearchResolutionsOrder", _SE(js_engine_FileUtils_addSearchResolutionsOrder)},
    {"getSearchResolutionsOrder", _SE(js_engine_FileUtils_getSearchResolutionsOrder)},
    {"setSearchPaths", _SE(js_engine_FileUtils_setSearchPaths)},
    {"addSearchPath", _SE(js_engine_FileUtils_addSearchPath)},
    {"getSearchPaths", _SE(js_engine_FileUtils_getSearchPaths)},
    {"getOriginalSearchPaths", _SE(js_engine_FileUtils_getOriginalSearchPaths)},
    {"getWritablePath", _SE(js_engine_FileUtils_getWritablePath)},
    {"setWritablePath", _SE(js_engine_FileUtils_setWritablePath)},
    {"setPopupNotify", _SE(js_engine_FileUtils_setPopupNotify)},
    {"isPopupNotify", _SE(js_engine_FileUtils_isPopupNotify)},
    {"getValueMapFromFile", _SE(js_engine_FileUtils_getValueMapFromFile)},
    {"getValueMapFromData", _SE(js_engine_FileUtils_getValueMapFromData)},
    {"getValueVectorFromFile", _SE(js_engine_FileUtils_getValueVectorFromFile)},
    {"writeToFile", _SE(js_engine_FileUtils_writeToFile)},
    {"writeStringToFile", _SE(js_engine_FileUtils_writeStringToFile)},
    {"writeDataToFile", _SE(js_engine_FileUtils_writeDataToFile)},
    {"writeValueMapToFile", _SE(js_engine_FileUtils_writeValueMapToFile)},
    {"writeValueVectorToFile", _SE(js_engine_FileUtils_writeValueVectorToFile)},
    {"getSuitableFOpen", _SE(js_engine_FileUtils_getSuitableFOpen)},
    {"isFileExist", _SE(js_engine_FileUtils_isFileExist)},
    {"getFileExtension", _SE(js_engine_FileUtils_getFileExtension)},
    {"isAbsolutePath", _SE(js_engine_FileUtils_isAbsolutePath)},
    {"isDirectoryExist", _SE(js_engine_FileUtils_isDirectoryExist)},
    {"listFiles", _SE(js_engine_FileUtils_listFiles)},
    {"createDirectory", _SE(js_engine_FileUtils_createDirectory)},
    {"removeDirectory", _SE(js_engine_FileUtils_removeDirectory)},
    {"removeFile", _SE(js_engine_FileUtils_removeFile)},
    {"renameFile", _SE(js_engine_FileUtils_renameFile)},
    {"getFileSize", _SE(js_engine_FileUtils_getFileSize)},
    {"normalizePath", _SE(js_engine_FileUtils_normalizePath)},
    {"getFileDir", _SE(js_engine_FileUtils_getFileDir)},
    {"getDefaultResourceRootPath", _SE(js_engine_FileUtils_getDefaultResourceRootPath)},
    {"setDefaultResourceRootPath", _SE(js_engine_FileUtils_setDefaultResourceRootPath)},
};
const se::FunctionEntry kFileUtilsStatics[] = {{"getInstance", _SE(js_engine_FileUtils_getInstance)}};

}  // namespace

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
    std::vector<std::string> files;
    if (engine::FileSandbox::permits(engine::FileSandbox::Access::READ, dirPath, "FileUtils.listFilesRecursively"))
        fu->listFilesRecursively(dirPath, &files);
    if (!output.isObject() || !output.toObject()->isArray()) {
        SE_REPORT_ERROR("js_engine_FileUtils_listFilesRecursively : 2nd argument should be an Array");
        return {false};
    }
    se::Object* array = output.toObject();
    for (uint32_t i = 0; i < files.size(); ++i) array->setArrayElement(i, se::Value(files[i]));
    array->setProperty("length", se::Value(static_cast<uint32_t>(files.size())));
    return {};
}

SE_BIND_METHOD_AUTO(js_engine_FileUtils_listFilesRecursively, &listFilesRecursively)

}  // namespace

bool jsb_register_file_utils_manual() {
    SE_PRECONDITION(jsb_FileUtils_proto, false, "jsb.FileUtils is not registered");
    jsb_FileUtils_proto->defineFunction("listFilesRecursively", _SE(js_engine_FileUtils_listFilesRecursively));
    return true;
}

// ---------------------------------------------------------------------------------------
// PlistParser: the SAX parser under the script-side property-list parser. Native code
// owns every parser; the hand-written engine extras add getInstance() and parse().

namespace {

bool initParser(engine::SAXParser* parser, const std::string& encoding) { return parser->init(encoding.c_str()); }

SE_BIND_METHOD_AUTO(js_engine_SAXParser_init, &initParser)

const se::FunctionEntry kPlistParserFunctions[] = {{"init", _SE(js_engine_SAXParser_init)}};

}  // namespace

bool js_register_engine_PlistParser(se::Object* ns) {
    return jsb_binding::ClassRegistration<engine::SAXParser>("PlistParser", ns)
        .functions(kPlistParserFunctions)
        .install(&jsb_PlistParser_class, &jsb_PlistParser_proto);
}

// ---------------------------------------------------------------------------------------

bool register_all_engine(se::Object* global) {
    se::Value nsVal;
    if (!global->getProperty("jsb", &nsVal) || !nsVal.isObject()) {
        se::RootedObject created(se::Object::createPlainObject());
        if (!created) return false;
        nsVal.setObject(created.get(), true);
        global->setProperty("jsb", nsVal);
    }
    se::Object* ns = nsVal.toObject();

    js_register_engine_FileUtils(ns);
    js_register_engine_Device(ns);
    js_register_engine_PlistParser(ns);
    js_register_engine_CanvasGradient(ns);
    js_register_engine_CanvasRenderingContext2D(ns);
    js_register_engine_LabelRenderer(ns);
    return true;
}
