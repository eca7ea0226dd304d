// Technique parameters, techniques, passes, effects and variants, and the stage registry: no GL needed.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/MathUtil.h"
#include "engine/foundation/RefVector.h"
#include "engine/gfx/Texture2D.h"
#include "engine/renderer/Config.h"
#include "engine/renderer/Effect.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/Pass.h"
#include "engine/renderer/Technique.h"
#include "tests/renderer/LogCapture.h"
#include "tests/renderer/RenderFixture.h"

using namespace engine;
using namespace engine::renderer;
using Param = Technique::Parameter;
using Type = Param::Type;
using renderertest::LogCapture;

namespace {

// Each texture starts with one reference, and the destructor gives it back. The tests below read
// reference counts against that baseline of 1, so any count above it is held by a parameter, a
// copy or a pass.
struct Textures {
    Texture2D* a = new Texture2D();
    Texture2D* b = new Texture2D();
    Texture2D* c = new Texture2D();
    ~Textures() {
        a->release();
        b->release();
        c->release();
    }
};

// An autoreleased-free pass: the caller owns one reference.
Pass* rootPass(const std::string& program = "sprite", const std::string& stage = "transparent") {
    auto* pass = new Pass(program, Pass::Properties(), ValueMap());
    // Child passes built with new Pass(name, parent) report their parent's stage, which is why the
    // variant checks expect "transparent" without ever setting it.
    pass->setStage(stage);
    return pass;
}

Effect* effectOf(std::vector<Pass*> passes) { return renderertest::makeEffect(std::move(passes)); }

// Reads the i-th 4-byte word of the parameter's raw buffer as a float. memcpy sidesteps alignment
// and aliasing. For example, i = 5 reads bytes 20 to 23. The caller must ensure the value is
// non-null and at least 4 * (i + 1) bytes long.
float floatAt(const Param& p, size_t i) {
    float f;
    memcpy(&f, static_cast<const uint8_t*>(p.getValue()) + 4 * i, 4);
    return f;
}

}  // namespace

// A parameter built from a type alone has count 1 and a zeroed buffer of elements × 4 bytes, e.g.
// MAT3 is 9 floats, 36 bytes. UNKNOWN and both texture types have no buffer at all.
TEST(TechniqueParameter, DefaultValuesByType) {
    struct Case {
        Type type;
        uint16_t bytes;
        bool hasValue;
    } cases[] = {
        {Type::UNKNOWN, 0, false}, {Type::INT, 4, true},          {Type::INT3, 12, true},
        {Type::FLOAT2, 8, true},   {Type::MAT3, 36, true},        {Type::MAT4, 64, true},
        {Type::COLOR3, 12, true},  {Type::COLOR4, 16, true},      {Type::TEXTURE_2D, 0, false},
        {Type::TEXTURE_CUBE, 0, false},
    };
    for (const Case& c : cases) {
        Param p("u", c.type);
        EXPECT_EQ(p.getCount(), 1) << int(c.type);
        EXPECT_EQ(p.getBytes(), c.bytes) << int(c.type);
        EXPECT_EQ(p.getValue() != nullptr, c.hasValue) << int(c.type);
        if (c.hasValue) {
            // INT and INT3 words are read as floats too. An all-zero 32-bit pattern is +0.0f, so
            // the comparison with 0.0f still holds for integer types.
            for (size_t i = 0; i < c.bytes / 4; ++i) {
                // COLOR4 is the only type with a non-zero default: its fourth element, alpha, is
                // 1.
                float expected = (c.type == Type::COLOR4 && i == 3) ? 1.0f : 0.0f;
                EXPECT_EQ(floatAt(p, i), expected) << int(c.type) << " element " << i;
            }
        }
    }
}

// Bytes are count × elements × 4. For INT4 × 16 that is 16 × 4 × 4 = 256. The vector holds exactly
// 64 ints, so the copy stays inside it.
TEST(TechniqueParameter, ValueConstructorsCopyCountTimesElements) {
    std::vector<int32_t> ints(64, 7);
    Param int4("i", Type::INT4, ints.data(), 16);
    EXPECT_EQ(int4.getBytes(), 256);
    EXPECT_EQ(int4.getCount(), 16);

    const float twoVec3[6] = {1, 2, 3, 4, 5, 6};
    // Two FLOAT3 values are 6 floats, 24 bytes. Element 5 is the last one copied, the 6.
    Param f3("f", Type::FLOAT3, twoVec3, 2);
    EXPECT_EQ(f3.getBytes(), 24);
    EXPECT_EQ(floatAt(f3, 5), 6.0f);

    LogCapture log;
    // A value pointer of the wrong kind for the declared type is logged and leaves the value null.
    // The parameter still keeps the type it was given.
    Param wrongInt("w", Type::FLOAT, ints.data(), 1);
    Param wrongFloat("w", Type::INT, twoVec3, 1);
    std::string out = log.take();
    EXPECT_NE(out.find("W/renderer (139): This constructor only supports INT/INT2/INT3/INT4."), std::string::npos);
    EXPECT_NE(out.find("W/renderer (191): This constructor only supports FLAOT"), std::string::npos);
    EXPECT_EQ(wrongInt.getValue(), nullptr);
    EXPECT_EQ(wrongFloat.getValue(), nullptr);
    EXPECT_EQ(wrongInt.getType(), Type::FLOAT);
}

// The count field is 8-bit and the byte size 16-bit: values that do not fit are refused, never cut.
TEST(TechniqueParameter, CountAndSizeBeyondTheirFieldsAreRefused) {
    // The source buffer is large enough for the biggest case, MAT4 × 256 = 4096 floats. MAT4 × 255
    // is 255 × 16 × 4 = 65,280 bytes, inside 16 bits. MAT4 × 256 would be 65,536 bytes, one past
    // the limit. FLOAT × 256 fails on the 8-bit count instead.
    std::vector<float> values(16 * 256, 1.0f);
    struct Case {
        Type type;
        size_t count;
        bool kept;
    } cases[] = {
        {Type::FLOAT, 255, true},
        {Type::FLOAT, 256, false},  // count past 255
        {Type::MAT4, 255, true},    // 65,280 bytes still fit
        {Type::MAT4, 256, false},
    };
    for (const Case& c : cases) {
        LogCapture log;
        Param p("big", c.type, values.data(), c.count);
        std::string out = log.take();
        EXPECT_EQ(p.getValue() != nullptr, c.kept) << int(c.type) << " x " << c.count;
        if (!c.kept) {
            EXPECT_NE(out.find("refused"), std::string::npos) << out;
            EXPECT_EQ(p.getBytes(), 0);
        } else {
            // A kept parameter's size is exact, e.g. FLOAT × 255 gives 255 × 1 × 4 = 1020 bytes.
            EXPECT_EQ(p.getBytes(), c.count * Param::getElements(c.type) * 4);
        }
    }
    std::vector<int32_t> ints(4 * 300, 1);
    LogCapture log;
    // 300 INTs would take only 1200 bytes, so here the count alone triggers the refusal.
    Param ints300("many", Type::INT, ints.data(), 300);
    EXPECT_EQ(ints300.getValue(), nullptr);
    EXPECT_NE(log.take().find("refused"), std::string::npos);

    Textures t;
    // The list holds 256 entries of the same texture. If a refused list retained some of them, the
    // reference count would drift from `before`.
    std::vector<Texture*> many(256, t.a);
    const uint32_t before = t.a->getReferenceCount();
    LogCapture log2;
    Param list("textures", Type::TEXTURE_2D, many);
    EXPECT_NE(log2.take().find("refused"), std::string::npos);
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(t.a->getReferenceCount(), before);
}

// Every parameter or copy holding a texture adds one reference on top of the baseline. Destroying
// it removes that reference again.
TEST(TechniqueParameter, TexturesAreRetainedByListsAndCopies) {
    Textures t;
    {
        Param empty("t", Type::TEXTURE_2D, std::vector<Texture*>{});
        EXPECT_EQ(empty.getCount(), 0);
        EXPECT_EQ(empty.getValue(), nullptr);
    }
    {
        // After this line t.b has 2 references: the baseline and `three`. The copy makes 3.
        // Assigning into `assigned` adds a fourth holder, so t.c reaches 4.
        Param three("t", Type::TEXTURE_2D, std::vector<Texture*>{t.a, t.b, t.c});
        EXPECT_EQ(three.getCount(), 3);
        EXPECT_EQ(t.b->getReferenceCount(), 2u);
        Param copy(three);
        EXPECT_EQ(t.b->getReferenceCount(), 3u);
        EXPECT_EQ(copy.getTextureArray(), (std::vector<Texture*>{t.a, t.b, t.c}));
        Param& itself = copy;
        // Self-assignment must not release before retaining, or the count would fall below 3 and
        // the texture could be freed.
        copy = itself;  // nothing changes
        EXPECT_EQ(t.b->getReferenceCount(), 3u);
        Param assigned;
        assigned = three;
        EXPECT_EQ(t.c->getReferenceCount(), 4u);
    }
    // All four parameters are out of scope here, so the counts are back at the baseline.
    EXPECT_EQ(t.a->getReferenceCount(), 1u);
    {
        // A list of one texture holds it like a single-texture parameter, and frees it alike.
        Param one("t", Type::TEXTURE_2D, std::vector<Texture*>{t.a});
        // A one-texture list exposes the texture itself through getValue, the same as the
        // single-texture constructor.
        EXPECT_EQ(one.getValue(), t.a);
        EXPECT_EQ(one.getTexture(0), t.a);
        Param copy = one;
        // Three references: the baseline, `one` and its copy.
        EXPECT_EQ(t.a->getReferenceCount(), 3u);
    }
    EXPECT_EQ(t.a->getReferenceCount(), 1u);
}

TEST(TechniqueParameter, SetTextureOnlyForTexture2D) {
    Textures t;
    Param color("c", Type::FLOAT4);
    LogCapture log;
    // On a non-texture parameter, setTexture only logs. The float buffer keeps its 16 bytes and
    // the texture gains no reference.
    color.setTexture(t.a);
    EXPECT_NE(log.take().find("D/renderer (413): Not support Parameter::setValue with type : 16"), std::string::npos);
    EXPECT_EQ(color.getBytes(), 16);
    EXPECT_EQ(t.a->getReferenceCount(), 1u);

    Param tex("t", Type::TEXTURE_2D, t.a);
    // Setting the texture already held does not add a reference; the count stays at baseline plus
    // one. Switching to t.b then releases t.a and retains t.b.
    tex.setTexture(t.a);
    EXPECT_EQ(t.a->getReferenceCount(), 2u);
    tex.setTexture(t.b);
    EXPECT_EQ(t.a->getReferenceCount(), 1u);
    EXPECT_EQ(t.b->getReferenceCount(), 2u);
    EXPECT_EQ(tex.getValue(), t.b);
}

TEST(Technique, IdsCountUpAndCopiesKeepThem) {
    RefVector<Pass*> passes;
    Pass* p = rootPass();
    passes.pushBack(p);
    // From here the RefVector holds the only reference the test made. Each Technique retains the
    // pass as well, so the count reaches 3 after two techniques.
    p->release();
    auto* first = new Technique(passes);
    auto* second = new Technique(passes);
    // Each new technique takes the next id from a shared counter, so consecutive constructions
    // differ by 1.
    EXPECT_EQ(second->getId(), first->getId() + 1);
    EXPECT_EQ(p->getReferenceCount(), 3u);

    // A default-constructed technique has id 0. copy() takes over the source's id but builds new
    // Pass objects with the same program names.
    auto* copy = new Technique();
    EXPECT_EQ(copy->getId(), 0u);
    copy->copy(*second);
    EXPECT_EQ(copy->getId(), second->getId());
    ASSERT_EQ(copy->getPasses().size(), 1u);
    EXPECT_NE(copy->getPasses()[0], p);
    EXPECT_EQ(copy->getPasses()[0]->getProgramName(), "sprite");
    // Copying a technique onto itself rebuilds its passes from its own. The count stays 1 rather
    // than doubling.
    copy->copy(*copy);  // itself: a fresh copy of its own passes
    EXPECT_EQ(copy->getPasses().size(), 1u);
    first->release();
    second->release();
    copy->release();
}

// A pass's state is an array of Pass::kStateCount words. A root pass with nothing set resolves
// every word to kDefaultStates.
TEST(Pass, WordsResolveAlongTheChain) {
    Pass* root = rootPass();
    for (size_t i = 0; i < Pass::kStateCount; ++i) EXPECT_EQ(root->getState(i), Pass::kDefaultStates[i]) << i;
    EXPECT_EQ(root->getState(12), 2);

    root->setBlend(true, 0x8006, 1, 0x303, 0x8006, 1, 0x303, 0x11223344);
    root->setStencilTest(0);
    auto* variant = new Pass(root->getProgramName(), root);
    // The variant has set nothing yet, so word 1 (blend enable) and word 8 (blend colour) come
    // from root.
    EXPECT_EQ(variant->getState(1), 1);
    EXPECT_EQ(variant->getState(8), 0x11223344);
    variant->setBlend(false, 0x8006, 0x302, 0x303, 0x8006, 0x302, 0x303, 0xFFFFFFFF);
    EXPECT_EQ(variant->getState(1), 0);
    EXPECT_EQ(root->getState(1), 1);
    // White (-1) reads as unset: inherited from the parent.
    EXPECT_EQ(variant->getState(8), 0x11223344);

    // The root switched word 12 off with setStencilTest(0). Setting the variant's front stencil
    // sets word 12 to 1 on the variant itself and fills the front words: reference at 14, write
    // mask at 19.
    EXPECT_EQ(variant->getState(12), 0);
    variant->setStencilFront(0x202, 3, 0x0F, 0x1E01, 0x1E00, 0x1E02, 0xF0);
    EXPECT_EQ(variant->getState(12), 1);
    EXPECT_EQ(variant->getState(14), 3);
    EXPECT_EQ(variant->getState(19), 0xF0);
    // Word 20 is the first back-side word. Neither pass set it, so it resolves to the default.
    EXPECT_EQ(variant->getState(20), 0x207);  // back untouched: default

    EXPECT_EQ(variant->getStage(), "transparent");
    EXPECT_EQ(variant->getProgramName(), "sprite");
    // The parent lives as long as the child does.
    EXPECT_EQ(root->getReferenceCount(), 2u);
    root->release();
    // The test no longer holds a reference to root. The variant's reference keeps it alive, so
    // reading through getParent stays valid.
    EXPECT_EQ(variant->getParent()->getState(1), 1);
    variant->release();
}

TEST(Pass, AllWordsAtOnceFollowEveryChangeAlongTheChain) {
    Pass* root = rootPass();
    auto* variant = new Pass(root->getProgramName(), root);
    // A parentless pass on a different program, used as the source of the last change in the list.
    auto* other = new Pass("other", nullptr);
    other->setCullMode(0x404);
    // getStates fills every word at once. For each word it must give what getState resolves,
    // however the chain has changed.
    auto expectResolved = [](const Pass* pass, const char* after) {
        int32_t words[Pass::kStateCount];
        pass->getStates(words);
        for (size_t i = 0; i < Pass::kStateCount; ++i) EXPECT_EQ(words[i], pass->getState(i)) << after << ", word " << i;
    };
    expectResolved(variant, "start");
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"parent cull", [&] { root->setCullMode(0x405); }},
        {"parent blend", [&] { root->setBlend(true, 0x8006, 1, 0x303, 0x8006, 1, 0x303, 0x11223344); }},
        {"parent depth", [&] { root->setDepth(true, true, 0x203); }},
        {"parent stencil test", [&] { root->setStencilTest(0); }},
        {"parent stencil front", [&] { root->setStencilFront(0x202, 3, 0x0F, 0x1E01, 0x1E00, 0x1E02, 0xF0); }},
        {"parent stencil back", [&] { root->setStencilBack(0x203, 4, 0x0E, 0x1E02, 0x1E01, 0x1E00, 0xE0); }},
        {"own cull", [&] { variant->setCullMode(0); }},
        {"copy of another chain", [&] { variant->copy(*other); }},
    };
    // The changes apply cumulatively in list order, and both passes are checked after each one.
    // The final copy must replace the variant's chain rather than merge into it.
    for (const auto& change : changes) {
        change.second();
        expectResolved(variant, change.first);
        expectResolved(root, change.first);
    }
    // Copying a parentless pass leaves the variant parentless, with word 0 taken from `other`.
    EXPECT_EQ(variant->getParent(), nullptr);
    EXPECT_EQ(variant->getState(0), 0x404);
    other->release();
    variant->release();
    root->release();
}

// A pass's defines key covers only the defines set on that pass. Defines on the root leave the
// child's key at 0 until the child defines something.
TEST(Pass, DefinesKeyFollowsOwnDefinesOnly) {
    Pass* root = rootPass();
    auto* child = new Pass("sprite", root);
    EXPECT_EQ(child->getDefinesKey(), 0u);
    root->define("A", Value(true));
    EXPECT_EQ(child->getDefinesKey(), 0u);

    child->define("X", Value(true));
    const size_t keyTrue = child->getDefinesKey();
    EXPECT_NE(keyTrue, 0u);
    child->define("X", Value(true));
    EXPECT_EQ(child->getDefinesKey(), keyTrue);
    child->define("X", Value(1));
    EXPECT_EQ(child->getDefine("X")->getType(), Value::Type::INTEGER);
    // The key compares the value as a number: true and 1 hash alike, and so do 2.5 and 2. That is
    // why both pairs of asserts expect equal keys.
    EXPECT_EQ(child->getDefinesKey(), keyTrue);  // both are 1
    child->define("X", Value(2.5));
    const size_t key25 = child->getDefinesKey();
    child->define("X", Value(2));
    EXPECT_EQ(child->getDefinesKey(), key25);
    // getDefine, unlike the key, looks up the parent chain: "A" is found on root. An unknown name
    // returns null.
    EXPECT_EQ(child->getDefine("A")->asBool(), true);
    EXPECT_EQ(child->getDefine("missing"), nullptr);
    child->release();
    root->release();
}

// Names and numbers used to run together: {LIGHT1: 0} and {LIGHT: 10} gave one key, so one pass got the
// other's program.
TEST(Pass, DefinesKeysKeepNamesAndNumbersApart) {
    // In the first case, writing name then number runs both maps together as "LIGHT10". The key
    // has to separate them.
    struct Case {
        Pass::Defines a, b;
    } cases[] = {
        {{{"LIGHT1", Value(0)}}, {{"LIGHT", Value(10)}}},
        {{{"A", Value(1)}, {"B", Value(2)}}, {{"A", Value(12)}}},
        {{{"AB", Value(1)}}, {{"A", Value(0)}, {"B1", Value(0)}}},
    };
    for (const Case& c : cases) EXPECT_NE(Pass::definesKeyOf(c.a), Pass::definesKeyOf(c.b));
}

// extractDefines appends each pass's table from the root down. It mixes each key into the caller's
// seed with hashCombine in the same order, starting from the seed's current value, 42.
TEST(Pass, ExtractDefinesWalksFromTheRoot) {
    Pass* root = rootPass();
    root->define("R", Value(1));
    auto* child = new Pass("sprite", root);
    child->define("C", Value(1));
    size_t seed = 42;
    std::vector<const Pass::Defines*> tables;
    child->extractDefines(seed, tables);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0], &root->getDefines());
    EXPECT_EQ(tables[1], &child->getDefines());
    size_t expected = 42;
    hashCombine(expected, root->getDefinesKey());
    hashCombine(expected, child->getDefinesKey());
    EXPECT_EQ(seed, expected);
    child->release();
    root->release();
}

// A lone pass, short chains and chains longer than the walk keeps at hand (eight passes) all mix their
// keys root first into the seed and append every table, root first, after what the list holds.
TEST(Pass, ExtractDefinesOverChainsOfEveryLength) {
    for (size_t length : {1u, 2u, 8u, 9u, 12u, 17u}) {
        std::vector<Pass*> chain{rootPass()};
        while (chain.size() < length) chain.push_back(new Pass("sprite", chain.back()));
        // Each pass gets its own define, so every key differs. A table or key taken out of order
        // would change the result.
        for (size_t i = 0; i < length; ++i) chain[i]->define("D" + std::to_string(i), Value(static_cast<int>(i) + 1));
        size_t seed = 7, expected = 7;
        // The list starts with a null entry, which shows that tables are appended after existing
        // entries and never overwrite them.
        std::vector<const Pass::Defines*> tables{nullptr};
        chain.back()->extractDefines(seed, tables);
        ASSERT_EQ(tables.size(), length + 1) << length;
        EXPECT_EQ(tables[0], nullptr) << length;
        for (size_t i = 0; i < length; ++i) {
            EXPECT_EQ(tables[i + 1], &chain[i]->getDefines()) << length << " " << i;
            hashCombine(expected, chain[i]->getDefinesKey());
        }
        EXPECT_EQ(seed, expected) << length;
        // The chain is released from the child upward.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->release();
    }
}

TEST(Pass, TexturePropertiesAndTheAlphaAtlasDefine) {
    Textures t;
    // Only t.b is an alpha-atlas texture. The atlas define is expected to follow whichever texture
    // mainTexture holds.
    t.b->setAlphaAtlas(true);
    Pass* root = nullptr;
    {
        Pass::Properties props;
        props.emplace(hashName("mainTexture"), Param("mainTexture", Type::TEXTURE_2D, t.a));
        root = new Pass("sprite", props, ValueMap());
    }
    auto* child = new Pass("sprite", root);

    // Setting a property that no pass in the chain declares does nothing, so the child still owns
    // no properties.
    child->setProperty("nothing", t.b);
    EXPECT_EQ(child->getProperties().size(), 0u);

    child->setProperty("mainTexture", t.c);  // inherited: an own copy, the parent keeps its texture
    EXPECT_EQ(child->getProperty("mainTexture")->getValue(), t.c);
    EXPECT_EQ(root->getProperty("mainTexture")->getValue(), t.a);
    EXPECT_EQ(child->getDefine("CC_USE_ALPHA_ATLAS_mainTexture"), nullptr);  // no atlas, never defined

    child->setProperty("mainTexture", t.b);
    ASSERT_NE(child->getDefine("CC_USE_ALPHA_ATLAS_mainTexture"), nullptr);
    EXPECT_TRUE(child->getDefine("CC_USE_ALPHA_ATLAS_mainTexture")->asBool());
    child->setProperty("mainTexture", t.c);
    // Once created, the atlas define stays on the pass. Setting a non-atlas texture switches it to
    // false instead of removing it.
    EXPECT_FALSE(child->getDefine("CC_USE_ALPHA_ATLAS_mainTexture")->asBool());
    child->release();
    root->release();
    // With both passes released, every reference they took on t.a and t.c is returned.
    EXPECT_EQ(t.a->getReferenceCount(), 1u);
    EXPECT_EQ(t.c->getReferenceCount(), 1u);
}

TEST(Pass, CopyOntoItselfKeepsEverything) {
    Pass* pass = rootPass();
    pass->define("D", Value(3));
    pass->setProperty("p", Param("p", Type::FLOAT));
    pass->setCullMode(0);
    // Copying a pass onto itself must keep its defines, properties and state words rather than
    // clearing them first.
    pass->copy(*pass);
    EXPECT_EQ(pass->getDefine("D")->asInt(), 3);
    EXPECT_NE(pass->getProperty("p"), nullptr);
    EXPECT_EQ(pass->getState(0), 0);
    pass->release();
}

TEST(Effect, PassIndexSelectsAllOneOrNone) {
    Pass* first = rootPass();
    Pass* second = rootPass();
    second->define("X", Value(7));
    Effect* effect = effectOf({first, second});

    // Pass index -1 means every pass. A lookup with -1 finds X, which is defined only on the
    // second pass.
    EXPECT_EQ(effect->getDefine("X", -1)->asInt(), 7);
    LogCapture log;
    EXPECT_EQ(effect->getDefine("X", 5), nullptr);
    effect->setBlend(true, 0x8006, 1, 1, 0x8006, 1, 1, 0, 2);
    effect->setDepth(true, true, 0x203, -2);
    std::string out = log.take();
    EXPECT_NE(out.find("D/renderer (43): EffectBase::getDefine error passIdx [5]"), std::string::npos);
    EXPECT_NE(out.find("D/renderer (167): EffectBase::setBlend error passIdx [2]"), std::string::npos);
    EXPECT_NE(out.find("D/renderer (222): EffectBase::setDepth error passIdx [-2]"), std::string::npos);
    // The out-of-range setBlend with index 2 touched nothing, so the first pass still has blending
    // off.
    EXPECT_EQ(first->getState(1), 0);

    // setStencil with index 0 writes to the first pass only. It turns word 12 on and sets the same
    // function on both the front (13) and back (20) words. The second pass's own words stay
    // kUnset.
    effect->setStencil(0x202, 1, 0xFF, 0x1E00, 0x1E00, 0x1E01, 0xFF, 0);
    EXPECT_EQ(first->getOwnState(12), 1);
    EXPECT_EQ(first->getOwnState(13), 0x202);
    EXPECT_EQ(first->getOwnState(20), 0x202);
    EXPECT_EQ(second->getOwnState(12), Pass::kUnset);

    effect->setStencilTest(false);
    EXPECT_EQ(first->getState(12), 0);
    EXPECT_EQ(second->getState(12), 0);
    // Calling setBlend with no arguments writes explicit own values, including 0 in word 1. It
    // does not reset the words to unset.
    effect->setBlend();  // the defaults turn blending off everywhere
    EXPECT_EQ(second->getOwnState(1), 0);
    EXPECT_EQ(second->getOwnState(4), 0);
    effect->release();
}

TEST(Effect, TechniquesInitSwitchClearAndCopy) {
    Effect* effect = effectOf({rootPass("a"), rootPass("b")});
    Technique* firstTech = effect->getCurrentTechnique();
    auto* other = new Technique(RefVector<Pass*>());
    RefVector<Technique*> two = effect->getTechniques();
    two.pushBack(other);
    other->release();
    effect->init(two);
    // Index 2 and index -1 are out of range, so the current technique stays put. Index 1 selects
    // the empty technique and the pass list becomes empty.
    effect->switchTechnique(2);
    EXPECT_EQ(effect->getCurrentTechnique(), firstTech);
    effect->switchTechnique(-1);
    EXPECT_EQ(effect->getCurrentTechnique(), firstTech);
    effect->switchTechnique(1);
    EXPECT_EQ(effect->getPasses().size(), 0u);

    auto* copy = new Effect();
    copy->copy(effect);
    ASSERT_EQ(copy->getTechniques().size(), 2u);
    // A copied effect starts on its first technique, even though the source was switched to the
    // second.
    EXPECT_EQ(copy->getCurrentTechnique(), copy->getTechniques()[0]);
    ASSERT_EQ(copy->getPasses().size(), 2u);
    EXPECT_NE(copy->getPasses()[0], effect->getTechniques()[0]->getPasses()[0]);
    EXPECT_EQ(copy->getPasses()[1]->getProgramName(), "b");

    // Copying an effect onto itself copies each of its techniques once.
    copy->copy(copy);
    // Self-copy appends a copy of each of the two techniques, giving 4.
    EXPECT_EQ(copy->getTechniques().size(), 4u);

    effect->init(RefVector<Technique*>());
    EXPECT_EQ(effect->getCurrentTechnique(), nullptr);
    EXPECT_TRUE(effect->getPasses().empty());
    LogCapture log;
    effect->define("X", Value(1));
    effect->setProperty("p", Param("p", Type::FLOAT));
    // With no current technique, define and setProperty do nothing and log nothing.
    EXPECT_EQ(log.take(), "");
    copy->clear();
    EXPECT_TRUE(copy->getPasses().empty());
    copy->release();
    effect->release();
}

TEST(EffectVariant, PassesInheritAndCopiesKeepOverrides) {
    Effect* effect = effectOf({rootPass("a"), rootPass("b"), rootPass("c")});
    // The variant builds one child pass per effect pass, parented to it, so all its words resolve
    // to the effect's values until overridden.
    auto* variant = new EffectVariant(effect);
    ASSERT_EQ(variant->getPasses().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(variant->getPasses()[i]->getParent(), effect->getPasses()[i]);
        for (size_t w = 0; w < Pass::kStateCount; ++w)
            EXPECT_EQ(variant->getPasses()[i]->getState(w), effect->getPasses()[i]->getState(w));
    }
    // Index 1 overrides blending on the second variant pass only.
    variant->setBlend(true, 0x8006, 1, 1, 0x8006, 1, 1, 0x01020304, 1);
    variant->updateHash(3.5);

    auto* copy = new EffectVariant();
    copy->copy(variant);
    EXPECT_EQ(copy->getEffect(), effect);
    // The hash set by updateHash is not copied; the copy starts at 0. Overrides do come across, on
    // new passes that share the effect's passes as parents.
    EXPECT_EQ(copy->getHash(), 0);
    EXPECT_EQ(copy->getPasses()[1]->getState(8), 0x01020304);
    EXPECT_EQ(copy->getPasses()[1]->getParent(), effect->getPasses()[1]);
    EXPECT_NE(copy->getPasses()[1], variant->getPasses()[1]);

    Pass* kept = copy->getPasses()[0];
    copy->copy(copy);  // itself: nothing changes
    EXPECT_EQ(copy->getPasses()[0], kept);
    EXPECT_EQ(copy->getPasses().size(), 3u);

    // Dropping the effect also drops the variant's passes.
    copy->setEffect(nullptr);
    EXPECT_TRUE(copy->getPasses().empty());
    EXPECT_EQ(copy->getEffect(), nullptr);
    copy->release();
    variant->release();
    effect->release();
}

// A variant used to keep neither its effect nor the effect's passes: once the effect went (or was
// cleared) it drew through freed passes. Both are retained now (ASan watches the reads below).
TEST(EffectVariant, OutlivesItsEffectAndTheEffectsClear) {
    Effect* effect = effectOf({rootPass("a")});
    effect->getPasses()[0]->setCullMode(0);
    auto* variant = new EffectVariant(effect);
    const uint32_t effectRefs = effect->getReferenceCount();
    // Two references on the effect: the test's and the variant's.
    EXPECT_EQ(effectRefs, 2u);
    effect->clear();
    effect->release();
    // The effect is cleared and released, yet the variant's pass still reads its cull word and the
    // stage inherited from the effect's pass.
    EXPECT_EQ(variant->getPasses()[0]->getState(0), 0);
    EXPECT_EQ(variant->getPasses()[0]->getStage(), "transparent");
    EXPECT_EQ(variant->getEffect()->getPasses().size(), 0u);
    variant->release();
}

TEST(Config, StagesGetBitsInOrder) {
    const int32_t before = Config::getStageCount();
    // The stage registry is global and persists across tests. Putting the current count in the
    // prefix gives fresh names on every run within the process.
    const std::string prefix = "stage-test-" + std::to_string(before) + "-";
    Config::addStage(prefix + "opaque");
    Config::addStage(prefix + "transparent");
    // Adding a name twice does not create a second stage, so the count grows by 2.
    Config::addStage(prefix + "opaque");
    EXPECT_EQ(Config::getStageCount(), before + 2);
    const int32_t opaque = Config::getStageID(prefix + "opaque");
    const int32_t transparent = Config::getStageID(prefix + "transparent");
    EXPECT_EQ(static_cast<uint32_t>(transparent),
              opaque == INT32_MIN ? 1u : static_cast<uint32_t>(opaque) << 1);
    // getStageIDs combines the bits of the names it knows and skips unknown ones. An empty list
    // gives 0, while getStageID returns -1 for an unknown name.
    EXPECT_EQ(Config::getStageIDs({prefix + "transparent", "missing"}), static_cast<uint32_t>(transparent));
    EXPECT_EQ(Config::getStageID("never-added"), -1);
    EXPECT_EQ(Config::getStageIDs({}), 0u);
    // The 33rd stage added gets the same bit as the first of those 33.
    for (int i = 0; i <= 32; ++i) Config::addStage(prefix + "wrap" + std::to_string(i));
    EXPECT_EQ(Config::getStageID(prefix + "wrap0"), Config::getStageID(prefix + "wrap32"));
    EXPECT_NE(Config::getStageID(prefix + "wrap0"), Config::getStageID(prefix + "wrap1"));
}
