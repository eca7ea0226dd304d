/*
 * Turns an 8-bit coverage bitmap into a byte distance field. The bitmap is copied, as coverage
 * from 0 to 1, into a zero-padded image. Gradients give each partly covered pixel an edge
 * direction, from which edgeDistance estimates its sub-pixel distance to the edge.
 * distanceTransform then spreads offsets to the nearest edge pixel across the image in repeated
 * forward and backward sweeps until nothing improves. The run is done twice, on the coverage and
 * on its inverse, and the two distances are combined into one byte per pixel.
 */
#include "engine/text/DistanceField.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

// Weight of the axial neighbours in the gradient estimate; the diagonal neighbours weigh 1.
constexpr double kSqrt2 = 1.4142136;
// Distance given to pixels that no edge has reached yet, so that any real candidate is smaller.
constexpr double kFar = 1000000.0;
// A candidate must beat the stored distance by more than this to be taken, so float noise cannot
// keep flipping a pixel between equal candidates and the sweep loop in distanceTransform ends.
constexpr double kEpsilon = 0.001;

// Unit gradient of the coverage at every interior pixel that is neither empty nor full (a Sobel-like
// estimate with axial weights sqrt 2); zero elsewhere.
void computeGradients(const std::vector<double>& img, int w, int h, std::vector<double>* gx,
                      std::vector<double>* gy) {
    std::fill(gx->begin(), gx->end(), 0.0);
    std::fill(gy->begin(), gy->end(), 0.0);
    // Border rows and columns keep a zero gradient, so every neighbour read below stays inside the
    // image.
    for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < w - 1; ++x) {
            const int k = y * w + x;
            const double c = img[k];
            if (!(c > 0.0 && c < 1.0)) continue;
            double sx = -img[k - w - 1] - kSqrt2 * img[k - 1] - img[k + w - 1] + img[k - w + 1] +
                        kSqrt2 * img[k + 1] + img[k + w + 1];
            double sy = -img[k - w - 1] - kSqrt2 * img[k - w] - img[k - w + 1] + img[k + w - 1] +
                        kSqrt2 * img[k + w] + img[k + w + 1];
            const double length = std::sqrt(sx * sx + sy * sy);
            // A flat neighbourhood, where sx and sy are both 0, is left as the zero vector.
            if (length > 0.0) {
                sx /= length;
                sy /= length;
            }
            (*gx)[k] = sx;
            (*gy)[k] = sy;
        }
    }
}

// Distance from a pixel's centre to the edge passing through it, from the edge direction (gx, gy) and
// the pixel's coverage a.
double edgeDistance(double gx, double gy, double a) {
    // An axial direction or a zero gradient means an edge parallel to the pixel sides: coverage
    // 0.25 puts the centre 0.25 outside the edge, and 0.75 puts it 0.25 inside (negative).
    if (gx == 0.0 || gy == 0.0) return 0.5 - a;
    const double length = std::sqrt(gx * gx + gy * gy);
    if (length > 0.0) {
        gx /= length;
        gy /= length;
    }
    gx = std::fabs(gx);
    gy = std::fabs(gy);
    // Taking absolute values and ordering them folds every direction into one octant, with a1 <=
    // a2.
    const double a1 = std::min(gx, gy);
    const double a2 = std::max(gx, gy);
    // Below a1Limit the covered area is a corner triangle, and above 1 - a1Limit the uncovered
    // area is; between them the edge crosses the pixel and the distance is linear in a. For a
    // 45-degree edge a1 = a2 = 0.7071 and a1Limit = 0.5, so a = 0.5 falls in the last case and
    // gives -0.7071 + sqrt(0.5) = 0: the edge passes through the centre.
    const double a1Limit = 0.5 * a1 / a2;
    if (a < a1Limit) return 0.5 * (a1 + a2) - std::sqrt(2.0 * a1 * a2 * a);
    if (a < 1.0 - a1Limit) return (0.5 - a) * a2;
    return -0.5 * (a1 + a2) + std::sqrt(2.0 * a1 * a2 * (1.0 - a));
}

struct Transform {
    const std::vector<double>& img;
    const std::vector<double>& gx;
    const std::vector<double>& gy;
    int w;
    std::vector<int16_t>& dx;
    std::vector<int16_t>& dy;
    std::vector<double>& dist;
    bool changed = false;

    // The distance of pixel i through neighbour n, whose edge pixel lies at n minus n's offset; the
    // candidate's offset is n's plus the step (sx, sy) from n to i.
    void consider(int i, int n, int sx, int sy) {
        const int ox = dx[n] + sx;
        const int oy = dy[n] + sy;
        const int edge = n - dx[n] - dy[n] * w;
        double a = std::clamp(img[edge], 0.0, 1.0);
        double candidate;
        // An empty edge pixel offers nothing. An empty pixel's offset starts at zero, so it points
        // at itself until a real edge reaches it.
        if (a == 0.0) {
            candidate = kFar;
        } else {
            const double length = std::sqrt(static_cast<double>(ox) * ox + static_cast<double>(oy) * oy);
            // With a zero offset, i is its own edge pixel and its gradient gives the direction;
            // otherwise the offset vector serves as the edge normal. For example, offset (3, 0)
            // and edge coverage 0.25 give 3 + 0.25 = 3.25.
            const double toEdge = length == 0.0 ? edgeDistance(gx[edge], gy[edge], a) : edgeDistance(ox, oy, a);
            candidate = length + toEdge;
        }
        if (candidate < dist[i] - kEpsilon) {
            dx[i] = static_cast<int16_t>(ox);
            dy[i] = static_cast<int16_t>(oy);
            dist[i] = candidate;
            // Any improvement makes distanceTransform sweep the whole image again.
            changed = true;
        }
    }
};

// Distance of every pixel to the shape's edge, in pixels: 0 inside, growing outward.
void distanceTransform(const std::vector<double>& img, const std::vector<double>& gx, const std::vector<double>& gy,
                       int w, int h, std::vector<int16_t>* dxs, std::vector<int16_t>* dys, std::vector<double>* dist) {
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    for (size_t i = 0; i < n; ++i) {
        (*dxs)[i] = 0;
        (*dys)[i] = 0;
        const double c = img[i];
        // Starting distances are far away for empty pixels, the pixel's own sub-pixel estimate for
        // partial ones (negative above half coverage), and 0 for full ones. Every offset starts at
        // zero, pointing at the pixel itself.
        if (c <= 0.0) (*dist)[i] = kFar;
        else if (c < 1.0) (*dist)[i] = edgeDistance(gx[i], gy[i], c);
        else (*dist)[i] = 0.0;
    }
    // With fewer than 2 columns or rows, the neighbour indices below would leave the row or the
    // image, so the starting estimates stand.
    if (w < 2 || h < 2) return;

    Transform t{img, gx, gy, w, *dxs, *dys, *dist};
    std::vector<double>& d = *dist;
    // Sweeps repeat until a whole forward and backward pass improves nothing.
    do {
        t.changed = false;
        // Forward: from the second row down; each row left to right (above and left), then right to left.
        for (int y = 1; y < h; ++y) {
            // Column 0 has no left neighbour, so it only looks above and above right.
            int i = y * w;
            // Only pixels with a positive distance are updated; full pixels and partial ones at or
            // past the edge keep their value.
            if (d[i] > 0.0) {
                t.consider(i, i - w, 0, 1);
                t.consider(i, i - w + 1, -1, 1);
            }
            for (++i; i < y * w + w - 1; ++i) {
                if (d[i] <= 0.0) continue;
                t.consider(i, i - 1, 1, 0);
                t.consider(i, i - w - 1, 1, 1);
                t.consider(i, i - w, 0, 1);
                t.consider(i, i - w + 1, -1, 1);
            }
            if (d[i] > 0.0) {
                t.consider(i, i - 1, 1, 0);
                t.consider(i, i - w - 1, 1, 1);
                t.consider(i, i - w, 0, 1);
            }
            // This right-to-left pass carries distances from the right along the row before the
            // next row reads it.
            for (i = y * w + w - 2; i >= y * w; --i)
                if (d[i] > 0.0) t.consider(i, i + 1, -1, 0);
        }
        // Backward: from the second-to-last row up; each row right to left (below and right), then left
        // to right.
        for (int y = h - 2; y >= 0; --y) {
            // The last column has no right neighbour, so it only looks below and below left.
            int i = y * w + w - 1;
            if (d[i] > 0.0) {
                t.consider(i, i + w, 0, -1);
                t.consider(i, i + w - 1, 1, -1);
            }
            for (--i; i > y * w; --i) {
                if (d[i] <= 0.0) continue;
                t.consider(i, i + 1, -1, 0);
                t.consider(i, i + w + 1, -1, -1);
                t.consider(i, i + w, 0, -1);
                t.consider(i, i + w - 1, 1, -1);
            }
            if (d[i] > 0.0) {
                t.consider(i, i + 1, -1, 0);
                t.consider(i, i + w + 1, -1, -1);
                t.consider(i, i + w, 0, -1);
            }
            for (i = y * w + 1; i < y * w + w; ++i)
                if (d[i] > 0.0) t.consider(i, i - 1, 1, 0);
        }
    } while (t.changed);
}

}  // namespace

int distanceFieldMargin(int width, int height) {
    // The larger side sets the margin, truncated: 20x15 gives 4 and 30x10 gives 6, while any
    // result from 0 to 3 becomes 3.
    const int margin = static_cast<int>(std::max(width * 0.2, height * 0.2));
    return margin < 4 ? 3 : margin;
}

std::vector<uint8_t> makeDistanceField(const uint8_t* coverage, int width, int height, int margin) {
    // Negative sizes give an empty field.
    if (width < 0 || height < 0 || margin < 0) return {};
    const int w = width + 2 * margin;
    const int h = height + 2 * margin;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    // The padding starts empty, so the glyph never touches the border and the distance can fall
    // away on every side.
    std::vector<double> img(n, 0.0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img[static_cast<size_t>(y + margin) * w + x + margin] = coverage[static_cast<size_t>(y) * width + x] / 255.0;

    std::vector<double> gx(n), gy(n), outside(n), inside(n);
    std::vector<int16_t> dxs(n), dys(n);
    computeGradients(img, w, h, &gx, &gy);
    distanceTransform(img, gx, gy, w, h, &dxs, &dys, &outside);
    // Inverting swaps inside and outside, so the second run measures how far each pixel lies
    // inside. The gradients are recomputed because their sign flips, and distanceTransform resets
    // the shared offsets itself.
    for (double& c : img) c = 1.0 - c;
    computeGradients(img, w, h, &gx, &gy);
    distanceTransform(img, gx, gy, w, h, &dxs, &dys, &inside);

    std::vector<uint8_t> field(n);
    for (size_t i = 0; i < n; ++i) {
        // Negative estimates from partly covered pixels count as 0. A pixel 2 pixels outside gives
        // 128 - 32 = 96, and one 3 pixels inside gives 128 + 48 = 176.
        const double out = std::max(outside[i], 0.0);
        const double in = std::max(inside[i], 0.0);
        field[i] = static_cast<uint8_t>(std::clamp(128.0 - 16.0 * (out - in), 0.0, 255.0));
    }
    return field;
}

}  // namespace engine
