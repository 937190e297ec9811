// track_view: draws a track as a player sees it, for pictures and for speed. Loads a track into
// a race world, optionally puts riders on the start grid, and either renders named views to PNG
// files (through the screenshot writer) or flies a fixed camera path around the lap and prints
// the frame times and the render statistics.
#include <SDL.h>
#include <SDL_opengl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core.h"
#include "render/hud.h"
#include "render/screen.h"
#include "render/terrain_draw.h"
#include "render/world.h"
#include "resources/data_stream.h"
#include "resources/gl_caps.h"
#include "resources/texture.h"
#include "resources/util.h"
#include "resources/view.h"
#include "sim/collisions.h"
#include "sim/rider.h"
#include "sim/world.h"
#include "track/track.h"

namespace {

void usage() {
    fprintf(stderr,
            "usage: track_view [--data DIR] [--track NAME] [--size WxH] [--hidden] [--riders N] [--tick T] [--hud]\n"
            "                  [--fov DEG] [--no-shaders] [--no-fog] [--no-decals] [--ground-size N] [--verbose]\n"
            "                  (--shots DIR [grid] [first] [jump] [overhead] [pose:X,Y,Z,YAW,PITCH]...\n"
            "                   | --fly [--frames N] [--speed FT_S] [--dump DIR] [--profile])\n");
}

struct pose {
    vec3 eye;
    float yaw, pitch;  // degrees: yaw 0 looks along -z, 90 along -x; pitch > 0 looks up
};

// The view rotation (row-major, columns right, up, back) of a yaw and pitch.
void view_of(float yaw_deg, float pitch_deg, float view[9]) {
    const float yaw = yaw_deg * pi_f / 180.0f, pitch = pitch_deg * pi_f / 180.0f;
    const vec3 forward = {-std::sin(yaw) * std::cos(pitch), std::sin(pitch), -std::cos(yaw) * std::cos(pitch)};
    const vec3 right = normalized(cross(forward, vec3{0, 1, 0}));
    const vec3 cols[3] = {right, cross(right, forward), -forward};
    for (int c = 0; c < 3; c++) {
        view[0 * 3 + c] = cols[c].x;
        view[1 * 3 + c] = cols[c].y;
        view[2 * 3 + c] = cols[c].z;
    }
}

pose look_at(vec3 eye, vec3 target) {
    const vec3 d = target - eye;
    const float yaw = std::atan2(-d.x, -d.z) * 180.0f / pi_f;
    const float pitch = std::atan2(d.y, std::sqrt(d.x * d.x + d.z * d.z)) * 180.0f / pi_f;
    return {eye, yaw, pitch};
}

// The lap as a polyline over the ground: the middle of the start grid, then the lap's checkpoints.
struct lap_path {
    std::vector<vec3> points;
    std::vector<float> along;  // arc length at each point
    float length = 0;
};

lap_path lap_of(const track_state& t) {
    lap_path p;
    const course& c = t.timing;
    if (c.start_gate_count > 0) {
        // From the middle of the grid.
        vec3 centre = {};
        for (int k = 0; k < c.start_gate_count; k++)
            centre += vec3{c.start_gates[k].x, 0, c.start_gates[k].z};
        p.points.push_back(centre / float(c.start_gate_count));
    }
    for (int k = 0; k < c.first_lap_count + c.normal_lap_count; k++) {
        int gate = c.lap_sequence[size_t(k)];
        if (gate >= untimed_pass)
            gate -= untimed_pass;
        if (gate >= 0 && gate < c.checkpoint_count)
            p.points.push_back({c.checkpoints[size_t(gate)].x, 0, c.checkpoints[size_t(gate)].z});
    }
    float s = 0;
    for (size_t i = 0; i < p.points.size(); i++) {
        if (i > 0) {
            const vec3 d = p.points[i] - p.points[i - 1];
            s += std::sqrt(d.x * d.x + d.z * d.z);
        }
        p.along.push_back(s);
    }
    p.length = s;
    return p;
}

vec3 path_at(const lap_path& p, float s) {
    if (p.points.empty())
        return {};
    s = clampf(s, 0.0f, p.length);
    for (size_t i = 1; i < p.points.size(); i++)
        if (s <= p.along[i]) {
            const float span = p.along[i] - p.along[i - 1];
            const float f = span > 0 ? (s - p.along[i - 1]) / span : 0.0f;
            return p.points[i - 1] + (p.points[i] - p.points[i - 1]) * f;
        }
    return p.points.back();
}

// A smoothed point of the path (averaged over 30 ft), on the ground.
vec3 smooth_path_at(const track_state& t, const lap_path& p, float s) {
    vec3 sum = {};
    const int n = 7;
    for (int k = 0; k < n; k++)
        sum += path_at(p, s + (float(k) - 3.0f) * 5.0f);
    sum = sum / float(n);
    sum.y = smoothed_ground_height(&t.ground, sum.x, sum.z, 2.0f);
    return sum;
}

pose fly_pose(const track_state& t, const lap_path& p, float s) {
    vec3 eye = smooth_path_at(t, p, s);
    vec3 ahead = smooth_path_at(t, p, s + 25.0f);
    eye.y += 5.0f;
    ahead.y += 3.0f;
    return look_at(eye, ahead);
}

std::vector<std::pair<std::string, pose>> named_views(const track_state& t, const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, pose>> out;
    const course& c = t.timing;
    const lap_path p = lap_of(t);
    for (const std::string& name : names) {
        if (name == "grid" && c.start_gate_count > 0) {
            // Behind the first eight places of the grid, looking down the start straight.
            vec3 centre = {};
            const int n = std::min(c.start_gate_count, 8);
            for (int k = 0; k < n; k++)
                centre += vec3{c.start_gates[k].x, 0, c.start_gates[k].z};
            centre = centre / float(n);
            const float h = c.start_gates[0].heading;
            const vec3 forward = {-std::sin(h), 0, -std::cos(h)};
            vec3 eye = centre - forward * 16.0f;
            eye.y = terrain_height(&t.ground, eye.x, eye.z) + 6.0f;
            vec3 target = centre + forward * 30.0f;
            target.y = terrain_height(&t.ground, target.x, target.z);
            out.push_back({name, look_at(eye, target)});
        } else if (name == "first" && p.points.size() > 2) {
            // The first checkpoint where the lap turns by more than 30 degrees.
            size_t corner = 1;
            for (size_t k = 1; k + 1 < p.points.size(); k++) {
                const vec3 in = normalized(p.points[k] - p.points[k - 1]), out = normalized(p.points[k + 1] - p.points[k]);
                if (p.along[k] > 60.0f && dot(in, out) < 0.866f) {
                    corner = k;
                    break;
                }
            }
            // The bend lies between this checkpoint and the next: look from the checkpoint
            // towards where the two directions meet.
            const vec3 in = normalized(p.points[corner] - p.points[corner - 1]);
            const vec3 turn_out = normalized(p.points[corner + 1] - p.points[corner]);
            vec3 eye = p.points[corner] + in * 40.0f;
            eye.y = terrain_height(&t.ground, eye.x, eye.z) + 9.0f;
            vec3 at = p.points[corner] + in * 150.0f + turn_out * 40.0f;
            at.y = terrain_height(&t.ground, at.x, at.z);
            out.push_back({name, look_at(eye, at)});
        } else if (name == "jump" && p.points.size() > 2) {
            // The highest bump of the lap against its surroundings, seen from the side.
            float best = -1e9f, s_best = 0;
            for (float s = 40.0f; s < p.length - 40.0f; s += 2.0f) {
                const vec3 a = path_at(p, s), b = path_at(p, s - 30.0f), e = path_at(p, s + 30.0f);
                const float rise = terrain_height(&t.ground, a.x, a.z) -
                                   0.5f * (terrain_height(&t.ground, b.x, b.z) + terrain_height(&t.ground, e.x, e.z));
                if (rise > best)
                    best = rise, s_best = s;
            }
            const vec3 at = smooth_path_at(t, p, s_best);
            const vec3 d = normalized(path_at(p, s_best + 5.0f) - path_at(p, s_best - 5.0f));
            const vec3 side = {d.z, 0, -d.x};
            vec3 eye = at + side * 45.0f - d * 25.0f;
            eye.y = terrain_height(&t.ground, eye.x, eye.z) + 6.0f;
            out.push_back({name, look_at(eye, at + vec3{0, 2, 0})});
        } else if (name == "overhead") {
            const float e = t.ground.extent;
            vec3 target = {e * 0.5f, 0, e * 0.5f};
            target.y = terrain_height(&t.ground, target.x, target.z);
            out.push_back({name, look_at(vec3{e * 0.5f, target.y + 420.0f, e * 0.5f + 520.0f}, target)});
        } else if (name.rfind("pose:", 0) == 0) {
            pose q{};
            if (sscanf(name.c_str() + 5, "%f,%f,%f,%f,%f", &q.eye.x, &q.eye.y, &q.eye.z, &q.yaw, &q.pitch) == 5)
                out.push_back({"pose", q});
            else
                fprintf(stderr, "track_view: bad pose '%s'\n", name.c_str());
        } else {
            fprintf(stderr, "track_view: unknown view '%s'\n", name.c_str());
        }
    }
    return out;
}

rider* place_at_gate(race_world* w, int slot) {
    const start_gate& g = w->track.timing.start_gates[slot];
    char number[16];
    snprintf(number, sizeof number, "%d", slot + 1);
    rider* r = create_rider(w, "crf250(2009)", slot, number, nullptr, nullptr, nullptr, nullptr);
    if (!r)
        return nullptr;
    reset_rider_pose(r);
    rotate_rider(r, 0, 1, 0, g.heading);
    move_rider(r, g.x, g.y, g.z);
    for (int k = 0; k < 4000 && rider_collide_ground(r); k++)
        move_rider(r, 0, 0.25f, 0);
    dJointGroupEmpty(w->contacts);
    return r;
}

// Resident memory now, in MB (for the --verbose stage lines).
double resident_mb() {
    FILE* f = fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1048576.0;
}
bool verbose = false;
void stage(const char* name) {
    if (!verbose)
        return;
    // Anonymous memory is the program's and the driver's data; file pages are mostly libraries.
    long anon = 0, file = 0;
    if (FILE* f = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof line, f)) {
            sscanf(line, "RssAnon: %ld", &anon);
            sscanf(line, "RssFile: %ld", &file);
        }
        fclose(f);
    }
    printf("resident after %s: %.1f MB (%.1f MB anonymous, %.1f MB file)\n", name, resident_mb(), anon / 1024.0,
           file / 1024.0);
}

double percentile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t k = std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5));
    return v[k];
}

}  // namespace

int main(int argc, char** argv) {
    std::string data_dir, track = "rabbithill", shots_dir, dump_dir;
    std::vector<std::string> views;
    int width = 1280, height = 720, riders = 0, tick = 0, frames = 0, ground_size = 128;
    bool hidden = false, fly = false, shaders = true, fog = true, decals = true, hud = false;
    float speed = 45.0f, fov = 90.0f;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                usage();
                exit(2);
            }
            return argv[++i];
        };
        if (a == "--data")
            data_dir = value();
        else if (a == "--track")
            track = value();
        else if (a == "--size") {
            if (sscanf(value(), "%dx%d", &width, &height) != 2 || width < 16 || height < 16 || width > 8192 ||
                height > 8192) {
                fprintf(stderr, "track_view: --size takes WxH, 16 to 8192 each\n");
                return 1;
            }
        } else if (a == "--verbose")
            verbose = true;
        else if (a == "--hidden")
            hidden = true;
        else if (a == "--riders")
            riders = std::clamp(atoi(value()), 0, start_gate_max);
        else if (a == "--tick")
            tick = std::max(0, atoi(value()));
        else if (a == "--fov")
            fov = clampf(float(atof(value())), 10.0f, 170.0f);
        else if (a == "--no-shaders")
            shaders = false;
        else if (a == "--profile")
            world_settings.profile = 1;
        else if (a == "--hud")
            hud = true;
        else if (a == "--no-decals")
            decals = false;
        else if (a == "--no-fog")
            fog = false;
        else if (a == "--ground-size")
            ground_size = std::clamp(atoi(value()), 32, 1024);
        else if (a == "--shots")
            shots_dir = value();
        else if (a == "--fly")
            fly = true;
        else if (a == "--frames")
            frames = std::max(1, atoi(value()));
        else if (a == "--speed")
            speed = clampf(float(atof(value())), 1.0f, 500.0f);
        else if (a == "--dump")
            dump_dir = value();
        else if (!a.empty() && a[0] != '-')
            views.push_back(a);
        else {
            usage();
            return 2;
        }
    }
    if (shots_dir.empty() == !fly) {
        usage();
        return 2;
    }
    if (views.empty())
        views = {"grid", "first", "jump", "overhead"};

    char home[] = "/tmp/track_view.XXXXXX";
    if (!mkdtemp(home)) {
        fprintf(stderr, "track_view: can't make a temporary folder\n");
        return 1;
    }
    setenv("XDG_DATA_HOME", home, 1);
    if (data_dir.empty())
        data_dir = std::filesystem::path(argv[0]).parent_path().string();
    setenv("QZ_HOME", data_dir.c_str(), 1);

    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "track_view: SDL video: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_Window* window = SDL_CreateWindow("track_view", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                          SDL_WINDOW_OPENGL | (hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN));
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        fprintf(stderr, "track_view: no OpenGL context: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_MakeCurrent(window, context);
    SDL_GL_SetSwapInterval(0);
    gl_init_extensions();
    if (shaders)
        shaders_init();
    stage("GL start");
    printf("renderer: %s (%s)\n", gl_caps.renderer.c_str(), gl_caps.version.c_str());

    race_world* world = race_world_create();
    if (!world)
        return 1;
    track_list_build();
    world->track.dir = string_intern(track.c_str());
    terrain_detail_settings.ground_texture_size = ground_size;
    const auto load_start = std::chrono::steady_clock::now();
    if (!track_load(&world->track)) {
        fprintf(stderr, "track_view: track '%s' does not load\n", track.c_str());
        return 1;
    }
    track_state& t = world->track;
    stage("track load");
    if (!fog)
        t.light.fog_density = 0.0f;
    if (!decals)
        t.ground.decals.count = 0;
    track_visual visual;
    track_visual_load(&visual, &t);
    stage("visual load");
    world_visual wv;
    world_visual_init(&wv, &visual, &t);
    world_settings.fov = fov;

    world_race_view race;
    race.current_tick = tick;
    std::vector<rider*> made;
    for (int k = 0; k < riders && k < t.timing.start_gate_count; k++)
        if (rider* r = place_at_gate(world, k)) {
            race.slots[k] = r;
            race.control_kind[k] = k == 0 ? 0 : 2;
            race.order[race.order_count++] = k;
            made.push_back(r);
        }
    world->race.current_tick = tick;

    viewport_width = width;
    viewport_height = height;
    glClearColor(50 / 255.0f, 153 / 255.0f, 204 / 255.0f, 1);
    const auto frame = [&](const pose& q) {
        float view[9];
        view_of(q.yaw, q.pitch, view);
        const float eye[3] = {q.eye.x, q.eye.y, q.eye.z};
        terrain_update(&t.ground);
        terrain_visual_update(&visual.ground, &t.ground);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        render_world(&wv, world, &race, eye, view, -1);
        if (hud)
            draw_world_hud(&wv, world, &race, 0, 0.0);
    };
    // The ground blocks and every window around the first eye composite before anything counts.
    bool first_frame = true;
    const auto settle = [&](const pose& q) {
        for (int k = 0; k < 120; k++) {
            const auto start = std::chrono::steady_clock::now();
            frame(q);
            if (first_frame && verbose) {
                glFinish();
                printf("first frame (every ground block composited): %.1f ms\n",
                       std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            first_frame = false;
        }
    };
    glFinish();
    stage("riders");
    printf("loaded in %.2f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - load_start).count());

    int status = 0;
    if (!fly) {
        std::filesystem::create_directories(shots_dir);
        for (const auto& [name, q] : named_views(t, views)) {
            settle(q);
            frame(q);
            const std::string file = (std::filesystem::path(shots_dir) / (name + ".png")).string();
            if (screenshot_write(file.c_str(), width, height)) {
                printf("%s: eye (%.1f %.1f %.1f) yaw %.1f pitch %.1f\n", file.c_str(), double(q.eye.x),
                       double(q.eye.y), double(q.eye.z), double(q.yaw), double(q.pitch));
            } else {
                fprintf(stderr, "track_view: can't write %s\n", file.c_str());
                status = 1;
            }
            SDL_GL_SwapWindow(window);
        }
    } else {
        const lap_path p = lap_of(t);
        const float dt = 1.0f / 60.0f;
        const int count = frames ? frames : std::max(1, int(p.length / (speed * dt)));
        settle(fly_pose(t, p, 0));
        stage("first frames");
        world_phases = world_phase_times{};
        double swap_ms = 0;
        std::vector<double> times;
        render_statistics worst = {};
        long polygons = 0, quads = 0;
        int max_polygons = 0;
        for (int k = 0; k < count; k++) {
            const float s = std::fmod(float(k) * speed * dt, std::max(p.length, 1.0f));
            const auto start = std::chrono::steady_clock::now();
            frame(fly_pose(t, p, s));
            const auto drawn = std::chrono::steady_clock::now();
            SDL_GL_SwapWindow(window);
            glFinish();
            swap_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - drawn).count();
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            worst.model_polygons = std::max(worst.model_polygons, render_stats.model_polygons);
            worst.billboards = std::max(worst.billboards, render_stats.billboards);
            worst.texture_changes = std::max(worst.texture_changes, render_stats.texture_changes);
            worst.shader_changes = std::max(worst.shader_changes, render_stats.shader_changes);
            polygons += visual.ground.ground_polygons;
            quads += visual.ground.ground_quads;
            max_polygons = std::max(max_polygons, visual.ground.ground_polygons);
            if (!dump_dir.empty() && k % 100 == 0) {
                std::filesystem::create_directories(dump_dir);
                char name[64];
                snprintf(name, sizeof name, "fly%05d.png", k);
                screenshot_write((std::filesystem::path(dump_dir) / name).string().c_str(), width, height);
            }
        }
        if (verbose) {
            std::vector<int> slow(times.size());
            for (size_t k = 0; k < slow.size(); k++)
                slow[k] = int(k);
            std::sort(slow.begin(), slow.end(), [&](int a, int b) { return times[size_t(a)] > times[size_t(b)]; });
            printf("slowest frames:");
            for (size_t k = 0; k < std::min<size_t>(8, slow.size()); k++)
                printf(" %d (%.1f ms)", slow[k], times[size_t(slow[k])]);
            printf("\n");
        }
        const double median = percentile(times, 0.5), p95 = percentile(times, 0.95);
        const double slowest = *std::max_element(times.begin(), times.end());
        printf("fly-through: %d frames at %dx%d over %.0f ft\n", count, width, height, double(p.length));
        printf("frame ms: median %.2f (%.0f fps), 95th percentile %.2f, slowest %.2f\n", median, 1000.0 / median, p95,
               slowest);
        if (world_settings.profile) {
            static const char* const names[world_phase_count] = {"setup", "ground textures", "sky", "terrain",
                                                                  "riders", "statues", "billboards", "flares"};
            printf("ms a frame by step:");
            for (int k = 0; k < world_phase_count; k++)
                printf(" %s %.2f,", names[k], world_phases.ms[k] / count);
            printf(" swap %.2f\n", swap_ms / count);
        }
        printf("ground: %.0f fan points a frame (most %d), %.1f quads composited a frame\n",
               double(polygons) / count, max_polygons, double(quads) / count);
        printf("most a frame: %d model polygons, %d billboards, %d texture changes, %d shader changes\n",
               worst.model_polygons, worst.billboards, worst.texture_changes, worst.shader_changes);
    }
    struct rusage usage_now {};
    getrusage(RUSAGE_SELF, &usage_now);
    printf("texture memory %d bytes (%.1f MB); peak resident %.1f MB\n", texture_memory, texture_memory / 1048576.0,
           double(usage_now.ru_maxrss) / 1024.0);

    for (rider* r : made)
        free_rider(r);
    track_visual_free(&visual);
    race_world_destroy(world);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    std::filesystem::remove_all(home);
    return status;
}
