#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "os/egl/EglContext.h"

namespace gfxtest {

// The test process's GL context (one per process), created on first use with the given framebuffer
// size and resized when a later caller asks for another one. Current on the calling thread, its
// framebuffer bound. Fails the test (and returns null) when no context can be made.
engine::os::EglContext* glContext(int width, int height);

struct Rgba {
    int r = 0, g = 0, b = 0, a = 0;
};
bool operator==(const Rgba& x, const Rgba& y);
inline bool operator!=(const Rgba& x, const Rgba& y) { return !(x == y); }
std::ostream& operator<<(std::ostream& out, const Rgba& c);
// Every channel within tolerance.
bool near(const Rgba& x, const Rgba& y, int tolerance);

// The opaque colours the tests draw with.
inline const Rgba kBlack{0, 0, 0, 255};
inline const Rgba kRed{255, 0, 0, 255};
inline const Rgba kGreen{0, 255, 0, 255};
inline const Rgba kBlue{0, 0, 255, 255};
inline const Rgba kWhite{255, 255, 255, 255};

// Pixels of the bound framebuffer, in GL's coordinates (origin bottom left). Calls made here are not
// recorded by the GL trace.
Rgba readPixel(int x, int y);

// A test with a GL context whose framebuffer is kSize x kSize. When a test fails, the default
// framebuffer is written to "<test temp dir>/<suite>.<test>.png".
class GlTest : public testing::Test {
protected:
    static constexpr int kSize = 16;
    void SetUp() override;
    void TearDown() override;
    engine::os::EglContext* _context = nullptr;
};

}  // namespace gfxtest
