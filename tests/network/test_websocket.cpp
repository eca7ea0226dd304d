// engine::network::WebSocket against the ws test peer on 127.0.0.1.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/network/WebSocket.h"
#include "network_fixture.h"
#include "os/net/TrustStore.h"
#include "os/websocket/WebSocketClient.h"
#include "peer_fixture.h"

using engine::network::WebSocket;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// One delivered message, its bytes copied from the delegate's data.
struct Message {
    std::string bytes;  // `len` bytes as delivered
    bool binary = false;
};

// Records the events of one connection; every event must come inside a scheduler update.
class Recorder : public WebSocket::Delegate {
public:
    std::vector<std::string> events;
    std::vector<Message> messages;
    // Set if any event arrives while the frame loop is not running an update.
    bool outsideUpdate = false;
    // Set if any event follows a "close"; a close must be the last event reported.
    bool afterClose = false;
    // Runs after "close" is recorded, so a hook that releases the socket leaves the event list
    // complete.
    std::function<void(WebSocket*)> onCloseHook;

    void note(const std::string& event) {
        // Both checks run before the event is stored, so back() is still the previous event.
        if (!peertest::FrameLoop::inUpdate()) outsideUpdate = true;
        if (!events.empty() && events.back() == "close") afterClose = true;
        events.push_back(event);
    }
    void onOpen(WebSocket*) override { note("open"); }
    void onMessage(WebSocket*, const WebSocket::Data& data) override {
        note("message");
        // len is taken as given, so for a text it includes the terminating NUL that text() strips.
        messages.push_back({std::string(data.bytes, static_cast<size_t>(data.len)), data.isBinary});
    }
    void onClose(WebSocket* ws) override {
        note("close");
        if (onCloseHook) onCloseHook(ws);
    }
    void onError(WebSocket*, const WebSocket::ErrorCode& code) override { note("error:" + std::to_string(code)); }

    // True only while "close" is the latest event, which the wait loops use to stop early on
    // failure.
    bool closed() const { return !events.empty() && events.back() == "close"; }
    bool has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
};

class WebSocketTest : public ::testing::Test {
protected:
    // Delegate events are delivered through this loop's scheduler, so they arrive only while the
    // test drives the loop.
    void SetUp() override { WebSocket::setScheduler(loop.scheduler); }
    // Releases every socket made by open(), runs one frame so pending work can finish, then
    // removes any extra CA a test set on the shared trust store.
    void TearDown() override {
        for (WebSocket* ws : sockets) ws->release();
        loop.frame();
        engine::os::net::TrustStore::shared().setExtraCaFile("", nullptr);
    }

    // The socket is recorded even if init fails, so TearDown still releases it.
    WebSocket* open(Recorder& recorder, const std::string& url, const std::vector<std::string>* protocols = nullptr) {
        auto* ws = new WebSocket();
        EXPECT_TRUE(ws->init(recorder, url, protocols));
        sockets.push_back(ws);
        return ws;
    }

    static std::string text(const Message& m) {
        // A text message: its bytes and the terminating NUL, counted in `len`.
        EXPECT_FALSE(m.binary);
        EXPECT_FALSE(m.bytes.empty());
        EXPECT_EQ(m.bytes.back(), '\0');
        return m.bytes.substr(0, m.bytes.size() - 1);
    }

    peertest::FrameLoop loop;
    std::vector<WebSocket*> sockets;
};

TEST_F(WebSocketTest, MessagesArriveWholeAndInOrder) {
    peertest::NodePeer peer("ws8", "ws_server.js");
    ASSERT_PEER(peer);
    Recorder r;
    WebSocket* ws = open(r, peer.url("ws", "/echo"));
    EXPECT_EQ(ws->getReadyState(), WebSocket::State::CONNECTING);
    EXPECT_TRUE(r.events.empty()) << "nothing inside the creating call";
    // The wait also ends on close, so a refused connection fails at the assert instead of running
    // out the wait.
    ASSERT_TRUE(loop.until([&] { return r.has("open") || r.closed(); }));
    ASSERT_EQ(ws->getReadyState(), WebSocket::State::OPEN);

    std::string big(1 << 20, 'x');
    // A repeating alphabet makes lost, duplicated or reordered chunks show up as a mismatch.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    std::string bigBinary(1 << 20, '\0');
    // Multiplying by 7 modulo 256 walks through every byte value, NUL included, since 7 and 256
    // share no factor.
    for (size_t i = 0; i < bigBinary.size(); ++i) bigBinary[i] = static_cast<char>(i * 7 % 256);
    const std::string withNul("a\0b\0", 4);
    const unsigned char bytes[] = {0, 1, 2, 255};
    ws->send("hello");
    ws->send(bytes, sizeof(bytes));
    ws->send("");
    ws->send(withNul);
    ws->send(big);
    ws->send(reinterpret_cast<const unsigned char*>(bigBinary.data()), static_cast<unsigned int>(bigBinary.size()));
    // The echo returns messages in sending order, which the indices below rely on.
    ASSERT_TRUE(loop.until([&] { return r.messages.size() == 6 || r.closed(); }));
    ASSERT_EQ(r.messages.size(), 6u);
    EXPECT_EQ(text(r.messages[0]), "hello");
    EXPECT_TRUE(r.messages[1].binary);
    EXPECT_EQ(r.messages[1].bytes, std::string("\0\1\2\xff", 4));
    EXPECT_EQ(r.messages[2].bytes, std::string(1, '\0')) << "an empty text: len 1, a single NUL";
    EXPECT_EQ(text(r.messages[3]), withNul) << "NUL bytes inside a text are sent and delivered";
    EXPECT_EQ(text(r.messages[4]), big);
    EXPECT_TRUE(r.messages[5].binary);
    EXPECT_EQ(r.messages[5].bytes, bigBinary);
    EXPECT_FALSE(r.outsideUpdate);

    // Fragmented messages arrive whole.
    Recorder f;
    // The return value is not kept: TearDown releases this socket through the sockets list.
    open(f, peer.url("ws", "/fragments"));
    ASSERT_TRUE(loop.until([&] { return f.messages.size() == 3 || f.closed(); }));
    ASSERT_EQ(f.messages.size(), 3u);
    EXPECT_EQ(text(f.messages[0]), "hello world");
    EXPECT_EQ(f.messages[1].bytes, std::string("\0\1\2\3\xff", 5));
    EXPECT_EQ(text(f.messages[2]), "end");
}

TEST_F(WebSocketTest, PingsAreAnsweredAndEveryCloseIsReportedOnce) {
    peertest::NodePeer peer("ws8", "ws_server.js");
    ASSERT_PEER(peer);
    Recorder ping;
    open(ping, peer.url("ws", "/ping"));
    ASSERT_TRUE(loop.until([&] { return !ping.messages.empty() || ping.closed(); }));
    ASSERT_FALSE(ping.messages.empty());
    // The reply names the pong the peer got back for its ping.
    EXPECT_EQ(text(ping.messages[0]), "pong:p1");

    for (const char* code : {"1000", "4001"}) {
        SCOPED_TRACE(code);
        Recorder r;
        WebSocket* ws = open(r, peer.url("ws", std::string("/close/") + code));
        ASSERT_TRUE(loop.until([&] { return r.closed(); }));
        // Running on for a tenth of a second gives a duplicate close or a late error time to show
        // up.
        loop.run(0.1);
        EXPECT_THAT(r.events, ElementsAre("open", "close"));
        EXPECT_EQ(ws->getReadyState(), WebSocket::State::CLOSED);
    }

    // A client close: a normal closure whatever code is asked; a second close asks for nothing.
    Recorder r;
    WebSocket* ws = open(r, peer.url("ws", "/hold"));
    ASSERT_TRUE(loop.until([&] { return r.has("open") || r.closed(); }));
    ws->closeAsync(4002, "my reason");
    // The state changes at once, before any frame is exchanged.
    EXPECT_EQ(ws->getReadyState(), WebSocket::State::CLOSING);
    testing::internal::CaptureStdout();
    ws->closeAsync();
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("was closed, no need to close it again!"));
    ASSERT_TRUE(loop.until([&] { return r.closed(); }));
    loop.run(0.1);
    EXPECT_THAT(r.events, ElementsAre("open", "close"));
    ASSERT_TRUE(loop.until([&] { return peer.get("/stats").find("\"/hold\"") != std::string::npos; }));
    // The peer recorded code 1000 and an empty reason, not the 4002 and reason passed above.
    EXPECT_THAT(peer.get("/stats"), HasSubstr("{\"path\":\"/hold\",\"code\":1000,\"reason\":\"\"}"));
    EXPECT_FALSE(r.afterClose);
}

TEST_F(WebSocketTest, FailuresReportAnErrorThenClose) {
    peertest::NodePeer peer("ws8", "ws_server.js");
    ASSERT_PEER(peer);
    struct Case {
        std::string url;
        bool mayOpen;  // the server ends the connection after its handshake
    };
    const std::vector<Case> cases = {
        {peer.url("ws", "/terminate"), true},
        {"ws://127.0.0.1:" + std::to_string(nettest::closedPort()) + "/", false},
        {"ws://h:99999/", false},
        {"http://127.0.0.1:" + std::to_string(peer.port()) + "/echo", false},
        {"not a url at all", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Recorder r;
        WebSocket* ws = open(r, c.url);
        // Even a URL that can never connect reports nothing inside init; the error comes on a
        // later update.
        EXPECT_TRUE(r.events.empty());
        ASSERT_TRUE(loop.until([&] { return r.closed(); }));
        loop.run(0.05);
        // Each failure reports error code 2 and then close; the terminate case may open first,
        // depending on when the server ends it.
        std::vector<std::string> expected = {"error:2", "close"};
        if (c.mayOpen && r.events.front() == "open") expected.insert(expected.begin(), "open");
        EXPECT_EQ(r.events, expected);
        EXPECT_EQ(ws->getReadyState(), WebSocket::State::CLOSED);
        EXPECT_FALSE(r.outsideUpdate);
    }
    Recorder none;
    auto* ws = new WebSocket();
    // An empty URL fails init; this socket is not in the sockets list, so it is released here.
    EXPECT_FALSE(ws->init(none, ""));
    ws->release();
}

TEST_F(WebSocketTest, SubProtocolsAreOfferedAndTheChoiceKept) {
    peertest::NodePeer peer("ws8", "ws_server.js");
    ASSERT_PEER(peer);
    const std::vector<std::string> offer = {"chat", "superchat"};
    Recorder r;
    WebSocket* ws = open(r, peer.url("ws", "/protocol"), &offer);
    // No protocol is known until the handshake completes.
    EXPECT_EQ(ws->getProtocol(), "");
    ASSERT_TRUE(loop.until([&] { return !r.messages.empty() || r.closed(); }));
    EXPECT_EQ(ws->getProtocol(), "chat");
    // The peer echoes the offer as one comma-separated header and its choice, the first offered
    // name.
    EXPECT_EQ(text(r.messages[0]), "offered:chat, superchat|chosen:chat");

    Recorder plain;
    WebSocket* ws2 = open(plain, peer.url("ws", "/protocol"));
    ASSERT_TRUE(loop.until([&] { return !plain.messages.empty() || plain.closed(); }));
    EXPECT_EQ(ws2->getProtocol(), "");
    // Without an offer nothing is sent and nothing is chosen.
    EXPECT_EQ(text(plain.messages[0]), "offered:|chosen:");
}

TEST_F(WebSocketTest, SendsOutsideTheOpenStateAreDropped) {
    peertest::NodePeer peer("ws8", "ws_server.js");
    ASSERT_PEER(peer);
    Recorder r;
    WebSocket* ws = open(r, peer.url("ws", "/echo"));
    testing::internal::CaptureStdout();
    // Still CONNECTING: the send is dropped with a log line, not queued.
    ws->send("early");
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("Couldn't send message since websocket wasn't opened!"));
    ASSERT_TRUE(loop.until([&] { return r.has("open") || r.closed(); }));
    ws->send("in time");
    ws->closeAsync();
    testing::internal::CaptureStdout();
    // After closeAsync the state is CLOSING, so this send is dropped too.
    ws->send("closing");
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("Couldn't send message"));
    ASSERT_TRUE(loop.until([&] { return r.closed(); }));
    testing::internal::CaptureStdout();
    const unsigned char byte = 1;
    ws->send(&byte, 1);
    ws->closeAsync();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr("Couldn't send message"));
    EXPECT_THAT(log, HasSubstr("was closed, no need to close it again!"));
    loop.run(0.1);
    // Only "in time" reached the peer, whose count is therefore 1.
    EXPECT_THAT(peer.get("/stats"), HasSubstr("\"messages\":1,"));
    EXPECT_FALSE(r.afterClose);
}

TEST_F(WebSocketTest, TlsIsVerifiedAgainstTheTrustStore) {
    char dir[] = "/tmp/gamehost_wss_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    nettest::TestCertificates certs(dir);
    ASSERT_TRUE(certs.ok());
    peertest::NodePeer good("ws8", "ws_server.js", {"--tls", certs.pem("server"), certs.key("server")});
    peertest::NodePeer wrongName("ws8", "ws_server.js", {"--tls", certs.pem("other-name"), certs.key("other-name")});
    ASSERT_PEER(good);
    ASSERT_PEER(wrongName);
    auto attempt = [&](const peertest::NodePeer& peer) {
        Recorder r;
        WebSocket* ws = open(r, peer.url("wss", "/echo"));
        EXPECT_TRUE(loop.until([&] { return r.has("open") || r.closed(); }));
        if (!r.has("open")) return std::string("refused");
        ws->send("secret");
        EXPECT_TRUE(loop.until([&] { return !r.messages.empty() || r.closed(); }));
        return r.messages.empty() ? std::string("no echo") : text(r.messages[0]);
    };
    EXPECT_EQ(attempt(good), "refused") << "the test CA is not trusted";
    std::string error;
    ASSERT_TRUE(engine::os::net::TrustStore::shared().setExtraCaFile(certs.pem("ca1"), &error)) << error;
    EXPECT_EQ(attempt(good), "secret");
    EXPECT_EQ(attempt(wrongName), "refused") << "a certificate for another name";
    // Removes the certificate directory made by mkdtemp.
    std::system((std::string("rm -rf ") + dir).c_str());
}

TEST_F(WebSocketTest, TooLargeAMessageFailsTheConnection) {
    peertest::NodePeer peer("ws8", "ws_server.js");
    ASSERT_PEER(peer);
    // A limit of 1000 bytes: the first message, exactly at the limit, is delivered; the second,
    // one byte over, fails the connection with error 2.
    engine::os::websocket::setMaxMessageSize(1000);
    Recorder r;
    WebSocket* ws = open(r, peer.url("ws", "/echo"));
    ASSERT_TRUE(loop.until([&] { return r.has("open") || r.closed(); }));
    ws->send(std::string(1000, 'a'));
    ws->send(std::string(1001, 'b'));
    ASSERT_TRUE(loop.until([&] { return r.closed(); }));
    // 0 restores the default, which the last line expects to be 16 << 20 bytes, that is
    // 16,777,216.
    engine::os::websocket::setMaxMessageSize(0);
    EXPECT_THAT(r.events, ElementsAre("open", "message", "error:2", "close"));
    EXPECT_EQ(engine::os::websocket::maxMessageSize(), size_t{16} << 20);
}

TEST_F(WebSocketTest, ADelegateMayReleaseItsSocketOnClose) {
    peertest::NodePeer peer("ws8", "ws_server.js");
    ASSERT_PEER(peer);
    Recorder r;
    auto* ws = new WebSocket();
    ASSERT_TRUE(ws->init(r, peer.url("ws", "/close/1000")));
    // The hook releases the socket inside its own close callback; the socket is not in the sockets
    // list, so TearDown does not release it a second time.
    r.onCloseHook = [](WebSocket* closing) { closing->release(); };
    ASSERT_TRUE(loop.until([&] { return r.closed(); }));
    loop.run(0.05);
    EXPECT_THAT(r.events, ElementsAre("open", "close"));
}

TEST_F(WebSocketTest, ShutdownEndsEveryConnectionAndJoinsTheThread) {
    peertest::NodePeer peer("ws8", "ws_server.js");
    ASSERT_PEER(peer);
    Recorder a, b, c;
    open(a, peer.url("ws", "/hold"));
    open(b, peer.url("ws", "/hold"));
    ASSERT_TRUE(loop.until([&] { return a.has("open") && b.has("open"); }));
    open(c, "ws://127.0.0.1:" + std::to_string(nettest::closedPort()) + "/");
    // Shutdown ends the connections without reporting close to the delegates, as the events of a
    // and b show below.
    engine::os::websocket::shutdown();
    loop.run(0.2);
    EXPECT_THAT(a.events, ElementsAre("open"));
    EXPECT_THAT(b.events, ElementsAre("open"));
    // c was still connecting to a closed port, so it may have reported error and close, or
    // nothing.
    EXPECT_LE(c.events.size(), 2u);
    ASSERT_TRUE(loop.until([&] { return peer.get("/stats").find("\"open\":0") != std::string::npos; }))
        << "the server sees the connections end";

    // Connections after a shutdown get a new network thread.
    Recorder d;
    // A socket opened after shutdown must still connect.
    open(d, peer.url("ws", "/echo"));
    ASSERT_TRUE(loop.until([&] { return d.has("open") || d.closed(); }));
    EXPECT_TRUE(d.has("open"));
}

// A process whose connection is closing when the peer's last message and close frame arrive
// together (tests/network/websocket_exit_child.cpp) sees the close reported, and exits at once.
TEST(WebSocketExitTest, AClosingConnectionEndsAndTheProcessExits) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr both go into the pipe, so its whole output can be shown on
    // failure.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    // The child keeps only the duplicated descriptors, so the pipe's write end closes when the
    // child exits.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    char* argv[] = {const_cast<char*>(WEBSOCKET_EXIT_CHILD), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, WEBSOCKET_EXIT_CHILD, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end also closed, read returns 0 once the child has exited.
    close(fds[1]);
    ASSERT_EQ(spawned, 0);
    // Its output ends when it has exited.
    std::string output;
    bool killed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        // Milliseconds left before the deadline, recomputed on each pass so the total wait stays
        // 60 s.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd poller{fds[0], POLLIN, 0};
        // Out of time, or poll timed out with nothing to read: the child is killed and the loop
        // ends.
        if (left.count() <= 0 || poll(&poller, 1, static_cast<int>(left.count())) == 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        char buffer[4096];
        const ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        output.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    // Reaps the child whether it exited or was killed.
    waitpid(pid, &status, 0);
    EXPECT_FALSE(killed) << "the process did not exit within 60 s\n" << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // The child prints this only after a clean close with code 1000.
    EXPECT_THAT(output, HasSubstr("close 1000 clean"));
}

}  // namespace
