// Photo pick and upload from scripts: the picker double hands over an image file; the Python server
// receives the multipart form.

#include "tests/app/AppServicesFixture.h"

#include "engine/image/Image.h"
#include "engine/scripting/manual/jsb_module_loader.h"

using namespace apptest;
using testing::HasSubstr;

namespace {

// One part of a multipart form as the server reports it: field name, file name, content type and
// raw bytes.
struct Part {
    std::string name, filename, type, bytes;
};

// Reads two hex digits per byte, so "4142" gives "AB". An odd last digit is ignored, and std::stoi
// throws if a pair starts with no hex digit.
std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The pixels of an image file's bytes, RGBA.
std::string pixelsOf(const std::string& bytes) {
    // Decodes with engine::Image and copies its pixel buffer; bytes that do not decode give an
    // empty string.
    engine::Image* image = new engine::Image();
    std::string pixels;
    if (image->initWithImageData(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int64_t>(bytes.size())))
        pixels.assign(reinterpret_cast<const char*>(image->getData()), static_cast<size_t>(image->getDataLength()));
    image->release();
    return pixels;
}

class PhotoUploadTest : public AppServicesTest {
protected:
    void SetUp() override {
        AppServicesTest::SetUp();
        // A 5 x 4 PNG is written where photo() points, before any pick.
        writeAll(root + "photo.png", testPng(5, 4));
        // The server's list outlives each test, so its length now is where this test's forms
        // begin.
        uploadsBefore = uploads().size();
    }

    // The forms the server kept since the test began.
    std::vector<std::vector<Part>> uploads() {
        // Parses the server's list through the script engine's JSON.parse; each expression below
        // fetches /uploads again.
        se::Value list = eval("JSON.parse(" + jsb_js_string_literal(server->get("/uploads")) + ")");
        std::vector<std::vector<Part>> forms;
        uint32_t count = 0;
        list.toObject()->getArrayLength(&count);
        for (uint32_t i = uploadsBefore; i < count; ++i) {
            std::vector<Part> parts;
            const std::string at = "JSON.parse(" + jsb_js_string_literal(server->get("/uploads")) + ")[" +
                                   std::to_string(i) + "].parts";
            const int n = static_cast<int>(evalNumber(at + ".length"));
            for (int p = 0; p < n; ++p) {
                const std::string e = at + "[" + std::to_string(p) + "]";
                // String() turns an absent name or filename into the text "undefined", so such a
                // part still reads as a string.
                parts.push_back(Part{evalString("String(" + e + ".name)"), evalString("String(" + e + ".filename)"),
                                     evalString(e + ".type"), unhex(evalString(e + ".hex"))});
            }
            forms.push_back(parts);
        }
        return forms;
    }

    void pick(const std::string& parameters) {
        // The parameters go in as a JS string literal, so quotes inside them stay part of the
        // argument.
        eval("call('RootViewController', 'pickImg:description:', " + jsb_js_string_literal(parameters) + ", 0)");
    }
    // A picked image whose file is the PNG written in SetUp.
    eos::PickedMedia photo() { return eos::PickedMedia{"public.image", "assets-library://asset/1.PNG", root + "photo.png"}; }
    // Waits until the upload ended: the picker went away, or the failure line came.
    void waitForUploads(size_t count) {
        // An ASSERT in this void helper returns only from the helper; after a timeout the caller
        // carries on.
        ASSERT_TRUE(waitUntil([&] { return uploads().size() >= count; }, 20.0));
    }

    size_t uploadsBefore = 0;
};

}  // namespace

// The pick opens one library picker with editing and stores the parameters under jsonDic. Once the
// photo is chosen, the scripts are answered before the upload ends, and a good upload dismisses
// the picker.
TEST_F(PhotoUploadTest, ThePickAnswersAtOnceAndTheServerGetsTheFormInScriptOrder) {
    pick(R"({"uid":"u-7","URL":")" + server->url("/upload") + R"(","token":"t9","zone":"east"})");
    ASSERT_EQ(eos::PhotoPicker::presented().size(), 1u);
    eos::PhotoPicker* picker = eos::PhotoPicker::presented()[0];
    EXPECT_TRUE(picker->allowsEditing);
    EXPECT_EQ(picker->sourceType, eos::PhotoPicker::SourceType::PhotoLibrary);
    EXPECT_EQ(eos::UserDefaults::standard().objectForKey("jsonDic").objectForKey("uid")->text(), "u-7");

    ASSERT_TRUE(eos::PhotoPicker::pick(photo()));
    ASSERT_TRUE(waitFor("answers.length === 1"));
    EXPECT_EQ(evalString("answers[0].join('|')"), "CallUploadSuccess|OnPhotoPickEnd");
    waitForUploads(1);
    ASSERT_TRUE(waitUntil([] { return eos::PhotoPicker::presented().empty(); }, 10.0));  // dismissed on success

    std::vector<Part> parts = uploads().at(0);
    // zone, the fourth entry, is not sent; the cases in this file put at most the first three
    // entries in the form.
    ASSERT_EQ(parts.size(), 5u);
    // Three entries in the order the script wrote them ("URL" among them), then the file name.
    EXPECT_EQ(parts[0].name, "uid");
    EXPECT_EQ(parts[0].bytes, "u-7");
    EXPECT_EQ(parts[1].name, "URL");
    EXPECT_EQ(parts[2].name, "token");
    EXPECT_EQ(parts[3].name, "filename");
    EXPECT_EQ(parts[4].name, "file");
    // The file name is a 14-digit time stamp plus .jpg and the type says JPEG, yet bytes 1 to 3
    // still read PNG and the pixels match the file on disk.
    EXPECT_EQ(parts[4].filename, parts[3].bytes);  // one time stamp for both
    EXPECT_EQ(parts[3].bytes.size(), std::string("yyyyMMddHHmmss.jpg").size());
    EXPECT_EQ(parts[3].bytes.substr(14), ".jpg");
    EXPECT_EQ(parts[4].type, "image/jpeg");
    EXPECT_EQ(parts[4].bytes.substr(1, 3), "PNG");
    EXPECT_EQ(pixelsOf(parts[4].bytes), pixelsOf(testPng(5, 4)));
}

// A 500 or an unacceptable content type logs its reason and leaves the picker up; a good upload
// logs the +++> line and dismisses it. Parameters that are not a JSON object, or whose URL is not
// a string, upload nothing, yet the scripts are still answered. The third case shows URL, there
// the fourth entry, dropped from the form.
TEST_F(PhotoUploadTest, FailuresLeaveThePickerAndOddParametersUploadNothing) {
    struct Case {
        std::string parameters;
        std::vector<std::string> names;  // the form's part names; empty: nothing uploaded
        bool pickerStays;
        const char* line;  // what the log says
    };
    const std::string url = server->url("/upload");
    const Case cases[] = {
        {R"({"URL":")" + server->url("/upload?status=500") + R"(","a":"1"})", {"URL", "a", "filename", "file"}, true,
         "服务器的错误原因:server broke: 500"},
        {R"({"URL":")" + server->url("/upload?type=application/octet-stream") + R"("})", {"URL", "filename", "file"},
         true, "unacceptable content type"},
        {R"({"a":"1","b":"2","c":"3","URL":")" + url + R"("})", {"a", "b", "c", "filename", "file"}, false, "+++>"},
        {R"(["not","an","object"])", {}, true, "nothing is uploaded"},
        {R"({"URL":5})", {}, true, "nothing is uploaded"},
        {"not json at all", {}, true, "nothing is uploaded"},
    };
    size_t expectedForms = 0;
    for (const Case& c : cases) {
        eval("answers = []");
        LogFile log;
        pick(c.parameters);
        ASSERT_TRUE(eos::PhotoPicker::pick(photo()));
        ASSERT_TRUE(waitFor("answers.length === 1")) << c.parameters;  // the scripts hear of every pick
        if (!c.names.empty()) {
            ++expectedForms;
            waitForUploads(expectedForms);
            // Forms count from the start of the test, so this case's form is the last one
            // expected.
            std::vector<Part> form = uploads().at(expectedForms - 1);
            std::vector<std::string> names;
            for (const Part& p : form) names.push_back(p.name);
            EXPECT_EQ(names, c.names) << c.parameters;
        }
        ASSERT_TRUE(waitUntil([&] { return log.contains(c.line); }, 10.0)) << c.parameters << "\n" << log.text();
        EXPECT_EQ(eos::PhotoPicker::presented().size(), c.pickerStays ? 1u : 0u) << c.parameters;
        while (!eos::PhotoPicker::presented().empty()) eos::PhotoPicker::cancel();
    }
    // The cases that upload nothing added no form.
    EXPECT_EQ(uploads().size(), expectedForms);
}

// A cancel dismisses the picker without answering; a movie is answered but not uploaded.
TEST_F(PhotoUploadTest, ACancelledPickOrAnItemThatIsNoImageUploadsNothing) {
    pick(R"({"URL":")" + server->url("/upload") + R"("})");
    ASSERT_TRUE(eos::PhotoPicker::cancel());
    EXPECT_TRUE(eos::PhotoPicker::presented().empty());
    pick(R"({"URL":")" + server->url("/upload") + R"("})");
    ASSERT_TRUE(eos::PhotoPicker::pick(eos::PickedMedia{"public.movie", "assets-library://asset/2.MOV", root + "photo.png"}));
    ASSERT_TRUE(waitFor("answers.length === 1"));
    // The predicate is never true, so this just runs the loop for 0.2 to let a late answer or
    // upload arrive.
    eos::RunLoop::main().runUntil([] { return false; }, 0.2);
    EXPECT_EQ(answerCount(), 1u);  // the cancel answered nothing
    EXPECT_TRUE(uploads().empty());
}

TEST_F(PhotoUploadTest, AFailedUploadFromTheDesktopsChooserEndsThePickAndTheNextPickWorks) {
    // The desktop's chooser closes with the pick: it answers with the photo on the next turn.
    struct ClosingChooser : eos::ImageFileChooser {
        std::string path;
        int shown = 0;
        // Posts the answer to the next run-loop turn and returns how many times it was shown as
        // its handle.
        uint64_t choose(std::function<void(const std::string&)> answer) override {
            ++shown;
            eos::RunLoop::main().post([answer, file = path] { answer(file); });
            return static_cast<uint64_t>(shown);
        }
        void close(uint64_t) override {}
    } chooser;
    chooser.path = root + "photo.png";
    // Picks now go through this chooser; it is removed at the end so later tests do not use it.
    eos::PhotoPicker::setFileChooser(&chooser);
    struct Case {
        std::string url;
        const char* line;
    };
    const Case cases[] = {
        {server->url("/upload?status=500"), "服务器的错误原因:server broke: 500"},
        {server->url("/upload"), "+++>"},
    };
    // With this chooser both the failed and the good upload end the pick and dismiss the picker,
    // where the picker path leaves it up after a failure.
    for (const Case& c : cases) {
        eval("answers = []");
        LogFile log;
        pick(R"({"URL":")" + c.url + R"("})");
        ASSERT_TRUE(waitFor("answers.length === 1")) << c.url;
        ASSERT_TRUE(waitUntil([&] { return log.contains(c.line); }, 20.0)) << c.url << "\n" << log.text();
        // No picker is left that no one could cancel.
        EXPECT_TRUE(eos::PhotoPicker::presented().empty()) << c.url;
        EXPECT_THAT(log.text(), HasSubstr("photo picker: the picker is dismissed")) << c.url;
    }
    // One showing per pick: the pick after the failure was shown and worked.
    EXPECT_EQ(chooser.shown, 2);
    eos::PhotoPicker::setFileChooser(nullptr);
}
