#pragma once

#include <cstdint>
#include <vector>

namespace engine {

// Touches handed from the GL view to the event dispatcher: locations in points, ids 0 to 9.
struct TouchPoint {
    float x = 0.0f;
    float y = 0.0f;
    int id = 0;
};

struct TouchEvent {
    enum class Type : uint8_t { BEGIN = 0, MOVE = 1, END = 2, CANCEL = 3 };
    std::vector<TouchPoint> touches;
    Type type = Type::BEGIN;
};

}  // namespace engine
