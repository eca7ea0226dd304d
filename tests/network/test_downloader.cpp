/*
 * Tests the engine's HTTP downloader against a local test server: data tasks, file tasks, storage
 * paths, resume data, concurrency limits and teardown. The fixture gives each test a fresh
 * scheduler and a temporary storage root. make() builds a Downloader on that scheduler and wires
 * its four callbacks into a Recorder. pumpUntil then runs scheduler updates on the test thread
 * until the Recorder holds the expected number of outcomes, which also lets the Recorder check
 * that no callback arrives on another thread. The last two tests call the resume-data and path
 * helpers directly, without a server.
 */
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/Scheduler.h"
#include "engine/network/DownloadResumeData.h"
#include "engine/network/Downloader.h"
#include "engine/network/DownloaderCurl.h"
#include "tests/network/network_fixture.h"
#include "tests/storage/CreatedFilesWatch.h"

using engine::Scheduler;
using engine::network::DownloadTask;
using engine::network::Downloader;
using engine::network::DownloaderCurl;
using engine::network::DownloaderHints;
using Bytes = std::vector<unsigned char>;
namespace fs = std::filesystem;

namespace {

using nettest::closedPort;
using nettest::curlAppend;
using nettest::pattern;
using nettest::readFile;
using nettest::TestServer;

using nettest::gServer;

// Collects every callback of a Downloader so tests can wait on counts and inspect results. Its
// lambdas capture `this`, so it must keep its address while a downloader holds them. That is why
// tests reset it by assigning `Recorder()` in place, which also re-captures the current thread as
// the engine thread.
struct Recorder {
    // One reported failure. The task's storage path is copied at report time, so a test can see
    // what path the task held when it failed.
    struct Error {
        std::string identifier;
        int code;
        int internal;
        std::string text;
        std::string storagePath;
    };
    // Identifier and body of each successful data task, in completion order.
    std::vector<std::pair<std::string, Bytes>> data;
    std::vector<std::string> files;
    std::vector<Error> errors;
    int progress = 0;
    int64_t lastTotal = 0;
    int64_t lastExpected = 0;
    std::map<std::string, int64_t> totals;  // last total per task identifier
    // Sticky flag: once any callback runs on a thread other than engineThread it stays true until
    // the Recorder is replaced.
    bool offThread = false;
    // Captured at construction, on the thread that builds the fixture, which is also the thread
    // that pumps the scheduler.
    std::thread::id engineThread = std::this_thread::get_id();

    // Overwrites all four callbacks of the given downloader. Calling it again on another
    // downloader points that one at the same Recorder too.
    void attach(Downloader& downloader) {
        // The body arrives by non-const reference, so it is moved into the record rather than
        // copied.
        downloader.onDataTaskSuccess = [this](const DownloadTask& task, Bytes& bytes) {
            check();
            data.emplace_back(task.identifier, std::move(bytes));
        };
        downloader.onFileTaskSuccess = [this](const DownloadTask& task) {
            check();
            files.push_back(task.identifier);
        };
        // The second argument is ignored. Only the latest total per task and overall, and the
        // latest expected size, are kept.
        downloader.onTaskProgress = [this](const DownloadTask& task, int64_t, int64_t total,
                                           int64_t expected) {
            check();
            ++progress;
            totals[task.identifier] = total;
            lastTotal = total;
            lastExpected = expected;
        };
        downloader.onTaskError = [this](const DownloadTask& task, int code, int internal,
                                        const std::string& text) {
            check();
            errors.push_back({task.identifier, code, internal, text, task.storagePath});
        };
    }
    // ORs the result in, so a single off-thread call is enough to fail the check later.
    void check() { offThread |= std::this_thread::get_id() != engineThread; }
    // Counts every terminal outcome. Tests wait for this to equal the number of tasks they
    // started, so an extra report for the same task would break the wait.
    size_t finished() const { return data.size() + files.size() + errors.size(); }
};

class DownloaderTest : public nettest::WithTestServer<::testing::Test> {
protected:
    // Runs the base SetUp first, then makes a fresh scheduler so no work scheduled by an earlier
    // test runs here. mkdtemp replaces the XXXXXX in place and returns null on failure, which
    // stops the test.
    void SetUp() override {
        WithTestServer::SetUp();
        _scheduler = std::make_shared<Scheduler>();
        char pattern[] = "/tmp/gamehost-download-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _dir = pattern;
    }

    // Removes the storage root with everything the tests wrote, including resume files left behind
    // on purpose.
    void TearDown() override { fs::remove_all(_dir); }

    // Forces relativeStorageRoot to this test's directory whatever hints were passed, so relative
    // storage paths land inside it.
    std::unique_ptr<Downloader> make(DownloaderHints hints = DownloaderHints()) {
        hints.relativeStorageRoot = _dir;
        auto downloader = std::make_unique<Downloader>(_scheduler, hints);
        _recorder.attach(*downloader);
        return downloader;
    }

    // Runs frames until `done` holds or the time is up. The default is generous: TLS under the
    // sanitizers on a loaded machine is slow, and a passing wait ends as soon as `done` holds.
    bool pumpUntil(const std::function<bool()>& done, int milliseconds = 20000) {
        // done() is checked before the deadline, so a condition that already holds returns true
        // without running a frame. Each pass runs one fixed 16 ms update regardless of real time,
        // then sleeps 2 ms so transfer threads can make progress.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            _scheduler->update(0.016f);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // The condition never holds, so this always runs the full time. Tests use it to show that
    // nothing more arrives afterwards.
    void pumpFor(int milliseconds) {
        pumpUntil([] { return false; }, milliseconds);
    }

    // Lists only regular files, relative to the root and sorted, so comparisons do not depend on
    // iteration order; for example, _dir/sub/a.bin becomes "sub/a.bin".
    std::vector<std::string> filesInDir() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(_dir)) {
            if (entry.is_regular_file()) {
                names.push_back(fs::relative(entry.path(), _dir).string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::shared_ptr<Scheduler> _scheduler;
    std::string _dir;
    Recorder _recorder;
};

// ---------------------------------------------------------------------------------------------
// Data tasks

TEST_F(DownloaderTest, DataTaskDeliversTheBodyOnTheEngineThread) {
    auto downloader = make();
    auto task = downloader->createDownloadDataTask(gServer->url("/file/300000"), "big");
    ASSERT_TRUE(task);
    task.reset();  // the downloader keeps the record until completion
    // Dropping the task handle above must not cancel the transfer: exactly one outcome is still
    // expected.
    ASSERT_TRUE(pumpUntil([&] { return _recorder.finished() == 1; }));
    ASSERT_EQ(_recorder.data.size(), 1u);
    EXPECT_EQ(_recorder.data[0].first, "big");
    EXPECT_EQ(_recorder.data[0].second, pattern(0, 300000));
    EXPECT_GT(_recorder.progress, 0);
    EXPECT_EQ(_recorder.lastTotal, 300000);
    EXPECT_EQ(_recorder.lastExpected, 300000);
    EXPECT_FALSE(_recorder.offThread);
}

// Each case gets a fresh Recorder and its own downloader, so a slow case cannot deliver callbacks
// into the next one.
TEST_F(DownloaderTest, DataTaskOutcomes) {
    struct Case {
        const char* name;
        std::string url;
        int64_t maxDataBytes;
        int code;
        int internal;
        std::string text;  // expected error text, or empty to skip
        size_t bytes;      // on success
    };
    const std::string notFound = gServer->url("/status/404");
    // The cap cases fix the boundary: with maxDataTaskBytes 1000, a 1000-byte body succeeds, while
    // 5000 bytes fails with CURLE_FILESIZE_EXCEEDED whether the length is announced or the body is
    // chunked. An empty body counts as success with zero bytes.
    const std::vector<Case> cases = {
        // An error page is not data: it fails instead of reaching the image decoder.
        {"404", notFound, 0, -3, 0,
         "Downloader: Failed to download " + notFound + " with status code (404)", 0},
        {"500", gServer->url("/status/500"), 0, -3, 0, "", 0},
        {"empty body", gServer->url("/empty"), 0, 0, 0, "", 0},
        {"chunked", gServer->url("/chunked/5000"), 0, 0, 0, "", 5000},
        {"over the cap (length known)", gServer->url("/file/5000"), 1000, -3, CURLE_FILESIZE_EXCEEDED, "", 0},
        {"over the cap (chunked)", gServer->url("/chunked/5000"), 1000, -3, CURLE_FILESIZE_EXCEEDED, "", 0},
        {"at the cap", gServer->url("/file/1000"), 1000, 0, 0, "", 1000},
        {"refused port", "http://127.0.0.1:" + std::to_string(closedPort()) + "/x", 0, -3, CURLE_COULDNT_CONNECT, "", 0},
        {"other protocol", "file:///etc/hostname", 0, -3, CURLE_UNSUPPORTED_PROTOCOL, "", 0},
        // Redirects are followed to http and https only; any other scheme is refused before it is
        // tried (an ftp port that does not answer would otherwise fail to connect).
        {"redirect on this server", gServer->url("/redirect?to=/file/100"), 0, 0, 0, "", 100},
        {"redirect to ftp", gServer->url("/redirect?to=ftp://127.0.0.1:" + std::to_string(closedPort()) + "/x"), 0, -3,
         CURLE_UNSUPPORTED_PROTOCOL, "", 0},
        {"redirect to a file", gServer->url("/redirect?to=file:///etc/hostname"), 0, -3, CURLE_UNSUPPORTED_PROTOCOL,
         "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _recorder = Recorder();
        DownloaderHints hints;
        // Zero leaves the downloader's default cap in place.
        if (c.maxDataBytes) {
            hints.maxDataTaskBytes = c.maxDataBytes;
        }
        auto downloader = make(hints);
        ASSERT_TRUE(downloader->createDownloadDataTask(c.url, c.name));
        ASSERT_TRUE(pumpUntil([&] { return _recorder.finished() == 1; }));
        // Code 0 marks a case expected to succeed. Any other code is the error code the single
        // error report must carry.
        if (c.code == 0) {
            ASSERT_EQ(_recorder.data.size(), 1u);
            EXPECT_EQ(_recorder.data[0].second, pattern(0, c.bytes));
        } else {
            ASSERT_EQ(_recorder.errors.size(), 1u);
            EXPECT_EQ(_recorder.errors[0].code, c.code);
            EXPECT_EQ(_recorder.errors[0].internal, c.internal);
            if (!c.text.empty()) {
                EXPECT_EQ(_recorder.errors[0].text, c.text);
            }
            // Every error must carry some text, even when its exact wording is not checked.
            EXPECT_FALSE(_recorder.errors[0].text.empty());
        }
    }
}

// With a one-second timeout, the stalled request must fail with CURLE_OPERATION_TIMEDOUT. The pump
// allows 6 s and the elapsed time must stay under 5 s.
TEST_F(DownloaderTest, IdleServerTimesOut) {
    DownloaderHints hints;
    hints.timeoutInSeconds = 1;
    auto downloader = make(hints);
    const auto start = std::chrono::steady_clock::now();
    downloader->createDownloadDataTask(gServer->url("/stall/10000"), "stall");
    ASSERT_TRUE(pumpUntil([&] { return _recorder.finished() == 1; }, 6000));
    ASSERT_EQ(_recorder.errors.size(), 1u);
    EXPECT_EQ(_recorder.errors[0].code, -3);
    EXPECT_EQ(_recorder.errors[0].internal, CURLE_OPERATION_TIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Creates a throwaway self-signed certificate in the test directory with the openssl command line,
// and skips the test when that command fails.
TEST_F(DownloaderTest, TlsPeerVerificationStaysOn) {
    // A server whose self-signed certificate nobody vouches for is refused.
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
                                " -nodes -days 1 -subj /CN=127.0.0.1"
                                " -keyout " + _dir + "/key.pem -out " + _dir + "/cert.pem >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        GTEST_SKIP() << "openssl is not available";
    }
    // A second test server speaking TLS with that certificate. The download must fail with
    // CURLE_PEER_FAILED_VERIFICATION rather than succeed.
    TestServer tls(_dir + "/cert.pem", _dir + "/key.pem");
    ASSERT_GT(tls.port(), 0);
    auto downloader = make();
    downloader->createDownloadDataTask(
        "https://127.0.0.1:" + std::to_string(tls.port()) + "/file/10", "tls");
    ASSERT_TRUE(pumpUntil([&] { return _recorder.finished() == 1; }));
    ASSERT_EQ(_recorder.errors.size(), 1u);
    EXPECT_EQ(_recorder.errors[0].code, -3);
    EXPECT_EQ(_recorder.errors[0].internal, CURLE_PEER_FAILED_VERIFICATION);
}

// An empty URL or storage path makes the create call return false and report the error at once,
// from inside the call, with code -1.
TEST_F(DownloaderTest, InvalidArgumentsAreReportedAtOnce) {
    auto downloader = make();
    EXPECT_FALSE(downloader->createDownloadDataTask("", "a"));
    EXPECT_FALSE(downloader->createDownloadFileTask(gServer->url("/file/10"), "", "b"));
    EXPECT_FALSE(downloader->createDownloadFileTask("", _dir + "/x", "c"));
    ASSERT_EQ(_recorder.errors.size(), 3u);  // before any frame ran
    EXPECT_EQ(_recorder.errors[0].code, -1);
    EXPECT_EQ(_recorder.errors[0].internal, 0);
    EXPECT_EQ(_recorder.errors[0].text, "URL or is empty.");
    EXPECT_EQ(_recorder.errors[1].text, "URL or storage path is empty.");
    // The third report carries the identifier of the task that failed.
    EXPECT_EQ(_recorder.errors[2].identifier, "c");
    // Without an error callback nothing is reported and nothing breaks.
    downloader->onTaskError = nullptr;
    // Without an error callback, the call still returns false and must not crash.
    EXPECT_FALSE(downloader->createDownloadDataTask("", "d"));
}

// ---------------------------------------------------------------------------------------------
// File tasks

TEST_F(DownloaderTest, FileTaskReplacesTheFileAtItsStoragePath) {
    // A file with older content already sits at the target and must be replaced wholesale by the
    // downloaded bytes.
    const std::string target = _dir + "/out.bin";
    std::ofstream(target) << "old content";
    auto downloader = make();
    ASSERT_TRUE(downloader->createDownloadFileTask(gServer->url("/file/100000"), target, "f"));
    ASSERT_TRUE(pumpUntil([&] { return _recorder.finished() == 1; }));
    ASSERT_EQ(_recorder.files, std::vector<std::string>{"f"});
    EXPECT_TRUE(_recorder.data.empty());
    EXPECT_EQ(readFile(target), pattern(0, 100000));
    EXPECT_EQ(_recorder.lastTotal, 100000);
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"out.bin"});  // no temporary file left
}

// A 404 on a file task reports code -3 with internal 0 and the status text, and leaves no file of
// any kind behind: no target, temporary file or resume data.
TEST_F(DownloaderTest, FileTaskWithErrorStatusWritesNothing) {
    auto downloader = make();
    const std::string url = gServer->url("/status/404");
    downloader->createDownloadFileTask(url, _dir + "/out.bin", "f");
    ASSERT_TRUE(pumpUntil([&] { return _recorder.finished() == 1; }));
    ASSERT_EQ(_recorder.errors.size(), 1u);
    EXPECT_EQ(_recorder.errors[0].code, -3);
    EXPECT_EQ(_recorder.errors[0].internal, 0);
    EXPECT_EQ(_recorder.errors[0].text,
              "Downloader: Failed to download " + url + " with status code (404)");
    EXPECT_TRUE(filesInDir().empty());
}

// A single downloader runs all cases in turn. The accepted forms must land under the test
// directory. Paths that climb out of the root, a file URL without an absolute path, and a missing
// directory must each fail with code -2.
TEST_F(DownloaderTest, StoragePaths) {
    fs::create_directories(_dir + "/sub");
    fs::create_directories(_dir + "/abs");
    struct Case {
        const char* name;
        std::string storagePath;
        int code;
        std::string placed;  // relative to the test directory
    };
    const std::vector<Case> cases = {
        {"relative", "sub/a.bin", 0, "sub/a.bin"},
        {"relative with dots", "./sub/../sub/b.bin", 0, "sub/b.bin"},
        {"absolute", _dir + "/abs/c.bin", 0, "abs/c.bin"},
        {"file URL", "file://" + _dir + "/abs/d.bin", 0, "abs/d.bin"},
        {"leaves the root", "../escape.bin", -2, ""},
        {"leaves the root deeper", "sub/../../escape.bin", -2, ""},
        {"relative file URL", "file://sub/e.bin", -2, ""},
        {"missing directory", "nodir/f.bin", -2, ""},
    };
    auto downloader = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only errors and files are cleared. data stays empty here because every task is a file
        // task, so finished() counts just this case.
        _recorder.errors.clear();
        _recorder.files.clear();
        downloader->createDownloadFileTask(gServer->url("/file/1000"), c.storagePath, c.name);
        ASSERT_TRUE(pumpUntil([&] { return _recorder.finished() == 1; }));
        if (c.code == 0) {
            ASSERT_EQ(_recorder.files.size(), 1u);
            EXPECT_EQ(readFile(_dir + "/" + c.placed), pattern(0, 1000));
        } else {
            ASSERT_EQ(_recorder.errors.size(), 1u);
            EXPECT_EQ(_recorder.errors[0].code, c.code);
        }
    }
    // The escaping cases must not have written anything into the root's parent.
    EXPECT_FALSE(fs::exists(fs::path(_dir).parent_path() / "escape.bin"));
    // Only the four accepted placements exist; the failing cases left no temporaries.
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"abs/c.bin", "abs/d.bin", "sub/a.bin", "sub/b.bin"}));
}

// The file is made beside its destination before it is renamed over it: a folder there, the
// storage root itself included, is refused before anything is made in its parent.
TEST_F(DownloaderTest, AFolderIsNeverAFileTasksTarget) {
    fs::create_directories(_dir + "/sub");
    const fs::path dir(_dir);
    // Both the storage root and its parent are watched. Afterwards the test expects nothing
    // created under the targeted folder names.
    CreatedFilesWatch inRoot(_dir);
    CreatedFilesWatch inParent(dir.parent_path().string());
    ASSERT_TRUE(inRoot.ok() && inParent.ok());
    DownloaderHints hints;
    // With an empty suffix, the file made beside the destination would have the folder's own name.
    hints.tempFileNameSuffix = "";
    auto downloader = make(hints);
    // The same folder in four forms: relative, absolute with a trailing slash, the storage root
    // itself, and the root as a file URL.
    const std::vector<std::string> targets = {"sub", _dir + "/sub/", _dir, "file://" + _dir};
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        _recorder.errors.clear();
        downloader->createDownloadFileTask(gServer->url("/file/1000"), target, "f");
        ASSERT_TRUE(pumpUntil([&] { return _recorder.finished() == 1; }));
        ASSERT_EQ(_recorder.errors.size(), 1u);
        EXPECT_EQ(_recorder.errors[0].code, -2);
        EXPECT_NE(_recorder.errors[0].text.find("is a folder, not a file"), std::string::npos) << _recorder.errors[0].text;
    }
    EXPECT_TRUE(inRoot.created("sub").empty());
    EXPECT_TRUE(inParent.created(dir.filename().string()).empty());
    // The targeted folder must still exist afterwards.
    EXPECT_TRUE(fs::is_directory(_dir + "/sub"));
}

// ---------------------------------------------------------------------------------------------
// Resume data

TEST_F(DownloaderTest, DroppedConnectionResumesWithARangeRequest) {
    const std::string target = _dir + "/out.bin";
    const std::string url = gServer->url("/drop/200000");
    {
        auto downloader = make();
        downloader->createDownloadFileTask(url, target, "first");
        ASSERT_TRUE(pumpUntil([&] { return _recorder.finished() == 1; }));
        ASSERT_EQ(_recorder.errors.size(), 1u);
        EXPECT_EQ(_recorder.errors[0].code, -3);
        EXPECT_EQ(_recorder.errors[0].internal, CURLE_PARTIAL_FILE);
    }
    // The interrupted attempt leaves only out.bin.tmp, which holds the resume record and the bytes
    // received so far.
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"out.bin.tmp"});
    engine::network::ResumeRecord record;
    ASSERT_TRUE(engine::network::readResumeRecord(target + ".tmp", &record));
    // The first attempt ended after 100000 of the 200000 bytes, and the record keeps that length
    // and the URL.
    EXPECT_EQ(record.length, 100000);
    EXPECT_EQ(record.url, url);

    _recorder = Recorder();
    auto downloader = make();
    downloader->createDownloadFileTask(url, target, "second");
    ASSERT_TRUE(pumpUntil([&] { return _recorder.finished() == 1; }));
    ASSERT_EQ(_recorder.files.size(), 1u);
    EXPECT_EQ(readFile(target), pattern(0, 200000));
    EXPECT_EQ(_recorder.lastTotal, 200000);
    EXPECT_EQ(_recorder.lastExpected, 200000);
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"out.bin"});  // resume data removed
    // The server's statistics must show a Range request starting at byte 100000 and an If-Range
    // carrying the entity tag the server sent, "e-200000".
    const std::string stats = gServer->get("/stats");
    EXPECT_NE(stats.find("\"range\": \"bytes=100000-\""), std::string::npos) << stats;
    EXPECT_NE(stats.find("\"ifRange\": \"\\\"e-200000\\\"\""), std::string::npos) << stats;
}

// Writes resume data by hand: `length` bytes of `content` for `url`, validated by `etag`.
void writeResume(const std::string& path, const std::string& url, const std::string& etag,
                 const Bytes& content) {
    // The content goes to a side file first because writeResumeFile copies the payload from a
    // descriptor. The record's length is the full content size, and the side file is removed
    // afterwards.
    const std::string source = path + ".source";
    {
        std::ofstream out(source, std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    engine::network::ResumeRecord record;
    record.url = url;
    record.etag = etag;
    record.length = static_cast<int64_t>(content.size());
    const int fd = open(source.c_str(), O_RDONLY);
    ASSERT_TRUE(engine::network::writeResumeFile(path, record, fd));
    close(fd);
    fs::remove(source);
}

// Resume data is reused only when its URL matches and the task has no header fields. A changed tag
// still yields a Range request, but the final file must match the server's content.
TEST_F(DownloaderTest, ResumeDataIsUsedOnlyWhenItFits) {
    const std::string target = _dir + "/out.bin";
    const std::string url = gServer->url("/file/4000");
    struct Case {
        const char* name;
        std::string resumeUrl;
        std::string etag;
        std::map<std::string, std::string> header;
        const char* expectedRange;  // what the server saw
    };
    // An empty expectedRange means the server must have seen no range at all.
    const std::vector<Case> cases = {
        {"same url and tag", url, "\"e-4000\"", {}, "bytes=1000-"},
        // The server sends everything when the content changed: nothing stale is spliced in.
        {"changed content", url, "\"old\"", {}, "bytes=1000-"},
        {"another url", gServer->url("/file/5000"), "\"e-5000\"", {}, ""},
        {"header fields given", url, "\"e-4000\"", {{"X-Test", "1"}}, ""},
    };
    auto downloader = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the server's statistics so each case checks only its own request.
        gServer->get("/reset");
        _recorder.files.clear();
        // The partial content is right only when the tag still matches.
        writeResume(target + ".tmp", c.resumeUrl, c.etag,
                    c.etag == "\"old\"" ? Bytes(1000, 0xEE) : pattern(0, 1000));
        // This overload passes the case's header fields to the task.
        downloader->createDownloadFileTask(url, target, c.header, c.name);
        ASSERT_TRUE(pumpUntil([&] { return _recorder.finished() == 1; }));
        ASSERT_EQ(_recorder.files.size(), 1u);
        EXPECT_EQ(readFile(target), pattern(0, 4000));
        // After success, the resume file is gone in every case.
        EXPECT_FALSE(fs::exists(target + ".tmp"));
        const std::string stats = gServer->get("/stats");
        EXPECT_NE(stats.find(std::string("\"range\": \"") + c.expectedRange + "\""), std::string::npos)
            << stats;
    }
}

// The resume attempt against a server that refuses it must fail with code -3 and internal 2. The
// task's storage path must be empty at report time, and the resume data deleted.
TEST_F(DownloaderTest, FailedResumeDeletesTheResumeData) {
    const std::string target = _dir + "/out.bin";
    const std::string url = gServer->url("/file/4000?refuse=1");
    writeResume(target + ".tmp", url, "\"e-4000\"", pattern(0, 1000));
    auto downloader = make();
    downloader->createDownloadFileTask(url, target, "resume");
    ASSERT_TRUE(pumpUntil([&] { return _recorder.finished() == 1; }));
    ASSERT_EQ(_recorder.errors.size(), 1u);
    EXPECT_EQ(_recorder.errors[0].code, -3);
    EXPECT_EQ(_recorder.errors[0].internal, 2);
    EXPECT_EQ(_recorder.errors[0].storagePath, "");
    EXPECT_TRUE(filesInDir().empty());

    // The next attempt starts from the beginning.
    gServer->get("/reset");
    _recorder = Recorder();
    // The Recorder was replaced in place, and the downloader's callbacks are attached to it again.
    _recorder.attach(*downloader);
    downloader->createDownloadFileTask(url, target, "again");
    ASSERT_TRUE(pumpUntil([&] { return _recorder.finished() == 1; }));
    ASSERT_EQ(_recorder.files.size(), 1u);
    EXPECT_EQ(readFile(target), pattern(0, 4000));
}

// ---------------------------------------------------------------------------------------------
// Limits and teardown

TEST_F(DownloaderTest, ConcurrencyLimitIsCountedOnTheServer) {
    DownloaderHints hints;
    hints.countOfMaxProcessingTasks = 2;
    auto downloader = make(hints);
    for (int i = 0; i < 6; ++i) {
        downloader->createDownloadDataTask(gServer->url("/hold/150?n=" + std::to_string(i)),
                                           std::to_string(i));
    }
    ASSERT_TRUE(pumpUntil([&] { return _recorder.finished() == 6; }));
    EXPECT_EQ(_recorder.data.size(), 6u);
    std::string stats = gServer->get("/stats");
    EXPECT_NE(stats.find("\"maxActive\": 2,"), std::string::npos) << stats;

    // Tasks created after earlier ones completed still wait for a free slot: one long task
    // runs on, so of the two new ones only one may start.
    gServer->get("/reset");
    _recorder = Recorder();
    _recorder.attach(*downloader);
    downloader->createDownloadDataTask(gServer->url("/hold/20"), "short");
    downloader->createDownloadDataTask(gServer->url("/hold/600"), "long");
    // Waits for "short" to finish while "long" still holds its slot, then adds two tasks that must
    // share the one free slot.
    ASSERT_TRUE(pumpUntil([&] { return _recorder.finished() == 1; }));
    downloader->createDownloadDataTask(gServer->url("/hold/200?c"), "c");
    downloader->createDownloadDataTask(gServer->url("/hold/200?d"), "d");
    ASSERT_TRUE(pumpUntil([&] { return _recorder.finished() == 4; }));
    stats = gServer->get("/stats");
    EXPECT_NE(stats.find("\"maxActive\": 2,"), std::string::npos) << stats;
}

// With a limit of zero, neither task (both named "held") ever starts: no callback, and the server
// saw no request during 300 ms of frames.
TEST_F(DownloaderTest, LimitOfZeroStartsNothing) {
    DownloaderHints hints;
    hints.countOfMaxProcessingTasks = 0;
    auto downloader = make(hints);
    downloader->createDownloadDataTask(gServer->url("/file/10"), "held");
    downloader->createDownloadFileTask(gServer->url("/file/10"), _dir + "/x", "held");
    pumpFor(300);
    EXPECT_EQ(_recorder.finished(), 0u);
    EXPECT_NE(gServer->get("/stats").find("\"requests\": []"), std::string::npos);
}

TEST_F(DownloaderTest, TeardownMidTransferSilencesEverythingAndKeepsResumeData) {
    const std::string target = _dir + "/out.bin";
    const std::string url = gServer->url("/slow/100000/10");
    auto downloader = make();
    downloader->createDownloadFileTask(url, target, "file");
    downloader->createDownloadDataTask(gServer->url("/slow/100000/10"), "data");
    // Waits until the file task has at least 4096 bytes and the data task some bytes, so the
    // teardown hits two live transfers.
    ASSERT_TRUE(pumpUntil([&] { return _recorder.totals["file"] >= 4096 && _recorder.totals["data"] > 0; }));
    // Destroys the downloader in mid-transfer.
    downloader.reset();
    const int progressAtTeardown = _recorder.progress;
    // No outcome and no further progress may arrive after teardown, and only the resume file
    // remains.
    pumpFor(200);
    EXPECT_EQ(_recorder.finished(), 0u);
    EXPECT_EQ(_recorder.progress, progressAtTeardown);
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"out.bin.tmp"});

    // A new downloader continues where the first stopped.
    _recorder = Recorder();
    gServer->get("/reset");
    downloader = make();
    // A new downloader with the same URL and target must finish the file from the resume data,
    // which the server's statistics show as a Range request.
    downloader->createDownloadFileTask(url, target, "file");
    ASSERT_TRUE(pumpUntil([&] { return _recorder.finished() == 1; }));
    ASSERT_EQ(_recorder.files.size(), 1u);
    EXPECT_EQ(readFile(target), pattern(0, 100000));
    EXPECT_NE(gServer->get("/stats").find("\"range\": \"bytes="), std::string::npos);
}

TEST_F(DownloaderTest, CallbackMayDestroyTheDownloader) {
    auto downloader = make();
    // The callback destroys the downloader that is calling it. The second task's outcome must then
    // stay silent, and the extra frames let any leftover work run.
    downloader->onDataTaskSuccess = [&](const DownloadTask&, Bytes&) { downloader.reset(); };
    downloader->createDownloadDataTask(gServer->url("/file/10"), "a");
    downloader->createDownloadDataTask(gServer->url("/file/10"), "b");
    ASSERT_TRUE(pumpUntil([&] { return !downloader; }));
    pumpFor(100);

    // A downloader without callbacks still runs its tasks.
    auto silent = std::make_unique<Downloader>(_scheduler);
    gServer->get("/reset");
    silent->createDownloadDataTask(gServer->url("/file/10"), "quiet");
    ASSERT_TRUE(pumpUntil([&] { return gServer->get("/stats").find("/file/10") != std::string::npos; }));
    pumpFor(50);
}

// Uses the curl implementation directly with a limit of one, so "held" waits behind "running".
// onTaskDone receives every outcome, and each must carry code -3 and the abort text.
TEST_F(DownloaderTest, AbortReportsCancellation) {
    DownloaderHints hints;
    hints.countOfMaxProcessingTasks = 1;
    hints.relativeStorageRoot = _dir;
    DownloaderCurl impl(_scheduler, hints);
    std::vector<std::pair<std::string, int>> done;
    impl.onTaskDone = [&](const DownloadTask& task, int code, int internal, const std::string& text,
                          Bytes&) {
        done.emplace_back(task.identifier, internal);
        EXPECT_EQ(code, -3);
        EXPECT_EQ(text, "downloadFile:fail abort");
    };
    auto running = std::make_shared<DownloadTask>();
    running->identifier = "running";
    running->requestURL = gServer->url("/slow/100000/10");
    running->storagePath = _dir + "/out.bin";
    auto held = std::make_shared<DownloadTask>();
    held->identifier = "held";
    held->requestURL = gServer->url("/file/10");
    // The conversion to pointers to const gives the form createPlatformTask takes.
    std::shared_ptr<const DownloadTask> runningTask = running, heldTask = held;
    std::unique_ptr<engine::network::IDownloadTask> runningPlatform(impl.createPlatformTask(runningTask));
    std::unique_ptr<engine::network::IDownloadTask> heldPlatform(impl.createPlatformTask(heldTask));
    int64_t received = 0;
    impl.onTaskProgress = [&](const DownloadTask&, int64_t, int64_t total, int64_t,
                              engine::network::IDownloaderImpl::TransferDataToBuffer&) {
        received = total;
    };
    // Waits until "running" has received bytes, so the abort hits a live transfer.
    ASSERT_TRUE(pumpUntil([&] { return received > 0; }));
    // "held" is aborted first, which sets the expected order in done. The second abort of
    // "running" must not produce a second report.
    impl.abort(heldPlatform);
    impl.abort(runningPlatform);
    impl.abort(runningPlatform);  // twice: reported once
    ASSERT_TRUE(pumpUntil([&] { return done.size() == 2; }));
    pumpFor(50);
    EXPECT_EQ(done.size(), 2u);
    // Both aborted tasks report internal -4.
    EXPECT_EQ(done[0], std::make_pair(std::string("held"), -4));
    EXPECT_EQ(done[1], std::make_pair(std::string("running"), -4));
    EXPECT_TRUE(fs::exists(_dir + "/out.bin.tmp"));  // an aborted file task keeps resume data
}

// ---------------------------------------------------------------------------------------------
// Resume-data files and storage paths, without a server

TEST(DownloadResumeData, RoundTripAndDamage) {
    char pattern[] = "/tmp/gamehost-resume-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string source = dir + "/source";
    std::ofstream(source) << "0123456789";
    engine::network::ResumeRecord record;
    record.url = "http://example.invalid/a";
    record.lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
    record.length = 6;
    const int fd = open(source.c_str(), O_RDONLY);
    // The directory is created when it is missing.
    ASSERT_TRUE(engine::network::writeResumeFile(dir + "/deep/er/file.tmp", record, fd));
    // A path whose directory is a file cannot take resume data.
    EXPECT_FALSE(engine::network::writeResumeFile(source + "/file.tmp", record, fd));
    // A URL containing a line break cannot be stored, and the write fails.
    engine::network::ResumeRecord lineBreak = record;
    lineBreak.url += "\nlength 1";
    EXPECT_FALSE(engine::network::writeResumeFile(dir + "/bad.tmp", lineBreak, fd));
    close(fd);

    engine::network::ResumeRecord read;
    ASSERT_TRUE(engine::network::readResumeRecord(dir + "/deep/er/file.tmp", &read));
    EXPECT_EQ(read.url, record.url);
    // No etag was set, so validator() must return lastModified.
    EXPECT_EQ(read.validator(), record.lastModified);
    EXPECT_EQ(read.length, 6);
    const Bytes whole = readFile(dir + "/deep/er/file.tmp");
    // dataOffset marks where the payload starts inside the file.
    EXPECT_EQ(std::string(whole.begin() + read.dataOffset, whole.end()), "012345");

    // Cut short, grown, or not ours: refused.
    std::string text(whole.begin(), whole.end());
    // Damaged variants: one byte short, one byte extra, a header not in the format, and an empty
    // file. Each must be refused, as is a missing file.
    for (const std::string& damaged : {text.substr(0, text.size() - 1), text + "x",
                                       std::string("garbage\n\n012345"), std::string()}) {
        std::ofstream(dir + "/damaged.tmp", std::ios::binary | std::ios::trunc) << damaged;
        EXPECT_FALSE(engine::network::readResumeRecord(dir + "/damaged.tmp", &read));
    }
    EXPECT_FALSE(engine::network::readResumeRecord(dir + "/missing.tmp", &read));
    fs::remove_all(dir);
}

TEST(DownloadResumeData, StoragePathResolution) {
    using engine::network::resolveStoragePath;
    const std::string root = "/data/docs/";
    EXPECT_EQ(resolveStoragePath("a/b.bin", root), "/data/docs/a/b.bin");
    EXPECT_EQ(resolveStoragePath("a/./c/../b.bin", "/data/docs"), "/data/docs/a/b.bin");
    EXPECT_EQ(resolveStoragePath("/abs/x", root), "/abs/x");
    EXPECT_EQ(resolveStoragePath("file:///abs/x", root), "/abs/x");
    EXPECT_EQ(resolveStoragePath("file://abs/x", root), "");
    EXPECT_EQ(resolveStoragePath("../x", root), "");
    EXPECT_EQ(resolveStoragePath("a/../../x", root), "");
    EXPECT_EQ(resolveStoragePath("a/..", root), "");
    EXPECT_EQ(resolveStoragePath("x", ""), "");
}

}  // namespace
