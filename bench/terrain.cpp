// The terrain's surface queries, called for every contact of every tick, and the error pass
// that follows a height change.
#include <benchmark/benchmark.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "track/terrain.h"

namespace {

// A rough depth-9 terrain made in memory (what terrain_load would fill for the queries).
std::unique_ptr<terrain> make_terrain(int depth) {
    auto t = std::make_unique<terrain>();
    const int p = (1 << (depth + 1)) + 1;
    t->depth = depth;
    t->samples_per_side = p;
    t->spacing = 1.5f;
    t->extent = float(p - 1) * t->spacing;
    t->lod_tolerance = 0.125f;
    t->heights = static_cast<float*>(calloc(size_t(p) * p, sizeof(float)));
    for (int j = 0; j < p; j++)
        for (int i = 0; i < p; i++)
            t->heights[size_t(j) * p + i] = 8.0f * std::sin(i * 0.05f) * std::cos(j * 0.03f) + float((i * 31 + j * 17) % 7) * 0.1f;
    const int64_t nodes = lod_offset(depth + 1);
    t->lod_radius = static_cast<float*>(calloc(size_t(nodes), sizeof(float)));
    t->lod_radius_next = static_cast<float*>(calloc(size_t(nodes), sizeof(float)));
    t->heights_generation = 1;
    t->lod_level = depth;
    return t;
}

void release(terrain* t) {
    free(t->heights);
    free(t->lod_radius);
    free(t->lod_radius_next);
}

void BM_terrain_height(benchmark::State& state) {
    auto t = make_terrain(9);
    std::vector<float> points(2048);
    uint32_t seed = 7;
    for (float& v : points) {
        seed = seed * 1103515245u + 12345u;
        v = float(seed >> 8) / float(1 << 24) * t->extent;
    }
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(terrain_height(t.get(), points[k], points[k + 1]));
        k = (k + 2) & 2047;
    }
    release(t.get());
}
BENCHMARK(BM_terrain_height);

void BM_terrain_normal(benchmark::State& state) {
    auto t = make_terrain(9);
    float n[3];
    float x = 0;
    for (auto _ : state) {
        terrain_normal(t.get(), x, 0.37f * x, n);
        benchmark::DoNotOptimize(n);
        x = x > 1500 ? 0 : x + 0.731f;
    }
    release(t.get());
}
BENCHMARK(BM_terrain_normal);

// A whole pass at depth 9, as a load or an editor view exit runs it.
void BM_lod_errors_full(benchmark::State& state) {
    auto t = make_terrain(9);
    for (auto _ : state) {
        t->heights_generation++;
        terrain_lod_errors(t.get(), INT_MAX);
    }
    release(t.get());
}
BENCHMARK(BM_lod_errors_full)->Unit(benchmark::kMillisecond);

// One frame's share of the pass (1000 units).
void BM_lod_errors_frame(benchmark::State& state) {
    auto t = make_terrain(9);
    for (auto _ : state) {
        if (terrain_lod_errors(t.get(), 1000))
            t->heights_generation++;
    }
    release(t.get());
}
BENCHMARK(BM_lod_errors_frame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
