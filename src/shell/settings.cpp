/*
 * Holds the game's settings in one global record, gives them their defaults, and carries them to
 * and from the "@config" text file as key=value lines. One table ties a key to a record and its
 * kind; settings_apply uses it to read a line and settings_text to write one, with control
 * bindings handled beside it. settings_reset must come first, since it creates the widgets and
 * connects the skin lists to their choices. The option lists for skins and video modes should be
 * in place before load_config, because choices are stored by option name and matched against the
 * current list. The order of the table matters too: Stability and Bike change other settings when
 * applied, so they are written ahead of the settings they change.
 */
#include "shell/settings.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "resources/data_stream.h"
#include "resources/detail.h"
#include "resources/util.h"
#include "shell/bindings.h"
#include "shell/numbers.h"

game_settings_record game_settings;

const char* const bike_options[bike_option_count] = {
    "crf250(2009)", "kx250f(2009)", "rmz250(2009)", "yz250f(2009)", "crf250(2008)", "kx250f(2008)",
    "rmz250(2008)", "yz250f(2008)", "crf250(2007)", "kx250f(2007)", "rmz250(2007)", "yz250f(2007)",
    "yz250f_se(2006)", "cr125", "kx125", "rm125", "yz125"};
const char* const bike_graphics_prefixes[bike_option_count] = {
    "crf250-", "kx250f-", "rmz250-", "yz250f-", "crf250-", "kx250f-", "rmz250-", "yz250f-", "crf250-",
    "kx250f-", "rmz250-", "yz250f-", "yz250f_se-", "cr125-", "kx125-", "rm125-", "yz125-"};

namespace {

const char* const no_yes[] = {"No", "Yes"};
const char* const skills[] = {"Novice", "Amateur", "Expert"};
const char* const gate_kinds[] = {"Empty", "Human", "Robot", "Robot (2 stroke)", "Robot (4 stroke)"};
const char* const brake_kinds[] = {"Normal", "Antilock"};
const char* const wheelie_kinds[] = {"No", "Yes", "Front Only"};
const char* const texture_dims[] = {"32x32", "64x64", "128x128", "256x256", "512x512", "1024x1024"};
const char* const playback_kinds[] = {"Playback Only", "Race Against"};
const char* const default_video_modes[] = {"Default Fullscreen", "Windowed"};
const char* const only_default[] = {"default"};
const char* const no_tracks[] = {""};

// "Gate 1".."Gate 40".
char gate_labels[gate_count][8];

// A skin list and the choice that offers it.
struct skin_list {
    // The two arrays run in parallel: the index chosen in names is also the index of its path,
    // which settings_skin_path relies on.
    growable_array paths;  // "@" data names, NULL first ("default")
    growable_array names;  // the options, "default" first
    widget_choice* choice;
    const char* prefix;    // NULL for the bike's own
};
// The positions are fixed by settings_reset: 0 riding gear, 1 helmet, 2 bike graphics, 3 wheel
// graphics. settings_rebuild_bike_graphics uses position 2 directly.
skin_list skins[4];

// The count is deduced from the array, so it cannot disagree with the options. Only a pointer is
// stored, so the array must outlive the widget; the ones passed here have static storage.
template <int n>
widget_choice choice(const char* label, const char* const (&options)[n], int index) {
    return {label, options, n, index, {0, 0, 0, 0}};
}

widget_slider slider(const char* label, double value, double step, double minimum, double maximum) {
    return {label, value, step, minimum, maximum, {0, 0, 0, 0}, 0, 0};
}

// The buffer must hold max_length + 1 bytes, as the whole of it is cleared before the default text
// is set.
widget_text_field text_field(const char* label, int max_length, char* buffer, const char* text) {
    widget_text_field f = {label, max_length, buffer, 0, 1, {0, 0, 0, 0}};
    memset(buffer, 0, size_t(max_length) + 1);
    text_field_set(&f, text);
    return f;
}

// What a key of the file holds.
enum setting_kind { kind_int, kind_choice, kind_slider, kind_text, kind_slots, kind_history };

// The record pointer has no type of its own; kind decides what it is cast to. An entry with the
// wrong kind still compiles but reads and writes the wrong memory.
struct setting_entry {
    const char* key;
    setting_kind kind;
    void* record;
};

// A short name for the same record, not a copy, so the addresses in the table below are those of
// game_settings itself.
game_settings_record& s = game_settings;

// Every key in the order save_config writes them (the bindings follow).
const setting_entry setting_table[] = {
    {"xres", kind_int, &detail_settings.xres},
    {"yres", kind_int, &detail_settings.yres},
    {"draw_fps", kind_int, &s.draw_fps},
    {"draw_time", kind_int, &s.draw_time},
    {"draw_ping", kind_int, &s.draw_ping},
    {"spy", kind_int, &s.spy},
    {"record", kind_choice, &s.record_demo},
    {"skill", kind_choice, &s.robot_skill},
    {"minutes", kind_slider, &s.minutes},
    {"laps", kind_slider, &s.laps},
    {"slot", kind_slots, s.gates},
    {"ghost_fade_distance", kind_slider, &s.ghost_fade_distance},
    {"time_trial_abort", kind_choice, &s.time_trial_abort},
    {"bike", kind_choice, &s.bike},
    {"name", kind_text, &s.name},
    {"number", kind_text, &s.number},
    {"rider_texture", kind_choice, &s.riding_gear},
    {"head_texture", kind_choice, &s.helmet},
    {"bike_texture", kind_choice, &s.bike_graphics},
    {"wheel_texture", kind_choice, &s.wheel_graphics},
    {"stability", kind_slider, &s.stability},
    {"leveling", kind_slider, &s.leveling},
    {"roll_damping", kind_slider, &s.roll_damping},
    {"roll_limit_angle", kind_slider, &s.roll_limit_angle},
    {"roll_limit_factor", kind_slider, &s.roll_limit_factor},
    {"steering_damping", kind_slider, &s.steering_damping},
    {"steering_strength", kind_slider, &s.steering_strength},
    {"max_steering_force", kind_slider, &s.max_steering_force},
    {"direct_steering", kind_slider, &s.direct_steering},
    {"slow_damping_speed", kind_slider, &s.slow_damping_speed},
    {"slow_damping_factor", kind_slider, &s.slow_damping_factor},
    {"land_damping_falloff", kind_slider, &s.land_damping_falloff},
    {"land_damping_factor", kind_slider, &s.land_damping_factor},
    {"arcade", kind_choice, &s.arcade},
    {"front_brake", kind_choice, &s.front_brake},
    {"rear_brake", kind_choice, &s.rear_brake},
    {"stop_wheelies", kind_choice, &s.stop_wheelies},
    {"auto_shift", kind_choice, &s.auto_shift},
    {"auto_dab", kind_choice, &s.auto_dab},
    {"sticky_dab", kind_choice, &s.sticky_dab},
    {"reverse_steering", kind_choice, &s.reverse_steering},
    {"lean_indicator", kind_choice, &s.lean_indicator},
    {"auto_clutch_rpms", kind_slider, &s.auto_clutch_rpms},
    {"brake_torque", kind_slider, &s.brake_torque},
    {"rear_brake_torque", kind_slider, &s.rear_brake_torque},
    {"max_dab_speed", kind_slider, &s.max_dab_speed},
    {"front_sprocket_adjustment", kind_slider, &s.front_sprocket},
    {"rear_sprocket_adjustment", kind_slider, &s.rear_sprocket},
    {"fork_compression_adjustment", kind_slider, &s.fork_compression},
    {"fork_rebound_adjustment", kind_slider, &s.fork_rebound},
    {"fork_spring_rate_adjustment", kind_slider, &s.fork_spring_rate},
    {"fork_preload_adjustment", kind_slider, &s.fork_preload},
    {"fork_oil_level_adjustment", kind_slider, &s.fork_oil_level},
    {"shock_compression_adjustment", kind_slider, &s.shock_compression},
    {"shock_rebound_adjustment", kind_slider, &s.shock_rebound},
    {"shock_spring_rate_adjustment", kind_slider, &s.shock_spring_rate},
    {"shock_preload_adjustment", kind_slider, &s.shock_preload},
    {"rider_yspring", kind_slider, &s.rider_yspring},
    {"rider_ydamping", kind_slider, &s.rider_ydamping},
    {"rider_zspring", kind_slider, &s.rider_zspring},
    {"rider_zdamping", kind_slider, &s.rider_zdamping},
    {"rider_mass_distribution", kind_slider, &s.rider_mass_distribution},
    {"video_mode", kind_choice, &s.video_mode},
    {"server_name", kind_text, &s.server_name},
    {"server_name_hist", kind_history, s.server_history},
    {"ground_detail", kind_slider, &s.ground_detail},
    {"ground_texture_detail", kind_slider, &s.ground_texture_detail},
    {"ground_texture_dim", kind_choice, &s.ground_texture_dim},
    {"ground_mipmaps", kind_choice, &s.ground_mipmaps},
    {"use_fbo", kind_choice, &s.use_fbo},
    {"use_shader", kind_choice, &s.use_shader},
    {"roost_density", kind_slider, &s.roost_density},
    {"lens_flare", kind_choice, &s.lens_flare},
    {"hide_rider", kind_choice, &s.hide_rider},
    {"rigid_camera", kind_choice, &s.rigid_camera},
    {"model_detail", kind_slider, &s.model_detail},
    {"model_texture_detail", kind_slider, &s.model_texture_detail},
    {"fov", kind_slider, &s.fov},
    {"first_person_height", kind_slider, &s.first_person_height},
    {"first_person_angle", kind_slider, &s.first_person_angle},
    {"volume", kind_slider, &s.volume},
    {"playback_mode", kind_choice, &s.playback_mode},
    {"billboard_optimize_lookahead", kind_int, &s.billboard_optimize_lookahead},
};

// The preset table: rows at Stability 0, 20, 40, 60, 80 and 100.
struct preset_row {
    // A row gives one slider its value at six evenly spaced stops; apply_stability_preset blends
    // between two neighbours.
    widget_slider* slider;
    float values[6];
};
// Rows with six equal values still matter: applying a preset puts those sliders back to that
// value, whatever they held before.
const preset_row presets[] = {
    {&s.leveling, {20, 20, 20, 20, 20, 20}},
    {&s.roll_damping, {40, 50, 60, 70, 75, 80}},
    {&s.roll_limit_angle, {90, 45, 45, 40, 35, 35}},
    {&s.roll_limit_factor, {0, 5, 10, 32, 32, 32}},
    {&s.steering_damping, {45, 45, 45, 45, 45, 45}},
    {&s.steering_strength, {75, 75, 75, 75, 75, 75}},
    {&s.direct_steering, {1, 1, 1, 1, 1, 0}},
    {&s.max_steering_force, {400, 400, 400, 400, 400, 400}},
    {&s.slow_damping_speed, {40, 40, 40, 40, 40, 40}},
    {&s.slow_damping_factor, {1, 1, 1.5f, 2, 2, 2}},
    {&s.land_damping_falloff, {0, 0.125f, 0.25f, 0.25f, 0.25f, 0.25f}},
    {&s.land_damping_factor, {1, 1.5f, 2, 2, 2, 2}},
};

// The skin choice's options are the list's names (the array may have moved when it grew).
void skin_list_attach(skin_list& list, const char* keep) {
    widget_choice* c = list.choice;
    c->options = static_cast<const char* const*>(list.names.data);
    c->count = list.names.count;
    // The old index may lie beyond the end of the new list, so the choice starts at "default"
    // before the kept name is looked up.
    c->index = 0;
    if (keep)
        choice_set(c, keep);
}

void skin_list_build(skin_list& list, const char* prefix) {
    // The selected name is interned before the rebuild, because the options array it is read from
    // is about to be refilled. It is matched by name afterwards, since the same skin may now have
    // a different index.
    const char* keep = list.choice->index >= 0 && list.choice->index < list.choice->count
                           ? string_pool_intern(list.choice->options[list.choice->index])
                           : nullptr;
    build_skin_list(&list.paths, &list.names, prefix);
    skin_list_attach(list, keep);
}

const char* bike_prefix() {
    const int i = s.bike.index;
    // An index outside the bike list falls back to the first bike's prefix, so callers get a
    // usable prefix in either case.
    return i >= 0 && i < bike_option_count ? bike_graphics_prefixes[i] : bike_graphics_prefixes[0];
}

// "name%02d" with exactly two digits below limit: the index, else -1.
int indexed_key(const char* key, const char* name, int limit) {
    // With the name "slot" and a limit of 40, "slot07" gives 7, while "slot7", "slot007" and
    // "slot40" all give -1.
    const size_t n = strlen(name);
    if (strncmp(key, name, n) != 0)
        return -1;
    const char* d = key + n;
    // The tests run left to right and stop at the first failure, so a key that ends early is not
    // read past its terminator.
    if (d[0] < '0' || d[0] > '9' || d[1] < '0' || d[1] > '9' || d[2] != 0)
        return -1;
    const int index = (d[0] - '0') * 10 + (d[1] - '0');
    return index < limit ? index : -1;
}

const char* choice_text(const widget_choice* c) {
    // A choice without options or with an index out of range gives an empty text, so the saved
    // line is just "key=".
    return c->options && c->index >= 0 && c->index < c->count ? c->options[c->index] : "";
}

}  // namespace

// Puts every setting back to its default. The skin choices offer only "default" afterwards, until
// settings_build_skin_lists runs again.
void settings_reset() {
    // The longest label, "Gate 40", takes 7 characters and the terminator, which exactly fills the
    // 8 bytes of an entry.
    for (int i = 0; i < gate_count; i++)
        snprintf(gate_labels[i], sizeof gate_labels[i], "Gate %d", i + 1);

    s.draw_fps = 0;
    s.draw_time = 0;
    s.draw_ping = 1;
    s.spy = 0;
    s.billboard_optimize_lookahead = 8;
    detail_settings.xres = 640;
    detail_settings.yres = 480;

    s.record_demo = choice("Record Demo", no_yes, 0);
    s.robot_skill = choice("Robot Skill", skills, 0);
    s.minutes = slider("Minutes", 0, 1, 0, 60);
    s.laps = slider("Laps", 5, 1, 0, 50);
    for (int i = 0; i < gate_count; i++) {
        const int gate = i + 1;
        // The human starts at gate 20 with robots at 18, 19, 21, 22 and 23; the other gates are
        // empty. Gate numbers start at 1 and indexes at 0, so gate 20 is gates[19] and is saved as
        // "slot19".
        const int kind = gate == 20 ? 1 : (gate == 18 || gate == 19 || gate == 21 || gate == 22 || gate == 23) ? 2 : 0;
        s.gates[i] = choice("", gate_kinds, kind);
        s.gates[i].label = gate_labels[i];
    }
    s.ghost_fade_distance = slider("Ghost Fade Distance", 10, 1, 0, 40);
    s.time_trial_abort = choice("Backing Up Aborts Attempt", no_yes, 1);
    // A placeholder until settings_set_tracks supplies the real names. The track has no entry in
    // the table, so it is neither read from nor written to the settings file.
    s.track = choice("Track", no_tracks, 0);

    s.bike = {"Bike", bike_options, bike_option_count, 0, {0, 0, 0, 0}};
    s.name = text_field("Name", name_max_length, s.name_text, "Dirtwell");
    s.number = text_field("Number", number_max_length, s.number_text, "999");
    s.riding_gear = choice("Riding Gear", only_default, 0);
    s.helmet = choice("Helmet", only_default, 0);
    s.bike_graphics = choice("Bike Graphics", only_default, 0);
    s.wheel_graphics = choice("Wheel Graphics", only_default, 0);
    // Only the choice and prefix are filled in; the arrays are carried over, so storage from an
    // earlier build is kept. The loop below empties them by setting their counts to 0.
    skins[0] = {skins[0].paths, skins[0].names, &s.riding_gear, "rider_body-"};
    skins[1] = {skins[1].paths, skins[1].names, &s.helmet, "rider_head-"};
    skins[2] = {skins[2].paths, skins[2].names, &s.bike_graphics, nullptr};
    skins[3] = {skins[3].paths, skins[3].names, &s.wheel_graphics, "wheels-"};
    for (skin_list& list : skins) {
        list.paths.count = 0;
        list.names.count = 0;
    }

    s.stability = slider("Stability", 100, 1, 0, 100);
    s.leveling = slider("Leveling", 0, 1, 0, 100);
    s.roll_damping = slider("Roll Damping", 0, 1, 0, 100);
    s.roll_limit_angle = slider("Roll Limit Angle", 0, 1, 0, 180);
    s.roll_limit_factor = slider("Roll Limit Factor", 0, 1, 0, 64);
    s.steering_damping = slider("Steering Damping", 0, 1, 0, 100);
    s.steering_strength = slider("Steering Strength", 0, 1, 0, 100);
    s.max_steering_force = slider("Max Steering Force", 0, 5, 0, 1000);
    s.direct_steering = slider("Direct Steering", 0, 0.125, 0, 1);
    s.slow_damping_speed = slider("Slow Damping Speed", 0, 1, 0, 100);
    s.slow_damping_factor = slider("Slow Damping Factor", 1, 0.25, 1, 10);
    s.land_damping_falloff = slider("Landing Damping Falloff", 0, 0.0625, 0, 0.5);
    s.land_damping_factor = slider("Landing Damping Factor", 1, 0.25, 1, 3);
    // This has to follow the sliders above, which would otherwise overwrite the preset's values
    // with their own. At 100 the last column applies, for example Roll Damping 80 and Direct
    // Steering 0.
    apply_stability_preset(100);

    s.arcade = choice("Arcade Physics", no_yes, 1);
    s.front_brake = choice("Front Brake", brake_kinds, 1);
    s.rear_brake = choice("Rear Brake", brake_kinds, 0);
    s.stop_wheelies = choice("Stop Wheelies", wheelie_kinds, 0);
    s.auto_shift = choice("Automatic Shifting", no_yes, 1);
    s.auto_dab = choice("Dab When Stopped", no_yes, 1);
    s.sticky_dab = choice("Sticky Sit/Dab", no_yes, 0);
    s.reverse_steering = choice("Reversed Steering", no_yes, 1);
    s.lean_indicator = choice("Lean Indicator", no_yes, 1);
    s.auto_clutch_rpms = slider("Auto Clutch RPMs", 5000, 100, 0, 5000);
    s.brake_torque = slider("Braking Torque (Front)", 250, 10, 0, 500);
    s.rear_brake_torque = slider("Braking Torque (Rear)", 250, 10, 0, 500);
    s.max_dab_speed = slider("Max Dab Speed (MPH)", 20, 1, 10, 20);

    s.front_sprocket = slider("Countershaft Sprocket", 0, 1, -2, 2);
    s.rear_sprocket = slider("Rear Sprocket", 0, 1, -2, 2);
    s.fork_compression = slider("Fork Compression Damping", 50, 1, 0, 100);
    s.fork_rebound = slider("Fork Rebound Damping", 50, 1, 0, 100);
    s.fork_spring_rate = slider("Fork Spring Rate", 50, 1, 0, 100);
    s.fork_preload = slider("Fork Preload", 50, 1, 0, 100);
    s.fork_oil_level = slider("Fork Oil Level", 50, 1, 0, 100);
    s.shock_compression = slider("Shock Compression Damping", 50, 1, 0, 100);
    s.shock_rebound = slider("Shock Rebound Damping", 50, 1, 0, 100);
    s.shock_spring_rate = slider("Shock Spring Rate", 50, 1, 0, 100);
    s.shock_preload = slider("Shock Preload", 50, 1, 0, 100);
    s.rider_yspring = slider("Rider Vertical Spring", 50, 1, 0, 100);
    s.rider_ydamping = slider("Rider Vertical Damping", 50, 1, 0, 100);
    s.rider_zspring = slider("Rider Forward Spring", 50, 1, 0, 100);
    s.rider_zdamping = slider("Rider Forward Damping", 50, 1, 0, 100);
    // The single-precision value, as a read of the file would leave it.
    s.rider_mass_distribution = slider("Rider Mass Distribution", 0.33f, 0.01, 0.33f, 0.5);

    s.video_mode = choice("Video Mode", default_video_modes, 0);
    // A local server by default: Connect must never reach a public host unasked.
    s.server_name = text_field("Server", server_name_max_length, s.server_name_text, "localhost");
    memset(s.server_history, 0, sizeof s.server_history);
    s.ground_detail = slider("Ground Geometric Detail", 50, 1, 0, 100);
    s.ground_texture_detail = slider("Ground Texture Levels", 9, 1, 0, 10);
    s.ground_texture_dim = choice("Ground Texture Resolution", texture_dims, 2);
    s.ground_mipmaps = choice("Enable Ground Mipmaps", no_yes, 1);
    s.use_fbo = choice("Use Framebuffer Objects", no_yes, 1);
    s.use_shader = choice("Use Shader Programs", no_yes, 1);
    s.roost_density = slider("Roost Density", 250, 10, 0, 1000);
    s.lens_flare = choice("Enable Lens Flares", no_yes, 1);
    s.hide_rider = choice("Hide 1st Person Rider", no_yes, 0);
    s.rigid_camera = choice("Rigid 3rd person camera", no_yes, 0);
    s.model_detail = slider("Model Geometric Detail", 50, 1, 0, 100);
    s.model_texture_detail = slider("Model Texture Detail", 9, 1, 0, 10);
    s.fov = slider("Field Of View", 110, 1, 10, 170);
    s.first_person_height = slider("1st Person Height", 0, 0.03125, 0, 1);
    s.first_person_angle = slider("1st Person Angle", 0, 1, 0, 40);
    s.volume = slider("Volume", 10, 1, 0, 10);
    s.playback_mode = choice("Playback Mode", playback_kinds, 0);
}

// Sets the handling sliders by linear interpolation between the two nearest preset columns and
// returns the lower column's index. Stability 50 gives x = 2.5, so row 2 and t = 0.5: Roll Damping
// lands between 60 and 70 at 65, and Roll Limit Factor between 10 and 32 at 21.
int apply_stability_preset(int stability) {
    float x = float(stability) * 0.05f;
    x = x < 0.0f ? 0.0f : x > 5.0f ? 5.0f : x;
    int row = int(std::floor(x));
    // The row stops at 4 because row + 1 is read as well. At Stability 100, x is 5, so t becomes 1
    // and the last column is used in full.
    row = row < 0 ? 0 : row > 4 ? 4 : row;
    const float t = x - float(row);
    for (const preset_row& p : presets) {
        const float a = p.values[row], b = p.values[row + 1];
        // The value is stored directly, without slider_set, so new table values must themselves
        // lie within the slider's range.
        p.slider->value = a + t * (b - a);
    }
    return row;
}

// Applies one key and its value. The result tells whether the key is known, not whether the value
// was accepted: a known key with an unusable value still returns 1.
int settings_apply(const char* key, const char* value) {
    c_numeric_scope scope;
    // This key is accepted but changes nothing, and settings_text does not write it.
    if (strcmp(key, "ground_texture_distance") == 0)
        return 1;
    for (control_binding& b : control_bindings) {
        if (strcmp(key, b.settings_key) == 0) {
            parse_control_binding(&b, value);
            return 1;
        }
    }
    // Numbered keys are matched before the table, whose "slot" and "server_name_hist" entries only
    // mark where those groups are written.
    const int gate = indexed_key(key, "slot", gate_count);
    if (gate >= 0) {
        choice_set(&s.gates[gate], value);
        return 1;
    }
    const int history = indexed_key(key, "server_name_hist", server_history_count);
    if (history >= 0) {
        // Every text that fits an entry comes back, so the longest name the Server field takes
        // (127 characters) survives a restart.
        if (strlen(value) < size_t(server_history_size))
            snprintf(s.server_history[history], server_history_size, "%s", value);
        return 1;
    }
    for (const setting_entry& e : setting_table) {
        // A bare "slot" or "server_name_hist" without its two digits matches nothing here and ends
        // as an unknown key.
        if (e.kind == kind_slots || e.kind == kind_history || strcmp(key, e.key) != 0)
            continue;
        switch (e.kind) {
        case kind_int: {
            int v;
            // Text that does not scan as an integer leaves the current value in place.
            if (scan_int(value, &v)) {
                // A negative window size opens no window at all, run after run.
                if ((e.record == &detail_settings.xres || e.record == &detail_settings.yres) && v < 0)
                    break;
                *static_cast<int*>(e.record) = v;
            }
            break;
        }
        case kind_choice:
            if (e.record == &s.bike) {
                // A bike name without a year stands for the 2008 model: "crf250" becomes
                // "crf250(2008)". Other names pass through unchanged.
                static const char* const old_names[][2] = {{"crf250", "crf250(2008)"},
                                                           {"kx250f", "kx250f(2008)"},
                                                           {"rmz250", "rmz250(2008)"},
                                                           {"yz250f", "yz250f(2008)"}};
                const char* name = value;
                for (const auto& pair : old_names)
                    if (strcmp(value, pair[0]) == 0)
                        name = pair[1];
                choice_set(&s.bike, name);
                // The rebuild reads the bike's index for its prefix, so it must follow the choice.
                // It also returns the graphics to "default"; the "bike_texture" line therefore has
                // to come after "bike" in the file, so that its name is looked up in the new
                // bike's list.
                settings_rebuild_bike_graphics();
            } else {
                choice_set(static_cast<widget_choice*>(e.record), value);
            }
            break;
        case kind_slider:
            // A new Stability overwrites all the handling sliders in the preset table. The file
            // lists "stability" before them, so individually adjusted values are read later and
            // win. The fraction is cut off, so 50.9 uses the preset for 50.
            if (slider_set(static_cast<widget_slider*>(e.record), value) && e.record == &s.stability)
                apply_stability_preset(int(s.stability.value));
            break;
        case kind_text:
            text_field_set(static_cast<widget_text_field*>(e.record), value);
            break;
        default:
            break;
        }
        return 1;
    }
    return 0;
}

// Applies the file line by line over the current settings. Without a file, or for keys the file
// lacks, the values already set stay.
void load_config() {
    data_stream* stream = data_open("@config", "r");
    if (!stream)
        return;
    char line[1024];
    bool dropping = false;  // inside the rest of an over-long line
    while (data_gets(stream, line, sizeof line)) {
        size_t length = strlen(line);
        // A last line without a newline also counts as complete, which the peek for the end of the
        // stream detects.
        bool complete = (length > 0 && line[length - 1] == '\n') || data_peek(stream) < 0;
        if (!complete && data_peek(stream) == '\n') {
            data_getc(stream);  // a line of exactly 1023 characters: its end is the next byte
            complete = true;
        }
        // A line of 3000 characters arrives as pieces of 1023, 1023 and 954 plus the newline. The
        // first two keep dropping on; the third is skipped as well but turns it off, so the next
        // line is read normally.
        if (dropping || !complete) {
            // A line longer than the buffer is dropped whole: its tail must not read as a line
            // of its own (it could set another key).
            dropping = !complete;
            continue;
        }
        // The split is at the first '=', so a value may itself contain '='. Lines without one are
        // ignored.
        char* equals = strchr(line, '=');
        if (!equals)
            continue;
        *equals = 0;
        char* value = equals + 1;
        length = strlen(value);
        // Carriage returns go too, so a file with Windows line endings reads the same. Spaces are
        // kept as part of the value.
        while (length > 0 && (value[length - 1] == '\n' || value[length - 1] == '\r'))
            value[--length] = 0;
        // The result is ignored, so an unknown key does not stop the rest of the file from
        // loading.
        settings_apply(line, value);
    }
    data_close(stream);
}

// Builds the whole file in memory in table order, which is also the order load_config applies it
// in. Moving "stability" or "bike" below the settings they change would lose those settings on the
// next load.
std::string settings_text() {
    std::string text;
    for (const setting_entry& e : setting_table) {
        switch (e.kind) {
        case kind_int:
            text += std::string(e.key) + "=" + std::to_string(*static_cast<const int*>(e.record)) + "\n";
            break;
        case kind_choice:
            text += std::string(e.key) + "=" + choice_text(static_cast<const widget_choice*>(e.record)) + "\n";
            break;
        case kind_slider:
            text += std::string(e.key) + "=" + format_fixed6(static_cast<const widget_slider*>(e.record)->value) + "\n";
            break;
        case kind_text:
            text += std::string(e.key) + "=" + static_cast<const widget_text_field*>(e.record)->text + "\n";
            break;
        case kind_slots:
            for (int i = 0; i < gate_count; i++) {
                char key[16];
                // The two-digit form is the one indexed_key accepts; without the leading zero,
                // slots 0 to 9 would not be read back.
                snprintf(key, sizeof key, "slot%02d", i);
                text += std::string(key) + "=" + choice_text(&s.gates[i]) + "\n";
            }
            break;
        case kind_history:
            for (int i = 0; i < server_history_count; i++) {
                char key[32];
                snprintf(key, sizeof key, "server_name_hist%02d", i);
                // The length is bounded by the entry's size, so an entry that fills all its bytes
                // without a terminator is not read past its end.
                text += std::string(key) + "=" + std::string(s.server_history[i], strnlen(s.server_history[i], server_history_size)) + "\n";
            }
            break;
        }
    }
    // No newline is added here, so binding_config_line has to end its own line.
    for (const control_binding& b : control_bindings)
        text += binding_config_line(&b);
    return text;
}

// Returns 1 only when the full text was written and committed. Without a home folder nothing is
// opened, and the failure is reported like a failed write.
int save_config() {
    const std::string text = settings_text();
    const char* home = data_folder(0);
    const std::string final_path = std::string(home ? home : "") + "config";
    bool ok = false;
    if (home) {
        // A temporary of this save's own, renamed into place: a failed write keeps the old file.
        data_stream* stream = data_create("@config");
        if (stream) {
            // A short write counts as a failure: the stream is then closed without a commit, so a
            // truncated text does not replace the settings.
            ok = data_write(stream, text.data(), int(text.size())) == int(text.size());
            if (ok)
                ok = data_commit(stream) == 1;
            else
                data_close(stream);
        }
    }
    if (!ok)
        console_printf("Settings could not be saved to '%.900s'\n", final_path.c_str());
    return ok ? 1 : 0;
}

// Fills all four lists and keeps each selected name where possible. It belongs before load_config,
// which can only select skins that are already listed, and after settings_reset, which connects
// the lists to their choices.
void settings_build_skin_lists() {
    for (skin_list& list : skins)
        skin_list_build(list, list.prefix ? list.prefix : bike_prefix());
}

// Unlike the full build, this keeps no selection: the names belong to the previous bike's prefix,
// so the choice returns to "default".
void settings_rebuild_bike_graphics() {
    skin_list& list = skins[2];
    build_skin_list(&list.paths, &list.names, bike_prefix());
    skin_list_attach(list, nullptr);
}

// Finds the list by the address of the choice, so it must be given the widget in game_settings and
// not a copy.
const char* settings_skin_path(const widget_choice* c) {
    for (const skin_list& list : skins) {
        if (list.choice != c)
            continue;
        // Index 0 is "default", which has no path. The upper bound also covers lists that have not
        // been built yet, whose count is 0.
        if (c->index <= 0 || c->index >= list.paths.count)
            return nullptr;
        return static_cast<const char* const*>(list.paths.data)[c->index];
    }
    return nullptr;
}

// The names are not copied, so the caller's array must stay alive while the choice uses it.
void settings_set_video_modes(const char* const* names, int count) {
    // At least two entries are needed because index 1 has to be the windowed mode; a shorter list
    // is replaced by the two defaults.
    if (!names || count < 2) {
        names = default_video_modes;
        count = 2;
    }
    s.video_mode.options = names;
    s.video_mode.count = count;
    // The selection is kept by position, not by name, and returns to the first entry if it no
    // longer fits.
    if (s.video_mode.index < 0 || s.video_mode.index >= count)
        s.video_mode.index = 0;
}

// As with the video modes, the caller keeps ownership of the names. An empty list is replaced by a
// single blank option, so index 0 stays valid.
void settings_set_tracks(const char* const* names, int count) {
    if (!names || count < 1) {
        names = no_tracks;
        count = 1;
    }
    s.track.options = names;
    s.track.count = count;
    if (s.track.index < 0 || s.track.index >= count)
        s.track.index = 0;
}
