#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/foundation/Mat4.h"
#include "engine/foundation/Ref.h"
#include "engine/foundation/Value.h"
#include "engine/gfx/GraphicsHandle.h"
#include "engine/renderer/Model.h"
#include "engine/renderer/Pass.h"
#include "engine/renderer/ProgramLib.h"
#include "engine/renderer/RecyclingPool.h"

namespace engine {
namespace renderer {

class DeviceGraphics;
class EffectBase;
class IndexBuffer;
class InputAssembler;
class Model;
class Scene;
class Texture;
class Texture2D;
class VertexBuffer;
class View;

struct DrawItem {
    Model* model = nullptr;
    InputAssembler* inputAssembler = nullptr;
    EffectBase* effect = nullptr;
};

// The uniform names the renderer sets, hashed once.
namespace uniforms {
extern const size_t kMatWorld;
extern const size_t kMatWorldIT;
extern const size_t kMatView;
extern const size_t kMatViewInv;
extern const size_t kMatProj;
extern const size_t kMatViewProj;
extern const size_t kCameraPos;
extern const size_t kTime;
extern const size_t kLightDirection;
extern const size_t kLightColor;
extern const size_t kLightPositionAndRange;
extern const size_t kShadowMapLightViewProjMatrix;
extern const size_t kShadowMapInfo;
extern const size_t kShadowMapBias;
extern const size_t kShadowLightViewProjMatrix;
extern const size_t kShadowInfo;
extern const size_t kShadowMap[4];
}  // namespace uniforms

// The stage-driven core of the forward renderer. For one view of a scene it binds the target, sets
// the viewport, clears, collects a draw item per model the view's culling mask admits, groups the
// items' passes by the view's stages and hands each stage's items to that stage's callback. It also
// draws one stage item: world matrices, buffers, the program the pass and the renderer's defines
// select, the pass's uniforms and render state, and the draw.
//
// The device uploads every uniform that is stored again; the renderer stores a value (and binds a
// texture) only when it differs from what it stored last within the same view.
class BaseRenderer : public Ref {
public:
    struct StageItem {
        Model* model = nullptr;
        InputAssembler* inputAssembler = nullptr;
        EffectBase* effect = nullptr;
        std::vector<Pass*> passes;  // the effect's passes of the stage, in the effect's order
        int32_t sortKey = -1;
        uint32_t order = 0;  // place in the stage's list as collected
    };

    // A stage's items: callbacks may reorder and change them.
    struct StageItems {
        StageItem* first = nullptr;
        StageItem* last = nullptr;
        StageItem* begin() const { return first; }
        StageItem* end() const { return last; }
        size_t size() const { return static_cast<size_t>(last - first); }
        bool empty() const { return first == last; }
        StageItem& operator[](size_t i) const { return first[i]; }
    };

    struct StageInfo {
        std::vector<StageItem> items;  // kept from frame to frame with their pass lists
        size_t count = 0;              // items in use
        std::string stage;
    };

    using StageCallback = std::function<void(const View& view, StageItems items)>;

    BaseRenderer();
    ~BaseRenderer() override;

    // Keeps the device and builds the program library from the templates (a library made earlier is
    // deleted, and its script object, if any, unbound). True.
    bool init(DeviceGraphics* device, const std::vector<ProgramLib::Template>& templates);
    bool init(DeviceGraphics* device, const std::vector<ProgramLib::Template>& templates, Texture2D* defaultTexture);

    ProgramLib* getProgramLib() const { return _programLib; }
    DeviceGraphics* getDevice() const { return _device; }
    Texture2D* getDefaultTexture() const { return _defaultTexture; }

    // A name already registered keeps its first callback.
    void addStageCallback(const std::string& stage, const StageCallback& callback);
    // Binds the view's target, sets the viewport, clears and draws the stages; a view whose frame
    // buffer is incomplete is skipped.
    void renderView(const View* view, Scene* scene);
    void drawStageItem(const StageItem& item);
    void applyProperty(const Technique::Parameter& parameter);
    int32_t nextTextureUnit();
    void resetFramePools();
    View* newView();

    const Pass::Defines& getDefines() const { return _defines; }
    size_t getDefinesKey() const { return _definesKey; }

    size_t getDrawItemCapacity() const { return _drawItems.getCapacity(); }
    size_t getViewCapacity() const { return _views.getCapacity(); }
    size_t getViewCount() const { return _views.getLength(); }
    View* getView(size_t index) const { return _views.getData(index); }
    size_t getStageInfoCount() const { return _stageInfos.getLength(); }
    StageInfo* getStageInfo(size_t index) const { return _stageInfos.getData(index); }

protected:
    struct StoredUniform;
    // Stores a uniform unless it holds these very bytes since the last forget.
    void setUniform(size_t hash, const void* value, size_t bytes, UniformElementType type, size_t count) {
        setUniform(storedUniform(hash), value, bytes, type, count);
    }
    void setUniform(StoredUniform& stored, const void* value, size_t bytes, UniformElementType type, size_t count);
    void setUniformMat4(size_t hash, const float* m) { setUniform(hash, m, 64, UniformElementType::FLOAT, 1); }
    void setUniformVec4(size_t hash, float x, float y, float z, float w);
    // Binds a texture on a unit for the next draw and points the sampler at the unit.
    void setTexture(size_t hash, Texture* texture, int32_t unit) { setTexture(storedUniform(hash), texture, unit); }
    void setTexture(StoredUniform& sampler, Texture* texture, int32_t unit);
    // Forgets what was stored: the next values are all stored again.
    void forgetStoredUniforms();
    // Asks the memory system for what drawing the item will read: its model (world matrix, input
    // assembler, stencil record) and its pass list. Models and pass lists are allocations of their
    // own, so the loops over items ask a few items ahead and the loads overlap.
    static void prefetchItem(const StageItem& item) {
        if (const char* model = reinterpret_cast<const char*>(item.model)) {
            for (size_t offset = 0; offset < kModelPrefetchBytes; offset += 64) __builtin_prefetch(model + offset);
        }
        __builtin_prefetch(item.passes.data());
    }
    static constexpr size_t kModelPrefetchBytes = 256;
    static constexpr size_t kPrefetchDistance = 4;

    int32_t _textureUnit = 0;
    DeviceGraphics* _device = nullptr;  // retained
    ProgramLib* _programLib = nullptr;  // owned
    Program* _program = nullptr;        // the program of the pass being drawn
    Texture2D* _defaultTexture = nullptr;  // retained
    std::unordered_map<std::string, StageCallback> _stageCallbacks;
    RecyclingPool<DrawItem> _drawItems;
    RecyclingPool<StageInfo> _stageInfos;
    RecyclingPool<View> _views;
    Mat4 _scratchMatrix;
    Pass::Defines _defines;
    size_t _definesKey = 0;
    std::string _definesKeyText;

    // What was stored last under one uniform name. Records never move, so a pass's draw cache keeps
    // pointers to the records of its parameters and draws without looking them up.
    struct StoredUniform {
        size_t hash = 0;
        bool perDraw = false;  // set by the renderer for every draw (the world matrices)
        uint32_t generation = 0;
        UniformElementType type = UniformElementType::FLOAT;
        size_t count = 0;
        std::vector<uint8_t> bytes;
    };
    // The record of a uniform name, made (allocating) when the name is seen for the first time.
    StoredUniform& storedUniform(size_t hash);

private:
    void applyProperty(const Technique::Parameter& parameter, StoredUniform& stored);

    void deleteProgramLib();
    // The linked program of the pass for the renderer's defines; null (reported once per program
    // key) for an unknown template or a program that failed to link.
    Program* selectProgram(const Pass& pass);
    void applyState(const Pass& pass, const StencilRecord& stencil);
    const Technique::Parameter& substituteFor(const Technique::Parameter& parameter);

    std::vector<const Pass::Defines*> _defineTables;
    // The stages of the view being rendered: their infos, name hashes and, for the draw item being
    // grouped, the count of the stage's items once it had one there (0: none so far).
    struct StageSlot {
        StageInfo* info;
        size_t hash;
        size_t items;
    };
    // The next item of the stage, filled from the draw item (passes left as they were).
    static StageItem& appendStageItem(StageInfo& info, const DrawItem& drawItem);
    std::vector<StageSlot> _stageSlots;
    // Open-addressed by name hash (power-of-two size; null: a free slot) over records that never move.
    std::vector<StoredUniform*> _storedUniforms;
    std::deque<StoredUniform> _storedUniformRecords;
    StoredUniform* _matWorldStored = nullptr;
    StoredUniform* _matWorldITStored = nullptr;
    uint32_t _generation = 1;
    uint64_t _serial = 0;  // tells this renderer's draw caches from another's
    // Values stored (world matrices apart): while none is, the last pass's properties hold.
    uint64_t _propertyStores = 0;
    // What the last full application of a pass's properties left behind. The next draw of the same
    // pass with the same program, within the same view and while nothing else was stored, binds the
    // same textures to the same units and stores nothing.
    struct AppliedProperties {
        const Pass* pass = nullptr;
        const Program* program = nullptr;
        uint64_t cacheGeneration = 0;
        uint32_t viewGeneration = 0;
        uint64_t stores = 0;
        int32_t firstUnit = 0;
        int32_t nextUnit = 0;
        bool replayable = false;
        std::vector<std::pair<Texture*, int32_t>> textures;  // in the order bound
    };
    AppliedProperties _applied;
    // What this renderer's last draw set on the device. While the device has made no draw since and
    // the same pass is drawn again with the same program, buffers, stencil record and words, and its
    // properties replay, the device draws again with the state it holds instead of having all of it
    // set and compared.
    struct LastDraw {
        bool valid = false;
        uint64_t deviceSerial = 0;
        const Pass* pass = nullptr;
        const Program* program = nullptr;
        const VertexBuffer* vertexBuffer = nullptr;
        const IndexBuffer* indexBuffer = nullptr;
        uint16_t primitiveType = 0;
        uint64_t statesGeneration = 0;
        StencilRecord stencil;
    };
    bool sameAsLastDraw(const Pass* pass, const Program* program, const InputAssembler& inputAssembler,
                        const StencilRecord& stencil) const;
    LastDraw _lastDraw;
    bool _recordingTextures = false;
    std::unordered_map<size_t, Technique::Parameter> _substitutes;
    std::vector<Texture*> _textureList;
    std::vector<int32_t> _unitList;
};

}  // namespace renderer
}  // namespace engine
