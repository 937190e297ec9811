// rider_view OUTDIR [--bike NAME]... [--size W H] [--fixed]: poses riders on flat ground in a race
// world of their own (simulated a second so the suspension settles) and renders them with the
// game's rider drawing in a hidden window, writing PNG pictures: each bike from the side, the
// front and three-quarters behind, then a rider dabbing, one leaning into a turn and one in the
// air. --fixed draws without shader programs. The data folder is the program's own (or QZ_HOME).
#include <SDL.h>
#include <SDL_opengl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/image_write.h"
#include "common/pack.h"
#include "platform/vec.h"
#include "render/rider_draw.h"
#include "render/rider_pose.h"
#include "render/rider_visual.h"
#include "resources/font.h"
#include "resources/gl_caps.h"
#include "resources/model.h"
#include "resources/texture.h"
#include "resources/view.h"
#include "sim/rider.h"
#include "sim/sim_step.h"
#include "sim/world.h"
#include "track/terrain.h"

namespace {

// Camera for one picture. eye and target are points in world space, and fov_deg is the full
// vertical angle in degrees; the horizontal angle follows from the picture's shape in look().
struct camera {
    vec3 eye, target;
    float fov_deg = 34.0f;
};

// Picture size in pixels. It must be final before the window is made, because the viewport, the
// aspect ratio in look() and the buffers in save_png() are all taken from it.
int width = 960, height = 600;

// Loads the projection and view matrices for c and leaves GL_MODELVIEW current, which lights()
// relies on. The view direction must not be vertical, since its cross product with the y axis
// would then be zero and give no sideways axis.
void look(const camera& c) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const float n = 0.5f, f = 2000.0f;
    // Dividing by 360 rather than 180 takes half the angle. With 34 degrees and n = 0.5, h = 0.5 *
    // tan(17 degrees) = 0.153, and at 960 x 600 w = 0.153 * 1.6 = 0.245.
    const float h = n * std::tan(c.fov_deg * pi_f / 360.0f), w = h * float(width) / float(height);
    glFrustum(-w, w, -h, h, n, f);
    glMatrixMode(GL_MODELVIEW);
    const vec3 fwd = normalized(c.target - c.eye);
    const vec3 side = normalized(cross(fwd, {0, 1, 0}));
    const vec3 up = cross(side, fwd);
    // OpenGL reads this column by column, so side, up and -fwd become the rows of the rotation,
    // and a point ahead of the camera gets a negative eye z. The translation is multiplied in
    // afterwards, so vertices are first moved relative to the eye and then rotated.
    const GLfloat m[16] = {side.x, up.x, -fwd.x, 0, side.y, up.y, -fwd.y, 0, side.z, up.z, -fwd.z, 0, 0, 0, 0, 1};
    glLoadMatrixf(m);
    glTranslatef(-c.eye.x, -c.eye.y, -c.eye.z);
    store3(c.eye, sound_listener.eye);
    // The reflection programs turn eye-space reflections back into world directions.
    const float eye_to_world[9] = {side.x, up.x, -fwd.x, side.y, up.y, -fwd.y, side.z, up.z, -fwd.z};
    if (gl_caps.arb_fragment_shader)
        shader_set_envmat(eye_to_world);
}

// Describes one directional light and switches on light 0, but leaves GL_LIGHTING itself alone.
// The fourth component of the position is 0, so it is a direction, and OpenGL transforms it by the
// modelview matrix current at the call: look() has to come first or the sun would turn with the
// camera.
void lights() {
    const GLfloat sun[4] = {0.45f, 0.8f, 0.35f, 0.0f};
    const GLfloat diffuse[4] = {0.85f, 0.83f, 0.78f, 1.0f};
    const GLfloat ambient[4] = {0.38f, 0.4f, 0.45f, 1.0f};
    const GLfloat specular[4] = {0.6f, 0.6f, 0.6f, 1.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, sun);  // set with the view loaded: a world direction
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    glEnable(GL_LIGHT0);
    // Brings normals back to unit length after the modelview transform, so scaled models are not
    // lit too brightly or too darkly.
    glEnable(GL_NORMALIZE);
}

// A dirt-coloured ground with a grid, so height and contact read at a glance.
void ground(float y, vec3 centre) {
    // Lighting, texturing, blending and any bound program would alter the plain vertex colours.
    // These states stay off on return, so whatever is drawn next must set what it needs.
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    if (gl_caps.arb_fragment_shader)
        shader_use(0);
    glBegin(GL_QUADS);
    // 60 by 60 tiles of 2 units cover 60 units each way from the centre. draw_scene() passes the
    // camera target as centre, so the grid is laid out from there and not from fixed world
    // positions.
    for (int i = -30; i < 30; i++)
        for (int k = -30; k < 30; k++) {
            // The parity of i + k alternates the two shades like a chessboard. The low bit also
            // works for the negative indices.
            const float shade = ((i + k) & 1) ? 0.52f : 0.47f;
            glColor3f(shade, shade * 0.82f, shade * 0.6f);
            const float x = centre.x + float(i) * 2.0f, z = centre.z + float(k) * 2.0f;
            // The corners run counter-clockwise seen from above, so the tile's front face points
            // up.
            glVertex3f(x, y, z);
            glVertex3f(x, y, z + 2.0f);
            glVertex3f(x + 2.0f, y, z + 2.0f);
            glVertex3f(x + 2.0f, y, z);
        }
    glEnd();
    // The current colour outlasts glEnd, so without this the last tile's brown could tint what is
    // drawn next.
    glColor3f(1, 1, 1);
}

// Writes the frame just drawn to path. It reads the framebuffer directly, so it must run after
// draw_scene() and before another clear. On failure it prints the reason and returns false, which
// lets the caller go on with the other pictures.
bool save_png(const std::string& path) {
    std::vector<unsigned char> px(size_t(width) * height * 3), flipped(px.size());
    // With the default alignment of 4, OpenGL pads each row: a width of 961 gives 2883 bytes of
    // pixels but a step of 2884, which would skew the picture and overrun px.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    // OpenGL hands over the bottom row first and the picture file starts at the top. At height
    // 600, output row 0 comes from row 599.
    for (int y = 0; y < height; y++)
        std::memcpy(&flipped[size_t(y) * width * 3], &px[size_t(height - 1 - y) * width * 3], size_t(width) * 3);
    std::string error;
    if (!write_output_file(path, png_file_bytes(flipped.data(), width, height, 3), &error)) {
        std::fprintf(stderr, "rider_view: %s\n", error.c_str());
        return false;
    }
    return true;
}

// One race world with its riders and their drawing data. visuals[i] belongs to riders[i];
// everything here is released by free_scene(), except that the environment texture is left loaded.
struct scene {
    race_world* world = nullptr;
    std::vector<rider*> riders;
    std::vector<rider_visual> visuals;
    uint32_t environment = 0;
};

// Creates a rider, stands it on the ground at x, z and appends it to the scene. Further changes of
// pose may follow before settle().
rider* add_rider(scene& s, const char* bike, float x, float z, const char* gear = nullptr, const char* helmet = nullptr,
                 const char* graphics = nullptr, const char* wheels = nullptr) {
    // The rider's slot and number both come from how many riders there are already: the first gets
    // slot 0 and number 7, the second slot 1 and number 8. That is why push_back comes after this
    // call.
    rider* r = create_rider(s.world, bike, int(s.riders.size()), std::to_string(s.riders.size() + 7).c_str(), gear,
                            helmet, graphics, wheels);
    reset_rider_pose(r);
    move_rider(r, x, 0.0f, z);
    // The y passed above is just a starting height; this sets the real one, so it has to follow
    // the move.
    rider_rest_on_ground(r);
    s.riders.push_back(r);
    return r;
}

// Advances all riders together by the given ticks, 128 to the second. The tick counter is raised
// here because the caller of sim_step keeps it.
void settle(scene& s, int ticks) {
    std::vector<sim_slot> slots;
    for (rider* r : s.riders)
        slots.push_back({r, 1});
    for (int t = 0; t < ticks; t++) {
        sim_step(s.world, slots.data(), int(slots.size()), nullptr);
        s.world->race.current_tick++;
    }
}

// Call once the last rider is added. draw_scene() indexes visuals by rider number, so a rider
// added later would have no entry.
void load_visuals(scene& s) {
    s.visuals.assign(s.riders.size(), rider_visual{});
    for (size_t i = 0; i < s.riders.size(); i++)
        rider_visual_load(&s.visuals[i], s.riders[i]);
}

// The order matters: the view is loaded before the light direction is given, and the ground, which
// switches off lighting and programs, is drawn before the riders. The ground height 0 matches the
// level terrain made in new_scene().
void draw_scene(const scene& s, const camera& c) {
    glClearColor(0.62f, 0.74f, 0.88f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    look(c);
    lights();
    ground(0.0f, c.target);
    for (size_t i = 0; i < s.riders.size(); i++)
        draw_rider(s.riders[i], &s.visuals[i], 0, &c.eye.x, s.environment);
}

// Releases the riders while the world that holds their physics bodies still exists, then the
// world. The final reset clears the pointers that would otherwise dangle.
void free_scene(scene& s) {
    for (rider_visual& v : s.visuals)
        rider_visual_free(&v);
    for (rider* r : s.riders)
        free_rider(r);
    race_world_destroy(s.world);
    s = scene{};
}

scene new_scene() {
    scene s;
    s.world = race_world_create();
    // Level ground with friction 1 and no rolling resistance.
    sim_test_terrain(&s.world->track.ground, 7, 2.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    s.environment = texture_load("@sky-env.ppm");
    return s;
}

// Position of the bike's frame, used to aim the cameras. Take it after the last move or simulated
// step, or the bike may have left the middle of the picture.
vec3 frame_point(const rider* r) {
    const dReal* p = dBodyGetPosition(r->bodies[body_frame]);
    return {float(p[0]), float(p[1]), float(p[2])};
}

// Gives every body the same velocity. If just the frame were set, the joints would see the parts
// moving against each other and jerk the bike at the next step.
void set_velocity(rider* r, float vx, float vy, float vz) {
    for (dBodyID b : r->bodies)
        dBodySetLinearVel(b, vx, vy, vz);
}

}  // namespace

int main(int argc, char** argv) {
    // OUTDIR has to be the first argument; an option in its place gives the usage text.
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: rider_view OUTDIR [--bike NAME]... [--size W H] [--fixed]\n");
        return 2;
    }
    const std::string out = argv[1];
    std::vector<std::string> bikes;
    bool fixed = false;
    for (int i = 2; i < argc; i++) {
        // An option whose values are missing fails its count test and ends up in the unknown
        // argument branch.
        if (!std::strcmp(argv[i], "--bike") && i + 1 < argc)
            bikes.push_back(argv[++i]);
        else if (!std::strcmp(argv[i], "--size") && i + 2 < argc) {
            width = std::atoi(argv[++i]);
            height = std::atoi(argv[++i]);
            // atoi gives 0 for text that is not a number, so the lower bound refuses that as well.
            if (width < 16 || height < 16 || width > 4096 || height > 4096) {
                std::fprintf(stderr, "rider_view: --size takes 16 to 4096 pixels each way\n");
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--fixed"))
            fixed = true;
        else {
            std::fprintf(stderr, "rider_view: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (bikes.empty())
        bikes = {"crf250(2009)", "kx250f(2009)", "rmz250(2009)", "yz250f(2009)", "cr125",
                 "kx125",        "rm125",        "yz125",        "125sx",        "yz250f_se(2006)"};

    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "rider_view: %s\n", SDL_GetError());
        return 1;
    }
    // Attributes must be set before the window is created. The compatibility profile keeps the
    // matrix stack, glBegin and the light calls that this program draws with.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_Window* window = SDL_CreateWindow("rider_view", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        std::fprintf(stderr, "rider_view: %s\n", SDL_GetError());
        return 1;
    }
    glViewport(0, 0, width, height);
    gl_init_extensions();
    // This has to come after gl_init_extensions(). Clearing the flag makes look() and ground()
    // skip their shader calls.
    if (!fixed)
        shaders_init();
    else
        gl_caps.arb_fragment_shader = 0;
    load_fonts();  // the number plates' digits
    // No fog: the world renderer sets it from the track's light, and the programs always apply it.
    glFogi(GL_FOG_MODE, GL_EXP);
    // With density 0 the fog factor is exp(0) = 1 at any distance, so the colours pass through
    // unchanged.
    glFogf(GL_FOG_DENSITY, 0.0f);

    bool ok = true;
    for (const std::string& bike : bikes) {
        scene s = new_scene();
        rider* r = add_rider(s, bike.c_str(), 64.0f, 64.0f);
        settle(s, 128);
        load_visuals(s);
        const vec3 c = frame_point(r) + vec3{0, 0.6f, 0};
        // Drops the bracketed year from file names: "crf250(2009)" becomes "crf250". Without a
        // bracket find gives npos and the whole name is kept.
        std::string stem = bike.substr(0, bike.find('('));
        if (bike.find("_se") != std::string::npos)
            stem = "yz250f_se";
        // The bike faces -z, so the camera at z -11 sees its front and the one at z +9 its back.
        // All three aim at a point 0.6 above the frame.
        const camera views[] = {{c + vec3{13, 0.8f, 0}, c},
                                {c + vec3{-2.5f, 1.5f, -11}, c},
                                {c + vec3{-7, 4.5f, 9}, c}};
        const char* names[] = {"side", "front", "rear34"};
        for (int v = 0; v < 3; v++) {
            draw_scene(s, views[v]);
            // A failed picture clears ok but does not stop the run; the exit status reports it at
            // the end.
            ok &= save_png(out + "/" + stem + "_" + names[v] + ".png");
        }
        free_scene(s);
    }

    // A rider stopped with a foot down, leaning toward it.
    {
        scene s = new_scene();
        rider* r = add_rider(s, "crf250(2009)", 64.0f, 64.0f, "@rider_body-red.png", "@rider_head-red.png");
        // add_rider() has already stood the bike upright, so the pose starts afresh. The lean must
        // come before the bike is rested on the ground, because tilting changes which point of the
        // tires is lowest. 0.22 rad is about 13 degrees.
        reset_rider_pose(r);
        rotate_rider(r, 0, 0, 1, 0.22f);  // leaning to its left
        move_rider(r, 64.0f, 0.0f, 64.0f);
        rider_rest_on_ground(r);
        settle(s, 24);
        // Set after the simulated steps, so they cannot change the value before the rider is
        // drawn.
        r->dab_blend = 1.0f;
        load_visuals(s);
        const vec3 c = frame_point(r) + vec3{0, 0.6f, 0};
        draw_scene(s, {c + vec3{-6, 2.0f, -10}, c});
        ok &= save_png(out + "/dab_front.png");
        draw_scene(s, {c + vec3{-12, 1.0f, 0.5f}, c});
        ok &= save_png(out + "/dab_side.png");
        free_scene(s);
    }
    // Leaning into a left turn at speed.
    {
        scene s = new_scene();
        rider* r = add_rider(s, "kx250f(2009)", 64.0f, 64.0f, "@rider_body-blue.png", "@rider_head-blue.png");
        reset_rider_pose(r);
        rotate_rider(r, 0, 0, 1, 0.6f);
        move_rider(r, 64.0f, 0.0f, 64.0f);
        rider_rest_on_ground(r);
        // No ticks are run after this, so the bike keeps exactly the 0.6 rad lean, about 34
        // degrees, while the drawing still finds a rider moving at 40 ft/s toward -z.
        set_velocity(r, 0, 0, -40.0f);
        load_visuals(s);
        const vec3 c = frame_point(r) + vec3{0, 0.6f, 0};
        draw_scene(s, {c + vec3{2, 2.5f, -12}, c});
        ok &= save_png(out + "/lean_front.png");
        draw_scene(s, {c + vec3{9, 4.0f, 8}, c});
        ok &= save_png(out + "/lean_rear34.png");
        free_scene(s);
    }
    // In the air off a jump: nose a little up, moving forward and rising, suspension let out.
    {
        scene s = new_scene();
        rider* r = add_rider(s, "yz125", 64.0f, 64.0f, "@rider_body-lime.png", "@rider_head-yellow.png",
                             "@yz125-white.png", "@wheels-gold.png");
        settle(s, 64);
        move_rider(r, 0.0f, 6.0f, 0.0f);
        set_velocity(r, 0, 6.0f, -45.0f);
        // 12 ticks are about 0.09 s, in which the bike travels roughly 4 ft forward while the
        // unloaded suspension extends. The camera is aimed afterwards for that reason.
        settle(s, 12);
        load_visuals(s);
        const vec3 c = frame_point(r) + vec3{0, 0.6f, 0};
        draw_scene(s, {c + vec3{14, -1.5f, 2}, c});
        ok &= save_png(out + "/air_side.png");
        free_scene(s);
    }
    // A field of skins side by side, for the menus' lists.
    {
        scene s = new_scene();
        const char* gears[] = {nullptr, "@rider_body-red.png", "@rider_body-blue.png", "@rider_body-lime.png",
                               "@rider_body-camo.png"};
        const char* helmets[] = {nullptr, "@rider_head-red.png", "@rider_head-blue.png", "@rider_head-yellow.png",
                                 "@rider_head-carbon.png"};
        const char* graphics[] = {nullptr, "@crf250-night.png", "@crf250-white.png", "@crf250-retro.png", nullptr};
        const char* wheels[] = {nullptr, "@wheels-silver.png", "@wheels-gold.png", "@wheels-blue.png", nullptr};
        // Entry i of the four lists dresses rider i, so each list needs five entries. The riders
        // stand in a slanting row from (52, 64) to (70, 70), and the camera aims at the middle
        // one, riders[2].
        for (int i = 0; i < 5; i++)
            add_rider(s, "crf250(2009)", 52.0f + 4.5f * float(i), 64.0f + 1.5f * float(i), gears[i], helmets[i],
                      graphics[i], wheels[i]);
        settle(s, 64);
        load_visuals(s);
        const vec3 c = frame_point(s.riders[2]) + vec3{0, 0.4f, 0};
        draw_scene(s, {c + vec3{-6, 6.0f, -24}, c});
        ok &= save_png(out + "/skins.png");
        free_scene(s);
    }
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return ok ? 0 : 1;
}
