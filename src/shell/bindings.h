// Control bindings: the 20 named controls (12 riding controls and 8 command keys), each bound to
// a key or button or to an analog axis with a range; their text in the settings file; their
// resolution to event codes and axis handles; the control map that sums them into the control
// vector; and the capture of a new key or axis for one of them.
#pragma once

#include <string>

#include "platform/input.h"
#include "resources/widget.h"

// The controls, in the order of the settings file and of the Customize Controls page.
enum binding_index {
    binding_throttle,
    binding_front_brake,
    binding_rear_brake,
    binding_left,
    binding_right,
    binding_clutch,
    binding_upshift,
    binding_downshift,
    binding_dab,
    binding_back_up,
    binding_lean_forward,
    binding_lean_backward,
    binding_pause,  // the command keys from here on
    binding_step,
    binding_rewind,
    binding_skip,
    binding_prev,
    binding_next,
    binding_chat,
    binding_screenshot,
    binding_count
};
inline constexpr int riding_binding_count = 12;

// One named control. It has a key name or an axis name or neither, never both.
struct control_binding {
    const char* label;         // as the Customize Controls page shows it
    const char* settings_key;  // "throttle_key"...
    const char* default_key;   // the key name it starts with
    const char* key_name;      // pooled text or NULL
    event_code key_code;       // resolved from key_name; 0 when none
    const char* axis_name;     // pooled text or NULL
    axis_handle* axis;         // the open axis, NULL when none
    float range_min;           // the raw axis fraction that maps to 0
    float range_max;           // ... and to 1
    widget_rect rect;          // its row on the Customize Controls page
};
extern control_binding control_bindings[binding_count];

// The sums the riding controls make, rebuilt every tick.
enum control_vector_index {
    cv_steer,        // + left
    cv_throttle,
    cv_front_brake,
    cv_rear_brake,
    cv_shift,        // + up, - down
    cv_clutch,       // the lever
    cv_sit_dab,
    cv_back_up,
    cv_lean,         // + backward, - forward
    control_vector_size
};

// One riding control's share of the control vector, with its current value 0..1.
struct control_map_entry {
    control_binding* binding;  // NULL ends the table
    int index;                 // control_vector_index
    float scale;               // +1 or -1
    float value;               // 0..1
};
inline constexpr int control_map_size = 13;  // 12 entries and the end mark
// The table main copies at start-up (Left, Right, Throttle, Front Brake, Rear Brake, Upshift,
// Downshift, Clutch, Sit/Dab, Back up, Lean Forward, Lean Backward, end).
extern const control_map_entry control_map[control_map_size];

// Every binding back to its default key with range (0, 0), no axis and nothing resolved; open
// axis handles are forgotten, not closed (for start-up and tests).
void bindings_reset();

// Sets a binding from its settings value: "(min,max)axis name" (two numbers and a ')'), else a
// key name with or without a leading "(k)". A range that is not finite or has min equal to max
// (it would divide by zero into the riding controls) leaves the binding as it was: 0. Else 1.
int parse_control_binding(control_binding* binding, const char* text);

// The binding's settings line: "key=(k)name\n", "key=(min,max)axis\n", or "" when unbound.
std::string binding_config_line(const control_binding* binding);

// Resolves one binding: its key name to an event code, else its axis name to an open axis.
void resolve_binding(window_input* input, control_binding* binding);
// Resolves all 20 bindings.
void resolve_bindings(window_input* input);
// Closes every binding's open axis.
void close_binding_axes();
// Resolves the 12 menu keys ("up", "down", ..., "page down") into menu_keys.
void resolve_menu_keys(window_input* input);

// The working copy of the control map: the table with every value 0.
void control_map_copy(control_map_entry out[control_map_size]);
// A press (1) or release (0) of a code: every entry bound to that key takes it. Code 0 (what
// an unresolved binding holds) matches nothing.
void control_map_key(control_map_entry* map, event_code code, int pressed);
// The value of an axis reading for a range: clamp((raw / 32768 - min) / (max - min), 0, 1);
// 0 for an empty or non-finite range.
float axis_control_value(int raw, float range_min, float range_max);
// Every axis-bound entry takes the value of its axis's reading.
void control_map_read_axes(control_map_entry* map);
// The control vector: each entry adds scale x value to its index.
void control_vector_sum(const control_map_entry* map, float vector[control_vector_size]);

// A capture of a new key or axis for one binding.
struct binding_capture_state {
    control_binding* binding;      // waiting for a key or axis; NULL when no capture runs
    const char* const* axis_names; // the platform's axis names at the capture's start
    axis_handle** candidates;      // parallel to axis_names; NULL entries for axes not taken
    int candidate_count;
};
extern binding_capture_state binding_capture;

// Starts capturing for the binding: opens every platform axis, leaving out those deflected over
// half-way now ("\t%s Ignored (not centered)\n" under --debug). With no axes only a key can end it.
void watch_pots(window_input* input, control_binding* binding);

// What a press did to a running capture.
enum capture_outcome {
    capture_none,       // no capture runs
    capture_ignored,    // a code without a name (typed characters) or the close box; it goes on
    capture_cancelled,  // "esc"
    capture_bound,      // the binding now has that key
};
// A press during a capture: "esc" cancels, a named code binds that key; either ends it.
int capture_key_press(window_input* input, event_code code);
// Between events: the candidate deflected most (the first on ties) binds once its magnitude
// passes 0.5, with the range +-1/16..+-15/16 by the sign. 1 when it bound.
int capture_poll_axes();
// Ends the capture: the other candidates closed, the list freed ("Done watching pots\n").
void capture_finish();

// The value text of a binding's row: "<<PRESS A KEY>>" while it is captured, else the key name,
// else the axis name and " (Positive)" or " (Negative)", else "None".
std::string binding_row_text(const control_binding* binding);
