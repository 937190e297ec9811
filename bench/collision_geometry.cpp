// The ground-contact geometry per call: a wheel and a sphere against terrain-like triangles, in
// each of the ways a wheel meets a triangle, and the circle query they all use.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "sim/collision_geometry.h"

namespace {

struct pose {
    float tri[3][3];
    float c[3], a[3];
};

// Terrain-like cells (2 ft, gentle slopes) under wheels at the given height range above them.
std::vector<pose> poses(float low, float high, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> slope(-0.4f, 0.4f), across(-1, 3), lift(low, high), lean(-0.6f, 0.6f),
        heading(0, 6.2831853f);
    std::vector<pose> out(1024);
    for (pose& p : out) {
        float h[3] = {slope(gen), slope(gen), slope(gen)};
        float v[3][3] = {{0, h[0], 0}, {0, h[1], 2}, {2, h[2], 2}};
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                p.tri[i][j] = v[i][j];
        float l = lean(gen), y = heading(gen);
        p.a[0] = std::cos(l) * std::cos(y);
        p.a[1] = std::sin(l);
        p.a[2] = std::cos(l) * std::sin(y);
        p.c[0] = across(gen);
        p.c[2] = across(gen);
        p.c[1] = 1.0f + lift(gen);
    }
    return out;
}

void wheel(benchmark::State& state, float low, float high) {
    std::vector<pose> set = poses(low, high, 1);
    size_t i = 0;
    float point[3], normal[3];
    for (auto _ : state) {
        const pose& p = set[i++ & 1023];
        benchmark::DoNotOptimize(wheel_triangle_depth(point, normal, p.c, p.a, 1.0f, 0.33f, p.tri));
        benchmark::ClobberMemory();
    }
}

// The ring above the ground (mostly the plane test), cutting it, and a mix that reaches the
// edge test often.
void BM_wheel_above(benchmark::State& state) { wheel(state, 0.3f, 0.6f); }
void BM_wheel_cutting(benchmark::State& state) { wheel(state, -0.4f, -0.1f); }
void BM_wheel_mixed(benchmark::State& state) { wheel(state, -0.5f, 0.8f); }

void BM_ring_triangle_edges(benchmark::State& state) {
    std::vector<pose> set = poses(0.0f, 0.5f, 2);
    size_t i = 0;
    float point[3], normal[3];
    for (auto _ : state) {
        const pose& p = set[i++ & 1023];
        float n[3] = {0, 4, 0};
        benchmark::DoNotOptimize(ring_triangle_edges(point, normal, p.c, p.a, 1.0f, 0.33f, p.tri, n));
        benchmark::ClobberMemory();
    }
}

void BM_sphere(benchmark::State& state) {
    std::vector<pose> set = poses(-1.2f, -0.4f, 3);
    size_t i = 0;
    float point[3], normal[3];
    for (auto _ : state) {
        const pose& p = set[i++ & 1023];
        benchmark::DoNotOptimize(sphere_triangle_depth(point, normal, p.c, 0.5f, p.tri));
        benchmark::ClobberMemory();
    }
}

void BM_closest_point_on_circle(benchmark::State& state) {
    std::vector<pose> set = poses(0.0f, 0.5f, 4);
    size_t i = 0;
    float out[3];
    for (auto _ : state) {
        const pose& p = set[i++ & 1023];
        closest_point_on_circle(out, p.c, p.a, 1.0f, p.tri[0]);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_wheel_above);
BENCHMARK(BM_wheel_cutting);
BENCHMARK(BM_wheel_mixed);
BENCHMARK(BM_ring_triangle_edges);
BENCHMARK(BM_sphere);
BENCHMARK(BM_closest_point_on_circle);
BENCHMARK_MAIN();
