#pragma once

// A game that draws five marks where a player would tap (the screen's four corners and its centre,
// each in a colour of its own) and says which mark each finger lands on, by its own reckoning in
// points. Taps on the marks as the picture shows them must land on them whatever the scale.

#include <cstdint>
#include <cstdlib>
#include <string>

namespace gamehosttest {

struct Mark {
    const char* name;
    uint8_t r, g, b;
};

// In the order the game lays them out.
constexpr Mark kMarks[] = {
    {"top-left", 255, 0, 0},   {"top-right", 0, 255, 0},    {"bottom-left", 0, 0, 255},
    {"bottom-right", 255, 255, 0}, {"centre", 255, 0, 255},
};

// The side of a mark in points.
constexpr int kMarkPoints = 24;

inline bool isMarkColour(const uint8_t* rgb, const Mark& mark) {
    return std::abs(rgb[0] - mark.r) < 24 && std::abs(rgb[1] - mark.g) < 24 && std::abs(rgb[2] - mark.b) < 24;
}

// main.js of the game. It prints "marks: drawn at <w>x<h> points, ratio <r>" after its first frame,
// "tap <x>,<y> on <mark>" for each finger that comes down and "release <x>,<y> on <mark>" for each
// that leaves (the mark "nothing" when none is there), x and y in points with one decimal.
inline std::string marksMainJs() {
    std::string js = R"(
        var S = )" + std::to_string(kMarkPoints) + R"(;
        var ratio = jsb.Device.getDevicePixelRatio();
        var size = { width: window.innerWidth, height: window.innerHeight };
        var pixels = { width: size.width * ratio, height: size.height * ratio };
        var marks = [];
        function layout() {
            var w = size.width, h = size.height;
            marks = [
                { name: 'top-left', x: 0, y: 0, colour: [1, 0, 0] },
                { name: 'top-right', x: w - S, y: 0, colour: [0, 1, 0] },
                { name: 'bottom-left', x: 0, y: h - S, colour: [0, 0, 1] },
                { name: 'bottom-right', x: w - S, y: h - S, colour: [1, 1, 0] },
                { name: 'centre', x: Math.floor((w - S) / 2), y: Math.floor((h - S) / 2), colour: [1, 0, 1] }
            ];
        }
        layout();
        jsb.onResize = function (event) {
            pixels = { width: event.width, height: event.height };
            size = { width: Math.floor(event.width / ratio), height: Math.floor(event.height / ratio) };
            layout();
            console.log('marks: resized to ' + size.width + 'x' + size.height + ' points');
        };
        function markAt(x, y) {
            for (var i = 0; i < marks.length; i++) {
                var m = marks[i];
                if (x >= m.x && x < m.x + S && y >= m.y && y < m.y + S) return m.name;
            }
            return 'nothing';
        }
        function tell(what, touches) {
            for (var i = 0; i < touches.length; i++) {
                var t = touches[i];
                console.log(what + ' ' + t.clientX.toFixed(1) + ',' + t.clientY.toFixed(1) + ' on ' +
                            markAt(t.clientX, t.clientY));
            }
        }
        jsb.onTouchStart = function (touches) { tell('tap', touches); };
        jsb.onTouchEnd = function (touches) { tell('release', touches); };
        var gl = __gl, SCISSOR_TEST = 0x0C11, COLOR_BUFFER_BIT = 0x4000;
        var frames = 0;
        function frame() {
            gl.viewport(0, 0, pixels.width, pixels.height);
            gl.disable(SCISSOR_TEST);
            gl.clearColor(0.2, 0.2, 0.2, 1);
            gl.clear(COLOR_BUFFER_BIT);
            gl.enable(SCISSOR_TEST);
            marks.forEach(function (m) {
                gl.scissor(m.x * ratio, pixels.height - (m.y + S) * ratio, S * ratio, S * ratio);
                gl.clearColor(m.colour[0], m.colour[1], m.colour[2], 1);
                gl.clear(COLOR_BUFFER_BIT);
            });
            gl.disable(SCISSOR_TEST);
            if (++frames === 1) {
                console.log('marks: drawn at ' + size.width + 'x' + size.height + ' points, ratio ' + ratio);
            }
            requestAnimationFrame(frame);
        }
        requestAnimationFrame(frame);
    )";
    return js;
}

}  // namespace gamehosttest
