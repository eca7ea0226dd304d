#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/foundation/MathUtil.h"
#include "engine/foundation/Ref.h"
#include "engine/foundation/Value.h"
#include "engine/gfx/GraphicsHandle.h"
#include "engine/renderer/Technique.h"

namespace engine {
namespace renderer {

class Program;
class Texture;

// One draw of a mesh with one program: the program template's name, shader parameters, the defines
// that select the program variant, 27 render-state words and the stage it draws in. A pass may
// inherit from a parent pass: every property, define, word and stage it does not set is looked up
// along the chain. The parent is retained, so a chain stays whole for as long as its last pass lives.
class Pass : public Ref {
public:
    using Properties = std::unordered_map<size_t, Technique::Parameter>;
    // Ordered byte-wise by name.
    using Defines = std::map<std::string, Value>;

    static constexpr size_t kStateCount = 27;
    // A word that reads -1 is not set by this pass.
    static constexpr int32_t kUnset = -1;

    // The resolved value of every word when no pass of the chain sets it.
    static const int32_t kDefaultStates[kStateCount];

    Pass();
    Pass(const std::string& programName, Pass* parent);
    Pass(const std::string& programName, const Properties& properties, const ValueMap& defines);
    ~Pass() override;

    // Copies name, parent, stage, defines, properties and words of the other pass.
    void copy(const Pass& other);

    // Render state: each setter writes this pass's own words.
    void setCullMode(uint16_t mode);
    void setBlend(bool enabled, uint16_t equation, uint16_t srcFactor, uint16_t dstFactor, uint16_t alphaEquation,
                  uint16_t srcAlphaFactor, uint16_t dstAlphaFactor, uint32_t color);
    void setDepth(bool test, bool write, uint16_t func);
    void setStencilTest(int32_t value);
    void setStencilFront(uint16_t func, int32_t ref, uint8_t mask, uint16_t failOp, uint16_t zFailOp,
                         uint16_t zPassOp, uint8_t writeMask);
    void setStencilBack(uint16_t func, int32_t ref, uint8_t mask, uint16_t failOp, uint16_t zFailOp,
                        uint16_t zPassOp, uint8_t writeMask);
    // The word along the chain, else its default. Out-of-range indices give 0.
    int32_t getState(size_t index) const;
    // All 27 resolved words at once.
    void getStates(int32_t* out) const;
    // This pass's own word (-1 when unset).
    int32_t getOwnState(size_t index) const { return index < kStateCount ? _states[index] : kUnset; }

    // The first non-empty stage along the chain.
    const std::string& getStage() const;
    // The name hash of getStage() (0 when no pass of the chain has a stage): stages are grouped by
    // comparing it before the names.
    size_t getStageHash() const;
    void setStage(const std::string& stage);
    // The hash getStageHash() gives a stage name (never 0 for a name).
    static size_t stageHashOf(const std::string& stage) {
        const size_t hash = hashName(stage);
        return hash != 0 ? hash : 1;
    }
    const std::string& getProgramName() const { return _programName; }
    size_t getHashName() const { return _programNameHash; }
    Pass* getParent() const { return _parent; }

    // The property along the chain, by name or by its hash; null when no pass has it.
    Technique::Parameter* getProperty(const std::string& name) const;
    Technique::Parameter* getProperty(size_t nameHash) const;
    // Stores a copy in this pass's own table.
    void setProperty(const std::string& name, const Technique::Parameter& parameter);
    void setProperty(const std::string& name, Technique::Parameter&& parameter);
    // Sets the texture of an existing texture property (an inherited one gets an own copy first) and
    // keeps its alpha-atlas define in step.
    void setProperty(const std::string& name, Texture* texture);
    const Properties& getProperties() const { return _properties; }

    // The define along the chain; null when none.
    const Value* getDefine(const std::string& name) const;
    void define(const std::string& name, const Value& value);
    const Defines& getDefines() const { return _defines; }
    size_t getDefinesKey() const { return _definesKey; }

    // From the root of the chain down to this pass: mixes each pass's defines key into the seed and
    // appends its define table. A pass of its own (the usual case) is handled inline.
    void extractDefines(size_t& seed, std::vector<const Defines*>& defines) const {
        if (_parent) {
            extractChainDefines(seed, defines);
            return;
        }
        hashCombine(seed, _definesKey);
        defines.push_back(&_defines);
    }

    // The key of a define table: the hash of a text that lists every name and value, unambiguously.
    static size_t definesKeyOf(const Defines& defines);

    // What a renderer worked out when it last drew this pass: the program it selected (for the
    // renderer's defines key and the defines of the chain) and the property of each of that program's
    // uniforms. Valid while the generation is current: it moves on whenever any pass's properties or
    // defines change or a program library goes away.
    struct DrawCache {
        uint64_t generation = 0;
        const void* library = nullptr;
        uint64_t renderer = 0;  // the serial number of the renderer that filled it
        size_t rendererDefinesKey = 0;
        Program* program = nullptr;
        std::vector<const Technique::Parameter*> parameters;  // by uniform of the program
        // By uniform of the program: the renderer's record of the value it last stored under the
        // parameter's name (null without parameter).
        std::vector<void*> storedValues;
        // No parameter shares its name with a value the renderer sets for every draw itself.
        bool replayable = false;
        bool readsWorldIT = false;  // the program declares the inverse-transpose world matrix
    };
    DrawCache& drawCache() const { return _drawCache; }
    static uint64_t drawCacheGeneration() { return s_drawCacheGeneration; }
    static void invalidateDrawCaches() { ++s_drawCacheGeneration; }
    // Moves on whenever any pass's words or parent change, or a pass goes away: while it stays, every
    // pass resolves to the words it resolved to before.
    static uint64_t statesGeneration() { return s_statesGeneration; }

private:
    // extractDefines for a pass with a parent.
    void extractChainDefines(size_t& seed, std::vector<const Defines*>& defines) const;
    void setParent(Pass* parent);
    // Any pass's words or parent changed: every pass resolves its words again at the next read.
    static void statesChanged() { ++s_statesGeneration; }
    void resolveStates(int32_t* out) const;
    void generateDefinesKey();

    std::string _programName;
    size_t _programNameHash = 0;
    Pass* _parent = nullptr;  // retained
    Properties _properties;
    Defines _defines;
    size_t _definesKey = 0;
    int32_t _states[kStateCount];
    // The resolved words, valid while their generation is current.
    mutable int32_t _resolved[kStateCount] = {};
    mutable uint64_t _resolvedGeneration = 0;
    std::string _stage;
    size_t _stageHash = 0;  // of _stage; 0 when empty
    mutable DrawCache _drawCache;
    static uint64_t s_drawCacheGeneration;
    static uint64_t s_statesGeneration;  // starts at 1, above every pass's first generation
};

}  // namespace renderer
}  // namespace engine
