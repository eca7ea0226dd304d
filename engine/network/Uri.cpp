#include "engine/network/Uri.h"

#include <cctype>

namespace engine {
namespace network {

namespace {

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

// The patterns' "." takes no line break, so any part matched by ".*" (the fragment, and the path
// after an authority) is rejected or read another way when this finds one.
bool hasLineBreak(const std::string& text, size_t from) {
    for (size_t i = from; i < text.size(); ++i) {
        if (isLineBreak(text[i])) return true;
    }
    return false;
}

bool isSchemeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-';
}

struct HostPort {
    std::string host;
    std::string port;
};

// (\[[^\]]*\]|[^\[:]*)(?::(\d*))? over the whole text.
bool matchHostPort(const std::string& text, HostPort* out) {
    // end stays 0 when the text is no bracket literal or has no ']' at all. Then the [^\[:]*
    // branch applies: "[::1" stops at index 0, gives an empty host, and fails because '[' is not
    // ':'. "[::1]:80" gives end 5, host "[::1]" and port "80".
    size_t end = 0;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close != std::string::npos) {
            end = close + 1;
        }
    }
    if (end == 0) {
        // [^\[:]*: up to the first '[' or ':'.
        const size_t stop = text.find_first_of("[:");
        end = stop == std::string::npos ? text.size() : stop;
    }
    out->host = text.substr(0, end);
    if (end == text.size()) {
        out->port.clear();
        return true;
    }
    // The whole text must match, so any character other than ':' after the host fails. For example
    // "a[b" stops at '[' and returns false.
    if (text[end] != ':') return false;
    // Zero digits pass, so "h:" yields an empty port, which parse treats as no port at all.
    for (size_t i = end + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    out->port = text.substr(end + 1);
    return true;
}

struct Authority {
    std::string user;
    std::string password;
    HostPort hostPort;
};

// (?:([^@:]*)(?::([^@]*))?@)?<host and port> over the whole text.
bool matchAuthority(const std::string& text, Authority* out) {
    // The user-info branch is tried first. If it has no '@' or its remainder is no valid host and
    // port, the code falls back to reading the whole text as host and port, as the regex would do
    // when the optional group is absent. "u:p@h:1" gives user "u", password "p", host "h" and port
    // "1". "h:1" has no '@' after its ':', so it falls through.
    const size_t userEnd = text.find_first_of("@:");
    if (userEnd != std::string::npos) {
        size_t rest = std::string::npos;
        std::string password;
        if (text[userEnd] == '@') {
            rest = userEnd + 1;
        } else {
            const size_t at = text.find('@', userEnd + 1);
            if (at != std::string::npos) {
                password = text.substr(userEnd + 1, at - userEnd - 1);
                rest = at + 1;
            }
        }
        if (rest != std::string::npos && matchHostPort(text.substr(rest), &out->hostPort)) {
            out->user = text.substr(0, userEnd);
            out->password = password;
            return true;
        }
    }
    out->user.clear();
    out->password.clear();
    return matchHostPort(text, &out->hostPort);
}

// Decimal digits as a port: false above 65535, however many digits.
bool portValue(const std::string& digits, uint16_t* port) {
    // The check after each digit keeps value at most 655359, so any number of digits fits in 32
    // bits. "65536" fails on its fifth digit, and "00080" yields 80. Only digits arrive here, as
    // matchHostPort checked them.
    uint32_t value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535) return false;
    }
    *port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

Uri Uri::parse(const std::string& input) {
    Uri uri;
    if (input.empty()) return uri;
    const bool ownScheme = input.find("://") != std::string::npos;
    const std::string text = ownScheme ? input : "abc://" + input;

    // Scheme: a letter, then scheme characters, then ':'.
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return Uri();
    size_t pos = 1;
    while (pos < text.size() && isSchemeChar(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] != ':') return Uri();
    const std::string scheme = text.substr(0, pos);
    ++pos;

    // ([^?#]*)(?:\?([^#]*))?(?:#(.*))?
    size_t stop = text.find_first_of("?#", pos);
    const std::string rest = text.substr(pos, stop == std::string::npos ? std::string::npos : stop - pos);
    std::string query;
    std::string fragment;
    // The query runs up to the next '#', and stop then moves to that '#' (or npos), so the
    // fragment check below sees only a '#'.
    if (stop != std::string::npos && text[stop] == '?') {
        const size_t hash = text.find('#', stop + 1);
        query = text.substr(stop + 1, hash == std::string::npos ? std::string::npos : hash - stop - 1);
        stop = hash;
    }
    if (stop != std::string::npos) {
        // '#' here; "." takes no line break.
        if (hasLineBreak(text, stop + 1)) return Uri();
        fragment = text.substr(stop + 1);
    }

    if (ownScheme) {
        uri._scheme = scheme;
        for (char& c : uri._scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The scheme is lowercased first, so "WSS" and "HTTPS" also count as secure.
        uri._isSecure = uri._scheme == "https" || uri._scheme == "wss";
    }

    // //([^/]*)(/.*)?
    bool authorityForm = rest.size() >= 2 && rest[0] == '/' && rest[1] == '/';
    size_t slash = std::string::npos;
    if (authorityForm) {
        slash = rest.find('/', 2);
        // A line break after the path's '/' stops "(/.*)" from matching. The authority form then
        // fails, and the whole rest, "//" included, becomes the path with hasAuthority false.
        if (slash != std::string::npos && hasLineBreak(rest, slash)) authorityForm = false;
    }
    if (authorityForm) {
        const std::string authorityText = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        Authority authority;
        if (!matchAuthority(authorityText, &authority)) return Uri();
        // An empty port skips the range check and leaves _port at 0, the same as an explicit ":0".
        if (!authority.hostPort.port.empty() && !portValue(authority.hostPort.port, &uri._port)) return Uri();
        uri._hasAuthority = true;
        uri._username = authority.user;
        uri._password = authority.password;
        uri._host = authority.hostPort.host;
        uri._path = slash == std::string::npos ? std::string() : rest.substr(slash);
    } else {
        uri._hasAuthority = false;
        uri._path = rest;
    }
    uri._query = query;
    uri._fragment = fragment;
    uri._isValid = true;

    // The authority is rebuilt rather than copied, so port 0 is dropped: "u:p@h:0" rebuilds as
    // "u:p@h". A user with no password gives "u@h".
    if (!uri._username.empty() || !uri._password.empty()) {
        uri._authority = uri._username;
        if (!uri._password.empty()) uri._authority += ":" + uri._password;
        uri._authority += "@";
    }
    uri._authority += uri._host;
    if (uri._port != 0) uri._authority += ":" + std::to_string(uri._port);

    uri._fullPath = uri._path;
    if (!uri._query.empty()) uri._fullPath += "?" + uri._query;
    if (!uri._fragment.empty()) uri._fullPath += "#" + uri._fragment;

    // A host starting with '[' can only come from the bracket branch, so it ends in ']'. "[::1]"
    // becomes "::1".
    if (!uri._host.empty() && uri._host[0] == '[') {
        uri._bareHost = uri._host.size() >= 2 ? uri._host.substr(1, uri._host.size() - 2) : std::string();
    } else {
        uri._bareHost = uri._host;
    }
    return uri;
}

}  // namespace network
}  // namespace engine
