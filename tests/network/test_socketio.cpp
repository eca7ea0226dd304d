// The socket.io client against each test server: 0.9.19, 1.7.4, 2.5.1 and 4.8.4 (EIO3 allowed).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/network/HttpClient.h"
#include "engine/network/SocketIO.h"
#include "engine/network/WebSocket.h"
#include "network_fixture.h"
#include "os/net/TrustStore.h"
#include "peer_fixture.h"

using engine::network::SIOClient;
using engine::network::SocketIO;
using ::testing::HasSubstr;

namespace {

// One parameter of the suite: the peer name handed to NodePeer and used as the test name, and
// whether the server speaks the 1.x wire format, which decides several expected texts below.
struct Server {
    const char* peer;
    bool v10;  // socket.io 1.x and later
};

// Lets googletest print a parameter as its peer name in failure messages.
std::ostream& operator<<(std::ostream& out, const Server& s) { return out << s.peer; }

// The events of one client, in order: names with their data, "onError" and "onClose".
class Events : public SocketIO::SIODelegate {
public:
    // Every callback is appended here in arrival order, so tests can check an exact sequence such
    // as "onError,onClose" as well as counts.
    std::vector<std::pair<std::string, std::string>> list;

    // Closes are recorded with empty data so that count("onClose") can prove a client closed
    // exactly once.
    void onClose(SIOClient*) override { list.emplace_back("onClose", ""); }
    void onError(SIOClient*, const std::string& data) override { list.emplace_back("onError", data); }
    void dispatchEvent(SIOClient*, const std::string& name, const std::string& data) override {
        list.emplace_back(name, data);
    }

    // Counts entries with this name, for example 1 for "onClose" after a single close; used to
    // catch duplicate callbacks.
    int count(const std::string& name) const {
        return static_cast<int>(std::count_if(list.begin(), list.end(), [&](const auto& e) { return e.first == name; }));
    }
    bool has(const std::string& name) const { return count(name) > 0; }
    std::string data(const std::string& name) const {
        for (const auto& e : list) {
            if (e.first == name) return e.second;
        }
        return "<none>";
    }
    // Joins all names with commas in arrival order, e.g. "connect,onClose"; used both as an exact
    // expectation and as a failure message.
    std::string names() const {
        std::string text;
        for (const auto& e : list) text += (text.empty() ? "" : ",") + e.first;
        return text;
    }
};

class SocketIOTest : public ::testing::TestWithParam<Server> {
protected:
    // Both network layers get the loop's scheduler before any client connects, so the loop's
    // frames, until and run drive their work.
    void SetUp() override {
        engine::network::WebSocket::setScheduler(loop.scheduler);
        engine::network::HttpClient::getInstance()->setScheduler(loop.scheduler);
    }
    // One frame lets pending callbacks finish, then the retains taken in connect are released, and
    // another frame runs before the singletons are destroyed.
    void TearDown() override {
        loop.frame();
        for (SIOClient* client : clients) client->release();
        loop.frame();
        SocketIO::destroyInstance();
        engine::network::HttpClient::destroyInstance();
    }

    // A client kept by the test beyond its end.
    SIOClient* connect(const std::string& url, Events& events, const std::string& caFile = "") {
        // Every client gets its own Events object; its callbacks land in that object's list.
        SIOClient* client = SocketIO::connect(url, events, caFile);
        EXPECT_NE(client, nullptr);
        if (client) {
            // The extra reference keeps the pointer usable after the connection closes, since
            // tests call emit and isConnected on closed clients; TearDown releases it.
            client->retain();
            clients.push_back(client);
        }
        return client;
    }

    // Ends the connection of `client` (its default endpoint) and waits for its end.
    void finish(SIOClient* client, Events& events) {
        // Disconnecting the default endpoint ends the whole connection, so this waits for onClose
        // rather than returning at once.
        client->disconnect();
        EXPECT_TRUE(loop.until([&] { return events.has("onClose"); })) << events.names();
    }

    peertest::FrameLoop loop;
    std::vector<SIOClient*> clients;
};

TEST_P(SocketIOTest, EndpointsEventsAndDisconnects) {
    const Server server = GetParam();
    peertest::NodePeer peer(server.peer, "sio_server.js");
    ASSERT_PEER(peer);
    Events root, chat, nope;
    SIOClient* a = connect(peer.url("http", "/"), root);
    // Waiting for connect or onClose ends early on a failed connection instead of running to the
    // timeout.
    ASSERT_TRUE(loop.until([&] { return root.has("connect") || root.has("onClose"); })) << root.names();
    ASSERT_TRUE(root.has("connect")) << root.names();
    EXPECT_EQ(root.data("connect"), "");
    SIOClient* c = connect(peer.url("http", "/chat"), chat);
    ASSERT_TRUE(loop.until([&] { return chat.has("connect") || chat.has("onClose"); })) << chat.names();
    // Both endpoints share one socket, stored under "host:port".
    EXPECT_EQ(SocketIO::getInstance()->getSocket("127.0.0.1:" + std::to_string(peer.port())) != nullptr, true);

    // Events with one, two and no args, and one the server sends with an ack id.
    a->emit("fire", "");
    // The wait ends on "done"; the checks below assume the server sent one, two, none and ask
    // before it.
    ASSERT_TRUE(loop.until([&] { return root.has("done"); })) << root.names();
    EXPECT_EQ(root.data("one"), "\"a\"");
    EXPECT_EQ(root.data("two"), "\"a\",{\"b\":1}");
    EXPECT_EQ(root.data("none"), "");
    EXPECT_EQ(root.data("ask"), "\"q\"");
    c->emit("echo", "hi \"there\"");
    ASSERT_TRUE(loop.until([&] { return chat.has("echo"); })) << chat.names();
    // Event data is the JSON text of the args, so the string's quotes come back escaped inside a
    // quoted string.
    EXPECT_EQ(chat.data("echo"), "\"hi \\\"there\\\"\"");
    EXPECT_FALSE(root.has("echo")) << "the other endpoint hears nothing";
    a->send("hello");
    ASSERT_TRUE(loop.until([&] { return root.has("message"); })) << root.names();
    // 1.x servers send a message as a JSON string, 0.9 as raw text.
    EXPECT_EQ(root.data("message"), server.v10 ? "\"hello\"" : "hello");

    // Only the 1.x servers answer an unknown namespace with an "error" event; the client then
    // stays unconnected.
    if (server.v10) {
        SIOClient* n = connect(peer.url("http", "/nope"), nope);
        ASSERT_TRUE(loop.until([&] { return nope.has("error"); })) << nope.names();
        EXPECT_THAT(nope.data("error"), HasSubstr("Invalid namespace"));
        EXPECT_FALSE(n->isConnected());
    }

    // /chat leaves; "/" stays.
    c->disconnect();
    // Checked without waiting: disconnecting an endpoint calls onClose immediately.
    EXPECT_EQ(chat.count("onClose"), 1);
    // The server's stats confirm it saw exactly one disconnect from /chat.
    ASSERT_TRUE(loop.until([&] { return peer.get("/stats").find("\"disconnects\":{\"/chat\":1}") != std::string::npos; }))
        << peer.get("/stats");
    a->emit("echo", "still");
    ASSERT_TRUE(loop.until([&] { return root.has("echo"); })) << root.names();
    c->emit("echo", "gone");
    // Emitting on a closed endpoint fails at once with an onError instead of sending.
    EXPECT_EQ(chat.list.back(), std::make_pair(std::string("onError"), std::string("Client not yet connected")));

    // "/" ends the connection: every client still on it ends.
    finish(a, root);
    EXPECT_EQ(root.count("onClose"), 1);
    EXPECT_EQ(chat.count("onClose"), 1);
    if (server.v10) {
        EXPECT_EQ(nope.count("onClose"), 1);
    }
    EXPECT_EQ(root.count("onError"), 0);
    // Once the connection ends, its socket is removed from the table.
    EXPECT_EQ(SocketIO::getInstance()->getSocket("127.0.0.1:" + std::to_string(peer.port())), nullptr);
}

TEST_P(SocketIOTest, TheServerEndsAnEndpoint) {
    peertest::NodePeer peer(GetParam().peer, "sio_server.js");
    ASSERT_PEER(peer);
    Events root, chat;
    SIOClient* a = connect(peer.url("http", "/"), root);
    ASSERT_TRUE(loop.until([&] { return root.has("connect"); })) << root.names();
    SIOClient* c = connect(peer.url("http", "/chat"), chat);
    ASSERT_TRUE(loop.until([&] { return chat.has("connect"); })) << chat.names();
    c->emit("bye", "");
    ASSERT_TRUE(loop.until([&] { return chat.has("onClose"); })) << chat.names();
    // Running 0.1 s more gives a duplicate onClose, or one spreading to "/", time to show up.
    loop.run(0.1);
    EXPECT_EQ(chat.count("onClose"), 1);
    EXPECT_FALSE(root.has("onClose"));
    finish(a, root);
}

TEST_P(SocketIOTest, HeartbeatsKeepTheConnectionWithoutFlooding) {
    const Server server = GetParam();
    // 1.x: pings every 450 ms, expected within 1.5 s; 0.9: heartbeats every 3.6 s, expected within 4 s.
    peertest::NodePeer peer(server.peer, "sio_server.js", {"--ping-interval", "500", "--ping-timeout", "4000"});
    ASSERT_PEER(peer);
    Events root;
    SIOClient* a = connect(peer.url("http", "/"), root);
    ASSERT_TRUE(loop.until([&] { return root.has("connect"); })) << root.names();
    // With the intervals above, 4 s covers several 1.x pings and 8 s covers at least two 0.9
    // heartbeats.
    const double seconds = server.v10 ? 4.0 : 8.0;
    loop.run(seconds);
    EXPECT_FALSE(root.has("onClose")) << "the server kept the connection";
    a->emit("echo", "alive");
    ASSERT_TRUE(loop.until([&] { return root.has("echo"); })) << root.names();
    const std::string stats = peer.get("/stats");
    if (server.v10) {
        // The search starts at the first "id" key, so the ping count read is the one after it.
        const size_t at = stats.find("\"pings\":", stats.find("\"id\""));
        ASSERT_NE(at, std::string::npos) << stats;
        // The 8 skips the length of "\"pings\":". The upper bound for 4 s is 4 / 0.45 = 8, plus 4,
        // so 12 pings.
        const int pings = std::atoi(stats.c_str() + at + 8);
        EXPECT_GE(pings, 3) << stats;
        EXPECT_LE(pings, static_cast<int>(seconds / 0.45) + 4) << "no ping flood: " << stats;
    } else {
        const size_t at = stats.find("\"heartbeats\":");
        ASSERT_NE(at, std::string::npos) << stats;
        // The 13 skips the length of "\"heartbeats\":".
        const int beats = std::atoi(stats.c_str() + at + 13);
        EXPECT_GE(beats, 1) << stats;
        EXPECT_LE(beats, 4) << stats;
    }
    finish(a, root);
}

TEST_P(SocketIOTest, FailedConnectionsReportAnErrorThenDisconnect) {
    const Server server = GetParam();
    Events refused;
    // A port with nothing listening: the client must report an error and then close, in that
    // order.
    connect("http://127.0.0.1:" + std::to_string(nettest::closedPort()) + "/", refused);
    ASSERT_TRUE(loop.until([&] { return refused.has("onClose"); })) << refused.names();
    ASSERT_EQ(refused.names(), "onError,onClose");
    EXPECT_NE(refused.data("onError"), "");

    // Only the 4.x peer can refuse EIO3, which makes the handshake answer with HTTP 400 and the
    // server's reason.
    if (std::string(server.peer) == "sio48") {
        peertest::NodePeer strict(server.peer, "sio_server.js", {"--no-eio3"});
        ASSERT_PEER(strict);
        Events e;
        connect(strict.url("http", "/"), e);
        ASSERT_TRUE(loop.until([&] { return e.has("onClose"); })) << e.names();
        ASSERT_EQ(e.names(), "onError,onClose");
        EXPECT_THAT(e.data("onError"), HasSubstr("400"));
        EXPECT_THAT(e.data("onError"), HasSubstr("Unsupported protocol version"));
    }

    // A server that dies: the client only disconnects.
    peertest::NodePeer peer(server.peer, "sio_server.js");
    ASSERT_PEER(peer);
    Events root;
    connect(peer.url("http", "/"), root);
    ASSERT_TRUE(loop.until([&] { return root.has("connect"); })) << root.names();
    // Killing the server mid-connection must produce onClose with no onError, as the exact names
    // check below shows.
    peer.kill();
    ASSERT_TRUE(loop.until([&] { return root.has("onClose"); })) << root.names();
    EXPECT_EQ(root.names(), "connect,onClose");
}

TEST_P(SocketIOTest, AnEndpointConnectedTwiceAndAnEarlyEmit) {
    peertest::NodePeer peer(GetParam().peer, "sio_server.js");
    ASSERT_PEER(peer);
    const std::string authority = "127.0.0.1:" + std::to_string(peer.port());
    Events first, second;
    SIOClient* a = connect(peer.url("http", "/"), first);
    // An emit before the endpoint connects fails synchronously, so the list already holds the
    // onError.
    a->emit("early", "x");
    EXPECT_EQ(first.names(), "onError");
    EXPECT_EQ(first.data("onError"), "Client not yet connected");
    ASSERT_TRUE(loop.until([&] { return first.has("connect"); })) << first.names();
    // A second client on the same endpoint replaces the first, whose connection closes.
    SIOClient* b = connect(peer.url("http", "/"), second);
    ASSERT_TRUE(loop.until([&] { return first.has("onClose") && second.has("connect"); }))
        << first.names() << " / " << second.names();
    // Lets any late callbacks from the replaced client arrive before the table is checked.
    loop.run(0.1);
    ASSERT_NE(SocketIO::getInstance()->getSocket(authority), nullptr) << "the table keeps the newer connection";
    b->emit("echo", "new");
    ASSERT_TRUE(loop.until([&] { return second.has("echo"); })) << second.names();
    finish(b, second);
}

// Runs every parameterized test once per peer, each instance named after its peer.
INSTANTIATE_TEST_SUITE_P(Servers, SocketIOTest,
                         ::testing::Values(Server{"sio09", false}, Server{"sio17", true}, Server{"sio25", true},
                                           Server{"sio48", true}),
                         [](const ::testing::TestParamInfo<Server>& info) { return std::string(info.param.peer); });

// TEST_F on this subclass runs once with no parameter, against a single TLS peer.
class SocketIOTlsTest : public SocketIOTest {};

TEST_F(SocketIOTlsTest, TheCertificatePathPinsTheHandshakesServer) {
    // mkdtemp replaces the trailing XXXXXX in place, so dir holds the created path afterwards.
    char dir[] = "/tmp/gamehost_sio_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    nettest::TestCertificates certs(dir);
    ASSERT_TRUE(certs.ok());
    peertest::NodePeer peer("sio17", "sio_server.js", {"--tls", certs.pem("server"), certs.key("server")});
    ASSERT_PEER(peer);
    auto& trust = engine::os::net::TrustStore::shared();

    Events untrusted;
    // Without a CA file the server's certificate is not trusted, so the client only reports an
    // error and closes.
    connect(peer.url("https", "/"), untrusted);
    ASSERT_TRUE(loop.until([&] { return untrusted.has("onClose"); })) << untrusted.names();
    EXPECT_EQ(untrusted.names(), "onError,onClose");

    Events pinned;
    // The CA file path makes the connection succeed and pins the certificate for the handshake's
    // host and port.
    SIOClient* a = connect(peer.url("https", "/"), pinned, certs.path("ca1.pem"));
    ASSERT_TRUE(loop.until([&] { return pinned.has("connect") || pinned.has("onClose"); })) << pinned.names();
    ASSERT_TRUE(pinned.has("connect")) << pinned.names();
    EXPECT_TRUE(trust.hasPin("127.0.0.1", peer.port()));
    // A neighbouring port must stay unpinned.
    EXPECT_FALSE(trust.hasPin("127.0.0.1", peer.port() + 1)) << "only the handshake's server is pinned";
    a->emit("echo", "over wss");
    ASSERT_TRUE(loop.until([&] { return pinned.has("echo"); })) << pinned.names();
    finish(a, pinned);
    // The trust store is shared, so its pins are removed before later tests run, and then the
    // temporary certificate directory is deleted.
    trust.removeAllPins();
    std::system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace
