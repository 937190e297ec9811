// Input: the time-stamped event queue and its readers, the names of keys, buttons and axes
// (both ways), aliases, input devices and analog axis handles. Pure C++ over the platform
// core; the window feeds it (key, character, mouse and close events, the pump) and the device
// drivers fill in input_device records.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/core.h"

// One 32-bit code space for all input:
//   0..255                    a typed character (press only)
//   0x1000 + scan code        a key; set-1 scan code 0..0x1ff, bit 8 set for extended keys
//   0x2000, 0x2001, 0x2002    the window's left, middle and right mouse buttons
//   0xdead                    the window's close request (press only)
//   device id | button        a device button: id in bits 16-30 (never 0), button in bits 0-7
using event_code = uint32_t;

inline constexpr event_code event_key_base = 0x1000;        // key codes: this + scan code
inline constexpr event_code event_mouse_left = 0x2000;      // window mouse buttons
inline constexpr event_code event_mouse_middle = 0x2001;
inline constexpr event_code event_mouse_right = 0x2002;
inline constexpr event_code event_close = 0xdead;           // the close box
inline constexpr event_code event_release_bit = 0x80000000; // marks a release inside the queue
inline constexpr int event_queue_size = 256;                // entries the queue holds

// The window's input queue: a ring of 256 entries in arrival order, plus the codes whose press
// is queued (or was delivered) and whose release is still to come ("held").
struct event_queue {
    int32_t oldest;                            // slot of the oldest entry, 0..255
    int32_t count;                             // entries queued, 0..256
    uint32_t code[event_queue_size];           // code, bit 31 set for a release
    int32_t seconds[event_queue_size];         // stamp: whole seconds of the platform clock
    int32_t microseconds[event_queue_size];    // stamp: microseconds 0..999999
    int32_t held_count;                        // codes in held
    uint32_t held[event_queue_size];           // held codes; each has a slot kept for its release
};

// Appends an event stamped with the given time; a full queue drops it. A release of a held code
// always finds its kept slot, so it is never dropped where a press would be.
void event_push(event_queue* queue, event_code code, int pressed, int32_t seconds,
                int32_t microseconds);

// event_push stamped with time_now.
void event_push_now(event_queue* queue, event_code code, int pressed);

// Removes the oldest entry: 1 with its code (release bit removed), pressed and stamp, or 0.
int event_pop(event_queue* queue, event_code* code, int* pressed, int32_t* seconds,
              int32_t* microseconds);

// event_pop only when the oldest entry is stamped no later than (seconds, microseconds).
int event_pop_until(event_queue* queue, int32_t seconds, int32_t microseconds, event_code* code,
                    int* pressed);

// 1 when the code's press went into the queue and its release has not yet.
int event_queue_held(const event_queue* queue, event_code code);

struct platform_window;  // the window (its own module)
struct input_device;

// The window's input part: queue, event mutex, devices and axis names. The window embeds it
// (value-initialised: it holds a mutex), starts it with window_input_open and tears it down
// with window_input_close.
struct window_input {
    platform_window* window;              // the owning window, handed to pump
    void (*pump)(platform_window*);       // window_pump: dispatches pending messages; may be NULL
    std::mutex event_mutex;               // guards queue, one operation at a time
    event_queue queue;                    // pushed by the window and devices, popped by the game
    input_device* devices;                // newest first
    growable_array axis_name_list;        // const char* entries while the window opens
    const char** axis_names;              // the finished NULL-terminated array
};

// Starts the input part: empty queue, no devices, an empty axis-name list. 0 when out of memory.
int window_input_open(window_input* input, platform_window* window,
                      void (*pump)(platform_window*));

// Ends the axis-name list with NULL and hands it over as window_axis_names. 0 when out of memory.
int window_axis_names_finish(window_input* input);

// Frees the axis names and, with devices, logs "Closing input devices" and closes them.
void window_input_close(window_input* input);

// event_push under the window's event mutex (window messages and device polls use it).
void window_post_event(window_input* input, event_code code, int pressed, int32_t seconds,
                       int32_t microseconds);

// event_push_now under the window's event mutex.
void window_post_event_now(window_input* input, event_code code, int pressed);

// Pumps the window, pops the oldest event; when none, polls the enabled devices and tries once
// more. 1 with code and pressed, or 0.
int event_get(window_input* input, event_code* code, int* pressed);

// event_get that also gives the event's stamp.
int event_get_stamped(window_input* input, event_code* code, int* pressed, int32_t* seconds,
                      int32_t* microseconds);

// event_get taking only an event stamped no later than (seconds, microseconds).
int event_get_until(window_input* input, int32_t seconds, int32_t microseconds, event_code* code,
                    int* pressed);

// Builds the system key-name table (512 scan codes) once; later calls do nothing.
void key_names_init();

// Sets where system key names come from (the window system, for the current layout): a function
// giving the name of scan code 0..0x1ff, or NULL or "" for none; its text need only last until
// the next call (it is interned). Names with bytes outside printable ASCII are left empty. The
// table is rebuilt at the next name query. NULL: no system names, the built-in ones serve.
void key_names_set_system_source(const char* (*system_key_name)(int scan_code));

// The code of a key or special name ("Left Ctrl", "Mouse Left", "0x1d"): 1, or 0 for no such key.
int key_code_from_name(event_code* code, const char* name);

// The code of any binding name: aliases, keys, "Device.key[n]" and "Device button n"; naming
// a device button enables its button events. 1, or 0 for no match.
int input_code_from_name(window_input* input, event_code* code, const char* name);

// The interned name of a code, or NULL (typed characters, unknown devices).
const char* input_name_from_code(window_input* input, event_code code);

// The target of the alias for name, or name itself.
const char* alias_lookup(const char* name);

// Defines an alias; a name that already has one keeps it and the second is logged. 1 or 0.
int alias_add(const char* name, const char* target);

// Defines the library's aliases, once the window's devices are registered: "mouse-*" and
// "joystick-*" only with a device layer, then always "cursor-x/y" and "cursor-left/middle/right".
void alias_add_library_defaults(int with_device_layer);

// An input device: a source of buttons and analog axes, made by a driver, owned by the window.
struct input_device {
    input_device* next;                           // the window's list, newest first
    platform_window* window;                      // the window it belongs to
    window_input* input;                          // where its button events go
    std::string name;                             // as written in bindings: "Joystick1"
    int32_t id;                                   // device id << 16, from device_id_from_name
    int32_t axis_users;                           // open axis handles
    int32_t button_events;                        // set once a binding names one of its buttons
    int32_t button_count;                         // buttons 0..button_count-1 (at most 256)
    int32_t axis_count;                           // axes 0..axis_count-1
    int (*enable_buttons)(input_device* device);  // keeps the device acquired; its result is the flag
    int (*acquire)(input_device* device);         // first axis user: 1 on success, 0 on failure
    void (*release)(input_device* device);        // last axis user gone
    int (*read_axis)(input_device* device, int axis);  // the axis's current value
    void (*poll)(input_device* device);           // posts button changes (window_post_event*)
    void (*destroy)(input_device* device);        // frees the device and the driver's state
    void* data;                                   // the driver's own state
};

// The id for a device name: a hash of the name << 16, stepped past 0 and the ids of the
// window's devices; 0 when no free id is found.
int32_t device_id_from_name(window_input* input, const char* name);

// Puts the device at the front of the window's list. 1.
int device_register(window_input* input, input_device* device);

// Polls every device in the list whose button events are enabled.
void devices_poll(input_device* devices);

// Releases devices with axis users, destroys every device; the list is empty afterwards.
void devices_close(window_input* input);

// An open analog axis of a device.
struct axis_handle {
    input_device* device;  // whose axis
    int axis;              // which one
};

// Opens an axis by name ("cursor-x", "Joystick1.axis[0]", "Joystick1 axis 0"); the first user
// acquires the device. NULL when there is no such axis or the device cannot be acquired.
axis_handle* axis_open(window_input* input, const char* name);

// The axis's value from its device.
int axis_read(axis_handle* handle);

// Closes the handle; the last user releases the device.
void axis_close(axis_handle* handle);

// The NULL-terminated names of every absolute device axis ("Joystick1 axis 0"), for the menus.
const char* const* window_axis_names(window_input* input);

// Adds an axis name while the window opens, unless it is already listed. 1, or 0 when out of memory.
int window_add_axis_name(window_input* input, const char* name);

// The control character a key press types (SDL text input gives none): Enter 13 (Ctrl: 10),
// Backspace 8 (Ctrl: 127), Tab 9, Esc 27, Delete 127, Ctrl+A..Z 1..26, Ctrl+[ \ ] 27..29;
// 0 for none. scan_code is the set-1 code (0x100 for extended), key_character the key's
// character in the current layout (0 when it has none). Nothing while Alt is held.
int typed_control_character(int32_t scan_code, int32_t key_character, int ctrl_held,
                            int alt_held);

// The typed characters of a UTF-8 text (SDL text input): code points U+0020..U+007E and
// U+00A0..U+00FF as single bytes; others are dropped. Returns how many went into out.
int typed_characters_from_text(const char* utf8, uint8_t* out, int capacity);

// Test seams: forget the key-name table (and its source) and the alias list.
void key_names_reset_for_tests();
void aliases_reset_for_tests();
