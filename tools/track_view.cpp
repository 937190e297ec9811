// track_view: draws a track as a player sees it, for pictures and for speed. Loads a track into
// a race world, optionally puts riders on the start grid, and either renders named views to PNG
// files (through the screenshot writer) or flies a fixed camera path around the lap and prints
// the frame times and the render statistics.
#include <SDL.h>
#include <SDL_opengl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <malloc.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/core.h"
#include "race/roster.h"
#include "render/hud.h"
#include "render/rider_visual.h"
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
#include "sim/sim_step.h"
#include "sim/world.h"
#include "track/track.h"

namespace {

void usage() {
    fprintf(stderr,
            "usage: track_view [--data DIR] [--track NAME] [--size WxH] [--hidden] [--riders N] [--tick T] [--hud]\n"
            "                  [--fov DEG] [--no-shaders] [--no-fog] [--no-decals] [--ground-size N] [--verbose]\n"
            "                  (--shots DIR [grid] [first] [jump] [overhead] [chase] [behind] [turn]\n"
            "                   [pose:X,Y,Z,YAW,PITCH]... | --fly [--frames N] [--speed FT_S] [--dump DIR] [--profile]\n"
            "                   | --grid-frames N)\n"
            "The riders of --riders N are the robot roster's first N, on the first N gates with their skins;\n"
            "--grid-frames times N race frames (physics and drawing) with them from two cameras.\n");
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

// ---- riders on the grid ----

// A robot of the roster (its bike, number and skins) on a start gate, resting on the ground.
rider* place_at_gate(race_world* w, int slot) {
    const start_gate& g = w->track.timing.start_gates[slot];
    const robot_rider& row = robot_roster[slot % robot_roster_size];
    rider* r = create_rider(w, row.bike, slot, row.number, row.body_texture, row.head_texture, row.bike_texture,
                            row.wheel_texture);
    if (!r)
        return nullptr;
    reset_rider_pose(r);
    rotate_rider(r, 0, 1, 0, g.heading);
    move_rider(r, g.x, g.y, g.z);
    rider_rest_on_ground(r);
    dJointGroupEmpty(w->contacts);
    return r;
}

// The riders track_view made, by slot, and their graphics.
struct grid_field {
    std::vector<rider*> riders;
    std::vector<rider_visual> visuals;  // one per slot, so the race view can point into it
};

// Puts count roster robots on the first gates with their graphics, into the race view's slots.
void grid_place(race_world* w, world_race_view* race, int count, grid_field* f) {
    f->visuals.assign(world_rider_slots, rider_visual{});
    for (int k = 0; k < count && k < w->track.timing.start_gate_count && k < world_rider_slots; k++)
        if (rider* r = place_at_gate(w, k)) {
            rider_visual_load(&f->visuals[size_t(k)], r);
            race->slots[k] = r;
            race->visuals[k] = &f->visuals[size_t(k)];
            race->control_kind[k] = k == 0 ? 0 : 2;
            race->order[race->order_count++] = k;
            f->riders.push_back(r);
        }
}

// A rider leaning into the lap's first bend, in slot count (after the grid's), for the "turn"
// picture; NULL when the lap has no bend or the slots are full.
rider* place_in_turn(race_world* w, world_race_view* race, grid_field* f, pose* camera) {
    const int slot = int(f->riders.size());
    const lap_path p = lap_of(w->track);
    if (slot >= world_rider_slots || p.points.size() < 3)
        return nullptr;
    size_t corner = 1;
    for (size_t k = 1; k + 1 < p.points.size(); k++) {
        const vec3 in = normalized(p.points[k] - p.points[k - 1]), out = normalized(p.points[k + 1] - p.points[k]);
        if (p.along[k] > 60.0f && dot(in, out) < 0.866f) {
            corner = k;
            break;
        }
    }
    const vec3 in = normalized(p.points[corner] - p.points[corner - 1]);
    const vec3 out = normalized(p.points[corner + 1] - p.points[corner]);
    const vec3 heading_dir = normalized(in + out);
    const float left = cross(in, out).y > 0.0f ? 1.0f : -1.0f;  // turning towards -x of the heading
    const vec3 at = p.points[corner] + heading_dir * 10.0f;
    // The heading about y (the grid's convention: forward is (-sin h, 0, -cos h)), then a lean
    // of 35 degrees about the bike's own forward axis, as one axis-angle rotation.
    const float h = std::atan2(-heading_dir.x, -heading_dir.z), lean = 35.0f * pi_f / 180.0f * left;
    // The product of the half-angle quaternions (w, x, y, z) of the heading and the lean.
    const float ch = std::cos(h / 2), sh = std::sin(h / 2), cl = std::cos(lean / 2), sl = std::sin(lean / 2);
    const float q[4] = {ch * cl, sh * sl, sh * cl, ch * sl};
    const float angle = 2.0f * std::acos(clampf(q[0], -1.0f, 1.0f));
    const float sn = std::sqrt(std::max(0.0f, 1.0f - q[0] * q[0]));
    const robot_rider& row = robot_roster[slot % robot_roster_size];
    rider* r = create_rider(w, row.bike, slot, row.number, row.body_texture, row.head_texture, row.bike_texture,
                            row.wheel_texture);
    if (!r)
        return nullptr;
    reset_rider_pose(r);
    if (sn > 1e-6f)
        rotate_rider(r, q[1] / sn, q[2] / sn, q[3] / sn, angle);
    move_rider(r, at.x, terrain_height(&w->track.ground, at.x, at.z), at.z);
    rider_rest_on_ground(r);
    dJointGroupEmpty(w->contacts);
    if (f->visuals.size() < size_t(world_rider_slots))
        f->visuals.resize(world_rider_slots);
    rider_visual_load(&f->visuals[size_t(slot)], r);
    race->slots[slot] = r;
    race->visuals[slot] = &f->visuals[size_t(slot)];
    race->control_kind[slot] = 2;
    race->order[race->order_count++] = slot;
    f->riders.push_back(r);
    // From ahead of the rider and a little to the outside of the bend, so the lean shows as a tilt.
    const dReal* fp = dBodyGetPosition(rider_frame_body(r));
    const vec3 centre = {float(fp[0]), float(fp[1]), float(fp[2])};
    const vec3 inside = {heading_dir.z * left, 0, -heading_dir.x * left};
    vec3 eye = centre + heading_dir * 13.0f - inside * 4.0f;
    eye.y = std::max(terrain_height(&w->track.ground, eye.x, eye.z) + 3.0f, centre.y + 1.5f);
    *camera = look_at(eye, centre + vec3{0, 0.5f, 0});
    return r;
}

void grid_free(grid_field* f) {
    for (rider_visual& v : f->visuals)
        rider_visual_free(&v);
    for (rider* r : f->riders)
        free_rider(r);
    f->riders.clear();
}

// The rider's place and heading from its frame (forward is the frame's -z axis).
void rider_place(const rider* r, vec3* position, vec3* forward) {
    const dReal* p = dBodyGetPosition(rider_frame_body(r));
    const dReal* R = dBodyGetRotation(rider_frame_body(r));
    *position = {float(p[0]), float(p[1]), float(p[2])};
    *forward = normalized(vec3{-float(R[2]), 0.0f, -float(R[10])});
}

// The chase camera as the game places it: 10 ft behind the rider along its heading and 5 ft
// above its frame, looking at the frame.
pose chase_pose(const track_state& t, const rider* r) {
    vec3 at, forward;
    rider_place(r, &at, &forward);
    vec3 eye = at - forward * 10.0f;
    eye.y = std::max(at.y, terrain_height(&t.ground, eye.x, eye.z)) + 5.0f;
    return look_at(eye, at);
}

// Behind the whole field, far and high enough to see every rider of every row (the start line
// is one row of gates 3 or 4 ft apart: 40 of them need the eye some 70 ft back).
pose behind_grid_pose(const track_state& t, const grid_field& f) {
    vec3 centre = {}, forward = {};
    for (const rider* r : f.riders) {
        vec3 p, d;
        rider_place(r, &p, &d);
        centre += p / float(f.riders.size());
        forward += d;
    }
    forward = normalized(forward);
    const vec3 side = {-forward.z, 0.0f, forward.x};
    float back = 0.0f, half_width = 0.0f;  // the last row's distance behind the centre; the widest rider
    for (const rider* r : f.riders) {
        vec3 p, d;
        rider_place(r, &p, &d);
        back = std::max(back, -dot(p - centre, forward));
        half_width = std::max(half_width, std::fabs(dot(p - centre, side)));
    }
    const float half_angle = world_settings.fov * 0.5f * pi_f / 180.0f;
    const float distance = back + std::max(18.0f, (half_width + 4.0f) / std::tan(half_angle));
    vec3 eye = centre - forward * distance;
    eye.y = std::max(centre.y, terrain_height(&t.ground, eye.x, eye.z)) + 7.0f + 0.1f * distance;
    return look_at(eye, centre + forward * 10.0f);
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
    // What the allocator hands out against what it holds free: the gap is memory freed but kept.
    const struct mallinfo2 heap = mallinfo2();
    printf("resident after %s: %.1f MB (%.1f MB anonymous, %.1f MB file); heap %.1f MB in use, %.1f MB free\n", name,
           resident_mb(), anon / 1024.0, file / 1024.0, double(heap.uordblks + heap.hblkhd) / 1048576.0,
           double(heap.fordblks) / 1048576.0);
}

// Processor time of the whole process so far, in ms.
double cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

double percentile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t k = std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5));
    return v[k];
}


// The riders' views by name: "chase" behind slot 0's rider, "behind" the whole field, "turn" a
// rider leaning into the first bend (placed for it).
std::vector<std::pair<std::string, pose>> rider_views(race_world* w, world_race_view* race, grid_field* f,
                                                      const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, pose>> out;
    for (const std::string& name : names) {
        if (name == "turn") {
            pose q{};
            if (place_in_turn(w, race, f, &q))
                out.push_back({name, q});
            else
                fprintf(stderr, "track_view: no bend or no slot for the turn view\n");
        } else if (f->riders.empty()) {
            fprintf(stderr, "track_view: the '%s' view needs --riders\n", name.c_str());
        } else {
            out.push_back({name, name == "chase" ? chase_pose(w->track, f->riders[0]) : behind_grid_pose(w->track, *f)});
        }
    }
    return out;
}

bool is_rider_view(const std::string& name) { return name == "chase" || name == "behind" || name == "turn"; }

// The race frame with the field on the grid, timed: for the chase camera and the view from behind
// the field, frames of the riders' physics (the ticks of 60 frames a second) and the world with
// every rider drawn, swapped and finished. Prints fps median and slowest, the physics' share, and
// the model triangles and riders drawn a frame.
void grid_timing(SDL_Window* window, race_world* w, world_race_view* race, grid_field* f, const world_visual* wv,
                 int frames, const std::function<void(const pose&)>& frame) {
    std::vector<sim_slot> slots;
    for (rider* r : f->riders)
        slots.push_back({r, 1});
    const track_state& t = w->track;
    double tick_credit = 0.0;
    for (const char* camera : {"chase", "behind"}) {
        std::vector<double> times, sim_times;
        std::vector<double> triangles, drawn;
        double cpu_start = 0.0;
        for (int k = -30; k < frames; k++) {
            if (k == 0) {
                world_phases = world_phase_times{};
                cpu_start = cpu_ms();
            }
            const auto start = std::chrono::steady_clock::now();
            // 128 ticks a second at 60 frames: two or three ticks a frame.
            tick_credit += 128.0 / 60.0;
            for (; tick_credit >= 1.0; tick_credit -= 1.0) {
                w->race.current_tick++;
                race->current_tick = w->race.current_tick;
                sim_step(w, slots.data(), int(slots.size()), nullptr);
            }
            const auto simulated = std::chrono::steady_clock::now();
            const pose q = std::strcmp(camera, "chase") == 0 ? chase_pose(t, f->riders[0]) : behind_grid_pose(t, *f);
            frame(q);
            SDL_GL_SwapWindow(window);
            glFinish();
            if (k < 0)
                continue;  // the ground around the eye composites first
            const auto end = std::chrono::steady_clock::now();
            times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            sim_times.push_back(std::chrono::duration<double, std::milli>(simulated - start).count());
            triangles.push_back(render_stats.model_polygons);
            drawn.push_back(wv->riders_drawn);
        }
        const double median = percentile(times, 0.5), slowest = *std::max_element(times.begin(), times.end());
        // Processor time over every thread (the driver's too): steadier than the clock on a
        // shared machine.
        const double cpu = (cpu_ms() - cpu_start) / frames;
        printf("grid %s: %zu riders, %d frames at %dx%d: median %.2f ms (%.0f fps), slowest %.2f ms (%.0f fps); "
               "physics %.2f ms a frame; processor %.2f ms a frame; model triangles a frame: median %.0f, most %.0f; "
               "riders drawn %.0f\n",
               camera, f->riders.size(), frames, viewport_width, viewport_height, median, 1000.0 / median, slowest,
               1000.0 / slowest, percentile(sim_times, 0.5), cpu, percentile(triangles, 0.5), percentile(triangles, 1.0),
               percentile(drawn, 0.5));
        if (world_settings.profile)
            printf("  ms a frame: riders %.2f, terrain %.2f, statues %.2f, billboards %.2f\n",
                   world_phases.ms[world_phase_riders] / frames, world_phases.ms[world_phase_terrain] / frames,
                   world_phases.ms[world_phase_statues] / frames, world_phases.ms[world_phase_billboards] / frames);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string data_dir, track = "rabbithill", shots_dir, dump_dir;
    std::vector<std::string> views;
    int width = 1280, height = 720, riders = 0, tick = 0, frames = 0, ground_size = 128, grid_frames = 0;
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
        else if (a == "--grid-frames")
            grid_frames = std::max(1, atoi(value()));
        else if (a == "--dump")
            dump_dir = value();
        else if (!a.empty() && a[0] != '-')
            views.push_back(a);
        else {
            usage();
            return 2;
        }
    }
    if (int(!shots_dir.empty()) + int(fly) + int(grid_frames > 0) != 1 || (grid_frames > 0 && riders == 0)) {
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
    grid_field field;
    grid_place(world, &race, riders, &field);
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
    if (grid_frames > 0) {
        grid_timing(window, world, &race, &field, &wv, grid_frames, frame);
    } else if (!fly) {
        std::filesystem::create_directories(shots_dir);
        std::vector<std::string> track_names, rider_names;
        for (const std::string& v : views)
            (is_rider_view(v) ? rider_names : track_names).push_back(v);
        std::vector<std::pair<std::string, pose>> shots = named_views(t, track_names);
        for (auto& v : rider_views(world, &race, &field, rider_names))
            shots.push_back(v);
        for (const auto& [name, q] : shots) {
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

    grid_free(&field);
    track_visual_free(&visual);
    race_world_destroy(world);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    std::filesystem::remove_all(home);
    return status;
}
