// The global script functions: platform answers, clipboard, URLs, frame rate, input box,
// object checks, the millisecond clock, the native-pointer dump, `__gl`, saving images and
// the class-extend helper.

#include <png.h>

#include <gmock/gmock.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/scripting/manual/jsb_global.h"
#include "engine/scripting/manual/jsb_load_image.h"
#include "globals_fixture.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Reads a PNG file back with libpng as 8-bit RGBA rows. No C++ object lives in the frame that
// libpng may leave with longjmp.
bool readPngRgba(const char* path, uint32_t* width, uint32_t* height, unsigned char* out, size_t capacity) {
    // Returns false if the file cannot be opened, before libpng is set up.
    FILE* file = fopen(path, "rb");
    if (!file) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports a read error by jumping back here. The structs are then freed and the file
    // closed, so the function returns false rather than leaking.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    // Only 8-bit RGBA is read. The width times height times 4 product is taken in size_t, so it
    // cannot wrap before it is compared with capacity. For a 3x2 image that is 24 bytes.
    const bool ok = png_get_color_type(png, info) == PNG_COLOR_TYPE_RGBA && png_get_bit_depth(png, info) == 8 &&
                    size_t{*width} * *height * 4 <= capacity;
    if (ok) {
        // Rows are written back to back, each width times 4 bytes long. Nothing is read when the
        // format or size check fails, but the file is still closed.
        for (uint32_t y = 0; y < *height; ++y) png_read_row(png, out + size_t{y} * *width * 4, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(file);
    return ok;
}

// Existence means the file can be opened for reading.
bool fileExists(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f) fclose(f);
    return f != nullptr;
}

}  // namespace

using GlobalFunctionsTest = GlobalsTest;

TEST_F(GlobalFunctionsTest, PlatformAnswers) {
    // With no answer set, the fixture's platform reads as 4. Setting platformAnswer,
    // osVersionAnswer or languageCode on services changes what the script then sees.
    EXPECT_EQ(evalString("__getOS()"), "iOS");
    EXPECT_EQ(evalNumber("__getPlatform()"), 4);
    services->platformAnswer = 5;
    EXPECT_EQ(evalNumber("__getPlatform()"), 5);
    services->osVersionAnswer = "9.3.5";
    EXPECT_EQ(evalString("__getOSVersion()"), "9.3.5");
    services->languageCode = "zh-Hant-TW";
    EXPECT_EQ(evalString("__getCurrentLanguageCode()"), "zh-Hant-TW");
    EXPECT_TRUE(eval("__getVersion()").isUndefined());
    EXPECT_TRUE(eval("__cleanScript()").isUndefined());
}

// Language indexes 0 to 18 map in order onto these codes.
TEST_F(GlobalFunctionsTest, LanguageTable) {
    const char* const names[] = {"en", "zh", "fr", "it", "de", "es", "du", "ru", "ko", "ja",
                                 "hu", "pt", "ar", "no", "pl", "tr", "uk", "ro", "bg"};
    for (int language = 0; language < 19; ++language) {
        services->language = language;
        EXPECT_EQ(evalString("__getCurrentLanguage()"), names[language]) << language;
    }
    // Indexes below 0 or past the table's last entry all map to "unknown" instead of reading
    // outside the table.
    for (int language : {-1, 19, 1000}) {
        services->language = language;
        EXPECT_EQ(evalString("__getCurrentLanguage()"), "unknown") << language;
    }
}

TEST_F(GlobalFunctionsTest, RestartAndCloseGoToTheApplication) {
    // The three calls must reach the application in the order the script made them.
    eval("__restartVM(); close(); jsb.hideInputBox();");
    EXPECT_THAT(services->calls, ElementsAre("restartVM", "close", "hideInputBox"));
}

TEST_F(GlobalFunctionsTest, FunctionsWithoutArgumentsIgnoreAnyGiven) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(evalString("__getOS(1, 'two')"), "iOS");
    EXPECT_EQ(evalNumber("__getPlatform({})"), evalNumber("__getPlatform()"));
    EXPECT_EQ(evalString("__getCurrentLanguage(null)"), evalString("__getCurrentLanguage()"));
    EXPECT_TRUE(evalBool("typeof performance.now(3) === 'number' && __getVersion(1) === undefined"));
    // garbageCollect and openDebugView record nothing in services, so the list still holds only
    // the three calls. Extra arguments must not make any of them fail to invoke.
    eval("__restartVM(1); close(2); jsb.hideInputBox(3); jsb.garbageCollect(4); jsb.openDebugView(5);");
    EXPECT_THAT(testing::internal::GetCapturedStderr(), Not(HasSubstr("Failed to invoke")));
    EXPECT_THAT(services->calls, ElementsAre("restartVM", "close", "hideInputBox"));
}

// The URL reaches the application as one piece of text, shell characters and all.
TEST_F(GlobalFunctionsTest, OpenUrlAndClipboardPassTheTextUnchanged) {
    // The URL is handed over as one string, and the test expects it recorded exactly as written.
    eval("jsb.openURL('https://example.com/a?b=1&c=$(touch /tmp/x); rm -rf ~ `id`')");
    // The number 42 arrives as the text "42", and the second argument is ignored.
    eval("jsb.openURL(42, 'ignored')");
    EXPECT_THAT(services->openedUrls, ElementsAre("https://example.com/a?b=1&c=$(touch /tmp/x); rm -rf ~ `id`", "42"));
    eval("jsb.copyTextToClipboard('line 1\\nline \\u4e8c')");
    EXPECT_THAT(services->clipboard, ElementsAre("line 1\nline \xE4\xBA\x8C"));

    testing::internal::CaptureStderr();
    // With no argument, both calls report the wrong count and record nothing, which leaves the
    // sizes at 2 and 1.
    eval("jsb.openURL(); jsb.copyTextToClipboard();");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("wrong number of arguments: 0, was expecting 1"));
    EXPECT_EQ(services->openedUrls.size(), 2u);
    EXPECT_EQ(services->clipboard.size(), 1u);
}

TEST_F(GlobalFunctionsTest, PreferredFramesPerSecond) {
    // Booleans and fractions are accepted: true becomes 1 and 59.9 is cut to 59.
    eval("jsb.setPreferredFramesPerSecond(30); jsb.setPreferredFramesPerSecond(true);"
         "jsb.setPreferredFramesPerSecond(59.9);");
    EXPECT_THAT(services->framesPerSecond, ElementsAre(30, 1, 59));

    testing::internal::CaptureStderr();
    // The string '60' is refused with "fps is invalid!" and adds nothing; the call itself returns
    // undefined.
    EXPECT_TRUE(eval("jsb.setPreferredFramesPerSecond('60')").isUndefined());
    eval("jsb.setPreferredFramesPerSecond()");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("fps is invalid!"));
    EXPECT_THAT(err, HasSubstr("Failed to invoke JSB_setPreferredFramesPerSecond"));
    EXPECT_THAT(err, HasSubstr("wrong number of arguments: 0, was expecting 1"));
    EXPECT_EQ(services->framesPerSecond.size(), 3u);
}

TEST_F(GlobalFunctionsTest, InputBoxOptions) {
    // Only defaultValue, maxLength and multiple are required. Optional keys that are left out
    // become false, empty text or 0.
    eval("jsb.showInputBox({defaultValue: '', maxLength: 10, multiple: false})");
    ASSERT_EQ(services->shownBoxes.size(), 1u);
    const engine::EditBoxShowInfo& minimal = services->shownBoxes[0];
    EXPECT_EQ(minimal.defaultValue, "");
    EXPECT_EQ(minimal.maxLength, 10);
    EXPECT_FALSE(minimal.multiple);
    EXPECT_FALSE(minimal.confirmHold);
    EXPECT_EQ(minimal.confirmType, "");
    EXPECT_EQ(minimal.inputType, "");
    EXPECT_EQ(minimal.originX + minimal.originY + minimal.width + minimal.height, 0);

    eval("jsb.showInputBox({defaultValue: 'hi', maxLength: 7.9, multiple: true, confirmHold: true,"
         " confirmType: 'done', inputType: 'number', originX: 1, originY: 2, width: 3, height: 4})");
    ASSERT_EQ(services->shownBoxes.size(), 2u);
    const engine::EditBoxShowInfo& full = services->shownBoxes[1];
    EXPECT_EQ(full.defaultValue, "hi");
    // maxLength 7.9 is cut to 7.
    EXPECT_EQ(full.maxLength, 7);
    EXPECT_TRUE(full.multiple);
    EXPECT_TRUE(full.confirmHold);
    EXPECT_EQ(full.confirmType, "done");
    EXPECT_EQ(full.inputType, "number");
    EXPECT_EQ(std::vector<int>({full.originX, full.originY, full.width, full.height}), std::vector<int>({1, 2, 3, 4}));

    const std::pair<const char*, const char*> bad[] = {
        {"{maxLength: 1, multiple: false}", "defaultValue is invalid!"},
        {"{defaultValue: '', maxLength: '10', multiple: false}", "maxLength is invalid!"},
        {"{defaultValue: '', maxLength: 1}", "multiple is invalid!"},
        {"{defaultValue: '', maxLength: 1, multiple: false, confirmHold: 1}", "confirmHold is invalid!"},
        {"{defaultValue: '', maxLength: 1, multiple: false, confirmType: 3}", "confirmType is invalid!"},
        {"{defaultValue: '', maxLength: 1, multiple: false, inputType: null}", "inputType is invalid!"},
        {"{defaultValue: '', maxLength: 1, multiple: false, originX: 'a'}", "originX is invalid!"},
        {"{defaultValue: '', maxLength: 1, multiple: false, originY: true}", "originY is invalid!"},
        {"{defaultValue: '', maxLength: 1, multiple: false, width: {}}", "width is invalid!"},
        {"{defaultValue: '', maxLength: 1, multiple: false, height: '1'}", "height is invalid!"},
    };
    // Each bad option object must report its own key, and none of them may add a box; the count
    // stays at 2.
    for (const auto& c : bad) {
        testing::internal::CaptureStderr();
        eval(std::string("jsb.showInputBox(") + c.first + ")");
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(c.second)) << c.first;
    }
    EXPECT_EQ(services->shownBoxes.size(), 2u);
}

TEST_F(GlobalFunctionsTest, InputBoxRect) {
    // 2.5 is cut to 2; the four numbers are recorded together as one rect.
    eval("jsb.updateInputBoxRect(1, 2.5, 300, 40)");
    ASSERT_EQ(services->rects.size(), 1u);
    EXPECT_EQ(services->rects[0], std::vector<int32_t>({1, 2, 300, 40}));
    const std::pair<const char*, const char*> bad[] = {
        {"'1', 2, 3, 4", "x is invalid!"},
        {"1, null, 3, 4", "y is invalid!"},
        {"1, 2, true, 4", "width is invalid!"},
        {"1, 2, 3, undefined", "height is invalid!"},
        {"1, 2, 3", "wrong number of arguments: 3, was expecting 4"},
    };
    // A wrong type in any one of the four arguments, or a missing fourth argument, reports and
    // records no rect.
    for (const auto& c : bad) {
        testing::internal::CaptureStderr();
        eval(std::string("jsb.updateInputBoxRect(") + c.first + ")");
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(c.second)) << c.first;
    }
    EXPECT_EQ(services->rects.size(), 1u);
}

TEST_F(GlobalFunctionsTest, DebugViewFunctionsCheckTheirArgumentsAndDoNothing) {
    // These calls do nothing beyond checking their arguments and return undefined.
    EXPECT_TRUE(eval("jsb.setDebugViewText(1, 'text')").isUndefined());
    EXPECT_TRUE(eval("jsb.openDebugView()").isUndefined());
    EXPECT_TRUE(eval("jsb.disableBatchGLCommandsToNative()").isUndefined());
    testing::internal::CaptureStderr();
    // The first argument must be a number; a string fails to convert and is reported.
    eval("jsb.setDebugViewText('1', 'text')");
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Convert arg0 index failed!"));
}

TEST_F(GlobalFunctionsTest, IsObjectValid) {
    // An object counts as valid only when it carries private data. A plain {} or a non-object is
    // not valid, and clearing the private data makes the same object invalid.
    se::Class* cls = se::Class::create("ValidityProbe", engine()->getGlobalObject(), nullptr, nullptr);
    ASSERT_NE(cls, nullptr);
    ASSERT_TRUE(cls->install());
    int native = 0;
    se::Object* obj = se::Object::createObjectWithClass(cls);
    obj->setPrivateData(&native);
    engine()->getGlobalObject()->setProperty("probe", se::Value(obj));

    EXPECT_TRUE(evalBool("__isObjectValid(probe)"));
    EXPECT_FALSE(evalBool("__isObjectValid(undefined)"));
    EXPECT_FALSE(evalBool("__isObjectValid(null)"));
    EXPECT_FALSE(evalBool("__isObjectValid(3)"));
    EXPECT_FALSE(evalBool("__isObjectValid({})"));
    obj->clearPrivateData();
    EXPECT_FALSE(evalBool("__isObjectValid(probe)"));
    // This releases the reference that createObjectWithClass handed to the test; the global
    // property still refers to the object.
    obj->decRef();

    testing::internal::CaptureStderr();
    // Calling with no argument reports the count and returns undefined rather than false.
    EXPECT_TRUE(eval("__isObjectValid()").isUndefined());
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Invalid number of arguments: 0. Expecting: 1"));
}

TEST_F(GlobalFunctionsTest, PerformanceNowCountsMillisecondsFromEngineStart) {
    const double first = evalNumber("performance.now()");
    const double second = evalNumber("performance.now()");
    EXPECT_GE(first, 0.0);
    EXPECT_GE(second, first);
    // Whole microseconds.
    const double micros = second * 1000.0;
    // The time is a whole number of microseconds, so multiplying by 1000 must land on an integer.
    EXPECT_NEAR(micros, static_cast<double>(static_cast<int64_t>(micros + 0.5)), 1e-6);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double beforeRestart = evalNumber("performance.now()");
    EXPECT_GE(beforeRestart, 200.0);
    // Restarting the engine restarts the clock, so the next reading is below the 200 ms or more
    // reached before.
    startEngine();
    EXPECT_LT(evalNumber("performance.now()"), beforeRestart);
}

TEST_F(GlobalFunctionsTest, GlObjectIsAWebGLRenderingContextMadeAgainEachCycle) {
    EXPECT_TRUE(evalBool("__gl instanceof WebGLRenderingContext"));
    se::Object* first = jsb_get_gl_object();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(jsb_get_jsb_object(), nullptr);
    startEngine();
    EXPECT_TRUE(evalBool("__gl instanceof WebGLRenderingContext"));
    EXPECT_NE(jsb_get_gl_object(), nullptr);
    // cleanup clears the gl object, the jsb object and the image thread pool; the next start makes
    // a new pool.
    engine()->cleanup();
    EXPECT_EQ(jsb_get_gl_object(), nullptr);
    EXPECT_EQ(jsb_get_jsb_object(), nullptr);
    EXPECT_EQ(jsb_get_image_thread_pool(), nullptr);
    startEngine();
    EXPECT_NE(jsb_get_image_thread_pool(), nullptr);
}

namespace {
// Puts a jsb object with kept = 7 on the global before the global functions are registered. decRef
// drops the local reference once the global holds the object.
bool putExistingJsb(se::Object* global) {
    se::Object* jsb = se::Object::createPlainObject();
    jsb->setProperty("kept", se::Value(7));
    global->setProperty("jsb", se::Value(jsb));
    jsb->decRef();
    return true;
}
}  // namespace

class ExistingJsbTest : public GlobalsTest {
protected:
    // putExistingJsb is added ahead of jsb_register_global_variables, so registration meets a jsb
    // object that already exists.
    void startEngine() override {
        engine()->cleanup();
        engine()->addRegisterCallback(putExistingJsb);
        engine()->addRegisterCallback(jsb_register_global_variables);
        ASSERT_TRUE(engine()->start());
    }
};

// The old property survives and the registered functions are added onto the same object.
TEST_F(ExistingJsbTest, RegistrationKeepsAnExistingJsbObject) {
    EXPECT_EQ(evalNumber("jsb.kept"), 7);
    EXPECT_EQ(evalString("typeof jsb.loadImage"), "function");
}

// Rooting keeps the three objects alive across the script call. Private data puts each into the
// native-pointer map, which the dump lists.
TEST_F(GlobalFunctionsTest, DumpListsBoundObjectsSortedByClassNameIncludingClasslessOnes) {
    se::Object* global = engine()->getGlobalObject();
    se::Class* zeta = se::Class::create("zeta", global, nullptr, nullptr);
    se::Class* alpha = se::Class::create("Alpha", global, nullptr, nullptr);
    ASSERT_TRUE(zeta->install());
    ASSERT_TRUE(alpha->install());
    int natives[3] = {0, 0, 0};
    se::Object* a = se::Object::createObjectWithClass(zeta);
    se::Object* b = se::Object::createObjectWithClass(alpha);
    se::Object* c = se::Object::createPlainObject();  // bound to a native, but of no class
    a->root();
    b->root();
    c->root();
    a->setPrivateData(&natives[0]);
    b->setPrivateData(&natives[1]);
    c->setPrivateData(&natives[2]);

    testing::internal::CaptureStdout();
    eval("jsb.dumpNativePtrToSeObjectMap()");
    const std::string out = testing::internal::GetCapturedStdout();
    const size_t begin = out.find("Dump (native -> jsobj) map begin");
    const size_t noClass = out.find("(no class): ");
    const size_t alphaLine = out.find("Alpha: ");
    const size_t zetaLine = out.find("zeta: ");
    const size_t end = out.find("Dump (native -> jsobj) map end");
    ASSERT_NE(begin, std::string::npos) << out;
    ASSERT_NE(noClass, std::string::npos) << out;
    ASSERT_NE(alphaLine, std::string::npos) << out;
    ASSERT_NE(zetaLine, std::string::npos) << out;
    ASSERT_NE(end, std::string::npos) << out;
    // Lines are sorted by class name in byte order: "(no class)" comes before "Alpha", which comes
    // before "zeta". The lowercase zeta sorts after the capitalised Alpha.
    EXPECT_LT(begin, noClass);
    EXPECT_LT(noClass, alphaLine);
    EXPECT_LT(alphaLine, zetaLine);
    EXPECT_LT(zetaLine, end);
    // The total printed must equal the map's own size at the time of the dump.
    EXPECT_THAT(out, HasSubstr(">>> total: " + std::to_string(se::NativePtrToSeObjectMap::size()) + ", nonRefMap: "));

    // Private data is cleared before the objects are unrooted and released, which takes them out
    // of the native-pointer map.
    for (se::Object* o : {a, b, c}) {
        o->clearPrivateData();
        o->unroot();
        o->decRef();
    }
}

// jsb_copy_class_extend succeeds only when ns.Thing exists, cc.Class exists, cc.Class.extend is a
// function, and the named class exists. A failed call leaves ns.Thing.extend unset; success makes
// it the very same function as cc.Class.extend.
TEST_F(GlobalFunctionsTest, CopyClassExtendNeedsEveryStep) {
    EXPECT_FALSE(jsb_copy_class_extend("ns", "Thing"));
    eval("var ns = {Thing: {}};");
    EXPECT_FALSE(jsb_copy_class_extend("ns", "Thing"));
    eval("var cc = {Class: {}};");
    EXPECT_FALSE(jsb_copy_class_extend("ns", "Thing"));
    eval("cc.Class.extend = 5;");
    EXPECT_FALSE(jsb_copy_class_extend("ns", "Thing"));
    eval("cc.Class.extend = function() { return 'extended'; };");
    EXPECT_FALSE(jsb_copy_class_extend("ns", "Missing"));
    EXPECT_TRUE(evalBool("ns.Thing.extend === undefined"));
    EXPECT_TRUE(jsb_copy_class_extend("ns", "Thing"));
    EXPECT_TRUE(evalBool("ns.Thing.extend === cc.Class.extend"));
}

// ---------------------------------------------------------------------------------------------
// jsb.saveImageData

class SaveImageDataTest : public GlobalsTest {
protected:
    // The writable path is set to writable/ under the test's tree, and the shots directory inside
    // it is created first so saves into it can succeed.
    void SetUp() override {
        GlobalsTest::SetUp();
        tree.mkdir("writable/shots");
        engine::FileUtils::getInstance()->setWritablePath(writable());
    }
    // Ends in a slash, so relative names can be appended directly.
    std::string writable() const { return tree.path("writable/"); }
};

// A 3x2 image takes 24 RGBA bytes. Alpha values 0 and 128 must come back unchanged, with the
// colour bytes untouched.
TEST_F(SaveImageDataTest, SavedPngReadsBackWithLibpng) {
    EXPECT_TRUE(evalBool("var px = new Uint8Array([255,0,0,255, 0,255,0,128, 0,0,255,0,"
                         " 1,2,3,4, 5,6,7,8, 9,10,11,12]);"
                         "jsb.saveImageData(px, 3, 2, 'shots/a.png')"));
    unsigned char pixels[24] = {};
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(readPngRgba((writable() + "shots/a.png").c_str(), &width, &height, pixels, sizeof(pixels)));
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 2u);
    const unsigned char expected[24] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0,
                                        1,   2, 3, 4,   5, 6,   7, 8,   9, 10, 11, 12};
    EXPECT_EQ(std::vector<unsigned char>(pixels, pixels + 24), std::vector<unsigned char>(expected, expected + 24));

    // An absolute path inside the writable directory is fine too, and the file layer finds the
    // new file even after it once looked for it in vain.
    EXPECT_FALSE(engine::FileUtils::getInstance()->isFileExist(writable() + "shots/b.jpg"));
    // A .jpg name produces a JPEG file, whose first two bytes are checked below.
    EXPECT_TRUE(evalBool("jsb.saveImageData(px, 3, 2, '" + writable() + "shots/b.jpg')"));
    EXPECT_TRUE(engine::FileUtils::getInstance()->isFileExist(writable() + "shots/b.jpg"));
    FILE* jpeg = fopen((writable() + "shots/b.jpg").c_str(), "rb");
    ASSERT_NE(jpeg, nullptr);
    unsigned char magic[2] = {0, 0};
    EXPECT_EQ(fread(magic, 1, 2, jpeg), 2u);
    fclose(jpeg);
    EXPECT_EQ(magic[0], 0xFF);
    EXPECT_EQ(magic[1], 0xD8);
}

// Only the writable directory may be written; nothing is created anywhere for a refused path.
TEST_F(SaveImageDataTest, PathsOutsideTheWritableDirectoryAreRefused) {
    // A 2x2 image: 16 bytes.
    eval("var px = new Uint8Array(16);");
    const std::string outside = tree.path("outside.png");
    // writable-twin shares the writable directory's name as a prefix but lies outside it, so a
    // bare text prefix comparison must not accept it. The empty path is refused as well.
    const std::string refused[] = {
        outside,
        "../outside.png",
        "shots/../../outside.png",
        writable() + "../outside.png",
        writable() + "shots/../../outside.png",
        tree.path("writable-twin/x.png"),
        "",
    };
    for (const std::string& path : refused) {
        EXPECT_FALSE(evalBool("jsb.saveImageData(px, 2, 2, " + jsb_js_string_literal(path) + ")")) << path;
    }
    EXPECT_FALSE(fileExists(outside));
    // The ./ step is resolved, so the file lands at shots/inside.png.
    EXPECT_TRUE(evalBool("jsb.saveImageData(px, 2, 2, 'shots/./inside.png')"));
    EXPECT_TRUE(fileExists(writable() + "shots/inside.png"));
}

// Symbolic links are followed to where they really lead: a directory link out of the writable
// directory is refused, one that stays inside it is fine.
TEST_F(SaveImageDataTest, LinksLeadingOutOfTheWritableDirectoryAreRefused) {
    // out leads to elsewhere, outside the writable directory, and alias leads to shots, inside it.
    // shots/up is ../.. taken from shots, which is the tree root.
    tree.mkdir("elsewhere");
    ASSERT_EQ(::symlink(tree.path("elsewhere").c_str(), (writable() + "out").c_str()), 0);
    ASSERT_EQ(::symlink((writable() + "shots").c_str(), (writable() + "alias").c_str()), 0);
    ASSERT_EQ(::symlink("../..", (writable() + "shots/up").c_str()), 0);
    eval("var px = new Uint8Array(16);");
    const std::string refused[] = {
        "out/x.png",
        "out/./x.png",
        writable() + "out/x.png",
        "shots/up/x.png",
        "shots/up/elsewhere/x.png",
    };
    for (const std::string& path : refused) {
        EXPECT_FALSE(evalBool("jsb.saveImageData(px, 2, 2, " + jsb_js_string_literal(path) + ")")) << path;
    }
    // Neither target of the refused links may have been written.
    EXPECT_FALSE(fileExists(tree.path("elsewhere/x.png")));
    EXPECT_FALSE(fileExists(tree.path("x.png")));
    EXPECT_TRUE(evalBool("jsb.saveImageData(px, 2, 2, 'alias/linked.png')"));
    EXPECT_TRUE(fileExists(writable() + "shots/linked.png"));
}

TEST_F(SaveImageDataTest, DataShorterThanTheSizeIsRefused) {
    // Each is refused by the binding's own size check (its line names the size), before any image
    // is made of the data.
    struct Case {
        const char* data;
        const char* width;
        const char* height;
    };
    // Width times height times 4 must not wrap in 32 bits. 65536 x 65536 x 4 is 2^34 and would
    // wrap to 0. 65536 x 16385 x 4 is 2^32 + 262144 and would wrap to exactly the 262144 bytes
    // given.
    const Case cases[] = {
        {"new Uint8Array(15)", "2", "2"},
        // 65536 x 65536 x 4 does not fit in 32 bits: it must not wrap to 0.
        {"new Uint8Array(16)", "65536", "65536"},
        // 65536 x 16385 x 4 wraps to 262,144 in 32 bits: exactly what the data holds.
        {"new Uint8Array(262144)", "65536", "16385"},
        {"new Uint8Array(16)", "4294967295", "1"},
    };
    for (const Case& c : cases) {
        const std::string size = std::string(c.width) + " x " + c.height;
        SCOPED_TRACE(size);
        // The size report goes to stdout, so stdout is captured here rather than stderr.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(evalBool(std::string("jsb.saveImageData(") + c.data + ", " + c.width + ", " + c.height +
                              ", 'shots/s.png')"));
        EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("bytes are fewer than " + size + " RGBA pixels"));
    }
    // An empty image is refused too.
    EXPECT_FALSE(evalBool("jsb.saveImageData(new Uint8Array(16), 0, 2, 'shots/s.png')"));
    EXPECT_FALSE(fileExists(writable() + "shots/s.png"));
}

TEST_F(SaveImageDataTest, ArgumentErrors) {
    testing::internal::CaptureStderr();
    // A plain array is not accepted as pixel data, and a missing fourth argument is a count error.
    // Both return undefined and write no file.
    EXPECT_TRUE(eval("jsb.saveImageData([1,2,3,4], 1, 1, 'shots/x.png')").isUndefined());
    EXPECT_TRUE(eval("jsb.saveImageData(new Uint8Array(4), 1, 1)").isUndefined());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("js_saveImageData : Error processing arguments"));
    EXPECT_THAT(err, HasSubstr("wrong number of arguments: 3, was expecting 4"));
    EXPECT_FALSE(fileExists(writable() + "shots/x.png"));
}
