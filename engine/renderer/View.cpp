/*
 * Reads camera direction and position back out of the stored view matrix alone.
 */
#include "engine/renderer/View.h"

namespace engine {
namespace renderer {

void View::getForward(Vec3* out) const {
    out->x = viewMatrix.m[2];
    out->y = viewMatrix.m[6];
    out->z = viewMatrix.m[10];
}

void View::getPosition(Vec3* out) const { viewMatrix.getInversed().getTranslation(out); }

}  // namespace renderer
}  // namespace engine
