/*
 * Starts and stops the program by walking two tables of named steps that share one program_state.
 * program_init fills the state, program_run_steps stops at the first outcome other than step_next,
 * and program_shutdown runs its table to the end. Steps hand data on through the state and through
 * globals such as game_settings and detail_settings, so table order matters: settings are loaded,
 * turned into detail settings, then overridden by the command line, before the track, window,
 * world and first race are set up. Other subsystems are reached through optional hooks, skipped
 * when null.
 */
#include "shell/program.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core.h"
#include "platform/window.h"
#include "render/terrain_visual.h"
#include "resources/data_stream.h"
#include "resources/detail.h"
#include "resources/util.h"
#include "resources/widget.h"
#include "shell/bindings.h"
#include "shell/settings.h"
#include "sim/world.h"
#include "track/terrain.h"
#include "track/track.h"

// The display steps (window, GL, fonts, first frame) live in program_display.cpp.
int startup_open_window(program_state* p);
int startup_wait_for_window(program_state* p);
int startup_gl_capabilities(program_state* p);
int startup_gl_state(program_state* p);
int startup_fonts_and_textures(program_state* p);
int startup_first_frame(program_state* p);
int shutdown_window(program_state* p);

namespace {

// The length test comes first because size() - n is unsigned and would wrap for a string shorter
// than the suffix.
bool ends_with(const std::string& s, const char* suffix) {
    const size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// ---- start-up steps ----

int step_prepare(program_state*) {
    settings_reset();
    bindings_reset();
    install_quit_signals();
    return step_next;
}

// The loop and chase camera values hold only until step_command_line runs both initialisers again
// with the parsed options.
int step_loop_defaults(program_state* p) {
    loop_state_init(&p->loop, 0, 0, 0.0);
    chase_camera_init(&p->chase, p->options.chase_center);
    p->free_cam = free_camera{};
    return step_next;
}

// The window is not open yet, so a failure returns step_exit; the audio and world steps come after
// it and return step_shutdown instead.
int step_game_data(program_state* p) {
    if (check_game_data())
        return step_next;
    message_box("Problem starting Ruttmore", "%s", "Can't find game data\n");
    p->exit_status = 1;
    return step_exit;
}

int step_histories(program_state*) {
    memset(game_settings.server_history, 0, sizeof game_settings.server_history);
    console_clear();
    return step_next;
}

// The preset goes in before load_config runs, so values read from the settings file come later and
// can replace it.
int step_video_modes_and_preset(program_state* p) {
    if (p->hooks.build_video_mode_list)
        p->hooks.build_video_mode_list(p->hooks.user);
    apply_stability_preset(int(game_settings.stability.value));
    return step_next;
}

int step_skin_lists(program_state*) {
    settings_build_skin_lists();
    return step_next;
}

int step_settings_file(program_state*) {
    load_config();
    return step_next;
}

// Must follow load_config, since the sliders it converts are in game_settings, and precede
// step_command_line, which takes the result as option defaults.
int step_detail_settings(program_state*) {
    detail_settings = derive_detail_settings();
    return step_next;
}

int step_command_line(program_state* p) {
    p->track_dir.clear();
    p->track_dir_set = 0;
    // The current settings go in as defaults, so copying the options back below keeps whatever the
    // command line did not change.
    command_line_defaults(&p->options, detail_settings, game_settings.draw_fps, game_settings.draw_time,
                          game_settings.draw_ping);
    const int status = parse_command_line(p->argc, p->argv, &p->options, p->messages);
    if (status == command_line_failed) {
        p->exit_status = 1;
        return step_exit;
    }
    // Opening the folder is the whole job of such a run, so it ends with status 0 before any
    // window opens.
    if (status == command_line_open_home) {
        open_home_folder();
        p->exit_status = 0;
        return step_exit;
    }
    const command_line_options& o = p->options;
    detail_settings = o.detail;
    debug_level = o.debug_level;
    game_settings.draw_fps = o.draw_fps;
    game_settings.draw_time = o.draw_time;
    game_settings.draw_ping = o.draw_ping;
    chase_camera_init(&p->chase, o.chase_center);
    loop_state_init(&p->loop, o.hidden_pause, o.hidden_hud, 0.0);
    // The ground's visuals load with these details; the mesh tolerance (detail_settings.
    // ground_detail) is given to each loaded terrain with terrain_set_lod_tolerance.
    terrain_detail_settings.ground_texture_size = detail_settings.ground_texture_size;
    terrain_detail_settings.ground_texture_detail = detail_settings.ground_texture_detail;
    terrain_detail_settings.use_framebuffer_objects = game_settings.use_fbo.index;
    if (o.track_given) {
        p->track_dir = o.track_dir;
        p->track_dir_set = 1;
    }
    if (o.demo_given) {
        p->requested_demo = o.demo_file;
        p->requested_demo_set = 1;
    }
    // Online, the server chooses the track.
    if (o.connect_given) {
        // Placed after the track_given block so that connecting wins when both options are
        // present.
        p->track_dir.clear();
        p->track_dir_set = 0;
    }
    return step_next;
}

int step_track_list(program_state* p) {
    if (track_list_build() == 0) {
        fprintf(p->messages, "No tracks found\n");
        p->exit_status = 1;
        return step_exit;
    }
    p->track_names.clear();
    // The stored names point into the strings of track_folder_list, so they go stale if that list
    // is rebuilt.
    for (const track_entry& t : track_folder_list)
        p->track_names.push_back(t.name.c_str());
    settings_set_tracks(p->track_names.data(), int(p->track_names.size()));
    return step_next;
}

int step_demo_list(program_state* p) {
    p->demos = build_demo_list(data_file_names());
    if (debug_level >= 1) {
        for (const demo_entry& d : p->demos)
            log_printf("%s -> %s\n", d.path.c_str(), d.name.c_str());
    }
    return step_next;
}

int step_series(program_state* p) {
    if (p->hooks.series_load_all)
        p->hooks.series_load_all(p->hooks.user);
    return step_next;
}

int step_select_track(program_state* p) {
    // "rabbithill" is looked up when no folder was requested. If the folder is not listed, the
    // track index keeps its earlier value.
    const int i = find_track(p->track_dir_set ? p->track_dir.c_str() : "rabbithill");
    if (i >= 0)
        game_settings.track.index = i;
    return step_next;
}

int step_audio(program_state* p) {
    const command_line_options& o = p->options;
    if (o.record_audio) {
        p->audio_record = fopen(o.record_audio_file.c_str(), "wb");
        // Every tick would append its block to a file that is not there.
        if (!p->audio_record) {
            fprintf(p->messages, "Can't open '%.900s' for --record-audio\n", o.record_audio_file.c_str());
            p->exit_status = 1;
            return step_shutdown;
        }
    }
    // Recording wins over no_sound: with both set, the audio hook is still called.
    if ((o.record_audio || !o.no_sound) && p->hooks.open_audio)
        p->hooks.open_audio(p->hooks.user, p);
    return step_next;
}

int step_input(program_state* p) {
    // Without a window or its input no axis is opened and no binding resolved, but the loop still
    // gets its control map.
    window_input* input = p->window ? window_input_of(p->window) : nullptr;
    if (input) {
        p->cursor_x = axis_open(input, "cursor-x");
        p->cursor_y = axis_open(input, "cursor-y");
        resolve_bindings(input);
        resolve_menu_keys(input);
    }
    control_map_copy(p->loop.map);
    return step_next;
}

int step_world(program_state* p) {
    p->world = game_world();
    if (!p->world) {
        fprintf(p->messages, "Can't start the physics\n");
        p->exit_status = 1;
        return step_shutdown;
    }
    return step_next;
}

int step_command_line_demo(program_state* p) {
    if (!p->requested_demo_set || !p->hooks.demo_track)
        return step_next;
    std::string folder;
    if (!p->hooks.demo_track(p->hooks.user, p->requested_demo.c_str(), &folder))
        return step_next;
    // A demo names its own track; only a listed track folder may be loaded (and written) from it.
    if (!track_dir_valid(folder.c_str())) {
        console_printf("Demo track '%.900s' is not a listed track\n", folder.c_str());
        // Dropping the request makes step_slots fill the first slot just as in a run without a
        // demo.
        p->requested_demo_set = 0;
        return step_next;
    }
    // This replaces a track given on the command line, and the flag is what makes step_first_race
    // start a race.
    p->track_dir = folder;
    p->track_dir_set = 1;
    const int i = find_track(folder.c_str());
    game_settings.track.index = i;
    return step_next;
}

// A requested demo leaves the whole lineup at 0. This has to follow step_command_line_demo, which
// may still drop the request.
int step_slots(program_state* p) {
    for (int& v : p->lineup)
        v = 0;
    if (!p->requested_demo_set)
        p->lineup[0] = 2;  // a robot
    if (p->hooks.clear_slots)
        p->hooks.clear_slots(p->hooks.user);
    return step_next;
}

// Without a track from the command line or a demo this does nothing. The track request is used up
// before the hook runs, so the hook sees track_dir empty, while requested_demo stays until
// step_enter_loop.
int step_first_race(program_state* p) {
    if (!p->track_dir_set)
        return step_next;
    p->track_dir.clear();
    p->track_dir_set = 0;
    if (p->hooks.reset_race)
        p->hooks.reset_race(p->hooks.user, p, p->requested_demo_set);
    return step_next;
}

int step_enter_loop(program_state* p) {
    p->requested_demo.clear();
    p->requested_demo_set = 0;
    // Page -1, the value program_init also sets, is used when connecting to a server; other runs
    // begin on page 0.
    p->menu_page = p->options.connect_given ? -1 : 0;
    p->menu_cursor = 0;
    p->screen_width = detail_settings.xres;
    p->screen_height = detail_settings.yres;
    int32_t s = 0, us = 0;
    // Read in the last step, so that time spent loading does not count towards the first frame. 12
    // s and 500000 us give 12.5.
    time_now(&s, &us);
    p->loop.last_frame_time = double(s) + double(us) * 1e-6;
    return step_next;
}

// ---- shutdown steps ----

int shutdown_leave_server(program_state* p) {
    if (p->hooks.client_leave)
        p->hooks.client_leave(p->hooks.user);
    return step_next;
}

int shutdown_client_reset(program_state* p) {
    if (p->hooks.client_reset)
        p->hooks.client_reset(p->hooks.user);
    return step_next;
}

int shutdown_series(program_state* p) {
    if (p->hooks.series_record_event)
        p->hooks.series_record_event(p->hooks.user);
    return step_next;
}

int shutdown_lines(program_state* p) {
    if (p->hooks.save_lines)
        p->hooks.save_lines(p->hooks.user);
    return step_next;
}

// The contact joints are emptied first, while the riders still exist, and the world itself stays
// until shutdown_world.
int shutdown_riders(program_state* p) {
    if (p->world)
        dJointGroupEmpty(p->world->contacts);
    log_printf("Deallocating bikes\n");
    if (p->hooks.free_riders)
        p->hooks.free_riders(p->hooks.user);
    log_printf("Finished deallocating bikes\n");
    return step_next;
}

int shutdown_demos(program_state* p) {
    if (p->hooks.close_demos)
        p->hooks.close_demos(p->hooks.user);
    return step_next;
}

int shutdown_world(program_state* p) {
    // The world is null when start-up stopped before or in step_world.
    if (p->world) {
        game_world_shutdown();
        p->world = nullptr;
    }
    return step_next;
}

// Runs before shutdown_window because the cursor axes were opened on the window's input.
int shutdown_axes(program_state* p) {
    if (p->cursor_x)
        axis_close(p->cursor_x);
    if (p->cursor_y)
        axis_close(p->cursor_y);
    p->cursor_x = p->cursor_y = nullptr;
    // A binding capture may still be in progress at quit; it is ended before the binding axes
    // close.
    if (binding_capture.binding)
        capture_finish();
    close_binding_axes();
    return step_next;
}

int shutdown_audio_and_window(program_state* p) {
    if (p->hooks.close_audio)
        p->hooks.close_audio(p->hooks.user, p);
    if (p->audio_record) {
        // The close_audio hook has run by now, with the file still open. fclose writes out what is
        // still buffered, so a full disk may show only here.
        if (fclose(p->audio_record) != 0)
            console_printf("Can't write '%.900s'\n", p->options.record_audio_file.c_str());
        p->audio_record = nullptr;
    }
    return shutdown_window(p);
}

int shutdown_settings(program_state*) {
    save_config();
    return step_next;
}

int shutdown_sockets(program_state* p) {
    if (p->hooks.sockets_shutdown)
        p->hooks.sockets_shutdown(p->hooks.user);
    return step_next;
}

}  // namespace

// A step may rely on those above it: "select track" needs the track list, "input" needs the
// window, and "slots" needs the demo request settled.
const program_step startup_steps[] = {
    {"prepare", step_prepare},
    {"loop defaults", step_loop_defaults},
    {"game data", step_game_data},
    {"histories", step_histories},
    {"video modes and preset", step_video_modes_and_preset},
    {"skin lists", step_skin_lists},
    {"settings file", step_settings_file},
    {"detail settings", step_detail_settings},
    {"command line", step_command_line},
    {"track list", step_track_list},
    {"demo list", step_demo_list},
    {"series", step_series},
    {"select track", step_select_track},
    {"window", startup_open_window},
    {"audio", step_audio},
    {"wait for window", startup_wait_for_window},
    {"GL capabilities", startup_gl_capabilities},
    {"GL state", startup_gl_state},
    {"fonts and textures", startup_fonts_and_textures},
    {"first frame", startup_first_frame},
    {"input", step_input},
    {"race world", step_world},
    {"command-line demo", step_command_line_demo},
    {"slots", step_slots},
    {"first race", step_first_race},
    {"enter loop", step_enter_loop},
};
const int startup_step_count = int(sizeof startup_steps / sizeof startup_steps[0]);

// Riders go before the world, and axes before the window. Start-up can end early with
// step_shutdown, so the steps here test pointers that may never have been set.
const program_step shutdown_steps[] = {
    {"leave server", shutdown_leave_server},
    {"client reset", shutdown_client_reset},
    {"series event", shutdown_series},
    {"racing lines", shutdown_lines},
    {"riders", shutdown_riders},
    {"demo files", shutdown_demos},
    {"race world", shutdown_world},
    {"axes", shutdown_axes},
    {"audio and window", shutdown_audio_and_window},
    {"settings file", shutdown_settings},
    {"socket layer", shutdown_sockets},
};
const int shutdown_step_count = int(sizeof shutdown_steps / sizeof shutdown_steps[0]);

void program_init(program_state* p, int argc, const char* const* argv) {
    *p = program_state{};
    p->argc = argc;
    // Only the pointer is kept, so the caller's array must live until step_command_line has parsed
    // it.
    p->argv = argv;
    p->messages = stderr;
    p->menu_page = -1;
    // step_loop_defaults already reads chase_center from these options; step_command_line later
    // builds them again from the loaded settings.
    command_line_defaults(&p->options, detail_settings, 0, 0, 1);
}

// The stopping outcome goes back to the caller, who learns from it whether to shut down; the exit
// code is left in p->exit_status.
int program_run_steps(program_state* p, const program_step* steps, int count) {
    for (int i = 0; i < count; i++) {
        const int outcome = steps[i].run(p);
        if (outcome != step_next)
            return outcome;
    }
    return step_next;
}

// Outcomes are ignored, so a step cannot keep the later ones from running.
void program_shutdown(program_state* p, const program_step* steps, int count) {
    for (int i = 0; i < count; i++)
        steps[i].run(p);
}

detail_settings_record derive_detail_settings() {
    const game_settings_record& g = game_settings;
    // Starting from a copy lets fields that are not set below keep their present values.
    detail_settings_record d = detail_settings;
    auto clamp10 = [](double v) {
        // The conversion cuts towards zero, so 6.5 becomes 6, and results outside 0 to 10 are held
        // at the ends.
        const int n = int(v);
        return n < 0 ? 0 : n > 10 ? 10 : n;
    };
    d.flat_shading = 0;
    d.no_vertex_arrays = 0;
    d.roost_frequency = int(g.roost_density.value);
    d.practice = 0;
    // The slider counts detail upwards and this field downwards: slider 10 gives 0, slider 3 gives
    // 7.
    d.model_texture_detail = clamp10(10.0 - g.model_texture_detail.value);
    d.ground_texture_detail = clamp10(10.0 - g.ground_texture_detail.value);
    // Index 0 gives 32, index 3 gives 256 and index 5 gives 1024; the clamp keeps the shift within
    // that range.
    d.ground_texture_size = 32 << std::clamp(g.ground_texture_dim.index, 0, 5);
    d.erosion = 0.0f;
    // The slider reaches 0, which would make the permitted mesh error infinite.
    d.ground_detail = float(0.125 / std::max(g.ground_detail.value, 1.0));
    d.max_detail_distance = 70.0f;
    d.detail_fade_end = 75.0f;
    const float geometric = float(g.model_detail.value);
    // The bias falls from 50 at a model detail of 10 or less to 0 at 30 or more; 20 gives 25.
    d.lod_bias = 50.0f - 50.0f * clampf((geometric - 10.0f) * 0.05f, 0.0f, 1.0f);
    float s = clampf(100.0f - geometric, 0.0f, 100.0f) * 0.02f;
    // Cubing applies below a model detail of 50 and steepens the scale there: detail 25 gives 1.5,
    // then 3.375, and detail 0 gives 2, then 8. At 50 the scale is 1 either way, so there is no
    // jump.
    if (s > 1.0f)
        s = s * s * s;
    d.lod_scale = s;
    d.line_learning = 1;
    return d;
}

// names ends with a null entry, and a null names gives an empty list. Only names under "demos/"
// with the ".qzdemo" suffix are kept, in their given order.
std::vector<demo_entry> build_demo_list(const char* const* names) {
    std::vector<demo_entry> demos;
    for (size_t i = 0; names && names[i]; i++) {
        const std::string name = names[i];
        if (name.compare(0, 6, "demos/") != 0 || !ends_with(name, ".qzdemo"))
            continue;
        const size_t slash = name.rfind('/'), dot = name.rfind('.');
        // "demos/a/run.1.qzdemo" gets the path "@demos/a/run.1.qzdemo" and the name "run.1", since
        // only the last dot ends the name.
        demos.push_back({"@" + name, dot > slash ? name.substr(slash + 1, dot - slash - 1) : std::string()});
    }
    return demos;
}

// The folder must match exactly, and the first match wins; -1 means it is not listed.
int find_track(const char* folder) {
    for (size_t i = 0; i < track_folder_list.size(); i++) {
        if (track_folder_list[i].folder == folder)
            return int(i);
    }
    return -1;
}
