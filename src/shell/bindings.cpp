/*
 * Keeps one shared table of control bindings and turns key presses and axis readings into a
 * control vector. A binding first gets a name, from the settings text or from a capture; resolving
 * then turns the name into an event code or an open axis handle, and only that lets input reach
 * it. Map entries point into the shared table, so a rebinding takes effect in every copy of the
 * map, while the values belong to each copy. Capture state is a single global, so one capture runs
 * at a time, and its handles end up either closed or owned by a binding.
 */
#include "shell/bindings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/vec.h"
#include "resources/util.h"
#include "shell/numbers.h"

namespace {

// A binding as it starts: its default key, range (0, 0), nothing resolved.
constexpr control_binding binding_default(const char* label, const char* key, const char* name) {
    // The name goes in twice, as the default and as the current key, so a later rebinding leaves
    // the default intact.
    return {label, key, name, name, 0, nullptr, nullptr, 0.0f, 0.0f, {0, 0, 0, 0}};
}

}  // namespace

// The rows must stay in the order of binding_index, because the control map and other code index
// this table by it.
control_binding control_bindings[binding_count] = {
    binding_default("Throttle", "throttle_key", "x"),
    binding_default("Front Brake", "front_brake_key", "c"),
    binding_default("Rear Brake", "rear_brake_key", "v"),
    binding_default("Left", "left_key", "left"),
    binding_default("Right", "right_key", "right"),
    binding_default("Clutch", "clutch_key", "z"),
    binding_default("Upshift", "upshift_key", "up"),
    binding_default("Downshift", "downshift_key", "down"),
    binding_default("Sit/Dab", "dab_key", "right ctrl"),
    binding_default("Back up", "back_up_key", "b"),
    binding_default("Lean Forward", "lean_forward_key", "n"),
    binding_default("Lean Backward", "lean_backward_key", "m"),
    binding_default("Pause", "pause_key", "pause"),
    binding_default("Step", "step_key", "."),
    binding_default("Rewind", "rewind_key", "\\"),
    binding_default("Skip", "skip_key", "/"),
    binding_default("Previous Bike", "prev_key", "["),
    binding_default("Next Bike", "next_key", "]"),
    binding_default("Chat", "console_key", "t"),
    binding_default("Screenshot", "screenshot_key", "s"),
};

// Opposite controls share an index with opposite scales, so holding both cancels out. Loops over
// the map stop at the null binding, which must stay last.
const control_map_entry control_map[control_map_size] = {
    {&control_bindings[binding_left], cv_steer, 1.0f, 0.0f},
    {&control_bindings[binding_right], cv_steer, -1.0f, 0.0f},
    {&control_bindings[binding_throttle], cv_throttle, 1.0f, 0.0f},
    {&control_bindings[binding_front_brake], cv_front_brake, 1.0f, 0.0f},
    {&control_bindings[binding_rear_brake], cv_rear_brake, 1.0f, 0.0f},
    {&control_bindings[binding_upshift], cv_shift, 1.0f, 0.0f},
    {&control_bindings[binding_downshift], cv_shift, -1.0f, 0.0f},
    {&control_bindings[binding_clutch], cv_clutch, 1.0f, 0.0f},
    {&control_bindings[binding_dab], cv_sit_dab, 1.0f, 0.0f},
    {&control_bindings[binding_back_up], cv_back_up, 1.0f, 0.0f},
    {&control_bindings[binding_lean_forward], cv_lean, -1.0f, 0.0f},
    {&control_bindings[binding_lean_backward], cv_lean, 1.0f, 0.0f},
    {nullptr, 0, 0.0f, 0.0f},
};

binding_capture_state binding_capture = {nullptr, nullptr, nullptr, 0};

void bindings_reset() {
    // Label, settings key and default key are the only fields carried over; the row rectangle is
    // cleared as well.
    for (control_binding& b : control_bindings)
        b = binding_default(b.label, b.settings_key, b.default_key);
}

// Reads "(0.0625,0.9375)name" as an axis with that range, and both "(k)up" and "up" as the key
// "up". Only names are set here; the code and handle stay empty until resolve_binding runs.
int parse_control_binding(control_binding* b, const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' || *text == '\f')
        text++;
    float lo = 0.0f, hi = 1.0f;
    const char* close = strchr(text, ')');
    bool axis = false;
    // The ')' is looked for separately because sscanf already reports 2 once both numbers are
    // read, and the axis name starts right after it.
    if (text[0] == '(' && close) {
        c_numeric_scope scope;
        axis = sscanf(text, "(%f,%f)", &lo, &hi) == 2;
    }
    // Refused before anything is changed, so a bad range leaves the old binding and its open axis
    // working.
    if (axis && (!std::isfinite(lo) || !std::isfinite(hi) || lo == hi))
        return 0;
    // The handle has to be closed before the pointer is cleared below, or it would leak.
    if (b->axis)
        axis_close(b->axis);
    b->key_name = nullptr;
    b->key_code = 0;
    b->axis_name = nullptr;
    b->axis = nullptr;
    b->range_min = 0.0f;
    b->range_max = 1.0f;
    if (axis) {
        b->range_min = lo;
        b->range_max = hi;
        if (close[1])
            b->axis_name = string_pool_intern(close + 1);
    } else {
        // The prefix lets a key whose name itself looks like a range be stored without being read
        // as an axis.
        if (strncmp(text, "(k)", 3) == 0)
            text += 3;
        if (*text)
            b->key_name = string_pool_intern(text);
    }
    return 1;
}

std::string binding_config_line(const control_binding* b) {
    std::string line;
    // Keys are always written with "(k)", so parse_control_binding reads them back as keys
    // whatever their name.
    if (b->key_name) {
        line = std::string(b->settings_key) + "=(k)" + b->key_name + "\n";
    } else if (b->axis_name) {
        line = std::string(b->settings_key) + "=(" + format_fixed6(b->range_min) + "," +
               format_fixed6(b->range_max) + ")" + b->axis_name + "\n";
    }
    return line;
}

void resolve_binding(window_input* input, control_binding* b) {
    // The old code and handle are dropped first, so a binding can be resolved again at any time,
    // and a name that is not found leaves it without input.
    b->key_code = 0;
    if (b->axis) {
        axis_close(b->axis);
        b->axis = nullptr;
    }
    if (b->key_name) {
        event_code code = 0;
        if (input_code_from_name(input, &code, b->key_name))
            b->key_code = code;
    } else if (b->axis_name) {
        b->axis = axis_open(input, b->axis_name);
    }
}

void resolve_bindings(window_input* input) {
    for (control_binding& b : control_bindings)
        resolve_binding(input, &b);
}

void close_binding_axes() {
    for (control_binding& b : control_bindings) {
        if (b.axis) {
            axis_close(b.axis);
            b.axis = nullptr;
        }
    }
}

void resolve_menu_keys(window_input* input) {
    // The order must match the menu key indexes, since names[i] fills menu_keys[i].
    static const char* const names[menu_key_count] = {
        "up", "down", "left", "right", "enter", "keypad enter", "esc", "pause",
        "cursor-left", "cursor-right", "page up", "page down"};
    for (int i = 0; i < menu_key_count; i++) {
        event_code code = 0;
        // 0 marks a key that was not found; capture_key_press tests for it before comparing with
        // esc.
        menu_keys[i] = input_code_from_name(input, &code, names[i]) ? int(code) : 0;
    }
}

void control_map_copy(control_map_entry out[control_map_size]) {
    for (int i = 0; i < control_map_size; i++) {
        out[i] = control_map[i];
        out[i].value = 0.0f;
    }
}

void control_map_key(control_map_entry* map, event_code code, int pressed) {
    if (code == 0)
        return;
    // The loop does not stop at the first match, because two controls may share one key.
    for (control_map_entry* e = map; e->binding; e++) {
        if (e->binding->key_code == code)
            e->value = pressed ? 1.0f : 0.0f;
    }
}

float axis_control_value(int raw, float lo, float hi) {
    const float span = hi - lo;
    if (!(span != 0.0f) || !std::isfinite(span))
        return 0.0f;
    return clampf((float(raw) / 32768.0f - lo) / span, 0.0f, 1.0f);
}

void control_map_read_axes(control_map_entry* map) {
    for (control_map_entry* e = map; e->binding; e++) {
        const control_binding* b = e->binding;
        // Entries without an open axis keep the value their key last gave them.
        if (b->axis)
            e->value = axis_control_value(axis_read(b->axis), b->range_min, b->range_max);
    }
}

// Adds to what the vector already holds, so the caller must clear it before each fresh sum. Left
// and right both at 1 give 1 - 1 = 0 for steering.
void control_vector_sum(const control_map_entry* map, float vector[control_vector_size]) {
    for (const control_map_entry* e = map; e->binding; e++) {
        if (e->index >= 0 && e->index < control_vector_size)
            vector[e->index] += e->scale * e->value;
    }
}

void watch_pots(window_input* input, control_binding* binding) {
    // A capture still running is ended first, which closes its candidate handles before the state
    // is overwritten.
    if (binding_capture.binding)
        capture_finish();
    binding_capture.binding = binding;
    binding_capture.axis_names = input ? window_axis_names(input) : nullptr;
    if (debug_level >= 1)
        log_printf("Watching pots\n");
    int count = 0;
    while (binding_capture.axis_names && binding_capture.axis_names[count])
        count++;
    binding_capture.candidate_count = count;
    binding_capture.candidates = nullptr;
    if (count == 0)
        return;
    // The list starts zeroed, so an axis skipped below stays NULL and later loops pass over it.
    binding_capture.candidates = static_cast<axis_handle**>(xcalloc(size_t(count), sizeof(axis_handle*)));
    for (int i = 0; i < count; i++) {
        const char* name = binding_capture.axis_names[i];
        axis_handle* h = axis_open(input, name);
        // 16384 is half of 32768, the same half-way mark that capture_poll_axes uses to bind.
        if (h && std::abs(axis_read(h)) > 16384) {
            // A stick held over half-way now would bind at once; it sits this capture out.
            axis_close(h);
            if (debug_level >= 1)
                log_printf("\t%s Ignored (not centered)\n", name);
            continue;
        }
        binding_capture.candidates[i] = h;
        if (debug_level >= 1)
            log_printf("\t%s %s\n", name, h ? "Ok" : "Failed");
    }
}

// Also works when no capture runs or no list was made. A handle that went to a binding was set to
// NULL in the list and so is not closed here.
void capture_finish() {
    for (int i = 0; i < binding_capture.candidate_count; i++) {
        if (binding_capture.candidates && binding_capture.candidates[i])
            axis_close(binding_capture.candidates[i]);
    }
    free(binding_capture.candidates);
    // Read before the state is cleared, so the message appears only if a capture was really
    // running.
    const bool was_running = binding_capture.binding != nullptr;
    binding_capture = {nullptr, nullptr, nullptr, 0};
    if (was_running && debug_level >= 1)
        log_printf("Done watching pots\n");
}

int capture_key_press(window_input* input, event_code code) {
    control_binding* b = binding_capture.binding;
    if (!b)
        return capture_none;
    // Tested before any binding is made, so esc always cancels and cannot be captured as a
    // control's key. An unresolved esc is 0 and must not match.
    if (menu_keys[menu_key_esc] != 0 && code == event_code(menu_keys[menu_key_esc])) {
        capture_finish();
        return capture_cancelled;
    }
    // The close box ends the program; it is never a control's key.
    const char* name = code == event_close ? nullptr : input_name_from_code(input, code);
    // The capture goes on after a code without a name, since there would be nothing to save in the
    // settings.
    if (!name)
        return capture_ignored;
    b->key_name = string_pool_intern(name);
    b->key_code = code;
    b->axis_name = nullptr;
    if (b->axis) {
        axis_close(b->axis);
        b->axis = nullptr;
    }
    capture_finish();
    return capture_bound;
}

int capture_poll_axes() {
    control_binding* b = binding_capture.binding;
    if (!b || !binding_capture.candidates)
        return 0;
    int best = -1;
    float best_magnitude = 0.0f, best_value = 0.0f;
    for (int i = 0; i < binding_capture.candidate_count; i++) {
        axis_handle* h = binding_capture.candidates[i];
        if (!h)
            continue;
        const float v = float(axis_read(h)) / 32768.0f;
        // Strictly greater, so on equal deflection the earlier axis stays chosen.
        if (best < 0 || std::fabs(v) > best_magnitude) {
            best = i;
            best_magnitude = std::fabs(v);
            best_value = v;
        }
    }
    // Rest noise and small movements stay below the mark, so the capture keeps waiting.
    if (best < 0 || !(best_magnitude > 0.5f))
        return 0;
    b->key_name = nullptr;
    b->key_code = 0;
    // The binding's old axis is let go before it takes the new one.
    if (b->axis)
        axis_close(b->axis);
    b->axis = binding_capture.candidates[best];
    // The handle now belongs to the binding; left in the list, it would be closed by
    // capture_finish while in use.
    binding_capture.candidates[best] = nullptr;
    // The name must be fetched before capture_finish clears the list of names.
    b->axis_name = string_pool_intern(binding_capture.axis_names[best]);
    // The direction of the push picks the half of the axis. A stick at -0.6 gives -0.0625 to
    // -0.9375, leaving a small dead zone at rest and full value just short of the stop.
    const float sign = best_value < 0.0f ? -1.0f : 1.0f;
    b->range_min = sign * 0.0625f;
    b->range_max = sign * 0.9375f;
    capture_finish();
    return 1;
}

// The capture test comes first, because a binding keeps its old name while it waits for a new one.
std::string binding_row_text(const control_binding* b) {
    if (binding_capture.binding == b)
        return "<<PRESS A KEY>>";
    if (b->key_name)
        return std::string(b->key_name).substr(0, 1023);
    // The sign of range_max tells the two halves of one axis apart, as both have the same name.
    if (b->axis_name)
        return std::string(b->axis_name).substr(0, 1000) + (b->range_max >= 0.0f ? " (Positive)" : " (Negative)");
    return "None";
}
