#include "engine/renderer/View.h"

namespace engine {
namespace renderer {

void View::getForward(Vec3* out) const {
    out->x = matView.m[2];
    out->y = matView.m[6];
    out->z = matView.m[10];
}

void View::getPosition(Vec3* out) const { matView.getInversed().getTranslation(out); }

}  // namespace renderer
}  // namespace engine
