#include "engine/skeletal/dragonbones-runtime/Geom.h"

namespace dragonBones {

Matrix& Matrix::invert() {
    const float det = a * d - b * c;
    if (det == 0.0f || !std::isfinite(det)) {
        // A collapsed matrix has no inverse: keep only the negated translation.
        const float ntx = -tx;
        const float nty = -ty;
        identity();
        tx = ntx;
        ty = nty;
        return *this;
    }
    const float inv = 1.0f / det;
    const float na = d * inv;
    const float nb = -b * inv;
    const float nc = -c * inv;
    const float nd = a * inv;
    const float ntx = -(na * tx + nc * ty);
    const float nty = -(nb * tx + nd * ty);
    a = na;
    b = nb;
    c = nc;
    d = nd;
    tx = ntx;
    ty = nty;
    return *this;
}

float Transform::normalizeRadian(float value) {
    if (!std::isfinite(value)) return 0.0f;
    value = std::fmod(value + PI, PI_D);
    value += value < 0.0f ? PI : -PI;
    return value;
}

Transform& Transform::fromMatrix(const Matrix& m) {
    x = m.tx;
    y = m.ty;
    const float sx = std::sqrt(m.a * m.a + m.b * m.b);
    float sy = std::sqrt(m.c * m.c + m.d * m.d);
    rotation = sx > 0.0f ? std::atan2(m.b, m.a) : 0.0f;
    const float yAxis = sy > 0.0f ? std::atan2(-m.c, m.d) : rotation + PI_H;
    // A reflected matrix (negative determinant) keeps its y axis and flips the y scale.
    if (m.a * m.d - m.b * m.c < 0.0f) {
        sy = -sy;
        skew = normalizeRadian(yAxis + PI - rotation);
    } else {
        skew = normalizeRadian(yAxis - rotation);
    }
    scaleX = sx;
    scaleY = sy;
    return *this;
}

}  // namespace dragonBones
