// socket.io without a server: the packets the client writes, the handshake answers and the frames it
// reads (as the four test servers send them, and malformed ones).

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/network/SocketIOFrames.h"
#include "engine/network/SocketIOPacket.h"
#include "fuzz/network/network_fuzz_input.h"

using engine::network::SocketIOPacket;
using engine::network::sio::Frame;
using engine::network::sio::decodeFrame;
using engine::network::sio::readHandshake;
using V = SocketIOPacket::Version;

namespace {

// Builds a packet with the given type and version, sets endpoint and event name, adds each arg,
// and returns its wire text; unset parts stay empty.
std::string packet(const std::string& type, V version, const std::string& endpoint = "", const std::string& name = "",
                   const std::vector<std::string>& args = {}) {
    std::unique_ptr<SocketIOPacket> p(SocketIOPacket::create(type, version));
    p->setEndpoint(endpoint);
    p->setEventName(name);
    for (const std::string& arg : args) p->addArg(arg);
    return p->toString();
}

TEST(SocketIOPacketTest, WireTexts) {
    // 0.9 packets are colon-separated fields led by a type number; 1.x packets are digits followed
    // by "/endpoint," when the endpoint is not the default.
    EXPECT_EQ(packet("connect", V::V09x, "/chat"), "1::/chat:");
    EXPECT_EQ(packet("connect", V::V10x, "/chat"), "40/chat,");
    // Heartbeats carry no endpoint in either version, even when one is set.
    EXPECT_EQ(packet("heartbeat", V::V09x, "/chat"), "2:::");
    EXPECT_EQ(packet("heartbeat", V::V10x), "2");
    EXPECT_EQ(packet("message", V::V09x, "", "", {"d"}), "3:::d");
    EXPECT_EQ(packet("message", V::V09x, "/chat", "", {"d"}), "3::/chat:d");
    EXPECT_EQ(packet("message", V::V09x), "3:::");
    // 0.9 events carry a JSON object with name and args; 1.x events carry a JSON array led by the
    // name.
    EXPECT_EQ(packet("event", V::V09x, "", "e", {"d"}), "5:::{\"name\":\"e\",\"args\":[\"d\"]}");
    EXPECT_EQ(packet("event", V::V09x, "/chat", "e", {"d"}), "5::/chat:{\"name\":\"e\",\"args\":[\"d\"]}");
    EXPECT_EQ(packet("event", V::V10x, "", "e", {"d"}), "42[\"e\",\"d\"]");
    // "/" is the default endpoint and is left out just like an empty one.
    EXPECT_EQ(packet("event", V::V10x, "/", "e", {"d"}), "42[\"e\",\"d\"]");
    EXPECT_EQ(packet("event", V::V10x, "/chat", "e", {"d"}), "42/chat,[\"e\",\"d\"]");
    // An empty data string is still one arg; args that hold JSON go out as strings, escaped.
    EXPECT_EQ(packet("event", V::V10x, "", "e", {""}), "42[\"e\",\"\"]");
    EXPECT_EQ(packet("event", V::V09x, "", "e", {""}), "5:::{\"name\":\"e\",\"args\":[\"\"]}");
    EXPECT_EQ(packet("event", V::V10x, "", "e", {"{\"a\":\"b\\/\"}\n\x01\xc3\xa9"}),
              "42[\"e\",\"{\\\"a\\\":\\\"b\\\\/\\\"}\\n\\u0001\xc3\xa9\"]");
    EXPECT_EQ(packet("event", V::V10x, "", "e", {std::string("a\0b", 3)}), "42[\"e\",\"a\\u0000b\"]");
    // Type numbers: 1.x "message" is 3 (not 13); unknown types are 0 and 16.
    EXPECT_EQ(packet("message", V::V10x), "3");
    EXPECT_EQ(packet("nonsense", V::V09x), "0:::");
    EXPECT_EQ(packet("nonsense", V::V10x), "16");
    // A version outside the enum yields no packet.
    EXPECT_EQ(SocketIOPacket::create("event", static_cast<V>(7)), nullptr);
}

// Each case gives a handshake body and what readHandshake must take from it; heartbeat and frames
// are only checked on success.
TEST(SocketIOHandshakeTest, AnswersOfTheServers) {
    struct Case {
        std::string body;
        bool ok;
        V version;
        std::string sid;
        int heartbeat;
        std::vector<std::string> frames;
    };
    const std::vector<Case> cases = {
        // 0.9.19
        {"3oPv0tTJ_1ZABjvIsu2f:60:60:websocket", true, V::V09x, "3oPv0tTJ_1ZABjvIsu2f", 60, {}},
        {"S:25:60:websocket", true, V::V09x, "S", 25, {}},
        {"S::60:websocket", true, V::V09x, "S", 0, {}},
        {"S:", true, V::V09x, "S", 0, {}},
        {"S:99999999999999999999:1", true, V::V09x, "S", 86400, {}},
        // 1.7.4, 2.5.1 (with the default endpoint's confirmation), 4.8.4 with EIO3
        {"97:0{\"sid\":\"V3iDHx6AZT1gxyALAAAA\",\"upgrades\":[\"websocket\"],\"pingInterval\":25000,\"pingTimeout\":60000}",
         true, V::V10x, "V3iDHx6AZT1gxyALAAAA", 25000, {}},
        {"97:0{\"sid\":\"fk4a0eApry62PoB0AAAA\",\"upgrades\":[\"websocket\"],\"pingInterval\":25000,\"pingTimeout\":60000}2:40",
         true, V::V10x, "fk4a0eApry62PoB0AAAA", 25000, {"40"}},
        {"118:0{\"sid\":\"z_UDcH9CnPtMteu-AAAA\",\"upgrades\":[\"websocket\"],\"pingInterval\":25000,\"pingTimeout\":60000,"
         "\"maxPayload\":1000000}",
         true, V::V10x, "z_UDcH9CnPtMteu-AAAA", 25000, {}},
        // Members in another order, a short interval; lengths count UTF-16 units.
        {"45:0{\"pingInterval\":500,\"sid\":\"x\",\"upgrades\":[]}", true, V::V10x, "x", 500, {}},
        {"12:0{\"sid\":\"\xc3\xa9\"}2:40", true, V::V10x, "\xc3\xa9", 0, {"40"}},
        {"0{\"sid\":\"bare\",\"pingInterval\":100}", true, V::V10x, "bare", 100, {}},
        // Unreadable: a proxy's page, a broken object, no sid, an empty body, no fields.
        {"<html><body>{ proxy }</body></html>", false, V::V10x, "", 0, {}},
        {"97:0{\"sid\":}", false, V::V10x, "", 0, {}},
        {"10:0{\"a\":\"b\"}", false, V::V10x, "", 0, {}},
        {"", false, V::V09x, "", 0, {}},
        {"no fields here", false, V::V09x, "", 0, {}},
        {"5:0{}}}", false, V::V10x, "", 0, {}},
    };
    // On failure only a non-empty error is required; the other fields must keep their defaults of
    // empty sid and the case's version.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto h = readHandshake(c.body);
        EXPECT_EQ(h.ok, c.ok);
        EXPECT_EQ(h.version, c.version);
        EXPECT_EQ(h.sid, c.sid);
        if (c.ok) {
            EXPECT_EQ(h.heartbeat, c.heartbeat);
            EXPECT_EQ(h.frames, c.frames);
        } else {
            EXPECT_FALSE(h.error.empty());
        }
    }
}

// A server's open packet nested 200,000 levels deep is read without recursing once per level: when
// the nesting never closes the answer is unreadable, when it closes the sid beside it is taken.
TEST(SocketIOHandshakeTest, DeeplyNestedOpenPacketsDoNotExhaustTheStack) {
    // 200,000 levels are deep enough that one recursive call per level would exhaust the stack.
    const size_t levels = 200000;
    const std::string open(levels, '['), close(levels, ']');
    const std::string closedPacket = "0{\"sid\":\"deep\",\"d\":" + open + close + "}";
    struct Case {
        const char* what;
        std::string body;
        bool ok;
        std::vector<std::string> frames;
    };
    const Case cases[] = {
        {"bare object, unclosed", "0{\"sid\":\"deep\",\"d\":" + open + "}", false, {}},
        {"bare object, closed", closedPacket, true, {}},
        {"payload, closed", std::to_string(closedPacket.size()) + ":" + closedPacket + "2:40", true, {"40"}},
        {"objects, unclosed", "0{\"sid\":\"deep\",\"d\":" + [&] {
             // Builds 200,000 nested {"a": openers that are never closed.
             std::string nested;
             for (size_t i = 0; i < levels; ++i) nested += "{\"a\":";
             return nested;
         }() + "}", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto h = readHandshake(c.body);
        EXPECT_EQ(h.ok, c.ok);
        // Every case starts with an open packet, so each is read as 1.x.
        EXPECT_EQ(h.version, V::V10x);
        EXPECT_EQ(h.sid, c.ok ? "deep" : "");
        EXPECT_EQ(h.error.empty(), c.ok);
        EXPECT_EQ(h.frames, c.frames);
    }
}

// Each case gives a frame and the expected action, endpoint, event name, data and reply.
TEST(SocketIOFrameTest, FramesOfTheServers) {
    using A = Frame::Action;
    struct Case {
        V version;
        std::string frame;
        A action;
        std::string endpoint;
        std::string name;
        std::string data;
        std::string reply;
    };
    const std::vector<Case> cases = {
        // socket.io 0.9.19
        {V::V09x, "1::", A::Connect, "/", "", "", ""},
        {V::V09x, "1::/chat", A::Connect, "/chat", "", "/chat", ""},
        {V::V09x, "5:::{\"name\":\"one\",\"args\":[\"a\"]}", A::Event, "/", "one", "\"a\"", ""},
        {V::V09x, "5:::{\"name\":\"two\",\"args\":[\"a\",{\"b\":1}]}", A::Event, "/", "two", "\"a\",{\"b\":1}", ""},
        {V::V09x, "5:::{\"name\":\"none\"}", A::Event, "/", "none", "", ""},
        {V::V09x, "5:1::{\"name\":\"ask\",\"args\":[\"q\"]}", A::Event, "/", "ask", "\"q\"", ""},
        {V::V09x, "5:1+::{\"name\":\"ask\",\"args\":[\"q\"]}", A::Event, "/", "ask", "\"q\"", ""},
        {V::V09x, "5::/chat:{\"name\":\"one\",\"args\":[\"a\"]}", A::Event, "/chat", "one", "\"a\"", ""},
        {V::V09x, "5:::{\"args\":[\"x\"],\"name\":\"late\"}", A::Event, "/", "late", "\"x\"", ""},
        {V::V09x, "3:::hello", A::Message, "/", "", "hello", ""},
        {V::V09x, "4:::{\"a\":1}", A::Json, "/", "", "{\"a\":1}", ""},
        {V::V09x, "0::/chat", A::Disconnect, "/chat", "", "/chat", ""},
        {V::V09x, "7:::boom", A::Error, "/", "", "boom", ""},
        {V::V09x, "2::", A::None, "/", "", "", ""},
        {V::V09x, "6:::1", A::None, "/", "", "1", ""},
        {V::V09x, "8::", A::None, "/", "", "", ""},
        // socket.io 1.7.4, 2.5.1, 4.8.4 (EIO3)
        {V::V10x, "40", A::Connect, "/", "", "", ""},
        {V::V10x, "40/chat", A::Connect, "/chat", "", "", ""},
        {V::V10x, "40/chat,", A::Connect, "/chat", "", "", ""},
        {V::V10x, "44/nope,\"Invalid namespace\"", A::Error, "/nope", "", "\"Invalid namespace\"", ""},
        {V::V10x, "44/nope,{\"message\":\"Invalid namespace\"}", A::Error, "/nope", "", "{\"message\":\"Invalid namespace\"}", ""},
        {V::V10x, "42[\"one\",\"a\"]", A::Event, "/", "one", "\"a\"", ""},
        {V::V10x, "42[\"two\",\"a\",{\"b\":1}]", A::Event, "/", "two", "\"a\",{\"b\":1}", ""},
        {V::V10x, "42[\"none\"]", A::Event, "/", "none", "", ""},
        {V::V10x, "420[\"ask\",\"q\"]", A::Event, "/", "ask", "\"q\"", ""},
        {V::V10x, "42/chat,[\"news\",\"hi\"]", A::Event, "/chat", "news", "\"hi\"", ""},
        {V::V10x, "42/chat,0[\"ask\",\"q\"]", A::Event, "/chat", "ask", "\"q\"", ""},
        {V::V10x, "42[\"a]b\",\"c,d]\"]", A::Event, "/", "a]b", "\"c,d]\"", ""},
        {V::V10x, "41/chat", A::Disconnect, "/chat", "", "", ""},
        {V::V10x, "41/chat,", A::Disconnect, "/chat", "", "", ""},
        {V::V10x, "41", A::Disconnect, "/", "", "", ""},
        {V::V10x, "43[\"x\"]", A::None, "/", "", "[\"x\"]", ""},
        {V::V10x, "3", A::None, "", "", "", ""},
        {V::V10x, "2probe", A::Reply, "", "", "", "3probe"},
        {V::V10x, "2", A::Reply, "", "", "", "3"},
        {V::V10x, "3probe", A::Reply, "", "", "", "5"},
        {V::V10x, "6", A::None, "", "", "", ""},
        // Text up to the first NUL.
        {V::V10x, std::string("42[\"a\"]\0junk", 12), A::Event, "/", "a", "", ""},
    };
    // Reply cases check only the reply; None cases with no expected endpoint carry nothing else
    // worth checking.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        const Frame f = decodeFrame(c.frame, c.version);
        EXPECT_EQ(f.action, c.action) << f.problem;
        if (c.action == A::Reply) {
            EXPECT_EQ(f.reply, c.reply);
            continue;
        }
        if (c.action == A::None && c.endpoint.empty()) continue;
        EXPECT_EQ(f.endpoint, c.endpoint);
        EXPECT_EQ(f.name, c.name);
        EXPECT_EQ(f.data, c.data);
    }
}

TEST(SocketIOFrameTest, MalformedFramesAreDroppedWithAReason) {
    // Every frame here is malformed: empty, truncated, wrong arg types, trailing bytes, leading
    // NUL, a 0.9 event that is no object, and 1 MiB (1,048,576-byte) bodies of unclosed brackets
    // or backslashes.
    const std::vector<std::pair<V, std::string>> cases = {
        {V::V10x, ""},       {V::V10x, "4"},          {V::V10x, "42"},         {V::V10x, "42\"a\""},
        {V::V10x, "42["},    {V::V10x, "42[\"a"},     {V::V10x, "42[1,2]"},    {V::V10x, "42[\"a\"]x"},
        {V::V10x, "42[\"a\" \"b\"]"}, {V::V10x, "x"}, {V::V10x, std::string("\0" "42", 3)},
        {V::V10x, "42/chat,"},        {V::V10x, "42[\"a\",]]]]"},
        {V::V09x, ""},       {V::V09x, "5:::{"},      {V::V09x, "5:::"},       {V::V09x, "5:::{\"args\":[]}"},
        {V::V09x, "5:::{\"name\":1}"}, {V::V09x, "5:::{\"name\":\"a\""}, {V::V09x, "5:::{\"name\":\"a\"}x"},
        {V::V09x, "x::"},    {V::V09x, "5:::[\"a\"]"},
        {V::V10x, "42[\"" + std::string(1 << 20, 'n') + "\"," + std::string(1 << 20, '[') + "]"},
        {V::V09x, "5:::{\"name\":\"" + std::string(1 << 20, '\\')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second.substr(0, 40));
        const Frame f = decodeFrame(c.second, c.first);
        // A malformed frame must be dropped and say why, never half-decoded.
        EXPECT_EQ(f.action, Frame::Action::Drop);
        EXPECT_FALSE(f.problem.empty());
    }
}

}  // namespace

namespace {

// The fuzzer's seeds, and every input it ever crashed on (kept in corpus/), read again.
TEST(SocketIOFrameTest, FuzzSeedsAndSavedCrashesAreReadSafely) {
    // The data root must come from the environment; a missing subdirectory is skipped.
    const char* root = std::getenv("GAMEHOST_TEST_DATA");
    ASSERT_NE(root, nullptr);
    int files = 0;
    for (const char* dir : {"seeds", "corpus"}) {
        const std::string path = std::string(root) + "/" + dir;
        DIR* listing = opendir(path.c_str());
        if (!listing) continue;
        while (dirent* entry = readdir(listing)) {
            // Skips ".", ".." and hidden files.
            if (entry->d_name[0] == '.') continue;
            std::ifstream in(path + "/" + entry->d_name, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Each file's bytes go to the fuzz entry point; the test fails only if reading them
            // crashes or too few files were found.
            networkfuzz::run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++files;
        }
        closedir(listing);
    }
    // More than 20 files across both directories, so an empty or wrong data path cannot pass
    // quietly.
    EXPECT_GT(files, 20);
}

}  // namespace
