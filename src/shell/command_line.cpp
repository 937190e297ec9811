/*
 * Reads the program's arguments into an options record, one argument per turn of the loop in
 * parse_command_line. Each turn tries the options in order against the argument at a shared
 * cursor, and match_command_line_option steps the cursor past whatever it accepts. The
 * option_parser wrappers convert values and note faults in a flag that the loop tests at the end
 * of the turn. command_line_defaults has to fill the record first, because parsing writes only the
 * fields that were named.
 */
#include "shell/command_line.h"

#include <cmath>
#include <cstring>

#include "platform/vec.h"
#include "shell/numbers.h"

void command_line_defaults(command_line_options* o, const detail_settings_record& detail, int draw_fps,
                           int draw_time, int draw_ping) {
    *o = command_line_options{};
    // These follow the reset above, which clears every field, so they must stay after it.
    o->detail = detail;
    o->depth = 16;
    o->draw_fps = draw_fps;
    o->draw_time = draw_time;
    o->draw_ping = draw_ping;
    set3(o->chase_center, 0.0f, 2.52f, 0.52f);
}

int match_command_line_option(command_cursor* cursor, const char* name, const char** value) {
    // Once "--" has been seen nothing matches any more, which sends the remaining arguments to the
    // plain-argument branch of parse_command_line.
    if (cursor->ended || cursor->left <= 0)
        return 0;
    const char* arg = cursor->next[0];
    // Flags return before the "--" test, so a lone "--" passes by them untouched and is picked up
    // by the first value option tried.
    if (!value) {
        if (strcmp(arg, name) != 0)
            return 0;
        cursor->left--;
        cursor->next++;
        return 1;
    }
    // Returns 0 although an argument was consumed. The options tried after it then fail on ended,
    // and the same turn of the loop goes on to the argument behind "--", if there is one.
    if (strcmp(arg, "--") == 0) {
        cursor->ended = 1;
        cursor->left--;
        cursor->next++;
        return 0;
    }
    if (strcmp(arg, name) == 0) {
        cursor->left--;
        cursor->next++;
        // The next argument is taken whatever it looks like, so "--track --debug" names a track
        // "--debug".
        if (cursor->left > 0) {
            *value = cursor->next[0];
            cursor->left--;
            cursor->next++;
        } else {
            *value = nullptr;
        }
        return 1;
    }
    const size_t length = strlen(name);
    // Requiring '=' right after the name keeps a longer option from matching a shorter one.
    // "--width=640" gives "640", and "--width=" gives an empty text rather than NULL.
    if (strncmp(arg, name, length) == 0 && arg[length] == '=') {
        *value = arg + length + 1;
        cursor->left--;
        cursor->next++;
        return 1;
    }
    return 0;
}

namespace {

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// One pass of the option table over the argument at the cursor.
struct option_parser {
    command_cursor* cursor;
    command_line_options* o;
    FILE* messages;
    // Stays set once raised; the parser lives for the whole command line.
    int failed = 0;

    // A fault message of the command line; the text is the program's own.
    void fail(const char* option, const char* what) {
        fprintf(messages, "%s for %s\n", what, option);
        failed = 1;
    }

    bool flag(const char* name) { return match_command_line_option(cursor, name, nullptr) != 0; }

    // A value option; *value is NULL when it was the last argument.
    bool valued(const char* name, const char** value) { return match_command_line_option(cursor, name, value) != 0; }

    // "%d": a value that does not convert (or is missing) gives the option's message.
    bool integer(const char* name, int* out) {
        const char* value;
        if (!valued(name, &value))
            return false;
        // Returns true even after a fault, because the option did match and no other should be
        // tried. The caller may still store its number, but parsing stops at the end of that turn.
        if (!value || !scan_int(value, out))
            fail(name, "Bad arg");
        return true;
    }

    // "%f", finite: the option's message otherwise.
    bool real(const char* name, float* out) {
        const char* value;
        if (!valued(name, &value))
            return false;
        // Anything refused here, infinities and NaN included, ends parsing, so the clamps and sums
        // in the caller matter only for finite values.
        if (!value || !scan_finite_float(value, out))
            fail(name, "Bad arg");
        return true;
    }

    // A text value; a missing one is a fault of its own.
    bool text(const char* name, const char** out) {
        const char* value;
        if (!valued(name, &value))
            return false;
        // The fault is recorded and NULL handed back, which is why callers test the text before
        // using it.
        if (!value)
            fail(name, "Missing value");
        *out = value;
        return true;
    }
};

}  // namespace

int parse_command_line(int argc, const char* const* argv, command_line_options* o, FILE* messages) {
    // Skips the program name. With argc of 0 there is none, so the cursor stays at argv with
    // nothing left.
    command_cursor cursor = {argc > 0 ? argc - 1 : 0, argv + (argc > 0 ? 1 : 0), 0};
    option_parser p{&cursor, o, messages};
    detail_settings_record& d = o->detail;
    while (cursor.left > 0) {
        // Fresh for each argument, so a failed conversion can't pick up the number of an earlier
        // option.
        int n = 0;
        float x = 0.0f;
        const char* t = nullptr;
        if (p.flag("--fugly")) {
            d.flat_shading = 1;
        } else if (p.flag("--nosound")) {
            o->no_sound = 1;
        } else if (p.flag("--novertexarrays")) {
            d.no_vertex_arrays = 1;
        } else if (p.flag("--nolearn")) {
            d.line_learning = 0;
        } else if (p.flag("--debug")) {
            o->debug_level = 1;
        } else if (p.flag("--super-debug")) {
            o->debug_level = 2;
        } else if (p.flag("--practice")) {
            d.practice = 1;
        } else if (p.flag("--warp")) {
            o->warp = 1;
        } else if (p.integer("--texture-detail", &n)) {
            // Sets both levels, so order matters: "--ground-texture-detail 1 --texture-detail 3"
            // ends with 3 for both, while the reverse order leaves the ground at 1.
            d.model_texture_detail = d.ground_texture_detail = clamp_int(n, 0, 4);
        } else if (p.integer("--ground-texture-detail", &n)) {
            d.ground_texture_detail = clamp_int(n, 0, 4);
        } else if (p.integer("--roostfrequency", &n)) {
            d.roost_frequency = clamp_int(n, 0, 1000);
        } else if (p.real("--erode", &x)) {
            d.erosion = clampf(x, 0.0f, 1.0f);
        } else if (p.real("--detail", &x)) {
            d.ground_detail = x;
        } else if (p.real("--max-detail-distance", &x)) {
            d.max_detail_distance = x;
            // The fade end is tied to the distance and moves with it, 5 beyond.
            d.detail_fade_end = x + 5.0f;
        } else if (p.real("--lod-scale", &x)) {
            // The lower bound keeps the scale above zero.
            d.lod_scale = clampf(x, 0.000001f, 1000000.0f);
        } else if (p.real("--lod-bias", &x)) {
            d.lod_bias = x;
        } else if (p.real("--lock-fps", &x)) {
            o->lock_fps = x;
        } else if (p.real("--fake-lag", &x)) {
            // Milliseconds become seconds: 250 gives 0.25, and anything over 1000 is held at 1.
            o->fake_lag_seconds = clampf(x * 0.001f, 0.0f, 1.0f);
        } else if (p.integer("--fake-loss", &n)) {
            o->fake_loss_percent = clamp_int(n, 0, 100);
        } else if (p.text("--record-audio", &t)) {
            if (t) {
                o->record_audio = 1;
                o->record_audio_file = t;
            }
        } else if (p.flag("--record-video")) {
            o->record_video = 1;
        } else if (p.text("--rotate-lineup", &t)) {
            // Never fails: a text that is no number leaves the count. Any whole number is a
            // rotation of the 40 gates, so it is kept as one in 0..39.
            if (t && scan_int(t, &n))
                o->rotate_lineup = ((n % 40) + 40) % 40;
        } else if (p.flag("--editor")) {
            o->editor = 1;
        } else if (p.flag("--hidden-pause")) {
            o->hidden_pause = 1;
        } else if (p.flag("--hidden-hud")) {
            o->hidden_hud = 1;
        } else if (p.valued("--bikes", &t)) {
            // The value is consumed and dropped; left in place, it would be taken for the demo
            // file.
            fprintf(messages, "--bikes doesn't do anything anymore\n");
        } else if (p.text("--width", &t)) {
            // Never fails; a window needs at least one pixel (0 asks for the desktop's size).
            if (t && scan_int(t, &n))
                d.xres = clamp_int(n, 0, 16384);
        } else if (p.text("--height", &t)) {
            if (t && scan_int(t, &n))
                d.yres = clamp_int(n, 0, 16384);
        } else if (p.text("--depth", &t)) {
            // The depth shares the window's open flags with the full-screen and fixed bits, so
            // only real colour depths are taken.
            if (t) {
                // A text that scans to 0 falls below 8 and is refused by the same range test.
                n = scan_int_or_zero(t);
                if (n < 8 || n > 32)
                    p.fail("--depth", "Bad arg");
                else
                    o->depth = n;
            }
        } else if (p.text("--draw-fps", &t)) {
            if (t)
                o->draw_fps = scan_int_or_zero(t);
        } else if (p.text("--draw-time", &t)) {
            if (t)
                o->draw_time = scan_int_or_zero(t);
        } else if (p.text("--draw-ping", &t)) {
            if (t)
                o->draw_ping = scan_int_or_zero(t);
        } else if (p.text("--draw-render-stats", &t)) {
            if (t)
                o->draw_render_stats = scan_int_or_zero(t);
        } else if (p.flag("--accurate-skip")) {
            o->accurate_skip = 1;
        } else if (p.text("--track", &t)) {
            if (t) {
                o->track_given = 1;
                o->track_dir = t;
            }
        } else if (p.text("--connect", &t)) {
            if (t) {
                // The 9-character prefix goes before the length is measured, so it doesn't count
                // toward the limit.
                if (strncmp(t, "ruttmore:", 9) == 0)
                    t += 9;
                if (strlen(t) > size_t(server_address_max)) {
                    p.fail("--connect", "Bad arg");
                } else {
                    o->connect_given = 1;
                    o->server_address = t;
                }
            }
        } else if (p.text("--password", &t)) {
            if (t) {
                o->password_given = 1;
                o->password = t;
            }
        } else if (p.valued("--chase-center", &t)) {
            float c[3];
            bool ok = false;
            if (t) {
                // "%f" reads the decimal point of the current locale, and a decimal comma would
                // clash with the separators. The scope lasts just for this block.
                c_numeric_scope scope;
                // All three numbers are needed: "0,2.5" converts two and is refused. "%f" also
                // accepts "inf" and "nan", hence the finite tests. Text after the third number is
                // ignored.
                ok = sscanf(t, "%f,%f,%f", &c[0], &c[1], &c[2]) == 3 && std::isfinite(c[0]) &&
                     std::isfinite(c[1]) && std::isfinite(c[2]);
            }
            if (ok)
                copy3(c, o->chase_center);
            else
                p.fail("--chase-center", "Bad arg");
        } else if (p.flag("--open-home")) {
            o->open_home = 1;
            // Leaves at once, so later arguments are neither applied nor checked.
            return command_line_open_home;
        } else if (p.flag("--glfinish")) {
            o->glfinish = 1;
        } else if (cursor.left > 0) {
            // No option matched: a plain argument (after "--" even one that begins with '-').
            const char* arg = cursor.next[0];
            // A lone "-" counts as a bad option too, unless "--" came before it.
            if (arg[0] == '-' && !cursor.ended) {
                fprintf(messages, "bad option '%s'\n", arg);
                // Nothing has consumed this argument, so going on would meet it again forever.
                return command_line_failed;
            }
            if (o->demo_given) {
                fprintf(messages, "Too many files!\n");
                return command_line_failed;
            }
            // The flag is what makes a second plain argument fail above, even if this one is
            // empty.
            o->demo_given = 1;
            o->demo_file = arg;
            cursor.left--;
            cursor.next++;
        }
        // The first bad value ends parsing; options applied before it remain in the record.
        if (p.failed)
            return command_line_failed;
    }
    return command_line_run;
}
