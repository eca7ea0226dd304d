#pragma once

// Test stand-ins for what the engine's adapters supply: a slot that records its hooks, an
// armature proxy that records events, atlas classes, and a factory over them.

#include <map>
#include <string>
#include <vector>

#include "engine/skeletal/dragonbones-runtime/DragonBonesHeaders.h"

namespace dbtest {

using namespace dragonBones;

// Records the hooks in the order they are called.
class TestSlot : public Slot {
    DRAGONBONES_POOLED_CLASS(TestSlot)

public:
    std::vector<std::string> hooks;
    int colorUpdates = 0;

protected:
    void onDisplayAttached() override;
    void onDisplayDetached() override;
    void rebuildFrameGeometry() override;
    void updateMeshVertices() override;
    void updateLocalMatrix() override;
    void resetLocalMatrix() override;
    void syncVisible() override;
    void propagateBlendMode() override;
    void updateColorBytes() override;
    void resetForPool() override;
};

struct ReceivedEvent {
    std::string type;
    std::string name;
    std::string state;  // animation state name
    float time;
    std::string bone;
    std::vector<int> ints;
    std::vector<std::string> strings;
    EventObject* object;
};

class TestProxy : public IArmatureProxy {
public:
    static int alive;  // proxies not yet cleared
    std::vector<ReceivedEvent> events;
    std::map<std::string, bool> listened;
    int renders = 0;
    int updates = 0;
    uint32_t renderOrder = 0;
    std::vector<TestProxy*>* renderLog = nullptr;
    Armature* armature = nullptr;

    TestProxy() { ++alive; }
    ~TestProxy() override { --alive; }
    bool hasDBEventListener(const std::string& type) const override { return listened.count(type) > 0; }
    void dispatchDBEvent(const std::string& type, EventObject* value) override;
    void addDBEventListener(const std::string& type, const EventListener&) override { listened[type] = true; }
    void removeDBEventListener(const std::string& type, const EventListener&) override { listened.erase(type); }
    void dbInit(Armature* value) override { armature = value; }
    void dbClear() override;
    void dbUpdate() override { ++updates; }
    void dbRender() override;
    void dispose(bool) override {
        if (armature) armature->dispose();
        armature = nullptr;
    }
    Armature* getArmature() const override { return armature; }
    Animation* getAnimation() const override { return armature ? armature->getAnimation() : nullptr; }
    uint32_t getRenderOrder() const override { return renderOrder; }
    void listen(const std::vector<std::string>& types) {
        for (const std::string& type : types) listened[type] = true;
    }
    std::vector<std::string> types() const;
};

class TestTexture : public TextureData {
    DRAGONBONES_POOLED_CLASS(TestTexture)

protected:
    void resetForPool() override { TextureData::resetForPool(); }
};

class TestAtlas : public TextureAtlasData {
    DRAGONBONES_POOLED_CLASS(TestAtlas)

public:
    void* texture = nullptr;
    TextureData* createTexture() const override { return BaseObject::takeFromPool<TestTexture>(); }

protected:
    void resetForPool() override {
        TextureAtlasData::resetForPool();
        texture = nullptr;
    }
};

class TestFactory : public BaseFactory {
public:
    TestProxy eventManager;  // receives the sound events
    std::vector<std::string> hookCalls;

    TestFactory();
    ~TestFactory() override;
    DragonBones* dragonBones() const { return _dragonBones; }
    // Parses a fixture file (JSON or binary by its content), and its atlas when one is given.
    DragonBonesData* load(const std::string& skeletonFile, const std::string& atlasFile = "");
    TestProxy* proxyOf(Armature* armature) const { return static_cast<TestProxy*>(armature->getProxy()); }

protected:
    TextureAtlasData* makeTextureAtlasData(TextureAtlasData* data, void* texture) override;
    Armature* makeArmature(const BuildPackage& package) override;
    Slot* makeSlot(const BuildPackage& package, const SlotData* slotData, Armature* armature) override;
};

// Bytes of a file under the test directory's fixtures/.
std::string readFixture(const std::string& name);
std::string testDataPath(const std::string& relative);

// Live runtime objects that are not in their pool (a leak when a test ends).
std::vector<std::string> objectsOutsidePool();

// Where the engine's adapter would put the slot's vertices, in the armature's space (y down),
// from the runtime state alone: image corners (bottom-left, bottom-right, top-left, top-right by
// the adapter's quad and pivot rule) or mesh vertices (skinned by their bones).
std::vector<Point> worldVertices(const Slot* slot);

}  // namespace dbtest
