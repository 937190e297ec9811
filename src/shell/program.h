// The program as a whole: the records no other subsystem creates (the demo list, the Track options,
// the requested demo and track, the window, the audio record file, the pointer axes, the race
// world, the start-up lineup, the loop and camera state), and the fixed order of start-up and
// shutdown as two tables of steps. Steps that belong to subsystems built elsewhere call hooks;
// a hook left NULL is a part not built in, and its step does nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/camera.h"
#include "shell/command_line.h"
#include "shell/frame_loop.h"

struct platform_window;
struct race_world;

// One recorded demo of the data folders.
struct demo_entry {
    std::string path;  // "@demos/....qzdemo"
    std::string name;  // after the last '/' up to the last '.'
};

struct program_state;

// What the steps call in subsystems built apart from the shell. Each may be NULL.
struct program_hooks {
    void* user;
    // Start-up.
    void (*build_video_mode_list)(void* user);                 // step 5: the Video Mode options
    void (*series_load_all)(void* user);                       // step 12
    int (*open_audio)(void* user, program_state* p);           // step 15: 0 when it cannot
    // Step 23: 1 when the demo opens, with its track folder (the demo is closed again).
    int (*demo_track)(void* user, const char* path, std::string* track_folder);
    void (*clear_slots)(void* user);                           // step 24: riders, race order, playback
    // Step 25: the first race (lineup, demo or not, 1000 laps, the Robot Skill).
    void (*reset_race)(void* user, program_state* p, int with_demo);
    // Shutdown.
    void (*client_leave)(void* user);                          // leave message, socket closed
    void (*client_reset)(void* user);
    void (*series_record_event)(void* user);
    void (*save_lines)(void* user);                            // unless "--nolearn"; pool emptied
    void (*free_riders)(void* user);                           // engine sounds and riders
    void (*close_demos)(void* user);                           // playback closed, recording renamed
    void (*close_audio)(void* user, program_state* p);
    void (*sockets_shutdown)(void* user);
};

// The program-wide records.
struct program_state {
    int argc;
    const char* const* argv;
    FILE* messages;                      // where start-up's messages go (standard error)
    command_line_options options;
    std::vector<const char*> track_names;  // the Track options, parallel to track_folder_list
    std::vector<demo_entry> demos;
    std::string track_dir;               // "--track" or the demo's track until the first race
    int track_dir_set;
    std::string requested_demo;          // the demo to play (the program's own copy)
    int requested_demo_set;
    int lineup[40];                      // the start-up race's lineup
    platform_window* window;
    int fbo_detected, shaders_detected;  // for the Graphics/Sound page
    uint32_t hud_textures[4];            // "!@tach.png", "!@shifter.png", "!@pitboard.png", "!@title.ppm"
    FILE* audio_record;                  // "--record-audio"
    axis_handle* cursor_x;
    axis_handle* cursor_y;
    race_world* world;
    int menu_page;                       // -1: no page open
    int menu_cursor;
    int page_changed_guard;
    int screen_width, screen_height;
    loop_state loop;
    chase_camera chase;
    free_camera free_cam;
    int exit_status;                     // when a step ends the program
    program_hooks hooks;
};

// What a step leads to.
enum step_outcome {
    step_next,      // go on
    step_exit,      // end now with exit_status (nothing needs taking down)
    step_shutdown,  // run the shutdown steps, then end with exit_status
};

// One step of start-up or shutdown.
struct program_step {
    const char* name;
    int (*run)(program_state* p);
};

// Start-up, in order:
//  1 prepare: settings and bindings to their defaults, the quit signals
//  2 loop defaults: loop state, chase point and orbit, free camera
//  3 game data: home folder, log, "zzzz.saf" ("Can't find game data": status 1)
//  4 histories: server history and console emptied
//  5 video modes and the Stability preset
//  6 skin lists
//  7 settings file
//  8 detail settings derived from the settings
//  9 command line (bad: status 1; "--open-home": status 0)
// 10 track list ("No tracks found": status 1)
// 11 demo list
// 12 points series
// 13 Track setting selected
// 14 window ("Ruttmore"; failure: status 1)
// 15 audio ("--record-audio" file, or the device)
// 16 wait for the window (162 tries 1/16 s apart; none: shutdown, status 1)
// 17 GL capabilities, the settings' switches, shaders
// 18 GL state
// 19 fonts, HUD and title textures
// 20 first frame shown (failure: shutdown, status 1)
// 21 pointer axes, bindings, menu keys
// 22 race world
// 23 command-line demo (its track must be a listed track)
// 24 slots and lineup
// 25 first race when a track was asked for
// 26 menu page, screen size, clock
extern const program_step startup_steps[];
extern const int startup_step_count;

// Shutdown, in order:
//  1 leave the server   2 reset the client   3 series event   4 racing lines
//  5 riders and engine sounds   6 demo files   7 race world and track   8 axes
//  9 audio and window   10 settings file   11 socket layer
extern const program_step shutdown_steps[];
extern const int shutdown_step_count;

// A fresh program record for argv (messages to standard error, no hooks).
void program_init(program_state* p, int argc, const char* const* argv);

// Runs start-up steps in order until one stops: step_next when all ran (enter the loop),
// otherwise that step's outcome.
int program_run_steps(program_state* p, const program_step* steps, int count);
// Runs every shutdown step in order.
void program_shutdown(program_state* p, const program_step* steps, int count);

// ---- the steps' own logic, for the steps and their tests ----

// The detail settings start-up derives from the Graphics/Sound settings before the command line.
detail_settings_record derive_detail_settings();

// The demo list: every "demos/....qzdemo" data name.
std::vector<demo_entry> build_demo_list(const char* const* data_names);
// The index in track_folder_list of the track whose folder is the name, -1 when none is.
int find_track(const char* folder);
