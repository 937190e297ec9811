// A wheel's and a sphere's whole ground scan per call, over a bumpy in-memory terrain at two
// sample spacings: the per-wheel, per-tick cost of the tire contacts.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "sim/contacts.h"
#include "sim/world.h"

namespace {

// Times wheel_ground_contact and sphere_ground_contact on a made-up terrain of 129 by 129 samples.
// Each benchmark builds its own ground, with the spacing taken from half its argument, so 2 gives
// 1 ft and 4 gives 2 ft. The terrain holds bare pointers into the two vectors beside it, so those
// must stay alive and keep their size while it is scanned. Poses repeat after 1024 iterations.
struct bumpy_ground {
    std::unique_ptr<terrain> t = std::make_unique<terrain>();
    std::vector<float> heights;
    std::vector<unsigned char> tiles;
    explicit bumpy_ground(float spacing) {
        t->depth = 6;
        t->samples_per_side = 129;
        t->spacing = spacing;
        heights.resize(129 * 129);
        for (int j = 0; j < 129; j++)
            for (int i = 0; i < 129; i++)
                heights[j * 129 + i] = 0.6f * std::sin(i * 0.4f) * std::cos(j * 0.3f);
        tiles.assign(64 * 64, 0);
        t->heights = heights.data();
        t->tilemap = tiles.data();
    }
};

void wheel_scan(benchmark::State& state) {
    race_world* w = race_world_create();
    bumpy_ground g(float(state.range(0)) / 2);
    wheel_contact wc{};
    wc.body = dBodyCreate(w->ode);
    wc.axle[0] = 1;
    wc.ring_radius = 0.833333f;
    wc.tube_radius = 0.333333f;
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> across(20, 40), lift(0.9f, 1.4f);
    std::vector<float> poses(3 * 1024);
    // Poses are made before timing starts. Scaling by the spacing keeps the wheel between samples
    // 10 and 20 on both axes at either spacing.
    for (size_t i = 0; i < 1024; i++) {
        poses[3 * i] = across(gen) * g.t->spacing / 2;
        poses[3 * i + 2] = across(gen) * g.t->spacing / 2;
        // The height needs x and z set first. The tire reaches 0.833 + 0.333 = 1.167 ft below its
        // centre, so lifts of 0.9 to 1.4 give both touching and clear wheels.
        poses[3 * i + 1] = terrain_height(g.t.get(), poses[3 * i], poses[3 * i + 2]) + lift(gen);
    }
    size_t i = 0;
    float point[3], normal[3], depth;
    for (auto _ : state) {
        const float* p = &poses[3 * (i++ & 1023)];
        dBodySetPosition(wc.body, p[0], p[1], p[2]);
        benchmark::DoNotOptimize(wheel_ground_contact(g.t.get(), &wc, point, normal, &depth));
    }
    race_world_destroy(w);
}

void sphere_scan(benchmark::State& state) {
    bumpy_ground g(float(state.range(0)) / 2);
    size_t i = 0;
    float point[3], normal[3], depth;
    for (auto _ : state) {
        float k = float(i++ & 1023);
        // Heights run from -0.6 to 0.6 and the sphere's lowest point is at -0.2, so its path
        // crosses bumps and clears hollows.
        const float c[3] = {40 + k * 0.01f, 0.3f, 40 + k * 0.013f};
        benchmark::DoNotOptimize(sphere_ground_contact(g.t.get(), c, 0.5f, point, normal, &depth));
    }
}

}  // namespace

// Argument: twice the sample spacing in ft.
BENCHMARK(wheel_scan)->Arg(2)->Arg(4);
BENCHMARK(sphere_scan)->Arg(2)->Arg(4);
BENCHMARK_MAIN();
