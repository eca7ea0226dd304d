// The text services as scripts see them: jsb.loadFont with bundle font files, and the canvas classes
// with their accessors, messages and buffer callback on the real script engine.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/scripting/manual/jsb_engine_classes.h"
#include "engine/scripting/manual/jsb_engine_manual.h"
#include "engine/scripting/manual/jsb_load_font.h"
#include "engine/text/FontRegistry.h"
#include "tests/scripting/jsb_fixture.h"
#include "tests/text/TextTestSupport.h"

using testing::HasSubstr;

namespace {

// The script side of native references, as a bundle's adapter provides it: the owner keeps each
// target in a hidden list.
const char* const kNativeRefs = R"(
    jsb.registerNativeRef = function (owner, target) {
        if (!owner.__refs) Object.defineProperty(owner, '__refs', { value: [] });
        owner.__refs.push(target);
    };
    jsb.unregisterNativeRef = function (owner, target) {
        if (owner.__refs) owner.__refs = owner.__refs.filter(function (t) { return t !== target; });
    };
)";

class TextBindingTest : public JsbTest {
protected:
    void startEngine() override {
        engine()->cleanup();
        engine::EventDispatcher::init();
        engine()->addRegisterCallback(jsb_register_global_variables);
        engine()->addRegisterCallback(register_all_engine);
        engine()->addRegisterCallback(register_all_engine_manual);
        engine()->addRegisterCallback(jsb_register_load_font);
        ASSERT_TRUE(engine()->start());
        eval(kNativeRefs);
    }
    void addFont(const std::string& rel, const std::string& fontFile) {
        tree.write(rel, texttest::readFile(texttest::fontPath(fontFile)));
    }
    // The result of a loadFont call as text ("null" for null), and what it printed to standard error.
    std::string loadFont(const std::string& args, std::string* printed = nullptr) {
        testing::internal::CaptureStderr();
        se::Value v = eval("jsb.loadFont(" + args + ")");
        const std::string err = testing::internal::GetCapturedStderr();
        if (printed) *printed = err;
        return v.isNull() ? "null" : v.isString() ? v.toString() : v.isUndefined() ? "undefined" : "?";
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// jsb.loadFont

TEST_F(TextBindingTest, LoadFontFindsThePathInTheSourceAndAnswersTheFilesFamily) {
    // DejaVu Serif is installed on the machine but not in the tests' font directory.
    tree.write("fonts/Serif.ttf", texttest::readFile("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"));
    addFont("fonts/Sans.ttf", "DejaVuSans.ttf");
    const struct {
        std::string args;
        std::string result;
        std::string printed;
    } cases[] = {
        // A family not installed before.
        {"'Headline', \"url('fonts/Serif.ttf') format('truetype')\"", "DejaVu Serif", ""},
        // A family that is installed already: still its own family.
        {"'Body', \"url( ' fonts/Sans.ttf ' )\"", "DejaVu Sans", ""},
        // The same file under a second name.
        {"'Body2', \"url('fonts/Sans.ttf')\"", "DejaVu Sans", ""},
        {"'Quoted', 'url(\"fonts/Sans.ttf\")'", "null", "Font () doesn't exist!\n"},
        {"'Bare', 'url(fonts/Sans.ttf)'", "null", "Font () doesn't exist!\n"},
        {"'Gone', \"url('fonts/None.ttf')\"", "null", "Font (fonts/None.ttf) doesn't exist!\n"},
    };
    for (const auto& c : cases) {
        std::string printed;
        EXPECT_EQ(loadFont(c.args, &printed), c.result) << c.args;
        EXPECT_EQ(printed, c.printed) << c.args;
    }
    const std::vector<std::string> families = engine::listFontFamilyNames();
    EXPECT_NE(std::find(families.begin(), families.end(), "DejaVu Serif"), families.end());
}

TEST_F(TextBindingTest, LoadFontReportsFilesItCannotUse) {
    tree.write("fonts/corrupt.ttf", std::string(2048, 'x'));
    tree.write("fonts/empty.ttf", "");
    std::string printed;
    EXPECT_EQ(loadFont("'Corrupt', \"url('fonts/corrupt.ttf')\"", &printed), "null");
    EXPECT_EQ(printed, "Failed to load font: unknown file format\n");
    EXPECT_EQ(loadFont("'Empty', \"url('fonts/empty.ttf')\"", &printed), "null");
    EXPECT_EQ(printed, "load font (url('fonts/empty.ttf')) failed!\n");
    // Nothing was remembered for them.
    EXPECT_EQ(engine::findLoadedFontFamily("Corrupt"), nullptr);
    EXPECT_EQ(loadFont("'Corrupt'", &printed), "null");
}

TEST_F(TextBindingTest, ANameAskedBeforeAnswersWithoutReadingAndSurvivesARestart) {
    addFont("fonts/Mono.ttf", "DejaVuSansMono.ttf");
    ASSERT_EQ(loadFont("'Remembered', \"url('fonts/Mono.ttf')\""), "DejaVu Sans Mono");
    ::remove(tree.path("fonts/Mono.ttf").c_str());
    std::string printed;
    EXPECT_EQ(loadFont("'Remembered', \"url('fonts/Mono.ttf')\"", &printed), "DejaVu Sans Mono");
    EXPECT_EQ(loadFont("'Remembered', 'anything at all'", &printed), "DejaVu Sans Mono");
    EXPECT_EQ(loadFont("'Remembered'", &printed), "DejaVu Sans Mono");
    EXPECT_EQ(printed, "");
    stopEngine();
    startEngine();
    EXPECT_EQ(loadFont("'Remembered'"), "DejaVu Sans Mono");
    // The canvas draws with it under the name asked for.
    EXPECT_TRUE(evalBool("var c = new jsb.CanvasRenderingContext2D(10, 10); c.font = '20px Remembered';"
                         "c.measureText('iiii').width === c.measureText('MMMM').width"));
}

TEST_F(TextBindingTest, LoadFontWithOneArgumentReadsNoSecondAndWithNoneFails) {
    std::string printed;
    EXPECT_EQ(loadFont("'NeverSeen'", &printed), "null");
    EXPECT_EQ(printed, "");
    EXPECT_EQ(loadFont("", &printed), "undefined");
    EXPECT_THAT(printed, HasSubstr("wrong number of arguments: 0, was expecting 1"));
    EXPECT_THAT(printed, HasSubstr("Failed to invoke JSB_loadFont"));
}

// ---------------------------------------------------------------------------------------
// The canvas classes

TEST_F(TextBindingTest, CanvasAccessorsAnswerWhatWasSetAndReportBadUse) {
    eval("var ctx = new jsb.CanvasRenderingContext2D(64.9, 20);");
    EXPECT_EQ(evalNumber("ctx._width"), static_cast<double>(64.9f));
    EXPECT_EQ(evalString("ctx.font"), "10px sans-serif");
    EXPECT_EQ(evalString("ctx.textAlign"), "start");
    const struct {
        const char* property;
        const char* value;
        const char* expected;
    } cases[] = {
        {"font", "'bold 12px Arial'", "bold 12px Arial"},
        {"fillStyle", "'#f00'", "#f00"},
        {"strokeStyle", "'blue'", "blue"},
        {"textAlign", "'center'", "center"},
        {"textBaseline", "'top'", "top"},
        {"lineJoin", "'round'", "round"},
        {"lineCap", "'square'", "square"},
        {"globalCompositeOperation", "'copy'", "copy"},
        {"lineWidth", "3.5", "3.5"},
        {"_height", "33", "33"},
    };
    for (const auto& c : cases) {
        eval(std::string("ctx.") + c.property + " = " + c.value + ";");
        EXPECT_EQ(eval(std::string("String(ctx.") + c.property + ")").toString(), c.expected) << c.property;
    }
    testing::internal::CaptureStderr();
    eval("ctx._width = 'wide';");
    // Objects made from the prototype have no native canvas.
    eval("var notACanvas = Object.create(jsb.CanvasRenderingContext2D.prototype); notACanvas.font;");
    eval("notACanvas.lineWidth = 2;");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_THAT(printed, HasSubstr("js_#cls_set_#property : Error processing arguments"));
    EXPECT_THAT(printed, HasSubstr("Failed to invoke js_cls_set__width"));
    EXPECT_THAT(printed, HasSubstr("js_#cls_get_#property : Invalid Native Object"));
    EXPECT_THAT(printed, HasSubstr("Failed to invoke js_cls_get_font"));
    EXPECT_THAT(printed, HasSubstr("js_#cls_set_#property : Invalid Native Object"));
    EXPECT_THAT(printed, HasSubstr("Failed to invoke js_cls_set_lineWidth"));
    EXPECT_EQ(evalNumber("ctx._width"), static_cast<double>(64.9f));
}

TEST_F(TextBindingTest, TheBufferCallbackGetsTheRgbaPixelsWithTheCanvasAsThis) {
    eval(R"(
        var ctx = new jsb.CanvasRenderingContext2D(4, 2);
        var calls = [];
        ctx._setCanvasBufferUpdatedCallback(function (data) {
            calls.push({ self: this === ctx, typed: data instanceof Uint8Array, length: data.length,
                         first: Array.prototype.slice.call(data, 0, 4) });
        });
        ctx.fillStyle = 'rgba(128, 0, 0, 0.5)';
        ctx.fillRect(0, 0, 4, 2);
    )");
    EXPECT_EQ(evalNumber("calls.length"), 2);  // the fresh bitmap, then the drawing
    EXPECT_TRUE(evalBool("calls.every(function (c) { return c.self && c.typed && c.length === 32; })"));
    EXPECT_EQ(evalString("calls[0].first.join()"), "0,0,0,0");
    EXPECT_EQ(evalString("calls[1].first.join()"), "127,0,0,128");
    eval("ctx._setPremultiply(true); ctx.clearRect(0, 0, 4, 2); ctx.fillRect(0, 0, 4, 2);");
    EXPECT_EQ(evalString("calls[2].first.join()"), "64,0,0,128");
    // measureText answers a record; the gradient placeholder answers null.
    EXPECT_TRUE(evalBool("var m = ctx.measureText('Hi'); m.width > 5 && m.height > 5"));
    EXPECT_TRUE(evalBool("ctx.createLinearGradient(0, 0, 1, 1) === null"));
    // null turns the notifications off.
    eval("ctx._setCanvasBufferUpdatedCallback(null); ctx.fillRect(0, 0, 1, 1); ctx.fillText('x', 0, 1, 4);");
    EXPECT_EQ(evalNumber("calls.length"), 3);
}

// A canvas whose area passes 8192 x 8192 pixels gets a 1 x 1 bitmap with a line, as one whose side is
// too long does: every notification copies the bitmap twice more, the script's array the second copy.
TEST_F(TextBindingTest, ACanvasOfAnAreaAboveTheBoundGetsAOnePixelBitmapWithALine) {
    // The lengths of what the first drawing hands over: the fresh bitmap of a new canvas, then the
    // drawing (a size set on a canvas made the fresh bitmap at once).
    const struct {
        const char* make;  // code leaving the canvas in `ctx`
        const char* line;
        const char* lengths;
    } cases[] = {
        {"var ctx = new jsb.CanvasRenderingContext2D(8193, 8192);",
         "E/canvas: a canvas of 8193x8192 pixels is too large (at most 67108864 pixels); it gets 1x1", "4,4"},
        {"var ctx = new jsb.CanvasRenderingContext2D(32767, 32767);",
         "E/canvas: a canvas of 32767x32767 pixels is too large (at most 67108864 pixels); it gets 1x1", "4,4"},
        {"var ctx = new jsb.CanvasRenderingContext2D(16, 16384); ctx._width = 20000;",
         "E/canvas: a canvas of 20000x16384 pixels is too large (at most 67108864 pixels); it gets 1x1", "4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.make);
        testing::internal::CaptureStdout();
        eval(c.make);
        eval("var lengths = []; ctx._setCanvasBufferUpdatedCallback(function (data) { lengths.push(data.length); });"
             "ctx.fillRect(0, 0, 1, 1);");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_THAT(out, HasSubstr(c.line));
        EXPECT_EQ(evalString("lengths.join()"), c.lengths);
        eval("ctx._setCanvasBufferUpdatedCallback(null); ctx = null;");
    }
    // Up to the bound, the bitmap is what was asked for.
    eval("var lengths = []; var ctx = new jsb.CanvasRenderingContext2D(4096, 4);"
         "ctx._setCanvasBufferUpdatedCallback(function (data) { lengths.push(data.length); }); ctx.fillRect(0, 0, 1, 1);");
    EXPECT_EQ(evalString("lengths.join()"), "65536,65536");
}

TEST_F(TextBindingTest, TheCallbackLivesAsLongAsTheCanvasAndNeverKeepsItAlive) {
    // The only reference to the function is the canvas's.
    eval(R"(
        var ctx = new jsb.CanvasRenderingContext2D(3, 3);
        var got = 0;
        (function () { ctx._setCanvasBufferUpdatedCallback(function (data) { got = data.length; }); })();
    )");
    collect();
    eval("ctx.fillRect(0, 0, 1, 1);");
    EXPECT_EQ(evalNumber("got"), 36);
    // The callback holds the canvas weakly: dropping the canvas lets it go, with its native side.
    const int before = se::Object::liveObjectCount();
    eval("ctx = null;");
    collect();
    EXPECT_LT(se::Object::liveObjectCount(), before);
    // An error thrown by the callback is reported as uncaught and stops there: drawing goes on.
    std::string reported;
    engine()->setExceptionCallback([&](const char*, const char* message, const char*) { reported += message; });
    eval(R"(
        var other = new jsb.CanvasRenderingContext2D(2, 2);
        var after = 0;
        other._setCanvasBufferUpdatedCallback(function () { after++; throw new Error('boom'); });
        other.fillRect(0, 0, 1, 1);
        other.fillRect(0, 0, 1, 1);
    )");
    EXPECT_EQ(evalNumber("after"), 3);
    EXPECT_THAT(reported, HasSubstr("boom"));
}

TEST_F(TextBindingTest, CanvasMethodsCheckTheirArguments) {
    eval("var ctx = new jsb.CanvasRenderingContext2D(8, 8);");
    testing::internal::CaptureStderr();
    eval("ctx.fillText('a', 1, 2);");
    eval("ctx.fillRect(0, 0, 'x', 1);");
    eval("ctx._setCanvasBufferUpdatedCallback();");
    eval("ctx._setPremultiply.call({}, true);");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_THAT(printed, HasSubstr("wrong number of arguments: 3, was expecting 4"));
    EXPECT_THAT(printed, HasSubstr("js_engine_CanvasRenderingContext2D_fillRect : Error processing arguments"));
    EXPECT_THAT(printed, HasSubstr("wrong number of arguments: 0, was expecting 1"));
    EXPECT_THAT(printed, HasSubstr("js_CanvasRenderingContext2D_setPremultiply : Invalid Native Object"));
    // Gradients exist and say so.
    testing::internal::CaptureStdout();
    eval("var g = new jsb.CanvasGradient(); g.addColorStop(0.5, 'red');");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("CanvasGradient constructor: 0x"));
    EXPECT_THAT(out, HasSubstr("CanvasGradient::addColorStop: 0x"));
}
