#include "engine/skeletal/dragonbones/DisplayMaterials.h"

#include <cmath>

#include "engine/gfx/Texture2D.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/EffectVariant.h"

namespace dragonBones {

namespace {

constexpr uint16_t kOne = 1;
constexpr uint16_t kSrcAlpha = 0x0302;
constexpr uint16_t kOneMinusSrcAlpha = 0x0303;
constexpr uint16_t kOneMinusSrcColor = 0x0301;
constexpr uint16_t kDstColor = 0x0306;
constexpr uint16_t kFuncAdd = 0x8006;

}  // namespace

uint8_t colorByte(float value) {
    if (!(value > 0)) return 0;
    if (value >= 255) return 255;
    return static_cast<uint8_t>(value);
}

BlendFactors blendFactors(int blendMode, bool premultipliedAlpha) {
    switch (blendMode) {
        case 12: return {kOne, kOneMinusSrcColor};
        case 10: return {kDstColor, kOneMinusSrcAlpha};
        case 1: return {premultipliedAlpha ? kOne : kSrcAlpha, kOne};
        default: return {premultipliedAlpha ? kOne : kSrcAlpha, kOneMinusSrcAlpha};
    }
}

double materialHash(uint32_t textureKey, int blendMode, bool batch, double templateHash) {
    double whole = std::trunc(templateHash);
    whole = std::isfinite(whole) ? std::fmod(whole, 4294967296.0) : 0;
    if (whole < 0) whole += 4294967296.0;
    const uint32_t templatePart = static_cast<uint32_t>(whole);
    const uint32_t hash = textureKey + (static_cast<uint32_t>(blendMode) & 0xFFu) * 65536u +
                          (batch ? 16777216u : 0u) + templatePart * 33554432u;
    return static_cast<double>(hash);
}

void updateMaterial(engine::renderer::CustomAssembler* assembler, std::size_t index,
                    engine::renderer::EffectVariant* effectTemplate, uint32_t templateVersion,
                    std::vector<uint32_t>& versions, engine::renderer::Texture2D* texture, int blendMode,
                    bool premultipliedAlpha, double hash) {
    if (versions.size() <= index) versions.resize(index + 1, 0);
    engine::renderer::EffectVariant* variant = assembler->getEffect(index);
    bool fresh = false;
    if (!variant) {
        variant = new engine::renderer::EffectVariant();
        variant->autorelease();
        variant->copy(effectTemplate);
        assembler->updateEffect(index, variant);
        fresh = true;
    } else if (versions[index] != templateVersion) {
        variant->copy(effectTemplate);
        fresh = true;
    }
    versions[index] = templateVersion;
    if (fresh || std::fabs(variant->getHash() - hash) >= 0.01) {
        variant->setProperty("texture", texture);
        const BlendFactors f = blendFactors(blendMode, premultipliedAlpha);
        variant->setBlend(true, kFuncAdd, f.src, f.dst, kFuncAdd, f.src, f.dst, 0xFFFFFFFF);
    }
    variant->updateHash(hash);
}

}  // namespace dragonBones
