// The middleware with what scripts can hand it. Each input runs two parts:
// - a sequence of writes, moves, space checks and resizes on an IOBuffer or a script-backed IOTypedArray
//   (pooled or not), each checked against a plain model of the buffer's position, flag and bytes;
// - a particle system with any settings (huge, negative, NaN and infinite values included) and callbacks
//   that stop, reset, unbind, disable or re-emit it mid-frame, rendered for a few frames of any length
//   through the middleware manager into its mesh buffers. After each frame the system's draw must be
//   whole quads over vertices written this frame, without a wrapped index.
// The GL stand-in stops the process on an upload outside a buffer's store; ASan on any access out of
// bounds; a failed model check traps.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/Effect.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/InputAssembler.h"
#include "engine/renderer/MemPool.h"
#include "engine/renderer/MiddlewareBuffer.h"
#include "engine/renderer/MiddlewareManager.h"
#include "engine/renderer/MiddlewareMeshBuffer.h"
#include "engine/renderer/NodeData.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/renderer/ParticleSimulator.h"
#include "engine/renderer/Pass.h"
#include "engine/renderer/Technique.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "fuzz/scripting/GlStandIn.h"

using namespace engine;
using namespace engine::renderer;
using engine::middleware::IOBuffer;
using engine::middleware::IOTypedArray;
using TypedArrayType = se::Object::TypedArrayType;

namespace {

#define CHECK(condition)                                                    \
    do {                                                                    \
        if (!(condition)) {                                                 \
            fprintf(stderr, "fuzz_middleware: check failed: %s\n", #condition); \
            __builtin_trap();                                               \
        }                                                                   \
    } while (0)

// ---- buffers against a model ----

// What the buffer must hold: its position, flag and capacity, and the bytes whose value is known
// (bytes of a new store that were not copied are not).
struct Model {
    size_t pos = 0;
    bool outRange = false;
    std::vector<uint8_t> bytes;
    std::vector<bool> known;

    void grown(size_t capacity, bool keep) {
        if (!keep) std::fill(known.begin(), known.end(), false);
        bytes.resize(capacity, 0);
        known.resize(capacity, false);
    }
    // A write of `size` bytes at `at` (advancing the position when `advance`); false when it does not fit.
    bool write(size_t at, const void* data, size_t size, bool advance) {
        if (at > bytes.size() || size > bytes.size() - at) {
            outRange = true;
            return false;
        }
        memcpy(bytes.data() + at, data, size);
        const auto from = known.begin() + static_cast<std::ptrdiff_t>(at);
        std::fill(from, from + static_cast<std::ptrdiff_t>(size), true);
        if (advance) pos = at + size;
        return true;
    }
};

void compare(const IOBuffer& buffer, const Model& model) {
    CHECK(buffer.getCurPos() == model.pos);
    CHECK(buffer.isOutRange() == model.outRange);
    CHECK(buffer.getCapacity() == model.bytes.size());
    CHECK(buffer.getCurPos() <= buffer.getCapacity());
    for (size_t i = 0; i < model.bytes.size(); ++i)
        if (model.known[i]) CHECK(buffer.getBuffer()[i] == model.bytes[i]);
}

// Sizes of space checks and resizes: mostly small, now and then past any size a buffer may take.
size_t requestSize(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: return std::numeric_limits<size_t>::max() - in.ConsumeIntegralInRange<size_t>(0, 4096);
        case 1: return IOBuffer::kMaxBytes + in.ConsumeIntegralInRange<size_t>(1, 4096);
        case 2: return in.ConsumeIntegralInRange<size_t>(0, 256 * 1024);
        default: return in.ConsumeIntegralInRange<size_t>(0, 4096);
    }
}

void buffers(FuzzedDataProvider& in) {
    const size_t initial = in.ConsumeIntegralInRange<size_t>(0, 4096);
    std::unique_ptr<IOBuffer> buffer;
    if (in.ConsumeBool()) {
        const TypedArrayType types[] = {TypedArrayType::UINT8, TypedArrayType::UINT16, TypedArrayType::FLOAT32};
        buffer.reset(new IOTypedArray(types[in.ConsumeIntegralInRange(0, 2)], initial, in.ConsumeBool()));
    } else {
        buffer.reset(new IOBuffer(initial));
    }
    Model model;
    model.grown(buffer->getCapacity(), false);
    if (buffer->getCapacity()) memset(buffer->getBuffer(), 0, buffer->getCapacity());
    std::fill(model.known.begin(), model.known.end(), true);

    int fulls = 0;
    if (in.ConsumeBool()) buffer->setMaxSize(in.ConsumeIntegralInRange<size_t>(0, 8192));
    buffer->setFullCallback([&fulls] { ++fulls; });

    for (int op = in.ConsumeIntegralInRange(0, 48); op > 0 && in.remaining_bytes(); --op) {
        const size_t count = in.ConsumeIntegralInRange<size_t>(0, 96);
        switch (in.ConsumeIntegralInRange(0, 12)) {
            case 0: {
                const float v = in.ConsumeFloatingPoint<float>();
                buffer->writeFloat32(v);
                model.write(model.pos, &v, 4, true);
                break;
            }
            case 1: {
                const uint32_t v = in.ConsumeIntegral<uint32_t>();
                buffer->writeUint32(v);
                model.write(model.pos, &v, 4, true);
                break;
            }
            case 2: {
                const uint16_t v = in.ConsumeIntegral<uint16_t>();
                buffer->writeUint16(v);
                model.write(model.pos, &v, 2, true);
                break;
            }
            case 3: {
                const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(count * 4);
                const bool written = buffer->writeBytes(bytes.data(), bytes.size());
                CHECK(written == model.write(model.pos, bytes.data(), bytes.size(), true));
                break;
            }
            case 4: {
                std::vector<float> floats(count);
                for (float& f : floats) f = static_cast<float>(in.ConsumeIntegral<int16_t>());
                const bool written = buffer->writeFloats(floats.data(), floats.size());
                CHECK(written == model.write(model.pos, floats.data(), floats.size() * 4, true));
                break;
            }
            case 5: {
                std::vector<uint16_t> indices(count);
                for (uint16_t& i : indices) i = in.ConsumeIntegral<uint16_t>();
                const bool written = buffer->writeUint16s(indices.data(), indices.size());
                CHECK(written == model.write(model.pos, indices.data(), indices.size() * 2, true));
                break;
            }
            case 6: {
                std::vector<middleware::ColorVertex> vertices(count % 9);
                for (auto& v : vertices) v = {1, 2, 3, 4, Color4B(in.ConsumeIntegral<uint8_t>(), 0, 0, 255)};
                const bool written = buffer->writeArray(vertices.data(), vertices.size());
                CHECK(written == model.write(model.pos, vertices.data(), vertices.size() * 20, true));
                break;
            }
            case 7: {
                const size_t at = in.ConsumeIntegralInRange<size_t>(0, model.bytes.size() + 8);
                const float v = in.ConsumeFloatingPoint<float>();
                buffer->writeFloat32(at, v);
                model.write(at, &v, 4, false);
                break;
            }
            case 8: {
                const size_t at = in.ConsumeIntegralInRange<size_t>(0, model.bytes.size() + 8);
                buffer->setCurPos(at);
                if (at > model.bytes.size()) model.outRange = true;
                else model.pos = at;
                break;
            }
            case 9:
                buffer->move(count);
                if (count > model.bytes.size() - model.pos) model.outRange = true;
                else model.pos += count;
                break;
            case 10: {
                const size_t size = requestSize(in);
                const bool keep = in.ConsumeBool();
                const int fullsBefore = fulls;
                const bool full = buffer->checkSpace(size, keep);
                if (model.pos > IOBuffer::kMaxBytes || size > IOBuffer::kMaxBytes - model.pos) {
                    CHECK(!full && fulls == fullsBefore);
                    model.outRange = true;
                    break;
                }
                const size_t needed = model.pos + size;
                const bool expectFull = buffer->getMaxSize() > 0 && needed > buffer->getMaxSize();
                CHECK(full == expectFull && fulls == fullsBefore + (expectFull ? 1 : 0));
                if (expectFull) model.pos = 0;
                if (buffer->getCapacity() != model.bytes.size()) {
                    // Grown to whole kilobytes covering what was needed (a pooled array may be larger).
                    CHECK(buffer->getCapacity() >= needed && buffer->getCapacity() % IOBuffer::kGrowStep == 0);
                    model.grown(buffer->getCapacity(), keep);
                    model.outRange = false;
                }
                break;
            }
            case 11: {
                const size_t size = requestSize(in) % (1 << 20);
                const bool keep = in.ConsumeBool();
                const size_t before = model.bytes.size();
                buffer->resize(size, keep);
                if (buffer->getCapacity() != before) {
                    CHECK(buffer->getCapacity() >= size);
                    model.grown(buffer->getCapacity(), keep);
                    model.outRange = false;
                }
                break;
            }
            default:
                buffer->reset();
                model.pos = 0;
                break;
        }
        compare(*buffer, model);
    }
}

// ---- particle systems ----

struct World {
    NodeMemPool* pool = nullptr;
    std::vector<se::Object*> arrays;
    NodeProxy* nodes[2] = {};  // slot 0 draws with a custom assembler; slot 1 with a sprite assembler
    CustomAssembler* custom = nullptr;
    EffectVariant* effects[2] = {};  // one pass; none
};
World* gWorld = nullptr;

se::Object* zeroArray(TypedArrayType type, size_t bytes) {
    std::vector<uint8_t> zeros(bytes, 0);
    se::Object* array = se::Object::createTypedArray(type, zeros.data(), bytes);
    array->root();
    gWorld->arrays.push_back(array);
    return array;
}

template <typename T>
T* words(se::Object* array) {
    uint8_t* data = nullptr;
    size_t length = 0;
    array->getTypedArrayData(&data, &length);
    return reinterpret_cast<T*>(data);
}

// One unit of two root slots at the origin, unrotated, drawn.
void makeWorld() {
    gWorld = new World();
    constexpr uint32_t kSlots = 2;
    const size_t bytes[UnitNode::kCount] = {NodeBytes::kDirty,  NodeBytes::kTrs,    NodeBytes::kLocalMat,
                                            NodeBytes::kWorldMat, NodeBytes::kParent, NodeBytes::kZOrder,
                                            NodeBytes::kCullingMask, NodeBytes::kOpacity, NodeBytes::kIs3D,
                                            NodeBytes::kNode,   NodeBytes::kSkew};
    se::Object* a[UnitNode::kCount];
    for (size_t i = 0; i < UnitNode::kCount; ++i)
        a[i] = zeroArray(TypedArrayType::UINT32, (bytes[i] * kSlots + 3) / 4 * 4);
    se::Object* common = zeroArray(TypedArrayType::UINT16, 4);
    se::Object* signs = zeroArray(TypedArrayType::UINT16, NodeBytes::kSigns * kSlots);
    words<uint16_t>(common)[1] = 1;
    for (uint32_t i = 0; i < kSlots; ++i) {
        words<uint16_t>(signs)[i * 2 + 1] = 1;
        float* trs = words<float>(a[UnitNode::kTrs]) + i * 10;
        trs[6] = trs[7] = trs[8] = trs[9] = 1;
        words<uint32_t>(a[UnitNode::kParent])[i * 2] = kNoParent;
        words<uint8_t>(a[UnitNode::kOpacity])[i] = 255;
    }
    gWorld->pool = new NodeMemPool();
    gWorld->pool->updateCommonData(0, common, signs);
    gWorld->pool->updateNodeData(0, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]);
    for (uint32_t i = 0; i < kSlots; ++i) gWorld->nodes[i] = new NodeProxy(0, i, "n" + std::to_string(i), "particles");
    gWorld->custom = new CustomAssembler();
    gWorld->nodes[0]->setAssembler(gWorld->custom);
    auto* sprite = new Assembler();
    gWorld->nodes[1]->setAssembler(sprite);
    sprite->release();

    auto* pass = new Pass("sprite", Pass::Properties(), ValueMap());
    RefVector<Pass*> passes;
    passes.pushBack(pass);
    pass->release();
    auto* technique = new Technique(passes);
    RefVector<Technique*> techniques;
    techniques.pushBack(technique);
    technique->release();
    auto* effect = new Effect();
    effect->init(techniques);
    gWorld->effects[0] = new EffectVariant(effect);
    effect->release();
    gWorld->effects[1] = new EffectVariant();
}

// A value scripts could set: ordinary, extreme or not a number.
float anyFloat(FuzzedDataProvider& in) {
    // Mostly what an effect file holds, so that systems live and draw.
    switch (in.ConsumeIntegralInRange(0, 15)) {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return (in.ConsumeBool() ? 1 : -1) * std::numeric_limits<float>::infinity();
        case 2: return in.ConsumeFloatingPoint<float>();
        case 3: return -1;
        case 4: return 0;
        case 5: return in.ConsumeFloatingPointInRange<float>(-2000, 0);
        default: return in.ConsumeFloatingPointInRange<float>(0, 200);
    }
}

// What a callback does to the system that calls it (or to the frame it runs in).
void act(FuzzedDataProvider& in, ParticleSimulator* ps) {
    switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0: ps->stop(); break;
        case 1: ps->reset(); break;
        case 2: ps->bindNodeProxy(in.ConsumeBool() ? nullptr : gWorld->nodes[in.ConsumeIntegralInRange(0, 1)]); break;
        case 3: ps->setEffect(in.ConsumeBool() ? nullptr : gWorld->effects[in.ConsumeIntegralInRange(0, 1)]); break;
        case 4: ps->updateUVs({}); break;
        case 5: ps->onDisable(); break;
        case 6: ps->onEnable(); break;
        case 7: ps->emitParticle(Vec3(anyFloat(in), anyFloat(in), 0)); break;
        case 8: middleware::MiddlewareManager::destroyInstance(); break;  // refused during a pass
        default: break;
    }
}

// The system's draw is whole quads over vertices written in this frame's pair, their first vertices
// rising by four (a 16-bit index that wrapped would fall back).
void checkDraw() {
    middleware::MeshBuffer* mesh = middleware::MiddlewareManager::getInstance()->getMeshBuffer(5);
    if (!mesh || gWorld->custom->getIACount() == 0) return;
    InputAssembler* ia = gWorld->custom->getIA(0);
    if (!ia || ia->getCount() <= 0 || ia->getVertexBuffer() != mesh->getCurrentGLVB()) return;
    const auto start = static_cast<size_t>(ia->getStart()), count = static_cast<size_t>(ia->getCount());
    CHECK(ia->getStart() >= 0 && count % 6 == 0 && start + count <= mesh->getIB().getCurPos() / 2);
    const size_t vertices = mesh->getVB().getCurPos() / mesh->getStride();
    const uint8_t* bytes = mesh->getIB().getBuffer();
    auto index = [&](size_t i) {
        uint16_t value;
        memcpy(&value, bytes + 2 * i, 2);
        return static_cast<size_t>(value);
    };
    const size_t first = index(start);
    for (size_t q = 0; q < count / 6; ++q) {
        const size_t b = index(start + 6 * q);
        CHECK(b == first + 4 * q && b + 3 < vertices);
        const size_t expected[6] = {b, b + 1, b + 2, b + 1, b + 3, b + 2};
        for (size_t k = 0; k < 6; ++k) CHECK(index(start + 6 * q + k) == expected[k]);
    }
}

void particles(FuzzedDataProvider& in) {
    auto* ps = new ParticleSimulator();
#define SET_FROM_INPUT(name, field) ps->set_##name(anyFloat(in));
    ENGINE_PARTICLE_FLOAT_SETTINGS(SET_FROM_INPUT)
#undef SET_FROM_INPUT
    ps->set_positionType(in.ConsumeIntegralInRange(-1, 3));
    ps->set_emitterMode(in.ConsumeIntegralInRange(-1, 2));
    const bool fewParticles = in.ConsumeBool();
    ps->set_totalParticles(fewParticles ? in.ConsumeIntegralInRange<int64_t>(-2, 40) : in.ConsumeIntegral<int64_t>());
    ps->set_rotationIsDir(in.ConsumeBool());
    ps->setGravity(anyFloat(in), anyFloat(in), anyFloat(in));
    ps->setSourcePos(anyFloat(in), anyFloat(in), anyFloat(in));
    ps->setPosVar(anyFloat(in), anyFloat(in), anyFloat(in));
    auto byte = [&] { return in.ConsumeIntegral<uint8_t>(); };
    ps->setStartColor(byte(), byte(), byte(), byte());
    ps->setStartColorVar(byte(), byte(), byte(), byte());
    ps->setEndColor(byte(), byte(), byte(), byte());
    ps->setEndColorVar(byte(), byte(), byte(), byte());
    std::vector<float> uvs(in.ConsumeIntegralInRange(0, 3) ? 8 : in.ConsumeIntegralInRange<size_t>(0, 10));
    for (float& uv : uvs) uv = anyFloat(in);
    ps->updateUVs(uvs);
    ps->bindNodeProxy(gWorld->nodes[in.ConsumeIntegralInRange(0, 3) ? 0 : 1]);
    ps->setEffect(gWorld->effects[in.ConsumeIntegralInRange(0, 3) ? 0 : 1]);
    if (in.ConsumeBool()) ps->setStopCallback([&in, ps] { act(in, ps); });
    if (in.ConsumeBool()) ps->setFinishedCallback([&in, ps] { act(in, ps); });
    if (in.ConsumeIntegralInRange(0, 3)) ps->reset();
    ps->onEnable();

    const float frameTimes[] = {0.016f, 0.0333f, 0, -0.5f, 10, 1e-7f, std::numeric_limits<float>::quiet_NaN()};
    for (int frame = in.ConsumeIntegralInRange(1, 6); frame > 0; --frame) {
        if (in.ConsumeIntegralInRange(0, 7) == 0) {
            // Past the live cap at once, as a script looping over emitParticle would.
            const int n = in.ConsumeIntegralInRange(0, 20000);
            for (int i = 0; i < n; ++i) ps->emitParticle(Vec3(0, 0, 0));
        }
        if (in.ConsumeIntegralInRange(0, 5) == 0) act(in, ps);
        const float dt = in.ConsumeBool() ? frameTimes[in.ConsumeIntegralInRange<size_t>(0, 6)] : anyFloat(in);
        gWorld->custom->reset();
        // Between frames a callback may have destroyed the manager: each frame asks for the current one.
        middleware::MiddlewareManager::getInstance()->update(dt);
        middleware::MiddlewareManager::getInstance()->render(dt);
        checkDraw();
        PoolManager::getInstance()->getCurrentPool()->clear();
    }
    ps->onDisable();
    ps->setStopCallback(nullptr);
    ps->setFinishedCallback(nullptr);
    ps->release();
    PoolManager::getInstance()->getCurrentPool()->clear();
}

}  // namespace

// The script engine's own allocations are not ours to judge (the test runs suppress them the same way).
extern "C" const char* __lsan_default_suppressions() { return "leak:libnode.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Refusals are logged on standard output; libFuzzer reports on standard error.
    if (!freopen("/dev/null", "w", stdout)) return 0;
    se::ScriptEngine::getInstance()->start();
    standin::reset();
    DeviceGraphics::getInstance();
    makeWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    buffers(in);
    particles(in);
    static unsigned runs = 0;
    if (++runs % 64 == 0) se::ScriptEngine::getInstance()->garbageCollect();
    return 0;
}
