#pragma once

#include "engine/gfx/GraphicsHandle.h"

namespace engine {
namespace renderer {

// Something a frame buffer can draw into: a texture or a render buffer.
class RenderTarget : public GraphicsHandle {
public:
    RenderTarget() = default;
};

}  // namespace renderer
}  // namespace engine
