// Matrix products, inverses and point transforms, each measured next to glm
// doing the same work on the same data in the same run.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_inverse.hpp>

#include "engine/foundation/Mat4.h"
#include "engine/foundation/Quaternion.h"

namespace {

// Two data sets, each built on the first call to its accessor and then shared by every benchmark
// that uses it, feed all eight benchmarks: MatrixSet holds 1,024 pairs of random affine matrices
// and PointSet holds 4,096 random points with one fixed matrix. Each set copies the raw floats of
// Mat4::m into glm types, so both libraries read the same numbers. Every iteration sweeps the
// whole set into output vectors kept apart from the inputs, so each iteration repeats identical
// work.
constexpr int kMatrices = 1024;
constexpr int kPoints = 4096;

// Well-conditioned affine matrices (rotation, scale, translation), the kind
// a scene graph multiplies every frame.
struct MatrixSet {
    std::vector<engine::Mat4> a, b, out;
    std::vector<glm::mat4> ga, gb, gout;

    MatrixSet() : a(kMatrices), b(kMatrices), out(kMatrices), ga(kMatrices), gb(kMatrices), gout(kMatrices) {
        // A fixed seed makes the matrices the same from run to run, so timings compare across
        // runs.
        std::mt19937 rng(1234);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        auto make = [&](engine::Mat4* m) {
            // Shifting w into [1, 3] keeps the norm n at least 1, so the divide below is never by
            // zero. With x, y and z each at most 1, w/n is at least 0.5, which caps the rotation
            // angle at 120 degrees.
            engine::Quaternion q(d(rng), d(rng), d(rng), d(rng) + 2.0f);
            const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
            q = engine::Quaternion(q.x / n, q.y / n, q.z / n, q.w / n);
            engine::Mat4::createTranslation(engine::Vec3(d(rng) * 100, d(rng) * 100, d(rng)), m);
            m->rotate(q);
            // Each scale factor lies in [0.5, 2.5], never zero, so every matrix has an inverse.
            m->scale(1.5f + d(rng), 1.5f + d(rng), 1.5f + d(rng));
        };
        for (int i = 0; i < kMatrices; ++i) {
            make(&a[i]);
            make(&b[i]);
            // Copies the matrix bytes rather than rebuilding them, so glm gets bit-identical
            // inputs.
            std::memcpy(&ga[i], a[i].m, sizeof a[i].m);
            std::memcpy(&gb[i], b[i].m, sizeof b[i].m);
        }
    }
};

struct PointSet {
    std::vector<engine::Vec3> in, out;
    std::vector<glm::vec3> gin, gout;
    engine::Mat4 m;
    glm::mat4 gm;

    PointSet() : in(kPoints), out(kPoints), gin(kPoints), gout(kPoints) {
        std::mt19937 rng(99);
        std::uniform_real_distribution<float> d(-500.0f, 500.0f);
        for (int i = 0; i < kPoints; ++i) {
            in[i] = engine::Vec3(d(rng), d(rng), d(rng));
            gin[i] = glm::vec3(in[i].x, in[i].y, in[i].z);
        }
        engine::Mat4::createTranslation(engine::Vec3(10, -20, 5), &m);
        // Already close to unit length: 0.04 + 0.09 + 0.01 + 0.927362² sums to about 1.0.
        m.rotate(engine::Quaternion(0.2f, 0.3f, 0.1f, 0.927362f));
        m.scale(2, 3, 0.5f);
        std::memcpy(&gm, m.m, sizeof m.m);
    }
};

// Built on first use, before any timed loop reaches it; the multiply and inverse benchmarks share
// it and both overwrite out.
MatrixSet& matrices() {
    static MatrixSet s;
    return s;
}

PointSet& points() {
    static PointSet s;
    return s;
}

void BM_Mat4Multiply(benchmark::State& state) {
    MatrixSet& s = matrices();
    for (auto _ : state) {
        for (int i = 0; i < kMatrices; ++i) engine::Mat4::multiply(s.a[i], s.b[i], &s.out[i]);
        // Makes the compiler treat the stores as used, so the loop is not optimised away.
        benchmark::DoNotOptimize(s.out.data());
        benchmark::ClobberMemory();
    }
    // Reports throughput per matrix: iterations times 1,024.
    state.SetItemsProcessed(state.iterations() * kMatrices);
}

void BM_GlmMultiply(benchmark::State& state) {
    MatrixSet& s = matrices();
    for (auto _ : state) {
        for (int i = 0; i < kMatrices; ++i) s.gout[i] = s.ga[i] * s.gb[i];
        benchmark::DoNotOptimize(s.gout.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kMatrices);
}

void BM_Mat4Inverse(benchmark::State& state) {
    MatrixSet& s = matrices();
    for (auto _ : state) {
        for (int i = 0; i < kMatrices; ++i) {
            // inverse() works in place, so a is copied first, leaving it unchanged for the next
            // iteration.
            s.out[i] = s.a[i];
            s.out[i].inverse();
        }
        benchmark::DoNotOptimize(s.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kMatrices);
}

void BM_GlmInverse(benchmark::State& state) {
    MatrixSet& s = matrices();
    for (auto _ : state) {
        for (int i = 0; i < kMatrices; ++i) s.gout[i] = glm::inverse(s.ga[i]);
        benchmark::DoNotOptimize(s.gout.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kMatrices);
}

// Points (w = 1) through an affine matrix.
void BM_Mat4TransformPoint(benchmark::State& state) {
    PointSet& s = points();
    for (auto _ : state) {
        for (int i = 0; i < kPoints; ++i) {
            const engine::Vec3& p = s.in[i];
            // Passing w = 1 applies the translation column, matching glm's vec4(p, 1) below.
            s.m.transformVector(p.x, p.y, p.z, 1.0f, &s.out[i]);
        }
        benchmark::DoNotOptimize(s.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_GlmTransformPoint(benchmark::State& state) {
    PointSet& s = points();
    for (auto _ : state) {
        for (int i = 0; i < kPoints; ++i) s.gout[i] = glm::vec3(s.gm * glm::vec4(s.gin[i], 1.0f));
        benchmark::DoNotOptimize(s.gout.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

// Points with the divide by the resulting w, as vertex positions are transformed.
void BM_Vec3TransformByMat4(benchmark::State& state) {
    PointSet& s = points();
    for (auto _ : state) {
        for (int i = 0; i < kPoints; ++i) engine::Vec3::transformByMat4(&s.out[i], s.in[i], s.m);
        benchmark::DoNotOptimize(s.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_GlmTransformProjective(benchmark::State& state) {
    PointSet& s = points();
    for (auto _ : state) {
        for (int i = 0; i < kPoints; ++i) {
            glm::vec4 r = s.gm * glm::vec4(s.gin[i], 1.0f);
            // A zero w becomes 1, so the divide never runs by zero; the test still costs a compare
            // on every point.
            if (r.w == 0.0f) r.w = 1.0f;
            s.gout[i] = glm::vec3(r) / r.w;
        }
        benchmark::DoNotOptimize(s.gout.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

}  // namespace

// Registered in pairs, so each engine benchmark runs just before its glm twin.
BENCHMARK(BM_Mat4Multiply);
BENCHMARK(BM_GlmMultiply);
BENCHMARK(BM_Mat4Inverse);
BENCHMARK(BM_GlmInverse);
BENCHMARK(BM_Mat4TransformPoint);
BENCHMARK(BM_GlmTransformPoint);
BENCHMARK(BM_Vec3TransformByMat4);
BENCHMARK(BM_GlmTransformProjective);

BENCHMARK_MAIN();
