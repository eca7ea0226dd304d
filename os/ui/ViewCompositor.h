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
    // shown (nothing was drawn).
    bool compose(View& root, float scale, unsigned int framebuffer, int width, int height);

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

    std::vector<Item> _items;  // kept to reuse its storage
    std::unordered_map<const View*, Texture> _textures;
    unsigned int _program = 0;
    int _sizeLocation = -1;
    int _colorLocation = -1;
    int _texturedLocation = -1;
    int _samplerLocation = -1;
    bool _programFailed = false;
};

}  // namespace ui
}  // namespace os
}  // namespace engine
