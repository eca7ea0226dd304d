#include "engine/scripting/manual/jsb_spine_manual.h"

#include <string>

#include "engine/scripting/manual/jsb_global.h"
#include "engine/scripting/manual/jsb_spine_conversions.h"
#include "engine/skeletal/spine/RuntimeGlue.h"
#include "engine/skeletal/spine/SkeletonDataMgr.h"
#include "engine/skeletal/spine/SkeletonRenderer.h"

namespace {

// The uuid argument at index: a String.
bool uuidArgument(se::State& s, size_t index, const char* function, std::string* uuid) {
    const se::Value& v = s.args()[index];
    if (!v.isString()) {
        SE_REPORT_ERROR("%s: Invalid uuid content!", function);
        return false;
    }
    *uuid = v.toString();
    return true;
}

}  // namespace

// spine.initSkeletonRenderer(renderer, uuid): builds the renderer's skeleton on the data registered
// under the uuid; nothing for an unknown uuid. A renderer that is not one (null included) fails.
static bool js_register_spine_initSkeletonRenderer(se::State& s) {
    SE_CHECK_ARGC(s, 2);
    spine::SkeletonRenderer* renderer = nullptr;
    SE_PRECONDITION2(seval_to_native_ptr(s.args()[0], &renderer) && renderer, false,
                     "js_register_spine_initSkeletonRenderer : Error processing arguments");
    std::string uuid;
    if (!uuidArgument(s, 1, "js_register_spine_initSkeletonRenderer", &uuid)) return false;
    spine::SkeletonDataMgr* manager = spine::SkeletonDataMgr::getInstance();
    if (manager && manager->hasSkeletonData(uuid)) renderer->initWithUUID(uuid);
    return true;
}
SE_BIND_FUNC(js_register_spine_initSkeletonRenderer)

// spine.retainSkeletonData(uuid): the registered skeleton data, with one more use; nothing for an
// unknown uuid.
static bool js_register_spine_retainSkeletonData(se::State& s) {
    SE_CHECK_ARGC(s, 1);
    std::string uuid;
    if (!uuidArgument(s, 0, "js_register_spine_retainSkeletonData", &uuid)) return false;
    spine::SkeletonDataMgr* manager = spine::SkeletonDataMgr::getInstance();
    if (!manager || !manager->hasSkeletonData(uuid)) return true;
    return jsb_spine::toSeval(manager->retainSkeletonData(uuid), &s.rval());
}
SE_BIND_FUNC(js_register_spine_retainSkeletonData)

// spine.disposeSkeletonData(uuid): one use less; the last one reports the data's textures to the
// destroy callback and deletes the data.
static bool js_register_spine_disposeSkeletonData(se::State& s) {
    SE_CHECK_ARGC(s, 1);
    std::string uuid;
    if (!uuidArgument(s, 0, "js_register_spine_disposeSkeletonData", &uuid)) return false;
    if (spine::SkeletonDataMgr* manager = spine::SkeletonDataMgr::getInstance()) manager->releaseSkeletonData(uuid);
    return true;
}
SE_BIND_FUNC(js_register_spine_disposeSkeletonData)

bool register_all_spine_manual(se::Object* global) {
    se::Value holder;
    se::Object* ns = jsb_get_or_create_namespace(global, "spine", &holder);
    ns->defineFunction("initSkeletonRenderer", _SE(js_register_spine_initSkeletonRenderer));
    ns->defineFunction("retainSkeletonData", _SE(js_register_spine_retainSkeletonData));
    ns->defineFunction("disposeSkeletonData", _SE(js_register_spine_disposeSkeletonData));

    spine::setObjectDisposeCallback(&jsb_spine::onRuntimeFree);

    // The registry outlives the script engine; what the scripts gave it does not: their destroy
    // callback, and the registrations made with their texture indices (data still held by a renderer
    // lives on with it). Wrappers of the old engine are gone too.
    se::ScriptEngine::getInstance()->addAfterCleanupHook([] {
        if (spine::SkeletonDataMgr* manager = spine::SkeletonDataMgr::getInstanceIfMade()) manager->clear();
        jsb_spine::forgetWrapped();
    });
    return true;
}
