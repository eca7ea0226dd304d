#pragma once

// What skeleton displays share to hand their segments to a custom assembler: colour bytes, the
// blend factors of the usual blend kinds, the template part of a material hash and the effect
// variant kept per material.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {
namespace renderer {

class CustomAssembler;
class EffectVariant;
class Texture2D;

namespace middleware {

// A colour component (0..255 as a float) as a byte, truncated toward zero and clamped; NaN gives 0.
// Inline: colours are written per vertex.
inline uint8_t colorByte(float value) {
    if (!(value > 0)) return 0;
    if (value >= 255) return 255;
    return static_cast<uint8_t>(value);
}

struct BlendFactors {
    uint16_t src;
    uint16_t dst;
};

enum class BlendKind { Normal, Additive, Multiply, Screen };

// GL source and destination factors of a blend kind.
BlendFactors blendFactors(BlendKind kind, bool premultipliedAlpha);

// The integer part of a template's hash modulo 2^32 (any double; not finite gives 0).
uint32_t templateHashPart(double templateHash);

// Gives material `index` of the assembler its variant of the template: a new copy when it has none
// or when `versions[index]` differs from `templateVersion` (the template changed since), and sets its
// texture and blending when the variant is new or its hash differs from `hash` by 0.01 or more.
void updateMaterial(CustomAssembler* assembler, std::size_t index, EffectVariant* effectTemplate,
                    uint32_t templateVersion, std::vector<uint32_t>& versions, Texture2D* texture,
                    BlendFactors blend, double hash);

}  // namespace middleware
}  // namespace renderer
}  // namespace engine
