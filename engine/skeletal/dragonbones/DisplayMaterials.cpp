/*
 * Turns slot blend modes into the middleware's blend kinds and packs the material key. It also
 * forwards material updates and offset index copies to the middleware helpers for both armature
 * displays.
 */
#include "engine/skeletal/dragonbones/DisplayMaterials.h"

#include <cstring>

namespace dragonBones {

namespace mw = engine::renderer::middleware;

mw::BlendFactors blendFactors(int blendMode, bool premultipliedAlpha) {
    switch (blendMode) {
        case 12: return mw::blendFactors(mw::BlendKind::Screen, premultipliedAlpha);
        case 10: return mw::blendFactors(mw::BlendKind::Multiply, premultipliedAlpha);
        case 1: return mw::blendFactors(mw::BlendKind::Additive, premultipliedAlpha);
        default: return mw::blendFactors(mw::BlendKind::Normal, premultipliedAlpha);
    }
}

double materialHash(uint32_t textureKey, int blendMode, bool premultipliedAlpha, bool batch, double templateHash) {
    // Example: texture key 5, blend mode 1, premultiplied alpha, no batching, template part 0
    // gives 5 + 65536 + 8388608 = 8454149.
    const uint32_t hash = textureKey + (static_cast<uint32_t>(blendMode) & 0xFFu) * 65536u +
                          (premultipliedAlpha ? 8388608u : 0u) + (batch ? 16777216u : 0u) + mw::templateHashPart(templateHash) * 33554432u;
    // Any 32-bit value is exact as a double.
    return static_cast<double>(hash);
}

void updateMaterial(engine::renderer::CustomAssembler* assembler, std::size_t index,
                    engine::renderer::EffectVariant* effectTemplate, uint32_t templateVersion,
                    std::vector<uint32_t>& versions, engine::renderer::Texture2D* texture, int blendMode,
                    bool premultipliedAlpha, double hash) {
    mw::updateMaterial(assembler, index, effectTemplate, templateVersion, versions, texture,
                       blendFactors(blendMode, premultipliedAlpha), hash);
}

void writeOffsetIndices(engine::middleware::IOBuffer& ib, const uint16_t* indices, std::size_t count,
                        uint16_t offset) {
    uint8_t* out = ib.getWritePointer();
    for (std::size_t i = 0; i < count; ++i) {
        // The sum is cut to 16 bits: index 65535 with offset 1 becomes 0.
        const auto index = static_cast<uint16_t>(indices[i] + offset);
        // Copied byte-wise because the write pointer need not be aligned for uint16_t.
        std::memcpy(out + 2 * i, &index, 2);
    }
    ib.move(count * 2);
}

}  // namespace dragonBones
