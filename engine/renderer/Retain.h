#pragma once

#include "engine/foundation/Retain.h"

namespace engine {
namespace renderer {

using engine::replaceRetained;

}  // namespace renderer
}  // namespace engine
