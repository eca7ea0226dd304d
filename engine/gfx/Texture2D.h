#pragma once

#include "engine/gfx/Texture.h"

namespace engine {
namespace renderer {

// A 2D texture: creates the GL texture and uploads levels and regions.
class Texture2D : public Texture {
public:
    Texture2D() = default;

    // Creates the GL texture and runs update(options); an options record without images allocates
    // level 0 without contents. False for a null device.
    bool init(DeviceGraphics* device, Options& options);
    // Takes the options' settings and uploads their images, one level each.
    void update(Options& options);
    // Replaces one whole level.
    void updateImage(ImageOption& option);
    // Replaces a region of one level.
    void updateSubImage(SubImageOption& option);

private:
    void setImage(ImageOption& option);
    void setSubImage(SubImageOption& option);
    void setTexInfo();
};

}  // namespace renderer
}  // namespace engine
