/*
 * Parses URL text into a ParsedUrl with a character-by-character state machine. parseUrl first
 * trims surrounding spaces and control characters and drops inner tabs and newlines, then moves a
 * pointer through the text one State at a time, with kEnd standing for the position after the last
 * character. A state may step the pointer back to reread a character in the next state or rewind
 * it to reparse an earlier stretch. Hosts pass through parseHost, which lowercases domains and
 * rewrites numeric ones as dotted IPv4, and paths become segments with dot segments resolved. Each
 * part is percent-encoded with its own EncodeSet while copied; href and path join the parts back
 * into text, and percentDecode reverses the encoding.
 */
#include "engine/storage/UrlParser.h"

#include <cstdint>
#include <cstdlib>

namespace engine {

namespace {

// Characters are read as unsigned bytes 0..255, so this value can never equal one.
constexpr int kEnd = -1;  // past the last character

bool isAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isHexDigit(int c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// ASCII only, independent of the C locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Meant for characters that passed isHexDigit: 'C' gives 12, '7' gives 7.
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    return lower(c) - 'a' + 10;
}

// An explicit port equal to this value is dropped by parseUrl; -1 for schemes without a default.
int defaultPort(const std::string& scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return -1;
}

bool isSpecialScheme(const std::string& scheme) {
    // file plus the five schemes with a default port are special: backslashes act as separators, a
    // host is required and domains are lowercased.
    return scheme == "file" || defaultPort(scheme) >= 0;
}

// The characters each part of a URL percent-encodes (bytes beyond ASCII always).
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// The sets grow from one another: Query builds on C0Control, SpecialQuery adds the single quote,
// Path adds ?, `, { and }, and Userinfo adds more on top of Path; Fragment has its own short list.
bool inSet(unsigned char c, EncodeSet set) {
    // Controls, DEL and every byte from 0x80 up are encoded whatever the set.
    if (c < 0x20 || c >= 0x7F) return true;
    switch (set) {
        case EncodeSet::C0Control: return false;
        case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery: return inSet(c, EncodeSet::Query) || c == '\'';
        case EncodeSet::Path: return inSet(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
        case EncodeSet::Userinfo:
            return inSet(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                   c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
    }
    // Reached only for a value outside the enum.
    return false;
}

// A space in a path becomes %20 and the byte 0xE9 becomes %E9; digits are written in uppercase.
void appendEncoded(std::string* out, char c, EncodeSet set) {
    static const char* const kHex = "0123456789ABCDEF";
    const unsigned char byte = static_cast<unsigned char>(c);
    if (!inSet(byte, set)) {
        *out += c;
        return;
    }
    *out += '%';
    *out += kHex[byte >> 4];
    *out += kHex[byte & 15];
}

// A dot segment also counts when written as an escape, in either case.
bool isSingleDot(const std::string& s) { return s == "." || s == "%2e" || s == "%2E"; }

bool isDoubleDot(const std::string& s) {
    if (s == "..") return true;
    // Only 4 (.%2e, %2e.) or 6 (%2e%2e) characters can spell an escaped double dot, so other
    // lengths stop early.
    if (s.size() != 4 && s.size() != 6) return false;
    std::string folded;
    for (char c : s) folded += lower(c);
    return folded == ".%2e" || folded == "%2e." || folded == "%2e%2e";
}

// normalizedOnly accepts only the "C:" form; otherwise "C|" counts too, and the Path state
// rewrites its bar to a colon.
bool isWindowsDriveLetter(const std::string& s, bool normalizedOnly) {
    return s.size() == 2 && isAlpha(s[0]) && (s[1] == ':' || (!normalizedOnly && s[1] == '|'));
}

// Whether the text from `at` starts with a drive letter followed by the end or a separator.
bool startsWithWindowsDriveLetter(const std::string& text, size_t at) {
    if (text.size() < at + 2) return false;
    if (!isWindowsDriveLetter(text.substr(at, 2), false)) return false;
    if (text.size() == at + 2) return true;
    const char c = text[at + 2];
    // For "c|/x" at 0 this is true; for "cd/x" it is false.
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Characters that end or split a host, so none may appear in one.
bool isForbiddenHostCodePoint(unsigned char c) {
    switch (c) {
        case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
        case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default: return false;
    }
}

bool isForbiddenDomainCodePoint(unsigned char c) {
    // Domains also refuse every control character, '%' (checked after decoding) and DEL.
    return isForbiddenHostCodePoint(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// One part of an IPv4 address (decimal, octal with a leading 0, hexadecimal with 0x); false when
// it is none.
bool parseIpv4Number(std::string text, uint64_t* value) {
    if (text.empty()) return false;
    int radix = 10;
    // "0x1F" reads as hex 31, "017" as octal 15, and a lone "0" stays decimal.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text = text.substr(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        text = text.substr(1);
        radix = 8;
    }
    // Only a bare "0x" or "0X" arrives here empty; it reads as 0.
    if (text.empty()) {
        *value = 0;
        return true;
    }
    uint64_t result = 0;
    for (char c : text) {
        int digit;
        if (radix == 16 && isHexDigit(c)) digit = hexValue(c);
        else if (radix == 10 && isDigit(c)) digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        else return false;
        result = result * radix + static_cast<uint64_t>(digit);
        // Rejecting at once past this bound also keeps result * radix far below 64-bit overflow.
        if (result > 0xFFFFFFFFull * 256) return false;  // too large for any part
    }
    *value = result;
    return true;
}

// Empty parts are kept: "a..b" gives a, an empty part and b, and "" gives one empty part, so the
// result is never empty.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// Decides whether the host must be an IPv4 address: "example.1" must, so parseIpv4 then rejects
// it, while "1.example" need not.
bool endsInANumber(const std::string& host) {
    std::vector<std::string> parts = split(host, '.');
    // One trailing dot is allowed, as in "10.0.0.1.".
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string& last = parts.back();
    if (!last.empty()) {
        bool digits = true;
        for (char c : last) digits = digits && isDigit(c);
        if (digits) return true;
    }
    uint64_t ignored;
    // A last label such as "0x" or "0x1f" counts too; octal labels already passed the all-digits
    // test.
    return parseIpv4Number(last, &ignored) && last.size() >= 2 && last[0] == '0' && lower(last[1]) == 'x';
}

bool parseIpv4(const std::string& host, std::string* out) {
    std::vector<std::string> parts = split(host, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    // More than four parts can never be an address.
    if (parts.size() > 4) return false;
    std::vector<uint64_t> numbers;
    for (const std::string& part : parts) {
        uint64_t n;
        if (!parseIpv4Number(part, &n)) return false;
        numbers.push_back(n);
    }
    // Every part but the last must fit one byte.
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return false;
    uint64_t limit = 1;
    for (size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
    if (numbers.back() >= limit) return false;
    uint64_t address = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        uint64_t factor = 1;
        // Part i lands in byte 3 - i from the right, so the first part is always the top byte.
        for (size_t k = 0; k < 3 - i; ++k) factor *= 256;
        address += numbers[i] * factor;
    }
    *out = std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
    return true;
}

// The host as the URL keeps it; false when it is none.
bool parseHost(const std::string& input, bool special, std::string* out) {
    // A bracketed host is kept as written, lowercased; each character is checked against hex
    // digits, colons, dots and the brackets.
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return false;
        out->clear();
        for (char c : input) {
            if (!isHexDigit(c) && c != ':' && c != '.' && c != '[' && c != ']') return false;
            *out += lower(c);
        }
        return true;
    }
    // Hosts of non-special schemes are neither decoded nor lowercased; controls and non-ASCII
    // bytes are encoded.
    if (!special) {
        out->clear();
        for (char c : input) {
            if (isForbiddenHostCodePoint(static_cast<unsigned char>(c))) return false;
            appendEncoded(out, c, EncodeSet::C0Control);
        }
        return true;
    }
    // Escapes are decoded before the checks, so an encoded forbidden character is refused like a
    // plain one.
    const std::string decoded = percentDecode(input);
    std::string domain;
    for (char c : decoded) {
        if (isForbiddenDomainCodePoint(static_cast<unsigned char>(c))) return false;
        domain += lower(c);
    }
    if (domain.empty()) return false;
    if (endsInANumber(domain)) return parseIpv4(domain, out);
    *out = domain;
    return true;
}

enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
    SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
    PathStart, Path, OpaquePath, Query, Fragment,
};

void shortenPath(ParsedUrl* url) {
    // A file URL whose only segment is a drive letter such as "C:" keeps it, so ".." cannot climb
    // above the drive.
    if (url->scheme == "file" && url->segments.size() == 1 && isWindowsDriveLetter(url->segments[0], true)) return;
    if (!url->segments.empty()) url->segments.pop_back();
}

// Leading and trailing spaces and control characters go; tabs and newlines go anywhere.
std::string cleaned(const std::string& input) {
    size_t start = 0;
    size_t end = input.size();
    while (start < end && static_cast<unsigned char>(input[start]) <= 0x20) ++start;
    while (end > start && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    std::string text;
    for (size_t i = start; i < end; ++i)
        if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') text += input[i];
    return text;
}

}  // namespace

bool ParsedUrl::isSpecial() const { return isSpecialScheme(scheme); }

// Segments a and b give "/a/b"; no segments give an empty path.
std::string ParsedUrl::path() const {
    if (hasOpaquePath) return opaquePath;
    std::string text;
    for (const std::string& segment : segments) text += "/" + segment;
    return text;
}

std::string ParsedUrl::href() const {
    std::string text = scheme + ":";
    if (hasHost) {
        text += "//";
        if (!username.empty() || !password.empty()) {
            text += username;
            if (!password.empty()) text += ":" + password;
            text += "@";
        }
        text += host;
        // port holds -1 when absent or equal to the scheme's default, so such a port is not
        // written.
        if (port >= 0) text += ":" + std::to_string(port);
    } else if (!hasOpaquePath && segments.size() > 1 && segments[0].empty()) {
        text += "/.";
    }
    text += path();
    if (hasQuery) text += "?" + query;
    if (hasFragment) text += "#" + fragment;
    return text;
}

// The path with its escapes decoded, for file-system use: "%20" gives a space.
std::string ParsedUrl::filePath() const { return percentDecode(path()); }

std::string percentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits after it is copied unchanged, as in "a%2".
        if (text[i] == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Returns false and leaves *out untouched when the text is no URL; base resolves relative input
// and may be null.
bool parseUrl(const std::string& input, const ParsedUrl* base, ParsedUrl* out) {
    const std::string text = cleaned(input);
    ParsedUrl url;
    State state = State::SchemeStart;
    std::string buffer;
    // These carry over between '@' signs: "a:b@c@d" gives user a, password b%40c and host d.
    bool atSignSeen = false;
    // Colons inside brackets belong to the address, not the port.
    bool insideBrackets = false;
    bool passwordTokenSeen = false;
    const int length = static_cast<int>(text.size());
    // True when the character after pointer is c.
    auto remainingStartsWith = [&](int pointer, char c) { return pointer + 1 < length && text[pointer + 1] == c; };

    // The pointer runs one past the end so each state sees kEnd once; a state that does --pointer
    // makes the loop reread the same character in its new state.
    for (int pointer = 0; pointer <= length; ++pointer) {
        const int c = pointer < length ? static_cast<unsigned char>(text[pointer]) : kEnd;
        // Follows the scheme found so far; while none is set this is false.
        const bool special = url.isSpecial();
        switch (state) {
            case State::SchemeStart:
                if (c != kEnd && isAlpha(c)) {
                    buffer += lower(static_cast<char>(c));
                    state = State::Scheme;
                } else {
                    state = State::NoScheme;
                    // The same first character is reread in NoScheme.
                    --pointer;
                }
                break;
            case State::Scheme:
                if (c != kEnd && (isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) {
                    buffer += lower(static_cast<char>(c));
                } else if (c == ':') {
                    url.scheme = buffer;
                    buffer.clear();
                    if (url.scheme == "file") {
                        state = State::File;
                    } else if (url.isSpecial() && base && base->scheme == url.scheme) {
                        state = State::SpecialRelativeOrAuthority;
                    } else if (url.isSpecial()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remainingStartsWith(pointer, '/')) {
                        state = State::PathOrAuthority;
                        ++pointer;
                    } else {
                        url.hasOpaquePath = true;
                        state = State::OpaquePath;
                    }
                } else {
                    buffer.clear();
                    state = State::NoScheme;
                    // Not a scheme after all: -1 becomes 0 after the loop's ++, so the whole text
                    // is reread as relative.
                    pointer = -1;  // start over
                }
                break;
            case State::NoScheme:
                // Relative input needs a base, and against a base with an opaque path only a
                // fragment can be added.
                if (!base || (base->hasOpaquePath && c != '#')) return false;
                if (base->hasOpaquePath && c == '#') {
                    url.scheme = base->scheme;
                    url.hasOpaquePath = true;
                    url.opaquePath = base->opaquePath;
                    url.query = base->query;
                    url.hasQuery = base->hasQuery;
                    url.hasFragment = true;
                    state = State::Fragment;
                } else if (base->scheme != "file") {
                    state = State::Relative;
                    --pointer;
                } else {
                    state = State::File;
                    --pointer;
                }
                break;
            case State::SpecialRelativeOrAuthority:
                if (c == '/' && remainingStartsWith(pointer, '/')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++pointer;
                } else {
                    state = State::Relative;
                    --pointer;
                }
                break;
            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --pointer;
                }
                break;
            case State::Relative:
                url.scheme = base->scheme;
                if (c == '/' || (url.isSpecial() && c == '\\')) {
                    state = State::RelativeSlash;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.hasHost = base->hasHost;
                    url.port = base->port;
                    url.segments = base->segments;
                    url.query = base->query;
                    url.hasQuery = base->hasQuery;
                    if (c == '?') {
                        url.query.clear();
                        url.hasQuery = true;
                        state = State::Query;
                    } else if (c == '#') {
                        url.hasFragment = true;
                        state = State::Fragment;
                    } else if (c != kEnd) {
                        url.query.clear();
                        url.hasQuery = false;
                        // Drops the base's last segment so the new text takes its place.
                        shortenPath(&url);
                        state = State::Path;
                        --pointer;
                    }
                }
                break;
            case State::RelativeSlash:
                // Two slashes start a new authority; "/x" keeps the base's host and replaces the
                // path.
                if (special && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.hasHost = base->hasHost;
                    url.port = base->port;
                    state = State::Path;
                    --pointer;
                }
                break;
            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && remainingStartsWith(pointer, '/')) ++pointer;
                else --pointer;
                break;
            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --pointer;
                }
                break;
            case State::Authority:
                if (c == '@') {
                    // An earlier '@' belongs to the credentials, so it is put back as %40.
                    if (atSignSeen) buffer = "%40" + buffer;
                    atSignSeen = true;
                    for (char b : buffer) {
                        // Only the first colon splits user from password; later colons are encoded
                        // into the password.
                        if (b == ':' && !passwordTokenSeen) {
                            passwordTokenSeen = true;
                            continue;
                        }
                        appendEncoded(passwordTokenSeen ? &url.password : &url.username, b, EncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (c == kEnd || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (atSignSeen && buffer.empty()) return false;
                    // Rewinds to the first character after the last '@' so Host rereads just that
                    // text; the extra 1 offsets the loop's ++.
                    pointer -= static_cast<int>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Host:
                if (c == ':' && !insideBrackets) {
                    // A port needs a host before its colon.
                    if (buffer.empty()) return false;
                    if (!parseHost(buffer, special, &url.host)) return false;
                    url.hasHost = true;
                    buffer.clear();
                    state = State::Port;
                } else if (c == kEnd || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    --pointer;
                    // Special schemes need a host; other schemes may keep an empty one.
                    if (special && buffer.empty()) return false;
                    url.hasHost = true;
                    if (!buffer.empty() && !parseHost(buffer, special, &url.host)) return false;
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') insideBrackets = true;
                    if (c == ']') insideBrackets = false;
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Port:
                if (c != kEnd && isDigit(c)) {
                    buffer += static_cast<char>(c);
                    if (buffer.size() > 8) return false;
                } else if (c == kEnd || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (!buffer.empty()) {
                        const long port = std::strtol(buffer.c_str(), nullptr, 10);
                        if (port > 65535) return false;
                        url.port = port == defaultPort(url.scheme) ? -1 : static_cast<int>(port);
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --pointer;
                } else {
                    // Any other character in the port fails the whole URL.
                    return false;
                }
                break;
            case State::File:
                url.scheme = "file";
                url.host.clear();
                // Every file URL gets a host, empty unless set later.
                url.hasHost = true;
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base && base->scheme == "file") {
                    url.host = base->host;
                    url.segments = base->segments;
                    url.query = base->query;
                    url.hasQuery = base->hasQuery;
                    if (c == '?') {
                        url.query.clear();
                        url.hasQuery = true;
                        state = State::Query;
                    } else if (c == '#') {
                        url.hasFragment = true;
                        state = State::Fragment;
                    } else if (c != kEnd) {
                        url.query.clear();
                        url.hasQuery = false;
                        // Input starting with a drive letter replaces the base path instead of
                        // being resolved against it.
                        if (!startsWithWindowsDriveLetter(text, static_cast<size_t>(pointer))) shortenPath(&url);
                        else url.segments.clear();
                        state = State::Path;
                        --pointer;
                    }
                } else {
                    state = State::Path;
                    --pointer;
                }
                break;
            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    if (base && base->scheme == "file") {
                        url.host = base->host;
                        if (!startsWithWindowsDriveLetter(text, static_cast<size_t>(pointer)) &&
                            !base->segments.empty() && isWindowsDriveLetter(base->segments[0], true))
                            url.segments.push_back(base->segments[0]);
                    }
                    state = State::Path;
                    --pointer;
                }
                break;
            case State::FileHost:
                if (c == kEnd || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    // A host such as "C:" or "C|" is a drive letter: the buffer is kept and
                    // becomes the path's first segment.
                    if (isWindowsDriveLetter(buffer, false)) {
                        state = State::Path;  // the buffer is the path's first segment
                    } else if (buffer.empty()) {
                        url.host.clear();
                        state = State::PathStart;
                    } else {
                        if (!parseHost(buffer, true, &url.host)) return false;
                        // localhost is stored as the empty host.
                        if (url.host == "localhost") url.host.clear();
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::PathStart:
                if (special) {
                    // Special paths always begin with a separator, consumed here when present.
                    state = State::Path;
                    if (c != '/' && c != '\\') --pointer;
                } else if (c == '?') {
                    url.hasQuery = true;
                    state = State::Query;
                } else if (c == '#') {
                    url.hasFragment = true;
                    state = State::Fragment;
                } else if (c != kEnd) {
                    state = State::Path;
                    if (c != '/') --pointer;
                }
                break;
            case State::Path:
                // A segment ends at a separator, '?', '#' or the end, and is resolved there.
                if (c == kEnd || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special && c == '\\');
                    // ".." removes the last segment, and at the end it leaves an empty one so the
                    // path ends in '/': "/a/b/.." gives /a/.
                    if (isDoubleDot(buffer)) {
                        shortenPath(&url);
                        if (!slash) url.segments.push_back(std::string());
                    } else if (isSingleDot(buffer) && !slash) {
                        url.segments.push_back(std::string());
                    } else if (!isSingleDot(buffer)) {
                        // A drive letter as the first file segment is normalized, "C|" becoming
                        // "C:".
                        if (url.scheme == "file" && url.segments.empty() && isWindowsDriveLetter(buffer, false))
                            buffer[1] = ':';
                        url.segments.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.hasQuery = true;
                        state = State::Query;
                    } else if (c == '#') {
                        url.hasFragment = true;
                        state = State::Fragment;
                    }
                } else {
                    // Characters are encoded while buffered, which is why the dot tests also look
                    // for escaped forms.
                    appendEncoded(&buffer, static_cast<char>(c), EncodeSet::Path);
                }
                break;
            case State::OpaquePath:
                if (c == '?') {
                    url.hasQuery = true;
                    state = State::Query;
                } else if (c == '#') {
                    url.hasFragment = true;
                    state = State::Fragment;
                } else if (c != kEnd) {
                    // Opaque paths encode only controls and non-ASCII bytes.
                    appendEncoded(&url.opaquePath, static_cast<char>(c), EncodeSet::C0Control);
                }
                break;
            case State::Query:
                if (c == '#') {
                    url.hasFragment = true;
                    state = State::Fragment;
                } else if (c != kEnd) {
                    // Special schemes also encode the single quote in queries.
                    appendEncoded(&url.query, static_cast<char>(c), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
                }
                break;
            case State::Fragment:
                if (c != kEnd) appendEncoded(&url.fragment, static_cast<char>(c), EncodeSet::Fragment);
                break;
        }
    }
    *out = url;
    return true;
}

}  // namespace engine
