#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/Scheduler.h"
#include "engine/network/Downloader.h"
#include "engine/network/HttpClient.h"
#include "engine/network/HttpResponseBody.h"
#include "engine/storage/FileUtils.h"
#include "os/net/CookieStore.h"
#include "os/net/TrustStore.h"
#include "tests/network/network_fixture.h"

using engine::Scheduler;
using engine::network::BodyBlockCache;
using engine::network::BodyBytes;
using engine::network::HttpClient;
using engine::network::HttpRequest;
using engine::network::HttpResponse;
using nettest::Bytes;
using nettest::pattern;
using nettest::TestServer;
namespace fs = std::filesystem;

namespace {

using nettest::gServer;

// What a callback saw.
struct Answer {
    bool called = false;
    bool succeed = false;
    int64_t code = 0;
    std::string error;
    std::string header;
    std::string body;
    bool onEngineThreadInUpdate = false;
};

// A request that counts how many of its kind are alive.
class TrackedRequest : public HttpRequest {
public:
    static int alive;
    TrackedRequest() { ++alive; }
    ~TrackedRequest() override { --alive; }
};
int TrackedRequest::alive = 0;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The pattern's bytes [start, end) as text.
std::string patternText(size_t start, size_t end) {
    const Bytes bytes = pattern(start, end);
    return std::string(bytes.begin(), bytes.end());
}

// The shared cookie store keeps its file in the writable directory that the process's first transfer
// worker sees, whichever test makes it. So every test of this program starts from one writable
// directory of the process, which the HTTP client tests empty after each.
class ProcessWritableDirectory : public testing::Environment {
public:
    void SetUp() override {
        char dir[] = "/tmp/gamehost-http-XXXXXX";
        if (!mkdtemp(dir)) return;
        path = dir;
        engine::FileUtils::getInstance()->setWritablePath(path + "/");
    }
    void TearDown() override {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    static std::string path;
};
std::string ProcessWritableDirectory::path;
testing::Environment* const gProcessWritableDirectory =
    testing::AddGlobalTestEnvironment(new ProcessWritableDirectory);

class HttpClientTest : public nettest::WithTestServer<::testing::Test> {
protected:
    void SetUp() override {
        WithTestServer::SetUp();
        _dir = ProcessWritableDirectory::path;
        ASSERT_FALSE(_dir.empty());
        engine::FileUtils::getInstance()->setWritablePath(_dir + "/");
        engine::os::net::CookieStore::shared().clear();
        engine::os::net::TrustStore::shared().setExtraCaFile("", nullptr);
        engine::os::net::TrustStore::shared().removeAllPins();
        _scheduler = std::make_shared<Scheduler>();
        HttpClient::getInstance()->setScheduler(_scheduler);
    }

    void TearDown() override {
        HttpClient::setMaxResponseBytes(0);
        HttpClient::destroyInstance();
        engine::FileUtils::getInstance()->setSearchPaths({});
        engine::os::net::CookieStore::shared().clear();
        for (const auto& entry : fs::directory_iterator(_dir)) fs::remove_all(entry.path());
    }

    // A new request (the caller owns one reference) whose callback fills `answer`.
    HttpRequest* make(HttpRequest::Type type, const std::string& url, Answer* answer,
                      const std::vector<std::string>& headers = {}, const std::string& body = "") {
        auto* request = new HttpRequest();
        request->setType(type);
        request->setUrl(url);
        request->setHeaders(headers);
        if (!body.empty()) request->setRequestData(body.data(), body.size());
        const std::thread::id engineThread = std::this_thread::get_id();
        request->setResponseCallback([this, answer, engineThread](HttpClient*, HttpResponse* response) {
            answer->called = true;
            answer->onEngineThreadInUpdate = _updating && std::this_thread::get_id() == engineThread;
            answer->succeed = response->isSucceed();
            answer->code = response->getResponseCode();
            answer->error = response->getErrorBuffer();
            answer->header.assign(response->getResponseHeader()->begin(), response->getResponseHeader()->end());
            answer->body.assign(response->getResponseData()->begin(), response->getResponseData()->end());
        });
        return request;
    }

    // One transfer through sendAlone, waited for.
    Answer fetch(HttpRequest::Type type, const std::string& url, const std::vector<std::string>& headers = {},
                 const std::string& body = "", float timeout = 30.0f) {
        Answer answer;
        HttpRequest* request = make(type, url, &answer, headers, body);
        request->setTimeout(timeout);
        HttpClient::getInstance()->sendAlone(request);
        request->release();
        EXPECT_TRUE(pumpUntil([&] { return answer.called; }, 30000)) << url;
        return answer;
    }
    Answer get(const std::string& url) { return fetch(HttpRequest::Type::GET, url); }

    // Runs frames until `done` holds or the time is up. The default is generous: TLS under the
    // sanitizers on a loaded machine is slow, and a passing wait ends as soon as `done` holds.
    bool pumpUntil(const std::function<bool()>& done, int milliseconds = 20000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            _updating = true;
            _scheduler->update(0.016f);
            _updating = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    void pumpFor(int milliseconds) {
        pumpUntil([] { return false; }, milliseconds);
    }
    // Waits for `done` without running frames, so that nothing posted to the engine thread is
    // delivered meanwhile.
    static bool waitWithoutFrames(const std::function<bool()>& done, int milliseconds = 20000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::shared_ptr<Scheduler> _scheduler;
    std::string _dir;
    bool _updating = false;
};

// ---------------------------------------------------------------------------------------------
// The memory of large bodies

constexpr size_t kMiB = size_t{1} << 20;

TEST(BodyBlockCacheTest, AFreedBlockIsHandedOutAgainTheSmallestThatFits) {
    BodyBlockCache::trim();
    const size_t out = BodyBlockCache::blocksOut();
    char* small = static_cast<char*>(BodyBlockCache::take(3 * kMiB));
    char* large = static_cast<char*>(BodyBlockCache::take(7 * kMiB));
    ASSERT_TRUE(small && large);
    small[3 * kMiB - 1] = 1;  // usable to the end
    large[7 * kMiB - 1] = 1;
    EXPECT_EQ(BodyBlockCache::blocksOut(), out + 2);
    BodyBlockCache::give(large);
    BodyBlockCache::give(small);
    EXPECT_EQ(BodyBlockCache::blocksOut(), out);
    EXPECT_GE(BodyBlockCache::cachedBytes(), 10 * kMiB);

    EXPECT_EQ(BodyBlockCache::take(2 * kMiB), small);
    EXPECT_EQ(BodyBlockCache::take(2 * kMiB), large);
    void* fresh = BodyBlockCache::take(2 * kMiB);
    EXPECT_NE(fresh, small);
    EXPECT_NE(fresh, large);
    EXPECT_EQ(BodyBlockCache::cachedBytes(), 0u);
    for (void* block : {static_cast<void*>(small), static_cast<void*>(large), fresh}) BodyBlockCache::give(block);

    // Body vectors take their large blocks from the cache and give them back; small ones not.
    {
        BodyBytes body;
        body.reserve(kMiB / 2);
        EXPECT_EQ(BodyBlockCache::blocksOut(), out);
        body.assign(3 * kMiB, 'x');
        EXPECT_EQ(BodyBlockCache::blocksOut(), out + 1);
        EXPECT_EQ(static_cast<void*>(body.data()), static_cast<void*>(small));
    }
    EXPECT_EQ(BodyBlockCache::blocksOut(), out);
    BodyBlockCache::trim();
    EXPECT_EQ(BodyBlockCache::cachedBytes(), 0u);
}

TEST(BodyBlockCacheTest, TheCacheKeepsAtMostItsBoundTheOldestGoingFirst) {
    BodyBlockCache::trim();
    const size_t size = 16 * kMiB;
    const size_t kept = BodyBlockCache::kMaxCachedBytes / size;
    std::vector<void*> blocks;
    for (size_t i = 0; i <= kept; ++i) blocks.push_back(BodyBlockCache::take(size));
    for (void* block : blocks) {
        ASSERT_NE(block, nullptr);
        BodyBlockCache::give(block);
    }
    EXPECT_EQ(BodyBlockCache::cachedBytes(), kept * size);
    std::set<void*> taken;
    for (size_t i = 0; i < kept; ++i) taken.insert(BodyBlockCache::take(size));
    EXPECT_EQ(taken, std::set<void*>(blocks.begin() + 1, blocks.end()));
    for (void* block : taken) BodyBlockCache::give(block);

    // A block larger than the whole bound is not kept, and keeps the others.
    void* huge = BodyBlockCache::take(BodyBlockCache::kMaxCachedBytes + 1);
    ASSERT_NE(huge, nullptr);
    BodyBlockCache::give(huge);
    EXPECT_EQ(BodyBlockCache::cachedBytes(), kept * size);
    BodyBlockCache::trim();
}

// ---------------------------------------------------------------------------------------------
// Responses

TEST_F(HttpClientTest, CompletedTransfersGiveStatusRawHeaderTextAndBody) {
    struct Case {
        std::string path;
        int64_t code;
        std::string statusLine;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"/file/10", 200, "HTTP/1.1 200 OK", patternText(0, 10)},
        {"/status/404", 404, "HTTP/1.1 404 Not Found", "error page 404"},
        {"/status/500", 500, "HTTP/1.1 500 Internal Server Error", "error page 500"},
        // The phrase is the fixed one per code, not the server's; a code without one has none.
        {"/status/299", 299, "HTTP/1.1 299 ", "error page 299"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Answer answer = get(gServer->url(c.path));
        ASSERT_TRUE(answer.called);
        EXPECT_TRUE(answer.onEngineThreadInUpdate);
        EXPECT_TRUE(answer.succeed);
        EXPECT_EQ(answer.code, c.code);
        EXPECT_EQ(answer.error, "");
        EXPECT_EQ(answer.body, c.body);
        const std::vector<std::string> header = lines(answer.header);
        ASSERT_FALSE(header.empty());
        EXPECT_EQ(header[0], c.statusLine);
        EXPECT_NE(answer.header.back(), '\n');
        EXPECT_NE(std::find(header.begin(), header.end(), "Content-Length: " + std::to_string(c.body.size())),
                  header.end())
            << answer.header;
        for (const std::string& line : header) EXPECT_EQ(line.find('\r'), std::string::npos);
    }
}

TEST_F(HttpClientTest, FailuresGiveMinusOneAndAReadableError) {
    struct Case {
        const char* name;
        std::string url;
        float timeout;
    };
    const std::vector<Case> cases = {
        {"refused port", "http://127.0.0.1:" + std::to_string(nettest::closedPort()) + "/x", 10.0f},
        {"unknown host", "http://no-such-host.invalid/", 10.0f},
        // The time-out counts the time without data: a server that stalls fails after it.
        {"stall", gServer->url("/stall/100000"), 0.5f},
        {"another scheme", "file:///etc/hostname", 10.0f},
        {"credentials in the URL", "http://user:s3cret@127.0.0.1:" + std::to_string(nettest::closedPort()) + "/x",
         10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        const Answer answer = fetch(HttpRequest::Type::GET, c.url, {}, "", c.timeout);
        ASSERT_TRUE(answer.called);
        EXPECT_FALSE(answer.succeed);
        EXPECT_EQ(answer.code, -1);
        EXPECT_FALSE(answer.error.empty());
        EXPECT_LE(answer.error.size(), 255u);
        EXPECT_FALSE(contains(answer.error, "s3cret")) << answer.error;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

TEST_F(HttpClientTest, TheIdleTimeOutIsNoTotalTimeOut) {
    // 30 KiB at 1 KiB per 100 ms take three seconds, each piece well within the time-out.
    const Answer answer = fetch(HttpRequest::Type::GET, gServer->url("/slow/30720/100"), {}, "", 1.0f);
    EXPECT_TRUE(answer.succeed) << answer.error;
    EXPECT_EQ(answer.body.size(), 30720u);
}

TEST_F(HttpClientTest, RedirectsKeepOnlyTheFinalResponse) {
    for (int code : {301, 302, 303, 307}) {
        SCOPED_TRACE(code);
        const Answer answer = get(gServer->url("/redirect/" + std::to_string(code) + "/3"));
        EXPECT_TRUE(answer.succeed);
        EXPECT_EQ(answer.code, 200);
        EXPECT_EQ(lines(answer.header)[0], "HTTP/1.1 200 OK");
        EXPECT_TRUE(contains(answer.header, "X-Final: yes"));
        EXPECT_FALSE(contains(answer.header, "X-Hop")) << answer.header;
        EXPECT_FALSE(contains(answer.header, "Location")) << answer.header;
        EXPECT_EQ(answer.body, "arrived after redirects");
    }
    struct Failing {
        const char* name;
        std::string url;
    };
    const std::vector<Failing> failing = {
        {"loop", gServer->url("/loop")},
        {"eleven hops", gServer->url("/redirect/302/11")},
        {"to another scheme", gServer->url("/redirect?to=file:///etc/hostname")},
    };
    for (const Failing& f : failing) {
        SCOPED_TRACE(f.name);
        const Answer answer = get(f.url);
        EXPECT_FALSE(answer.succeed);
        EXPECT_EQ(answer.code, -1);
        EXPECT_FALSE(answer.error.empty());
    }
    EXPECT_TRUE(get(gServer->url("/redirect/302/10")).succeed);
}

TEST_F(HttpClientTest, BodiesArriveIntact) {
    struct Case {
        std::string path;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"/chunked/5000", patternText(0, 5000)},
        {"/gzip/100000", patternText(0, 100000)},
        // One byte at a time, cutting through multi-byte UTF-8 sequences.
        {"/drip/1", "h\xc3\xa9llo, w\xc3\xb6rld \xe2\x9c\x93 \xf0\x9f\x98\x80"},
        {"/file/10485760", patternText(0, 10 * 1024 * 1024)},
        // No length given: the body grows past the size at which blocks come from the cache.
        {"/chunked/3000000", patternText(0, 3000000)},
    };
    const size_t blocksOut = BodyBlockCache::blocksOut();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Answer answer = get(gServer->url(c.path));
        EXPECT_TRUE(answer.succeed);
        EXPECT_EQ(answer.body.size(), c.body.size());
        EXPECT_TRUE(answer.body == c.body);
    }
    // Every large body went back to the cache with its response.
    EXPECT_EQ(BodyBlockCache::blocksOut(), blocksOut);
}

TEST_F(HttpClientTest, ResponseFieldsAreJoinedAndTrimmed) {
    const Answer answer = get(gServer->url("/fields"));
    const std::vector<std::string> header = lines(answer.header);
    auto has = [&](const std::string& line) { return std::find(header.begin(), header.end(), line) != header.end(); };
    EXPECT_TRUE(has("X-Multi: a, b")) << answer.header;
    EXPECT_TRUE(has("X-Spaced: padded value")) << answer.header;
    EXPECT_TRUE(has("X-Empty: ")) << answer.header;
}

// A body is kept up to the bound, counted as decoded, whichever way it arrives and whichever way
// in the request took; past it the transfer fails as one without a response does, its error naming
// the bound. A length announced past it fails the transfer as the fields end: the server sends no
// byte of the body and holds the connection for half a minute.
TEST_F(HttpClientTest, ABodyPastTheBoundFailsTheTransfer) {
    EXPECT_EQ(HttpClient::maxResponseBytes(), size_t{64} << 20);
    HttpClient::setMaxResponseBytes(65536);
    const std::string announced = "the response announces a body of ";
    const std::string passes = "the response body passes the bound of 65536 bytes (http_max_response_bytes)";
    struct Case {
        const char* name;
        std::string path;
        bool queued;
        std::string error;  // empty: the body arrives whole
    };
    const std::vector<Case> cases = {
        {"ten gigabytes announced", "/announce/10737418240", false,
         announced + "10737418240 bytes, more than the bound of 65536 bytes (http_max_response_bytes)"},
        {"a length one byte past", "/file/65537", false,
         announced + "65537 bytes, more than the bound of 65536 bytes (http_max_response_bytes)"},
        {"chunked, no length", "/chunked/1000000", false, passes},
        {"compressed within the bound, inflating past it", "/gzip/1000000", false, passes},
        {"through the queue", "/chunked/1000000", true, passes},
        {"announced through the queue", "/announce/10737418240", true,
         announced + "10737418240 bytes, more than the bound of 65536 bytes (http_max_response_bytes)"},
        {"a length at the bound", "/file/65536", false, ""},
        {"chunked to the bound", "/chunked/65536", false, ""},
        {"inflated to the bound", "/gzip/65536", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        Answer answer;
        if (c.queued) {
            HttpRequest* request = make(HttpRequest::Type::GET, gServer->url(c.path), &answer);
            HttpClient::getInstance()->send(request);
            request->release();
            ASSERT_TRUE(pumpUntil([&] { return answer.called; }, 30000));
        } else {
            answer = get(gServer->url(c.path));
            ASSERT_TRUE(answer.called);
        }
        if (c.error.empty()) {
            EXPECT_TRUE(answer.succeed) << answer.error;
            EXPECT_EQ(answer.code, 200);
            EXPECT_TRUE(answer.body == patternText(0, 65536));
        } else {
            EXPECT_FALSE(answer.succeed);
            EXPECT_EQ(answer.code, -1);
            EXPECT_EQ(answer.error, c.error);
            EXPECT_EQ(answer.body, "");
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        }
    }

    // What a HEAD request's answer announces is no body: it completes.
    Answer head;
    HttpRequest* request = make(HttpRequest::Type::UNKNOWN, gServer->url("/file/10000000"), &head);
    request->setMethodName("HEAD");
    HttpClient::getInstance()->sendAlone(request);
    request->release();
    ASSERT_TRUE(pumpUntil([&] { return head.called; }));
    EXPECT_TRUE(head.succeed) << head.error;
    EXPECT_EQ(head.code, 200);
    EXPECT_TRUE(contains(head.header, "Content-Length: 10000000")) << head.header;

    HttpClient::setMaxResponseBytes(0);
    EXPECT_EQ(HttpClient::maxResponseBytes(), size_t{64} << 20);
}

// ---------------------------------------------------------------------------------------------
// Requests

TEST_F(HttpClientTest, HeaderStringsAreSentAsGivenAndNothingIsInjected) {
    const Answer answer = fetch(HttpRequest::Type::GET, gServer->url("/echo"),
                                {"X-Lead: value", "X-NoColon", "X-Twice: one", "x-twice: two", "X-Empty:",
                                 "X-Split: a\r\nX-Injected: yes", "X-Nul: a" + std::string(1, '\0') + "b",
                                 "Bad Name: v", "X-Bare: a\nX-Injected2: yes"});
    ASSERT_TRUE(answer.succeed);
    const std::string& echo = answer.body;
    EXPECT_TRUE(contains(echo, "[\"X-Lead\", \"value\"]")) << echo;
    EXPECT_TRUE(contains(echo, "[\"X-NoColon\", \"X-NoColon\"]")) << echo;
    EXPECT_TRUE(contains(echo, "[\"x-twice\", \"two\"]")) << echo;
    EXPECT_FALSE(contains(echo, "\"one\"")) << echo;
    EXPECT_TRUE(contains(echo, "[\"X-Empty\", \"\"]")) << echo;
    for (const char* absent : {"Injected", "X-Split", "X-Nul", "Bad Name", "X-Bare"}) {
        EXPECT_FALSE(contains(echo, absent)) << absent << " in " << echo;
    }
}

TEST_F(HttpClientTest, ABodyGoesOnlyWithPostAndPutThatHaveData) {
    struct Case {
        HttpRequest::Type type;
        std::string methodName;
        std::string data;
        std::string method;  // what the server sees
        std::string body;    // hex of what the server received
    };
    const std::vector<Case> cases = {
        {HttpRequest::Type::GET, "", "abc", "GET", ""},
        {HttpRequest::Type::POST, "", "", "POST", ""},
        {HttpRequest::Type::POST, "", "abc", "POST", "616263"},
        {HttpRequest::Type::PUT, "", "abc", "PUT", "616263"},
        {HttpRequest::Type::DELETE, "", "abc", "DELETE", ""},
        {HttpRequest::Type::UNKNOWN, "", "abc", "GET", ""},
        {HttpRequest::Type::UNKNOWN, "PATCH", "abc", "PATCH", ""},
        {HttpRequest::Type::UNKNOWN, "OPTIONS", "", "OPTIONS", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.data);
        Answer answer;
        HttpRequest* request = make(c.type, gServer->url("/echo"), &answer, {}, c.data);
        request->setMethodName(c.methodName);
        HttpClient::getInstance()->sendAlone(request);
        request->release();
        ASSERT_TRUE(pumpUntil([&] { return answer.called; }));
        EXPECT_TRUE(contains(answer.body, "\"method\": \"" + c.method + "\"")) << answer.body;
        EXPECT_TRUE(contains(answer.body, "\"body\": \"" + c.body + "\"")) << answer.body;
    }

    // HEAD reads no body; a large POST does not wait for "100 Continue".
    Answer head;
    HttpRequest* request = make(HttpRequest::Type::UNKNOWN, gServer->url("/file/1000"), &head);
    request->setMethodName("HEAD");
    HttpClient::getInstance()->sendAlone(request);
    request->release();
    ASSERT_TRUE(pumpUntil([&] { return head.called; }));
    EXPECT_EQ(head.code, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_TRUE(contains(head.header, "Content-Length: 1000"));
    const Answer large = fetch(HttpRequest::Type::POST, gServer->url("/echo"), {}, std::string(100000, 'x'));
    EXPECT_TRUE(large.succeed);
    EXPECT_FALSE(contains(large.body, "Expect")) << large.body.substr(0, 400);
    EXPECT_TRUE(contains(large.body, "[\"Content-Length\", \"100000\"]"));

    // A method that is no token sends nothing and fails.
    gServer->get("/reset");
    Answer bad;
    request = make(HttpRequest::Type::UNKNOWN, gServer->url("/echo"), &bad);
    request->setMethodName("GE T");
    HttpClient::getInstance()->sendAlone(request);
    request->release();
    ASSERT_TRUE(pumpUntil([&] { return bad.called; }));
    EXPECT_FALSE(bad.succeed);
    EXPECT_EQ(bad.code, -1);
    EXPECT_TRUE(contains(gServer->get("/stats"), "\"requests\": []"));
}

TEST_F(HttpClientTest, TheQueueRunsOneAtATimeInOrderAndSendAloneOverlaps) {
    std::vector<int> order;
    auto sendHold = [&](int index, bool queued) {
        auto* request = new HttpRequest();
        request->setType(HttpRequest::Type::GET);
        request->setUrl(gServer->url("/hold/300?n=" + std::to_string(index)));
        request->setResponseCallback([&order, index](HttpClient*, HttpResponse* response) {
            EXPECT_EQ(response->getResponseCode(), 200);
            order.push_back(index);
        });
        if (queued) {
            HttpClient::getInstance()->send(request);
        } else {
            HttpClient::getInstance()->sendAlone(request);
        }
        request->release();
    };
    sendHold(0, true);
    sendHold(1, true);
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    EXPECT_TRUE(contains(gServer->get("/stats"), "\"maxActive\": 1,"));

    gServer->get("/reset");
    order.clear();
    for (int i = 0; i < 3; ++i) sendHold(i, false);
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 3; }));
    EXPECT_TRUE(contains(gServer->get("/stats"), "\"maxActive\": 3,")) << gServer->get("/stats");
}

TEST_F(HttpClientTest, AValueChangedAfterSendingAffectsOnlyLaterSends) {
    Answer first, second;
    HttpRequest* request = make(HttpRequest::Type::POST, gServer->url("/echo"), &first, {"X-Round: 1"}, "one");
    HttpClient::getInstance()->sendAlone(request);
    request->setUrl(gServer->url("/echo?second"));
    request->setHeaders({"X-Round: 2"});
    request->setRequestData("two", 3);
    ASSERT_TRUE(pumpUntil([&] { return first.called; }));
    EXPECT_TRUE(contains(first.body, "\"path\": \"/echo\""));
    EXPECT_TRUE(contains(first.body, "[\"X-Round\", \"1\"]"));
    EXPECT_TRUE(contains(first.body, "\"body\": \"6f6e65\""));
    request->setResponseCallback([&second](HttpClient*, HttpResponse* response) {
        second.called = true;
        second.body.assign(response->getResponseData()->begin(), response->getResponseData()->end());
    });
    HttpClient::getInstance()->send(request);
    request->release();
    ASSERT_TRUE(pumpUntil([&] { return second.called; }));
    EXPECT_TRUE(contains(second.body, "\"path\": \"/echo?second\""));
    EXPECT_TRUE(contains(second.body, "\"body\": \"74776f\""));
}

// ---------------------------------------------------------------------------------------------
// Lifetimes

TEST_F(HttpClientTest, RecordsAreReleasedWhateverBecomesOfTheDelivery) {
    HttpClient* client = HttpClient::getInstance();
    auto track = [](const std::string& url, bool* called) {
        auto* request = new TrackedRequest();
        request->setType(HttpRequest::Type::GET);
        request->setUrl(url);
        if (called) request->setResponseCallback([called](HttpClient*, HttpResponse*) { *called = true; });
        return request;
    };
    auto serverSaw = [](const std::string& path) {
        return [path] { return contains(gServer->get("/stats"), path); };
    };

    // An empty callback: the transfer runs, the response is simply released.
    HttpRequest* request = track(gServer->url("/file/10?empty"), nullptr);
    client->sendAlone(request);
    request->release();
    ASSERT_TRUE(pumpUntil([] { return TrackedRequest::alive == 0; }));
    EXPECT_TRUE(serverSaw("/file/10?empty")());

    // A scheduler reset drops the posted delivery: the request is released at once, unanswered.
    bool called = false;
    request = track(gServer->url("/file/10?reset"), &called);
    client->sendAlone(request);
    request->release();
    // No frames run until the reset: under load the answer may be posted before the server's
    // statistics show the request, and a frame would deliver it.
    ASSERT_TRUE(waitWithoutFrames(serverSaw("/file/10?reset")));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (TrackedRequest::alive > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // until the delivery was posted
        _scheduler->removeAllFunctionsToBePerformedInEngineThread();
    }
    EXPECT_EQ(TrackedRequest::alive, 0);
    pumpFor(100);
    EXPECT_FALSE(called);

    // The scheduler is gone when the transfer ends: nothing is called; the request is released
    // by the engine thread's next call. The server holds its answer until the scheduler is gone,
    // so that the transfer cannot end (and post into the scheduler's queue) before.
    auto gone = std::make_shared<Scheduler>();
    client->setScheduler(gone);
    request = track(gServer->url("/gate/scheduler-gone"), &called);
    client->sendAlone(request);
    request->release();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    gone.reset();
    ASSERT_TRUE(waitWithoutFrames(serverSaw("/gate/scheduler-gone")));
    gServer->get("/open/scheduler-gone");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(TrackedRequest::alive, 1);
    client->setScheduler(_scheduler);
    for (int i = 0; i < 50 && TrackedRequest::alive > 0; ++i) {
        EXPECT_TRUE(fetch(HttpRequest::Type::GET, gServer->url("/file/1")).succeed);
    }
    EXPECT_EQ(TrackedRequest::alive, 0);
    EXPECT_FALSE(called);

    // Shutting down mid-transfer cancels it: nothing is delivered, everything is released.
    request = track(gServer->url("/slow/100000/50"), &called);
    client->send(request);
    request->release();
    ASSERT_TRUE(pumpUntil(serverSaw("/slow/100000/50")));
    HttpClient::destroyInstance();
    EXPECT_EQ(TrackedRequest::alive, 0);
    pumpFor(200);
    EXPECT_FALSE(called);
}

TEST_F(HttpClientTest, ACallbackMayShutTheClientDown) {
    bool later = false;
    auto* first = new HttpRequest();
    first->setType(HttpRequest::Type::GET);
    first->setUrl(gServer->url("/file/1"));
    first->setResponseCallback([](HttpClient*, HttpResponse* response) {
        EXPECT_EQ(response->getResponseCode(), 200);
        HttpClient::destroyInstance();
    });
    auto* second = new HttpRequest();
    second->setType(HttpRequest::Type::GET);
    second->setUrl(gServer->url("/slow/100000/50"));
    second->setResponseCallback([&later](HttpClient*, HttpResponse*) { later = true; });
    HttpClient::getInstance()->sendAlone(first);
    HttpClient::getInstance()->sendAlone(second);
    first->release();
    second->release();
    pumpFor(600);
    EXPECT_FALSE(later);
}

// ---------------------------------------------------------------------------------------------
// Trust

TEST_F(HttpClientTest, TlsIsVerifiedAgainstTheTrustStoreAndPins) {
    nettest::TestCertificates certs(_dir);
    if (!certs.ok()) GTEST_SKIP() << "openssl could not make the test certificates";
    // One server process with an HTTPS port per certificate.
    enum Port : int { kNone = -1, kServer, kServerCa2, kOtherName, kSelfSigned, kViaInter };
    const TestServer tls({{certs.pem("server"), certs.key("server")},           // by CA 1
                          {certs.pem("server-ca2"), certs.key("server-ca2")},   // by CA 2
                          {certs.pem("other-name"), certs.key("other-name")},   // by CA 1, another name
                          {certs.pem("self-signed"), certs.key("self-signed")},
                          {certs.pem("via-inter"), certs.key("via-inter")}},    // by an intermediate under CA 1
                         "127.0.0.1");
    for (int p = kServer; p <= kViaInter; ++p) ASSERT_GT(tls.port(p), 0);
    // Pins come from the bundle through the file utilities.
    engine::FileUtils::getInstance()->setSearchPaths({_dir + "/"});
    engine::os::net::TrustStore& store = engine::os::net::TrustStore::shared();
    auto https = [&tls](Port p, const std::string& path) { return tls.https(path, p); };

    struct Case {
        const char* name;
        std::string caFile;                       // the settings' extra CA file
        std::string pinFile;                      // setSslCaFile for `pinned`
        Port pinned;
        std::string url;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"self-signed", "", "", kNone, https(kSelfSigned, "/file/10"), false},
        {"server under no known CA", "", "", kNone, https(kServer, "/file/10"), false},
        {"CA from the settings", certs.pem("ca1"), "", kNone, https(kServer, "/file/10"), true},
        {"pinned CA", "", "ca1.pem", kServer, https(kServer, "/file/10"), true},
        {"pinned server certificate", "", "server.pem", kServer, https(kServer, "/file/10"), true},
        // The pin anchors the chain wherever it sits in it.
        {"pinned intermediate", "", "inter.pem", kViaInter, https(kViaInter, "/file/10"), true},
        {"pinned root above an intermediate", "", "ca1.pem", kViaInter, https(kViaInter, "/file/10"), true},
        {"store-trusted server not under the pin", certs.pem("ca1"), "ca2.pem", kServer, https(kServer, "/file/10"),
         false},
        {"wrong name", certs.pem("ca1"), "", kNone, https(kOtherName, "/file/10"), false},
        {"missing pin file", certs.pem("ca1"), "missing.pem", kServer, https(kServer, "/file/10"), false},
        {"pin for A, transfer to B", certs.pem("ca1"), "ca2.pem", kServerCa2, https(kServer, "/file/10"), true},
        {"pin for A, transfer to A", certs.pem("ca1"), "ca2.pem", kServerCa2, https(kServerCa2, "/file/10"), true},
        // A redirect reaches the pinned origin: that hop is verified against the pin.
        {"redirect to a pinned origin", certs.pem("ca1"), "ca2.pem", kServer,
         gServer->url("/redirect?to=" + https(kServer, "/file/10")), false},
        {"redirect to an unpinned origin", certs.pem("ca1"), "", kNone,
         gServer->url("/redirect?to=" + https(kServer, "/file/10")), true},
    };
    std::string caFile = "none yet";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        if (c.caFile != caFile) {
            ASSERT_TRUE(store.setExtraCaFile(c.caFile, &error)) << error;
        }
        caFile = c.caFile;
        store.removeAllPins();
        if (c.pinned != kNone) HttpClient::getInstance()->setSslCaFile(c.pinFile, "127.0.0.1", tls.port(c.pinned));
        const Answer answer = get(c.url);
        EXPECT_EQ(answer.succeed, c.ok) << answer.error;
        EXPECT_EQ(answer.code, c.ok ? 200 : -1);
        // A pin never outlives the case: each case starts from a new connection.
        HttpClient::destroyInstance();
        HttpClient::getInstance()->setScheduler(_scheduler);
    }

    // A pin set after a connection to its origin was made: that connection does not serve it.
    ASSERT_TRUE(store.setExtraCaFile(certs.pem("ca1"), nullptr));
    store.removeAllPins();
    EXPECT_TRUE(get(https(kServer, "/file/10")).succeed);
    HttpClient::getInstance()->setSslCaFile("ca2.pem", "127.0.0.1", tls.port(kServer));
    EXPECT_FALSE(get(https(kServer, "/file/10")).succeed);

    std::string error;
    EXPECT_FALSE(store.setExtraCaFile(_dir + "/nothing.pem", &error));
    EXPECT_TRUE(contains(error, "nothing.pem"));
}

// ---------------------------------------------------------------------------------------------
// Cookies

TEST_F(HttpClientTest, CookiesGoWhereTheyBelong) {
    auto set = [](const std::string& base, const std::vector<std::string>& cookies) {
        std::string query;
        for (const std::string& cookie : cookies) {
            char* escaped = curl_easy_escape(nullptr, cookie.c_str(), static_cast<int>(cookie.size()));
            query += (query.empty() ? "?c=" : "&c=") + std::string(escaped);
            curl_free(escaped);
        }
        return base + "/cookie/set" + query;
    };
    const std::string http = "http://127.0.0.1:" + std::to_string(gServer->port());
    ASSERT_TRUE(get(set(http, {"plain=1; Path=/", "deep=2; Path=/cookie/echo/deep", "gone=3; Max-Age=3600",
                               "past=4; Expires=Thu, 01 Jan 1970 00:00:01 GMT"}))
                    .succeed);
    ASSERT_TRUE(get(set(http, {"gone=3; Max-Age=0"})).succeed);
    const std::string sent = get(http + "/cookie/echo").body;
    EXPECT_TRUE(contains(sent, "plain=1")) << sent;
    for (const char* absent : {"deep=2", "gone=3", "past=4"}) EXPECT_FALSE(contains(sent, absent)) << sent;
    EXPECT_TRUE(contains(get(http + "/cookie/echo/deep").body, "deep=2"));
    // The downloader's transfers share the cookies.
    {
        engine::network::Downloader downloader(_scheduler);
        std::string echoed;
        downloader.onDataTaskSuccess = [&echoed](const engine::network::DownloadTask&, std::vector<unsigned char>& data) {
            echoed.assign(data.begin(), data.end());
        };
        downloader.createDownloadDataTask(http + "/cookie/echo", "cookies");
        ASSERT_TRUE(pumpUntil([&] { return !echoed.empty(); }));
        EXPECT_TRUE(contains(echoed, "plain=1")) << echoed;
    }

    // Another host gets none.
    TestServer second("", "", "127.0.0.2");
    ASSERT_GT(second.port(), 0);
    EXPECT_EQ(get(second.url("/cookie/echo")).body, "");

    // A secure cookie goes over https only (127.0.0.1 counts as a secure origin: another address).
    nettest::TestCertificates certs(_dir);
    if (!certs.ok()) GTEST_SKIP() << "openssl could not make the test certificates";
    TestServer tls(certs.pem("second-address"), certs.key("second-address"), "127.0.0.2");
    ASSERT_GT(tls.port(), 0);
    ASSERT_TRUE(engine::os::net::TrustStore::shared().setExtraCaFile(certs.pem("ca1"), nullptr));
    ASSERT_TRUE(get(set(tls.https(""), {"sec=5; Secure; Path=/"})).succeed);
    EXPECT_TRUE(contains(get(tls.https("/cookie/echo")).body, "sec=5"));
    EXPECT_FALSE(contains(get(second.url("/cookie/echo")).body, "sec=5"));
}

TEST_F(HttpClientTest, PersistentCookiesOutliveTheProcessInAPrivateFile) {
    const std::string http = "http://127.0.0.1:" + std::to_string(gServer->port());
    ASSERT_TRUE(get(http + "/cookie/set?c=keep%3D1%3B%20Max-Age%3D3600%3B%20Path%3D%2F&c=session%3D2%3B%20Path%3D%2F")
                    .succeed);
    const std::string file = _dir + "/cookies.txt";
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream in(file);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(contains(kept, "keep\t1"));
    EXPECT_FALSE(contains(kept, "session"));

    // A new process with the same writable directory sends the persistent cookie only.
    const std::string command = "GAMEHOST_COOKIE_DIR=" + _dir + " GAMEHOST_COOKIE_URL=" + http +
                                "/cookie/echo /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_also_run_disabled_tests"
                                " --gtest_filter=HttpClientRestart.DISABLED_SendsTheKeptCookies > " +
                                _dir + "/child.log 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << std::ifstream(_dir + "/child.log").rdbuf();
}

// Run by the test above in a process of its own.
TEST(HttpClientRestart, DISABLED_SendsTheKeptCookies) {
    const char* dir = std::getenv("GAMEHOST_COOKIE_DIR");
    const char* url = std::getenv("GAMEHOST_COOKIE_URL");
    ASSERT_TRUE(dir && url);
    engine::FileUtils::getInstance()->setWritablePath(std::string(dir) + "/");
    auto scheduler = std::make_shared<Scheduler>();
    HttpClient::getInstance()->setScheduler(scheduler);
    std::string body;
    bool called = false;
    auto* request = new HttpRequest();
    request->setType(HttpRequest::Type::GET);
    request->setUrl(url);
    request->setResponseCallback([&](HttpClient*, HttpResponse* response) {
        called = true;
        body.assign(response->getResponseData()->begin(), response->getResponseData()->end());
    });
    HttpClient::getInstance()->sendAlone(request);
    request->release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!called && std::chrono::steady_clock::now() < deadline) {
        scheduler->update(0.016f);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(called);
    EXPECT_TRUE(contains(body, "keep=1")) << body;
    EXPECT_FALSE(contains(body, "session")) << body;
    HttpClient::destroyInstance();
}

}  // namespace
