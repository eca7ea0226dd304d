/*
 * Builds attachments for a skeleton reader and takes the image data for region and mesh
 * attachments from an atlas, found by path. Region and mesh creation copy the found AtlasRegion's
 * texture coordinates, rotation, offsets and sizes into the new attachment and keep the region as
 * its renderer object. The other kinds need no image and are created bare. A failed lookup leaves
 * a message in _error and returns null.
 */
#include "engine/skeletal/spine-runtime/AttachmentLoader.h"

#include "engine/skeletal/spine-runtime/Atlas.h"

namespace spine {

AtlasAttachmentLoader::AtlasAttachmentLoader(Atlas* atlas) : _atlas(atlas) {}

RegionAttachment* AtlasAttachmentLoader::newRegionAttachment(Skin&, const String& name, const String& path) {
    // A null atlas is handled like a missing region, so the caller gets the same null-and-error
    // result.
    AtlasRegion* region = _atlas ? _atlas->findRegion(path) : nullptr;
    if (!region) {
        _error = String("region not found in atlas: ").append(path);
        return nullptr;
    }
    auto* attachment = new RegionAttachment(name);
    attachment->setRendererObject(region);
    // setUVs orders the four corners' texture coordinates by the rotate flag; the sizes below turn
    // the region's integer pixels into floats.
    attachment->setUVs(region->u, region->v, region->u2, region->v2, region->rotate);
    attachment->setRegionOffsetX(region->offsetX);
    attachment->setRegionOffsetY(region->offsetY);
    attachment->setRegionWidth(static_cast<float>(region->width));
    attachment->setRegionHeight(static_cast<float>(region->height));
    attachment->setRegionOriginalWidth(static_cast<float>(region->originalWidth));
    attachment->setRegionOriginalHeight(static_cast<float>(region->originalHeight));
    return attachment;
}

MeshAttachment* AtlasAttachmentLoader::newMeshAttachment(Skin&, const String& name, const String& path) {
    AtlasRegion* region = _atlas ? _atlas->findRegion(path) : nullptr;
    if (!region) {
        _error = String("region not found in atlas: ").append(path);
        return nullptr;
    }
    auto* attachment = new MeshAttachment(name);
    attachment->setRendererObject(region);
    // A mesh stores only the raw rectangle, rotation and degrees here; updateUVs later maps its
    // region UVs into this rectangle.
    attachment->setRegionU(region->u);
    attachment->setRegionV(region->v);
    attachment->setRegionU2(region->u2);
    attachment->setRegionV2(region->v2);
    attachment->setRegionRotate(region->rotate);
    attachment->setRegionDegrees(region->degrees);
    attachment->setRegionOffsetX(region->offsetX);
    attachment->setRegionOffsetY(region->offsetY);
    attachment->setRegionWidth(static_cast<float>(region->width));
    attachment->setRegionHeight(static_cast<float>(region->height));
    attachment->setRegionOriginalWidth(static_cast<float>(region->originalWidth));
    attachment->setRegionOriginalHeight(static_cast<float>(region->originalHeight));
    return attachment;
}

BoundingBoxAttachment* AtlasAttachmentLoader::newBoundingBoxAttachment(Skin&, const String& name) {
    return new BoundingBoxAttachment(name);
}

PathAttachment* AtlasAttachmentLoader::newPathAttachment(Skin&, const String& name) { return new PathAttachment(name); }

PointAttachment* AtlasAttachmentLoader::newPointAttachment(Skin&, const String& name) {
    return new PointAttachment(name);
}

ClippingAttachment* AtlasAttachmentLoader::newClippingAttachment(Skin&, const String& name) {
    return new ClippingAttachment(name);
}

// Does nothing, so the renderer object stays the AtlasRegion set at creation.
void AtlasAttachmentLoader::configureAttachment(Attachment*) {}

}  // namespace spine
