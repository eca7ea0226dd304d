#include "engine/scripting/manual/jsb_dragonbones_manual.h"

#include <cstdio>
#include <map>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/renderer/MiddlewareTexture.h"
#include "engine/scripting/manual/jsb_binding.h"
#include "engine/scripting/manual/jsb_dragonbones_auto.h"
#include "engine/scripting/manual/jsb_dragonbones_conversions.h"
#include "engine/skeletal/dragonbones-runtime/DragonBonesHeaders.h"
#include "engine/skeletal/dragonbones/ArmatureCache.h"
#include "engine/skeletal/dragonbones/EngineArmatureDisplay.h"
#include "engine/skeletal/dragonbones/EngineFactory.h"
#include "engine/skeletal/dragonbones/EngineSlot.h"

using namespace dragonBones;

namespace {

// A display object as the runtime keeps it: a child armature's display, or a slot (the display object
// of its own images and meshes). Null and undefined give null.
struct DisplayObject {
    void* ptr = nullptr;
};

bool seval_to_DisplayObject(const se::Value& v, DisplayObject* out) {
    out->ptr = nullptr;
    EngineArmatureDisplay* display = nullptr;
    if (seval_to_native_ptr(v, &display)) {
        out->ptr = display;
        return true;
    }
    Slot* slot = nullptr;
    if (seval_to_native_ptr(v, &slot)) {
        out->ptr = slot;
        return true;
    }
    return false;
}

// The display an armature was built with, when it is the engine's display.
EngineArmatureDisplay* displayOf(const Armature* armature) {
    if (!armature) return nullptr;
    auto* display = dynamic_cast<EngineArmatureDisplay*>(armature->getProxy());
    return display && armature->getDisplay() == static_cast<void*>(display) ? display : nullptr;
}

}  // namespace

JSB_CONVERTER_FROM(DisplayObject, seval_to_DisplayObject)

namespace {

// ---------------------------------------------------------------------------------------
// Armature

static bool js_dragonbones_Armature_getDisplay(se::State& s) {
    SCRIPT_NATIVE_THIS(Armature, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 0);
    SCRIPT_REQUIRE(native_ptr_to_seval(displayOf(nativeThis), &s.rval()), false,
                     "Convert dragonBones::Animation to se::Value failed!");
    return true;
}
SCRIPT_METHOD_WRAPPER(js_dragonbones_Armature_getDisplay)

static bool js_dragonbones_Armature_getSlots(se::State& s) {
    SCRIPT_NATIVE_THIS(Armature, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 0);
    SCRIPT_REQUIRE(spine_Vector_to_seval(nativeThis->getSlots(), &s.rval()), false, "Convert getSlots to se::Value failed!");
    return true;
}
SCRIPT_METHOD_WRAPPER(js_dragonbones_Armature_getSlots)

static bool js_dragonbones_Armature_getBones(se::State& s) {
    SCRIPT_NATIVE_THIS(Armature, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 0);
    SCRIPT_REQUIRE(spine_Vector_to_seval(nativeThis->getBones(), &s.rval()), false, "Convert getBones to se::Value failed!");
    return true;
}
SCRIPT_METHOD_WRAPPER(js_dragonbones_Armature_getBones)

Bone* Armature_getBoneByDisplay(Armature* self, DisplayObject display) { return self->getBoneByDisplay(display.ptr); }
Slot* Armature_getSlotByDisplay(Armature* self, DisplayObject display) { return self->getSlotByDisplay(display.ptr); }
JSB_BIND_METHOD(js_dragonbones_Armature_getBoneByDisplay, &Armature_getBoneByDisplay)
JSB_BIND_METHOD(js_dragonbones_Armature_getSlotByDisplay, &Armature_getSlotByDisplay)

// The replaced texture: the armature holds the texture while it is set, and the armature's script
// object keeps the texture's alive (so that getReplacedTexture hands back the object given). The
// references are kept by the adapter's script, which may dispose the armature: the armature is done
// with first.
static bool js_dragonbones_Armature_setReplacedTexture(se::State& s) {
    SCRIPT_NATIVE_THIS(Armature, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 1);
    engine::middleware::Texture2D* texture = nullptr;
    SCRIPT_REQUIRE_ARGS(seval_to_native_ptr(s.args()[0], &texture));
    auto* previous = static_cast<engine::middleware::Texture2D*>(nativeThis->getReplacedTexture());
    if (previous == texture) return true;
    // The previous texture's script object is looked up while the armature still holds the texture.
    se::Value previousObject;
    if (previous) {
        const auto it = se::NativePtrToSeObjectMap::find(previous);
        if (it != se::NativePtrToSeObjectMap::end()) previousObject.setObject(it->second);
    }
    jsb_dragonbones_set_replaced_texture(nativeThis, texture);
    se::Object* self = s.thisObject();
    if (self && previousObject.isObject()) self->unregisterNativeRef(previousObject.toObject());
    if (self && texture && s.args()[0].isObject()) self->registerNativeRef(s.args()[0].toObject());
    return true;
}
SCRIPT_METHOD_WRAPPER(js_dragonbones_Armature_setReplacedTexture)

static bool js_dragonbones_Armature_getReplacedTexture(se::State& s) {
    SCRIPT_NATIVE_THIS(Armature, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 0);
    auto* texture = static_cast<engine::middleware::Texture2D*>(nativeThis->getReplacedTexture());
    SCRIPT_REQUIRE(native_ptr_to_seval(texture, &s.rval()), false, "Convert dragonBones::Texture2D to se::Value failed!");
    return true;
}
SCRIPT_METHOD_WRAPPER(js_dragonbones_Armature_getReplacedTexture)

// ---------------------------------------------------------------------------------------
// BaseFactory

TextureAtlasData* BaseFactory_parseTextureAtlasData(BaseFactory* self, const std::string& rawData,
                                                    engine::middleware::Texture2D* texture, const std::string& name,
                                                    float scale) {
    return self->parseTextureAtlasData(rawData.c_str(), texture, name, scale);
}
TextureAtlasData* BaseFactory_parseTextureAtlasData2(BaseFactory* self, const std::string& rawData,
                                                     engine::middleware::Texture2D* texture) {
    return BaseFactory_parseTextureAtlasData(self, rawData, texture, "", 1.0f);
}
TextureAtlasData* BaseFactory_parseTextureAtlasData3(BaseFactory* self, const std::string& rawData,
                                                     engine::middleware::Texture2D* texture, const std::string& name) {
    return BaseFactory_parseTextureAtlasData(self, rawData, texture, name, 1.0f);
}
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_BaseFactory_parseTextureAtlasData, &BaseFactory_parseTextureAtlasData2,
                         &BaseFactory_parseTextureAtlasData3, &BaseFactory_parseTextureAtlasData)

// ---------------------------------------------------------------------------------------
// ArmatureData, DragonBonesData

// A new plain object with one property per named entry; the walk stops at the first entry that does
// not convert. The whole map is read before the first property is set: setting one can run script (a
// setter Object.prototype has for the name) that frees the data the map belongs to.
template <typename T>
bool namedObjects(const std::map<std::string, T*>& map, const char* typeName, se::Value* out) {
    std::vector<std::pair<std::string, se::Value>> entries;
    for (const auto& entry : map) {
        if (entry.first.empty()) continue;
        se::Value value;
        if (!rooted_native_ptr_to_seval(entry.second, &value)) {
            SCRIPT_REPORT_ERROR("Convert dragonBones::%s to se::Value failed!", typeName);
            break;
        }
        entries.emplace_back(entry.first, std::move(value));
    }
    se::RootedObject obj(se::Object::createPlainObject());
    if (!obj) return false;
    for (const auto& entry : entries) obj->setProperty(entry.first.c_str(), entry.second);
    out->setObject(obj.get(), true);
    return true;
}

#define DB_NAMED_OBJECTS(field, Type)                                                    \
    static bool js_dragonbones_ArmatureData_get_##field(se::State& s) {                  \
        SCRIPT_NATIVE_THIS(ArmatureData, s, nativeThis);                                           \
        return namedObjects(nativeThis->field, #Type, &s.rval());                              \
    }                                                                                    \
    SCRIPT_GETTER_WRAPPER(js_dragonbones_ArmatureData_get_##field)
DB_NAMED_OBJECTS(animations, AnimationData)
DB_NAMED_OBJECTS(bones, BoneData)
DB_NAMED_OBJECTS(skins, SkinData)
DB_NAMED_OBJECTS(slots, SlotData)
#undef DB_NAMED_OBJECTS

static bool js_dragonbones_DragonBonesData_get_armatureNames(se::State& s) {
    SCRIPT_NATIVE_THIS(DragonBonesData, s, nativeThis);
    SCRIPT_REQUIRE(std_vector_string_to_seval(nativeThis->armatureNames, &s.rval()), false,
                     "Convert ArmatureNames to se::Value failed!");
    return true;
}
SCRIPT_GETTER_WRAPPER(js_dragonbones_DragonBonesData_get_armatureNames)

// ---------------------------------------------------------------------------------------
// Slot

int Slot_getDisplayIndex(Slot* self) { return self->getDisplayIndex(); }
// -1 (nothing shown), one of the slot's displays, or one past the last (where setDisplay then puts
// one, the list growing by one).
void Slot_setDisplayIndex(Slot* self, DBNumber index) {
    if (jsb_dragonbones_whole_number("js_dragonbones_Slot_set_displayIndex", "the display index", index.value, -1,
                                     static_cast<double>(self->getDisplayCount())))
        self->setDisplayIndex(static_cast<int>(index.value));
}
JSB_BIND_GETTER(js_dragonbones_Slot_get_displayIndex, &Slot_getDisplayIndex)
JSB_BIND_SETTER(js_dragonbones_Slot_set_displayIndex, &Slot_setDisplayIndex)

// The display of the child armature the slot shows; null for a slot showing an image, a mesh or
// nothing (its display object is then the slot itself, or none).
static bool js_dragonbones_Slot_getDisplay(se::State& s) {
    SCRIPT_NATIVE_THIS(Slot, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 0);
    Armature* child = nativeThis->getChildArmature();
    EngineArmatureDisplay* display = displayOf(child);
    if (display && nativeThis->getDisplay() != static_cast<void*>(display)) display = nullptr;
    SCRIPT_REQUIRE(native_ptr_to_seval(display, &s.rval()), false,
                     "Convert dragonBones::DBCCSprite to se::Value failed!");
    return true;
}
SCRIPT_METHOD_WRAPPER(js_dragonbones_Slot_getDisplay)

// setDisplay (display, display type): type 1 (armature) takes an Armature or its EngineArmatureDisplay
// (which the slot may show: see jsb_dragonbones_can_show); types 0 and 2 (image, mesh) take the slot
// itself, whose own image or mesh it then shows; null shows nothing.
static bool js_dragonbones_Slot_setDisplay(se::State& s) {
    SCRIPT_NATIVE_THIS(Slot, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 2);
    int32_t type = -1;
    SCRIPT_REQUIRE(seval_to_int32(s.args()[1], &type) && type >= 0 && type <= 3, false,
                     "Convert se::Value to dragonBones::DisplayType failed!");
    const auto displayType = static_cast<DisplayType>(type);
    const se::Value& value = s.args()[0];
    void* display = nullptr;
    bool ok = true;
    if (!value.isNullOrUndefined()) {
        if (displayType == DisplayType::Armature) {
            Armature* armature = nullptr;
            EngineArmatureDisplay* armatureDisplay = nullptr;
            if (seval_to_native_ptr(value, &armatureDisplay) && armatureDisplay) armature = armatureDisplay->getArmature();
            else if (!seval_to_native_ptr(value, &armature)) armature = nullptr;
            ok = armature && jsb_dragonbones_can_show(nativeThis, armature);
            display = armature;
        } else if (displayType == DisplayType::Image || displayType == DisplayType::Mesh) {
            Slot* slot = nullptr;
            ok = seval_to_native_ptr(value, &slot) && slot == nativeThis;
            display = displayType == DisplayType::Image ? nativeThis->_rawDisplay : nativeThis->_meshDisplay;
        } else {
            ok = false;
        }
    }
    SCRIPT_REQUIRE(ok, false, "Convert se::Value to dragonBones::DBCCSprite failed!");
    nativeThis->setDisplay(display, displayType);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_dragonbones_Slot_setDisplay)

// ---------------------------------------------------------------------------------------
// Hooks

void afterCleanup() { jsb_dragonbones_cleanup(); }

// The singleton and the runtime's clock are about to go: their script objects let go of them first.
void beforeFactoryDestroyed() {
    if (WorldClock* clock = EngineFactory::getClock()) jsb_dragonbones_unbind(clock);
    if (EngineFactory::isInit()) jsb_dragonbones_unbind(EngineFactory::getFactory());
}

}  // namespace

void jsb_dragonbones_cleanup() {
    jsb_dragonbones_forget_embedded();
    // Shared caches go first, with their armatures, while the runtime they were built with exists.
    if (ArmatureCacheMgr::hasInstance()) {
        jsb_dragonbones_unbind(ArmatureCacheMgr::getInstance());
        ArmatureCacheMgr::destroyInstance();
    }
    const bool factory = EngineFactory::isInit();
    if (!factory && !EngineFactory::getClock() && BaseObject::getAllObjects().empty()) return;

    BaseObject::setMaxCountEnabled(false);
    if (factory) EngineFactory::getFactory()->stopSchedule();
    const std::vector<BaseObject*> objects = BaseObject::getAllObjects();
    printf("Starting to cleanup dragonbones object, count: %d\n", static_cast<int>(objects.size()));
    // With the limits off a return pools the object: nothing of the copy is deleted on the way.
    for (BaseObject* object : objects) {
        if (!object->isInPool()) object->returnToPool();
    }
    BaseObject::clearPool();
    EngineFactory::destroyFactory();
    BaseObject::setMaxCountEnabled(true);

    const std::vector<BaseObject*>& left = BaseObject::getAllObjects();
    printf("After cleanup, dragonbones object remained count: %d\n", static_cast<int>(left.size()));
    for (BaseObject* object : left) printf("Leak dragonbones object: %s, %p\n", typeid(*object).name(), object);
    fflush(stdout);
    BaseObject::clearAllObjectsList();
}

bool register_all_dragonbones_manual(se::Object* /*global*/) {
    SCRIPT_REQUIRE(jsb_dragonBones_Armature_proto && jsb_dragonBones_ArmatureData_proto &&
                         jsb_dragonBones_DragonBonesData_proto && jsb_dragonBones_Slot_proto &&
                         jsb_dragonBones_BaseFactory_proto,
                     false, "the dragonBones classes are not registered");

    jsb_dragonBones_Armature_proto->defineFunction("getDisplay", SCRIPT_WRAPPER(js_dragonbones_Armature_getDisplay));
    jsb_dragonBones_Armature_proto->defineFunction("getSlots", SCRIPT_WRAPPER(js_dragonbones_Armature_getSlots));
    jsb_dragonBones_Armature_proto->defineFunction("getBones", SCRIPT_WRAPPER(js_dragonbones_Armature_getBones));
    jsb_dragonBones_Armature_proto->defineFunction("getBoneByDisplay", SCRIPT_WRAPPER(js_dragonbones_Armature_getBoneByDisplay));
    jsb_dragonBones_Armature_proto->defineFunction("getSlotByDisplay", SCRIPT_WRAPPER(js_dragonbones_Armature_getSlotByDisplay));
    jsb_dragonBones_Armature_proto->defineFunction("setReplacedTexture", SCRIPT_WRAPPER(js_dragonbones_Armature_setReplacedTexture));
    jsb_dragonBones_Armature_proto->defineFunction("getReplacedTexture", SCRIPT_WRAPPER(js_dragonbones_Armature_getReplacedTexture));
    jsb_dragonBones_BaseFactory_proto->defineFunction("parseTextureAtlasData",
                                                      SCRIPT_WRAPPER(js_dragonbones_BaseFactory_parseTextureAtlasData));

    se::Object* armatureData = jsb_dragonBones_ArmatureData_proto;
    armatureData->defineProperty("animations", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_get_animations), nullptr);
    armatureData->defineProperty("bones", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_get_bones), nullptr);
    armatureData->defineProperty("skins", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_get_skins), nullptr);
    armatureData->defineProperty("slots", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_get_slots), nullptr);
    jsb_dragonBones_DragonBonesData_proto->defineProperty(
        "armatureNames", SCRIPT_WRAPPER(js_dragonbones_DragonBonesData_get_armatureNames), nullptr);

    jsb_dragonBones_Slot_proto->defineProperty("displayIndex", SCRIPT_WRAPPER(js_dragonbones_Slot_get_displayIndex),
                                               SCRIPT_WRAPPER(js_dragonbones_Slot_set_displayIndex));
    jsb_dragonBones_Slot_proto->defineFunction("getDisplay", SCRIPT_WRAPPER(js_dragonbones_Slot_getDisplay));
    jsb_dragonBones_Slot_proto->defineFunction("setDisplay", SCRIPT_WRAPPER(js_dragonbones_Slot_setDisplay));

    BaseObject::setObjectRecycleOrDestroyCallback(jsb_dragonbones_on_recycle);
    EngineFactory::setDestroyCallback(beforeFactoryDestroyed);
    se::ScriptEngine::getInstance()->addAfterCleanupHook(afterCleanup);
    se::ScriptEngine::getInstance()->clearException();
    return true;
}
