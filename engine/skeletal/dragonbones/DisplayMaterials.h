#pragma once

// What the live and the cached armature displays share to hand their segments to a custom
// assembler: the blend factors of a slot's blend mode, the material hash and the effect variant of
// each material; and the copy of a segment's indices into the mesh buffer.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/renderer/MiddlewareBuffer.h"
#include "engine/renderer/MiddlewareMaterial.h"

namespace dragonBones {

using engine::renderer::middleware::BlendFactors;
using engine::renderer::middleware::colorByte;

// GL source and destination factors of a slot blend mode (the runtime's numbering: 1 add,
// 10 multiply, 12 screen; any other blends normally).
BlendFactors blendFactors(int blendMode, bool premultipliedAlpha);

// texture key + (blend mode & 0xFF) x 2^16 + premultiplied alpha x 2^23 + batch x 2^24 + template hash
// x 2^25, in 32-bit unsigned arithmetic. The integer part of the template's hash is taken modulo 2^32
// first (any double). Blend modes stay below 2^7, so premultiplied alpha has a bit of its own: the
// renderer never merges draws that blend differently.
double materialHash(uint32_t textureKey, int blendMode, bool premultipliedAlpha, bool batch, double templateHash);

// Gives material `index` of the assembler its variant of the template: a new copy when it has none
// or when `versions[index]` differs from `templateVersion` (the template changed since), and sets its
// texture and blending unless it is an unchanged variant whose hash is within 0.01 of `hash`.
void updateMaterial(engine::renderer::CustomAssembler* assembler, std::size_t index,
                    engine::renderer::EffectVariant* effectTemplate, uint32_t templateVersion,
                    std::vector<uint32_t>& versions, engine::renderer::Texture2D* texture, int blendMode,
                    bool premultipliedAlpha, double hash);

// Appends count indices to ib, each plus offset (wrapping at 16 bits). The caller has made sure they
// fit (checkSpace and the capacity).
void writeOffsetIndices(engine::middleware::IOBuffer& ib, const uint16_t* indices, std::size_t count,
                        uint16_t offset);

}  // namespace dragonBones
