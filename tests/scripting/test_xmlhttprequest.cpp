/*
 * Drives the XMLHttpRequest script class against the shared test server with every module
 * registered as the application registers them. The tests cover event order, ready states and
 * statuses, time-outs and aborts, response types, headers and request bodies, the response-size
 * bound, body memory and object lifetimes. startEngine cleans the engine up before starting it, so
 * calling it a second time acts as a restart, and it defines base and track in the script. tick
 * stands for one frame: scheduler update, message-loop pump, then autorelease-pool drain;
 * tickUntil repeats it in real time until a condition holds or a deadline passes. TearDown resets
 * the response bound and destroys the HttpClient instance so neither carries into the next test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/network/HttpClient.h"
#include "engine/network/HttpResponseBody.h"
#include "engine/scripting/manual/jsb_module_register.h"
#include "globals_fixture.h"
#include "tests/network/network_fixture.h"

using engine::network::BodyBlockCache;
using ::testing::HasSubstr;
using ::testing::Not;
using nettest::TestServer;

namespace {

using nettest::gServer;

// Scripts with every module registered as the application registers them; the test's scheduler
// stands in for the frames. Each request gets `track(x)`: the list of its events, the ready state
// written after each "onreadystatechange".
class XhrTest : public nettest::WithTestServer<GlobalsTest> {
protected:
    // The base teardown runs first; putting the bound back to 0 and destroying HttpClient keep one
    // test's 65536 bound or client state out of the next test.
    void TearDown() override {
        GlobalsTest::TearDown();
        engine::network::HttpClient::setMaxResponseBytes(0);
        engine::network::HttpClient::destroyInstance();
    }

    void startEngine() override {
        // cleanup comes before init and registration, so a second call, as in
        // ARestartDropsTheRequestsInFlight, drops whatever the running engine holds.
        engine()->cleanup();
        engine::EventDispatcher::init();
        // Registration must succeed before start, or the test stops here.
        ASSERT_TRUE(jsb_register_all_modules());
        ASSERT_TRUE(engine()->start());
        // track sets all seven handlers; onreadystatechange entries carry the ready state read at
        // the moment the event fires.
        eval("var base = " + jsb_js_string_literal(gServer->url("")) + ";"
             "function track(x) {"
             "  var log = [];"
             "  ['onloadstart', 'onload', 'onloadend', 'onreadystatechange', 'onabort', 'onerror', 'ontimeout']"
             "    .forEach(function(e) {"
             "      x[e] = function() { log.push(e === 'onreadystatechange' ? e + ':' + x.readyState : e); };"
             "    });"
             "  return log;"
             "}");
    }

    // One frame: the scheduler's update, then the end-of-frame autorelease-pool drain.
    void tick(float dt = 0.016f) {
        // The pool is cleared only after the update and the pumped messages, so objects
        // autoreleased in the frame's callbacks last until the frame ends.
        services->sched->update(dt);
        engine()->pumpMessageLoop();
        engine::PoolManager::getInstance()->getCurrentPool()->clear();
    }
    // The condition is checked before each tick, so one already true costs no frame; the 2 ms
    // sleep gives the client's network work real time, and false means the deadline passed first.
    bool tickUntil(const std::function<bool()>& condition, int milliseconds = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    void tickFor(int milliseconds) {
        // A condition that is never true makes tickUntil tick until its deadline, in milliseconds
        // of real time.
        tickUntil([] { return false; }, milliseconds);
    }
    bool loadEnded(const std::string& log) {
        // True once the named log holds an onloadend.
        return evalBool(log + ".indexOf('onloadend') >= 0");
    }
    std::string stats() { return gServer->get("/stats"); }

    // The bytes the script engine counts outside its heap.
    int64_t externalBytes() { return engine()->getIsolate()->AdjustAmountOfExternalAllocatedMemory(0); }
    // A new request `x` loading `bytes` bytes of the pattern as an ArrayBuffer, waited for.
    void loadArrayBuffer(size_t bytes) {
        // The /file/N path answers N bytes of a pattern in which byte i is (i * 7 + 3) % 251, as
        // the tests below check.
        eval("var x = new XMLHttpRequest(); var log = track(x); x.responseType = 'arraybuffer';"
             "x.open('GET', base + '/file/" + std::to_string(bytes) + "'); x.send();");
        ASSERT_TRUE(tickUntil([&] { return loadEnded("log"); }));
        ASSERT_EQ(evalNumber("x.status"), 200);
    }
};

// ---------------------------------------------------------------------------------------------
// Events and states

TEST_F(XhrTest, ALoadRaisesItsEventsInOrder) {
    EXPECT_EQ(evalString("typeof XMLHttpRequest"), "function");
    // onload is replaced after send, and the late handler is still called, so handlers are read
    // when the event fires; track's own onload is gone, which is why the log has no onload entry.
    eval("var x = new XMLHttpRequest(); var log = track(x); var late = [];"
         "x.open('GET', base + '/file/10'); x.send(); x.onload = function() { late.push('onload'); };");
    // open raises readystatechange 1 and send raises onloadstart before any frame runs.
    EXPECT_EQ(evalString("log.join()"), "onreadystatechange:1,onloadstart");
    ASSERT_TRUE(tickUntil([&] { return evalNumber("late.length") == 1; }));
    EXPECT_EQ(evalString("log.join()"), "onreadystatechange:1,onloadstart,onreadystatechange:4,onloadend");
    EXPECT_EQ(evalNumber("x.readyState"), 4);
    EXPECT_EQ(evalNumber("x.status"), 200);
    EXPECT_EQ(evalString("x.statusText"), "OK");
    EXPECT_EQ(evalNumber("x.responseText.length"), 10);

    // The constructor passes its arguments to _ctor.
    EXPECT_EQ(evalNumber("XMLHttpRequest.prototype._ctor = function(a) { this.got = a; };"
                         "var y = new XMLHttpRequest(5); delete XMLHttpRequest.prototype._ctor; y.got"),
              5);
}

TEST_F(XhrTest, StatusesAndFailures) {
    struct Case {
        std::string url;
        std::string events;  // after open and send
        int readyState;
        int status;
        std::string statusText;
    };
    // The event list every request with an HTTP answer raises, whatever its status.
    const std::string loaded = "onreadystatechange:1,onloadstart,onreadystatechange:4,onload,onloadend";
    // 299 has no reason phrase here, so statusText is empty; the closed port gives status 0.
    const std::vector<Case> cases = {
        {"base + '/status/404'", loaded, 4, 404, "Not Found"},
        {"base + '/status/500'", loaded, 4, 500, "Internal Server Error"},
        {"base + '/status/299'", loaded, 4, 299, ""},
        // A failed transfer stays in ready state 1 (no state 4, unlike a browser).
        {"'http://127.0.0.1:" + std::to_string(nettest::closedPort()) + "/x'",
         "onreadystatechange:1,onloadstart,onerror,onloadend", 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        eval("var x = new XMLHttpRequest(); var log = track(x); x.open('GET', " + c.url + "); x.send();");
        ASSERT_TRUE(tickUntil([&] { return loadEnded("log"); }));
        // Extra frames after onloadend catch any event that would follow it.
        tickFor(50);
        EXPECT_EQ(evalString("log.join()"), c.events);
        EXPECT_EQ(evalNumber("x.readyState"), c.readyState);
        EXPECT_EQ(evalNumber("x.status"), c.status);
        EXPECT_EQ(evalString("x.statusText"), c.statusText);
    }
}

TEST_F(XhrTest, ATimeOutFiresOnItsTimerAndTheLoadEndsWithTheTransfer) {
    testing::internal::CaptureStderr();
    // 30 ms draws a warning but is kept, as the read-back at the end shows.
    eval("var x = new XMLHttpRequest(); var log = track(x); x.timeout = 30;"
         "x.open('GET', base + '/hold/800'); x.send();");
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("The timeout value (30 ms) is too small"));
    // tick(0) starts the timer's count, so 29 ms later it has not fired; 2 ms more, 31 ms in all,
    // passes 30 and fires ontimeout.
    tick(0.0f);  // a timer counts from the update after it was scheduled
    tick(0.029f);
    EXPECT_EQ(evalString("log.join()"), "onreadystatechange:1,onloadstart");
    tick(0.002f);
    EXPECT_EQ(evalString("log.join()"), "onreadystatechange:1,onloadstart,ontimeout");
    // A time-out puts the object in ready state 0 at once, while onloadend waits for the held
    // transfer to end.
    EXPECT_EQ(evalNumber("x.readyState"), 0);
    ASSERT_TRUE(tickUntil([&] { return loadEnded("log"); }));
    tickFor(50);
    EXPECT_EQ(evalString("log.join()"), "onreadystatechange:1,onloadstart,ontimeout,onloadend");
    // The timed-out transfer leaves no text.
    EXPECT_EQ(evalString("x.responseText"), "");
    EXPECT_EQ(evalNumber("x.timeout"), 30);

    // Opened again after a time-out, the object forgets the timed-out transfer: its late end
    // raises nothing, and the new send is not ignored.
    testing::internal::CaptureStderr();
    // The timeout is still 30, so this send times out during the 50 ms of ticks below; the
    // repeated warning is captured and discarded.
    eval("log.length = 0; x.open('GET', base + '/hold/600?late'); x.send();");
    testing::internal::GetCapturedStderr();
    tick(0.0f);
    tick(0.05f);
    // Waiting until the server has seen this request makes its late end arrive while the next
    // request runs.
    ASSERT_TRUE(tickUntil([&] { return stats().find("/hold/600?late") != std::string::npos; }));
    // With timeout 0 the /file/6 request is not cut short, and the late end of the timed-out one
    // must add nothing.
    eval("x.timeout = 0; x.open('GET', base + '/file/6'); x.send();");
    EXPECT_EQ(evalString("log.join()"), "onreadystatechange:1,onloadstart,ontimeout,onreadystatechange:1,onloadstart");
    // Both the server having no active request and the load having ended are needed, so the late
    // end of /hold/600 has surely arrived before the final check.
    ASSERT_TRUE(tickUntil([&] { return stats().find("\"active\": 0") != std::string::npos && loadEnded("log"); }));
    tickFor(200);
    EXPECT_EQ(evalString("log.join()"), "onreadystatechange:1,onloadstart,ontimeout,onreadystatechange:1,onloadstart,"
                                         "onreadystatechange:4,onload,onloadend");
    EXPECT_EQ(evalNumber("x.responseText.length"), 6);
}

TEST_F(XhrTest, AbortBeforeAfterSendAndAfterLoad) {
    // Abort before send raises nothing beyond open's readystatechange 1.
    eval("var x = new XMLHttpRequest(); var log = track(x); x.open('GET', base + '/hold/400'); x.abort();");
    EXPECT_EQ(evalString("log.join()"), "onreadystatechange:1");

    // Abort after send raises readystatechange 4, onabort and onloadend, then leaves ready state
    // 0.
    eval("x.timeout = 300; x.send(); x.abort();");
    EXPECT_EQ(evalString("log.join()"),
              "onreadystatechange:1,onloadstart,onreadystatechange:4,onabort,onloadend");
    EXPECT_EQ(evalNumber("x.readyState"), 0);
    // Neither the answer nor the time-out timer raises anything afterwards.
    ASSERT_TRUE(tickUntil([&] { return stats().find("/hold/400") != std::string::npos; }));
    // 40 ticks of 50 ms, 2 s of scheduler time, pass the 300 ms timer, and the 20 ms sleeps, over
    // 800 ms of real time, outlast the 400 ms hold, so a leftover timer or the answer would show
    // in the log.
    for (int i = 0; i < 40; ++i) {
        tick(0.05f);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(evalNumber("log.length"), 5);

    // Aborting a loaded request raises onabort and onloadend but no readystatechange, and sets the
    // ready state to 0.
    eval("var y = new XMLHttpRequest(); var ylog = track(y); y.open('GET', base + '/file/3'); y.send();");
    ASSERT_TRUE(tickUntil([&] { return loadEnded("ylog"); }));
    eval("ylog.length = 0; y.abort();");
    EXPECT_EQ(evalString("ylog.join()"), "onabort,onloadend");
    EXPECT_EQ(evalNumber("y.readyState"), 0);
}

TEST_F(XhrTest, AnAbortedSendLeavesNoTimerForTheNextOne) {
    // The first send's time-out must not cut the second one short.
    eval("var x = new XMLHttpRequest(); var log = track(x); x.timeout = 1000;"
         "x.open('GET', base + '/hold/300?first'); x.send();");
    tick(0.0f);
    // 0.9 s of the first 1000 ms time-out pass before the abort.
    tick(0.9f);
    eval("x.abort(); log.length = 0; x.open('GET', base + '/file/7'); x.send();");
    // 0.2 s more puts the first timer at 1.1 s, past its end, while the second has used only 0.2 s
    // of its 1000 ms.
    tick(0.2f);  // past the first timer's end, well before the second's
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!loadEnded("log") && std::chrono::steady_clock::now() < deadline) {
        // Half-millisecond ticks move scheduler time slowly while the load arrives, so an
        // ontimeout in the log would come from the first send's timer.
        tick(0.0005f);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(evalString("log.join()"), "onreadystatechange:1,onloadstart,onreadystatechange:4,onload,onloadend");
    EXPECT_EQ(evalNumber("x.responseText.length"), 7);
}

// ---------------------------------------------------------------------------------------------
// Responses

TEST_F(XhrTest, ResponseTypes) {
    // before records response right after send, before any frame, to check it is null until the
    // load.
    auto load = [&](const std::string& type, const std::string& path) {
        eval("var x = new XMLHttpRequest(); var log = track(x); x.responseType = '" + type + "';"
             "x.open('GET', base + '" + path + "'); x.send(); var before = x.response;");
        ASSERT_TRUE(tickUntil([&] { return loadEnded("log"); }));
    };
    load("text", "/file/5");
    EXPECT_EQ(evalNumber("x.response.length"), 5);
    EXPECT_EQ(evalString("x.responseType"), "text");

    load("json", "/echo");
    EXPECT_EQ(evalString("x.response.method"), "GET");
    EXPECT_TRUE(evalBool("before === null"));
    // The 404 page is not JSON, so response is null while responseText still holds the page.
    load("json", "/status/404");  // "error page 404" is no JSON
    EXPECT_TRUE(evalBool("x.response === null"));
    EXPECT_EQ(evalString("x.responseText"), "error page 404");

    load("arraybuffer", "/file/300");
    EXPECT_TRUE(evalBool("before === null"));
    EXPECT_EQ(evalNumber("x.response.byteLength"), 300);
    // For i = 299 the pattern gives (2093 + 3) % 251 = 2096 % 251 = 88.
    EXPECT_EQ(evalNumber("new Uint8Array(x.response)[299]"), (299 * 7 + 3) % 251);
    // Each read is a copy of its own.
    EXPECT_EQ(evalNumber("new Uint8Array(x.response)[0] = 200; new Uint8Array(x.response)[0]"), 3);

    testing::internal::CaptureStderr();
    // With 'document', the capture shows "Invalid response type" and both responseType and
    // response read undefined.
    load("document", "/file/5");
    EXPECT_TRUE(evalBool("before === null"));
    EXPECT_TRUE(evalBool("x.responseType === undefined"));
    EXPECT_TRUE(evalBool("x.response === undefined"));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Invalid response type"));

    testing::internal::CaptureStderr();
    // 'blob' is refused with a line and the earlier 'json' stays.
    eval("x.responseType = 'json'; x.responseType = 'blob';");
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("The response type isn't supported!"));
    EXPECT_EQ(evalString("x.responseType"), "json");
    EXPECT_TRUE(evalBool("x.responseXML === null"));

    testing::internal::CaptureStdout();
    // withCredentials reads undefined and prints a line on stdout.
    EXPECT_TRUE(evalBool("x.withCredentials === undefined"));
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("withCredentials isn't implemented"));
}

TEST_F(XhrTest, HeaderFieldsBothWays) {
    // Setting X-Two twice joins the values into one header "a,b" that the echo sees.
    eval("var x = new XMLHttpRequest(); var log = track(x); x.open('GET', base + '/echo');"
         "x.setRequestHeader('X-Two', 'a'); x.setRequestHeader('X-Two', 'b'); x.send();");
    ASSERT_TRUE(tickUntil([&] { return loadEnded("log"); }));
    EXPECT_THAT(evalString("x.responseText"), HasSubstr("[\"X-Two\", \"a,b\"]"));
    // Response header lookup ignores case, and a missing header gives an empty string.
    EXPECT_EQ(evalString("x.getResponseHeader('content-TYPE')"), "application/json");
    EXPECT_EQ(evalString("x.getResponseHeader('Content-Type')"), "application/json");
    EXPECT_EQ(evalString("x.getResponseHeader('X-Missing')"), "");
    // __mimeType holds the response's content type.
    EXPECT_EQ(evalString("x.__mimeType"), "application/json");
    // Every non-empty line of getAllResponseHeaders has a lower-case name.
    EXPECT_TRUE(evalBool("x.getAllResponseHeaders().split('\\n').filter(function(l) { return l; })"
                         ".every(function(l) { var n = l.split(':')[0]; return n === n.toLowerCase(); })"));
    EXPECT_THAT(evalString("x.getAllResponseHeaders()"), HasSubstr("content-type: application/json\n"));
    // Called with no argument or with a number, overrideMimeType leaves the earlier text/plain.
    eval("x.overrideMimeType('text/plain'); x.overrideMimeType(); x.overrideMimeType(5);");
    EXPECT_EQ(evalString("x.__mimeType"), "text/plain");

    // Too few arguments: the call fails.
    testing::internal::CaptureStderr();
    // getResponseHeader with none, setRequestHeader with one and open with one argument each fail
    // with an argument-count line.
    eval("x.getResponseHeader(); x.setRequestHeader('only'); x.open('GET');");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("wrong number of arguments: 0, was expecting > 0"));
    EXPECT_THAT(err, HasSubstr("wrong number of arguments: 1, was expecting >=2"));
    EXPECT_THAT(err, HasSubstr("Failed to invoke XMLHttpRequest_getResonpseHeader"));
    EXPECT_THAT(err, HasSubstr("Failed to invoke XMLHttpRequest_open"));
}

TEST_F(XhrTest, BodiesAreSentAsTheirExactBytes) {
    struct Case {
        std::string body;
        std::string hex;
    };
    // é is two bytes in UTF-8; a view sends only its own range, so the Uint16 subarray(1) sends
    // the bytes of 0x0304 as held in memory, 04 then 03.
    const std::vector<Case> cases = {
        {"'h\\u00e9'", "68c3a9"},
        {"new Uint8Array([1, 2, 3, 4, 5]).subarray(1, 4)", "020304"},
        {"new Uint16Array([0x0102, 0x0304]).subarray(1)", "0403"},
        {"new Uint8Array([9, 8, 7]).buffer", "090807"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        eval("var x = new XMLHttpRequest(); var log = track(x); x.open('POST', base + '/echo'); x.send(" + c.body +
             ");");
        ASSERT_TRUE(tickUntil([&] { return loadEnded("log"); }));
        EXPECT_THAT(evalString("x.responseText"), HasSubstr("\"body\": \"" + c.hex + "\""));
    }

    // Clearing the server's record makes the later "requests": [] check cover only the refused
    // sends.
    gServer->get("/reset");
    testing::internal::CaptureStderr();
    // A number, a boolean and a plain object are refused as bodies: each send fails, only open's
    // event is logged and nothing reaches the server.
    eval("var x = new XMLHttpRequest(); var log = track(x); x.open('POST', base + '/echo');"
         "x.send(5); x.send(true); x.send({});");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("args[0] type: number isn't supported!"));
    EXPECT_THAT(err, HasSubstr("args[0] type: boolean isn't supported!"));
    EXPECT_THAT(err, HasSubstr("args[0] isn't a typed array or an array buffer"));
    EXPECT_THAT(err, HasSubstr("Failed to invoke XMLHttpRequest_send"));
    tickFor(300);
    EXPECT_EQ(evalString("log.join()"), "onreadystatechange:1");
    EXPECT_THAT(stats(), HasSubstr("\"requests\": []"));
}

TEST_F(XhrTest, TimeoutValues) {
    struct Case {
        std::string value;
        double readBack;
        bool warns;
        bool refused;
    };
    // Each case sets 777 first so a refused value shows by leaving 777; -1 and NaN become 0 with
    // the too-small warning, and 1e30 is held at 2^64 − 1.
    const std::vector<Case> cases = {
        {"30", 30, true, false},
        {"5000", 5000, false, false},
        {"'100'", 777, false, true},
        {"-1", 0, true, false},
        {"NaN", 0, true, false},
        {"1e30", 18446744073709551615.0, false, false},
    };
    // A new object's timeout is 0.
    EXPECT_EQ(evalNumber("new XMLHttpRequest().timeout"), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        testing::internal::CaptureStderr();
        eval("var x = new XMLHttpRequest(); x.timeout = 777; x.timeout = " + c.value + ";");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(evalNumber("x.timeout"), c.readBack);
        EXPECT_EQ(err.find("too small") != std::string::npos, c.warns) << err;
        EXPECT_EQ(err.find("args[0] isn't a number") != std::string::npos, c.refused) << err;
    }
}

// ---------------------------------------------------------------------------------------------
// Faults that send or deliver the wrong thing

TEST_F(XhrTest, ARefusedOpenSendsNothing) {
    // The first request carries an Authorization header; once it has loaded, /reset clears the
    // server's record.
    eval("var x = new XMLHttpRequest(); var log = track(x); x.open('GET', base + '/echo?first');"
         "x.setRequestHeader('Authorization', 'secret-a'); x.send();");
    ASSERT_TRUE(tickUntil([&] { return loadEnded("log"); }));
    gServer->get("/reset");
    // Opening again before any abort returns false, and the send that follows raises only onerror
    // and onloadend, at once and not again later.
    eval("log.length = 0; var reopened = x.open('GET', base + '/echo?other-host'); x.send();");
    EXPECT_FALSE(evalBool("reopened"));
    EXPECT_EQ(evalString("log.join()"), "onerror,onloadend");
    tickFor(300);
    EXPECT_EQ(evalString("log.join()"), "onerror,onloadend");
    // The server received nothing after the reset.
    EXPECT_THAT(stats(), HasSubstr("\"requests\": []"));

    // After abort the object opens again, as a new request: the old fields stay behind.
    eval("x.abort(); log.length = 0; x.open('GET', base + '/echo?second'); x.send();");
    ASSERT_TRUE(tickUntil([&] { return loadEnded("log"); }));
    EXPECT_THAT(evalString("x.responseText"), HasSubstr("/echo?second"));
    EXPECT_THAT(evalString("x.responseText"), Not(HasSubstr("secret-a")));

    // A method that is no token is refused the same way.
    eval("var y = new XMLHttpRequest(); var ylog = track(y); var opened = y.open('GE T', base + '/echo'); y.send();");
    EXPECT_FALSE(evalBool("opened"));
    EXPECT_EQ(evalString("ylog.join()"), "onerror,onloadend");
}

TEST_F(XhrTest, ALateAnswerToAnAbortedSendRaisesNothing) {
    // The abort comes before any frame, and the reopened /file/4 request runs while the server
    // still holds the old one for 500 ms.
    eval("var x = new XMLHttpRequest(); var log = track(x); x.open('GET', base + '/hold/500?old'); x.send();"
         "x.abort(); log.length = 0; x.open('GET', base + '/file/4'); x.send();");
    ASSERT_TRUE(tickUntil([&] { return loadEnded("log"); }));
    // No active request on the server means the old answer has been sent too.
    ASSERT_TRUE(tickUntil([&] { return stats().find("\"active\": 0") != std::string::npos; }));
    tickFor(300);  // the old answer has come and gone
    EXPECT_EQ(evalString("log.join()"), "onreadystatechange:1,onloadstart,onreadystatechange:4,onload,onloadend");
    EXPECT_EQ(evalNumber("x.responseText.length"), 4);
}

TEST_F(XhrTest, MethodsByName) {
    struct Case {
        std::string method;
        std::string seen;
        std::string body;  // hex of what the server received
    };
    // Method names are matched without regard to case and go out upper-case; 'abc' is sent as
    // 616263 with POST, while PATCH, DELETE and GET send an empty body.
    const std::vector<Case> cases = {
        {"post", "POST", "616263"}, {"Post", "POST", "616263"}, {"PATCH", "PATCH", ""},
        {"delete", "DELETE", ""},   {"get", "GET", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        eval("var x = new XMLHttpRequest(); var log = track(x); x.open('" + c.method + "', base + '/echo');"
             "x.send('abc');");
        ASSERT_TRUE(tickUntil([&] { return loadEnded("log"); }));
        EXPECT_THAT(evalString("x.responseText"), HasSubstr("\"method\": \"" + c.seen + "\""));
        EXPECT_THAT(evalString("x.responseText"), HasSubstr("\"body\": \"" + c.body + "\""));
    }
    gServer->get("/reset");
    // HEAD, given as 'head', loads with status 200 and no text.
    eval("var x = new XMLHttpRequest(); var log = track(x); x.open('head', base + '/file/100'); x.send();");
    ASSERT_TRUE(tickUntil([&] { return loadEnded("log"); }));
    EXPECT_EQ(evalNumber("x.status"), 200);
    EXPECT_EQ(evalString("x.responseText"), "");
    EXPECT_THAT(stats(), HasSubstr("\"method\": \"HEAD\""));
}

// ---------------------------------------------------------------------------------------------
// Large bodies

// A body past the client's bound fails the request as a transfer without a response does, whatever
// the response type: status 0, onerror and onloadend, ready state 1, nothing of the body, and a log
// line that names the bound. A length announced past it fails before any byte of the body (the
// server sends none and holds the connection for half a minute). A body at the bound loads.
TEST_F(XhrTest, ABodyPastTheBoundFailsTheRequest) {
    // 65536 bytes is the bound for every case below.
    engine::network::HttpClient::setMaxResponseBytes(65536);
    struct Case {
        std::string path;
        std::string type;
        bool loads;
    };
    // /announce announces 10737418240 bytes, /chunked and /gzip bring 1000000 bytes, and exactly
    // 65536 bytes by file or by chunks still loads, so a body of exactly the bound is allowed.
    const std::vector<Case> cases = {
        {"/announce/10737418240", "text", false},
        {"/chunked/1000000", "arraybuffer", false},
        {"/gzip/1000000", "json", false},
        {"/file/65536", "arraybuffer", true},
        {"/chunked/65536", "text", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStdout();
        eval("var x = new XMLHttpRequest(); var log = track(x); x.responseType = '" + c.type + "';"
             "x.open('GET', base + '" + c.path + "'); x.send();");
        // The 20 s deadline is under the server's half-minute hold, so the announce case passes
        // only if it fails from the announced length alone.
        const bool ended = tickUntil([&] { return loadEnded("log"); }, 20000);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ended);
        if (c.loads) {
            EXPECT_EQ(evalString("log.join()"), "onreadystatechange:1,onloadstart,onreadystatechange:4,onload,onloadend");
            EXPECT_EQ(evalNumber("x.status"), 200);
            // A text load is measured by responseText's length, the others by the buffer's
            // byteLength.
            EXPECT_EQ(evalNumber(c.type == "text" ? "x.responseText.length" : "x.response.byteLength"), 65536);
            continue;
        }
        EXPECT_EQ(evalString("log.join()"), "onreadystatechange:1,onloadstart,onerror,onloadend");
        EXPECT_EQ(evalNumber("x.readyState"), 1);
        EXPECT_EQ(evalNumber("x.status"), 0);
        EXPECT_EQ(evalString("x.statusText"), "");
        EXPECT_EQ(evalString("x.responseText"), "");
        // Depending on the type, the failed response reads null or an empty string.
        EXPECT_TRUE(evalBool("x.response === null || x.response === ''"));
        EXPECT_THAT(printed, HasSubstr("Response failed, error buffer: the response "));
        EXPECT_THAT(printed, HasSubstr("the bound of 65536 bytes (http_max_response_bytes)"));
    }
}

TEST_F(XhrTest, ALargeArrayBufferResponseIsACopyPerRead) {
    loadArrayBuffer(3000000);
    // intact samples every 4093rd byte of the pattern and checks the length and the last byte, a
    // cheap check over 3000000 bytes.
    eval("function intact(a) {"
         "  for (var i = 0; i < a.length; i += 4093) if (a[i] !== (i * 7 + 3) % 251) return false;"
         "  return a.length === 3000000 && a[a.length - 1] === ((a.length - 1) * 7 + 3) % 251;"
         "}"
         "var first = new Uint8Array(x.response); var second = new Uint8Array(x.response);");
    // Two reads give two distinct buffers, both intact.
    EXPECT_TRUE(evalBool("intact(first) && intact(second) && first.buffer !== second.buffer"));
    // What a script writes into one read reaches neither the others nor the next.
    eval("first.fill(0); second[4093] = 0;");
    EXPECT_TRUE(evalBool("intact(new Uint8Array(x.response))"));
    EXPECT_FALSE(evalBool("intact(second)"));
}

TEST_F(XhrTest, TheScriptEngineCountsTheBodyWhileTheObjectCanReadIt) {
    // blocksOut counts body blocks handed out by the cache, and externalBytes the engine's
    // external memory; both are measured against these starting values.
    const size_t blocks = BodyBlockCache::blocksOut();
    const int64_t before = externalBytes();
    loadArrayBuffer(3000000);
    // The loaded arraybuffer body is one block, counted by the engine at its full 3000000 bytes.
    EXPECT_EQ(BodyBlockCache::blocksOut(), blocks + 1);
    EXPECT_GE(externalBytes() - before, 3000000);
    // Out of ready state 4 nothing reads the body any more: it goes at once.
    eval("x.abort();");
    EXPECT_EQ(BodyBlockCache::blocksOut(), blocks);
    EXPECT_LT(externalBytes() - before, 3000000);

    // Dropped by the script, the object gives its body back when it is collected, and so does the
    // copy a read made.
    eval("log.length = 0; x.open('GET', base + '/file/3000000'); x.send();");
    ASSERT_TRUE(tickUntil([&] { return loadEnded("log"); }));
    eval("var copy = x.response;");
    EXPECT_EQ(BodyBlockCache::blocksOut(), blocks + 2);
    EXPECT_GE(externalBytes() - before, 6000000);
    // A text body is counted too (it stays readable in every ready state).
    eval("var t = new XMLHttpRequest(); var tlog = track(t); t.open('GET', base + '/file/3000000'); t.send();");
    ASSERT_TRUE(tickUntil([&] { return loadEnded("tlog"); }));
    EXPECT_GE(externalBytes() - before, 9000000);
    testing::internal::CaptureStdout();
    // Dropping all three references and collecting must return every block; the stdout capture
    // swallows the finalize lines.
    eval("x = null; copy = null; t = null;");
    collect();
    EXPECT_TRUE(tickUntil([&] { return BodyBlockCache::blocksOut() == blocks; }));
    testing::internal::GetCapturedStdout();
    EXPECT_LT(externalBytes() - before, 3000000);
}

// ---------------------------------------------------------------------------------------------
// Lifetimes

TEST_F(XhrTest, AnUnreferencedRequestInFlightCompletesThenGoes) {
    // The server answers only when the test opens the gate, so the collections below all happen
    // while the request is in flight, however slow the machine.
    eval("var done = 0; (function() { var x = new XMLHttpRequest(); x.onload = function() { done = this.status; };"
         "x.open('GET', base + '/gate/unreferenced'); x.send(); })();");
    // The gate keeps the answer back until /open/unreferenced is requested, so the collections run
    // while the request is in flight.
    ASSERT_TRUE(tickUntil([&] { return stats().find("/gate/unreferenced") != std::string::npos; }));
    testing::internal::CaptureStdout();
    // Three rounds, each a collection and a frame.
    for (int i = 0; i < 3; ++i) {
        collect();
        tick();
    }
    EXPECT_THAT(testing::internal::GetCapturedStdout(), Not(HasSubstr("XMLHttpRequest_finalize")))
        << "a request in flight keeps its script object";
    // Answered, it raises its events (so its object lived until then) and goes with the next collection.
    testing::internal::CaptureStdout();
    // Opening the gate releases the answer; onload storing status 200 shows the object lived until
    // its events.
    gServer->get("/open/unreferenced");
    const bool loaded = tickUntil([&] { return evalNumber("done") == 200; });
    // The next collection finalizes it.
    collect();
    tick();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded);
    EXPECT_THAT(out, HasSubstr("XMLHttpRequest_finalize"));
}

TEST_F(XhrTest, ARestartDropsTheRequestsInFlight) {
    // The server holds this request for 300 ms.
    eval("var x = new XMLHttpRequest(); var log = track(x); x.open('GET', base + '/hold/300'); x.send();");
    ASSERT_TRUE(tickUntil([&] { return stats().find("/hold/300") != std::string::npos; }));
    testing::internal::CaptureStdout();
    // startEngine's cleanup finalizes the request in flight at once.
    startEngine();  // cleans the running engine up first, as a restart does
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("XMLHttpRequest_finalize"));
    // A fresh log in the new engine; the old request's answer must reach nothing there.
    eval("var log = [];");
    // Waiting until the server has no active request, and 200 ms more, lets the old answer arrive
    // before the check.
    ASSERT_TRUE(tickUntil([&] { return stats().find("\"active\": 0") != std::string::npos; }));
    tickFor(200);
    EXPECT_EQ(evalNumber("log.length"), 0);
}

}  // namespace
