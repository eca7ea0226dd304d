/*
 * Byte-wise text checks for HTTP: a token test and an escape for log lines.
 */
#include "engine/network/HttpUtils.h"

#include <cstdio>
#include <cstring>

namespace engine {
namespace network {

bool isHttpToken(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        // Blanks, controls, DEL and the bytes above it, and separators all fail: "Content-Type"
        // passes, "Content Type" fails.
        if (c <= 0x20 || c >= 0x7f || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
    }
    return true;
}

std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        // The backslash is escaped as well, so every backslash in the output starts an escape.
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

}  // namespace network
}  // namespace engine
