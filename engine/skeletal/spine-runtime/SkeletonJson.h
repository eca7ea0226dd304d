#pragma once

// Reads skeleton data from the editor's JSON export (data version 3.8).

#include <cstddef>

#include "engine/skeletal/spine-runtime/Extension.h"
#include "engine/skeletal/spine-runtime/SpineString.h"

namespace spine {

class Atlas;
class AttachmentLoader;
class SkeletonData;

class SkeletonJson : public ExtensionAllocated {
public:
    // Attachments are found in the atlas (through an AtlasAttachmentLoader the reader owns).
    explicit SkeletonJson(Atlas* atlas);
    explicit SkeletonJson(AttachmentLoader* attachmentLoader, bool ownsLoader = false);
    ~SkeletonJson() override;

    // Lengths and positions are multiplied by the scale.
    void setScale(float scale) { _scale = scale; }
    float getScale() const { return _scale; }

    // New skeleton data, or null with getError() telling why (and a log line).
    SkeletonData* readSkeletonDataFile(const String& path);
    SkeletonData* readSkeletonData(const char* json);
    SkeletonData* readSkeletonData(const char* json, size_t length);

    const String& getError() const { return _error; }

private:
    SkeletonData* fail(const String& error);

    AttachmentLoader* _attachmentLoader;
    bool _ownsLoader;
    float _scale = 1;
    String _error;
};

}  // namespace spine
