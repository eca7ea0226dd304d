// jsb.loadImage from files, data: URLs and http URLs: callbacks arrive only inside a scheduler
// update, exactly once per request, and never across an engine restart.

#include <gmock/gmock.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/foundation/Base64.h"
#include "engine/scripting/manual/jsb_load_image.h"
#include "globals_fixture.h"
#include "tests/image/ImageFixtures.h"

// Passed to posix_spawnp, so python3 is looked up and runs with this process's environment.
extern char** environ;

using ::testing::HasSubstr;

namespace {

// Kept in C++, not in script, so it still counts when a callback from a torn-down engine cycle
// runs; the restart tests expect it to stay 0.
int g_nativeHits = 0;

// A script function that counts its calls natively: it shows calls of callbacks from an engine
// cycle whose script state is gone.
bool test_nativeHit(se::State&) {
    ++g_nativeHits;
    return true;
}
// SCRIPT_WRAPPER(test_nativeHit) in SetUp and after each restart names the wrapper this line
// produces.
SCRIPT_METHOD_WRAPPER(test_nativeHit)

std::string bytesOf(const fixtures::Bytes& b) { return std::string(b.begin(), b.end()); }

// Standard base64 with '=' padding. Each group of three bytes packs into 24 bits, split into four
// 6-bit indexes. A final group of two bytes gets one '=', a group of one byte two. For example,
// the five bytes of "hello" give 8 characters, the last being '='.
std::string base64(const fixtures::Bytes& in) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        // The byte is widened to 32 bits before the shift, so shifting by 16 keeps its bits.
        uint32_t v = uint32_t{in[i]} << 16;
        if (i + 1 < in.size()) v |= uint32_t{in[i + 1]} << 8;
        if (i + 2 < in.size()) v |= in[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// Four pixels of four bytes each; expectRgba2x2 expects exactly these 16 bytes back in the decoded
// data.
const fixtures::Bytes kRgba2x2 = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 8, 7, 6};

class LoadImageTest : public GlobalsTest {
protected:
    // Writes a PNG of kRgba2x2 to img/a.png, defines nativeHit in the current engine and resets
    // its count. collect(name) returns a callback that appends its arguments array to
    // results[name], so tests can count calls and inspect arguments.
    void SetUp() override {
        GlobalsTest::SetUp();
        png = fixtures::makePngRgba(2, 2, kRgba2x2);
        tree.write("img/a.png", bytesOf(png));
        engine()->getGlobalObject()->defineFunction("nativeHit", SCRIPT_WRAPPER(test_nativeHit));
        g_nativeHits = 0;
        eval("var results = {};"
             "function collect(name) {"
             "  results[name] = results[name] || [];"
             "  return function() { results[name].push(Array.prototype.slice.call(arguments)); };"
             "}");
    }

    // Returns 0 when no callback arrived under the name.
    int calls(const std::string& name) {
        return static_cast<int>(evalNumber("(results['" + name + "'] || []).length"));
    }
    // Reads only the first call's arguments, and needs at least one call to have arrived.
    int argCount(const std::string& name) { return static_cast<int>(evalNumber("results['" + name + "'][0].length")); }

    // Checks the result object of a decoded 2 x 2 RGBA image.
    void expectRgba2x2(const std::string& name) {
        // The first argument of the first call. The key check at the end also fixes the key order
        // and rules out a "mipmaps" key.
        const std::string r = "results['" + name + "'][0][0]";
        EXPECT_EQ(evalNumber(r + ".width"), 2);
        EXPECT_EQ(evalNumber(r + ".height"), 2);
        EXPECT_TRUE(evalBool(r + ".data instanceof Uint8Array"));
        EXPECT_EQ(evalString("Array.prototype.join.call(" + r + ".data, ',')"), "255,0,0,255,0,255,0,255,0,0,255,255,9,8,7,6");
        EXPECT_EQ(evalNumber(r + ".glFormat"), 6408);
        EXPECT_EQ(evalNumber(r + ".glInternalFormat"), 6408);
        EXPECT_EQ(evalNumber(r + ".glType"), 5121);
        EXPECT_EQ(evalNumber(r + ".bpp"), 32);
        EXPECT_TRUE(evalBool(r + ".hasAlpha"));
        EXPECT_FALSE(evalBool(r + ".compressed"));
        EXPECT_EQ(evalNumber(r + ".numberOfMipmaps"), 0);
        EXPECT_TRUE(evalBool("!('mipmaps' in " + r + ")"));
        EXPECT_EQ(evalString("Object.keys(" + r + ").join()"),
                  "data,width,height,premultiplyAlpha,bpp,hasAlpha,compressed,numberOfMipmaps,glFormat,"
                  "glInternalFormat,glType");
    }

    // Loads every case's URL, its callbacks collected under the case's name.
    template <typename Cases>
    void startLoads(const Cases& cases) {
        // Each URL is embedded as a script string literal, so data URLs and absolute paths need no
        // escaping by the caller.
        for (const auto& c : cases)
            eval(std::string("jsb.loadImage(") + jsb_js_string_literal(c.second) + ", collect('" + c.first + "'))");
    }
    // Runs frames until every case has been called back at least once (false after five seconds).
    template <typename Cases>
    bool frameUntilAllArrived(const Cases& cases) {
        return frameUntil([&] {
            for (const auto& c : cases)
                if (calls(c.first) == 0) return false;
            return true;
        });
    }

    // Runs frames for a while: what should not arrive has had its chance.
    void idleFrames(int milliseconds = 100) {
        // Frames run for the given time with 2 ms sleeps between them, so late worker results get
        // a chance to arrive before a test checks that the counts did not grow.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < end) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    fixtures::Bytes png;
};

}  // namespace

// The 100 ms sleep without frames lets the worker finish; the count must stay 0 until frames run,
// then reach exactly one, with nothing left pending.
TEST_F(LoadImageTest, FileResultArrivesOnlyInsideASchedulerUpdate) {
    eval("jsb.loadImage('img/a.png', collect('file'))");
    // The decode finishes on a worker; without a frame nothing reaches the script.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls("file"), 0);
    ASSERT_TRUE(frameUntil([&] { return calls("file") > 0; }));
    expectRgba2x2("file");
    idleFrames(50);
    EXPECT_EQ(calls("file"), 1);
    EXPECT_EQ(jsb_pending_image_load_count(), 0u);
}

TEST_F(LoadImageTest, UrlForms) {
    // A file literally named "data:plain.png"; the "dataName" case expects loadImage to read it as
    // a path.
    tree.write("data:plain.png", bytesOf(png));  // a "data:" name without "base64," is a file name
    const std::pair<const char*, std::string> cases[] = {
        {"dataUrl", "data:image/png;base64," + base64(png)},
        {"dataName", "data:plain.png"},
        {"fileScheme", "file://img/a.png"},
        {"absolute", tree.path("img/a.png")},
    };
    startLoads(cases);
    ASSERT_TRUE(frameUntilAllArrived(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(calls(c.first), 1);
        expectRgba2x2(c.first);
    }
}

TEST_F(LoadImageTest, EmptyUrlCallsBackAtOnceWithoutArguments) {
    // The callback runs during the loadImage call itself, so n is already 0 when the eval returns.
    EXPECT_EQ(evalNumber("var n = -1; jsb.loadImage('', function() { n = arguments.length; }); n"), 0);
}

// Every failure reaches the script exactly once, with no arguments, in a frame.
TEST_F(LoadImageTest, FailuresCallBackExactlyOnceWithoutArguments) {
    // This file has a PNG signature but junk after it; the empty file has zero bytes, and the
    // truncated one half the PNG.
    tree.write("img/corrupt.png", "\x89PNG\r\n\x1a\nnot really");
    tree.write("img/empty.png", "");
    tree.write("img/short.png", bytesOf(png).substr(0, png.size() / 2));
    const std::pair<const char*, std::string> cases[] = {
        {"missing", "img/none.png"},
        {"badBase64", "data:image/png;base64,@@@@"},
        {"notAnImage", "data:image/png;base64," + base64({'h', 'e', 'l', 'l', 'o'})},
        {"corrupt", "img/corrupt.png"},
        {"empty", "img/empty.png"},
        {"truncated", "img/short.png"},
    };
    testing::internal::CaptureStderr();
    startLoads(cases);
    // Even the failures that need no decode have not called back yet: every callback waits for a
    // frame.
    EXPECT_EQ(calls("missing") + calls("badBase64"), 0);
    // Stderr is read before the ASSERT, so capture ends even when not every callback arrived.
    const bool arrived = frameUntilAllArrived(cases);
    idleFrames(50);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(arrived);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(calls(c.first), 1);
        EXPECT_EQ(argCount(c.first), 0);
    }
    EXPECT_THAT(err, HasSubstr("File (img/none.png) doesn't exist!"));
    EXPECT_THAT(err, HasSubstr("Decode base64 image data failed!"));
    EXPECT_THAT(err, HasSubstr("initWithImageFile: img/corrupt.png failed!"));
    EXPECT_EQ(jsb_pending_image_load_count(), 0u);
}

// With no thread pool set, a single call with no arguments is still expected, and again only in a
// frame.
TEST_F(LoadImageTest, WithoutAnImageThreadPoolTheCallbackStillComesOnce) {
    jsb_set_image_thread_pool(nullptr);
    eval("jsb.loadImage('img/a.png', collect('noPool'))");
    EXPECT_EQ(calls("noPool"), 0);
    ASSERT_TRUE(frameUntil([&] { return calls("noPool") > 0; }));
    idleFrames(30);
    EXPECT_EQ(calls("noPool"), 1);
    EXPECT_EQ(argCount("noPool"), 0);
}

// The 150 ms sleep lets the first result reach the scheduler queue while the second is still
// decoding. Both count as pending; the restart must drop both to 0. A load in the new cycle must
// then succeed with width 2 while nativeHit stays at 0, showing neither old callback ran.
TEST_F(LoadImageTest, ResultsOfAnEarlierEngineCycleAreDropped) {
    // One result already waiting in the scheduler queue, one still being decoded.
    eval("jsb.loadImage('img/a.png', function() { nativeHit(); });");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    eval("jsb.loadImage('img/a.png', function() { nativeHit(); });");
    EXPECT_EQ(jsb_pending_image_load_count(), 2u);
    startEngine();  // cleanup and a new cycle
    EXPECT_EQ(jsb_pending_image_load_count(), 0u);
    engine()->getGlobalObject()->defineFunction("nativeHit", SCRIPT_WRAPPER(test_nativeHit));
    eval("var later = 0; jsb.loadImage('img/a.png', function(r) { later = r.width; });");
    ASSERT_TRUE(frameUntil([&] { return evalNumber("later") == 2; }));
    idleFrames(50);
    EXPECT_EQ(g_nativeHits, 0);
}

// The load must still drain to zero pending, and stderr must report the non-function.
TEST_F(LoadImageTest, CallbackThatIsNotAFunctionIsReportedNotCalled) {
    testing::internal::CaptureStderr();
    eval("jsb.loadImage('img/a.png', 5)");
    const bool drained = frameUntil([&] { return jsb_pending_image_load_count() == 0; });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(drained);
    EXPECT_THAT(err, HasSubstr("is not a function"));
}

// A call with one argument is refused on its count, and nothing is queued.
TEST_F(LoadImageTest, ArgumentCount) {
    testing::internal::CaptureStderr();
    eval("jsb.loadImage('img/a.png')");
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("wrong number of arguments: 1, was expecting 2"));
    EXPECT_EQ(jsb_pending_image_load_count(), 0u);
}

#if GAMEHOST_HAS_NETWORK

namespace {

// python3 serving a directory on 127.0.0.1 at a port of the system's choosing; "/empty" answers
// 200 with no body, "/slow.png" is "/a.png" after 0.3 seconds.
class HttpServer {
public:
    // Writes the Python script and spawns python3 with its stdout moved onto a pipe. It then reads
    // the first line, the port the server got by binding port 0. If any step fails, the port stays
    // 0, which the tests catch with ASSERT_GT.
    explicit HttpServer(const std::string& root, const std::string& scriptPath) {
        FILE* script = fopen(scriptPath.c_str(), "w");
        if (!script) return;
        fputs("import http.server, os, sys, time\n"
              "class Handler(http.server.SimpleHTTPRequestHandler):\n"
              "    def log_message(self, *args):\n"
              "        pass\n"
              "    def do_GET(self):\n"
              "        if self.path == '/slow.png':\n"
              "            time.sleep(0.3)\n"
              "            self.path = '/a.png'\n"
              "        if self.path == '/empty':\n"
              "            self.send_response(200)\n"
              "            self.send_header('Content-Length', '0')\n"
              "            self.end_headers()\n"
              "            return\n"
              "        return super().do_GET()\n"
              "os.chdir(sys.argv[1])\n"
              "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)\n"
              "print(server.server_address[1], flush=True)\n"
              "server.serve_forever()\n",
              script);
        fclose(script);
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string python = "python3";
        std::vector<char*> argv = {&python[0], const_cast<char*>(scriptPath.c_str()), const_cast<char*>(root.c_str()),
                                   nullptr};
        // On spawn failure _pid stays -1, so the destructor sends no signal.
        if (posix_spawnp(&_pid, "python3", &actions, nullptr, argv.data(), environ) != 0) _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its write end, so if the child exits without printing, fscanf sees end
        // of file instead of waiting.
        close(fds[1]);
        FILE* out = fdopen(fds[0], "r");
        if (out) {
            if (fscanf(out, "%d", &_port) != 1) _port = 0;
            fclose(out);
        } else {
            close(fds[0]);
        }
    }
    // SIGTERM, then waitpid, so the server has ended and been reaped before the test's files go
    // away.
    ~HttpServer() {
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            waitpid(_pid, nullptr, 0);
        }
    }
    int port() const { return _port; }

private:
    pid_t _pid = -1;
    int _port = 0;
};

}  // namespace

// "ok" must decode. The 404 and the refused connection each deliver one error object with a
// non-empty errorMsg. The empty 200 body and the non-image body call back with no arguments.
TEST_F(LoadImageTest, HttpUrls) {
    tree.write("www/a.png", bytesOf(png));
    tree.write("www/junk.png", "junk");
    HttpServer server(tree.path("www"), tree.path("server.py"));
    ASSERT_GT(server.port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    const std::pair<const char*, std::string> cases[] = {
        {"ok", base + "a.png"},
        {"notFound", base + "missing.png"},
        {"empty", base + "empty"},
        {"junk", base + "junk.png"},
        {"refused", "http://127.0.0.1:1/a.png"},
    };
    testing::internal::CaptureStderr();
    startLoads(cases);
    EXPECT_EQ(calls("ok"), 0);
    const bool arrived = frameUntilAllArrived(cases);
    idleFrames(50);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(arrived) << err;
    for (const auto& c : cases) EXPECT_EQ(calls(c.first), 1) << c.first;
    expectRgba2x2("ok");
    // A failed download: the error object with the downloader's text.
    for (const char* failed : {"notFound", "refused"}) {
        SCOPED_TRACE(failed);
        ASSERT_EQ(argCount(failed), 1);
        EXPECT_TRUE(evalBool(std::string("typeof results['") + failed + "'][0][0].errorMsg === 'string'"));
        EXPECT_TRUE(evalBool(std::string("results['") + failed + "'][0][0].errorMsg.length > 0"));
    }
    // Nothing to decode: no arguments.
    EXPECT_EQ(argCount("empty"), 0);
    EXPECT_EQ(argCount("junk"), 0);
    EXPECT_THAT(err, HasSubstr("Getting image from (" + base + "missing.png) failed!"));
    EXPECT_EQ(jsb_pending_image_load_count(), 0u);
}

// A download still running when the engine restarts finishes into nothing.
TEST_F(LoadImageTest, DownloadAcrossARestartIsDropped) {
    tree.write("www/a.png", bytesOf(png));
    HttpServer server(tree.path("www"), tree.path("server.py"));
    ASSERT_GT(server.port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    eval("jsb.loadImage(" + jsb_js_string_literal(base + "slow.png") + ", function() { nativeHit(); });");
    startEngine();
    engine()->getGlobalObject()->defineFunction("nativeHit", SCRIPT_WRAPPER(test_nativeHit));
    eval("var later = 0; jsb.loadImage(" + jsb_js_string_literal(base + "slow.png") +
         ", function(r) { later = r.width; });");
    ASSERT_TRUE(frameUntil([&] { return evalNumber("later") == 2; }));
    idleFrames(50);
    EXPECT_EQ(g_nativeHits, 0);
    EXPECT_EQ(jsb_pending_image_load_count(), 0u);
}

#endif  // GAMEHOST_HAS_NETWORK
