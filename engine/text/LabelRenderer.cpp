/*
 * Builds a label's GPU meshes from its layout and feeds them to the node's custom assembler.
 * TextRenderGroup keeps one TextRenderGroupItem per atlas page texture, and each item accumulates
 * quads into its own mesh buffer. LabelRenderer reads the text and font path from the script
 * object, rebuilds or refreshes the LabelLayout according to the update flags in the shared
 * config, then fills the shadow group and the text group. Each group takes consecutive assembler
 * slots and gives each slot an effect copied from the label's effect, with outline values set per
 * slot. The renderer holds a retain on its node and effect.
 */
#include "engine/text/LabelRenderer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/foundation/Log.h"
#include "engine/gfx/Texture2D.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/MiddlewareMeshBuffer.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/renderer/Pass.h"
#include "engine/scripting/jswrapper/v8/Object.h"
#include "engine/text/FontAtlas.h"
#include "engine/text/LabelLayout.h"
#include "engine/text/TTFLabelAtlasCache.h"

namespace engine {

namespace {

// Each quad has four vertices and six 16-bit indices; capacities below are counted in whole quads
// from these byte sizes.
constexpr size_t kQuadVertexBytes = 4 * sizeof(middleware::ColorVertex);
constexpr size_t kQuadIndexBytes = 6 * 2;
constexpr float kItalicShear = 0.21255f;

renderer::Pass* firstPassParent(renderer::EffectVariant* effect) {
    // The first pass's parent identifies which effect a copy came from; the comparison in
    // fillAssembler uses it.
    if (!effect || effect->getPasses().empty()) return nullptr;
    return effect->getPasses().at(0)->getParent();
}

void setOutline(renderer::EffectVariant* effect, float outlineSize, Color4B color) {
    using Parameter = renderer::Technique::Parameter;
    // The outline colour is written only for outlined labels, while the size is always written, 0
    // included.
    if (outlineSize > 0) {
        const float rgba[4] = {color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f};
        effect->setProperty("outlineColor", Parameter("outlineColor", Parameter::Type::COLOR4, rgba, 1));
    }
    effect->setProperty("outlineSize", Parameter("outlineSize", Parameter::Type::FLOAT, &outlineSize, 1));
}

}  // namespace

// ---- TextRenderGroupItem ----

TextRenderGroupItem::TextRenderGroupItem(renderer::Texture2D* texture, int32_t quads)
    : _meshBuffer(new middleware::MeshBuffer(5, static_cast<size_t>(std::max(quads, 1)) * 4,
                                       static_cast<size_t>(std::max(quads, 1)) * 6)),
      _texture(texture) {}

TextRenderGroupItem::~TextRenderGroupItem() = default;

void TextRenderGroupItem::reserve(int32_t quads) {
    // Requests above kMaxQuads are cut to it, so the mesh never grows past that many quads.
    quads = std::min(quads, kMaxQuads);
    size_t capacity = _meshBuffer->getVB().getCapacity() / kQuadVertexBytes;
    if (static_cast<size_t>(quads) <= capacity) return;
    while (capacity < static_cast<size_t>(quads)) capacity = capacity ? capacity * 2 : 1;
    capacity = std::min<size_t>(capacity, kMaxQuads);
    _meshBuffer->getVB().resize(capacity * kQuadVertexBytes, true);
    _meshBuffer->getIB().resize(capacity * kQuadIndexBytes, true);
}

bool TextRenderGroupItem::addAtlasQuad(const Rect& a, const Rect& t, Color4B color, bool italic) {
    if (_quadCount >= kMaxQuads) return false;
    reserve(_quadCount + 1);
    // Italic shears the quad: the top edge moves right and the bottom left by d. Example: height
    // 10 gives d of about 2.13 each way.
    const float d = italic ? kItalicShear * a.size.height : 0;
    const float minX = a.origin.x, maxX = a.origin.x + a.size.width;
    const float minY = a.origin.y, maxY = a.origin.y + a.size.height;
    const float u0 = t.origin.x, u1 = t.origin.x + t.size.width;
    const float v0 = t.origin.y, v1 = t.origin.y + t.size.height;
    // Vertices run top-left, top-right, bottom-left, bottom-right; y is up, so the top row takes
    // v0, the top of the cell.
    const middleware::ColorVertex quad[4] = {
        {minX + d, maxY, u0, v0, color},
        {maxX + d, maxY, u1, v0, color},
        {minX - d, minY, u0, v1, color},
        {maxX - d, minY, u1, v1, color},
    };
    // The write position follows the quads; a mesh that could not grow (out of memory) refuses the run.
    if (!_meshBuffer->getVB().writeArray(quad, 4)) return false;
    ++_quadCount;
    // Bit 1 marks new vertices and bit 2 new indices; reset marks both.
    _dirty |= 1;
    return true;
}

void TextRenderGroupItem::upload() {
    middleware::IOBuffer& vb = _meshBuffer->getVB();
    middleware::IOBuffer& ib = _meshBuffer->getIB();
    // Indices for every quad must fit; otherwise the buffer is flagged out of range and nothing is
    // uploaded this time.
    if (static_cast<size_t>(_quadCount) * kQuadIndexBytes > ib.getCapacity()) {
        ib.setOutRange(true);
        return;
    }
    // The whole run of indices was checked above: stored directly.
    auto* indices = reinterpret_cast<uint16_t*>(ib.getBuffer());
    // Only quads added since the last upload get indices written, since earlier ones are unchanged
    // until reset.
    for (int32_t q = _indexedQuadCount; q < _quadCount; ++q) {
        const auto b = static_cast<uint16_t>(4 * q);
        uint16_t* out = indices + 6 * q;
        // Two triangles per quad: (b, b+1, b+2) and (b+1, b+3, b+2), the top-left, top-right,
        // bottom-left, bottom-right vertices written by addAtlasQuad.
        out[0] = b;
        out[1] = static_cast<uint16_t>(b + 1);
        out[2] = static_cast<uint16_t>(b + 2);
        out[3] = static_cast<uint16_t>(b + 1);
        out[4] = static_cast<uint16_t>(b + 3);
        out[5] = static_cast<uint16_t>(b + 2);
    }
    _indexedQuadCount = _quadCount;
    _dirty |= 2;
    // Positions are set to the exact length of the quads' data before both uploads. Example: 3
    // quads give 3*kQuadVertexBytes of vertices and 36 bytes of indices.
    vb.setCurPos(static_cast<size_t>(_quadCount) * kQuadVertexBytes);
    ib.setCurPos(static_cast<size_t>(_quadCount) * kQuadIndexBytes);
    _meshBuffer->uploadIB();
    _meshBuffer->uploadVB();
    _dirty = 0;
}

void TextRenderGroupItem::reset() {
    _meshBuffer->reset();
    _quadCount = 0;
    _indexedQuadCount = 0;
    _dirty = 3;
}

// ---- TextRenderGroup ----

TextRenderGroupItem* TextRenderGroup::itemFor(renderer::Texture2D* texture, int32_t quads) {
    // Items are matched by texture pointer, one per atlas page. quads only sizes a newly made
    // item's mesh.
    for (const auto& item : _items)
        if (item->getTexture() == texture) return item.get();
    auto item = std::make_shared<TextRenderGroupItem>(texture, quads);
    _items.push_back(item);
    return item.get();
}

void TextRenderGroup::reserve(renderer::Texture2D* texture, int32_t quads) {
    TextRenderGroupItem* item = itemFor(texture, quads);
    // The room asked for is added to the quads the item already holds.
    item->reserve(item->getQuadCount() + quads);
}

bool TextRenderGroup::addAtlasQuad(renderer::Texture2D* texture, const Rect& area, const Rect& uv, Color4B color,
                                   bool italic) {
    return itemFor(texture, 1)->addAtlasQuad(area, uv, color, italic);
}

void TextRenderGroup::reset() {
    for (const auto& item : _items) item->reset();
}

void TextRenderGroup::dropEmpty() {
    // Runs after filling, so items for pages the new text did not use are freed.
    _items.erase(std::remove_if(_items.begin(), _items.end(), [](const auto& item) { return item->getQuadCount() == 0; }),
                 _items.end());
}

int TextRenderGroup::fillAssembler(renderer::CustomAssembler* assembler, int firstIndex,
                                   renderer::EffectVariant* labelEffect) {
    int i = firstIndex;
    for (const auto& item : _items) {
        // Empty items take no assembler slot, so slots stay consecutive.
        if (item->getQuadCount() == 0) continue;
        item->upload();
        middleware::MeshBuffer* mesh = item->getMeshBuffer();
        const auto index = static_cast<size_t>(i);
        assembler->updateIABuffer(index, mesh->getCurrentGLVB(), mesh->getCurrentGLIB());
        // The range counts indices: six per quad.
        assembler->updateIARange(index, 0, item->getQuadCount() * 6);
        renderer::EffectVariant* effect = assembler->getEffect(index);
        // A slot without an effect gets its own copy of the label's effect, so each page can bind
        // its own texture.
        if (!effect && labelEffect) {
            effect = new (std::nothrow) renderer::EffectVariant();
            if (effect) {
                effect->autorelease();
                effect->copy(labelEffect);
                assembler->updateEffect(index, effect);
            }
        }
        if (effect) {
            // Recopied when the label's effect is not the one this slot was copied from, as after
            // setEffect.
            if (labelEffect && firstPassParent(effect) != firstPassParent(labelEffect)) effect->copy(labelEffect);
            effect->setProperty("texture", item->getTexture());
        }
        ++i;
    }
    // The next free slot; the shadow group's result is where the text group starts.
    return i;
}

// ---- LabelRenderer ----

LabelRenderer::LabelRenderer() = default;

LabelRenderer::~LabelRenderer() {
    if (_effect) _effect->release();
    if (_node) _node->release();
}

void LabelRenderer::init(se::Object* scriptObject, Config* config, LayoutInfo* layoutInfo,
                         std::vector<std::shared_ptr<void>> keepAlive) {
    // The layout is dropped before the record pointer changes.
    _layout.reset();  // it reads the old record
    _scriptObject = scriptObject;
    _config = config;
    _layoutInfo = layoutInfo;
    _keepAlive = std::move(keepAlive);
    // Cleared so a font that failed before is tried again with the new settings.
    _failedFont.clear();
}

void LabelRenderer::bindNodeProxy(renderer::NodeProxy* node) {
    if (node == _node) return;
    if (node) node->retain();
    if (_node) _node->release();
    _node = node;
}

void LabelRenderer::setEffect(renderer::EffectVariant* effect) {
    if (!_config) return;
    if (effect == _effect) return;
    if (effect) effect->retain();
    if (_effect) _effect->release();
    _effect = effect;
    // The next render rebuilds the layout and refills with this effect. Without a config the
    // effect is not stored.
    _config->updateFlags |= kEffectChanged;
}

bool LabelRenderer::readText(std::string* text, std::string* fontPath) const {
    if (!_scriptObject) return false;
    se::Value value;
    // A missing or non-string property leaves that output as the caller set it.
    if (_scriptObject->getProperty("string", &value) && value.isString()) *text = value.toString();
    if (_scriptObject->getProperty("fontPath", &value) && value.isString()) *fontPath = value.toString();
    return true;
}

bool LabelRenderer::makeLayout(const std::string& fontPath, const std::string& text) {
    // The old layout goes only after the new one took its atlas: a shared atlas nobody holds would be
    // made, rasterised and uploaded again.
    std::unique_ptr<LabelLayout> layout(new (std::nothrow) LabelLayout());
    if (!layout) return false;
    layout->setKerningEnabled(true);
    // The atlas is sized from the larger of the two font sizes, which the log line below repeats.
    if (layout->init(fontPath, text, _layoutInfo, _config->fontSize, _config->fontSizeRetina)) {
        _layout = std::move(layout);
        _failedFont.clear();
        return true;
    }
    engine::log("E/label: the font \"%s\" did not load at size %g: the label draws nothing", fontPath.c_str(),
                static_cast<double>(std::max(_config->fontSize, _config->fontSizeRetina)));
    // With no layout, every frame with flags set tries again; frames without flags stop at
    // _failedFont.
    _layout.reset();
    _failedFont = fontPath;
    return false;
}

void LabelRenderer::render() {
    if (!_config || !_layoutInfo) return;
    const int32_t flags = _config->updateFlags;
    // Nothing changed since the last layout: nothing to read or draw anew.
    if (flags == 0 && _layout) return;

    std::string text, fontPath;
    // Nothing happens without the effect or a font path; the flags stay set, so the work is
    // retried once they exist.
    if (!readText(&text, &fontPath) || !_effect || fontPath.empty()) return;
    auto* assembler = dynamic_cast<renderer::CustomAssembler*>(_node ? _node->getAssembler() : nullptr);
    if (text.empty()) {
        // The text was cleared: so is what the label shows.
        if (flags & kTextChanged) {
            // Flags other than the text change stay set for a later frame with text.
            if (assembler) assembler->reset();
            _config->updateFlags = flags & ~kTextChanged;
        }
        return;
    }

    bool fresh = false;
    if (!_layout) {
        // Avoids rebuilding a failing font every frame when nothing changed.
        if (flags == 0 && fontPath == _failedFont) return;
        if (!makeLayout(fontPath, text)) {
            if (assembler) assembler->reset();
            _config->updateFlags = 0;
            return;
        }
        fresh = true;
    }
    if (flags & (kLayoutChanged | kEffectChanged)) {
        // A layout built just above already reflects the change, so it is not built twice.
        if (!fresh && !makeLayout(fontPath, text)) {
            if (assembler) assembler->reset();
            _config->updateFlags = 0;
            return;
        }
        fill();
    } else if (flags & kTextChanged) {
        // Always from a fresh layout: the same text is laid out again too.
        if (_layout->isInitialised()) {
            // forceUpdate makes the layout run again even when the text equals the stored one.
            _layout->setString(text, true);
            fill();
        }
    }
    // Every path that reaches here clears all flags, so an unchanged label skips the next frame.
    _config->updateFlags = 0;
}

void LabelRenderer::fill() {
    auto* assembler = dynamic_cast<renderer::CustomAssembler*>(_node ? _node->getAssembler() : nullptr);
    if (!_layout || !_effect || !assembler) return;
    // The assembler and the text group are cleared before the checks below, so a failing case
    // leaves the label empty rather than showing old quads.
    assembler->reset();
    if (_effect->getPasses().empty()) return;
    _renderGroup.reset();
    const std::vector<LabelLine>& lines = _layout->getLines();
    if (lines.empty()) return;
    // The shadow group is made on first need and kept afterwards, even if the blur later turns
    // negative.
    if (_layoutInfo->shadowBlur >= 0 && !_shadowRenderGroup) {
        _shadowRenderGroup.reset(new (std::nothrow) TextRenderGroup());
    }
    if (_shadowRenderGroup) _shadowRenderGroup->reset();
    assembler->setUseModel(true);

    FontAtlas* atlas = _layout->getAtlas() ? _layout->getAtlas()->getFontAtlas() : nullptr;
    if (!atlas) return;
    // Positions are multiplied by the shrink scale the layout computed; it is 1 outside shrink
    // overflow.
    const float scale = _layout->getShrinkScale();
    const LayoutInfo& info = *_layoutInfo;

    // Every quad drawn, with its page's texture.
    auto forEachDrawnQuad = [&](auto&& visit) {
        for (const LabelLine& line : lines) {
            if (line.hidden) continue;
            for (const GlyphQuad& quad : line.quads) {
                if (quad.ignored) continue;
                FontAtlasFrame* page = atlas->pageAt(quad.textureIndex);
                // Quads whose page or texture is gone are skipped, both in counting and in
                // filling.
                if (renderer::Texture2D* texture = page ? page->getTexture() : nullptr) visit(line, quad, texture);
            }
        }
    };

    // Room for each page's quads first, so that each mesh grows once.
    std::vector<std::pair<renderer::Texture2D*, int32_t>> perPage;
    // Counts quads per texture so each group reserves once per page before adding.
    forEachDrawnQuad([&](const LabelLine&, const GlyphQuad&, renderer::Texture2D* texture) {
        auto it = std::find_if(perPage.begin(), perPage.end(), [&](const auto& e) { return e.first == texture; });
        if (it == perPage.end()) perPage.emplace_back(texture, 1);
        else ++it->second;
    });
    bool logged = false;
    auto addQuads = [&](TextRenderGroup& group, float dx, float dy, Color4B color) {
        for (const auto& entry : perPage) group.reserve(entry.first, entry.second);
        forEachDrawnQuad([&](const LabelLine& line, const GlyphQuad& quad, renderer::Texture2D* texture) {
            Rect area;
            // The shadow offset is added before scaling, so it shrinks with the text.
            area.origin.x = scale * (line.translate.x + dx + quad.area.origin.x);
            area.origin.y = scale * (line.translate.y + dy + quad.area.origin.y);
            area.size.width = scale * quad.area.size.width;
            area.size.height = scale * quad.area.size.height;
            // A full page refuses further quads; only the first refusal in a fill is logged.
            if (!group.addAtlasQuad(texture, area, quad.uv, color, info.italic) && !logged) {
                logged = true;
                engine::log("W/label: %d glyphs at most on one atlas page; the rest of the text is not drawn",
                            TextRenderGroupItem::kMaxQuads);
            }
        });
    };

    int n = 0;
    if (_shadowRenderGroup && info.shadowBlur >= 0) {
        // The shadow fills the first assembler slots, so the text's slots follow it.
        addQuads(*_shadowRenderGroup, info.shadowX, info.shadowY, info.shadowColor);
        n = _shadowRenderGroup->fillAssembler(assembler, 0, _effect);
        for (int i = 0; i < n; ++i)
            if (renderer::EffectVariant* effect = assembler->getEffect(static_cast<size_t>(i)))
                setOutline(effect, info.outlineSize, info.shadowColor);
    }
    addQuads(_renderGroup, 0, 0, info.color);
    const int m = _renderGroup.fillAssembler(assembler, n, _effect);
    for (int i = n; i < m; ++i)
        if (renderer::EffectVariant* effect = assembler->getEffect(static_cast<size_t>(i)))
            setOutline(effect, info.outlineSize, info.outlineColor);
    // Pages the text no longer uses let their meshes go.
    _renderGroup.dropEmpty();
    if (_shadowRenderGroup) _shadowRenderGroup->dropEmpty();
}

}  // namespace engine
