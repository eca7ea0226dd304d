#pragma once

// The native half of a script label drawn with a TrueType font: it lays the label's text out with the
// shared glyph atlases and writes the glyph quads, one mesh per atlas page, into the node's custom
// assembler, each page with its own effect instance carrying the page texture and the outline.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/Color.h"
#include "engine/foundation/Geometry.h"
#include "engine/foundation/Ref.h"
#include "engine/text/LabelLayoutInfo.h"

namespace se {
class Object;
}

namespace engine {
namespace middleware {
class MeshBuffer;
}
namespace renderer {
class CustomAssembler;
class EffectVariant;
class NodeProxy;
class Texture2D;
}  // namespace renderer

class LabelLayout;

// The quads of one atlas page: vertices (x, y, u, v as floats and an RGBA8 colour, 20 bytes) and 16-bit
// indices, six per quad, in a mesh buffer sized for the page's quads that grows by doubling.
class TextRenderGroupItem {
public:
    // 16-bit indices reach 65,535: four vertices a quad.
    static constexpr int32_t kMaxQuads = 16384;

    TextRenderGroupItem(renderer::Texture2D* texture, int32_t quads);
    virtual ~TextRenderGroupItem();
    TextRenderGroupItem(const TextRenderGroupItem&) = delete;
    TextRenderGroupItem& operator=(const TextRenderGroupItem&) = delete;

    // False (nothing added) past kMaxQuads.
    bool addAtlasQuad(const Rect& area, const Rect& uv, Color4B color, bool italic);
    // Room for `quads` quads in all, keeping what is written.
    void reserve(int32_t quads);
    // Writes the missing indices and uploads indices, then vertices.
    void upload();
    void reset();

    renderer::Texture2D* getTexture() const { return _texture; }
    int32_t getQuadCount() const { return _quadCount; }
    middleware::MeshBuffer* getMeshBuffer() const { return _meshBuffer.get(); }

private:
    std::unique_ptr<middleware::MeshBuffer> _meshBuffer;
    renderer::Texture2D* _texture;  // the key; the atlas page holds it
    int32_t _quadCount = 0;
    int32_t _indexedQuadCount = 0;
    int32_t _dirty = 3;  // bit 0 vertices, bit 1 indices
};

// The page items of a label, in the order the label first used the pages.
class TextRenderGroup {
public:
    // Room in the texture's item (made when missing) for `quads` more quads.
    void reserve(renderer::Texture2D* texture, int32_t quads);
    // False when the page is full.
    bool addAtlasQuad(renderer::Texture2D* texture, const Rect& area, const Rect& uv, Color4B color, bool italic);
    void reset();
    // Forgets the items without quads.
    void dropEmpty();
    // Publishes every item with quads as input assembler i, i + 1, ... of the assembler, each with an
    // effect copied from labelEffect that samples the item's page; answers the next free index.
    int fillAssembler(renderer::CustomAssembler* assembler, int firstIndex, renderer::EffectVariant* labelEffect);

    const std::vector<std::shared_ptr<TextRenderGroupItem>>& getItems() const { return _items; }

private:
    TextRenderGroupItem* itemFor(renderer::Texture2D* texture, int32_t quads);

    std::vector<std::shared_ptr<TextRenderGroupItem>> _items;
};

class LabelRenderer : public Ref {
public:
    // The config record shared with the script: 12 bytes.
    struct Config {
        int32_t updateFlags;
        float fontSize;
        float fontSizeRetina;
    };
    using LayoutInfo = LabelLayoutInfo;

    // Bits of Config::updateFlags.
    static constexpr int32_t kTextChanged = 1;
    static constexpr int32_t kLayoutChanged = 2;
    static constexpr int32_t kEffectChanged = 4;

    LabelRenderer();
    ~LabelRenderer() override;

    // The script object (its "string" and "fontPath" are read at render) and the two records in memory
    // that `keepAlive` keeps valid for as long as this renderer holds them.
    void init(se::Object* scriptObject, Config* config, LayoutInfo* layoutInfo,
              std::vector<std::shared_ptr<void>> keepAlive = {});
    // The script object is going away: nothing is read from it any more.
    void detachScriptObject() { _scriptObject = nullptr; }
    void bindNodeProxy(renderer::NodeProxy* node);
    // Sets the effect-changed flag when the effect is new.
    void setEffect(renderer::EffectVariant* effect);
    void render();

    LabelLayout* getLayout() const { return _layout.get(); }
    const TextRenderGroup& getRenderGroup() const { return _renderGroup; }

private:
    bool readText(std::string* text, std::string* fontPath) const;
    bool makeLayout(const std::string& fontPath, const std::string& text);
    void fill();

    std::unique_ptr<LabelLayout> _layout;
    se::Object* _scriptObject = nullptr;  // not held: the script object owns this renderer
    Config* _config = nullptr;
    LayoutInfo* _layoutInfo = nullptr;
    std::vector<std::shared_ptr<void>> _keepAlive;
    renderer::NodeProxy* _node = nullptr;         // retained
    renderer::EffectVariant* _effect = nullptr;  // retained
    TextRenderGroup _renderGroup;
    std::unique_ptr<TextRenderGroup> _shadowRenderGroup;
    std::string _failedFont;  // a font that did not load, not tried again until something changes
};

}  // namespace engine
