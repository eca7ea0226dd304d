// The TrueType label renderer through jsb.LabelRenderer: glyph quads drawn on llvmpipe and read back,
// pages and shadows as input assemblers, italic shear, update flags, bad fonts, huge texts, empty
// strings and records that scripts overwrite.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/gfx/IndexBuffer.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/MiddlewareMeshBuffer.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/scripting/manual/jsb_conversions.h"
#include "engine/scripting/manual/jsb_engine_classes.h"
#include "engine/scripting/manual/jsb_engine_manual.h"
#include "engine/text/FontAtlas.h"
#include "engine/text/LabelLayout.h"
#include "engine/text/LabelRenderer.h"
#include "engine/text/TTFLabelAtlasCache.h"
#include "tests/gfx/support/GlTrace.h"
#include "tests/renderer/LogCapture.h"
#include "tests/renderer/SceneFixture.h"
#include "tests/renderer/Shaders.h"

namespace {

using engine::LabelRenderer;
using engine::renderer::CustomAssembler;
using engine::renderer::EffectVariant;
using engine::renderer::NodeProxy;

// The font every script label is given in label(); the bad-input test sets it back on a label to
// get a layout again.
const std::string kFont = std::string(TEXT_TEST_FONT_DIR) + "/DejaVuSans.ttf";

// The glyph's coverage times the vertex colour.
const char* const kLabelFragment = R"(
precision mediump float;
varying vec2 v_uv;
varying vec4 v_color;
uniform sampler2D texture;
uniform float outlineSize;
void main() {
    gl_FragColor = vec4(v_color.rgb, v_color.a * texture2D(texture, v_uv).a);
}
)";

// One vertex as the tests read it from a label's vertex buffer: position, texture coordinates,
// then four colour bytes. verticesOf casts the raw buffer to this, so a different buffer layout
// would make every read here wrong.
struct Vertex {
    float x, y, u, v;
    uint8_t r, g, b, a;
};

class Labels : public scenetest::SceneTest {
protected:
    // The "label" template is appended to the test templates before renderer->init, so the program
    // that labelEffect's pass names exists; the script bindings are registered before any eval
    // creates a jsb.LabelRenderer.
    void SetUp() override {
        SceneTest::SetUp();
        engine::renderer::ProgramLib::Template label;
        label.name = "label";
        label.vertexSource = renderertest::kQuadVertexShader;
        label.fragmentSource = kLabelFragment;
        std::vector<engine::renderer::ProgramLib::Template> templates = renderertest::testTemplates();
        templates.push_back(label);
        renderer->init(device, templates, nullptr);
        se::Object* global = engine()->getGlobalObject();
        ASSERT_TRUE(register_all_engine(global));
        ASSERT_TRUE(register_all_engine_manual(global));
        // Every node the tests add goes into this one unit; the root takes id 0 and labels take
        // ids from `next`, which starts at 1.
        unit = &addUnit(16);
        root = addNode(*unit, 0);
    }

    // The label effect: the "label" program, alpha blending, a texture property for the pages.
    EffectVariant* labelEffect() {
        // Blends source alpha over one minus source alpha, so the fragment shader's
        // coverage-scaled alpha decides how much of the text colour shows.
        engine::renderer::Pass* p = pass("opaque", "label");
        p->setBlend(true, GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, GL_SRC_ALPHA,
                    GL_ONE_MINUS_SRC_ALPHA, 0xFFFFFFFF);
        using Parameter = engine::renderer::Technique::Parameter;
        // The texture starts out null here; the pages test checks that each input assembler's
        // effect carries its own page's texture.
        p->setProperty("texture", Parameter("texture", Parameter::Type::TEXTURE_2D,
                                            static_cast<engine::renderer::Texture*>(nullptr)));
        engine::renderer::Effect* e = effect({p});
        auto* variant = keep(new EffectVariant(e));
        variant->updateHash(7);
        return variant;
    }

    // A script label at a node of its own, with a custom assembler and the label effect, not yet drawn.
    // `setup` runs on `label` (the script object) after init.
    NodeProxy* label(const std::string& name, const std::string& setup, float x = 0, float y = 0) {
        // `next++` gives each label node a distinct id under the root, at the given x and y.
        NodeProxy* node = addNode(*unit, next++, root, x, y);
        node->setAssembler(keep(new CustomAssembler()));
        labelNodes.push_back(node);
        labelNames.push_back(name);
        se::Value nodeVal, effectVal;
        native_ptr_to_seval(node, &nodeVal);
        native_ptr_to_seval(labelEffect(), &effectVal);
        // These two globals are overwritten on each call, so the script below picks up this
        // label's node and a fresh effect variant.
        engine()->getGlobalObject()->setProperty("labelNode", nodeVal);
        engine()->getGlobalObject()->setProperty("labelEffect", effectVal);
        // Offsets follow the records checked at the end of the file: cfg[1] is fontSize (float at
        // byte 4), and byte 44 of _layout is the 4-byte text colour, set to opaque white. `setup`
        // runs after these defaults, so it can override any of them, and it may use the global
        // `name` because the var is already assigned.
        eval("var " + name + " = new jsb.LabelRenderer(); (function (label) { label.init();"
             "label.fontPath = '" + kFont + "'; label.string = 'Hi';"
             "var cfg = new Float32Array(label._cfg); cfg[1] = 8;"
             "var colour = new Uint8Array(label._layout, 44, 4); colour.set([255, 255, 255, 255]);"
             "label.bindNodeProxy(labelNode); label.setEffect(labelEffect);" + setup + "})(" + name + ");");
        return node;
    }
    // Fails the current test through EXPECT_TRUE, and returns null, when the global is missing or
    // holds no native LabelRenderer.
    static LabelRenderer* nativeOf(const std::string& name) {
        se::Value v;
        engine()->getGlobalObject()->getProperty(name.c_str(), &v);
        LabelRenderer* nativeThis = nullptr;
        EXPECT_TRUE(seval_to_native_ptr(v, &nativeThis));
        return nativeThis;
    }
    // The cast holds only for nodes given a CustomAssembler by label(); the sprite node in the
    // bad-input test is never passed here.
    static CustomAssembler* assemblerOf(NodeProxy* node) { return static_cast<CustomAssembler*>(node->getAssembler()); }
    // The vertices behind input assembler i of a node.
    static const Vertex* verticesOf(const std::string& name, int item) {
        const auto& items = nativeOf(name)->getRenderGroup().getItems();
        // Returns null rather than reading past the render group when the label has fewer items
        // than asked for.
        if (item >= static_cast<int>(items.size())) return nullptr;
        return reinterpret_cast<const Vertex*>(items[item]->getMeshBuffer()->getVB().getBuffer());
    }
    // The scripts' frame: every label renders (as a label component does when it may have changed),
    // then the flow draws.
    size_t drawFrame() {
        // Labels render in creation order, before the recorder exists, so their buffer uploads are
        // left out and the count covers only the flow's draw calls.
        for (const std::string& name : labelNames) eval(name + ".render();");
        gltrace::Recorder recorder;
        flow->render(root, 0, nullptr);
        return gltrace::count("glDrawElements");
    }

    scenetest::Unit* unit = nullptr;
    NodeProxy* root = nullptr;
    uint32_t next = 1;
    // labelNodes and labelNames run in step, in creation order, so tests reach the n-th label's
    // node as labelNodes[n].
    std::vector<NodeProxy*> labelNodes;
    std::vector<std::string> labelNames;
};

// The box of lit pixels in the 32 x 32 target, in world units (x, y from -16 to 16).
struct Ink {
    // The sentinels lie outside -16..16, so empty() holds until the first lit pixel moves right
    // above left.
    int left = 99, bottom = 99, right = -99, top = -99;
    bool empty() const { return right < left; }
};
// Only the red channel is tested. Right and top are exclusive: a lone lit pixel at x = 16, y = 16
// gives left 0, right 1, bottom 0, top 1.
Ink inkOf(int threshold = 64) {
    Ink ink;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (gfxtest::readPixel(x, y).r > threshold) {
                ink.left = std::min(ink.left, x - 16);
                ink.right = std::max(ink.right, x - 16 + 1);
                ink.bottom = std::min(ink.bottom, y - 16);
                ink.top = std::max(ink.top, y - 16 + 1);
            }
    return ink;
}

TEST_F(Labels, HiIsDrawnWhereItsQuadsAre) {
    label("hi", "");
    drawFrame();
    LabelRenderer* hi = nativeOf("hi");
    ASSERT_NE(hi->getLayout(), nullptr);
    CustomAssembler* assembler = assemblerOf(labelNodes[0]);
    ASSERT_EQ(assembler->getIACount(), 1u);
    // Six indices a quad, so 12 indices means one quad each for H and i.
    EXPECT_EQ(assembler->getIA(0)->getCount(), 12) << "two quads";
    // The quads' union, against the lit pixels.
    const Vertex* v = verticesOf("hi", 0);
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    // Two quads of four vertices each make the first eight vertices.
    for (int i = 0; i < 8; ++i) {
        minX = std::min(minX, v[i].x);
        maxX = std::max(maxX, v[i].x);
        minY = std::min(minY, v[i].y);
        maxY = std::max(maxY, v[i].y);
    }
    const Ink ink = inkOf();
    ASSERT_FALSE(ink.empty()) << "nothing drawn";
    // One pixel of slack on each side allows for rasterisation rounding at the quad edges.
    EXPECT_GE(ink.left, static_cast<int>(std::floor(minX)) - 1);
    EXPECT_LE(ink.right, static_cast<int>(std::ceil(maxX)) + 1);
    EXPECT_GE(ink.bottom, static_cast<int>(std::floor(minY)) - 1);
    EXPECT_LE(ink.top, static_cast<int>(std::ceil(maxY)) + 1);
    EXPECT_GE(ink.right - ink.left, 4) << "H and i side by side";
    EXPECT_GE(ink.top - ink.bottom, 5) << "about the cap height of 8 px DejaVu";
    // Centred on the node (anchor 0.5, 0.5).
    EXPECT_LE(std::abs((ink.left + ink.right) / 2.0), 1.5);
}

// Cases run in order on one label and each builds on the last: after 'Hey' the counts stay at 18
// indices (three quads), and the final string change without a flag leaves them there with no
// upload.
TEST_F(Labels, UpdateFlagsDecideWhatIsLaidOutAndDrawnAgain) {
    label("l", "");
    drawFrame();
    LabelRenderer* l = nativeOf("l");
    // updateFlags is the int32 at byte 0 of _cfg, per the _cfgFields descriptor checked below.
    EXPECT_EQ(evalNumber("new Int32Array(l._cfg)[0]"), 0.0) << "flags cleared by render";
    struct Case {
        const char* what;
        const char* script;
        bool newLayout;
        int indices;  // of IA 0 afterwards
        int uploads;  // vertex uploads of the render
    } cases[] = {
        {"flags 0: nothing anew", "", false, 12, 0},
        {"flag 1: the new text, same layout", "l.string = 'Hey'; new Int32Array(l._cfg)[0] = 1;", false, 18, 1},
        {"flag 1 with the same text: laid out again from scratch", "new Int32Array(l._cfg)[0] = 1;", false, 18, 1},
        {"flag 2: a new layout", "new Int32Array(l._cfg)[0] = 2;", true, 18, 1},
        {"flag 4: a new layout", "new Int32Array(l._cfg)[0] = 4;", true, 18, 1},
        {"text changed without a flag: not seen", "l.string = 'H';", false, 18, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        eval(c.script);
        engine::LabelLayout* before = l->getLayout();
        gltrace::Recorder recorder;
        eval("l.render();");
        size_t uploads = 0;
        // 34962 is GL_ARRAY_BUFFER, so only vertex-buffer uploads are counted, not index-buffer
        // ones.
        for (const gltrace::Call& call : gltrace::calls())
            if ((call.name == "glBufferSubData" || call.name == "glBufferData") && call.args.rfind("34962", 0) == 0)
                ++uploads;
        // A changed layout pointer is how a new layout object is told apart from re-laying out the
        // old one.
        EXPECT_EQ(l->getLayout() != before, c.newLayout);
        EXPECT_EQ(assemblerOf(labelNodes[0])->getIA(0)->getCount(), c.indices);
        EXPECT_EQ(uploads, static_cast<size_t>(c.uploads)) << testing::PrintToString(gltrace::texts());
        EXPECT_EQ(evalNumber("new Int32Array(l._cfg)[0]"), 0.0);
    }
    // setEffect with the effect it has sets no flag.
    eval("l.setEffect(labelEffect); var flagsAfter = new Int32Array(l._cfg)[0];");
    EXPECT_EQ(evalNumber("flagsAfter"), 0.0);
}

TEST_F(Labels, ShadowInputAssemblersComeFirstWithTheirColours) {
    // Byte offsets per the layout descriptor: 36 is shadowBlur (int32, -1 after init, set to 0
    // here), 28 and 32 are shadowX and shadowY, 40 the shadow colour (blue) and 44 the text colour
    // (red).
    label("s", "var layout = new DataView(s._layout); layout.setInt32(36, 0, true);"
               "layout.setFloat32(28, 1, true); layout.setFloat32(32, -1, true);"
               "new Uint8Array(s._layout, 40, 4).set([0, 0, 255, 255]);"
               "new Uint8Array(s._layout, 44, 4).set([255, 0, 0, 255]);");
    drawFrame();
    CustomAssembler* assembler = assemblerOf(labelNodes[0]);
    ASSERT_EQ(assembler->getIACount(), 2u);
    // IA 0: the shadow, one unit right and one down; IA 1: the text.
    const Vertex* text = verticesOf("s", 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text[0].r, 255);
    EXPECT_EQ(text[0].b, 0);
    EXPECT_NE(assembler->getEffect(0), assembler->getEffect(1));
    EXPECT_NE(assembler->getEffect(0), nullptr);
    // The blue shadow shows below right of the red text.
    bool blue = false, red = false;
    // Only the presence of a blue-dominant and a red-dominant pixel is checked, not where they
    // lie.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            gfxtest::Rgba c = gfxtest::readPixel(x, y);
            blue = blue || (c.b > 128 && c.r < 64);
            red = red || (c.r > 128 && c.b < 64);
        }
    EXPECT_TRUE(blue);
    EXPECT_TRUE(red);
}

TEST_F(Labels, ItalicShearsTopEdgesRightAndBottomEdgesLeft) {
    label("plain", "");
    // Byte 54 of _layout is the italic flag.
    label("slanted", "new Uint8Array(slanted._layout)[54] = 1;");
    drawFrame();
    const Vertex* a = verticesOf("plain", 0);
    const Vertex* b = verticesOf("slanted", 0);
    // The quad's height is vertex 0's y minus vertex 2's y. With a height of 10, d is 2.1255: top
    // vertices move right by that and bottom ones left, a total shear of 4.251 across the quad.
    const float height = a[0].y - a[2].y;
    ASSERT_GT(height, 0);
    const float d = 0.21255f * height;
    EXPECT_NEAR(b[0].x - a[0].x, d, 1e-4) << "top left";
    EXPECT_NEAR(b[1].x - a[1].x, d, 1e-4) << "top right";
    EXPECT_NEAR(b[2].x - a[2].x, -d, 1e-4) << "bottom left";
    EXPECT_NEAR(b[3].x - a[3].x, -d, 1e-4) << "bottom right";
}

TEST_F(Labels, LabelsOfOnePageEachDrawOnceEach) {
    for (int i = 0; i < 3; ++i) label("n" + std::to_string(i), "", -10.0f + 10 * i, 0);
    drawFrame();
    // Only the second frame is counted: three labels, each on one atlas page, give three
    // glDrawElements calls.
    EXPECT_EQ(drawFrame(), 3u);
}

TEST_F(Labels, BadInputDrawsNothingAndNeverCrashes) {
    renderertest::LogCapture log;
    label("missing", "missing.fontPath = '/nonexistent/font.ttf';");
    label("empty", "empty.string = '';");
    label("nofont", "nofont.fontPath = '';");
    label("number", "number.string = 5;");
    drawFrame();
    // A second frame is drawn so that the count of one load message shows it is not repeated each
    // frame.
    drawFrame();
    const std::string out = log.take();
    EXPECT_EQ(renderertest::countOf(out, "\"/nonexistent/font.ttf\" did not load"), 1u)
        << "logged once, not every frame\n" << out;
    // The four bad labels are labelNodes 0 to 3, in the order made above.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(assemblerOf(labelNodes[i])->getIACount(), 0u) << i;
    EXPECT_EQ(nativeOf("missing")->getLayout(), nullptr);

    // An empty string clears what the label showed (flag 1), an empty font path changes nothing.
    label("shown", "");
    drawFrame();
    ASSERT_EQ(assemblerOf(labelNodes[4])->getIACount(), 1u);
    // With no font path the render leaves the old input assembler and keeps flag 1 set, so the
    // change waits.
    eval("shown.fontPath = ''; shown.string = ''; new Int32Array(shown._cfg)[0] = 1; shown.render();");
    EXPECT_EQ(assemblerOf(labelNodes[4])->getIACount(), 1u);
    EXPECT_EQ(evalNumber("new Int32Array(shown._cfg)[0]"), 1.0);
    // Once a font path is back, the pending flag 1 is handled: the empty string clears the input
    // assembler and the flags reset to 0.
    eval("shown.fontPath = '" + kFont + "'; shown.render();");
    EXPECT_EQ(assemblerOf(labelNodes[4])->getIACount(), 0u);
    EXPECT_EQ(evalNumber("new Int32Array(shown._cfg)[0]"), 0.0);

    // Before init, render and setEffect do nothing; a sprite assembler or an effect without passes
    // draws nothing.
    eval("var bare = new jsb.LabelRenderer(); bare.render(); bare.setEffect(labelEffect); bare.render();");
    NodeProxy* spriteNode = addNode(*unit, next++, root);
    auto* spriteAssembler = keep(new engine::renderer::SimpleSprite2D());
    spriteNode->setAssembler(spriteAssembler);
    se::Value nodeVal, emptyVal;
    native_ptr_to_seval(spriteNode, &nodeVal);
    native_ptr_to_seval(keep(new EffectVariant()), &emptyVal);
    engine()->getGlobalObject()->setProperty("spriteNode", nodeVal);
    engine()->getGlobalObject()->setProperty("emptyEffect", emptyVal);
    // Rebinding to a node whose assembler is a SimpleSprite2D, then forcing a new layout with flag
    // 2, must draw nothing and not crash.
    eval("shown.bindNodeProxy(spriteNode); new Int32Array(shown._cfg)[0] = 2; shown.render();");
    label("passless", "passless.setEffect(emptyEffect);");
    drawFrame();
    // labelNodes[5] is the "passless" label, whose effect variant has no passes.
    EXPECT_EQ(assemblerOf(labelNodes[5])->getIACount(), 0u);

    // The records' properties overwritten and collected: the renderer keeps their memory.
    label("kept", "kept._cfg = null; kept._layout = 5;");
    collect();
    collect();
    eval("kept.render();");
    drawFrame();
    // labelNodes[6] is "kept"; it still draws its one input assembler.
    EXPECT_EQ(assemblerOf(labelNodes[6])->getIACount(), 1u);
}

TEST_F(Labels, TwentyThousandGlyphsStopAtOnePagesIndexRange) {
    renderertest::LogCapture log;
    // join on an array of 20001 holes gives 20000 'i' characters, more quads than one item can
    // index.
    label("long", "long.string = new Array(20001).join('i');");
    drawFrame();
    const std::string out = log.take();
    EXPECT_EQ(renderertest::countOf(out, "glyphs at most on one atlas page"), 1u) << out;
    CustomAssembler* assembler = assemblerOf(labelNodes[0]);
    ASSERT_EQ(assembler->getIACount(), 1u);
    EXPECT_EQ(assembler->getIA(0)->getCount(), engine::TextRenderGroupItem::kMaxQuads * 6);
    uint32_t largest = 0;
    ASSERT_TRUE(assembler->getIA(0)->getIndexBuffer()->getLargestIndex(
        GL_UNSIGNED_SHORT, 0, engine::TextRenderGroupItem::kMaxQuads * 6, &largest));
    // With four vertices a quad, a largest index of 65535 means the item uses all 65536 vertices
    // an unsigned short index can reach.
    EXPECT_EQ(largest, 65535u);
}

TEST_F(Labels, PagesBecomeInputAssemblersInTheOrderFirstUsedEachWithItsTexture) {
    // Big glyphs of many characters fill more than one 1024 x 1024 page.
    label("pages", "var s = ''; for (var c = 0x21; c < 0x21 + 500; ++c) s += String.fromCharCode(c);"
                   "pages.string = s; new Float32Array(pages._cfg)[1] = 96;");
    drawFrame();
    const auto& items = nativeOf("pages")->getRenderGroup().getItems();
    ASSERT_GE(items.size(), 2u) << "the text needs two pages";
    CustomAssembler* assembler = assemblerOf(labelNodes[0]);
    ASSERT_EQ(assembler->getIACount(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EffectVariant* effect = assembler->getEffect(i);
        ASSERT_NE(effect, nullptr);
        engine::renderer::Technique::Parameter* texture = effect->getProperty("texture");
        ASSERT_NE(texture, nullptr);
        // Each input assembler's effect holds the texture of the render group item at the same
        // index.
        EXPECT_EQ(texture->getTexture(0), items[i]->getTexture()) << i;
    }
    EXPECT_NE(assembler->getEffect(0), assembler->getEffect(1));
    // The first quads of the text are on the page of item 0.
    engine::LabelLayout* layout = nativeOf("pages")->getLayout();
    // The page index of the first quad of the first line decides which texture must belong to item
    // 0.
    const int firstPage = layout->getLines().front().quads.front().textureIndex;
    EXPECT_EQ(layout->getAtlas()->getFontAtlas()->pageAt(firstPage)->getTexture(), items[0]->getTexture());
}

TEST_F(Labels, RecordsAndDescriptorsForScripts) {
    label("r", "");
    // Before init, _cfg may be absent; the `||` fallback makes the read give 0 either way.
    EXPECT_EQ(evalNumber("new Int32Array(new jsb.LabelRenderer()._cfg || new ArrayBuffer(4))[0]"), 0.0);
    eval("var fresh = new jsb.LabelRenderer(); fresh.init();");
    EXPECT_EQ(evalNumber("new Int32Array(fresh._cfg)[0]"), -1.0);
    EXPECT_EQ(evalNumber("new Float32Array(fresh._cfg)[1]"), 20.0);
    EXPECT_EQ(evalNumber("fresh._layout.byteLength"), 60.0);
    // Bytes 52 to 59: wrap, bold, italic and underline 0, valign and halign 1, overflow 0, then
    // one byte making the record 60 long.
    EXPECT_EQ(evalString("Array.prototype.join.call(new Uint8Array(fresh._layout, 52, 8))"), "0,0,0,0,1,1,0,0");
    EXPECT_EQ(evalNumber("new DataView(fresh._layout).getInt32(36, true)"), -1.0);
    EXPECT_EQ(evalNumber("new DataView(fresh._layout).getFloat32(20, true)"), 0.5);
    EXPECT_TRUE(evalBool("jsb.__isLittleEndian__ === true"));
    EXPECT_EQ(evalString("JSON.stringify(jsb.LabelRenderer._cfgFields)"),
              "{\"updateFlags\":{\"type\":\"int32\",\"offset\":0,\"size\":4},\"fontSize\":{\"type\":\"float\","
              "\"offset\":4,\"size\":4},\"fontSizeRetina\":{\"type\":\"float\",\"offset\":8,\"size\":4}}");
    EXPECT_EQ(evalString("Object.keys(jsb.LabelRenderer._layoutFields).join()"),
              "lineHeight,outlineSize,spaceX,width,height,anchorX,anchorY,shadowX,shadowY,shadowBlur,shadowColor,"
              "color,outlineColor,wrap,bold,italic,underline,valign,halign,overflow");
    EXPECT_EQ(evalString("JSON.stringify(jsb.LabelRenderer._layoutFields.overflow)"),
              "{\"type\":\"int8\",\"offset\":58,\"size\":1}");

    struct Case {
        const char* code;
        const char* message;
    } cases[] = {
        {"fresh.init(1)", "wrong number of arguments: 1, was expecting 0"},
        {"jsb.LabelRenderer.prototype.init.call({})", "Invalid Native Object"},
        {"jsb.LabelRenderer.prototype.render.call(new jsb.CanvasRenderingContext2D(1, 1))", "Invalid Native Object"},
        {"fresh.bindNodeProxy(fresh)", "Error processing arguments"},
        {"fresh.setEffect(5)", "Error processing arguments"},
        {"fresh.render(1)", "wrong number of arguments: 1, was expecting 0"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        // Each call is wrapped in try/catch so a thrown argument error does not stop the eval; the
        // message is looked for on stderr.
        engine()->evalString((std::string("try { ") + c.code + "; } catch (e) {}").c_str());
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find(c.message), std::string::npos) << c.code << "\n" << out;
    }
    // _ctor runs with the native attached.
    eval("jsb.LabelRenderer.prototype._ctor = function () { this.init(); };"
         "var made = new jsb.LabelRenderer(); delete jsb.LabelRenderer.prototype._ctor;");
    // A _cfg length of 12 shows init ran inside _ctor; the override is deleted so later
    // constructions are unaffected.
    EXPECT_EQ(evalNumber("made._cfg.byteLength"), 12.0);
}

}  // namespace
