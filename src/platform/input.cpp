/*
 * Carries key, mouse and device events from the platform layer to the game, and turns names from
 * settings into event codes and axis handles. Posting stamps an event and adds it to the ring
 * under the event mutex; reading pumps the window, pops, and polls the devices when nothing came.
 * A name goes through the alias list first, then the key names, then the registered devices, so a
 * device must be registered before its buttons or axes are looked up. The key-name table and the
 * alias list are shared by all windows, while queue, devices and axis names belong to one
 * window_input.
 */
#include "platform/input.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// ---------------------------------------------------------------------------------------------
// The queue
//
// A plain ring drops whatever arrives when it is full, releases included, and a control whose
// release is lost stays pressed after the player let go. So every code whose press went in and
// whose release is still to come ("held") keeps one free slot for that release: a press is
// taken only while count + held codes (+ one more when this press starts a new hold) fits in
// the ring, and the release of a held code always finds its slot. Presses and typed characters
// are dropped first; a release is never dropped where a press would be taken.

namespace {

// Keys, mouse buttons and device buttons are released; typed characters and the close box not.
bool expects_release(event_code code) {
    // Codes below event_key_base never start a hold, so they take one slot in the ring and reserve
    // none.
    return code >= event_key_base && code != event_close;
}

// The index is good only until the next removal, because event_push fills the gap with the last
// entry and so does not keep the order.
int held_index(const event_queue* queue, event_code code) {
    for (int i = 0; i < queue->held_count; i++)
        if (queue->held[i] == code)
            return i;
    return -1;
}

// Does not check for room: the caller must know that count is below the ring size, or the oldest
// entry is overwritten. With 256 slots, oldest 250 and count 10, the entry goes to slot 260 % 256
// = 4.
void queue_append(event_queue* queue, event_code code, int pressed, int32_t seconds,
                  int32_t microseconds) {
    int slot = (queue->oldest + queue->count) % event_queue_size;
    // The press or release state travels inside the code as one bit, and event_pop takes the two
    // apart again.
    queue->code[slot] = pressed ? code : code | event_release_bit;
    queue->seconds[slot] = seconds;
    queue->microseconds[slot] = microseconds;
    queue->count++;
}

}  // namespace

// Takes no lock and reports nothing about a dropped event. The rule kept across every path is that
// count + held_count never exceeds the ring size.
void event_push(event_queue* queue, event_code code, int pressed, int32_t seconds,
                int32_t microseconds) {
    // A code that arrives with the release bit set must still match its held entry, so the pressed
    // argument alone decides the direction.
    code &= ~event_release_bit;
    int held = held_index(queue, code);
    if (!pressed) {
        if (held >= 0) {
            // count + held_count <= 256 and this code is held, so a slot is free.
            queue->held[held] = queue->held[--queue->held_count];
            // One hold fewer and one entry more leave count + held_count unchanged, so other held
            // codes keep their reserved slots.
            queue_append(queue, code, 0, seconds, microseconds);
        } else if (queue->count + queue->held_count < event_queue_size) {
            // A release whose press the game never got: harmless either way.
            queue_append(queue, code, 0, seconds, microseconds);
        }
        return;
    }
    // A repeated press of a held code starts no second hold; the held list stays free of
    // duplicates and one release ends the hold.
    bool starts_hold = held < 0 && expects_release(code);
    // With 250 entries, 5 holds and 256 slots, a new key needs 250 + 5 + 2 = 257 and is dropped,
    // while a repeat of a held key needs 256 and is taken.
    if (queue->count + queue->held_count + 1 + (starts_hold ? 1 : 0) > event_queue_size)
        return;
    queue_append(queue, code, 1, seconds, microseconds);
    if (starts_hold)
        queue->held[queue->held_count++] = code;
}

// Locks nothing, so the caller must have the queue to itself; window_post_event_now is the form
// that takes the mutex.
void event_push_now(event_queue* queue, event_code code, int pressed) {
    int32_t seconds, microseconds;
    time_now(&seconds, &microseconds);
    event_push(queue, code, pressed, seconds, microseconds);
}

// Any output pointer may be null, and on an empty queue the outputs are left untouched. The held
// list does not change here: a hold ends when its release is pushed, so popping a press keeps the
// slot reserved for that release.
int event_pop(event_queue* queue, event_code* code, int* pressed, int32_t* seconds,
              int32_t* microseconds) {
    if (queue->count == 0)
        return 0;
    int slot = queue->oldest;
    uint32_t entry = queue->code[slot];
    if (code)
        *code = entry & ~event_release_bit;
    if (pressed)
        *pressed = (entry & event_release_bit) ? 0 : 1;
    if (seconds)
        *seconds = queue->seconds[slot];
    if (microseconds)
        *microseconds = queue->microseconds[slot];
    queue->oldest = (queue->oldest + 1) % event_queue_size;
    queue->count--;
    return 1;
}

// Looks at the oldest entry alone. Entries lie in the order they were pushed, so one with a later
// stamp at the front holds back those behind it.
int event_pop_until(event_queue* queue, int32_t seconds, int32_t microseconds, event_code* code,
                    int* pressed) {
    if (queue->count == 0)
        return 0;
    int32_t es = queue->seconds[queue->oldest];
    uint32_t eus = uint32_t(queue->microseconds[queue->oldest]);
    // The bound is inclusive: for a bound of 10 s and 500 us, an entry at 10 s 500 us is popped
    // and one at 10 s 501 us stays queued.
    if (es > seconds || (es == seconds && eus > uint32_t(microseconds)))
        return 0;
    return event_pop(queue, code, pressed, nullptr, nullptr);
}

// Answers for what has been pushed, not popped: true once a press is accepted, false once its
// release is pushed, even if the reader has seen neither. A press dropped for lack of room does
// not count.
int event_queue_held(const event_queue* queue, event_code code) {
    return held_index(queue, code & ~event_release_bit) >= 0;
}

// ---------------------------------------------------------------------------------------------
// The window's input part

int window_input_open(window_input* input, platform_window* window,
                      void (*pump)(platform_window*)) {
    input->window = window;
    // May be null, in which case get_event goes straight to the queue.
    input->pump = pump;
    input->queue = event_queue{};
    input->devices = nullptr;
    input->axis_names = nullptr;
    // The name list is the one step whose failure is reported, so its result becomes that of the
    // whole call.
    return growable_array_init(&input->axis_name_list, int32_t(sizeof(const char*)));
}

// Ends the collecting of axis names and publishes them. If a step fails, axis_names stays null and
// window_axis_names goes on returning its empty list; after success, repeating the call changes
// nothing.
int window_axis_names_finish(window_input* input) {
    if (input->axis_names)
        return 1;
    if (!growable_array_append(&input->axis_name_list, nullptr))
        return 0;
    // The trimmed block is owned through axis_names from here on and is released with free() in
    // window_input_close.
    input->axis_names = static_cast<const char**>(growable_array_trim(&input->axis_name_list));
    return input->axis_names != nullptr;
}

// Frees the array of axis names but not the texts, which are interned. Devices go through
// devices_close, which also releases those whose axes are still in use.
void window_input_close(window_input* input) {
    free(input->axis_names);
    input->axis_names = nullptr;
    growable_array_free(&input->axis_name_list);
    if (input->devices) {
        log_printf("Closing input devices\n");
        devices_close(input);
    }
}

// The posting side for any thread, device polls included. The mutex is not to be held by the
// caller, since it is taken here.
void window_post_event(window_input* input, event_code code, int pressed, int32_t seconds,
                       int32_t microseconds) {
    std::lock_guard lock(input->event_mutex);
    event_push(&input->queue, code, pressed, seconds, microseconds);
}

void window_post_event_now(window_input* input, event_code code, int pressed) {
    int32_t seconds, microseconds;
    // The stamp is taken before waiting for the mutex, so it tells when the event arrived. Two
    // threads posting together can therefore enter the queue in an order that differs slightly
    // from their stamps.
    time_now(&seconds, &microseconds);
    window_post_event(input, code, pressed, seconds, microseconds);
}

namespace {

// One pop under the event mutex: unconditional, or bounded by the stamp when until is set.
int locked_pop(window_input* input, bool until, int32_t bound_s, int32_t bound_us,
               event_code* code, int* pressed, int32_t* seconds, int32_t* microseconds) {
    std::lock_guard lock(input->event_mutex);
    // A bounded pop leaves seconds and microseconds unwritten; event_get_until, its one user,
    // passes null for both.
    if (until)
        return event_pop_until(&input->queue, bound_s, bound_us, code, pressed);
    return event_pop(&input->queue, code, pressed, seconds, microseconds);
}

// Pump, pop; when nothing came, let the enabled devices post their button changes and pop once
// more. The polls run outside the mutex: they post through it themselves.
int get_event(window_input* input, bool until, int32_t bound_s, int32_t bound_us,
              event_code* code, int* pressed, int32_t* seconds, int32_t* microseconds) {
    if (input->pump)
        input->pump(input->window);
    // In the bounded case a failed pop can also mean that the front entry is later than the bound,
    // so the devices are polled then too.
    if (locked_pop(input, until, bound_s, bound_us, code, pressed, seconds, microseconds))
        return 1;
    devices_poll(input->devices);
    // Events from the polls join at the back, so the order of what was already queued is kept.
    return locked_pop(input, until, bound_s, bound_us, code, pressed, seconds, microseconds);
}

}  // namespace

int event_get(window_input* input, event_code* code, int* pressed) {
    return get_event(input, false, 0, 0, code, pressed, nullptr, nullptr);
}

int event_get_stamped(window_input* input, event_code* code, int* pressed, int32_t* seconds,
                      int32_t* microseconds) {
    return get_event(input, false, 0, 0, code, pressed, seconds, microseconds);
}

// Events later than the given stamp stay queued for a later call, so repeating this until it
// returns 0 handles the input up to one moment.
int event_get_until(window_input* input, int32_t seconds, int32_t microseconds, event_code* code,
                    int* pressed) {
    return get_event(input, true, seconds, microseconds, code, pressed, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Key names

namespace {

// The code means different things in the two tables: special_names holds complete event codes,
// builtin_names holds bare scan codes to which event_key_base must be added.
struct key_name_row {
    event_code code;
    const char* name;
};

constexpr key_name_row special_names[] = {
    {event_close, "Close"},
    {event_mouse_left, "Mouse Left"},
    {event_mouse_middle, "Mouse Middle"},
    {event_mouse_right, "Mouse Right"},
};

// Names for keys the window system has no name for; scan codes with 0x100 for extended keys.
// 0x39 has two rows so that a blank also names the space bar. Set 1 puts N at 0x31, M at 0x32.
constexpr key_name_row builtin_names[] = {
    {0x01, "Esc"}, {0x0b, "0"}, {0x02, "1"}, {0x03, "2"}, {0x04, "3"}, {0x05, "4"},
    {0x06, "5"}, {0x07, "6"}, {0x08, "7"}, {0x09, "8"}, {0x0a, "9"}, {0x1e, "A"},
    {0x30, "B"}, {0x2e, "C"}, {0x20, "D"}, {0x12, "E"}, {0x21, "F"}, {0x22, "G"},
    {0x23, "H"}, {0x17, "I"}, {0x24, "J"}, {0x25, "K"}, {0x26, "L"}, {0x32, "M"},
    {0x31, "N"}, {0x18, "O"}, {0x19, "P"}, {0x10, "Q"}, {0x13, "R"}, {0x1f, "S"},
    {0x14, "T"}, {0x16, "U"}, {0x2f, "V"}, {0x11, "W"}, {0x2d, "X"}, {0x15, "Y"},
    {0x2c, "Z"}, {0x0c, "-"}, {0x0d, "="}, {0x1a, "["}, {0x1b, "]"}, {0x27, ";"},
    {0x28, "'"}, {0x29, "`"}, {0x2b, "\\"}, {0x33, ","}, {0x34, "."}, {0x35, "/"},
    {0x0e, "Backspace"}, {0x0f, "Tab"}, {0x1c, "Enter"}, {0x1d, "Left Ctrl"},
    {0x2a, "Left Shift"}, {0x36, "Right Shift"}, {0x39, "Space"}, {0x39, " "},
    {0x3a, "Caps Lock"}, {0x11d, "Right Ctrl"}, {0x152, "Insert"}, {0x153, "Delete"},
    {0x147, "Home"}, {0x14f, "End"}, {0x149, "Page Up"}, {0x151, "Page Down"},
    {0x148, "Up"}, {0x150, "Down"}, {0x14b, "Left"}, {0x14d, "Right"}, {0x3b, "F1"},
    {0x3c, "F2"}, {0x3d, "F3"}, {0x3e, "F4"}, {0x3f, "F5"}, {0x40, "F6"}, {0x41, "F7"},
    {0x42, "F8"}, {0x43, "F9"}, {0x44, "F10"}, {0x57, "F11"}, {0x58, "F12"},
    {0x45, "Pause"}, {0x145, "Num Lock"}, {0x135, "Keypad /"}, {0x37, "Keypad *"},
    {0x4a, "Keypad -"}, {0x47, "Keypad 7"}, {0x48, "Keypad 8"}, {0x49, "Keypad 9"},
    {0x4e, "Keypad +"}, {0x4b, "Keypad 4"}, {0x4c, "Keypad 5"}, {0x4d, "Keypad 6"},
    {0x4f, "Keypad 1"}, {0x50, "Keypad 2"}, {0x51, "Keypad 3"}, {0x11c, "Keypad Enter"},
    {0x52, "Keypad 0"}, {0x53, "Keypad ."},
};
// Adding or losing a row stops the build until the count is changed to match.
static_assert(sizeof builtin_names / sizeof builtin_names[0] == 98);

// Eight bits of scan code plus the 0x100 mark for extended keys give 0 to 0x1ff.
constexpr int scan_code_count = 0x200;

// Until key_names_init has run, the entries of system are null pointers, not empty strings, so the
// lookups call it before they read the table.
struct key_name_table {
    bool built;
    const char* (*source)(int scan_code);
    const char* system[scan_code_count];  // interned; "" where the system has no name
};

key_name_table key_names;

// An empty text passes, which is why key_names_init tests for that separately.
bool printable_ascii(const char* text) {
    for (; *text; text++)
        if (static_cast<unsigned char>(*text) < 0x20 || static_cast<unsigned char>(*text) > 0x7e)
            return false;
    return true;
}

}  // namespace

// Asks the source once for each scan code and keeps the answers. Cheap to call again, so the
// public lookups call it themselves.
void key_names_init() {
    if (key_names.built)
        return;
    for (int scan_code = 0; scan_code < scan_code_count; scan_code++) {
        const char* name = key_names.source ? key_names.source(scan_code) : nullptr;
        // A name with characters outside printable ASCII, or one that cannot be interned, is
        // treated as missing. If the system calls key 0x28 by an accented letter, that key is then
        // shown by its built-in name, the apostrophe.
        const char* kept = name && *name && printable_ascii(name) ? string_intern(name) : nullptr;
        key_names.system[scan_code] = kept ? kept : "";
    }
    key_names.built = true;
}

// Marks the table as stale without rebuilding it; the new source is first asked at the next name
// lookup. Null is allowed and leaves the built-in names alone in use.
void key_names_set_system_source(const char* (*system_key_name)(int scan_code)) {
    key_names.source = system_key_name;
    key_names.built = false;
}

void key_names_reset_for_tests() {
    // Forgets the source as well as the names, so a test that needs one must set it again.
    key_names = key_name_table{};
}

namespace {

bool names_equal(const char* a, const char* b, bool loose) {
    return loose ? name_compare_loose(a, b) == 0 : strcmp(a, b) == 0;
}

// The special, system and built-in names in that order; exact or loose.
bool find_key_name(const char* name, bool loose, event_code* code) {
    for (const key_name_row& row : special_names)
        if (names_equal(name, row.name, loose)) {
            *code = row.code;
            return true;
        }
    // When the system gives two keys the same name, the lower scan code wins.
    for (int scan_code = 0; scan_code < scan_code_count; scan_code++) {
        const char* system = key_names.system[scan_code];
        // Keys without a system name are skipped, or they would match an empty search text.
        if (*system && names_equal(name, system, loose)) {
            *code = event_key_base + event_code(scan_code);
            return true;
        }
    }
    // Built-in names are accepted even for keys that have a system name, so a setting written with
    // them works whatever the system calls the key.
    for (const key_name_row& row : builtin_names)
        if (names_equal(name, row.name, loose)) {
            *code = event_key_base + row.code;
            return true;
        }
    return false;
}

// "0x" and hexadecimal digits (what follows them is ignored); false when not that form.
bool read_hex_name(const char* name, long* value) {
    // Only a lower-case x with at least one digit after it counts as this form, so a bare "0x" is
    // refused.
    if (name[0] != '0' || name[1] != 'x' || hex_digit(name[2]) < 0)
        return false;
    long v = 0;
    for (const char* p = name + 2; hex_digit(*p) >= 0; p++)
        v = v > 0xffffff ? v : v * 16 + hex_digit(*p);  // saturates far above any scan code
    *value = v;
    return true;
}

}  // namespace

// Writes code only on success. A null name gives 0.
int key_code_from_name(event_code* code, const char* name) {
    key_names_init();
    if (!name)
        return 0;
    // The exact pass covers all three tables before the loose one starts, so an exact built-in
    // name beats a merely similar special or system name.
    if (find_key_name(name, false, code) || find_key_name(name, true, code))
        return 1;
    long number;
    // "0x1d" gives event_key_base + 29, the same code as "Left Ctrl", while "0x200" is out of
    // range. This also reads back the form that input_name_from_code makes up for unnamed keys.
    if (read_hex_name(name, &number) && number < scan_code_count) {
        *code = event_key_base + event_code(number);
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Device item names: "Device.key[n]" / "Device button n", "Device.axis[n]" / "Device axis n"

namespace {

constexpr size_t device_name_max = 63;

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

const char* skip_space(const char* p) {
    while (is_space(*p))
        p++;
    return p;
}

// A decimal number with optional sign after optional white space; out-of-range values
// saturate. nullptr when there are no digits, else the end.
const char* read_int(const char* p, long* value) {
    p = skip_space(p);
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    if (*p < '0' || *p > '9')
        return nullptr;
    // Growth stops once the value passes INT_MAX, though the remaining digits are still consumed.
    // 99999999999 thus ends as 9999999999, still far beyond the button and axis limits that the
    // callers check.
    long v = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        v = v > INT_MAX ? v : v * 10 + (*p - '0');
    *value = negative ? -v : v;
    return p;
}

// Reads "<device>.<dot_word>[<n>" (device up to the first '.', at most 63 characters) or,
// failing that, "<device> <word> <n>" (device up to white space, at most 63 characters).
bool read_device_item(const char* text, const char* dot_word, const char* word,
                      std::string* device, long* number) {
    // A dot that does not lead to the bracket form is no error, since it may belong to the device
    // name: "Pad.1 button 3" falls through to the second form and gives device "Pad.1", number 3.
    const char* dot = strchr(text, '.');
    if (dot && dot > text && size_t(dot - text) <= device_name_max) {
        size_t word_length = strlen(dot_word);
        const char* p = dot + 1;
        // Text after the number, the closing bracket included, is not examined.
        if (strncmp(p, dot_word, word_length) == 0 && p[word_length] == '[' &&
            read_int(p + word_length + 1, number)) {
            device->assign(text, size_t(dot - text));
            return true;
        }
    }
    const char* start = skip_space(text);
    const char* end = start;
    while (*end && !is_space(*end) && size_t(end - start) < device_name_max)
        end++;
    if (end == start)
        return false;
    const char* p = skip_space(end);
    size_t word_length = strlen(word);
    if (strncmp(p, word, word_length) != 0 || !read_int(p + word_length, number))
        return false;
    device->assign(start, size_t(end - start));
    return true;
}

// The comparison is exact, and among equal names the device registered last is found. A null input
// is allowed and finds nothing.
input_device* device_by_name(window_input* input, const std::string& name) {
    for (input_device* device = input ? input->devices : nullptr; device; device = device->next)
        if (device->name == name)
            return device;
    return nullptr;
}

input_device* device_by_id(window_input* input, int32_t id) {
    for (input_device* device = input ? input->devices : nullptr; device; device = device->next)
        if (device->id == id)
            return device;
    return nullptr;
}

}  // namespace

// Keys are tried before devices, so a device button whose text equals a key name cannot be
// reached. With a null input, key names still resolve.
int input_code_from_name(window_input* input, event_code* code, const char* name) {
    if (!name)
        return 0;
    // One step only: an alias whose target is itself an alias is not followed further.
    name = alias_lookup(name);
    if (key_code_from_name(code, name))
        return 1;
    std::string device_name;
    long button;
    if (!read_device_item(name, "key", "button", &device_name, &button))
        return 0;
    // The button number shares the code with the device id and has just the low byte, which
    // input_name_from_code reads back.
    if (button < 0 || button > 255)
        return 0;
    input_device* device = device_by_name(input, device_name);
    if (!device || button >= device->button_count)
        return 0;
    // Looking up a button also switches on the device's button events, because devices_poll passes
    // over a device whose button_events is 0. The lookup succeeds whatever the device answers.
    device->button_events = device->enable_buttons ? device->enable_buttons(device) : 0;
    *code = event_code(device->id) | event_code(button);
    return 1;
}

const char* input_name_from_code(window_input* input, event_code code) {
    key_names_init();
    for (const key_name_row& row : special_names)
        if (row.code == code)
            return row.name;
    if (code < event_key_base || code >= event_key_base + scan_code_count) {
        // The upper 16 bits carry the device id. Typed characters have none, and id 0 belongs to
        // no device, so both end in a null result.
        uint32_t id = code & 0xffff0000;
        input_device* device = id ? device_by_id(input, int32_t(id)) : nullptr;
        if (!device)
            return nullptr;
        char text[1100];
        snprintf(text, sizeof text, "%.1000s button %d", device->name.c_str(), int(code & 0xff));
        // Interned because the text must outlive the local buffer.
        return string_intern(text);
    }
    int scan_code = int(code - event_key_base);
    if (*key_names.system[scan_code])
        return key_names.system[scan_code];
    // The first row for a scan code wins, so 0x39 is shown as "Space" and not as a blank.
    for (const key_name_row& row : builtin_names)
        if (row.code == event_code(scan_code))
            return row.name;
    char text[16];
    snprintf(text, sizeof text, "0x%x", scan_code);
    return string_intern(text);
}

// ---------------------------------------------------------------------------------------------
// Aliases

namespace {

// One allocation: the record, then the name's and the target's characters.
struct input_alias {
    input_alias* next;
    // Both pointers lead into the record's own block, so one free releases everything.
    const char* name;
    const char* target;
};

input_alias* aliases;  // newest first; kept for the whole run

input_alias* alias_find(const char* name) {
    for (input_alias* alias = aliases; alias; alias = alias->next)
        if (strcmp(alias->name, name) == 0)
            return alias;
    return nullptr;
}

}  // namespace

// Without an alias the argument itself comes back, so the result lives only as long as the
// caller's text; otherwise it lives as long as the alias.
const char* alias_lookup(const char* name) {
    if (!name)
        return name;
    input_alias* alias = alias_find(name);
    return alias ? alias->target : name;
}

int alias_add(const char* name, const char* target) {
    if (!name || !target)
        return 0;
    // The first definition of a name stays. This also keeps names unique, so the order of the list
    // cannot change a lookup.
    if (alias_find(name)) {
        log_printf("Second alias for '%s' ('%s') ignored\n", name, target);
        return 0;
    }
    // Both sizes include the terminating zero: "cursor-x" to "cursor.axis[0]" needs 9 + 15 bytes
    // after the record.
    size_t name_size = strlen(name) + 1, target_size = strlen(target) + 1;
    auto* alias = static_cast<input_alias*>(malloc(sizeof(input_alias) + name_size + target_size));
    if (!alias) {
        log_printf("Can't alias %s to %s -- out of memory\n", name, target);
        return 0;
    }
    char* text = reinterpret_cast<char*>(alias + 1);
    memcpy(text, name, name_size);
    memcpy(text + name_size, target, target_size);
    alias->name = text;
    alias->target = text + name_size;
    alias->next = aliases;
    aliases = alias;
    return 1;
}

// Defaults go through alias_add, so an alias defined earlier keeps its meaning and the default is
// logged and ignored. Call this after the user's own aliases are added if they are to win.
void alias_add_library_defaults(int with_device_layer) {
    static constexpr const char* device_layer[][2] = {
        {"mouse-x", "Mouse.axis[0]"},         {"mouse-y", "Mouse.axis[1]"},
        {"mouse-left", "Mouse.key[0]"},       {"mouse-right", "Mouse.key[1]"},
        {"mouse-middle", "Mouse.key[2]"},     {"joystick-a-x", "Joystick1.axis[0]"},
        {"joystick-a-y", "Joystick1.axis[1]"}, {"joystick-a-1", "Joystick1.key[0]"},
        {"joystick-a-2", "Joystick1.key[1]"}, {"joystick-b-x", "Joystick2.axis[0]"},
        {"joystick-b-y", "Joystick2.axis[1]"}, {"joystick-b-1", "Joystick2.key[0]"},
        {"joystick-b-2", "Joystick2.key[1]"},
    };
    // The three buttons lead to special key names and work without any device, whereas the two
    // axes need a registered device named "cursor".
    static constexpr const char* always[][2] = {
        {"cursor-x", "cursor.axis[0]"},   {"cursor-y", "cursor.axis[1]"},
        {"cursor-left", "Mouse Left"},    {"cursor-middle", "Mouse Middle"},
        {"cursor-right", "Mouse Right"},
    };
    if (with_device_layer)
        for (const auto& pair : device_layer)
            alias_add(pair[0], pair[1]);
    for (const auto& pair : always)
        alias_add(pair[0], pair[1]);
}

// Targets handed out by alias_lookup become invalid here.
void aliases_reset_for_tests() {
    while (aliases) {
        input_alias* next = aliases->next;
        free(aliases);
        aliases = next;
    }
}

// ---------------------------------------------------------------------------------------------
// Devices

int32_t device_id_from_name(window_input* input, const char* name) {
    if (!name)
        return 0;
    int64_t even = 0, odd = 0;
    for (size_t i = 0; name[i]; i++)
        (i % 2 ? odd : even) += static_cast<signed char>(name[i]);
    // For "Mouse" the even places sum to 77 + 117 + 101 = 295 and the odd ones to 111 + 115 = 226,
    // so sum is 295 + 256 * 226 = 58151. Its low 15 bits are 0x6327, and the id is 0x63270000.
    int64_t sum = even + 256 * odd;
    // Fifteen bits shifted by 16 keep the id from going negative and leave the low half free for
    // the button number.
    int32_t id = int32_t((sum & 0x7fff) << 16);
    for (int candidate = 0; candidate < 65535; candidate++) {
        // Nothing is reserved by this answer: the id counts as taken only once a device carrying
        // it is registered.
        if (id != 0 && !device_by_id(input, id))
            return id;
        // Moves to the next id and wraps from 0x7fff0000 to 0, which the test above skips because
        // 0 means no device.
        id = int32_t((uint32_t(id) + 0x10000) & 0x7fff0000);
    }
    return 0;
}

// Name and id must already be set, as neither is checked for duplicates. From here on the device
// belongs to the window, and devices_close ends it through its destroy function.
int device_register(window_input* input, input_device* device) {
    device->input = input;
    device->next = input->devices;
    input->devices = device;
    return 1;
}

void devices_poll(input_device* devices) {
    for (input_device* device = devices; device; device = device->next)
        if (device->button_events && device->poll)
            device->poll(device);
}

void devices_close(window_input* input) {
    input_device* device = input->devices;
    // The list is emptied first, so a lookup made from a release or destroy function finds no
    // half-closed device.
    input->devices = nullptr;
    while (device) {
        // Read before destroy, which may free the record.
        input_device* next = device->next;
        // One release is enough however many axis handles are open. Those handles still point at
        // the device and must not be used after this.
        if (device->axis_users > 0) {
            device->axis_users = 0;
            if (device->release)
                device->release(device);
        }
        if (device->destroy)
            device->destroy(device);
        device = next;
    }
}

// ---------------------------------------------------------------------------------------------
// Axes

axis_handle* axis_open(window_input* input, const char* name) {
    if (!name)
        return nullptr;
    // "mouse-x" becomes "Mouse.axis[0]" with the default aliases, which leads to axis 0 of the
    // device named "Mouse".
    name = alias_lookup(name);
    std::string device_name;
    long axis;
    if (!read_device_item(name, "axis", "axis", &device_name, &axis) || axis < 0)
        return nullptr;
    input_device* device = device_by_name(input, device_name);
    if (!device || axis >= device->axis_count)
        return nullptr;
    // Allocated before the device is acquired, so running out of memory leaves no acquisition to
    // undo.
    auto* handle = new (std::nothrow) axis_handle{device, int(axis)};
    if (!handle)
        return nullptr;
    // The first handle acquires the device and later ones just raise the count. A device without
    // an acquire function cannot be opened.
    if (device->axis_users == 0) {
        if (!device->acquire || !device->acquire(device)) {
            delete handle;
            return nullptr;
        }
        device->axis_users = 1;
    } else {
        device->axis_users++;
    }
    return handle;
}

// A null handle or a device without a reader gives 0, which the caller cannot tell from a real
// reading of 0.
int axis_read(axis_handle* handle) {
    if (!handle || !handle->device->read_axis)
        return 0;
    return handle->device->read_axis(handle->device, handle->axis);
}

void axis_close(axis_handle* handle) {
    if (!handle)
        return;
    input_device* device = handle->device;
    // With two handles open, the first close leaves the count at 1 and the device acquired; the
    // second brings it to 0 and releases it.
    if (--device->axis_users <= 0) {
        if (device->release)
            device->release(device);
        device->axis_users = 0;
    }
    delete handle;
}

// Never returns null: before window_axis_names_finish has succeeded, the caller gets a list
// holding just the closing null.
const char* const* window_axis_names(window_input* input) {
    static const char* const none[] = {nullptr};
    return input && input->axis_names ? input->axis_names : none;
}

int window_add_axis_name(window_input* input, const char* name) {
    // Once the list is published it is fixed, so later names are refused.
    if (input->axis_names || !name)
        return 0;
    for (int32_t i = 0; i < input->axis_name_list.count; i++) {
        const char* listed = *static_cast<const char**>(growable_array_at(&input->axis_name_list, i));
        if (strcmp(listed, name) == 0)
            return 1;
    }
    const char* interned = string_intern(name);
    // The elements are pointers, so the address of the pointer is passed. A name already listed
    // has returned 1 above without a second entry.
    return interned && growable_array_append(&input->axis_name_list, &interned);
}

// ---------------------------------------------------------------------------------------------
// Typed characters

int typed_control_character(int32_t scan_code, int32_t key_character, int ctrl_held,
                            int alt_held) {
    // The result 0 means that the key press yields no control character.
    if (alt_held)
        return 0;
    // These keys are decided by position and before the Ctrl test, so Tab gives 9 with or without
    // Ctrl.
    switch (scan_code) {
    case 0x1c:   // Enter
    case 0x11c:  // Keypad Enter
        return ctrl_held ? 10 : 13;
    case 0x0e:  // Backspace
        return ctrl_held ? 127 : 8;
    case 0x0f:
        return 9;
    case 0x01:
        return 27;
    case 0x153:  // Delete
        return 127;
    }
    if (!ctrl_held)
        return 0;
    // Ctrl+C gives 99 - 97 + 1 = 3. Some results coincide with keys above: Ctrl+M gives 13 like
    // Enter.
    if (key_character >= 'a' && key_character <= 'z')
        return key_character - 'a' + 1;
    if (key_character >= 'A' && key_character <= 'Z')
        return key_character - 'A' + 1;
    switch (key_character) {
    case '[':
        return 27;
    case '\\':
        return 28;
    case ']':
        return 29;
    }
    return 0;
}

// Writes one byte for each character kept, so "é" (0xc3 0xa9) becomes 3 << 6 | 0x29 = 0xe9. The
// text must end in a zero byte; the output gets none, and the returned count is its length.
int typed_characters_from_text(const char* utf8, uint8_t* out, int capacity) {
    int written = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p && written < capacity) {
        uint32_t point;
        int length;
        if (*p < 0x80) {
            point = *p;
            length = 1;
        } else if ((*p & 0xe0) == 0xc0) {
            point = *p & 0x1f;
            length = 2;
        } else if ((*p & 0xf0) == 0xe0) {
            point = *p & 0x0f;
            length = 3;
        } else if ((*p & 0xf8) == 0xf0) {
            point = *p & 0x07;
            length = 4;
        } else {
            p++;  // a stray continuation or invalid lead byte
            continue;
        }
        int i = 1;
        // The closing zero byte is not a continuation byte, so a sequence cut off at the end of
        // the text stops here without reading past it.
        for (; i < length && (p[i] & 0xc0) == 0x80; i++)
            point = point << 6 | (p[i] & 0x3f);
        if (i < length) {  // cut short: skip what was read and go on at the next lead byte
            p += i;
            continue;
        }
        p += length;
        // Indexed by sequence length, the smallest value that needs that many bytes. The pair 0xc1
        // 0x81 decodes to 0x41, below 0x80, and is not accepted as "A".
        static constexpr uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < shortest[length])
            continue;  // overlong form
        // Control codes, 0x7f to 0x9f and everything above 0xff are dropped without a substitute,
        // so the euro sign (0x20ac) leaves no byte.
        if ((point >= 0x20 && point <= 0x7e) || (point >= 0xa0 && point <= 0xff))
            out[written++] = uint8_t(point);
    }
    return written;
}
