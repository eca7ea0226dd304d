#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/foundation/Ref.h"
#include "engine/foundation/RefVector.h"
#include "engine/foundation/Value.h"
#include "engine/renderer/Pass.h"
#include "engine/renderer/Technique.h"

namespace engine {
namespace renderer {

class Texture;

// What a renderable draws with: a list of passes. Every operation takes a pass index last: -1 selects
// every pass, 0..count-1 one pass; any other index logs and does nothing.
class EffectBase : public Ref {
public:
    ~EffectBase() override = default;

    virtual RefVector<Pass*>& getPasses() = 0;
    virtual const RefVector<Pass*>& getPasses() const = 0;

    // The first selected pass whose chain has the define; null when none.
    const Value* getDefine(const std::string& name, int passIdx = -1) const;
    void define(const std::string& name, const Value& value, int passIdx = -1);
    // The first selected pass whose chain has the property; null when none.
    Technique::Parameter* getProperty(const std::string& name, int passIdx = -1) const;
    // An own copy of the parameter in each selected pass.
    void setProperty(const std::string& name, const Technique::Parameter& parameter, int passIdx = -1);
    // The texture of an existing texture property in each selected pass.
    void setProperty(const std::string& name, Texture* texture, int passIdx = -1);
    void setCullMode(uint16_t mode, int passIdx = -1);
    void setBlend(bool enabled = false, uint16_t equation = 0x8006, uint16_t srcFactor = 1, uint16_t dstFactor = 0,
                  uint16_t alphaEquation = 0x8006, uint16_t srcAlphaFactor = 1, uint16_t dstAlphaFactor = 0,
                  uint32_t color = 0xFFFFFFFF, int passIdx = -1);
    void setStencilTest(bool enabled, int passIdx = -1);
    // The same values into the front and the back stencil of each selected pass (turning its test on).
    void setStencil(uint16_t func = 0x207, int32_t ref = 0, uint8_t mask = 0xFF, uint16_t failOp = 0x1E00,
                    uint16_t zFailOp = 0x1E00, uint16_t zPassOp = 0x1E00, uint8_t writeMask = 0xFF, int passIdx = -1);
    void setDepth(bool test = false, bool write = false, uint16_t func = 0x201, int passIdx = -1);

protected:
    EffectBase() = default;

    // Runs fn on each selected pass; logs the message with the index when it selects nothing.
    template <typename Fn>
    void forEachPass(int passIdx, const char* message, Fn&& fn) const {
        const RefVector<Pass*>& passes = getPasses();
        if (passIdx == -1) {
            for (Pass* pass : passes)
                if (fn(pass)) return;
            return;
        }
        if (passIdx < 0 || static_cast<size_t>(passIdx) >= passes.size()) {
            logPassIndex(message, passIdx);
            return;
        }
        fn(passes[static_cast<size_t>(passIdx)]);
    }
    static void logPassIndex(const char* message, int passIdx);
};

// The material asset: techniques built from a script effect record, and the current one, whose passes
// are the effect's. Known to scripts as EffectNative.
class Effect : public EffectBase {
public:
    Effect() = default;
    ~Effect() override = default;

    RefVector<Pass*>& getPasses() override;
    const RefVector<Pass*>& getPasses() const override;

    // Takes the list (each technique retained); the current technique becomes the first.
    void init(const RefVector<Technique*>& techniques);
    // A valid index becomes the current technique; others change nothing.
    void switchTechnique(int index);
    // Releases every technique.
    void clear();
    // Appends a deep copy of each technique of the other effect; the first technique becomes current.
    void copy(const Effect* other);

    const RefVector<Technique*>& getTechniques() const { return _techniques; }
    Technique* getCurrentTechnique() const { return _currentTechnique; }

private:
    RefVector<Technique*> _techniques;
    Technique* _currentTechnique = nullptr;
};

}  // namespace renderer
}  // namespace engine
