// The user's settings: one widget record (choice, slider or text field) or plain integer for
// each, read directly by the code that uses them; the settings file "@config" that keeps them
// between runs (read by exact key at start-up, written in full at shutdown, atomically); and the
// Stability presets that derive twelve steering and damping settings from one value.
#pragma once

#include <string>

#include "platform/core.h"
#include "resources/widget.h"

inline constexpr int gate_count = 40;             // start gates, "slot00".."slot39"
inline constexpr int server_history_count = 16;   // "server_name_hist00".."15", entry 0 the newest
inline constexpr int server_history_size = 128;   // bytes per entry, NUL included
inline constexpr int bike_option_count = 17;      // the Bike choice (the catalogue's robot-only bike is not offered)
inline constexpr int name_max_length = 63;
inline constexpr int number_max_length = 3;
inline constexpr int server_name_max_length = 127;

// Every setting. The window size (xres, yres) lives in detail_settings.
struct game_settings_record {
    // Plain integers.
    int draw_fps;                       // "draw_fps": frame-rate overlay
    int draw_time;                      // "draw_time": race-clock overlay
    int draw_ping;                      // "draw_ping": ping overlay
    int spy;                            // "spy": Previous/Next Bike may leave a local bike
    int billboard_optimize_lookahead;   // console "bbopt"

    // Races.
    widget_choice record_demo;          // "Record Demo"
    widget_choice robot_skill;          // "Robot Skill": Novice, Amateur, Expert
    widget_slider minutes;              // "Minutes"
    widget_slider laps;                 // "Laps"
    widget_choice gates[gate_count];    // "Gate 1".."Gate 40"
    widget_slider ghost_fade_distance;  // "Ghost Fade Distance"
    widget_choice time_trial_abort;     // "Backing Up Aborts Attempt"
    widget_choice track;                // "Track" (not kept in the file; start-up selects it)

    // Rider and bike.
    widget_choice bike;                 // "Bike"
    widget_text_field name;             // "Name"
    widget_text_field number;           // "Number"
    widget_choice riding_gear;          // "Riding Gear" (skins "rider_body-")
    widget_choice helmet;               // "Helmet" (skins "rider_head-")
    widget_choice bike_graphics;        // "Bike Graphics" (skins of the bike's prefix)
    widget_choice wheel_graphics;       // "Wheel Graphics" (skins "wheels-")

    // Stability and its preset settings.
    widget_slider stability;            // "Stability"
    widget_slider leveling;             // "Leveling"
    widget_slider roll_damping;         // "Roll Damping"
    widget_slider roll_limit_angle;     // "Roll Limit Angle", degrees
    widget_slider roll_limit_factor;    // "Roll Limit Factor"
    widget_slider steering_damping;     // "Steering Damping"
    widget_slider steering_strength;    // "Steering Strength"
    widget_slider max_steering_force;   // "Max Steering Force"
    widget_slider direct_steering;      // "Direct Steering"
    widget_slider slow_damping_speed;   // "Slow Damping Speed"
    widget_slider slow_damping_factor;  // "Slow Damping Factor"
    widget_slider land_damping_falloff; // "Landing Damping Falloff"
    widget_slider land_damping_factor;  // "Landing Damping Factor"

    // Assists and brakes.
    widget_choice arcade;               // "Arcade Physics"
    widget_choice front_brake;          // "Front Brake": Normal, Antilock
    widget_choice rear_brake;           // "Rear Brake"
    widget_choice stop_wheelies;        // "Stop Wheelies": No, Yes, Front Only
    widget_choice auto_shift;           // "Automatic Shifting"
    widget_choice auto_dab;             // "Dab When Stopped"
    widget_choice sticky_dab;           // "Sticky Sit/Dab"
    widget_choice reverse_steering;     // "Reversed Steering"
    widget_choice lean_indicator;       // "Lean Indicator"
    widget_slider auto_clutch_rpms;     // "Auto Clutch RPMs"
    widget_slider brake_torque;         // "Braking Torque (Front)"
    widget_slider rear_brake_torque;    // "Braking Torque (Rear)"
    widget_slider max_dab_speed;        // "Max Dab Speed (MPH)"

    // Gearing and suspension.
    widget_slider front_sprocket;       // "Countershaft Sprocket"
    widget_slider rear_sprocket;        // "Rear Sprocket"
    widget_slider fork_compression;     // "Fork Compression Damping"
    widget_slider fork_rebound;         // "Fork Rebound Damping"
    widget_slider fork_spring_rate;     // "Fork Spring Rate"
    widget_slider fork_preload;         // "Fork Preload"
    widget_slider fork_oil_level;       // "Fork Oil Level"
    widget_slider shock_compression;    // "Shock Compression Damping"
    widget_slider shock_rebound;        // "Shock Rebound Damping"
    widget_slider shock_spring_rate;    // "Shock Spring Rate"
    widget_slider shock_preload;        // "Shock Preload"
    widget_slider rider_yspring;        // "Rider Vertical Spring"
    widget_slider rider_ydamping;       // "Rider Vertical Damping"
    widget_slider rider_zspring;        // "Rider Forward Spring"
    widget_slider rider_zdamping;       // "Rider Forward Damping"
    widget_slider rider_mass_distribution;  // "Rider Mass Distribution"

    // Display, network, graphics and sound.
    widget_choice video_mode;           // "Video Mode": "Default Fullscreen", "Windowed", sizes
    widget_text_field server_name;      // "Server"
    char server_history[server_history_count][server_history_size];
    widget_slider ground_detail;        // "Ground Geometric Detail"
    widget_slider ground_texture_detail;  // "Ground Texture Levels"
    widget_choice ground_texture_dim;   // "Ground Texture Resolution"
    widget_choice ground_mipmaps;       // "Enable Ground Mipmaps"
    widget_choice use_fbo;              // "Use Framebuffer Objects"
    widget_choice use_shader;           // "Use Shader Programs"
    widget_slider roost_density;        // "Roost Density"
    widget_choice lens_flare;           // "Enable Lens Flares"
    widget_choice hide_rider;           // "Hide 1st Person Rider"
    widget_choice rigid_camera;         // "Rigid 3rd person camera"
    widget_slider model_detail;         // "Model Geometric Detail"
    widget_slider model_texture_detail; // "Model Texture Detail"
    widget_slider fov;                  // "Field Of View", degrees
    widget_slider first_person_height;  // "1st Person Height"
    widget_slider first_person_angle;   // "1st Person Angle", degrees
    widget_slider volume;               // "Volume"
    widget_choice playback_mode;        // "Playback Mode": Playback Only, Race Against

    // The text fields' buffers.
    char name_text[name_max_length + 1];
    char number_text[number_max_length + 1];
    char server_name_text[server_name_max_length + 1];
};
extern game_settings_record game_settings;

// The "Bike" options in order, and the Bike Graphics skin prefix of each.
extern const char* const bike_options[bike_option_count];
extern const char* const bike_graphics_prefixes[bike_option_count];

// Every setting back to its default (the preset ones from the default Stability 100), the
// server history emptied, the video-mode and track lists back to their placeholders and the
// skin choices to "default" alone. Start-up calls it first; tests call it between cases.
void settings_reset();

// Sets the twelve preset sliders from a Stability value (the slider truncated to an integer):
// linear between the rows at 0, 20, 40, 60, 80 and 100. Returns the row 0..4.
int apply_stability_preset(int stability);

// Applies one "key=value" of the settings file; the key must match exactly. 1 when the key is
// known (even when its value does not parse and the setting stays), 0 otherwise.
int settings_apply(const char* key, const char* value);

// Reads "@config" when it exists, line by line (at most 1023 characters; longer lines are
// dropped whole). A line without '=' or with an unknown key is skipped.
void load_config();

// The whole text save_config writes: every key in its fixed order, then the bound controls.
std::string settings_text();

// Writes "@config" into the home folder through a temporary file renamed into place; a failure
// leaves the old file, says "Settings could not be saved to '...'" on the console and returns 0.
int save_config();

// Builds the four skin lists from the data names and makes them the options of their choices
// (each keeps its current option text when the new list has it, else "default").
void settings_build_skin_lists();
// Rebuilds the Bike Graphics list for the current Bike and goes back to its first entry.
void settings_rebuild_bike_graphics();
// The "@" data name of a skin choice's current option, NULL for "default" (or an unknown list).
const char* settings_skin_path(const widget_choice* choice);

// The Video Mode options: "Default Fullscreen", "Windowed", then the sizes (the caller keeps the
// texts for the run). The index stays when it is still inside the list, else 0.
void settings_set_video_modes(const char* const* names, int count);
// The Track options: the display names of the track list (kept by the caller for the run).
void settings_set_tracks(const char* const* names, int count);
