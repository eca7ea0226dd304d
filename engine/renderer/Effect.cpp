/*
 * Gives effects and effect variants one way to read and change pass state, and lets an effect
 * switch between techniques. EffectBase runs every define, property and render-state call through
 * forEachPass. Index -1 visits every pass. A getter stops at the first pass that answers, and a
 * setter visits them all. Effect takes its passes from its current technique. EffectVariant builds
 * passes of its own whose parents are the effect's passes, so per-renderer overrides land in the
 * variant.
 */
#include "engine/renderer/Effect.h"

#include <new>

#include "engine/foundation/Log.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/Retain.h"

namespace engine {
namespace renderer {

namespace {
// The list is allocated once and never deleted, so references returned to callers stay valid
// during static destruction.
const RefVector<Pass*>& emptyPasses() {
    static const RefVector<Pass*>* empty = new RefVector<Pass*>();  // lives until process exit
    return *empty;
}
}  // namespace

void EffectBase::logPassIndex(const char* message, int passIdx) { engine::log(message, passIdx); }

const Value* EffectBase::getDefine(const std::string& name, int passIdx) const {
    const Value* found = nullptr;
    // The lambda returns true once a pass has the define, which ends the walk over all passes at
    // that first pass.
    forEachPass(passIdx, "D/renderer (43): EffectBase::getDefine error passIdx [%d]\n", [&](Pass* pass) {
        found = pass->getDefine(name);
        return found != nullptr;
    });
    return found;
}

void EffectBase::define(const std::string& name, const Value& value, int passIdx) {
    forEachPass(passIdx, "D/renderer (66): EffectBase::define error passIdx [%d]\n", [&](Pass* pass) {
        pass->define(name, value);
        // Returning false keeps the walk going, so with index -1 every pass gets the define.
        return false;
    });
}

Technique::Parameter* EffectBase::getProperty(const std::string& name, int passIdx) const {
    Technique::Parameter* found = nullptr;
    forEachPass(passIdx, "D/renderer (86): EffectBase::getProperty error passIdx [%d]\n", [&](Pass* pass) {
        found = pass->getProperty(name);
        // With index -1 the first pass holding the property wins, and later passes are not asked.
        return found != nullptr;
    });
    return found;
}

void EffectBase::setProperty(const std::string& name, const Technique::Parameter& parameter, int passIdx) {
    forEachPass(passIdx, "D/renderer (109): EffectBase::setProperty error passIdx [%d]\n", [&](Pass* pass) {
        pass->setProperty(name, parameter);
        return false;
    });
}

void EffectBase::setProperty(const std::string& name, Texture* texture, int passIdx) {
    forEachPass(passIdx, "D/renderer (129): EffectBase::setProperty error passIdx [%d]\n", [&](Pass* pass) {
        pass->setProperty(name, texture);
        return false;
    });
}

void EffectBase::setCullMode(uint16_t mode, int passIdx) {
    forEachPass(passIdx, "D/renderer (149): EffectBase::setCullMode error passIdx [%d]\n", [&](Pass* pass) {
        pass->setCullMode(mode);
        return false;
    });
}

void EffectBase::setBlend(bool enabled, uint16_t equation, uint16_t srcFactor, uint16_t dstFactor,
                          uint16_t alphaEquation, uint16_t srcAlphaFactor, uint16_t dstAlphaFactor, uint32_t color,
                          int passIdx) {
    forEachPass(passIdx, "D/renderer (167): EffectBase::setBlend error passIdx [%d]\n", [&](Pass* pass) {
        pass->setBlend(enabled, equation, srcFactor, dstFactor, alphaEquation, srcAlphaFactor, dstAlphaFactor, color);
        return false;
    });
}

void EffectBase::setStencilTest(bool enabled, int passIdx) {
    forEachPass(passIdx, "D/renderer (185): EffectBase::setStencilTest error passIdx [%d]\n", [&](Pass* pass) {
        // Pass takes a number here, so the flag is passed as 1 or 0.
        pass->setStencilTest(enabled ? 1 : 0);
        return false;
    });
}

void EffectBase::setStencil(uint16_t func, int32_t ref, uint8_t mask, uint16_t failOp, uint16_t zFailOp,
                            uint16_t zPassOp, uint8_t writeMask, int passIdx) {
    forEachPass(passIdx, "D/renderer (203): EffectBase::setStencil error passIdx [%d]\n", [&](Pass* pass) {
        pass->setStencilFront(func, ref, mask, failOp, zFailOp, zPassOp, writeMask);
        pass->setStencilBack(func, ref, mask, failOp, zFailOp, zPassOp, writeMask);
        return false;
    });
}

void EffectBase::setDepth(bool test, bool write, uint16_t func, int passIdx) {
    forEachPass(passIdx, "D/renderer (222): EffectBase::setDepth error passIdx [%d]\n", [&](Pass* pass) {
        pass->setDepth(test, write, func);
        return false;
    });
}

// ---- Effect ----

RefVector<Pass*>& Effect::getPasses() {
    // Without a current technique, for example before init or after clear, the shared empty list
    // stands in. Nothing may be added to it through this reference.
    if (_currentTechnique) return _currentTechnique->getPasses();
    return const_cast<RefVector<Pass*>&>(emptyPasses());
}

const RefVector<Pass*>& Effect::getPasses() const {
    return _currentTechnique ? _currentTechnique->getPasses() : emptyPasses();
}

void Effect::init(const RefVector<Technique*>& techniques) {
    // Assigning the list to itself would gain nothing, so that case returns early and the current
    // technique stays as it is.
    if (&techniques == &_techniques) return;
    _techniques = techniques;
    // An empty list leaves no current technique, so getPasses falls back to the empty list.
    _currentTechnique = _techniques.empty() ? nullptr : _techniques[0];
}

void Effect::switchTechnique(int index) {
    // An index such as 3 on a list of three techniques is ignored, and so is -1.
    if (index < 0 || static_cast<size_t>(index) >= _techniques.size()) return;
    _currentTechnique = _techniques[static_cast<size_t>(index)];
}

void Effect::clear() {
    // The pointer is cleared before the list releases its techniques, so it never points at a
    // released one.
    _currentTechnique = nullptr;
    _techniques.clear();
}

void Effect::copy(const Effect* other) {
    if (!other) return;
    // A snapshot of the other's list: copying an effect onto itself copies each technique once.
    const std::vector<Technique*> sources = other->_techniques.getData();
    for (Technique* source : sources) {
        auto* technique = new (std::nothrow) Technique();
        // A technique that fails to allocate is skipped, and the others are still copied.
        if (!technique) continue;
        technique->copy(*source);
        _techniques.pushBack(technique);
        // Drops the reference taken by new, which leaves the list as the technique's only owner.
        technique->release();
    }
    _currentTechnique = _techniques.empty() ? nullptr : _techniques[0];
}

// ---- EffectVariant ----

EffectVariant::EffectVariant(Effect* effect) { setEffect(effect); }

EffectVariant::~EffectVariant() {
    // The variant's passes, whose parents are the effect's passes, are dropped before the effect
    // itself is released.
    _passes.clear();
    retainEffect(nullptr);
}

void EffectVariant::retainEffect(Effect* effect) { replaceRetained(_effect, effect); }

void EffectVariant::setEffect(Effect* effect) {
    retainEffect(effect);
    RefVector<Pass*> passes;
    if (effect) {
        const RefVector<Pass*>& sources = effect->getPasses();
        passes.reserve(sources.size());
        for (Pass* source : sources) {
            // Each new pass takes the effect pass as its parent and the same program name, so it
            // inherits everything until overridden.
            auto* pass = new (std::nothrow) Pass(source->getProgramName(), source);
            if (!pass) continue;
            passes.pushBack(pass);
            pass->release();
        }
    }
    // The list is filled locally and then moved in whole, so the old passes are released only
    // after the new ones exist.
    _passes = std::move(passes);
}

void EffectVariant::copy(const EffectVariant* other) {
    // A self-copy would replace the passes with copies of themselves, so it returns early like a
    // null source.
    if (!other || other == this) return;
    retainEffect(other->_effect);
    _passes = copyPasses(other->_passes);
}

}  // namespace renderer
}  // namespace engine
