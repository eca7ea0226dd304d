// The script class SocketIO against each socket.io test server, every module registered as the
// application registers them; the test's scheduler stands in for the frames.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/network/HttpClient.h"
#include "engine/network/SocketIO.h"
#include "peer_script_fixture.h"
#include "tests/network/network_fixture.h"
#include "tests/network/peer_fixture.h"

using ::testing::HasSubstr;

namespace {

struct Server {
    const char* peer;
    bool v10;
};

std::ostream& operator<<(std::ostream& out, const Server& s) { return out << s.peer; }

class SocketIOScriptTest : public PeerScriptTest, public ::testing::WithParamInterface<Server> {
protected:
    void SetUp() override {
        PeerScriptTest::SetUp();
        ASSERT_PEER(peer);
        eval("var base = " + jsb_js_string_literal(peer.url("http", "")) + ";");
    }
    void TearDown() override {
        // Whatever is still connected ends before the scheduler goes.
        stopEngine();
        peertest::FrameLoop().until([&] {
            tick();
            return !engine::network::SocketIO::getInstance() ||
                   !engine::network::SocketIO::getInstance()->getSocket("127.0.0.1:" + std::to_string(peer.port()));
        });
        for (int i = 0; i < 20; ++i) tick();
        engine::network::SocketIO::destroyInstance();
        engine::network::HttpClient::destroyInstance();
        PeerScriptTest::TearDown();
    }

    void startEngine() override {
        PeerScriptTest::startEngine();
        eval("jsb.registerNativeRef = function (o, t) { (o.__refs = o.__refs || []).push(t); };"
             "jsb.unregisterNativeRef = function () {};"
             // Every event of a client in its log: name:data.
             "function listen(s, names) { var log = [];"
             "  names.forEach(function (n) { s.on(n, function (d) { log.push(n + ':' + d); }); });"
             "  return log; }");
    }

    peertest::NodePeer peer{GetParam().peer, "sio_server.js"};
};

TEST_P(SocketIOScriptTest, EventsDataAndHandlers) {
    eval("var s = SocketIO.connect(base + '/', {}, 5);"
         "var log = listen(s, ['connect', 'echo', 'message', 'disconnect', 'error']);"
         "s.tag = 'table 7';");
    ASSERT_TRUE(tickUntil("log.length > 0")) << evalString("log.join()");
    EXPECT_EQ(evalString("log.join()"), "connect:null");
    EXPECT_EQ(evalString("s.tag"), "table 7");
    EXPECT_EQ(evalString("typeof SocketIO.close()"), "undefined");

    // Objects and arrays go out as JSON text, other values as their strings; no data is "".
    eval("log.length = 0; s.emit('echo', {seat: 3, name: 'x'}); s.emit('echo', [1, 'a']); s.emit('echo', 5);"
         "s.emit('echo'); s.emit('echo', null); s.send('hi');");
    ASSERT_TRUE(tickUntil("log.length >= 6")) << evalString("log.join()");
    EXPECT_EQ(evalString("log.slice(0, 5).join('|')"),
              "echo:\"{\\\"seat\\\":3,\\\"name\\\":\\\"x\\\"}\"|echo:\"[1,\\\"a\\\"]\"|echo:\"5\"|echo:\"\"|echo:\"\"");
    EXPECT_EQ(evalString("log[5]"), GetParam().v10 ? "message:\"hi\"" : "message:hi");

    // A second handler for a name replaces the first.
    eval("log.length = 0; s.on('echo', function (d) { log.push('second:' + d); }); s.emit('echo', 'z');");
    ASSERT_TRUE(tickUntil("log.length >= 1"));
    EXPECT_EQ(evalString("log.join()"), "second:\"z\"");

    eval("s.disconnect();");
    ASSERT_TRUE(tickUntil("log.indexOf('disconnect:null') >= 0")) << evalString("log.join()");
}

TEST_P(SocketIOScriptTest, AnEarlyEmitLeavesTheClientAlive) {
    eval("var log; (function () { var s = SocketIO.connect(base + '/');"
         "  log = listen(s, ['connect', 'error', 'disconnect']); s.emit('too', 'early');"
         "  s.on('connect', function () { log.push('connect'); s.emit('echo', 'later'); });"
         "  s.on('echo', function (d) { log.push('echo:' + d); s.disconnect(); }); })();");
    EXPECT_EQ(evalString("log.join()"), "error:Client not yet connected");
    collect();
    ASSERT_TRUE(tickUntil("log.length >= 4")) << evalString("log.join()");
    EXPECT_EQ(evalString("log.join()"), "error:Client not yet connected,connect,echo:\"later\",disconnect:null");
}

// After the server ended the client, its handlers still hear what the client reports; they are
// held through the script object only, so one whose closure holds the object lets it go.
TEST_P(SocketIOScriptTest, HandlersStayUntilTheObjectGoes) {
    eval("var s = SocketIO.connect(base + '/'); var log = listen(s, ['connect', 'error', 'disconnect']);"
         "s.on('echo', function () { s.emit('echo'); });");
    ASSERT_TRUE(tickUntil("log.length >= 1")) << evalString("log.join()");
    eval("s.emit('bye');");
    ASSERT_TRUE(tickUntil("log.indexOf('disconnect:null') >= 0")) << evalString("log.join()");
    eval("log.length = 0; s.emit('late', 'x'); s.send('y');");
    EXPECT_EQ(evalString("log.join('|')"), "error:Client not yet connected|error:Client not yet connected");

    se::Value object;
    ASSERT_TRUE(engine()->getGlobalObject()->getProperty("s", &object) && object.isObject());
    void* client = object.toObject()->getPrivateData();
    ASSERT_NE(client, nullptr);
    object.setUndefined();
    eval("s = null;");
    collect();
    EXPECT_TRUE(se::NativePtrToSeObjectMap::find(client) == se::NativePtrToSeObjectMap::end());
}

// Collections while a client connects (forced once a frame) take nothing it needs: its handlers
// and its script object, whether scripts keep it or only its own handlers do, and whatever the
// adapter does about native references (here: nothing).
TEST_P(SocketIOScriptTest, CollectionsWhileConnectingLoseNoEvent) {
    eval("delete jsb.registerNativeRef; delete jsb.unregisterNativeRef; var log = [];"
         "function open(name) { var s = SocketIO.connect(base + '/' );"
         "  s.on('connect', function () { log.push(name + ' connect'); s.emit('echo', name); });"
         "  s.on('echo', function (d) { log.push(name + ' echo:' + d); s.disconnect(); });"
         "  s.on('disconnect', function () { log.push(name + ' disconnect'); });"
         "  return s; }"
         "var kept = open('kept');");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!evalBool("log.length >= 3") && std::chrono::steady_clock::now() < deadline) {
        tick();
        collect();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(evalString("log.join()"), "kept connect,kept echo:\"kept\",kept disconnect");
    // One that only its handlers hold.
    eval("log.length = 0; kept = null; open('loose');");
    while (!evalBool("log.length >= 3") && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(20)) {
        tick();
        collect();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(evalString("log.join()"), "loose connect,loose echo:\"loose\",loose disconnect");
}

TEST_P(SocketIOScriptTest, FailuresReachTheScript) {
    eval("var dead = SocketIO.connect('http://127.0.0.1:" + std::to_string(nettest::closedPort()) +
         "/'); var dlog = listen(dead, ['connect', 'error', 'disconnect']);");
    ASSERT_TRUE(tickUntil("dlog.length >= 2")) << evalString("dlog.join()");
    EXPECT_EQ(evalString("dlog[1]"), "disconnect:null");
    EXPECT_THAT(evalString("dlog[0]"), HasSubstr("error:"));
    EXPECT_NE(evalString("dlog[0]"), "error:null");
    testing::internal::CaptureStderr();
    eval("SocketIO.connect(); SocketIO.close(1);");
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("JSB SocketIO.connect: Wrong number of arguments"));
}

INSTANTIATE_TEST_SUITE_P(Servers, SocketIOScriptTest,
                         ::testing::Values(Server{"sio09", false}, Server{"sio17", true}, Server{"sio25", true},
                                           Server{"sio48", true}),
                         [](const ::testing::TestParamInfo<Server>& info) { return std::string(info.param.peer); });

}  // namespace
