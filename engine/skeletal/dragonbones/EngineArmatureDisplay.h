#pragma once

// The engine side of one armature. The runtime calls it as the armature's proxy: to bind and unbind
// the armature, to render it and to hand it the armature's events, which reach scripts through one
// callback for the event types they listen to. Displays are reference counted: the armature holds
// one reference while it is bound to its display (taken in dbInit, dropped in dbClear).

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/foundation/Color.h"
#include "engine/foundation/Ref.h"
#include "engine/foundation/Vec2.h"
#include "engine/skeletal/dragonbones-runtime/EventObject.h"

namespace engine {
namespace middleware {
class IOTypedArray;
class MeshBuffer;
}  // namespace middleware
namespace renderer {
class CustomAssembler;
class EffectVariant;
class NodeProxy;
}  // namespace renderer
}  // namespace engine

namespace dragonBones {

class AttachUtilBase;

class EngineArmatureDisplay : public engine::Ref, public IArmatureProxy {
public:
    using DBEventCallback = std::function<void(EventObject*)>;

    // A new display, autoreleased; null when it cannot be allocated.
    static EngineArmatureDisplay* create();

    EngineArmatureDisplay() = default;
    // Disposes an armature still bound, after making sure it will not call this display again.
    ~EngineArmatureDisplay() override;
    EngineArmatureDisplay(const EngineArmatureDisplay&) = delete;
    EngineArmatureDisplay& operator=(const EngineArmatureDisplay&) = delete;

    // Binds the armature. The armature that has this display as its proxy holds one reference on it
    // until dbClear.
    void dbInit(Armature* armature) override;
    // Forgets the armature (which no longer calls this display) and drops the armature's reference.
    void dbClear() override;
    void dbUpdate() override {}
    void dbRender() override;
    // Disposes the bound armature (returned to its pool at the runtime's next advance) and forgets it.
    void dispose(bool disposeProxy = true) override;

    bool hasDBEventListener(const std::string& type) const override;
    // Calls the event callback with the event when its type is listened to.
    void dispatchDBEvent(const std::string& type, EventObject* value) override;
    // Listens to (forgets) an event type; the listener itself is not kept: events reach the callback.
    void addDBEventListener(const std::string& type, const EventListener& listener) override;
    void removeDBEventListener(const std::string& type, const EventListener& listener) override;
    void setDBEventCallback(const DBEventCallback& callback) { _eventCallback = callback; }

    Armature* getArmature() const override { return _armature; }
    Animation* getAnimation() const override;
    // The order in which the display's node was drawn last frame (0 without a node).
    uint32_t getRenderOrder() const override;

    // The display of the root armature, following the slots that show child armatures upwards.
    EngineArmatureDisplay* getRootDisplay();
    // For a child armature: a point of its space (y down, as its bones' positions) in the root
    // armature's space, through the world matrix of the slot showing it. Unchanged for a root armature.
    engine::Vec2 convertToRootSpace(const engine::Vec2& point) const;

    // Each byte / 255.
    void setColor(const engine::Color4B& color);
    const engine::Color4F& getColor() const { return _color; }
    void setDebugBonesEnabled(bool value) { _debugBones = value; }
    // With debug bones on, each render writes the bones as lines for scripts into a Float32 array:
    // [4 x bone count, then per bone x0, y0, x1, y1] (from the bone's origin along its length, at
    // least 5). Null until the first render that wrote it.
    engine::middleware::IOTypedArray* getDebugBuffer() const { return _debugBuffer; }
    bool isDebugBonesEnabled() const { return _debugBones; }
    void setBatchEnabled(bool value) { _batch = value; }
    bool isBatchEnabled() const { return _batch; }
    // A change reaches every material at its next use (their blend factors depend on it).
    void setOpacityModifyRGB(bool value) {
        if (value != _premultipliedAlpha) ++_effectVersion;
        _premultipliedAlpha = value;
    }
    bool isOpacityModifyRGB() const { return _premultipliedAlpha; }

    // The effect the display's materials are copied from (one reference held; the same one again
    // changes nothing).
    void setEffect(engine::renderer::EffectVariant* effect);
    engine::renderer::EffectVariant* getEffect() const { return _effectTemplate; }
    // The node the armature is drawn with (one reference held; the same one again changes nothing).
    void bindNodeProxy(engine::renderer::NodeProxy* node);
    engine::renderer::NodeProxy* getNodeProxy() const { return _nodeProxy; }
    // The utility that puts attached nodes on the bones after each render (one reference held).
    void setAttachUtil(AttachUtilBase* attachUtil);
    AttachUtilBase* getAttachUtil() const { return _attachUtil; }

private:
    bool _debugBones = false;
    Armature* _armature = nullptr;
    std::map<std::string, bool> _listenedEventTypes;
    engine::middleware::IOTypedArray* _debugBuffer = nullptr;  // owned
    engine::Color4F _color{1.0f, 1.0f, 1.0f, 1.0f};
    bool _batch = false;
    bool _premultipliedAlpha = false;
    DBEventCallback _eventCallback;
    engine::renderer::NodeProxy* _nodeProxy = nullptr;
    engine::renderer::EffectVariant* _effectTemplate = nullptr;
    AttachUtilBase* _attachUtil = nullptr;
    bool _armatureReference = false;  // the bound armature's reference on this display is held
    uint32_t _effectVersion = 0;  // counts template and premultiplied-alpha changes; each material remembers the one it copied
    std::vector<uint32_t> _materialVersions;

    // The state of one render: the segment being written and the materials made so far.
    struct RenderState {
        engine::renderer::CustomAssembler* assembler = nullptr;
        engine::middleware::MeshBuffer* mesh = nullptr;
        int32_t previousBlendMode = -1;
        int64_t previousTextureKey = -1;
        int32_t segmentStart = -1;
        int32_t segmentCount = 0;
        std::size_t materialCount = 0;
        float nodeOpacity = 1.0f;
    };

    void writeDebugBones();
    // Writes the visible slots of the armature (and of the child armatures they show) into the mesh
    // buffer, opening a segment with its material wherever texture, blend mode or buffer pair change.
    void traverseArmature(Armature* armature, float parentOpacity, RenderState& state);
};

}  // namespace dragonBones
