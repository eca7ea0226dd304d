/*
 * Binds a native label renderer to script as jsb.LabelRenderer, and makes the two byte records
 * that the script and the renderer share. js_register_engine_LabelRenderer installs the class and
 * fills the two globals below. jsb_register_label_init needs the prototype that this sets, and
 * jsb_register_label_layout_descriptor needs jsb.LabelRenderer to exist before it can attach the
 * field tables. init gives each record two owners: an ArrayBuffer on the script object and the
 * backing store handed to the renderer. Script code reads and writes the records through the byte
 * offsets published by describe().
 */
#include "engine/scripting/manual/jsb_label.h"

#include <cstring>
#include <new>

#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/scripting/manual/jsb_binding.h"
#include "engine/text/LabelRenderer.h"

using engine::LabelRenderer;

// Null until install() at the end of js_register_engine_LabelRenderer sets it;
// jsb_register_label_init refuses to run while the prototype is still null.
se::Class* jsb_LabelRenderer_class = nullptr;
se::Object* jsb_LabelRenderer_proto = nullptr;

namespace {

// The receiver must be a label renderer (or of a class derived from it).
using LabelReceiver = jsb_binding::ReceiverOfClass<&jsb_LabelRenderer_class>;

// The renderer stops reading its script object before the object's reference goes.
bool finalizeLabel(se::State& s) {
    if (auto* nativeThis = static_cast<LabelRenderer*>(s.nativeThisObject())) {
        nativeThis->detachScriptObject();
        nativeThis->release();
    }
    // Answers true even when the object never had a native renderer attached.
    return true;
}

// The byte layout of the two records: name, type name, offset, size.
struct Field {
    const char* name;
    const char* type;
    int offset;
    int size;
};
// The three 4-byte fields end at byte 12, which matches the first static_assert.
const Field kConfigFields[] = {
    {"updateFlags", "int32", 0, 4}, {"fontSize", "float", 4, 4}, {"fontSizeRetina", "float", 8, 4}};
// The last field, overflow, sits at offset 58 with size 1 and so ends at byte 59; the record is 60
// bytes, so its final byte has no entry.
const Field kLayoutFields[] = {
    {"lineHeight", "float", 0, 4},    {"outlineSize", "float", 4, 4},    {"spaceX", "float", 8, 4},
    {"width", "float", 12, 4},        {"height", "float", 16, 4},        {"anchorX", "float", 20, 4},
    {"anchorY", "float", 24, 4},      {"shadowX", "float", 28, 4},       {"shadowY", "float", 32, 4},
    {"shadowBlur", "int32", 36, 4},   {"shadowColor", "Color4B", 40, 4}, {"color", "Color4B", 44, 4},
    {"outlineColor", "Color4B", 48, 4}, {"wrap", "bool", 52, 1},         {"bold", "bool", 53, 1},
    {"italic", "bool", 54, 1},        {"underline", "bool", 55, 1},      {"valign", "int8", 56, 1},
    {"halign", "int8", 57, 1},        {"overflow", "int8", 58, 1},
};
// Only the total sizes are checked here; no assertion ties the individual offsets in the tables to
// the structs.
static_assert(sizeof(LabelRenderer::Config) == 12, "the config record is 12 bytes");
static_assert(sizeof(LabelRenderer::LayoutInfo) == 60, "the layout record is 60 bytes");

// For kConfigFields this gives {"updateFlags": {"type": "int32","offset": 0,"size": 4},...}, with
// names and types inserted verbatim.
template <size_t N>
std::string describe(const Field (&fields)[N]) {
    std::string json = "{";
    for (size_t i = 0; i < N; ++i) {
        if (i) json += ",";
        json += std::string("\"") + fields[i].name + "\": {\"type\": \"" + fields[i].type +
                "\",\"offset\": " + std::to_string(fields[i].offset) + ",\"size\": " + std::to_string(fields[i].size) +
                "}";
    }
    return json + "}";
}

// A zero-filled ArrayBuffer of `bytes` set as this[name]: its memory, held, or null.
std::shared_ptr<v8::BackingStore> makeRecord(se::Object* self, const char* name, size_t bytes, uint8_t** data) {
    // Returns null if the buffer, its backing store or its data pointer is missing, or if the
    // reported length is not `bytes`; this[name] is set only after all of these checks pass.
    se::RootedObject buffer(se::Object::createArrayBufferObject(nullptr, bytes));
    if (!buffer) return nullptr;
    size_t length = 0;
    std::shared_ptr<v8::BackingStore> store = buffer->getBackingStore();
    if (!store || !buffer->getArrayBufferData(data, &length) || length != bytes) return nullptr;
    self->setProperty(name, se::Value(buffer.get()));
    return store;
}

}  // namespace

static bool js_engine_LabelRenderer_finalize(se::State& s) { return finalizeLabel(s); }
SCRIPT_FINALIZER_WRAPPER(js_engine_LabelRenderer_finalize)
JSB_BIND_REF_CONSTRUCTOR(js_engine_LabelRenderer_constructor, LabelRenderer, SCRIPT_WRAPPER(js_engine_LabelRenderer_finalize))
JSB_BIND_METHOD_WITH(js_engine_LabelRenderer_bindNodeProxy, &LabelRenderer::bindNodeProxy, LabelReceiver)
JSB_BIND_METHOD_WITH(js_engine_LabelRenderer_setEffect, &LabelRenderer::setEffect, LabelReceiver)
JSB_BIND_METHOD_WITH(js_engine_LabelRenderer_render, &LabelRenderer::render, LabelReceiver)

// init(): the two records, filled with their start values, stored on this as `_cfg` and `_layout` and
// handed to the native renderer, which keeps their memory (scripts may overwrite the properties).
static bool js_engine_LabelRenderer_init(se::State& s) {
    static const jsb_binding::Site site{"js_engine_LabelRenderer_init", __FILE__, __LINE__};
    auto* nativeThis = LabelReceiver::nativeThis<LabelRenderer>(s);
    if (!nativeThis) {
        LabelReceiver::invalidNative(site);
        return false;
    }
    // init takes no arguments.
    if (!jsb_binding::argcFits<LabelReceiver>(site, s.args().size(), 0)) return false;
    se::Object* self = s.thisObject();
    uint8_t* cfgData = nullptr;
    uint8_t* layoutData = nullptr;
    // Both records are made before either is checked, so when only the second fails, `_cfg` is
    // already set on this.
    std::shared_ptr<v8::BackingStore> cfg = makeRecord(self, "_cfg", sizeof(LabelRenderer::Config), &cfgData);
    std::shared_ptr<v8::BackingStore> layout =
        makeRecord(self, "_layout", sizeof(LabelRenderer::LayoutInfo), &layoutData);
    SCRIPT_REQUIRE(cfg && layout, false, "js_engine_LabelRenderer_init : the records could not be made");
    // The values fill Config's members in declaration order; the descriptor names the three slots
    // updateFlags, fontSize and fontSizeRetina, at offsets 0, 4 and 8.
    const LabelRenderer::Config config{-1, 20.0f, 0.0f};
    // The buffer memory is raw bytes, so the start values are copied in rather than assigned.
    memcpy(cfgData, &config, sizeof config);
    const LabelRenderer::LayoutInfo info;  // the start values are the record's defaults
    memcpy(layoutData, &info, sizeof info);
    // Passing the two stores lets the renderer keep the memory alive after the script drops or
    // replaces `_cfg` or `_layout`.
    nativeThis->init(self, reinterpret_cast<LabelRenderer::Config*>(cfgData),
               reinterpret_cast<LabelRenderer::LayoutInfo*>(layoutData), {cfg, layout});
    return true;
}
SCRIPT_METHOD_WRAPPER(js_engine_LabelRenderer_init)

bool js_register_engine_LabelRenderer(se::Object* ns) {
    // init is not in this list; jsb_register_label_init adds it to the prototype afterwards.
    static const se::FunctionEntry kMethods[] = {
        {"bindNodeProxy", SCRIPT_WRAPPER(js_engine_LabelRenderer_bindNodeProxy)},
        {"setEffect", SCRIPT_WRAPPER(js_engine_LabelRenderer_setEffect)},
        {"render", SCRIPT_WRAPPER(js_engine_LabelRenderer_render)},
    };
    return jsb_binding::ClassRegistration<LabelRenderer>("LabelRenderer", ns, nullptr,
                                                         SCRIPT_WRAPPER(js_engine_LabelRenderer_constructor))
        .functions(kMethods)
        .finalizer(SCRIPT_WRAPPER(js_engine_LabelRenderer_finalize))
        .extendable("jsb")
        .install(&jsb_LabelRenderer_class, &jsb_LabelRenderer_proto);
}

bool jsb_register_label_init() {
    // Must run after js_register_engine_LabelRenderer, because that call is what sets the
    // prototype.
    SCRIPT_REQUIRE(jsb_LabelRenderer_proto, false, "jsb.LabelRenderer is not registered");
    jsb_LabelRenderer_proto->defineFunction("init", SCRIPT_WRAPPER(js_engine_LabelRenderer_init));
    return true;
}

bool jsb_register_label_layout_descriptor(se::Object* global) {
    se::Value jsbNamespace;
    // Creates a plain object when `jsb` is absent or is not an object, and stores it on the
    // global.
    if (!global->getProperty("jsb", &jsbNamespace) || !jsbNamespace.isObject()) {
        se::RootedObject created(se::Object::createPlainObject());
        if (!created) return false;
        jsbNamespace.setObject(created.get(), true);
        global->setProperty("jsb", jsbNamespace);
    }
    se::Object* jsb = jsbNamespace.toObject();
    jsb->setProperty("__isLittleEndian__", se::Value(true));
    se::Value cls;
    // Answers true without the field tables when the class is not on `jsb` yet, so this function
    // must run after the class is registered.
    if (!jsb->getProperty("LabelRenderer", &cls) || !cls.isObject()) return true;
    se::RootedObject cfgFields(se::Object::createJSONObject(describe(kConfigFields)));
    se::RootedObject layoutFields(se::Object::createJSONObject(describe(kLayoutFields)));
    // A table whose JSON could not be turned into an object is simply left off the class.
    if (cfgFields) cls.toObject()->setProperty("_cfgFields", se::Value(cfgFields.get()));
    if (layoutFields) cls.toObject()->setProperty("_layoutFields", se::Value(layoutFields.get()));
    return true;
}
