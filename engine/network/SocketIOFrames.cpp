/*
 * Takes apart what a socket.io server sends without reading any position past the end of the text.
 * readHandshake chooses the protocol by whether the body holds a '}'. It then either reads the 0.9
 * colon fields or splits an Engine.IO payload and parses the open packet with rapidjson.
 * decodeFrame cuts a frame at its first NUL and hands it to the 0.9 or the 1.x decoder. The result
 * is a Frame whose action tells the caller what to do. Both decoders use the small JSON scanners
 * here to find an event's name and arguments as raw text, without building a document.
 */
#include "engine/network/SocketIOFrames.h"

#include <cstdlib>
#include <cstring>

#include <rapidjson/document.h>

namespace engine {
namespace network {
namespace sio {

namespace {

constexpr size_t npos = std::string::npos;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipBlanks(const std::string& text, size_t pos) {
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    return pos;
}

// The position after the JSON string starting at `pos` (a quotation mark); npos when it does not end.
size_t stringEnd(const std::string& text, size_t pos) {
    if (pos >= text.size() || text[pos] != '"') return npos;
    for (size_t i = pos + 1; i < text.size(); ++i) {
        // A backslash skips the next character, so an escaped quotation mark never ends the
        // string: for "a\"b" the scan skips position 3 and returns 6.
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return npos;
}

// The position after the array or object opening at `pos`, brackets counted outside strings;
// npos when it does not close.
size_t containerEnd(const std::string& text, size_t pos) {
    size_t depth = 0;
    for (size_t i = pos; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            const size_t end = stringEnd(text, i);
            if (end == npos) return npos;
            // Setting i to end - 1 lets the loop's increment land just past the closing quotation
            // mark, so brackets inside strings are never counted.
            i = end - 1;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (depth == 0) return npos;
            // The value ends where the depth falls back to zero: for [1,{2}] from 0 the depth goes
            // 1, 2, 1, 0 and the result is 7.
            if (--depth == 0) return i + 1;
        }
    }
    return npos;
}

// The position after the JSON value starting at `pos`; npos when there is none.
size_t valueEnd(const std::string& text, size_t pos) {
    if (pos >= text.size()) return npos;
    const char c = text[pos];
    if (c == '"') return stringEnd(text, pos);
    if (c == '[' || c == '{') return containerEnd(text, pos);
    // Any other value is taken as a bare token that runs to a blank, a comma or a closing bracket:
    // "12," from 0 ends at 2, and an empty token gives npos.
    size_t end = pos;
    while (end < text.size() && !isBlank(text[end]) && text[end] != ',' && text[end] != ']' && text[end] != '}') ++end;
    return end == pos ? npos : end;
}

// A frame that only reports why it was not decoded; all its other fields stay empty.
Frame drop(const std::string& problem) {
    Frame frame;
    frame.action = Frame::Action::Drop;
    frame.problem = problem;
    return frame;
}

// 0.9 event data {"name":"e","args":[...]}: the name without its quotation marks, the args' text
// without the brackets (empty when there are none).
bool readEvent09(const std::string& data, std::string* name, std::string* args) {
    size_t pos = skipBlanks(data, 0);
    if (pos >= data.size() || data[pos] != '{') return false;
    bool named = false;
    args->clear();
    pos = skipBlanks(data, pos + 1);
    // An empty object has no name and is refused.
    if (pos < data.size() && data[pos] == '}') return false;
    while (pos < data.size()) {
        const size_t keyEnd = stringEnd(data, pos);
        if (keyEnd == npos) return false;
        // Keys are taken as the raw text between the quotation marks, with escapes left as they
        // are; when a key repeats, the last "name" or "args" seen wins.
        const std::string key = data.substr(pos + 1, keyEnd - pos - 2);
        pos = skipBlanks(data, keyEnd);
        if (pos >= data.size() || data[pos] != ':') return false;
        const size_t valueStart = skipBlanks(data, pos + 1);
        const size_t end = valueEnd(data, valueStart);
        if (end == npos) return false;
        // Only a string under "name" and an array under "args" are taken, and other kinds under
        // those keys are skipped: {"name":"e","args":[1,2]} gives the name e and the args 1,2.
        if (key == "name" && data[valueStart] == '"') {
            *name = data.substr(valueStart + 1, end - valueStart - 2);
            named = true;
        } else if (key == "args" && data[valueStart] == '[') {
            *args = data.substr(valueStart + 1, end - valueStart - 2);
        }
        pos = skipBlanks(data, end);
        if (pos >= data.size()) return false;
        // The object must end the text, blanks aside, and must have held a name.
        if (data[pos] == '}') return named && skipBlanks(data, pos + 1) == data.size();
        if (data[pos] != ',') return false;
        pos = skipBlanks(data, pos + 1);
    }
    return false;
}

// 1.x event data ["e", args...]: the name without its quotation marks, the args' text after the
// name's comma without the closing bracket.
bool readEvent10(const std::string& data, std::string* name, std::string* args) {
    size_t pos = skipBlanks(data, 0);
    if (pos >= data.size() || data[pos] != '[') return false;
    const size_t close = containerEnd(data, pos);
    // The array must close and must be the whole text, blanks aside.
    if (close == npos || skipBlanks(data, close) != data.size()) return false;
    pos = skipBlanks(data, pos + 1);
    const size_t nameEnd = stringEnd(data, pos);
    // The first element must be a string that ends before the closing bracket.
    if (nameEnd == npos || nameEnd > close - 1) return false;
    *name = data.substr(pos + 1, nameEnd - pos - 2);
    pos = skipBlanks(data, nameEnd);
    // A name alone, as in ["e"]: the position after the blanks is the closing bracket, so args is
    // empty.
    if (pos == close - 1) {
        args->clear();
        return true;
    }
    if (data[pos] != ',') return false;
    *args = data.substr(pos + 1, close - 1 - (pos + 1));
    return true;
}

Frame decode09(const std::string& text) {
    if (text.empty() || !isDigit(text[0])) return drop("no packet type");
    const int type = text[0] - '0';
    // type:id:endpoint:data, the later parts optional.
    std::string rest = text.substr(1);
    // Each find drops one field together with its colon: for 5:1:/chat:{...} the text left is
    // 1:/chat:{...} and then /chat:{...}. A missing colon leaves nothing.
    size_t colon = rest.find(':');
    rest = colon == npos ? std::string() : rest.substr(colon + 1);
    colon = rest.find(':');  // the message id
    rest = colon == npos ? std::string() : rest.substr(colon + 1);
    colon = rest.find(':');
    Frame frame;
    std::string endpoint;
    // Only the colon after the endpoint splits, so data may hold colons. Without that colon the
    // remaining text serves as both endpoint and data: 1::/chat gives the endpoint /chat.
    if (colon != npos) {
        endpoint = rest.substr(0, colon);
        frame.data = rest.substr(colon + 1);
    } else {
        endpoint = rest;
        frame.data = rest;
    }
    // An empty endpoint, as in 3:::hello, is the default one, and the data is hello.
    frame.endpoint = endpoint.empty() ? "/" : endpoint;
    switch (type) {
        case 0:
            frame.action = Frame::Action::Disconnect;
            break;
        case 1:
            frame.action = Frame::Action::Connect;
            break;
        case 3:
            frame.action = Frame::Action::Message;
            break;
        case 4:
            frame.action = Frame::Action::Json;
            break;
        case 5: {
            std::string name;
            std::string args;
            // The event's data is replaced by its args text, so data holds only the arguments.
            if (!readEvent09(frame.data, &name, &args)) return drop("an event without a readable name");
            frame.action = Frame::Action::Event;
            frame.name = name;
            frame.data = args;
            break;
        }
        case 7:
            frame.action = Frame::Action::Error;
            break;
        default:  // heartbeat, ack, noop and the rest
            frame.action = Frame::Action::None;
            break;
    }
    return frame;
}

Frame decode10(const std::string& text) {
    if (text.empty() || !isDigit(text[0])) return drop("no Engine.IO packet type");
    const std::string payload = text.substr(1);
    Frame frame;
    switch (text[0]) {
        // A ping is answered with a pong that carries the same payload: 2probe gives the reply
        // 3probe.
        case '2':  // ping
            frame.action = Frame::Action::Reply;
            frame.reply = "3" + payload;
            return frame;
        case '3':  // pong
            // Only a probe pong gets a reply, the upgrade packet 5; any other pong gives None.
            if (payload == "probe") {
                frame.action = Frame::Action::Reply;
                frame.reply = "5";
            }
            return frame;
        case '4':
            break;
        // Open, close, upgrade, noop and the other Engine.IO types need nothing; these frames
        // leave the endpoint empty.
        default:
            return frame;
    }
    if (payload.empty()) return drop("a message without a socket.io type");
    const char type = payload[0];
    std::string rest = payload.substr(1);
    frame.endpoint = "/";
    // A namespace follows the type up to a comma: 42/chat,["e"] gives the endpoint /chat and the
    // data ["e"], while 40/chat, with no comma, leaves the data empty.
    if (!rest.empty() && rest[0] == '/') {
        const size_t comma = rest.find(',');
        frame.endpoint = rest.substr(0, comma);
        rest = comma == npos ? std::string() : rest.substr(comma + 1);
    }
    frame.data = rest;
    switch (type) {
        case '0':
            frame.action = Frame::Action::Connect;
            break;
        case '1':
            frame.action = Frame::Action::Disconnect;
            break;
        case '2': {
            // An ack id (the server waits for an answer, which is never sent) comes before the data.
            size_t start = 0;
            while (start < rest.size() && isDigit(rest[start])) ++start;
            std::string name;
            std::string args;
            // For 4212["e"] the digits 12 are skipped before the array is read.
            if (!readEvent10(rest.substr(start), &name, &args)) return drop("an event without a readable name");
            frame.action = Frame::Action::Event;
            frame.name = name;
            frame.data = args;
            break;
        }
        case '4':
            frame.action = Frame::Action::Error;
            break;
        default:  // acks and binary packets
            frame.action = Frame::Action::None;
            break;
    }
    return frame;
}

// How many UTF-16 units the UTF-8 bytes from `pos` hold, up to `units` of them: the position
// after them (npos when the text ends first).
size_t advanceUnits(const std::string& text, size_t pos, size_t units) {
    while (units > 0) {
        if (pos >= text.size()) return npos;
        const unsigned char lead = static_cast<unsigned char>(text[pos]);
        size_t length = 1;
        size_t count = 1;
        // A four-byte sequence is one character that UTF-16 writes as two units. One-, two- and
        // three-byte sequences count one unit, and so does each stray continuation byte. For
        // example, é takes two bytes and counts as one unit.
        if (lead >= 0xF0) {
            length = 4;
            count = 2;
        } else if (lead >= 0xE0) {
            length = 3;
        } else if (lead >= 0xC0) {
            length = 2;
        }
        // A length that would end in the middle of a two-unit character does not fit the text, so
        // it is refused.
        if (count > units) return npos;
        units -= count;
        pos += length;
    }
    // The last sequence may claim bytes past the end, and this check refuses that.
    return pos <= text.size() ? pos : npos;
}

// "<length>:<packet>" repeated; false when the text is not in that form.
bool splitPayload(const std::string& body, std::vector<std::string>* packets) {
    size_t pos = 0;
    while (pos < body.size()) {
        size_t digits = pos;
        size_t length = 0;
        while (digits < body.size() && isDigit(body[digits])) {
            length = length * 10 + static_cast<size_t>(body[digits] - '0');
            // Each unit takes at least one byte, so a length above the body's size cannot fit;
            // stopping here also keeps the sum from overflowing.
            if (length > body.size()) return false;
            ++digits;
        }
        // The digits must be followed by a colon inside the body: 2:40 reads the packet 40, while
        // 40 alone or 2x is not a payload.
        if (digits == pos || digits >= body.size() || body[digits] != ':') return false;
        const size_t start = digits + 1;
        const size_t end = advanceUnits(body, start, length);
        if (end == npos) return false;
        packets->push_back(body.substr(start, end - start));
        pos = end;
    }
    // An empty body has no packets and is refused; a zero-length packet, as in 0:, is kept as an
    // empty string.
    return !packets->empty();
}

bool readOpenPacket(const std::string& json, Handshake* out) {
    // The server's text is parsed without recursing once per level of nesting, so no answer can
    // exhaust the stack; only the top-level members are read afterwards.
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag>(json.data(), json.size());
    if (document.HasParseError() || !document.IsObject()) return false;
    auto sid = document.FindMember("sid");
    // The sid must be a non-empty string; without it the answer cannot be read.
    if (sid == document.MemberEnd() || !sid->value.IsString() || sid->value.GetStringLength() == 0) return false;
    out->sid.assign(sid->value.GetString(), sid->value.GetStringLength());
    out->heartbeat = 0;
    auto interval = document.FindMember("pingInterval");
    if (interval != document.MemberEnd() && interval->value.IsNumber()) {
        const double ms = interval->value.GetDouble();
        // Only an interval above 0 and below a day (86400000 ms) is kept, truncated to whole
        // milliseconds. For example, 25000 stays 25000, while any other value or a non-number
        // gives 0, as when the member is absent.
        out->heartbeat = ms > 0 && ms < 86400000.0 ? static_cast<int>(ms) : 0;
    }
    return true;
}

}  // namespace

Handshake readHandshake(const std::string& body) {
    Handshake handshake;
    // A 0.9 answer holds no JSON, so any '}' marks a 1.x answer.
    if (body.find('}') == npos) {
        handshake.version = SocketIOPacket::Version::V09x;
        const size_t colon = body.find(':');
        handshake.sid = body.substr(0, colon);
        if (colon == npos || handshake.sid.empty() ||
            handshake.sid.find_first_of(std::string(" \t\r\n\0", 5)) != npos) {
            handshake.sid.clear();
            handshake.error = "the handshake answer cannot be read";
            return handshake;
        }
        const size_t second = colon + 1;
        long heartbeat = 0;
        // The heartbeat is the digits right after the first colon, capped at a day in seconds:
        // abc:25:60:websocket gives the sid abc and 25. A non-digit there gives 0, and the answer
        // still reads.
        for (size_t i = second; i < body.size() && isDigit(body[i]); ++i) {
            heartbeat = heartbeat * 10 + (body[i] - '0');
            // Stopping once past the cap keeps the sum from overflowing.
            if (heartbeat > 86400) break;
        }
        handshake.heartbeat = heartbeat > 86400 ? 86400 : static_cast<int>(heartbeat);
        handshake.ok = true;
        return handshake;
    }
    handshake.version = SocketIOPacket::Version::V10x;
    std::vector<std::string> packets;
    bool read = false;
    // For a well-formed payload whose first packet is the open packet, the JSON after its 0 is
    // read. The packets after it are kept as frames for the client to decode.
    if (splitPayload(body, &packets) && !packets.front().empty() && packets.front()[0] == '0') {
        read = readOpenPacket(packets.front().substr(1), &handshake);
        if (read) handshake.frames.assign(packets.begin() + 1, packets.end());
    } else {
        // Not a payload: the open packet's object alone.
        const size_t open = body.find('{');
        const size_t close = body.rfind('}');
        // Takes the text from the first '{' to the last '}', so any text around the object is
        // ignored.
        if (open != npos && close != npos && close > open) read = readOpenPacket(body.substr(open, close - open + 1), &handshake);
    }
    // A failed read leaves ok false with sid and frames empty, so only version and error carry
    // information.
    if (!read) {
        handshake.sid.clear();
        handshake.frames.clear();
        handshake.error = "the handshake answer cannot be read";
        return handshake;
    }
    handshake.ok = true;
    return handshake;
}

Frame decodeFrame(const std::string& frame, SocketIOPacket::Version version) {
    const size_t nul = frame.find('\0');
    const std::string text = nul == npos ? frame : frame.substr(0, nul);
    // A frame that is empty, or starts with a NUL, is dropped before either decoder sees it.
    if (text.empty()) return drop("an empty frame");
    return version == SocketIOPacket::Version::V09x ? decode09(text) : decode10(text);
}

}  // namespace sio
}  // namespace network
}  // namespace engine
