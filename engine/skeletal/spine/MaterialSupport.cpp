#include "engine/skeletal/spine/MaterialSupport.h"

#include <cmath>

#include "engine/gfx/Texture2D.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/MiddlewareTexture.h"
#include "engine/foundation/Log.h"
#include "engine/skeletal/spine/AttachmentVertices.h"

namespace spine {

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

bool slotDrawable(Slot& slot, SkeletonClipping& clipper, SlotDrawable* out, bool* logged) {
    Attachment* attachment = slot.getAttachment();
    *out = SlotDrawable();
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
        case AttachmentType_Clipping:
            clipper.clipStart(slot, static_cast<ClippingAttachment*>(attachment));
            return false;
        default:
            clipper.clipEnd(slot);
            return false;
    }
    if (out->color->a == 0) {
        clipper.clipEnd(slot);
        return false;
    }
    out->attachment = attachment;
    out->texture = out->vertices && out->vertices->_texture ? out->vertices->_texture->getNativeTexture() : nullptr;
    if (!out->texture) {
        // Pages loaded without a texture (an atlas file read outside spine.initSkeletonData).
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
        auto* mesh = static_cast<MeshAttachment*>(drawable.attachment);
        mesh->computeWorldVertices(slot, 0, mesh->getWorldVerticesLength(), out, 0, strideFloats);
    }
}

BlendFactors blendFactors(int blendMode, bool premultipliedAlpha) {
    switch (blendMode) {
        case 1: return {premultipliedAlpha ? kOne : kSrcAlpha, kOne};
        case 2: return {kDstColor, kOneMinusSrcAlpha};
        case 3: return {kOne, kOneMinusSrcColor};
        default: return {premultipliedAlpha ? kOne : kSrcAlpha, kOneMinusSrcAlpha};
    }
}

double materialHash(uint32_t textureHandle, int blendMode, bool useTint, bool batch, double templateHash) {
    double whole = std::trunc(templateHash);
    whole = std::isfinite(whole) ? std::fmod(whole, 4294967296.0) : 0;
    if (whole < 0) whole += 4294967296.0;
    const uint32_t templatePart = static_cast<uint32_t>(whole);
    const uint32_t hash = textureHandle + static_cast<uint32_t>(blendMode) * 65536u +
                          (useTint ? 16777216u : 0u) + (batch ? 33554432u : 0u) + templatePart * 67108864u;
    return static_cast<double>(hash);
}

void updateMaterial(engine::renderer::CustomAssembler* assembler, size_t index,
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

}  // namespace spine
