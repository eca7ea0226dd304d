#pragma once

#include <array>
#include <cstdint>

#include "engine/gfx/RenderTargetBudget.h"
#include "engine/gfx/Texture.h"

namespace engine {
namespace renderer {

// A 2D texture: creates the GL texture and uploads levels and regions.
class Texture2D : public Texture {
public:
    Texture2D() = default;

    // Creates the GL texture (a texture set up again keeps its own) and runs update(options); an
    // options record without images allocates level 0 without contents. False for a null device, and
    // when update refuses the options or GL cannot make a level.
    bool init(DeviceGraphics* device, Options& options);
    // Takes the options' settings and uploads their images, one level each. Levels made without
    // pixels are render targets: when they would take the render-target budget past its end, the
    // options are refused with a line and the texture keeps its settings, size and levels. A level GL
    // cannot make (GL_OUT_OF_MEMORY) is said in a line.
    void update(Options& options);
    // Replaces one whole level (a level without pixels counts against the budget as above).
    void updateImage(ImageOption& option);
    // Replaces a region of one level.
    void updateSubImage(SubImageOption& option);

private:
    static constexpr size_t kMaxLevels = 16;  // sides are at most 65535 pixels
    using LevelBytes = std::array<uint64_t, kMaxLevels>;

    // update without its result: false when refused or when GL could not make a level.
    bool specify(Options& options);
    // The bytes each level would hold without pixels once the options are uploaded.
    void proposeLevels(const Options& options, LevelBytes& levels) const;
    // After GL failed to make a level: it may hold what it had or nothing, the larger stays counted.
    void keepLevelAfterFailure(int32_t level, uint64_t before);
    // Whether the budget allows the levels (their sum in `total`); false with the refusal's line.
    bool allowsLevels(const LevelBytes& levels, uint32_t width, uint32_t height, uint64_t* total) const;
    // Holds the levels' bytes against the budget when it allows them (else as allowsLevels).
    bool holdLevels(const LevelBytes& levels, uint32_t width, uint32_t height);
    // How a level's upload went: data too short for it is refused (with a line) before GL is asked.
    enum class LevelUpload { MADE, DATA_REFUSED, GL_FAILED };
    LevelUpload setImage(ImageOption& option);
    void setSubImage(SubImageOption& option);
    void setTexInfo();

    LevelBytes _levelTargetBytes = {};  // per level: its bytes when made without pixels, else 0
    RenderTargetCharge _targetCharge;   // their sum
};

}  // namespace renderer
}  // namespace engine
