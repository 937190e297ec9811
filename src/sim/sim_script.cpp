// Scripted controls: the reader that checks a whole script before a run, and the controls.
#include "sim/sim_script.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Both lo and hi are themselves allowed. parse_line checks a value against this row and range_text
// words the same row for the error.
struct control_info {
    const char* name;
    float lo, hi;
    bool whole;  // only whole numbers
};

// Indexed directly by sim_control, so the rows must stay in the enum's order; a misplaced row
// would give a control another one's name and range.
constexpr control_info controls[sim_control_count] = {
    {"throttle", 0, 1, false},   {"clutch", 0, 1, false},      {"front_brake", 0, 1, false},
    {"rear_brake", 0, 1, false}, {"steer", -1, 1, false},      {"sit_dab", 0, 1, false},
    {"back_up", 0, 1, false},    {"lean", -1, 1, false},       {"gear", 1, 6, true},
    {"auto_shift", 0, 1, true},  {"dab_when_stopped", 0, 1, true}, {"arcade", 0, 1, true},
};

// '\n' is left out because it ends a script line. Counting '\r' as space lets lines ending in
// "\r\n" parse like plain ones.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// A field of the script for a message: at most 32 characters, other bytes than printable ASCII
// shown as '?', so a message never carries the script's control bytes.
std::string shown(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size() && i < 32; i++) {
        const unsigned char c = static_cast<unsigned char>(field[i]);
        out += c >= 32 && c < 127 ? char(c) : '?';
    }
    if (field.size() > 32)
        out += "...";
    return "'" + out + "'";
}

std::string control_names() {
    std::string out;
    for (const control_info& c : controls)
        out += std::string(out.empty() ? "" : ", ") + c.name;
    return out;
}

// Gives "0 or 1" for auto_shift, "a whole number from 1 to 6" for gear and "a value from -1 to 1"
// for steer.
std::string range_text(const control_info& c) {
    char text[64];
    if (c.whole && c.hi - c.lo == 1)
        snprintf(text, sizeof text, "%g or %g", double(c.lo), double(c.hi));
    else
        snprintf(text, sizeof text, "%s from %g to %g", c.whole ? "a whole number" : "a value", double(c.lo),
                 double(c.hi));
    return text;
}

// One line's fields into an entry; the reason it is refused otherwise.
bool parse_line(const std::vector<std::string>& f, int riders, sim_script_entry* e, std::string* why) {
    if (f.size() != 4) {
        *why = "expected TICK RIDER CONTROL VALUE";
        return false;
    }
    long long tick;
    if (!sim_parse_int(f[0].c_str(), 0, INT_MAX, &tick)) {
        *why = "the tick " + shown(f[0]) + " is not a whole number from 0";
        return false;
    }
    // Stays -1 for "*". Otherwise the highest index taken is riders - 1, so a run of 4 riders
    // accepts 0 to 3.
    long long rider = -1;
    if (f[1] != "*" && !sim_parse_int(f[1].c_str(), 0, riders - 1LL, &rider)) {
        *why = "the rider " + shown(f[1]) + " is not * or a rider index from 0 to " + std::to_string(riders - 1) +
               " (the run has " + std::to_string(riders) + (riders == 1 ? " rider)" : " riders)");
        return false;
    }
    sim_control control;
    if (!sim_control_find(f[2].c_str(), &control)) {
        *why = "unknown control " + shown(f[2]) + " (the controls are " + control_names() + ")";
        return false;
    }
    const control_info& c = controls[control];
    float value;
    // The range is checked after rounding to float, so "1.00000001" becomes 1 and passes for
    // throttle. NaN would slip through both comparisons, but sim_parse_float has already refused
    // it.
    if (!sim_parse_float(f[3].c_str(), &value) || value < c.lo || value > c.hi ||
        (c.whole && value != std::floor(value))) {
        *why = std::string(c.name) + " takes " + range_text(c) + ", not " + shown(f[3]);
        return false;
    }
    *e = {.tick = int(tick), .rider = int(rider), .control = control, .value = value};
    return true;
}

}  // namespace

int sim_parse_float(const char* text, float* out) {
    // strtod skips leading white space itself, so a text that starts with it has to be refused
    // beforehand.
    if (!text || !*text || is_space(*text) || *text == '\n')
        return 0;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // Overflow is refused; a value too small for a float becomes 0 or a subnormal, as typed.
    if (end == text || *end != '\0' || !std::isfinite(v) || std::fabs(v) > double(FLT_MAX))
        return 0;
    *out = float(v);
    return 1;
}

int sim_parse_int(const char* text, long long lo, long long hi, long long* out) {
    if (!text)
        return 0;
    // Steps over one '-' at most, then demands digits up to the end; strtoll alone would accept
    // leading spaces, a '+' or trailing letters.
    const char* p = text + (*text == '-');
    if (*p < '0' || *p > '9')
        return 0;
    for (const char* q = p; *q; q++)
        if (*q < '0' || *q > '9')
            return 0;
    // strtoll sets errno on overflow but never clears it, so an ERANGE left by an earlier call
    // would refuse a good number.
    errno = 0;
    const long long v = std::strtoll(text, nullptr, 10);
    if (errno == ERANGE || v < lo || v > hi)
        return 0;
    *out = v;
    return 1;
}

const char* sim_control_name(sim_control c) {
    return c >= 0 && c < sim_control_count ? controls[c].name : nullptr;
}

int sim_control_find(const char* name, sim_control* out) {
    for (int k = 0; k < sim_control_count; k++)
        if (std::string(controls[k].name) == name) {
            *out = sim_control(k);
            return 1;
        }
    return 0;
}

int sim_script_parse(const char* text, size_t size, int riders, std::vector<sim_script_entry>* out,
                     std::string* error) {
    out->clear();
    if (size > sim_script_size_limit) {
        *error = "the script is larger than " + std::to_string(sim_script_size_limit >> 20) + " MiB";
        return 0;
    }
    size_t at = 0;
    // number also counts blank and comment lines, so the "line N" of an error is the line's place
    // in the text.
    for (int number = 1; at < size; number++) {
        size_t end = at;
        while (end < size && text[end] != '\n')
            end++;
        // The fields before any '#'.
        std::vector<std::string> fields;
        // "120 * steer -0.5 # left" gives the fields 120, *, steer and -0.5. A '#' ends a field
        // even without a space before it, so "0.5#x" reads as 0.5.
        for (size_t i = at; i < end && text[i] != '#';) {
            if (is_space(text[i])) {
                i++;
                continue;
            }
            size_t j = i;
            while (j < end && !is_space(text[j]) && text[j] != '#')
                j++;
            fields.emplace_back(text + i, j - i);
            i = j;
        }
        // After a last line without a newline, at becomes size + 1, which still ends the loop.
        at = end + 1;
        if (fields.empty())
            continue;
        sim_script_entry e;
        std::string why;
        if (!parse_line(fields, riders, &e, &why)) {
            out->clear();
            *error = "line " + std::to_string(number) + ": " + why;
            return 0;
        }
        out->push_back(e);
    }
    // The sort must be stable: when entries are applied in order and two lines of one tick set the
    // same control of a rider, the later line wins.
    std::stable_sort(out->begin(), out->end(),
                     [](const sim_script_entry& a, const sim_script_entry& b) { return a.tick < b.tick; });
    return 1;
}

// Looks at neither e.tick nor e.rider: the caller picks the moment and the rider, and for rider -1
// has to call this for each one.
void sim_script_apply(rider* r, const sim_script_entry& e) {
    const float v = e.value;
    switch (e.control) {
        case control_throttle: rider_set_throttle(r, v); break;
        case control_clutch: rider_set_clutch(r, v); break;
        case control_front_brake: rider_set_front_brake(r, v); break;
        case control_rear_brake: rider_set_rear_brake(r, v); break;
        case control_steer: rider_set_steer(r, v); break;
        case control_sit_dab: rider_set_sit_dab(r, v); break;
        case control_back_up: rider_set_back_up(r, v); break;
        case control_lean: rider_set_lean(r, v); break;
        // parse_line has already refused fractions, so the cast loses nothing: gear 1 of the
        // script reaches the setter as 0, and 6 as 5.
        case control_gear: rider_set_gear(r, int(v) - 1); break;
        case control_auto_shift: rider_set_auto_shift(r, v != 0); break;
        case control_dab_when_stopped: rider_set_dab_when_stopped(r, v != 0); break;
        case control_arcade: rider_set_arcade_physics(r, v != 0); break;
        case sim_control_count: break;
    }
}

namespace {
std::string quoted_path(const char* path) {
    return std::string("'") + path + "'";
}
}  // namespace

// Appends to out without clearing it, so text already there counts toward the limit, and after a
// failure out may hold the part read so far.
int sim_script_read_file(const char* path, std::string* out, std::string* why) {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        *why = "can't open " + quoted_path(path) + ": " + std::strerror(errno);
        return 0;
    }
    char block[65536];
    size_t n;
    bool ok = true;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) {
        // Checked before the block is added, so a file of exactly the limit is still accepted into
        // an empty out.
        if (out->size() + n > sim_script_size_limit) {
            *why = quoted_path(path) + " is larger than " + std::to_string(sim_script_size_limit >> 20) + " MiB";
            ok = false;
            break;
        }
        out->append(block, n);
    }
    // fread returns 0 both at the end of the file and on an error, and ferror tells them apart.
    // Testing ok first keeps the size message from being replaced.
    if (ok && std::ferror(f)) {
        *why = "can't read " + quoted_path(path) + ": " + std::strerror(errno);
        ok = false;
    }
    std::fclose(f);
    return ok ? 1 : 0;
}
