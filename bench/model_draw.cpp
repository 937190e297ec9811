// Frame times of 40 skinned riders on their bikes, each with a level-of-detail chain, drawn
// through each of the three ways a mesh reaches GL. Opens its own SDL window: run it under Xvfb
// (xvfb-run -a bin/bench_model_draw), where Mesa's llvmpipe does the drawing.
#include <SDL.h>
#include <malloc.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/km_write.h"
#include "platform/scratch.h"
#include "resources/data_stream.h"
#include "resources/gl_caps.h"
#include "resources/model.h"

namespace {

constexpr int riders = 40;
constexpr int bones = 9;
constexpr float segment_length = 0.4f;

// A column of nine tube segments, one bone each, blended half and half at the joints.
km_model body(int rings_per_bone, int sides) {
    km_model model;
    model.weights_per_vertex = bones;
    model.skeleton = "rider";
    km_mesh mesh;
    const int rings = bones * rings_per_bone;
    for (int r = 0; r <= rings; r++) {
        const float y = float(r) * segment_length / float(rings_per_bone);
        const float radius = 0.18f + 0.05f * std::sin(float(r) * 0.7f);
        const int bone = std::min(r / rings_per_bone, bones - 1);
        const bool joint = r % rings_per_bone == 0 && r > 0 && r < rings;
        for (int k = 0; k <= sides; k++) {
            const float a = 6.2831853f * float(k) / float(sides);
            mesh.vertices.push_back({{radius * std::cos(a), y, radius * std::sin(a)},
                                     {std::cos(a), 0, std::sin(a)},
                                     float(k) / float(sides),
                                     float(r) / float(rings)});
            for (int b = 0; b < bones; b++)
                mesh.weights.push_back(b == bone || (joint && b == bone - 1) ? 1.0f : 0.0f);
        }
    }
    const int row = sides + 1;
    for (int r = 0; r < rings; r++)
        for (int k = 0; k < sides; k++) {
            const int a = r * row + k, b = a + 1, c = a + row, d = c + 1;
            mesh.triangles.insert(mesh.triangles.end(), {a, c, b, b, c, d});
        }
    model.meshes = {mesh};
    return model;
}

// Two wheels (tori) and a frame bar: the rigid part of a rider.
km_model bike(int around, int tube_sides) {
    km_model model;
    km_mesh mesh;
    mesh.shininess = 32.0f;
    auto torus = [&](float cz, float ring, float tube) {
        const int first = int(mesh.vertices.size());
        for (int i = 0; i <= around; i++) {
            const float a = 6.2831853f * float(i) / float(around);
            for (int j = 0; j <= tube_sides; j++) {
                const float b = 6.2831853f * float(j) / float(tube_sides);
                // Around the axle (x): the wheel stands in the y-z plane.
                const float ny = std::cos(b) * std::sin(a), nz = std::cos(b) * std::cos(a);
                mesh.vertices.push_back({{std::sin(b) * tube, ring * std::sin(a) + ny * tube + ring,
                                          cz + ring * std::cos(a) + nz * tube},
                                         {std::sin(b), ny, nz},
                                         float(i) / float(around),
                                         float(j) / float(tube_sides)});
            }
        }
        const int row = tube_sides + 1;
        for (int i = 0; i < around; i++)
            for (int j = 0; j < tube_sides; j++) {
                const int a = first + i * row + j, b = a + 1, c = a + row, d = c + 1;
                mesh.triangles.insert(mesh.triangles.end(), {a, b, c, b, d, c});
            }
    };
    torus(-1.4f, 0.9f, 0.18f);
    torus(1.4f, 0.9f, 0.18f);
    model.meshes = {mesh};
    return model;
}

struct scene {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    model_mesh* body_model = nullptr;
    model_mesh* bike_model = nullptr;
    float positions[riders][3];
    long frame = 0;
    std::string folder;  // the temporary data folder, removed at the end
    std::string error;
};

scene the_scene;

bool scene_open(scene& s) {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        s.error = SDL_GetError();
        return false;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    s.window = SDL_CreateWindow("bench", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!s.window || !(s.context = SDL_GL_CreateContext(s.window))) {
        s.error = SDL_GetError();
        return false;
    }
    gl_init_extensions();
    // Fixed-function drawing, as with the shader setting off.
    gl_caps.arb_fragment_shader = gl_caps.arb_vertex_shader = 0;

    // Removed when the benchmark ends, however it ends.
    const std::string dir = scratch_folder_make("bench-models");
    if (dir.empty()) {
        s.error = "no temporary folder";
        return false;
    }
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    setenv("QZ_HOME", dir.c_str(), 1);
    s.folder = dir;
    // Base models, then coarser levels at 16 and 32 ft.
    bool saved = km_save(dir + "/rider.km", body(8, 24)) && km_save(dir + "/rider_lod4.km", body(4, 12)) &&
                 km_save(dir + "/rider_lod5.km", body(2, 8)) && km_save(dir + "/bike.km", bike(96, 16)) &&
                 km_save(dir + "/bike_lod4.km", bike(48, 8)) && km_save(dir + "/bike_lod5.km", bike(24, 6));
    if (!saved) {
        s.error = "cannot write the models";
        return false;
    }
    s.body_model = model_get("@rider.km");
    s.bike_model = model_get("@bike.km");
    if (!s.body_model || !s.bike_model || !s.body_model->next_lod || !s.bike_model->next_lod) {
        s.error = "cannot load the models";
        return false;
    }
    // A starting grid in eight rows, the nearest 6 ft away and the farthest about 60 ft.
    for (int i = 0; i < riders; i++) {
        s.positions[i][0] = float(i % 5 - 2) * 4.0f;
        s.positions[i][1] = -1.5f;
        s.positions[i][2] = -6.0f - float(i / 5) * 7.5f;
    }
    glViewport(0, 0, 320, 240);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const float light[] = {0.3f, 0.8f, 0.5f, 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, light);
    const unsigned char texels[] = {220, 200, 180, 90, 120, 200, 200, 80, 60, 250, 250, 250};
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 2, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, texels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glEnable(GL_TEXTURE_2D);
    return true;
}

// One frame: per rider the level by distance, the body posed by its nine bones, both drawn by
// path. Skinned bodies have no lists (their arrays change every frame): the list path sends them
// as vertex arrays, as the game does.
void draw_frame(scene& s, mesh_path path) {
    glClearColor(0.4f, 0.6f, 0.9f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.1, 0.1, -0.075, 0.075, 0.1, 200.0);
    glMatrixMode(GL_MODELVIEW);
    const float t = float(s.frame++) * 0.05f;
    float rest[3 * bones], moves[3 * bones], matrices[9 * bones];
    render_stats = {};
    for (int i = 0; i < riders; i++) {
        for (int b = 0; b < bones; b++) {
            const float a = 0.3f * std::sin(t + float(b) + float(i));
            const float c = std::cos(a), sn = std::sin(a);
            const float y = float(b) * segment_length;
            const float r[3] = {0, y, 0};
            const float m[9] = {1, 0, 0, 0, c, sn, 0, -sn, c};
            for (int k = 0; k < 3; k++)
                rest[3 * b + k] = moves[3 * b + k] = r[k];
            for (int k = 0; k < 9; k++)
                matrices[9 * b + k] = m[k];
        }
        glLoadIdentity();
        glTranslatef(s.positions[i][0], s.positions[i][1], s.positions[i][2]);
        model_mesh* body_level = model_lod_for(s.body_model, s.positions[i]);
        model_mesh* bike_level = model_lod_for(s.bike_model, s.positions[i]);
        mesh_skin(body_level, rest, moves, matrices, bones);
        const mesh_path body_path = path == mesh_path::display_list ? mesh_path::vertex_arrays : path;
        for (model_mesh* mesh : {body_level, bike_level}) {
            render_stats.model_polygons += mesh->triangle_count;
            render_stats.model_vertices += mesh->vertex_count;
        }
        mesh_send(body_level, body_path, body_level->texcoords);
        mesh_send(bike_level, path, bike_level->texcoords);
    }
    glFinish();
}

void frame_benchmark(benchmark::State& state, mesh_path path) {
    scene& s = the_scene;
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    draw_frame(s, path);  // warm the driver's caches
    for (auto _ : state)
        draw_frame(s, path);
    state.counters["triangles"] = render_stats.model_polygons;
}

void display_lists(benchmark::State& state) { frame_benchmark(state, mesh_path::display_list); }
void vertex_arrays(benchmark::State& state) { frame_benchmark(state, mesh_path::vertex_arrays); }
void immediate_mode(benchmark::State& state) { frame_benchmark(state, mesh_path::immediate); }

BENCHMARK(display_lists)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(vertex_arrays)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(immediate_mode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // llvmpipe allocates its per-frame scene memory afresh; without these the allocator hands it
    // back to the kernel every frame, and the page clearing swamps the submission costs compared
    // here (a hardware driver has no such cost).
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    if (!scene_open(the_scene))
        fprintf(stderr, "model_draw: %s\n", the_scene.error.c_str());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    scratch_folder_remove();
    return 0;
}
