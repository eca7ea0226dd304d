#pragma once

// Lays the native views over the game's frame: each shown view's background colour, then its
// picture, at its frame (points times the content scale, origin at the top left), in the order of
// the view tree (a superview under its subviews, later siblings in front). A picture is uploaded
// to a texture only when the view hands a new one; a view that left the tree loses its texture at
// the next composition. When no view is shown nothing is drawn and no GL call is made.
//
// The compositor draws with the GL context that is current and leaves every GL state it touches
// as it found it, so that the game's state caches stay true. Main thread only.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "os/ui/View.h"

namespace engine {
namespace os {
namespace ui {

class ViewCompositor {
public:
    ViewCompositor() = default;
    // The context the compositor drew with must be current (see releaseGL).
    ~ViewCompositor();
    ViewCompositor(const ViewCompositor&) = delete;
    ViewCompositor& operator=(const ViewCompositor&) = delete;

    // Draws the shown subviews of `root` (whose frame is the framebuffer's whole area) into
    // `framebuffer`, `width` x `height` pixels at `scale` pixels per point. False when no view is
    // shown (nothing was drawn). With `keepFrameUnder`, the frame as it was before the views went
    // over it is kept first (when any view is drawn), for restoreFrame.
    bool compose(View& root, float scale, unsigned int framebuffer, int width, int height,
                 bool keepFrameUnder = false);
    // Whether the last composition kept the frame under its views.
    bool keptFrame() const { return _frameKept; }
    // Draws the frame the last composition kept back into `framebuffer` (of the same size), so
    // that the views can be composed over it again. False when none was kept.
    bool restoreFrame(unsigned int framebuffer, int width, int height);

    // Deletes the program, textures and buffers; the context must be current.
    void releaseGL();

    // Textures held (one per view showing a picture).
    size_t textureCount() const { return _textures.size(); }

private:
    struct Item {
        View* view;
        Rect frame;  // in points, root coordinates
        ViewContents contents;
    };
    struct Texture {
        unsigned int name = 0;
        std::shared_ptr<const Picture> picture;  // what it holds
        int width = 0;
        int height = 0;
        bool used = false;
    };

    void collect(View& view, float originX, float originY, float scale);
    bool ensureProgram();
    unsigned int textureFor(View* view, const std::shared_ptr<const Picture>& picture);

    void keepFrame(int width, int height);

    std::vector<Item> _items;  // kept to reuse its storage
    unsigned int _frameTexture = 0;  // the frame under the views (rows bottom first, as GL reads them)
    int _frameWidth = 0;
    int _frameHeight = 0;
    bool _frameKept = false;
    std::unordered_map<const View*, Texture> _textures;
    unsigned int _program = 0;
    int _sizeLocation = -1;
    int _colorLocation = -1;
    int _texturedLocation = -1;
    int _samplerLocation = -1;
    int _directLocation = -1;
    bool _programFailed = false;
};

}  // namespace ui
}  // namespace os
}  // namespace engine
