#pragma once

// A URL split into its parts: scheme, user name and password, host, port, path, query and
// fragment, with the authority and the full path rebuilt from them. A text without "://" is read
// as if it had a scheme (which then stays empty). The grammar is that of the three patterns
//
//   URL:                 ([a-zA-Z][a-zA-Z0-9+.-]*):([^?#]*)(?:\?([^#]*))?(?:#(.*))?
//   authority and path:  //([^/]*)(/.*)?
//   authority:           (?:([^@:]*)(?::([^@]*))?@)?(\[[^\]]*\]|[^\[:]*)(?::(\d*))?
//
// each matching the whole text ("." takes no line break), read by a hand-written scanner: a text
// of any length is parsed in one pass without recursion. A port above 65535 fails the parse.

#include <cstdint>
#include <string>

namespace engine {
namespace network {

class Uri {
public:
    Uri() = default;

    // The parts of `text`; on any failure the cleared value (isValid false). Never throws.
    static Uri parse(const std::string& text);

    void clear() { *this = Uri(); }

    bool isValid() const { return _isValid; }
    bool isSecure() const { return _isSecure; }
    const std::string& getScheme() const { return _scheme; }
    const std::string& getUsername() const { return _username; }
    const std::string& getPassword() const { return _password; }
    // As written; an IPv6 literal with its brackets.
    const std::string& getHost() const { return _host; }
    const std::string& getBareHost() const { return _bareHost; }
    bool hasAuthority() const { return _hasAuthority; }
    // 0 when the text gave none.
    uint16_t getPort() const { return _port; }
    // [user[:password]@]host[:port]
    const std::string& getAuthority() const { return _authority; }
    const std::string& getPath() const { return _path; }
    const std::string& getQuery() const { return _query; }
    const std::string& getFragment() const { return _fragment; }
    // path[?query][#fragment]
    const std::string& getFullPath() const { return _fullPath; }

private:
    bool _isValid = false;
    bool _isSecure = false;
    std::string _scheme;
    std::string _username;
    std::string _password;
    std::string _host;
    std::string _bareHost;
    bool _hasAuthority = false;
    uint16_t _port = 0;
    std::string _authority;
    std::string _fullPath;
    std::string _path;
    std::string _query;
    std::string _fragment;
};

}  // namespace network
}  // namespace engine
