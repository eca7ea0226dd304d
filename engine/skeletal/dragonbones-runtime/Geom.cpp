#include "engine/skeletal/dragonbones-runtime/Geom.h"

namespace dragonBones {

Matrix& Matrix::invert() {
    const float determinant = a * d - b * c;
    if (determinant == 0.0f || !std::isfinite(determinant)) {
        // A collapsed matrix has no inverse: keep only the negated translation.
        const float negatedTx = -tx;
        const float negatedTy = -ty;
        identity();
        tx = negatedTx;
        ty = negatedTy;
        return *this;
    }
    // The inverse of the linear part is its adjugate over the determinant; the translation is
    // the old one taken back through that inverse.
    const float inverseDeterminant = 1.0f / determinant;
    const float newA = d * inverseDeterminant;
    const float newB = -b * inverseDeterminant;
    const float newC = -c * inverseDeterminant;
    const float newD = a * inverseDeterminant;
    const float newTx = -(newA * tx + newC * ty);
    const float newTy = -(newB * tx + newD * ty);
    a = newA;
    b = newB;
    c = newC;
    d = newD;
    tx = newTx;
    ty = newTy;
    return *this;
}

float Transform::normalizeRadian(float angle) {
    if (!std::isfinite(angle)) return 0.0f;
    angle = std::fmod(angle + PI, TWO_PI);
    angle += angle < 0.0f ? PI : -PI;
    return angle;
}

Transform& Transform::fromMatrix(const Matrix& matrix) {
    x = matrix.tx;
    y = matrix.ty;
    // The lengths of the two axes are the scales; their directions give rotation and skew. A
    // collapsed x axis has no direction (rotation 0); a collapsed y axis is taken square to x.
    const float xAxisLength = std::sqrt(matrix.a * matrix.a + matrix.b * matrix.b);
    float yAxisLength = std::sqrt(matrix.c * matrix.c + matrix.d * matrix.d);
    rotation = xAxisLength > 0.0f ? std::atan2(matrix.b, matrix.a) : 0.0f;
    const float yAxisAngle = yAxisLength > 0.0f ? std::atan2(-matrix.c, matrix.d) : rotation + HALF_PI;
    // A reflected matrix (negative determinant) keeps its y axis and flips the y scale.
    if (matrix.a * matrix.d - matrix.b * matrix.c < 0.0f) {
        yAxisLength = -yAxisLength;
        skew = normalizeRadian(yAxisAngle + PI - rotation);
    } else {
        skew = normalizeRadian(yAxisAngle - rotation);
    }
    scaleX = xAxisLength;
    scaleY = yAxisLength;
    return *this;
}

}  // namespace dragonBones
