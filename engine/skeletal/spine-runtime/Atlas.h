#pragma once

// Texture atlases in the text format written by the editor's packer: pages (one image each) and
// the named regions packed into them.

#include "engine/skeletal/spine-runtime/Extension.h"
#include "engine/skeletal/spine-runtime/RendererObjectHolder.h"
#include "engine/skeletal/spine-runtime/SpineString.h"
#include "engine/skeletal/spine-runtime/Vector.h"

namespace spine {

enum Format {
    Format_Alpha,
    Format_Intensity,
    Format_LuminanceAlpha,
    Format_RGB565,
    Format_RGBA4444,
    Format_RGB888,
    Format_RGBA8888
};

enum TextureFilter {
    TextureFilter_Unknown = 0,
    TextureFilter_Nearest,
    TextureFilter_Linear,
    TextureFilter_MipMap,
    TextureFilter_MipMapNearestNearest,
    TextureFilter_MipMapLinearNearest,
    TextureFilter_MipMapNearestLinear,
    TextureFilter_MipMapLinearLinear
};

enum TextureWrap { TextureWrap_MirroredRepeat = 0, TextureWrap_ClampToEdge, TextureWrap_Repeat };

// One page image. Its renderer object is the texture the loader gave it.
class AtlasPage : public ExtensionAllocated, public RendererObjectHolder {
public:
    explicit AtlasPage(const String& inName) : name(inName) {}

    String name;
    // Where the loader was asked to find the image (the atlas directory + the page name).
    String texturePath;
    Format format = Format_RGBA8888;
    TextureFilter minFilter = TextureFilter_Nearest;
    TextureFilter magFilter = TextureFilter_Nearest;
    TextureWrap uWrap = TextureWrap_ClampToEdge;
    TextureWrap vWrap = TextureWrap_ClampToEdge;
    // Pixel size: as declared by the atlas, or as set by the texture loader.
    int width = 0, height = 0;
    bool pma = false;
    int index = 0;
};

// A packed image. x, y, width and height are the pixel rectangle in the page (width and height in
// the image's own orientation; a rotated region covers height x width pixels of the page). The
// packer may have stripped transparent edges: originalWidth/Height is the image's size before,
// offsetX/Y the pixels stripped from its left and bottom edges.
class AtlasRegion : public ExtensionAllocated {
public:
    AtlasPage* page = nullptr;
    String name;
    int x = 0, y = 0, width = 0, height = 0;
    float u = 0, v = 0, u2 = 0, v2 = 0;
    float offsetX = 0, offsetY = 0;
    int originalWidth = 0, originalHeight = 0;
    // Image-sequence index; -1 for none.
    int index = -1;
    // Stored turned 90 degrees counter clockwise in the page.
    bool rotate = false;
    int degrees = 0;
    Vector<int> splits;
    Vector<int> pads;
};

// Creates and releases page textures for an atlas.
class TextureLoader : public ExtensionAllocated {
public:
    // Gives the page its texture (setRendererObject) and, if it knows better, its pixel size.
    virtual void load(AtlasPage& page, const String& path) = 0;
    // Releases a texture given by load (the page's renderer object).
    virtual void unload(void* texture) = 0;
};

class Atlas : public ExtensionAllocated {
public:
    // Reads the atlas file through the extension's readFile; page images are looked up next to it.
    Atlas(const String& path, TextureLoader* textureLoader, bool createTexture = true);
    // Parses atlas text; page image paths are `dir` + "/" + the page name.
    Atlas(const char* data, int length, const char* dir, TextureLoader* textureLoader, bool createTexture = true);
    // Unloads the page textures.
    ~Atlas() override;

    // Turns the texture coordinates upside down (for textures whose first row is at the bottom).
    void flipV();
    // The first region of that name, or null.
    AtlasRegion* findRegion(const String& name);
    Vector<AtlasPage*>& getPages() { return _pages; }
    Vector<AtlasRegion*>& getRegions() { return _regions; }
    // Why the atlas has no pages, after a failed read; empty when it was read.
    const String& getError() const { return _error; }

private:
    void load(const char* begin, const char* end, const String& dir);
    void clear();

    Vector<AtlasPage*> _pages;
    Vector<AtlasRegion*> _regions;
    TextureLoader* _textureLoader;
    bool _createTexture;
    String _error;
};

}  // namespace spine
