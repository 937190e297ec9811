// The frame loop itself: one pass draws a frame, feeds the engine sounds, paces real time into
// game time and runs that time's ticks, each taking its events, summing the controls and driving
// the viewed bike or the cameras before the network step and the simulation. Everything it needs
// from drawing, sound, the race, the network and the editor comes through hooks (NULL: that part
// is not built in), so it runs headless under a fake clock.
#pragma once

#include "shell/program.h"

struct rider;
struct terrain;

// What the loop calls outside the shell.
struct frame_hooks {
    void* user;
    double (*now)(void* user);                    // seconds on the platform clock
    void (*sleep)(void* user, double seconds);
    // Draws and presents the frame of the current camera mode (HUD, notices and menu included);
    // 0 when presenting failed, which ends the loop.
    int (*draw_frame)(void* user, program_state* p);
    void (*engine_sound)(void* user, float gain);  // every bike's sound, then the audio update
    // The next input event within the tick's window; 0 when none.
    int (*next_event)(void* user, const tick_window* window, event_code* code, int* pressed);
    void (*read_pointer)(void* user, int* x, int* y);   // the cursor axes (0 when missing)
    void (*menu_hover)(void* user, program_state* p);   // the pointer moved over the open page
    void (*menu_drag)(void* user, program_state* p);    // the drag event to the open page
    // The race.
    int (*track_loaded)(void* user);
    int (*viewed_local)(void* user);                    // the viewed slot is a local rider
    rider* (*viewed_rider)(void* user);                 // NULL when the slot has none
    const terrain* (*ground)(void* user);
    int (*in_time_trial)(void* user);
    void (*restart_attempt)(void* user);
    // Online.
    int (*socket_open)(void* user);
    double (*server_tick_estimate)(void* user);
    int (*current_tick)(void* user);
    int (*gate_drop_tick)(void* user);
    void (*net_update)(void* user);
    // The tick.
    void (*editor_update)(void* user);
    void (*simulate_tick)(void* user);
    void (*record_audio_tick)(void* user, program_state* p);  // one tick's mixed block to the file
    // After the ticks: "--warp" (the leader's gates, the first lap's and later laps' gate counts,
    // the finishing lap), its restart, the terrain upkeep.
    int (*warp_leader)(void* user, int* gates_passed, int* first_lap_gates, int* lap_gates, int* finishing_lap);
    void (*warp_restart)(void* user, program_state* p);
    void (*terrain_upkeep)(void* user);
    // The per-event sinks (menus, editor, command keys), as the dispatcher takes them; the
    // loop fills in the page, cursor, guard and the flags of the moment.
    dispatch_context dispatch;
};

// One pass of the loop. 0 once the quit flag (the close box, SIGINT, SIGTERM or the Quit page)
// is set or presenting failed: the caller then runs the shutdown steps.
int frame_loop_pass(program_state* p, const frame_hooks* h);

// Passes until one returns 0.
void frame_loop_run(program_state* p, const frame_hooks* h);
