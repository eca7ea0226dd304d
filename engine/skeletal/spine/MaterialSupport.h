#pragma once

// What the skeleton renderers (live, baking and cached) share: which slots draw what, colour bytes,
// and, to hand their segments to a custom assembler, the blend factors of a slot's blend mode, the
// material hash and the effect variant of each material.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/renderer/MiddlewareMaterial.h"
#include "engine/skeletal/spine-runtime/spine.h"

namespace spine {

class AttachmentVertices;

using engine::renderer::middleware::BlendFactors;
using engine::renderer::middleware::colorByte;

// What a slot draws: its region or mesh attachment, that attachment's vertices, colour and page
// texture.
struct SlotDrawable {
    Attachment* attachment = nullptr;
    AttachmentVertices* vertices = nullptr;
    Color* color = nullptr;
    engine::renderer::Texture2D* texture = nullptr;
};

// Whether the slot draws anything, the clipper seeing it as the renderers must: a clipping
// attachment starts clipping, a slot drawing nothing ends the clipping it ends. A slot whose page has
// no texture draws nothing; the first such slot of an atlas is logged (for attachments the engine's
// loader did not make: the first while `logged` is still false).
bool slotDrawable(Slot& slot, SkeletonClipping& clipper, SlotDrawable* out, bool* logged);

// The drawable's world positions into x, y of vertices `strideFloats` floats apart.
void computeWorldVertices(Slot& slot, const SlotDrawable& drawable, float* out, size_t strideFloats);

// Clips the slot's `indexCount` triangle indices over the vertices at `floats` (x, y, u, v,
// `strideFloats` floats apart). Nothing left: false, and the clipper sees the slot's clip end. Else the
// clipped counts go to `*vertexCountOut` and `*indexCountOut`.
bool clipSlot(SkeletonClipping& clipper, Slot& slot, float* floats, const uint16_t* indices, size_t indexCount,
              size_t strideFloats, size_t* vertexCountOut, size_t* indexCountOut);

// The clipper's clipped vertices (x, y, u, v) into vertices `stride` bytes apart from `base`.
void writeClippedVertices(SkeletonClipping& clipper, uint8_t* base, size_t stride);

// GL source and destination factors of a slot blend mode (0 normal and unknown, 1 additive,
// 2 multiply, 3 screen).
BlendFactors blendFactors(int blendMode, bool premultipliedAlpha);

// texture + blend mode x 2^16 + premultiplied alpha x 2^23 + tint x 2^24 + batch x 2^25 + template hash
// x 2^26, in 32-bit unsigned arithmetic. The template's hash is taken modulo 2^32 first (any double).
// Blend modes are 0..3, so premultiplied alpha has a bit of its own: the renderer never merges draws
// that blend differently.
double materialHash(uint32_t textureHandle, int blendMode, bool premultipliedAlpha, bool useTint, bool batch,
                    double templateHash);

// Gives material `index` of the assembler its variant of the template: a new copy when it has none
// or when `versions[index]` is older than `templateVersion` (the template changed), and sets its
// texture and blending when the variant is new or its hash differs from `hash` by 0.01 or more.
void updateMaterial(engine::renderer::CustomAssembler* assembler, size_t index,
                    engine::renderer::EffectVariant* effectTemplate, uint32_t templateVersion,
                    std::vector<uint32_t>& versions, engine::renderer::Texture2D* texture, int blendMode,
                    bool premultipliedAlpha, double hash);

}  // namespace spine
