#pragma once

// Creates the attachments the skeleton readers find, and lets a host prepare each one for
// drawing (configureAttachment, called by the readers once an attachment is complete).

#include "engine/skeletal/spine-runtime/Attachment.h"
#include "engine/skeletal/spine-runtime/Extension.h"
#include "engine/skeletal/spine-runtime/SpineString.h"

namespace spine {

class Atlas;
class Skin;

class AttachmentLoader : public ExtensionAllocated {
public:
    // Each returns a new attachment, or null with getError() telling why.
    virtual RegionAttachment* newRegionAttachment(Skin& skin, const String& name, const String& path) = 0;
    virtual MeshAttachment* newMeshAttachment(Skin& skin, const String& name, const String& path) = 0;
    virtual BoundingBoxAttachment* newBoundingBoxAttachment(Skin& skin, const String& name) = 0;
    virtual PathAttachment* newPathAttachment(Skin& skin, const String& name) = 0;
    virtual PointAttachment* newPointAttachment(Skin& skin, const String& name) = 0;
    virtual ClippingAttachment* newClippingAttachment(Skin& skin, const String& name) = 0;
    // Called for every attachment the loader made, once the reader has filled it in.
    virtual void configureAttachment(Attachment* attachment) = 0;

    const String& getError() const { return _error; }

protected:
    String _error;
};

// Finds each region or mesh image in an atlas by its path. The attachment's renderer object is
// its AtlasRegion until configureAttachment replaces it.
class AtlasAttachmentLoader : public AttachmentLoader {
public:
    explicit AtlasAttachmentLoader(Atlas* atlas);

    RegionAttachment* newRegionAttachment(Skin& skin, const String& name, const String& path) override;
    MeshAttachment* newMeshAttachment(Skin& skin, const String& name, const String& path) override;
    BoundingBoxAttachment* newBoundingBoxAttachment(Skin& skin, const String& name) override;
    PathAttachment* newPathAttachment(Skin& skin, const String& name) override;
    PointAttachment* newPointAttachment(Skin& skin, const String& name) override;
    ClippingAttachment* newClippingAttachment(Skin& skin, const String& name) override;
    void configureAttachment(Attachment* attachment) override;

    Atlas* getAtlas() { return _atlas; }

private:
    Atlas* _atlas;
};

}  // namespace spine
