#include "engine/network/HttpUtils.h"

#include <cstdio>
#include <cstring>

namespace engine {
namespace network {

bool isHttpToken(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7f || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
    }
    return true;
}

std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}

std::string urlForLog(const std::string& url) {
    const size_t scheme = url.find("://");
    const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = url.find_first_of("/?#", authority);
    const size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
    std::string shown = url;
    if (at != std::string::npos && at >= authority && (end == std::string::npos || at < end)) {
        shown = url.substr(0, authority) + url.substr(at + 1);
    }
    return printable(shown);
}

}  // namespace network
}  // namespace engine
