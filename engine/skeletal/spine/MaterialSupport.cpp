/*
 * Per-slot helpers for the skeleton renderers. slotDrawable decides whether a slot draws and keeps
 * the clipper's start and end calls in step. computeWorldVertices and clipSlot take what
 * slotDrawable filled in and work on interleaved x, y, u, v vertices, and writeClippedVertices
 * copies the clipper's result back. blendFactors, materialHash and updateMaterial turn a slot's
 * texture and blend mode into assembler materials.
 */
#include "engine/skeletal/spine/MaterialSupport.h"

#include <algorithm>
#include <cmath>

#include "engine/gfx/Texture2D.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/MiddlewareTexture.h"
#include "engine/foundation/Log.h"
#include "engine/skeletal/spine/AttachmentVertices.h"

namespace spine {

namespace mw = engine::renderer::middleware;

// *out is reset first, so every false return leaves an empty drawable.
bool slotDrawable(Slot& slot, SkeletonClipping& clipper, SlotDrawable* out, bool* logged) {
    Attachment* attachment = slot.getAttachment();
    *out = SlotDrawable();
    // With no attachment or a fully transparent slot colour, the clipper still gets clipEnd, so a
    // clip that ends at this slot closes.
    if (!attachment || slot.getColor().a == 0) {
        clipper.clipEnd(slot);
        return false;
    }
    switch (attachment->getType()) {
        case AttachmentType_Region: {
            auto* region = static_cast<RegionAttachment*>(attachment);
            out->vertices = static_cast<AttachmentVertices*>(region->getRendererObject());
            out->color = &region->getColor();
            break;
        }
        case AttachmentType_Mesh: {
            auto* mesh = static_cast<MeshAttachment*>(attachment);
            out->vertices = static_cast<AttachmentVertices*>(mesh->getRendererObject());
            out->color = &mesh->getColor();
            break;
        }
        // A clipping attachment draws nothing itself; it only starts clipping for the slots that
        // follow.
        case AttachmentType_Clipping:
            clipper.clipStart(slot, static_cast<ClippingAttachment*>(attachment));
            return false;
        default:
            clipper.clipEnd(slot);
            return false;
    }
    // The attachment's own colour can hide it even when the slot's colour is visible.
    if (out->color->a == 0) {
        clipper.clipEnd(slot);
        return false;
    }
    out->attachment = attachment;
    // The texture is null when the attachment has no vertex record or when its page got no
    // texture.
    out->texture = out->vertices && out->vertices->texture ? out->vertices->texture->getNativeTexture() : nullptr;
    if (!out->texture) {
        // Pages loaded without a texture (an atlas file read outside spine.initSkeletonData): logged
        // once per atlas when the engine's loader made the attachment, else once per `logged`.
        if (out->vertices && out->vertices->missingTextureLogged) logged = out->vertices->missingTextureLogged.get();
        if (logged && !*logged) {
            engine::log("Spine: slot \"%s\" has no texture; it is not drawn", slot.getData().getName().buffer());
            *logged = true;
        }
        clipper.clipEnd(slot);
        return false;
    }
    return true;
}

void computeWorldVertices(Slot& slot, const SlotDrawable& drawable, float* out, size_t strideFloats) {
    if (drawable.attachment->getType() == AttachmentType_Region) {
        static_cast<RegionAttachment*>(drawable.attachment)->computeWorldVertices(slot.getBone(), out, 0, strideFloats);
    } else {
        // The vertex record was made for the mesh's vertices when it was loaded; a mesh given other
        // vertices since (a new parent mesh, copyTo) writes no more than the record has room for.
        auto* mesh = static_cast<MeshAttachment*>(drawable.attachment);
        // Two floats per vertex. Example: a record made for 4 vertices gives room 8, so a mesh now
        // 12 floats long writes only 8.
        const size_t room = static_cast<size_t>(drawable.vertices->triangles->vertexCount) * 2;
        mesh->computeWorldVertices(slot, 0, std::min(mesh->getCheckedWorldVerticesLength(), room), out, 0, strideFloats);
    }
}

bool clipSlot(SkeletonClipping& clipper, Slot& slot, float* floats, const uint16_t* indices, size_t indexCount,
              size_t strideFloats, size_t* vertexCountOut, size_t* indexCountOut) {
    // The UVs start two floats into each vertex because vertices are interleaved x, y, u, v at
    // `strideFloats`.
    clipper.clipTriangles(floats, indices, indexCount, floats + 2, strideFloats);
    // This size is an index count; 0 means every triangle was clipped away.
    const size_t clippedIndices = clipper.getClippedTriangles().size();
    if (clippedIndices == 0) {
        clipper.clipEnd(slot);
        return false;
    }
    *vertexCountOut = clipper.getClippedVertices().size() / 2;
    *indexCountOut = clippedIndices;
    return true;
}

void writeClippedVertices(SkeletonClipping& clipper, uint8_t* base, size_t stride) {
    const Vector<float>& positions = clipper.getClippedVertices();
    const Vector<float>& uvs = clipper.getClippedUVs();
    // Positions and UVs each hold two floats per vertex.
    const size_t count = positions.size() / 2;
    for (size_t i = 0; i < count; ++i) {
        // Only the first four floats of each vertex are written; anything past them in the stride
        // is left for the caller.
        auto* v = reinterpret_cast<float*>(base + i * stride);
        v[0] = positions[i * 2];
        v[1] = positions[i * 2 + 1];
        v[2] = uvs[i * 2];
        v[3] = uvs[i * 2 + 1];
    }
}

// Any mode other than 1, 2 or 3 uses Normal factors.
BlendFactors blendFactors(int blendMode, bool premultipliedAlpha) {
    switch (blendMode) {
        case 1: return mw::blendFactors(mw::BlendKind::Additive, premultipliedAlpha);
        case 2: return mw::blendFactors(mw::BlendKind::Multiply, premultipliedAlpha);
        case 3: return mw::blendFactors(mw::BlendKind::Screen, premultipliedAlpha);
        default: return mw::blendFactors(mw::BlendKind::Normal, premultipliedAlpha);
    }
}

double materialHash(uint32_t textureHandle, int blendMode, bool premultipliedAlpha, bool useTint, bool batch,
                    double templateHash) {
    // Example: texture 5, blend mode 2, premultiplied alpha, no tint, batch on and a template part
    // of 0 give 5 + 131072 + 8388608 + 33554432 = 42074117. Sums past 2^32 wrap.
    const uint32_t hash = textureHandle + static_cast<uint32_t>(blendMode) * 65536u +
                          (premultipliedAlpha ? 8388608u : 0u) + (useTint ? 16777216u : 0u) +
                          (batch ? 33554432u : 0u) + mw::templateHashPart(templateHash) * 67108864u;
    // A 32-bit unsigned value always fits a double exactly.
    return static_cast<double>(hash);
}

void updateMaterial(engine::renderer::CustomAssembler* assembler, size_t index,
                    engine::renderer::EffectVariant* effectTemplate, uint32_t templateVersion,
                    std::vector<uint32_t>& versions, engine::renderer::Texture2D* texture, int blendMode,
                    bool premultipliedAlpha, double hash) {
    // The slot's blend mode is turned into factors here; the middleware call does the variant and
    // version work.
    mw::updateMaterial(assembler, index, effectTemplate, templateVersion, versions, texture,
                       blendFactors(blendMode, premultipliedAlpha), hash);
}

}  // namespace spine
