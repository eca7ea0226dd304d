#pragma once

// The fixed reason phrase of each HTTP status code ("OK" for 200, "Not Found" for 404): what the
// client writes into a response's status line and what XMLHttpRequest shows for a status line that
// carries no text of its own.

#include <cstdint>

namespace engine {
namespace network {

// The phrase for `code`, or null for a code without one.
const char* httpStatusText(int64_t code);

}  // namespace network
}  // namespace engine
