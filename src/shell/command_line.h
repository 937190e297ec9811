// The command line: options matched one argument at a time in a fixed order, "--name value" or
// "--name=value", a lone "--" ending the options, and one plain argument naming a demo file.
// The parser only fills a record and reports; start-up decides what the outcome means.
#pragma once

#include <cstdio>
#include <string>

#include "resources/detail.h"

// Where the parser stands: the arguments left, the next one, and whether "--" ended the options.
struct command_cursor {
    int left;
    const char* const* next;
    int ended;
};

// Everything the options set. The detail values and the overlay switches come in as start-up
// derived them from the settings and go out with the options applied.
struct command_line_options {
    detail_settings_record detail;  // "--fugly", texture and ground detail, roost, LOD, "--width"...
    int debug_level;                // "--debug" 1, "--super-debug" 2
    int no_sound;                   // "--nosound"
    int warp;                       // "--warp": 100 ticks a frame and automatic restarts
    float lock_fps;                 // "--lock-fps": frames of exactly 1/x s when x > 0
    float fake_lag_seconds;         // "--fake-lag" (given in milliseconds), 0..1
    int fake_loss_percent;          // "--fake-loss", 0..100
    int record_audio;               // "--record-audio" given
    std::string record_audio_file;
    int record_video;               // "--record-video": PPM frames on standard output
    int rotate_lineup;              // "--rotate-lineup", kept in 0..39
    int editor;                     // "--editor"
    int hidden_pause;               // "--hidden-pause"
    int hidden_hud;                 // "--hidden-hud"
    int depth;                      // "--depth": window colour depth, 8..32 (16)
    int draw_fps;                   // overlay switches
    int draw_time;
    int draw_ping;
    int draw_render_stats;
    int accurate_skip;              // "--accurate-skip"
    int track_given;                // "--track"
    std::string track_dir;
    int connect_given;              // "--connect", less a leading "ruttmore:"
    std::string server_address;
    int password_given;             // "--password" (never logged or printed)
    std::string password;
    float chase_center[3];          // "--chase-center", frame body coordinates
    int open_home;                  // "--open-home"
    int glfinish;                   // "--glfinish"
    int demo_given;                 // the one plain argument
    std::string demo_file;
};

// What parse_command_line found.
enum command_line_status {
    command_line_run = 0,        // go on with start-up
    command_line_failed = 1,     // a bad command line: its message was written, status 1
    command_line_open_home = 2,  // "--open-home": open the home folder and end with status 0
};

// Longest "--connect" address (the client's address buffer holds 127 characters and a NUL).
inline constexpr int server_address_max = 127;

// The values before any option: the given detail settings and overlay switches, colour depth 16,
// the chase point (0, 2.52, 0.52), every flag off and no texts.
void command_line_defaults(command_line_options* options, const detail_settings_record& detail,
                           int draw_fps, int draw_time, int draw_ping);

// 1 when the argument at the cursor is the option (consuming it), else 0. Without value (a flag)
// only the exact name matches. With value: "--" sets the ended flag, is consumed and gives 0;
// the exact name takes the next argument (NULL and one consumed when none is left); "name=text"
// gives text. After "--" or without arguments it is always 0.
int match_command_line_option(command_cursor* cursor, const char* name, const char** value);

// Parses argv[1..argc-1] into options (which hold the defaults already). Messages ("bad option
// '%s'\n", "Bad arg for --erode\n", "Too many files!\n", the "--bikes" notice) go to messages.
int parse_command_line(int argc, const char* const* argv, command_line_options* options, FILE* messages);
