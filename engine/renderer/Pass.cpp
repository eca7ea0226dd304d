/*
 * Implements render passes whose render-state words, properties, defines and stage fall back along
 * a chain of retained parent passes. Each pass keeps 27 own words where kUnset means "inherit":
 * getState walks the chain for one word, while getStates caches the whole resolution per pass and
 * checks it against a global generation that every word setter and parent change moves on.
 * Property and define changes move a separate draw-cache generation, so renderers select their
 * program and uniforms again. Each pass's define table also yields a key, which extractDefines
 * mixes from the root of the chain down to the pass.
 */
#include "engine/renderer/Pass.h"

#include <cstring>

#include "engine/foundation/MathUtil.h"
#include "engine/gfx/GraphicsHandle.h"
#include "engine/gfx/Texture.h"
#include "engine/renderer/Retain.h"

namespace engine {
namespace renderer {

namespace {

// getStage returns a reference, so the empty result must outlive the call; a namespace-level
// string gives that.
const std::string kEmpty;
const char* const kAlphaAtlasPrefix = "CC_USE_ALPHA_ATLAS_";

}  // namespace

// Both generations start at 1 while a pass's resolved generation and a DrawCache's generation
// start at 0, so a new pass or cache never counts as current before its first fill.
uint64_t Pass::s_drawCacheGeneration = 1;
uint64_t Pass::s_statesGeneration = 1;

const int32_t Pass::kDefaultStates[Pass::kStateCount] = {
    0x405,                         // 0 cull mode: back faces
    0,                             // 1 blend off
    0x8006,                        // 2 blend equation: add
    0x302,                         // 3 source: source alpha
    0x303,                         // 4 destination: one minus source alpha
    0x8006,                        // 5 alpha equation
    0x302,                         // 6 alpha source
    0x303,                         // 7 alpha destination
    static_cast<int32_t>(0xFFFFFFFF),  // 8 blend colour: white
    0,                             // 9 depth test off
    0,                             // 10 depth write off
    0x201,                         // 11 depth function: less
    2,                             // 12 stencil test: default (on)
    0x207,                         // 13 front function: always
    0,                             // 14 front reference
    0xFF,                          // 15 front read mask
    0x1E00,                        // 16 front fail: keep
    0x1E00,                        // 17 front depth fail
    0x1E00,                        // 18 front pass
    0xFF,                          // 19 front write mask
    0x207,                         // 20 back function
    0,                             // 21 back reference
    0xFF,                          // 22 back read mask
    0x1E00,                        // 23 back fail
    0x1E00,                        // 24 back depth fail
    0x1E00,                        // 25 back pass
    0xFF,                          // 26 back write mask
};

// Every word starts unset, so a new pass takes all its words from its parent chain or from
// kDefaultStates.
Pass::Pass() { std::fill(std::begin(_states), std::end(_states), kUnset); }

Pass::Pass(const std::string& programName, Pass* parent)
    : _programName(programName), _programNameHash(hashName(programName)) {
    std::fill(std::begin(_states), std::end(_states), kUnset);
    // setParent also moves the states generation, because a new parent can change every resolved
    // word.
    setParent(parent);
}

Pass::Pass(const std::string& programName, const Properties& properties, const ValueMap& defines)
    : _programName(programName), _programNameHash(hashName(programName)), _properties(properties) {
    std::fill(std::begin(_states), std::end(_states), kUnset);
    for (const auto& entry : defines) _defines.emplace(entry.first, entry.second);
    // The key is computed after the table is filled, so it matches the copied defines.
    generateDefinesKey();
}

// Dropping the parent releases the retain and moves the states generation, so other passes resolve
// their words again.
Pass::~Pass() { setParent(nullptr); }

void Pass::setParent(Pass* parent) {
    replaceRetained(_parent, parent);
    statesChanged();
}

void Pass::copy(const Pass& other) {
    _programName = other._programName;
    _programNameHash = other._programNameHash;
    setParent(other._parent);
    _stage = other._stage;
    _stageHash = other._stageHash;
    // Copying a pass onto itself skips the table assignments and the draw-cache invalidation; the
    // other fields are rewritten with their own values.
    if (&other != this) {
        _defines = other._defines;
        _properties = other._properties;
        invalidateDrawCaches();
    }
    _definesKey = other._definesKey;
    // The own words are copied, kUnset included, not the resolved ones, so the copy still inherits
    // from the same parent.
    memmove(_states, other._states, sizeof _states);
    statesChanged();
}

void Pass::setCullMode(uint16_t mode) {
    _states[0] = mode;
    statesChanged();
}

void Pass::setBlend(bool enabled, uint16_t equation, uint16_t srcFactor, uint16_t dstFactor, uint16_t alphaEquation,
                    uint16_t srcAlphaFactor, uint16_t dstAlphaFactor, uint32_t color) {
    _states[1] = enabled ? 1 : 0;
    _states[2] = equation;
    _states[3] = srcFactor;
    _states[4] = dstFactor;
    _states[5] = alphaEquation;
    _states[6] = srcAlphaFactor;
    _states[7] = dstAlphaFactor;
    _states[8] = static_cast<int32_t>(color);
    statesChanged();
}

void Pass::setDepth(bool test, bool write, uint16_t func) {
    _states[9] = test ? 1 : 0;
    _states[10] = write ? 1 : 0;
    _states[11] = func;
    statesChanged();
}

void Pass::setStencilTest(int32_t value) {
    _states[12] = value;
    statesChanged();
}

void Pass::setStencilFront(uint16_t func, int32_t ref, uint8_t mask, uint16_t failOp, uint16_t zFailOp,
                           uint16_t zPassOp, uint8_t writeMask) {
    // Setting either stencil face forces word 12 to 1, overriding any value setStencilTest wrote
    // before.
    _states[12] = 1;
    _states[13] = func;
    _states[14] = ref;
    _states[15] = mask;
    _states[16] = failOp;
    _states[17] = zFailOp;
    _states[18] = zPassOp;
    _states[19] = writeMask;
    statesChanged();
}

void Pass::setStencilBack(uint16_t func, int32_t ref, uint8_t mask, uint16_t failOp, uint16_t zFailOp,
                          uint16_t zPassOp, uint8_t writeMask) {
    _states[12] = 1;
    _states[20] = func;
    _states[21] = ref;
    _states[22] = mask;
    _states[23] = failOp;
    _states[24] = zFailOp;
    _states[25] = zPassOp;
    _states[26] = writeMask;
    statesChanged();
}

int32_t Pass::getState(size_t index) const {
    // An out-of-range index gives 0, not kUnset, so callers never see -1 from here.
    if (index >= kStateCount) return 0;
    // Example: if this pass leaves word 11 unset and its parent sets it to 0x203, the result is
    // 0x203; if no pass sets it, the default 0x201 is returned.
    for (const Pass* pass = this; pass; pass = pass->_parent) {
        if (pass->_states[index] != kUnset) return pass->_states[index];
    }
    return kDefaultStates[index];
}

void Pass::getStates(int32_t* out) const {
    // The cached words are reused only while no pass has changed its words or parent since they
    // were resolved.
    if (_resolvedGeneration != s_statesGeneration) {
        resolveStates(_resolved);
        _resolvedGeneration = s_statesGeneration;
    }
    memcpy(out, _resolved, sizeof _resolved);
}

void Pass::resolveStates(int32_t* out) const {
    memcpy(out, _states, sizeof _states);
    // Ancestors are visited nearest first and only still-unset words are filled, so the closest
    // pass that sets a word wins.
    for (const Pass* pass = _parent; pass; pass = pass->_parent) {
        for (size_t i = 0; i < kStateCount; ++i)
            if (out[i] == kUnset) out[i] = pass->_states[i];
    }
    for (size_t i = 0; i < kStateCount; ++i)
        if (out[i] == kUnset) out[i] = kDefaultStates[i];
}

void Pass::setStage(const std::string& stage) {
    _stage = stage;
    // stageHashOf never returns 0 for a name, so 0 can mean "no stage here" and getStageHash moves
    // on to the parent.
    _stageHash = stage.empty() ? 0 : stageHashOf(stage);
}

size_t Pass::getStageHash() const {
    for (const Pass* pass = this; pass; pass = pass->_parent) {
        if (pass->_stageHash != 0) return pass->_stageHash;
    }
    return 0;
}

const std::string& Pass::getStage() const {
    for (const Pass* pass = this; pass; pass = pass->_parent) {
        if (!pass->_stage.empty()) return pass->_stage;
    }
    return kEmpty;
}

Technique::Parameter* Pass::getProperty(const std::string& name) const { return getProperty(hashName(name)); }

Technique::Parameter* Pass::getProperty(size_t nameHash) const {
    for (const Pass* pass = this; pass; pass = pass->_parent) {
        auto it = pass->_properties.find(nameHash);
        // The pointer may point into an ancestor's table, so writing through it changes that
        // ancestor and every pass that inherits from it.
        if (it != pass->_properties.end()) return const_cast<Technique::Parameter*>(&it->second);
    }
    return nullptr;
}

void Pass::setProperty(const std::string& name, const Technique::Parameter& parameter) {
    // The parameter goes into this pass's own table only and hides any parameter of the same name
    // along the chain; ancestors keep theirs.
    _properties.insert_or_assign(hashName(name), parameter);
    invalidateDrawCaches();
}

void Pass::setProperty(const std::string& name, Technique::Parameter&& parameter) {
    _properties.insert_or_assign(hashName(name), std::move(parameter));
    invalidateDrawCaches();
}

void Pass::setProperty(const std::string& name, Texture* texture) {
    const size_t hash = hashName(name);
    auto it = _properties.find(hash);
    if (it == _properties.end()) {
        const Technique::Parameter* inherited = _parent ? _parent->getProperty(hash) : nullptr;
        // A name that neither this pass nor any ancestor has is ignored: nothing is stored and no
        // cache is invalidated.
        if (!inherited) return;
        // The inherited parameter is copied first, so setting the texture below leaves the
        // ancestor's parameter untouched.
        it = _properties.emplace(hash, *inherited).first;
        invalidateDrawCaches();
    }
    Technique::Parameter& own = it->second;
    own.setTexture(texture);
    // Only a 2D texture parameter holding a texture goes on to the alpha-atlas define.
    if (own.getType() != Technique::Parameter::Type::TEXTURE_2D || !own.getValue()) return;

    const bool atlas = static_cast<Texture*>(own.getValue())->isAlphaAtlas();
    const std::string defineName = kAlphaAtlasPrefix + own.getName();
    // The define is written when the texture is an alpha atlas, or when the chain already has it
    // so it can go back to false; a plain texture with no such define adds nothing.
    if (atlas || getDefine(defineName)) define(defineName, Value(atlas));
}

const Value* Pass::getDefine(const std::string& name) const {
    for (const Pass* pass = this; pass; pass = pass->_parent) {
        auto it = pass->_defines.find(name);
        if (it != pass->_defines.end()) return &it->second;
    }
    return nullptr;
}

void Pass::define(const std::string& name, const Value& value) {
    Value& stored = _defines[name];
    // An unchanged value leaves the key and the draw caches as they are.
    if (stored == value) return;
    stored = value;
    generateDefinesKey();
    // This pass and every pass below it in a chain may now select another program.
    invalidateDrawCaches();
}

void Pass::extractChainDefines(size_t& seed, std::vector<const Defines*>& defines) const {
    // Chains are short (a variant's pass and the effect's): walk them without recursion. The seed is
    // mixed in a local and stored once, at the end.
    constexpr size_t kShortChain = 8;
    const Pass* chain[kShortChain];
    size_t length = 0;
    const Pass* pass = this;
    // The nearest passes, up to eight, are collected in order from this pass upwards; pass is left
    // pointing at the ninth when the chain is longer.
    for (; pass && length < kShortChain; pass = pass->_parent) chain[length++] = pass;
    size_t mixed = seed;
    // The ninth pass handles its own chain through extractDefines, so its seed and tables come
    // before the eight collected here.
    if (pass) pass->extractDefines(mixed, defines);  // the part of a longer chain nearer the root
    while (length > 0) {
        // Popping from the end takes the collected pass farthest from this one first, which keeps
        // the order root to leaf.
        const Pass* next = chain[--length];
        hashCombine(mixed, next->_definesKey);
        defines.push_back(&next->_defines);
    }
    seed = mixed;
}

size_t Pass::definesKeyOf(const Defines& defines) {
    // Each name is written with its length in front and each value is closed, so no two different
    // tables give the same text ({LIGHT1: 0} and {LIGHT: 10} used to).
    std::string text;
    for (const auto& entry : defines) {
        text += std::to_string(entry.first.size());
        text += ':';
        text += entry.first;
        text += '=';
        // Values enter the text as unsigned integers: {"A": 1} gives "1:A=1;", and two values with
        // the same asUnsignedInt give the same key.
        text += std::to_string(entry.second.asUnsignedInt());
        text += ';';
    }
    size_t key = 0;
    // The text hash is combined into a zero seed, so equal tables give equal keys.
    hashCombine(key, hashName(text));
    return key;
}

// Every path that changes _defines here calls this afterwards, so getDefinesKey matches the table.
void Pass::generateDefinesKey() { _definesKey = definesKeyOf(_defines); }

}  // namespace renderer
}  // namespace engine
