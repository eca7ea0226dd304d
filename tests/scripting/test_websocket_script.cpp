// The script class WebSocket against the ws test peer, every module registered as the
// application registers them; the test's scheduler stands in for the frames.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/network/WebSocket.h"
#include "peer_script_fixture.h"
#include "os/websocket/WebSocketClient.h"
#include "tests/network/network_fixture.h"
#include "tests/network/peer_fixture.h"

using ::testing::HasSubstr;
using namespace std::string_literals;

namespace {

// Each test gets the ws test peer and a script variable echo holding its /echo URL; the teardown
// waits until the peer reports no open connection before the base class tears down.
class WebSocketScriptTest : public PeerScriptTest {
protected:
    void SetUp() override {
        PeerScriptTest::SetUp();
        ASSERT_PEER(peer);
        // jsb_js_string_literal quotes the URL so it can be pasted into script source.
        eval("var echo = " + jsb_js_string_literal(peer.url("ws", "/echo")) + ";");
    }
    // stopEngine closes the open sockets; ticking until the peer's stats show "open":0 delivers
    // those closes while the scheduler still exists.
    void TearDown() override {
        // The cleanup closes the open sockets; their ends are delivered before the scheduler goes.
        stopEngine();
        // Without a running peer there are no stats to read, so the wait is skipped.
        if (peer.ok()) {
            peertest::FrameLoop().until([&] {
                tick();
                return peer.get("/stats").find("\"open\":0") != std::string::npos;
            });
        }
        // A last 50 ms of frames delivers whatever the closes leave behind.
        tickFor(0.05);
        PeerScriptTest::TearDown();
    }

    void startEngine() override {
        // The base start sets up jsb, so the recorders replace registerNativeRef and
        // unregisterNativeRef only afterwards; each call appends '+' or '-' to refs and adds or
        // removes the tag on the object's __refs.
        PeerScriptTest::startEngine();
        // The adapter's native references, recorded; `track` logs a socket's events.
        eval("var refs = [];"
             "jsb.registerNativeRef = function (o, t) { refs.push('+'); (o.__refs = o.__refs || []).push(t); };"
             "jsb.unregisterNativeRef = function (o, t) { refs.push('-');"
             "  var i = (o.__refs || []).indexOf(t); if (i >= 0) o.__refs.splice(i, 1); };"
             "function track(ws) { var log = [];"
             "  ws.onopen = function (e) { log.push('open' + (e.target === ws ? '' : '?')); };"
             "  ws.onmessage = function (e) { log.push(typeof e.data === 'string' ? 'text:' + e.data :"
             "    'bin:' + Array.prototype.join.call(new Uint8Array(e.data), '.')); };"
             "  ws.onerror = function (e) { log.push(e.type); };"
             "  ws.onclose = function (e) { log.push(e.type); };"
             "  return log; }");
    }

    peertest::NodePeer peer{"ws8", "ws_server.js"};
};

// onopen is replaced after track, so the first log entry is the 'open' pushed there; then come
// eight sends: two strings, an ArrayBuffer, a view and a DataView each going out as their own
// bytes, a number that sends nothing, a plain object and an empty string.
TEST_F(WebSocketScriptTest, EverySendFormGoesOutAsItsBytes) {
    eval("var ws = new WebSocket(echo); var log = track(ws);"
         "var state0 = ws.readyState;"
         "ws.onopen = function () {"
         "  log.push('open');"
         "  var bytes = new Uint8Array([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);"
         "  ws.send('str'); ws.send('a\\u0000b'); ws.send(new Uint8Array([1, 2, 3]).buffer);"
         "  ws.send(bytes.subarray(3, 6)); ws.send(new DataView(bytes.buffer, 2, 3)); ws.send(5); ws.send({});"
         "  ws.send(''); };");
    // Before the connection opens, readyState is CONNECTING, 0.
    EXPECT_EQ(evalNumber("state0"), 0);
    // The constants exist on both the constructor and the instance: OPEN is 1 on each, giving 1 *
    // 10 + 1 = 11, and CLOSED 3 + CLOSING 2 + CONNECTING 0 gives 5.
    EXPECT_EQ(evalNumber("WebSocket.OPEN * 10 + ws.OPEN"), 11);
    EXPECT_EQ(evalNumber("WebSocket.CLOSED + ws.CLOSING + ws.CONNECTING"), 5);
    // url and URL both give the address, protocol and extensions are empty, and nothing is
    // buffered.
    EXPECT_EQ(evalString("ws.url + '|' + ws.URL + '|' + ws.protocol + '|' + ws.extensions + '|' + ws.bufferedAmount"),
              peer.url("ws", "/echo") + "|" + peer.url("ws", "/echo") + "|||0");
    // Eight entries: open plus the seven messages the echo returns.
    ASSERT_TRUE(tickUntil("log.length >= 8")) << evalString("log.join()");
    // subarray(3, 6) sends 3.4.5, the DataView at offset 2 of length 3 sends 2.3.4, {} comes back
    // as an empty binary message and '' as an empty text one; the s suffix keeps the NUL inside
    // the expected string.
    EXPECT_EQ(evalString("log.join()"), "open,text:str,text:a\0b,bin:1.2.3,bin:3.4.5,bin:2.3.4,bin:,text:"s);
    // 'text:' plus 'a', NUL and 'b' is 5 + 3 = 8 characters.
    EXPECT_EQ(evalNumber("log[2].length"), 8) << "the NUL is part of the text both ways";
    EXPECT_EQ(evalNumber("ws.readyState"), 1);
    // The peer counts seven messages, one fewer than the eight send calls.
    EXPECT_THAT(peer.get("/stats"), HasSubstr("\"messages\":7,")) << "a number sends nothing";

    // A message's ArrayBuffer is a copy of its own.
    eval("var buffers = []; ws.onmessage = function (e) { buffers.push(e.data); };"
         "ws.send(new Uint8Array([7]).buffer); ws.send(new Uint8Array([8]).buffer);");
    ASSERT_TRUE(tickUntil("buffers.length == 2"));
    // Writing 99 into the first buffer leaves the second reading 8, so each message's buffer is
    // its own.
    EXPECT_EQ(evalString("new Uint8Array(buffers[0])[0] = 99; '' + new Uint8Array(buffers[1])[0]"), "8");
}

// A binary message longer than the connection takes whole (2^32 - 1 bytes) is refused with a line and
// nothing goes out, where it went out cut to the low 32 bits of its length; the next message goes out.
TEST_F(WebSocketScriptTest, ABinaryMessageTooLongToGoWholeIsRefused) {
    // big is 2^32 + 1 bytes; the Uint8Array from offset 1 spans 2^32 bytes and the DataView the
    // whole buffer, so the three sends log 4294967297, 4294967296 and 4294967297.
    eval("var ws = new WebSocket(echo); var log = track(ws); var results = [];"
         "ws.onopen = function () {"
         "  log.push('open');"
         "  var big = new ArrayBuffer(4294967297);"  // 2^32 + 1 bytes, never written
         "  results.push(ws.send(big), ws.send(new Uint8Array(big, 1)), ws.send(new DataView(big)));"
         "  ws.send('after'); };");
    testing::internal::CaptureStderr();
    // stderr is read back before the assertion so that a failed wait still ends the capture.
    const bool arrived = tickUntil("log.length >= 2");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(arrived) << evalString("log.join()");
    // Only 'after' comes back, and each refused send returned undefined, which join turns into the
    // empty strings of ",,".
    EXPECT_EQ(evalString("log.join()"), "open,text:after");
    EXPECT_EQ(evalString("results.join()"), ",,");
    for (const char* length : {"4294967297", "4294967296"}) {
        EXPECT_THAT(err, HasSubstr("WebSocket_send : a message of "s + length +
                                   " bytes is refused: a binary message holds at most 4294967295 bytes"));
    }
    EXPECT_THAT(err, HasSubstr("[ERROR] Failed to invoke WebSocket_send"));
    // The peer counted one message, the 'after' text.
    EXPECT_THAT(peer.get("/stats"), HasSubstr("\"messages\":1,"));
}

TEST_F(WebSocketScriptTest, ProtocolOffersAndConstructorArguments) {
    // The /protocol path echoes the offered protocols and the one chosen, and p.protocol must
    // agree with that choice.
    const std::string url = jsb_js_string_literal(peer.url("ws", "/protocol"));
    struct Case {
        std::string offer;
        std::string seen;
        std::string protocol;
    };
    // A string offers one protocol, an array offers each in turn and the first is chosen, and a
    // number offers nothing, so none is chosen and protocol stays empty.
    for (const Case& c : {Case{"'chat'", "offered:chat|chosen:chat", "chat"},
                          Case{"['a', 'b']", "offered:a, b|chosen:a", "a"}, Case{"5", "offered:|chosen:", ""}}) {
        SCOPED_TRACE(c.offer);
        // The third argument, 'ca.pem', is passed in every case.
        eval("var p = new WebSocket(" + url + ", " + c.offer + ", 'ca.pem'); var plog = track(p);");
        ASSERT_TRUE(tickUntil("plog.length >= 2")) << evalString("plog.join()");
        EXPECT_EQ(evalString("plog[1]"), "text:" + c.seen);
        EXPECT_EQ(evalString("p.protocol"), c.protocol);
        eval("p.close();");
    }
    testing::internal::CaptureStderr();
    // Zero and four arguments both fall outside the one to three the constructor takes.
    eval("var none = new WebSocket(); var four = new WebSocket(1, 2, 3, 4);");
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("was expecting 1<= and <=3"));
    // An offer is read only as far as the array holds protocols: one with holes opens nothing.
    testing::internal::CaptureStderr();
    // The array claims 4294967295 elements but holds only element 0; reading stops at the missing
    // element 1 and the constructor fails, so sparse has no readyState.
    eval("var offer = ['a']; offer.length = 4294967295; var sparse = new WebSocket(" + url + ", offer);");
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("Error processing protocol object (element 1 of its 4294967295 is missing: a sparse "
                          "sequence is refused)"));
    EXPECT_EQ(evalString("typeof sparse.readyState"), "undefined");
}

TEST_F(WebSocketScriptTest, FailuresAndMissingHandlers) {
    testing::internal::CaptureStderr();
    // bad connects to a port with nothing listening, so its log gets error then close; quiet's
    // onmessage is a getter that counts each read and answers undefined, so its echoed 'x' finds
    // no handler.
    eval("var bad = new WebSocket('ws://127.0.0.1:" + std::to_string(nettest::closedPort()) + "/'); var blog = track(bad);"
         "var quiet = new WebSocket(echo), asked = 0; quiet.onopen = function () { quiet.send('x'); };"
         "Object.defineProperty(quiet, 'onmessage', { get: function () { ++asked; return undefined; } });");
    // asked > 0 shows the binding looked up onmessage when the echo arrived.
    ASSERT_TRUE(tickUntil("blog.length >= 2 && asked > 0"));
    eval("quiet.close();");
    // quiet has no onclose, so its close finds no handler either; readyState 3 is CLOSED.
    ASSERT_TRUE(tickUntil("quiet.readyState == 3"));
    tickFor(0.05);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(evalString("blog.join()"), "error,close");
    EXPECT_THAT(log, HasSubstr("Can't get onmessage function!"));
    EXPECT_THAT(log, HasSubstr("Can't get onclose function!"));
}

TEST_F(WebSocketScriptTest, LifetimesOfScriptObjects) {
    // The number of native objects bound to script objects before the test; it must return to this
    // once the socket is collected.
    const size_t bound = se::NativePtrToSeObjectMap::size();
    // An open socket nobody refers to keeps working.
    eval("var got = []; (function () { var w = new WebSocket(echo);"
         "  w.onopen = function () { w.send('kept'); };"
         "  w.onmessage = function (e) { got.push(e.data); w.close(); };"
         "  w.onclose = function () { got.push('closed'); }; })();");
    // The collection runs while the socket is open and held by no script variable, and the echo
    // still arrives.
    collect();
    ASSERT_TRUE(tickUntil("got.length == 2")) << evalString("got.join()");
    EXPECT_EQ(evalString("got.join()"), "kept,closed");
    // Closed and unreferenced, it is collected.
    tickFor(0.05);
    // Once the socket has closed, a collection followed by a frame brings the map back to its
    // starting size.
    collect();
    tick();
    EXPECT_EQ(se::NativePtrToSeObjectMap::size(), bound);

    // close() holds the object until onclose, once; after onclose it holds nothing.
    eval("var before = refs.length, c = new WebSocket(echo), clog = track(c);"
         "c.onopen = function () { clog.push('open'); c.close(); c.close(4000); };");
    ASSERT_TRUE(tickUntil("clog.indexOf('close') >= 0")) << evalString("clog.join()");
    // The first close registers one native reference and onclose releases it, so refs gains
    // exactly "+-" despite the second close.
    EXPECT_EQ(evalString("refs.slice(before).join('')"), "+-");
    // Closing again after onclose, with or without an argument, adds no reference.
    eval("c.close(); c.close('why');");
    EXPECT_EQ(evalString("refs.slice(before).join('')"), "+-");
    tickFor(0.05);
    // onclose ran once.
    EXPECT_EQ(evalString("clog.join()"), "open,close");
    ASSERT_TRUE(peertest::FrameLoop().until([&] { return peer.get("/stats").find("\"open\":0") != std::string::npos; }));
    // The peer records 1000 as the close code, so the later close(4000) did not change it.
    EXPECT_THAT(peer.get("/stats"), HasSubstr("\"code\":1000"));
}

// A peer that ends its connections with a TCP reset rather than a close (a Python server): once the
// closing handshake is complete (the server's close answered, or the client's answered), the reset
// is the close it already was; a reset before any close frame is an error.
class WebSocketResetScriptTest : public PeerScriptTest {
protected:
    void SetUp() override {
        PeerScriptTest::SetUp();
        // Each test needs the reset server running; a port of 0 means it did not start.
        ASSERT_GT(server.port(), 0) << "the reset server did not start";
    }
    void TearDown() override {
        stopEngine();
        tickFor(0.05);
        PeerScriptTest::TearDown();
    }

    // The server is ws_reset_server.py, one directory above the peer scripts, on 127.0.0.1.
    nettest::TestServer server{std::vector<std::pair<std::string, std::string>>(), "127.0.0.1", {},
                               std::string(GAMEHOST_PEER_SCRIPTS) + "/../ws_reset_server.py"};
};

TEST_F(WebSocketResetScriptTest, AResetAfterACompletedCloseIsThatClose) {
    struct Case {
        const char* path;
        const char* onOpen;  // what the script does once open
        const char* events;
    };
    // Three endings: the server closes and then resets, the client closes and the server answers
    // and then resets, or the server resets with no close frame; only the last raises error.
    const Case cases[] = {
        {"/close-then-reset", "", "open,close"},
        {"/answer-then-reset", "ws.close();", "open,close"},
        {"/reset", "", "open,error,close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStdout();
        // The literal's characters 1 to 4, just after its opening quote, are http and become ws.
        eval("var log = []; var ws = new WebSocket(" + jsb_js_string_literal(server.url(c.path)).replace(1, 4, "ws") +
             ");"
             "ws.onopen = function () { log.push('open'); " + c.onOpen + " };"
             "ws.onerror = function () { log.push('error'); };"
             "ws.onclose = function () { log.push('close'); };");
        // The wait's result is kept and the stdout capture ended before asserting, so a timed-out
        // case still ends the capture.
        const bool ended = tickUntil("log.indexOf('close') >= 0");
        tickFor(0.05);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ended) << evalString("log.join()");
        EXPECT_EQ(evalString("log.join()"), c.events);
        // A "connection lost" line on stdout comes with the error event and only with it.
        if (std::string(c.events).find("error") == std::string::npos)
            EXPECT_THAT(printed, ::testing::Not(HasSubstr("connection lost")));
        else
            EXPECT_THAT(printed, HasSubstr("connection lost"));
    }
}

TEST_F(WebSocketScriptTest, ARestartClosesTheOpenSockets) {
    // Three sockets, opened and held by script variables before the restart.
    eval("var held = []; for (var i = 0; i < 3; ++i) { held.push(new WebSocket(echo)); }"
         "var opened = 0; held.forEach(function (w) { w.onopen = function () { ++opened; }; });");
    ASSERT_TRUE(tickUntil("opened == 3"));
    // The restart's cleanup closes them; their ends arrive in the frames of the new engine.
    stopEngine();
    startEngine();
    eval("var later = [];");
    // Their ends arrive in the new engine's frames and reach nothing there.
    ASSERT_TRUE(peertest::FrameLoop().until([&] {
        tick();
        return peer.get("/stats").find("\"open\":0") != std::string::npos;
    }));
    tickFor(0.1);
    // The new engine still answers scripts after the old sockets' ends have come and gone.
    EXPECT_EQ(evalNumber("later.length"), 0);
}

}  // namespace
