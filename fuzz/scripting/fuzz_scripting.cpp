// Feeds arbitrary command buffers to the batched GL command walker. The first 32 bytes become the
// indices of an element buffer the binding knows, the next 4 the length to run, the rest the
// commands. The GL stand-in stops the process on any read GL would make outside its data.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/gfx/StateCache.h"
#include "engine/scripting/manual/jsb_webgl_commands.h"
#include "engine/scripting/manual/jsb_webgl_objects.h"
#include "fuzz/scripting/GlStandIn.h"

using jsb_webgl::WebGLObject;

// The render-target budget of the walker's allocations asks GL for the driver's extensions (a report
// of its video memory): none here.
extern "C" const GLubyte* glGetString(GLenum) { return nullptr; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kIndexBytes = 32;
    if (size < kIndexBytes + 4) return 0;
    standin::reset();
    // The walker hands GL a script's clears and draws into whatever framebuffer the script bound, as
    // WebGL's own calls are handed on (GL answers one that is not complete with an error): what a
    // driver does with them is not this target's question.
    standin::setFramebufferChecks(false);
    engine::gfxResetStateCache();
    jsb_webgl::setDefaultFramebufferName(1);
    jsb_webgl::setPendingGLError(0);

    // Buffers 2 (64 bytes) and 3 (256 bytes) hold vertices; 4 holds the indices.
    standin::setBuffer(2, 64, nullptr);
    standin::setBuffer(3, 256, nullptr);
    standin::setBuffer(4, kIndexBytes, data);
    std::vector<WebGLObject*> wrappers = {
        jsb_webgl::createWrapper(WebGLObject::BUFFER, 2),      jsb_webgl::createWrapper(WebGLObject::BUFFER, 3),
        jsb_webgl::createWrapper(WebGLObject::BUFFER, 4),      jsb_webgl::createWrapper(WebGLObject::TEXTURE, 5),
        jsb_webgl::createWrapper(WebGLObject::FRAMEBUFFER, 6), jsb_webgl::createWrapper(WebGLObject::PROGRAM, 7),
        jsb_webgl::createWrapper(WebGLObject::SHADER, 8),      jsb_webgl::createWrapper(WebGLObject::RENDERBUFFER, 9),
    };
    engine::gfxBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 4);
    jsb_webgl::noteBufferData(GL_ELEMENT_ARRAY_BUFFER, kIndexBytes, data);

    uint32_t length;
    memcpy(&length, data + kIndexBytes, 4);
    const size_t bytes = size - kIndexBytes - 4;
    std::vector<float> commands(bytes / sizeof(float));
    if (!commands.empty()) memcpy(commands.data(), data + kIndexBytes + 4, commands.size() * sizeof(float));
    // Small lengths are the interesting ones; keep some runs within the buffer.
    if (size % 2 == 0 && !commands.empty()) length %= static_cast<uint32_t>(commands.size() + 1);

    jsb_webgl::CommandRunStatus status;
    jsb_webgl::runCommandBuffer(commands.empty() ? nullptr : commands.data(), commands.size(), length, &status);

    // Delete what is left by name first, so the releases write no destroy lines.
    for (WebGLObject* w : wrappers) {
        if (!w) continue;
        if (w->hasName()) jsb_webgl::deleteByName(w->kind(), w->name());
        w->release();
    }
    for (int k = 0; k < WebGLObject::kKindCount; ++k) {
        if (!jsb_webgl::registryOf(static_cast<WebGLObject::Kind>(k)).empty()) __builtin_trap();
    }
    return 0;
}
