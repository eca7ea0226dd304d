#pragma once

#include <cstdint>
#include <vector>

namespace engine {

// Touches handed from the GL view to the event dispatcher: locations in points, ids 0 to 9.
struct TouchInfo {
    float x = 0.0f;
    float y = 0.0f;
    int id = 0;
};

struct TouchEvent {
    enum class Type : uint8_t { BEGAN = 0, MOVED = 1, ENDED = 2, CANCELLED = 3 };
    std::vector<TouchInfo> touches;
    Type type = Type::BEGAN;
};

}  // namespace engine
