/*
 * Maps an HTTP status code to its reason phrase by binary search over a constant table kept in
 * ascending code order; a code not in the table gets null.
 */
#include "engine/network/HttpStatusText.h"

#include <algorithm>
#include <iterator>

namespace engine {
namespace network {

namespace {

struct Phrase {
    int code;
    const char* text;
};

// Sorted by code.
const Phrase kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {444, "Connection Closed Without Response"},
    {451, "Unavailable For Legal Reasons"},
    {499, "Client Closed Request"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
    {599, "Network Connect Timeout Error"},
};

// Pins the row count, so adding or removing a row means updating this line as well.
static_assert(std::size(kPhrases) == 63, "63 phrases");

}  // namespace

const char* httpStatusText(int64_t code) {
    // lower_bound needs the table ascending: it lands on the first row whose code is not below the
    // one asked. 404 lands on its own row and gives "Not Found"; 306 lands on 307, whose code
    // differs, so null; 600 runs past the end, also null.
    const auto it = std::lower_bound(std::begin(kPhrases), std::end(kPhrases), code,
                                     [](const Phrase& p, int64_t c) { return p.code < c; });
    // The comparison is done in int64_t. A code beyond the range of int, or a negative one such as
    // the -1 of a failed transfer, finds no row rather than a wrapped one.
    return it != std::end(kPhrases) && it->code == code ? it->text : nullptr;
}

}  // namespace network
}  // namespace engine
