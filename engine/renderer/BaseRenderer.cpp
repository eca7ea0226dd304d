/*
 * A renderer that draws scene views through a device. renderView binds and clears the view's frame
 * buffer, collects a draw item from each model whose culling mask meets the view's, sorts the
 * items' passes into the view's named stages and hands each stage's items to the callback
 * registered for that stage name. drawStageItem then draws an item pass by pass: it picks and
 * caches a linked program per pass, uploads uniforms only when their bytes changed within the
 * current view, replays a pass's properties or the whole draw when nothing changed, and records
 * what it drew. init must run first, since every draw path needs the device.
 */
#include "engine/renderer/BaseRenderer.h"

#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/foundation/Log.h"
#include "engine/foundation/MathUtil.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/IndexBuffer.h"
#include "engine/gfx/Program.h"
#include "engine/gfx/Texture2D.h"
#include "engine/gfx/VertexBuffer.h"
#include "engine/renderer/Effect.h"
#include "engine/renderer/InputAssembler.h"
#include "engine/renderer/Model.h"
#include "engine/renderer/Scene.h"
#include "engine/renderer/View.h"
#include "engine/scripting/jswrapper/v8/MappingUtils.h"
#include "engine/scripting/jswrapper/v8/Object.h"

namespace engine {
namespace renderer {

namespace uniforms {
// Name hashes of the built-in uniforms, used as stored-uniform keys and compared with
// Program::Uniform::nameHash.
const size_t kMatWorld = hashName("cc_matWorld");
const size_t kMatWorldIT = hashName("cc_matWorldIT");
const size_t kMatView = hashName("cc_matView");
const size_t kMatViewInv = hashName("cc_matViewInv");
const size_t kMatProj = hashName("cc_matProj");
const size_t kMatViewProj = hashName("cc_matViewProj");
const size_t kCameraPos = hashName("cc_cameraPos");
const size_t kTime = hashName("cc_time");
const size_t kLightDirection = hashName("cc_lightDirection");
const size_t kLightColor = hashName("cc_lightColor");
const size_t kLightPositionAndRange = hashName("cc_lightPositionAndRange");
const size_t kShadowMapLightViewProjMatrix = hashName("cc_shadow_map_lightViewProjMatrix");
const size_t kShadowMapInfo = hashName("cc_shadow_map_info");
const size_t kShadowMapBias = hashName("cc_shadow_map_bias");
const size_t kShadowLightViewProjMatrix = hashName("cc_shadow_lightViewProjMatrix");
const size_t kShadowInfo = hashName("cc_shadow_info");
const size_t kShadowMap[4] = {hashName("cc_shadow_map_0"), hashName("cc_shadow_map_1"), hashName("cc_shadow_map_2"),
                              hashName("cc_shadow_map_3")};
}  // namespace uniforms

namespace {

// Factories the constructor builds the draw-item, stage-info and view pools with.
DrawItem* newDrawItem() { return new DrawItem(); }
BaseRenderer::StageInfo* newStageInfo() { return new BaseRenderer::StageInfo(); }
View* newPooledView() { return new View(); }

// Where the device stores the texture units it is handed: no program declares this name.
const size_t kUnitScratch = hashName("renderer texture unit (no uniform)");

// INT to INT4 are uploaded as integer elements; every other non-texture type goes up as floats.
bool isIntUniform(Technique::Parameter::Type type) {
    using Type = Technique::Parameter::Type;
    return type == Type::INT || type == Type::INT2 || type == Type::INT3 || type == Type::INT4;
}

}  // namespace

// The pool sizes given here are only starting values for the pools.
BaseRenderer::BaseRenderer()
    : _drawItems(newDrawItem, 100), _stageInfos(newStageInfo, 10), _views(newPooledView, 8) {
    // The serial tells renderers apart in a pass's draw cache, so a cache filled by another
    // renderer is rebuilt.
    static uint64_t serials = 0;
    _serial = ++serials;
    _matWorldStored = &storedUniform(uniforms::kMatWorld);
    _matWorldITStored = &storedUniform(uniforms::kMatWorldIT);
    // Per-draw records change with every item: their stores do not count in _propertyStores, and a
    // pass that reads one as a property is never replayed.
    _matWorldStored->perDraw = true;
    _matWorldITStored->perDraw = true;
}

// Releases the device and default texture retained by init, then deletes the program library.
BaseRenderer::~BaseRenderer() {
    if (_device) _device->release();
    if (_defaultTexture) _defaultTexture->release();
    deleteProgramLib();
}

// The members are cleared before the library is unbound from its script object and deleted, so
// _program never points into a deleted library.
void BaseRenderer::deleteProgramLib() {
    if (!_programLib) return;
    ProgramLib* lib = _programLib;
    _programLib = nullptr;
    _program = nullptr;
    se::NativePtrToSeObjectMap::unbind(lib);
    delete lib;
}

// The new device is retained before the old one is released, so passing the same device twice
// never frees it in between. The last draw is invalidated so drawAgain is never used across a
// device change. A failed nothrow allocation leaves _programLib null, and selectProgram then skips
// every pass. Substitutes are dropped since they may hold the previous default texture. Always
// returns true.
bool BaseRenderer::init(DeviceGraphics* device, const std::vector<ProgramLib::Template>& templates) {
    if (device) device->retain();
    if (_device) _device->release();
    _device = device;
    _lastDraw.valid = false;
    deleteProgramLib();
    _programLib = new (std::nothrow) ProgramLib(device, templates);
    _substitutes.clear();
    return true;
}

// A null default texture keeps the previous one; retain before release for the same reason as
// above.
bool BaseRenderer::init(DeviceGraphics* device, const std::vector<ProgramLib::Template>& templates,
                        Texture2D* defaultTexture) {
    init(device, templates);
    if (defaultTexture) {
        defaultTexture->retain();
        if (_defaultTexture) _defaultTexture->release();
        _defaultTexture = defaultTexture;
    }
    return true;
}

// renderView looks callbacks up by the stage name of each stage info.
void BaseRenderer::addStageCallback(const std::string& stage, const StageCallback& callback) {
    _stageCallbacks.emplace(stage, callback);
}

// Views handed out by newView are reused after this, so callers must not keep them past a reset.
void BaseRenderer::resetFramePools() {
    _views.reset();
    _stageInfos.reset();
}

View* BaseRenderer::newView() { return _views.add(); }

// Units are handed out in order from _textureUnit, which goes back to 0 after each draw. Past the
// device's limit (0 without a device) the unit is still returned and reaches setTexture, which
// passes it to the device to be refused.
int32_t BaseRenderer::nextTextureUnit() {
    const int32_t unit = _textureUnit;
    const int32_t limit = _device ? _device->getMaxTextureUnits() : 0;
    if (unit >= limit) {
        engine::log("W/renderer (376): Trying to use %d texture uints while this GPU only supports %d\n", unit, limit);
        _applied.replayable = false;  // every draw says so again
    }
    ++_textureUnit;
    return unit;
}

// Bumping the generation makes every stored record stale, so each uniform is uploaded once more
// and no properties applied earlier count as holding.
void BaseRenderer::forgetStoredUniforms() { ++_generation; }

// An open-addressing table with linear probing over the records. Its size is a power of two,
// starting at 64 and doubled when the records plus one would exceed half of it: with 32 records in
// 64 slots, a 33rd lookup rebuilds at 128. Load at most one half keeps an empty slot for the probe
// loop to stop at.
BaseRenderer::StoredUniform& BaseRenderer::storedUniform(size_t hash) {
    if (2 * (_storedUniformRecords.size() + 1) > _storedUniforms.size()) {
        _storedUniforms.assign(_storedUniforms.empty() ? 64 : 2 * _storedUniforms.size(), nullptr);
        const size_t mask = _storedUniforms.size() - 1;
        for (StoredUniform& record : _storedUniformRecords) {
            // The low bits pick the start slot: hash 0x1234 with mask 63 starts at slot 52.
            size_t i = record.hash & mask;
            while (_storedUniforms[i]) i = (i + 1) & mask;
            _storedUniforms[i] = &record;
        }
    }
    const size_t mask = _storedUniforms.size() - 1;
    // The probe ends at a matching hash or at an empty slot, where a new record is made.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        StoredUniform* slot = _storedUniforms[i];
        if (!slot) {
            _storedUniformRecords.emplace_back();
            slot = &_storedUniformRecords.back();
            slot->hash = hash;
            _storedUniforms[i] = slot;
            return *slot;
        }
        if (slot->hash == hash) return *slot;
    }
}

namespace {
// 64 bytes (a 4 x 4 matrix, stored for every draw) at once, without a loop or a branch per word.
bool sameMatrixBytes(const uint8_t* a, const uint8_t* b) {
#if defined(__SSE2__)
    // Unaligned loads, since neither the stored bytes nor a matrix need be 16-byte aligned.
    auto differs = [&](size_t offset) {
        return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + offset)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + offset)));
    };
    // The four 16-byte differences are ORed together; movemask 0xFFFF means all 16 bytes of that
    // OR are zero, so all 64 bytes match.
    const __m128i difference = _mm_or_si128(_mm_or_si128(differs(0), differs(16)), _mm_or_si128(differs(32), differs(48)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(difference, _mm_setzero_si128())) == 0xFFFF;
#else
    return memcmp(a, b, 64) == 0;
#endif
}

// Small values are compared word by word, inline.
bool sameBytes(const uint8_t* a, const uint8_t* b, size_t bytes) {
    // Other sizes go 8 bytes at a time through memcpy, with no alignment assumed, then byte by
    // byte: 12 bytes are one word and four single bytes.
    if (bytes == 64) return sameMatrixBytes(a, b);
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        if (x != y) return false;
    }
    for (; i < bytes; ++i)
        if (a[i] != b[i]) return false;
    return true;
}
}  // namespace

// Nothing reaches the device when the record already holds the same generation, type, count, size
// and bytes, so an unchanged uniform costs one comparison per view. Zero bytes count as equal
// without comparing.
void BaseRenderer::setUniform(StoredUniform& stored, const void* value, size_t bytes, UniformElementType type,
                              size_t count) {
    const auto* begin = static_cast<const uint8_t*>(value);
    if (stored.generation == _generation && stored.type == type && stored.count == count &&
        stored.bytes.size() == bytes && (bytes == 0 || sameBytes(stored.bytes.data(), begin, bytes))) {
        return;
    }
    // A counted store tells drawStageItem that properties changed since a pass applied them, so
    // that pass applies them again.
    if (!stored.perDraw) ++_propertyStores;
    stored.generation = _generation;
    stored.type = type;
    stored.count = count;
    // The record's buffer is reused when the size matches, avoiding a reallocation.
    if (stored.bytes.size() == bytes) {
        if (bytes == 64) {
            memcpy(stored.bytes.data(), begin, 64);
        } else if (bytes) {
            memcpy(stored.bytes.data(), begin, bytes);
        }
    } else {
        stored.bytes.assign(begin, begin + bytes);
    }
    _device->setUniform(stored.hash, value, bytes, type, count);
}

// Packs four floats into one 16-byte FLOAT element.
void BaseRenderer::setUniformVec4(size_t hash, float x, float y, float z, float w) {
    const float values[4] = {x, y, z, w};
    setUniform(hash, values, sizeof values, UniformElementType::FLOAT, 1);
}

void BaseRenderer::setTexture(StoredUniform& sampler, Texture* texture, int32_t unit) {
    if (unit < 0 || unit >= _device->getMaxTextureUnits()) {
        _device->setTexture(sampler.hash, texture, unit);  // refused there, with the device's message
        _applied.replayable = false;
        return;
    }
    // The device binds the texture only when the unit holds another one, but its setTexture would also
    // store the unit under the sampler's name at every draw, and a stored uniform is uploaded again. So
    // only the binding goes to the device, and the sampler gets its unit here, stored when it changes.
    _device->setUnitTexture(unit, texture);
    // Only while applyProperty runs for drawStageItem are bindings recorded, so a replay can bind
    // the same textures to the same units.
    if (_recordingTextures) _applied.textures.emplace_back(texture, unit);
    // The unit goes up as a 4-byte INT through setUniform, so an unchanged unit costs no upload.
    setUniform(sampler, &unit, sizeof unit, UniformElementType::INT, 1);
}

// A missing device, view or scene draws nothing. Order: stored uniforms forgotten, frame buffer,
// viewport, clear, draw items, stages, callbacks.
void BaseRenderer::renderView(const View* view, Scene* scene) {
    if (!_device || !view || !scene) return;
    forgetStoredUniforms();

    _device->setFrameBuffer(view->frameBuffer);
    // A frame buffer GL finds incomplete is never cleared or drawn into: the view is skipped (the
    // device reported the frame buffer once) and the frame goes on with the next one.
    if (!_device->isFrameBufferComplete()) return;
    // The rectangle comes from script values (a camera's rect times its target, a light's shadow
    // resolution): past the int range it is held at the range's ends.
    _device->setViewport(truncatedToInt32(view->rect[0]), truncatedToInt32(view->rect[1]),
                         truncatedToInt32(view->rect[2]), truncatedToInt32(view->rect[3]));
    // Bit 0 of clearFlags decides whether the view's clear color is passed; otherwise transparent
    // black is.
    const Color4F color = (view->clearFlags & 1) ? view->clearColor : Color4F(0, 0, 0, 0);
    _device->clear(view->clearFlags, &color, view->depth, view->stencil);

    // Draw items are made anew for each view; the models kPrefetchDistance ahead are prefetched in
    // 64-byte steps.
    _drawItems.reset();
    const std::vector<Model*>& models = scene->getModels();
    for (size_t i = 0; i < models.size(); ++i) {
        if (i + kPrefetchDistance < models.size()) {
            const char* ahead = reinterpret_cast<const char*>(models[i + kPrefetchDistance]);
            for (size_t offset = 0; offset < kModelPrefetchBytes; offset += 64) __builtin_prefetch(ahead + offset);
        }
        Model* model = models[i];
        // A model is drawn only when its mask shares a bit with the view's: mask 0b0110 against
        // view 0b0100 is drawn, against 0b1000 skipped.
        if ((model->getCullingMask() & view->cullingMask) == 0) continue;
        model->fillDrawItem(_drawItems.add());
    }

    // Stages are told apart by their name hashes (a pass keeps its stage's), names compared only when
    // the hashes match. One walk over the draw items fills every stage: each stage still lists its
    // items in draw-item order, each item its passes in the effect's order. A draw item of the same
    // effect as the one before it gets the same passes in the same stages (nothing can change them
    // during the walk), so they are copied from the items made for that one.
    _stageInfos.reset();
    // One slot per view stage. A slot's items holds the stage's item count just after the current
    // effect's item was added, and 0 when that effect has no pass in the stage.
    _stageSlots.clear();
    for (const std::string& stage : view->stages) {
        StageInfo* info = _stageInfos.add();
        info->stage = stage;
        info->count = 0;
        _stageSlots.push_back(StageSlot{info, Pass::stageHashOf(stage), 0});
    }
    StageSlot* const slots = _stageSlots.data();
    const size_t stageCount = _stageSlots.size();
    const size_t drawItemCount = _drawItems.getLength();
    const EffectBase* lastEffect = nullptr;
    for (size_t i = 0; i < drawItemCount; ++i) {
        if (i + kPrefetchDistance < drawItemCount) __builtin_prefetch(_drawItems.getData(i + kPrefetchDistance));
        const DrawItem* drawItem = _drawItems.getData(i);
        EffectBase* effect = drawItem->effect;
        if (!effect) continue;
        // Only a draw item right after one of the same effect copies passes; the same effect met
        // again later is walked again.
        if (effect == lastEffect) {
            for (size_t s = 0; s < stageCount; ++s) {
                StageSlot& slot = slots[s];
                if (slot.items == 0) continue;
                StageItem& item = appendStageItem(*slot.info, *drawItem);
                item.passes = slot.info->items[slot.items - 1].passes;
                slot.items = slot.info->count;
            }
            continue;
        }
        lastEffect = effect;
        // With stages opaque and transparent and passes p1 and p2 both in opaque, opaque gets one
        // item listing p1 then p2, and transparent's slot stays 0, so later items of that effect
        // add nothing there.
        for (size_t s = 0; s < stageCount; ++s) slots[s].items = 0;
        for (Pass* pass : effect->getPasses()) {
            const size_t passStageHash = pass->getStageHash();
            for (size_t s = 0; s < stageCount; ++s) {
                StageSlot& slot = slots[s];
                if (passStageHash != slot.hash || pass->getStage() != slot.info->stage) continue;
                if (slot.items == 0) {
                    // The entry may be reused from an earlier frame, so its old passes are cleared
                    // first.
                    appendStageItem(*slot.info, *drawItem).passes.clear();
                    slot.items = slot.info->count;
                }
                slot.info->items[slot.items - 1].passes.push_back(pass);
            }
        }
    }

    // Stages without a callback are skipped; the span covers only the first count entries, since
    // later entries are left from earlier frames.
    for (size_t i = 0; i < _stageInfos.getLength(); ++i) {
        StageInfo* info = _stageInfos.getData(i);
        auto found = _stageCallbacks.find(info->stage);
        if (found == _stageCallbacks.end()) continue;
        StageItems items{info->items.data(), info->items.data() + info->count};
        found->second(*view, items);
    }
}

// An existing entry past count is reused before the vector grows, keeping its passes vector;
// callers clear or overwrite passes. order records the item's position in the stage.
BaseRenderer::StageItem& BaseRenderer::appendStageItem(StageInfo& info, const DrawItem& drawItem) {
    if (info.count == info.items.size()) info.items.emplace_back();
    StageItem& item = info.items[info.count++];
    item.model = drawItem.model;
    item.inputAssembler = drawItem.inputAssembler;
    item.effect = drawItem.effect;
    item.sortKey = -1;
    item.order = static_cast<uint32_t>(info.count - 1);
    return item;
}

// The world matrix is stored once per item, before its passes; items without a model or input
// assembler draw nothing.
void BaseRenderer::drawStageItem(const StageItem& item) {
    if (!_device || !item.model || !item.inputAssembler) return;
    const Mat4& world = item.model->getWorldMatrix();
    setUniform(*_matWorldStored, world.m, 64, UniformElementType::FLOAT, 1);
    // The inverse transpose is made only when a program of the item reads it.
    bool worldITStored = false;

    const InputAssembler& inputAssembler = *item.inputAssembler;
    const StencilRecord& stencil = item.model->getStencil();
    for (Pass* pass : item.passes) {
        int32_t start = 0;
        int32_t count = 0;
        // An out-of-range draw skips only this pass.
        if (!inputAssembler.getDrawRange(&start, &count)) {
            engine::log("W/renderer: Draw skipped: range start %d count %d is outside its buffer of %d",
                        inputAssembler.getStart(), inputAssembler.getCount(), inputAssembler.getPrimitiveCount());
            continue;
        }

        // The program and the uniforms' properties, as the pass remembers them when nothing changed.
        Pass::DrawCache& cache = pass->drawCache();
        // The cache holds while the global draw-cache generation, library, renderer serial and
        // defines key are unchanged and it has a program. A failed selection leaves the cache as
        // it was, so selection is tried again at the next draw.
        if (cache.generation != Pass::drawCacheGeneration() || cache.library != _programLib ||
            cache.renderer != _serial || cache.rendererDefinesKey != _definesKey || !cache.program) {
            Program* program = selectProgram(*pass);
            if (!program) continue;
            cache.generation = Pass::drawCacheGeneration();
            cache.library = _programLib;
            cache.renderer = _serial;
            cache.rendererDefinesKey = _definesKey;
            cache.program = program;
            cache.parameters.clear();
            cache.storedValues.clear();
            cache.replayable = true;
            cache.readsWorldIT = false;
            // parameters and storedValues run parallel to the program's uniforms; a null entry is
            // a uniform the pass has no property for, skipped when properties are applied.
            for (const Program::Uniform& uniform : program->getUniforms()) {
                if (uniform.nameHash == uniforms::kMatWorldIT) cache.readsWorldIT = true;
                const Technique::Parameter* parameter = pass->getProperty(uniform.nameHash);
                StoredUniform* stored = parameter ? &storedUniform(parameter->getHashName()) : nullptr;
                if (stored && stored->perDraw) cache.replayable = false;
                cache.parameters.push_back(parameter);
                cache.storedValues.push_back(stored);
            }
        }
        Program* program = cache.program;
        _program = program;

        // The inverse transpose is made at most once per item, on the first pass whose program
        // reads it.
        if (cache.readsWorldIT && !worldITStored) {
            _scratchMatrix = world;
            _scratchMatrix.inverse();
            _scratchMatrix.transpose();
            setUniform(*_matWorldITStored, _scratchMatrix.m, 64, UniformElementType::FLOAT, 1);
            worldITStored = true;
        }
        // The properties: what the same pass left stored for its last draw still holds when nothing
        // was stored since; then only its textures are bound again, to the same units.
        AppliedProperties& applied = _applied;
        // Properties hold only when this pass and program applied them last, the cache was not
        // rebuilt, the view's generation and the count of property stores are unchanged, and
        // texture units start at the same unit. Two consecutive items of one pass differing only
        // in world matrix keep them, since that store is per-draw.
        const bool propertiesHold = applied.replayable && applied.pass == pass && applied.program == program &&
                                    applied.cacheGeneration == cache.generation &&
                                    applied.viewGeneration == _generation && applied.stores == _propertyStores &&
                                    applied.firstUnit == _textureUnit;
        // The same pass drawn right after itself: the device holds every state this draw would set.
        if (propertiesHold && sameAsLastDraw(pass, program, inputAssembler, stencil) &&
            _device->drawAgain(static_cast<size_t>(start), count)) {
            // The serial is taken after this draw, so the next comparison matches it.
            _lastDraw.deviceSerial = _device->getDrawSerial();
            _textureUnit = 0;
            continue;
        }

        // State that someone else set for this draw (a stage callback, the shadow maps) is part of it,
        // but not of what the next draw of the pass sets: such a draw is not made again.
        const bool setByOthers = _device->isNextStateSet();
        _device->setVertexBuffer(0, inputAssembler.getVertexBuffer(), 0);
        if (inputAssembler.getIndexBuffer()) _device->setIndexBuffer(inputAssembler.getIndexBuffer());
        _device->setPrimitiveType(inputAssembler.getPrimitiveType());
        _device->setProgram(program);

        // Replay rebinds the recorded textures and moves past their units, as applying them would.
        if (propertiesHold) {
            for (const auto& bound : applied.textures) _device->setUnitTexture(bound.second, bound.first);
            _textureUnit = applied.nextUnit;
        } else {
            // The record is rewritten before applying, and nextUnit and stores are taken
            // afterwards, so the next check compares against the values after these stores.
            const std::vector<Program::Uniform>& programUniforms = program->getUniforms();
            applied.pass = pass;
            applied.program = program;
            applied.cacheGeneration = cache.generation;
            applied.viewGeneration = _generation;
            applied.firstUnit = _textureUnit;
            applied.replayable = cache.replayable;
            applied.textures.clear();
            _recordingTextures = true;
            for (size_t u = 0; u < programUniforms.size(); ++u) {
                if (const Technique::Parameter* parameter = cache.parameters[u]) {
                    applyProperty(*parameter, *static_cast<StoredUniform*>(cache.storedValues[u]));
                }
            }
            _recordingTextures = false;
            applied.nextUnit = _textureUnit;
            applied.stores = _propertyStores;
        }

        // Pass states are applied after the properties, just before drawing.
        applyState(*pass, stencil);
        const uint64_t serialBefore = _device->getDrawSerial();
        _device->draw(static_cast<size_t>(start), count);
        _textureUnit = 0;
        LastDraw& last = _lastDraw;
        // A refused draw left another state in GL.
        last.valid = !setByOthers && _device->getDrawSerial() != serialBefore;
        last.deviceSerial = _device->getDrawSerial();
        last.pass = pass;
        last.program = program;
        last.vertexBuffer = inputAssembler.getVertexBuffer();
        last.indexBuffer = inputAssembler.getIndexBuffer();
        last.primitiveType = inputAssembler.getPrimitiveType();
        last.statesGeneration = Pass::statesGeneration();
        last.stencil = stencil;
    }
}

// A matching device serial means no other draw went through the device since the recorded one.
bool BaseRenderer::sameAsLastDraw(const Pass* pass, const Program* program, const InputAssembler& inputAssembler,
                                  const StencilRecord& stencil) const {
    const LastDraw& last = _lastDraw;
    if (!last.valid || last.deviceSerial != _device->getDrawSerial() || last.pass != pass ||
        last.program != program || last.vertexBuffer != inputAssembler.getVertexBuffer() ||
        last.indexBuffer != inputAssembler.getIndexBuffer() ||
        last.primitiveType != inputAssembler.getPrimitiveType() || last.statesGeneration != Pass::statesGeneration() ||
        last.stencil.mode != stencil.mode) {
        return false;
    }
    // Only a record that is on decides the stencil words itself.
    const StencilRecord& a = last.stencil;
    // With the stencil off or taken from passes, the mode alone is compared.
    return stencil.mode != StencilRecord::Mode::On ||
           (a.func == stencil.func && a.ref == stencil.ref && a.mask == stencil.mask && a.failOp == stencil.failOp &&
            a.zFailOp == stencil.zFailOp && a.zPassOp == stencil.zPassOp && a.writeMask == stencil.writeMask);
}

// The pass's define tables come first and the renderer's own last; the key starts from _definesKey
// and the pass extends it. Only a linked program is returned.
Program* BaseRenderer::selectProgram(const Pass& pass) {
    _defineTables.clear();
    size_t key = _definesKey;
    pass.extractDefines(key, _defineTables);
    _defineTables.push_back(&_defines);
    Program* program = _programLib ? _programLib->getProgram(pass.getHashName(), key, _defineTables) : nullptr;
    if (program && program->isLinked()) return program;
    // Logged once per program key through the library, or at every call when there is no library.
    if (!_programLib || _programLib->firstReport(ProgramLib::programKey(pass.getHashName(), key))) {
        engine::log("W/renderer: Passes of program %s are skipped: %s", pass.getProgramName().c_str(),
                    program ? "it failed to link" : "the template is unknown");
    }
    return nullptr;
}

// State words are read by index: 1 enables blending with functions from 3, 4, 6, 7, equations from
// 2 and 5, and color from 8; 9 enables depth testing with function 11; 10 enables depth writing;
// 12 to 26 give the stencil when the record takes it from passes.
void BaseRenderer::applyState(const Pass& pass, const StencilRecord& stencil) {
    DeviceGraphics& d = *_device;
    int32_t w[Pass::kStateCount];
    pass.getStates(w);
    // The casts keep the low bits: a word of 0x1FF becomes 0xFF through u8.
    auto u16 = [&](size_t i) { return static_cast<uint16_t>(w[i]); };
    auto u8 = [&](size_t i) { return static_cast<uint8_t>(w[i]); };

    d.setCullMode(u16(0));
    if (w[1] != 0) {
        d.enableBlend();
        d.setBlendFuncSeparate(u16(3), u16(4), u16(6), u16(7));
        d.setBlendEquationSeparate(u16(2), u16(5));
        d.setBlendColor(static_cast<uint32_t>(w[8]));
    }
    if (w[9] != 0) {
        d.enableDepthTest();
        d.setDepthFunc(u16(11));
    }
    if (w[10] != 0) d.enableDepthWrite();
    if (stencil.mode == StencilRecord::Mode::On) {
        d.enableStencilTest();
        d.setStencilFuncFront(stencil.func, stencil.ref, stencil.mask);
        d.setStencilOpFront(stencil.failOp, stencil.zFailOp, stencil.zPassOp, stencil.writeMask);
        d.setStencilFuncBack(stencil.func, stencil.ref, stencil.mask);
        d.setStencilOpBack(stencil.failOp, stencil.zFailOp, stencil.zPassOp, stencil.writeMask);
    } else if (stencil.mode == StencilRecord::Mode::FromPasses && w[12] != 0) {
        d.enableStencilTest();
        d.setStencilFuncFront(u16(13), w[14], u8(15));
        d.setStencilOpFront(u16(16), u16(17), u16(18), u8(19));
        d.setStencilFuncBack(u16(20), w[21], u8(22));
        d.setStencilOpBack(u16(23), u16(24), u16(25), u8(26));
    }
}

// Keyed by name hash combined with type, so one name under two types gets two substitutes. Only
// TEXTURE_2D gets the default texture; other types use the two-argument constructor. Kept until
// init clears them.
const Technique::Parameter& BaseRenderer::substituteFor(const Technique::Parameter& parameter) {
    size_t key = parameter.getHashName();
    hashCombine(key, static_cast<size_t>(parameter.getType()));
    auto found = _substitutes.find(key);
    if (found != _substitutes.end()) return found->second;
    Technique::Parameter substitute = parameter.getType() == Technique::Parameter::Type::TEXTURE_2D
                                        ? Technique::Parameter(parameter.getName(), parameter.getType(), _defaultTexture)
                                        : Technique::Parameter(parameter.getName(), parameter.getType());
    return _substitutes.emplace(key, std::move(substitute)).first->second;
}

void BaseRenderer::applyProperty(const Technique::Parameter& given) {
    applyProperty(given, storedUniform(given.getHashName()));
}

// Unknown types and missing values mark the properties as not replayable, so the warning is
// repeated at each draw.
void BaseRenderer::applyProperty(const Technique::Parameter& given, StoredUniform& stored) {
    using Type = Technique::Parameter::Type;
    if (given.getType() == Type::UNKNOWN) {
        engine::log("W/renderer (209): Failed to set technique property, type unknown");
        _applied.replayable = false;  // every draw says so again
        return;
    }
    // A parameter without a value is replaced by its substitute, whose value may still be null.
    const Technique::Parameter& parameter = given.getValue() ? given : substituteFor(given);
    void* value = parameter.getValue();
    if (!value) {
        engine::log("W/renderer (225): Failed to set technique property %s, value not found\n",
                    parameter.getName().c_str());
        _applied.replayable = false;
        return;
    }

    // Zero textures bind nothing; one takes the next unit. An array takes consecutive units: three
    // textures from unit 1 get units 1, 2 and 3, stored under the sampler as three INTs in 12
    // bytes.
    if (Technique::Parameter::isTexture(parameter.getType())) {
        const size_t count = parameter.getCount();
        if (count == 0) return;
        if (count == 1) {
            setTexture(stored, static_cast<Texture*>(value), nextTextureUnit());
            return;
        }
        _applied.replayable = false;  // arrays are bound through the device's own checks every time
        _textureList.clear();
        _unitList.clear();
        for (size_t i = 0; i < count; ++i) {
            _textureList.push_back(parameter.getTexture(i));
            _unitList.push_back(nextTextureUnit());
        }
        _device->setTextureArray(kUnitScratch, _textureList, _unitList);
        setUniform(stored, _unitList.data(), _unitList.size() * sizeof(int32_t), UniformElementType::INT,
                   _unitList.size());
        return;
    }

    // INT3 is an integer type too: its values are integers, never read as floats.
    const UniformElementType type = isIntUniform(parameter.getType()) ? UniformElementType::INT
                                                                       : UniformElementType::FLOAT;
    // Bytes are rounded down to whole 4-byte elements: 14 bytes upload as 3 elements, 12 bytes.
    const size_t values = parameter.getBytes() / 4;
    setUniform(stored, value, values * 4, type, parameter.getCount());
}

}  // namespace renderer
}  // namespace engine
