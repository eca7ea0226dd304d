#include "engine/scripting/manual/jsb_engine_classes.h"

#include <string>
#include <vector>

#include "engine/storage/FileUtils.h"
#include "engine/storage/SAXParser.h"
#include "engine/scripting/manual/jsb_classtype.h"
#include "engine/scripting/manual/jsb_conversions.h"
#include "engine/scripting/manual/jsb_device.h"

se::Class* jsb_FileUtils_class = nullptr;
se::Object* jsb_FileUtils_proto = nullptr;
se::Class* jsb_PlistParser_class = nullptr;
se::Object* jsb_PlistParser_proto = nullptr;

// ---------------------------------------------------------------------------------------
// FileUtils. The file layer is a process-wide singleton that native code owns: scripts
// reach it through FileUtils.getInstance() and never create or free it.

using engine::FileUtils;

namespace {

// The common shapes of the file layer's methods.
#define FU_STRING_TO_BOOL(fn, method)                                    \
    static bool fn(se::State& s) {                                       \
        SE_NATIVE_THIS(FileUtils, s, cobj);                              \
        SE_CHECK_ARGC(s, 1);                                             \
        std::string arg0;                                                \
        SE_CHECK_ARGS(seval_to_std_string(s.args()[0], &arg0));          \
        s.rval().setBoolean(cobj->method(arg0));                         \
        return true;                                                     \
    }                                                                    \
    SE_BIND_FUNC(fn)

#define FU_STRING_TO_STRING(fn, method)                                  \
    static bool fn(se::State& s) {                                       \
        SE_NATIVE_THIS(FileUtils, s, cobj);                              \
        SE_CHECK_ARGC(s, 1);                                             \
        std::string arg0;                                                \
        SE_CHECK_ARGS(seval_to_std_string(s.args()[0], &arg0));          \
        return std_string_to_seval(cobj->method(arg0), &s.rval());       \
    }                                                                    \
    SE_BIND_FUNC(fn)

#define FU_VOID_TO_STRING(fn, method)                                    \
    static bool fn(se::State& s) {                                       \
        SE_NATIVE_THIS(FileUtils, s, cobj);                              \
        SE_CHECK_ARGC(s, 0);                                             \
        return std_string_to_seval(cobj->method(), &s.rval());           \
    }                                                                    \
    SE_BIND_FUNC(fn)

#define FU_VOID_TO_STRINGS(fn, method)                                   \
    static bool fn(se::State& s) {                                       \
        SE_NATIVE_THIS(FileUtils, s, cobj);                              \
        SE_CHECK_ARGC(s, 0);                                             \
        return std_vector_string_to_seval(cobj->method(), &s.rval());    \
    }                                                                    \
    SE_BIND_FUNC(fn)

#define FU_STRING_TO_VOID(fn, method)                                    \
    static bool fn(se::State& s) {                                       \
        SE_NATIVE_THIS(FileUtils, s, cobj);                              \
        SE_CHECK_ARGC(s, 1);                                             \
        std::string arg0;                                                \
        SE_CHECK_ARGS(seval_to_std_string(s.args()[0], &arg0));          \
        cobj->method(arg0);                                              \
        return true;                                                     \
    }                                                                    \
    SE_BIND_FUNC(fn)

#define FU_STRINGS_TO_VOID(fn, method)                                   \
    static bool fn(se::State& s) {                                       \
        SE_NATIVE_THIS(FileUtils, s, cobj);                              \
        SE_CHECK_ARGC(s, 1);                                             \
        std::vector<std::string> arg0;                                   \
        SE_CHECK_ARGS(seval_to_std_vector_string(s.args()[0], &arg0));   \
        cobj->method(arg0);                                              \
        return true;                                                     \
    }                                                                    \
    SE_BIND_FUNC(fn)

// (string, path) -> bool writers.
#define FU_WRITE(fn, method, Type, convert)                              \
    static bool fn(se::State& s) {                                       \
        SE_NATIVE_THIS(FileUtils, s, cobj);                              \
        SE_CHECK_ARGC(s, 2);                                             \
        Type arg0;                                                       \
        std::string arg1;                                                \
        SE_CHECK_ARGS(convert(s.args()[0], &arg0) &&                     \
                      seval_to_std_string(s.args()[1], &arg1));          \
        s.rval().setBoolean(cobj->method(arg0, arg1));                   \
        return true;                                                     \
    }                                                                    \
    SE_BIND_FUNC(fn)

static bool js_engine_FileUtils_getInstance(se::State& s) {
    SE_CHECK_ARGC(s, 0);
    return native_ptr_to_seval(FileUtils::getInstance(), &s.rval());
}
SE_BIND_FUNC(js_engine_FileUtils_getInstance)

static bool js_engine_FileUtils_purgeCachedEntries(se::State& s) {
    SE_NATIVE_THIS(FileUtils, s, cobj);
    SE_CHECK_ARGC(s, 0);
    cobj->purgeCachedEntries();
    return true;
}
SE_BIND_FUNC(js_engine_FileUtils_purgeCachedEntries)

FU_STRING_TO_STRING(js_engine_FileUtils_getStringFromFile, getStringFromFile)

static bool js_engine_FileUtils_getDataFromFile(se::State& s) {
    SE_NATIVE_THIS(FileUtils, s, cobj);
    SE_CHECK_ARGC(s, 1);
    std::string arg0;
    SE_CHECK_ARGS(seval_to_std_string(s.args()[0], &arg0));
    return Data_to_seval(cobj->getDataFromFile(arg0), &s.rval());
}
SE_BIND_FUNC(js_engine_FileUtils_getDataFromFile)

FU_STRING_TO_STRING(js_engine_FileUtils_fullPathForFilename, fullPathForFilename)
FU_STRING_TO_VOID(js_engine_FileUtils_loadFilenameLookupDictionaryFromFile, loadFilenameLookupDictionaryFromFile)

static bool js_engine_FileUtils_setFilenameLookupDictionary(se::State& s) {
    SE_NATIVE_THIS(FileUtils, s, cobj);
    SE_CHECK_ARGC(s, 1);
    engine::ValueMap arg0;
    SE_CHECK_ARGS(seval_to_ccvaluemap(s.args()[0], &arg0));
    cobj->setFilenameLookupDictionary(arg0);
    return true;
}
SE_BIND_FUNC(js_engine_FileUtils_setFilenameLookupDictionary)

static bool js_engine_FileUtils_fullPathFromRelativeFile(se::State& s) {
    SE_NATIVE_THIS(FileUtils, s, cobj);
    SE_CHECK_ARGC(s, 2);
    std::string arg0, arg1;
    SE_CHECK_ARGS(seval_to_std_string(s.args()[0], &arg0) && seval_to_std_string(s.args()[1], &arg1));
    return std_string_to_seval(cobj->fullPathFromRelativeFile(arg0, arg1), &s.rval());
}
SE_BIND_FUNC(js_engine_FileUtils_fullPathFromRelativeFile)

FU_STRINGS_TO_VOID(js_engine_FileUtils_setSearchResolutionsOrder, setSearchResolutionsOrder)
FU_VOID_TO_STRINGS(js_engine_FileUtils_getSearchResolutionsOrder, getSearchResolutionsOrder)
FU_STRINGS_TO_VOID(js_engine_FileUtils_setSearchPaths, setSearchPaths)
FU_VOID_TO_STRINGS(js_engine_FileUtils_getSearchPaths, getSearchPaths)
FU_VOID_TO_STRINGS(js_engine_FileUtils_getOriginalSearchPaths, getOriginalSearchPaths)

// (text, front = false) -> undefined.
#define FU_STRING_FRONT(fn, method)                                                       \
    static bool fn(se::State& s) {                                                        \
        SE_NATIVE_THIS(FileUtils, s, cobj);                                               \
        const size_t argc = s.args().size();                                              \
        if (argc != 1 && argc != 2) SE_REPORT_ARGC_VARIABLE(s);                           \
        std::string arg0;                                                                 \
        bool front = false;                                                               \
        SE_CHECK_ARGS(seval_to_std_string(s.args()[0], &arg0) &&                          \
                      (argc < 2 || seval_to_boolean(s.args()[1], &front)));               \
        cobj->method(arg0, front);                                                        \
        return true;                                                                      \
    }                                                                                     \
    SE_BIND_FUNC(fn)

FU_STRING_FRONT(js_engine_FileUtils_addSearchResolutionsOrder, addSearchResolutionsOrder)
FU_STRING_FRONT(js_engine_FileUtils_addSearchPath, addSearchPath)

FU_VOID_TO_STRING(js_engine_FileUtils_getWritablePath, getWritablePath)
FU_STRING_TO_VOID(js_engine_FileUtils_setWritablePath, setWritablePath)

static bool js_engine_FileUtils_setPopupNotify(se::State& s) {
    SE_NATIVE_THIS(FileUtils, s, cobj);
    SE_CHECK_ARGC(s, 1);
    bool arg0 = false;
    SE_CHECK_ARGS(seval_to_boolean(s.args()[0], &arg0));
    cobj->setPopupNotify(arg0);
    return true;
}
SE_BIND_FUNC(js_engine_FileUtils_setPopupNotify)

static bool js_engine_FileUtils_isPopupNotify(se::State& s) {
    SE_NATIVE_THIS(FileUtils, s, cobj);
    SE_CHECK_ARGC(s, 0);
    s.rval().setBoolean(cobj->isPopupNotify());
    return true;
}
SE_BIND_FUNC(js_engine_FileUtils_isPopupNotify)

static bool js_engine_FileUtils_getValueMapFromFile(se::State& s) {
    SE_NATIVE_THIS(FileUtils, s, cobj);
    SE_CHECK_ARGC(s, 1);
    std::string arg0;
    SE_CHECK_ARGS(seval_to_std_string(s.args()[0], &arg0));
    return ccvaluemap_to_seval(cobj->getValueMapFromFile(arg0), &s.rval());
}
SE_BIND_FUNC(js_engine_FileUtils_getValueMapFromFile)

// (property-list text, byte count) -> object; the count is capped at the text's length.
static bool js_engine_FileUtils_getValueMapFromData(se::State& s) {
    SE_NATIVE_THIS(FileUtils, s, cobj);
    SE_CHECK_ARGC(s, 2);
    std::string arg0;
    int32_t arg1 = 0;
    SE_CHECK_ARGS(seval_to_std_string(s.args()[0], &arg0) && seval_to_int32(s.args()[1], &arg1));
    if (arg1 < 0 || static_cast<size_t>(arg1) > arg0.size()) arg1 = static_cast<int32_t>(arg0.size());
    return ccvaluemap_to_seval(cobj->getValueMapFromData(arg0.data(), arg1), &s.rval());
}
SE_BIND_FUNC(js_engine_FileUtils_getValueMapFromData)

static bool js_engine_FileUtils_getValueVectorFromFile(se::State& s) {
    SE_NATIVE_THIS(FileUtils, s, cobj);
    SE_CHECK_ARGC(s, 1);
    std::string arg0;
    SE_CHECK_ARGS(seval_to_std_string(s.args()[0], &arg0));
    return ccvaluevector_to_seval(cobj->getValueVectorFromFile(arg0), &s.rval());
}
SE_BIND_FUNC(js_engine_FileUtils_getValueVectorFromFile)

FU_WRITE(js_engine_FileUtils_writeToFile, writeToFile, engine::ValueMap, seval_to_ccvaluemap)
FU_WRITE(js_engine_FileUtils_writeStringToFile, writeStringToFile, std::string, seval_to_std_string)
FU_WRITE(js_engine_FileUtils_writeDataToFile, writeDataToFile, engine::Data, seval_to_Data)
FU_WRITE(js_engine_FileUtils_writeValueMapToFile, writeValueMapToFile, engine::ValueMap, seval_to_ccvaluemap)
FU_WRITE(js_engine_FileUtils_writeValueVectorToFile, writeValueVectorToFile, engine::ValueVector,
         seval_to_ccvaluevector)

FU_STRING_TO_STRING(js_engine_FileUtils_getSuitableFOpen, getSuitableFOpen)
FU_STRING_TO_BOOL(js_engine_FileUtils_isFileExist, isFileExist)
FU_STRING_TO_STRING(js_engine_FileUtils_getFileExtension, getFileExtension)
FU_STRING_TO_BOOL(js_engine_FileUtils_isAbsolutePath, isAbsolutePath)
FU_STRING_TO_BOOL(js_engine_FileUtils_isDirectoryExist, isDirectoryExist)

static bool js_engine_FileUtils_listFiles(se::State& s) {
    SE_NATIVE_THIS(FileUtils, s, cobj);
    SE_CHECK_ARGC(s, 1);
    std::string arg0;
    SE_CHECK_ARGS(seval_to_std_string(s.args()[0], &arg0));
    return std_vector_string_to_seval(cobj->listFiles(arg0), &s.rval());
}
SE_BIND_FUNC(js_engine_FileUtils_listFiles)

FU_STRING_TO_BOOL(js_engine_FileUtils_createDirectory, createDirectory)
FU_STRING_TO_BOOL(js_engine_FileUtils_removeDirectory, removeDirectory)
FU_STRING_TO_BOOL(js_engine_FileUtils_removeFile, removeFile)

// renameFile(old path, new path) or renameFile(directory, old name, new name).
static bool js_engine_FileUtils_renameFile(se::State& s) {
    SE_NATIVE_THIS(FileUtils, s, cobj);
    const se::ValueArray& args = s.args();
    if (args.size() == 2) {
        std::string arg0, arg1;
        SE_CHECK_ARGS(seval_to_std_string(args[0], &arg0) && seval_to_std_string(args[1], &arg1));
        s.rval().setBoolean(cobj->renameFile(arg0, arg1));
        return true;
    }
    if (args.size() == 3) {
        std::string arg0, arg1, arg2;
        SE_CHECK_ARGS(seval_to_std_string(args[0], &arg0) && seval_to_std_string(args[1], &arg1) &&
                      seval_to_std_string(args[2], &arg2));
        s.rval().setBoolean(cobj->renameFile(arg0, arg1, arg2));
        return true;
    }
    SE_REPORT_ARGC_VARIABLE(s);
}
SE_BIND_FUNC(js_engine_FileUtils_renameFile)

static bool js_engine_FileUtils_getFileSize(se::State& s) {
    SE_NATIVE_THIS(FileUtils, s, cobj);
    SE_CHECK_ARGC(s, 1);
    std::string arg0;
    SE_CHECK_ARGS(seval_to_std_string(s.args()[0], &arg0));
    s.rval().setNumber(static_cast<double>(cobj->getFileSize(arg0)));
    return true;
}
SE_BIND_FUNC(js_engine_FileUtils_getFileSize)

FU_STRING_TO_STRING(js_engine_FileUtils_normalizePath, normalizePath)
FU_STRING_TO_STRING(js_engine_FileUtils_getFileDir, getFileDir)
FU_VOID_TO_STRING(js_engine_FileUtils_getDefaultResourceRootPath, getDefaultResourceRootPath)
FU_STRING_TO_VOID(js_engine_FileUtils_setDefaultResourceRootPath, setDefaultResourceRootPath)

#undef FU_STRING_TO_BOOL
#undef FU_STRING_TO_STRING
#undef FU_VOID_TO_STRING
#undef FU_VOID_TO_STRINGS
#undef FU_STRING_TO_VOID
#undef FU_STRINGS_TO_VOID
#undef FU_WRITE
#undef FU_STRING_FRONT

}  // namespace

bool js_register_engine_FileUtils(se::Object* ns) {
    se::Class* cls = se::Class::create("FileUtils", ns, nullptr, nullptr);
    if (!cls) return false;
    static const se::FunctionEntry kMethods[] = {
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
    cls->defineFunctions(kMethods);
    cls->defineStaticFunction("getInstance", _SE(js_engine_FileUtils_getInstance));
    cls->install();
    ClassTypeRegistry::registerClass<FileUtils>(cls);

    jsb_FileUtils_proto = cls->getProto();
    jsb_FileUtils_class = cls;
    se::ScriptEngine::getInstance()->clearException();
    return true;
}

// ---------------------------------------------------------------------------------------
// PlistParser: the SAX parser under the script-side property-list parser. Native code
// owns every parser; the hand-written engine extras add getInstance() and parse().

namespace {

static bool js_engine_SAXParser_init(se::State& s) {
    SE_NATIVE_THIS(engine::SAXParser, s, cobj);
    SE_CHECK_ARGC(s, 1);
    std::string arg0;
    SE_CHECK_ARGS(seval_to_std_string(s.args()[0], &arg0));
    s.rval().setBoolean(cobj->init(arg0.c_str()));
    return true;
}
SE_BIND_FUNC(js_engine_SAXParser_init)

}  // namespace

bool js_register_engine_PlistParser(se::Object* ns) {
    se::Class* cls = se::Class::create("PlistParser", ns, nullptr, nullptr);
    if (!cls) return false;
    cls->defineFunction("init", _SE(js_engine_SAXParser_init));
    cls->install();
    ClassTypeRegistry::registerClass<engine::SAXParser>(cls);

    jsb_PlistParser_proto = cls->getProto();
    jsb_PlistParser_class = cls;
    se::ScriptEngine::getInstance()->clearException();
    return true;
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
    // CanvasGradient and CanvasRenderingContext2D: come with the canvas.
    // LabelRenderer: comes with the label renderer.
    return true;
}
