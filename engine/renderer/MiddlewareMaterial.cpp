/*
 * Helps a skeleton display fill in its materials. blendFactors maps a blend kind to GL factors,
 * templateHashPart folds a hash into 32 bits, and updateMaterial keeps one effect variant per
 * material index.
 */
#include "engine/renderer/MiddlewareMaterial.h"

#include <cmath>

#include "engine/gfx/Texture2D.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/EffectVariant.h"

namespace engine {
namespace renderer {
namespace middleware {

namespace {

constexpr uint16_t kOne = 1;
constexpr uint16_t kSrcAlpha = 0x0302;
constexpr uint16_t kOneMinusSrcAlpha = 0x0303;
constexpr uint16_t kOneMinusSrcColor = 0x0301;
constexpr uint16_t kDstColor = 0x0306;
constexpr uint16_t kFuncAdd = 0x8006;

}  // namespace

BlendFactors blendFactors(BlendKind kind, bool premultipliedAlpha) {
    switch (kind) {
        // With premultiplied alpha the colour already carries alpha, so the source factor is one.
        case BlendKind::Additive: return {premultipliedAlpha ? kOne : kSrcAlpha, kOne};
        case BlendKind::Multiply: return {kDstColor, kOneMinusSrcAlpha};
        case BlendKind::Screen: return {kOne, kOneMinusSrcColor};
        case BlendKind::Normal: break;
    }
    return {premultipliedAlpha ? kOne : kSrcAlpha, kOneMinusSrcAlpha};
}

uint32_t templateHashPart(double templateHash) {
    // Example: -1.5 truncates to -1, fmod keeps -1, and adding 2^32 gives 4294967295.
    double whole = std::trunc(templateHash);
    whole = std::isfinite(whole) ? std::fmod(whole, 4294967296.0) : 0;
    if (whole < 0) whole += 4294967296.0;
    return static_cast<uint32_t>(whole);
}

void updateMaterial(CustomAssembler* assembler, std::size_t index, EffectVariant* effectTemplate,
                    uint32_t templateVersion, std::vector<uint32_t>& versions, Texture2D* texture,
                    BlendFactors blend, double hash) {
    // Missing version entries start at 0, so a template whose version is 0 counts as seen already.
    if (versions.size() <= index) versions.resize(index + 1, 0);
    EffectVariant* variant = assembler->getEffect(index);
    bool fresh = false;
    if (!variant) {
        variant = new EffectVariant();
        // The assembler is expected to keep the autoreleased variant once updateEffect hands it
        // over.
        variant->autorelease();
        variant->copy(effectTemplate);
        assembler->updateEffect(index, variant);
        fresh = true;
    } else if (versions[index] != templateVersion) {
        variant->copy(effectTemplate);
        fresh = true;
    }
    versions[index] = templateVersion;
    // Example: stored 5.0 and hash 5.005 differ by less than 0.01, so texture and blend are kept.
    if (fresh || std::fabs(variant->getHash() - hash) >= 0.01) {
        variant->setProperty("texture", texture);
        variant->setBlend(true, kFuncAdd, blend.src, blend.dst, kFuncAdd, blend.src, blend.dst, 0xFFFFFFFF);
    }
    // The hash is stored even when nothing was set, so the next call compares against it.
    variant->updateHash(hash);
}

}  // namespace middleware
}  // namespace renderer
}  // namespace engine
