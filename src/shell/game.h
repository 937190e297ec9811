// The game put together: the records the program's hooks share (each slot's engine sound, the
// demo files, the points series, the video recording) and the hooks of start-up, shutdown and
// the frame loop connected to the window, the audio, the data lists, the race and the drawing.
//
// The window's, the audio's and the recordings' hooks are in game.cpp. The race's (the reset, the
// tick, the riders, the viewed slot) and the drawing's (the track's and riders' visuals, the view
// of each camera, the loading screen, screenshots) are the game_* functions below, in
// game_hooks.cpp, with the places the HUD and the menus plug in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "race/race_demo.h"
#include "race/series.h"
#include "render/engine_synth.h"
#include "render/rider_visual.h"
#include "render/screen.h"
#include "render/track_visual.h"
#include "render/world.h"
#include "shell/main_loop.h"
#include "shell/video_record.h"

struct rider;
struct race_state;

// What the game draws the race with, beside the race's records: the loaded track's visual and
// the renderer's state for it, each slot's rider models, the Video Mode options.
struct game_view {
    track_visual track;
    world_visual world;
    const char* track_dir = nullptr;    // the track the visual was loaded for (interned), NULL: none
    rider_visual riders[40];
    int rider_loaded[40] = {};
    video_mode_list video_modes;        // kept for the run: the settings hold pointers to the texts
    std::vector<const char*> video_mode_names;
    int screenshot_due = 0;             // the Screenshot key was pressed: taken from the next frame
};

inline constexpr int game_slot_count = 40;
// "--record-audio": the readback driver's rate, and one tick's block of stereo 8-bit frames
// (trunc(88320 x tick_length) = 690 frames, 1,380 bytes).
inline constexpr int record_audio_rate = 88320;
inline constexpr int record_audio_frames = 690;
inline constexpr int record_audio_block_bytes = record_audio_frames * 2;

// What the game's hooks share; made by main (it is large: 40 engine sounds).
struct game_record {
    program_state* program = nullptr;
    engine_sound engine_sounds[game_slot_count] = {};
    race_demo demo;                     // the race's demos and time trial (recording, playback, ghosts)
    std::vector<series> series_list;
    video_recorder video;
    int video_fd = -1;                  // "--record-video"'s stream until the loop starts
    std::vector<uint8_t> frame_pixels;  // the read-back frame
    int frame_recorded = 0;             // this frame went to the video recording
    int audio_write_failed = 0;
    race_state* race = nullptr;         // the program's race once a reset or a slot clear made it
    series_counted counted;             // the series event the running race counts for
    float start_heading = 0.0f;         // the local rider's start gate heading, radians
    int robots_have_lines = 0;          // the loaded track's line pool has a line: the auto pilot drives
    game_view view;
    FILE* frame_times = nullptr;        // the "frame-times" test option's file: each frame's time shown
};

// Makes p's start-up and shutdown hooks the game's (before start-up runs). video_fd is where
// "--record-video" writes its frames (the program's standard output), -1 for nowhere.
void game_connect(game_record* g, program_state* p, int video_fd);
// The frame loop's hooks, once start-up has opened the window.
frame_hooks game_frame_hooks(game_record* g);

// ---- the race's hooks and those that wait for drawing (game_hooks.cpp) ----

// Video Mode options from the display modes (render's build_video_mode_list).
void game_build_video_mode_list(game_record* g);
// Step 24: every slot emptied, the race order emptied (the race's slots).
void game_clear_slots(game_record* g);
// Step 25: the first race (the Gate settings' lineup unless a demo plays, the demo flag, no
// recording, no time limit, 1000 laps, the Robot Skill).
void game_reset_race(game_record* g, int with_demo);
// The slot's rider, NULL when empty (the race's slots).
rider* game_slot_rider(game_record* g, int slot);
// Frees every slot's rider and empties the race order (the race).
void game_free_race_riders(game_record* g);
// Shutdown 3 and 4: the finished series event recorded, the racing lines saved (the race).
void game_series_record_event(game_record* g);
void game_save_lines(game_record* g);
// The race's state for the loop.
int game_track_loaded(game_record* g);
int game_viewed_local(game_record* g);
rider* game_viewed_rider(game_record* g);
// 1 while the race is a time trial.
int game_in_time_trial(game_record* g);
// Backing up in a time trial: the attempt starts again before the lap line, without a ghost.
void game_restart_attempt(game_record* g);
// The Time Trial page's Start: a time trial on the "Track" setting (no lineup, 1000 laps) with
// the skill's lines.
void game_start_time_trial(game_record* g, int skill);
// The Playback page's Start: the named demo played on the lineup (its header gives the laps and
// time limit), recorded as well when record is set ("race against" a replay).
void game_play_demo(game_record* g, const char* demo, int record);
void game_simulate_tick(game_record* g);
int game_warp_leader(game_record* g, int* gates_passed, int* first_lap_gates, int* lap_gates, int* finishing_lap);
void game_warp_restart(game_record* g);
void game_terrain_upkeep(game_record* g);
// Rewind (-1) and Skip (+1) while a demo plays back: playback moved by the seconds (with
// "--accurate-skip" a skip forward runs the ticks instead, without thrown dirt).
void game_seek_demo(game_record* g, float seconds);
void game_change_view(game_record* g, int direction);
// The frame's projection for a window of width x height (render's set_projection).
void game_set_projection(game_record* g, int width, int height);
// The view of the current camera mode, with the rider HUD and the overlays as the mode has them.
void game_draw_view(game_record* g);
// The frame's screenshot when the Screenshot key asked for one (after the view, before the
// notices and menus).
void game_take_screenshot(game_record* g);
// The open menu page, its hit test under the pointer, its keys and its drag (the menus).
void game_draw_menu(game_record* g);
void game_menu_hover(game_record* g);
void game_menu_drag(game_record* g);
void game_menu_input(game_record* g, event_code code);
// The Screenshot key (render's save_screenshot).
void game_screenshot(game_record* g);
