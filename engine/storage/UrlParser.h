#pragma once

// URLs as a browser parses them: the text is cleaned (leading and trailing spaces and control
// characters stripped, tabs and newlines removed anywhere), the scheme is lower-cased, special
// schemes (http, https, ws, wss, ftp, file) take '\' as '/', hosts of special schemes are
// lower-cased (a file URL's "localhost" is no host), default ports are dropped, "." and ".."
// segments (also written %2e) are applied, and characters a URL cannot hold are percent-encoded.
// A relative reference is resolved against a base URL the same way.
//
// The pages of the web view are loaded from what this gives, so a check made on it is made on the
// URL the browser loads.

#include <string>
#include <vector>

namespace engine {

struct ParsedUrl {
    std::string scheme;  // lower case, without ':'
    std::string username;
    std::string password;
    std::string host;  // empty for none (and for a file URL's localhost)
    bool hasHost = false;  // the URL has an authority ("//"), perhaps empty
    int port = -1;  // -1: none or the scheme's default
    // Hierarchical paths as segments ("/a/b" is {"a", "b"}); an opaque path ("about:blank",
    // "mailto:x") as its text alone.
    std::vector<std::string> segments;
    std::string opaquePath;
    bool hasOpaquePath = false;
    std::string query;  // without '?'
    bool hasQuery = false;
    std::string fragment;  // without '#'
    bool hasFragment = false;

    bool isSpecial() const;
    // "/a/b", or the opaque path.
    std::string path() const;
    // The URL as text.
    std::string href() const;
    // A file URL's path with its percent-encoding removed (the local file's path).
    std::string filePath() const;
};

// Parses `input`, relative to `base` when given; false when it is no URL (a relative reference
// without a base, a bad host or port).
bool parseUrl(const std::string& input, const ParsedUrl* base, ParsedUrl* out);

// The text with every %XX escape replaced by its byte (malformed escapes stay as they are).
std::string percentDecode(const std::string& text);

}  // namespace engine
