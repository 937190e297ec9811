// The HUD's formatters and the overlays' layout: numbers and texts only, no GL.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/vec.h"
#include "render/hud.h"
#include "sim/physics.h"

namespace {

// snprintf that never leaves a partial multi-call mess: out is always terminated.
__attribute__((format(printf, 3, 4))) void format_into(char* out, int size, const char* format, ...) {
    // vsnprintf takes its size unsigned, so a negative size passed on would turn into a huge one.
    if (size <= 0)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(out, size_t(size), format, args);
    va_end(args);
}

// Appends to a terminated buffer of size bytes, cutting what does not fit.
__attribute__((format(printf, 3, 4))) void append_into(char* out, int size, const char* format, ...) {
    const int used = int(strnlen(out, size_t(size)));
    // With used at size - 1 the buffer holds its last possible character and the terminator, so
    // there is nothing to add.
    if (used >= size - 1)
        return;
    va_list args;
    va_start(args, format);
    // The new text starts on the old terminator, and the remaining size still counts one byte for
    // the new one.
    vsnprintf(out + used, size_t(size - used), format, args);
    va_end(args);
}

// Ticks as seconds; the product in float as the race clock has it.
float seconds_of(int64_t ticks) { return float(ticks) * tick_length; }

// Whole tenths or thousandths of non-negative finite seconds, in float as the results file
// computes them, capped so the minutes stay an int.
int64_t whole_units(float seconds, int per_second) {
    const float v = seconds * float(per_second);
    // Written as a negated comparison so that NaN gives 0 too, along with zero and negative times.
    if (!(v > 0.0f))
        return 0;
    // At the cap, 1e12 tenths are 1e11 seconds or about 1.67e9 minutes, which still fits a 32-bit
    // int. Infinity ends here as well.
    return v > 1e12f ? int64_t(1e12) : int64_t(v);
}

// A writing cursor over the caller's draw list. Each item takes the position, scale and colour in
// force when it is added, so moving the cursor later does not disturb earlier items.
struct layout {
    hud_draw_list* out;
    float x = 0.0f, y = 0.0f;
    float scale = 1.0f;

    // Returns null once the list is full. quad and text then drop their item silently, so a
    // crowded screen loses what was laid out last and count stays within hud_items_max.
    hud_item* add(int kind, const float colour[4]) {
        if (out->count >= hud_items_max)
            return nullptr;
        hud_item* it = &out->items[out->count++];
        *it = {};
        it->kind = kind;
        it->x = x;
        it->y = y;
        it->scale = scale;
        memcpy(it->colour, colour, sizeof(it->colour));
        return it;
    }
    // The corners are stored as given, beside the cursor and scale and not multiplied by them
    // here.
    void quad(const float colour[4], float x0, float y0, float x1, float y1) {
        if (hud_item* it = add(hud_item_quad, colour)) {
            it->x0 = x0;
            it->y0 = y0;
            it->x1 = x1;
            it->y1 = y1;
        }
    }
    // A text longer than the item's own buffer is cut, and the item keeps a copy, so callers can
    // reuse one local buffer for line after line.
    void text(int kind, const float colour[4], float x0, float x1, const char* t) {
        if (hud_item* it = add(kind, colour)) {
            it->x0 = x0;
            it->x1 = x1;
            snprintf(it->text, sizeof(it->text), "%s", t);
        }
    }
    // One line down in the current scale.
    void down(float lines = 1.0f) { y -= lines * scale; }
};

constexpr float white[4] = {1, 1, 1, 1};
constexpr float light_grey[4] = {0.75f, 0.75f, 0.75f, 1};
constexpr float red[4] = {1, 0, 0, 1};
constexpr float table_back[4] = {0, 0, 0, 0.25f};
constexpr float row_band[4] = {1, 1, 1, 0.25f};

void layout_results(const hud_view* v, layout* l) {
    // Kept because the cursor wanders through the table. The status lines start 17.5 to the right
    // of left: 0.25 of inset, 17 of table and 0.25 of margin.
    const float left = l->x, top = l->y;
    l->x += 0.25f;
    l->y -= 0.25f;
    // Backs the title, one unit high, and the half-height header line under it. Its lower edge at
    // -0.5 is where the first row's band begins, since that row sits 1.5 below the title and
    // reaches 1 up.
    l->quad(table_back, 0.0f, 1.0f, 17.0f, -0.5f);
    l->text(hud_item_text_centered, white, 0.0f, 17.0f, v->results_final ? "Final Results" : "Unofficial Results");
    l->scale = 0.5f;
    l->down();
    // Positions in half-scale units, so 34 here spans the same width as 17 in the rows. "Lap" from
    // 4 to 8.5 covers 2 to 4.25, and the lap texts below are placed at 4.25.
    static constexpr struct {
        const char* text;
        float x0, x1;
    } headers[] = {{"No.", 0, 4}, {"Lap", 4, 8.5f}, {"Gap", 8.5f, 19}, {"Best Time", 19, 29}, {"BLap", 29, 34}};
    for (const auto& h : headers)
        l->text(hud_item_text_centered, white, h.x0, h.x1, h.text);
    l->scale = 1.0f;
    l->down();
    char t[hud_item_text_size];
    // Counts the rows really drawn. Banding by i would break the stripes wherever an unfinished
    // rider is skipped.
    int drawn = 0;
    for (int i = 0; i < v->row_count; i++) {
        const hud_order_row& r = v->rows[i];
        if (!r.finished)
            continue;
        const float* colour = r.camera ? white : light_grey;
        if (drawn++ % 2 == 1)
            l->quad(row_band, 0.0f, 1.0f, 17.0f, 0.0f);
        format_into(t, sizeof(t), "%3s", r.number);
        l->text(hud_item_text_right, colour, 2.0f, 0.0f, t);
        format_into(t, sizeof(t), "L%d", hud_laps_of_gates(r.gates, v->first_lap_gates, v->lap_gates));
        l->text(hud_item_text_right, colour, 4.25f, 0.0f, t);
        // The gap is to the row directly before this one in the order, not to the leader, and the
        // first row shows 0. The subtraction is done in 64 bits so it cannot overflow.
        const int64_t behind = i > 0 ? int64_t(r.tick) - v->rows[i - 1].tick : 0;
        format_into(t, sizeof(t), "%7.3f", double(seconds_of(behind)));
        l->text(hud_item_text_right, colour, 9.0f, 0.0f, t);
        hud_format_clock(r.best_time, 1, t, sizeof(t));
        l->text(hud_item_text_right, colour, 14.5f, 0.0f, t);
        format_into(t, sizeof(t), "(%d)", r.best_lap);
        l->text(hud_item_text_right, colour, 17.0f, 0.0f, t);
        l->down();
    }
    if (v->results_final) {
        char clock[32];
        hud_format_clock(v->total_race_time, 1, clock, sizeof(clock));
        format_into(t, sizeof(t), "Total Race Time: %s", clock);
        l->text(hud_item_text_shadow, light_grey, 0.0f, 0.0f, t);
        l->down(2.0f);
        l->scale = 0.5f;
        for (int i = 0; i < v->row_count; i++) {
            const hud_order_row& r = v->rows[i];
            // A penalty shows as a counted tick later than the rider's own. Riders without such a
            // difference get no line.
            if (r.own_tick >= r.tick)
                continue;
            format_into(t, sizeof(t), "%3s penalized ", r.number);
            // Laps lost are those completed minus those the counted gates are worth: 5 completed
            // with gates for 4 gives "1 lap".
            const int taken = r.laps_completed - hud_laps_of_gates(r.gates, v->first_lap_gates, v->lap_gates);
            if (taken > 0)
                append_into(t, sizeof(t), "%d %s ", taken, taken == 1 ? "lap" : "laps");
            append_into(t, sizeof(t), "%.2f seconds for cutting track",
                        double(seconds_of(int64_t(r.tick) - r.own_tick)));
            l->text(hud_item_text_shadow, red, 0.0f, 0.0f, t);
            l->down();
        }
        // The caller goes on with this same cursor, so the half scale of the penalty lines must
        // not leak into its status lines.
        l->scale = 1.0f;
        l->down(0.5f);
    }
    // The status lines go to the right of the table, from its top.
    l->x = left + 17.5f;
    l->y = top;
}

}  // namespace

// Without a time limit the race is given in laps alone. With one, the laps are added only when
// there are some.
void hud_format_race_length(int time_limit_ticks, int laps, char* out, int size) {
    if (time_limit_ticks <= 0) {
        format_into(out, size, "%d laps", laps);
        return;
    }
    // Adding 0.5 before the cut rounds to the nearest minute: 29.6 becomes 30 and 29.4 becomes 29.
    const int minutes = int(float(time_limit_ticks) * tick_length / 60.0f + 0.5f);
    if (laps > 0)
        format_into(out, size, "%d minutes + %d laps", minutes, laps);
    else
        format_into(out, size, "%d minutes", minutes);
}

// Lap 1 is left out and a time of 0 counts as no time. Times of 70, 62, 0 and 61 give lap 4 with
// 61. On a tie the earlier lap stays, and with no usable lap both results are 0. lap_times must
// hold at least laps entries.
int hud_best_lap(const float* lap_times, int laps, float* time) {
    int best = 0;
    float best_time = 0.0f;
    for (int lap = 2; lap <= laps; lap++) {
        const float t = lap_times[lap - 1];
        if (t != 0.0f && (best == 0 || t < best_time)) {
            best = lap;
            best_time = t;
        }
    }
    if (time)
        *time = best_time;
    return best;
}

// Returns -1 for a missing table or a gate outside it, which callers can tell from a real crossing
// by its sign.
int hud_gate_tick(hud_gate_times t, int gate) {
    if (!t.ticks || gate < 0 || gate >= t.count)
        return -1;
    return t.ticks[gate];
}

// Positive when k is ahead of j. With equal gate counts the latest ticks compare directly,
// otherwise both are taken at the last gate the two have passed. For k at 10 gates and j at 12
// that is index 9: ticks 5300 and 5000 there give -300, so k is behind.
int hud_gap_ticks(const hud_order_row* k, const hud_order_row* j) {
    int tj, tk;
    if (k->gates == j->gates) {
        tj = j->tick;
        tk = k->tick;
    } else {
        const int gate = (k->gates < j->gates ? k->gates : j->gates) - 1;
        tj = hud_gate_tick(j->times, gate);
        tk = hud_gate_tick(k->times, gate);
    }
    // Ticks below 1 stand for no crossing, the -1 of hud_gate_tick included, and then no gap is
    // claimed.
    if (tj < 1 || tk < 1)
        return 0;
    return tj - tk;
}

int hud_pit_board_gap(const hud_order_row* rows, int count, int p) {
    if (count < 2 || p < 0 || p >= count)
        return 0;
    // The leader is measured against second place and so sees a lead. Everyone else is measured
    // against the rider one place ahead.
    return hud_gap_ticks(&rows[p], &rows[p == 0 ? 1 : p - 1]);
}

int hud_lapping_text(const hud_order_row* rows, int count, int p, int first_lap_gates, int lap_gates, char* out,
                     int size) {
    if (size > 0)
        out[0] = 0;
    if (count < 2 || p < 0 || p >= count || lap_gates <= 0)
        return 0;
    const hud_order_row& me = rows[p];
    const int e = me.gates;
    // Before the first lap is complete there is no full lap of this rider's gates to compare
    // against.
    if (e < first_lap_gates)
        return 0;
    int listed = 0;
    for (int i = 0; i < p; i++) {
        const hud_order_row& other = rows[i];
        const int d = other.gates;
        if (e >= d)
            continue;
        // The gate whole laps behind the other rider's last one that falls in this rider's last
        // lap (e - N .. e - 1): this rider's tick there against the other's at its last gate
        // says how far behind him the other rider is on the track. The other rider's own tick at
        // that gate is a lap or more old and could never come within 3 s.
        const int64_t k = (int64_t(d) - e - 1) / lap_gates;
        // With 20 gates a lap, this rider at 45 and the other at 70, k is 24 / 20 = 1 and the gate
        // is 70 - 20 - 20 - 1 = 29. That is two laps before the other's last index, 69, and inside
        // 25 to 44.
        const int64_t gate = int64_t(d) - int64_t(lap_gates) * k - lap_gates - 1;
        const int g = gate < 0 || gate > INT32_MAX ? -1 : hud_gate_tick(me.times, int(gate));
        // If the other rider's last crossing came before this rider reached the gate, the
        // difference would be negative and pass the 3 second test below.
        if (g < 0 || other.tick < g)
            continue;
        // Two limits: this rider crossed the gate at most 15 seconds before his latest tick, and
        // the other followed less than 3 seconds after him.
        if (seconds_of(int64_t(me.tick) - g) <= 15.0f && seconds_of(int64_t(other.tick) - g) < 3.0f) {
            append_into(out, size, " %s ", other.number);
            // Counts the rider even if his number no longer fitted into out.
            listed++;
        }
    }
    return listed;
}

// The bracket is in turns: 0 rpm gives -135 degrees, 8000 gives 0 and 16000 gives 135.
float hud_needle_degrees(float rpm) { return (rpm * 0.000046875f - 0.375f) * 360.0f; }

// The sheet is 3 by 3, read row by row: gear 5 gives u = 2/3 and v = 1/3. Indices from 9 up wrap
// round to the first cells.
void hud_gear_cell(int gear, float* u0, float* v0) {
    // A negative index (neutral or a bad value) must not pick a cell outside the sheet.
    const int g = gear < 0 ? 0 : gear;
    *u0 = float(g % 3) / 3.0f;
    *v0 = float((g / 3) % 3) / 3.0f;
}

// Black up to a lean of 36 degrees to either side, red beyond. The inner colour is fully
// transparent and the outer has a quarter alpha.
void hud_lean_colours(float angle, float inner[4], float outer[4]) {
    const float r = std::fabs(angle) > pi_f / 5.0f ? 1.0f : 0.0f;
    const float in[4] = {r, 0, 0, 0}, out[4] = {r, 0, 0, 0.25f};
    memcpy(inner, in, sizeof(in));
    memcpy(outer, out, sizeof(out));
}

// Measured from the +y axis and positive toward +x, so x = y = 1 gives 45 degrees. A vector with
// no usable direction in that plane counts as upright.
float hud_lean_angle(const float n[3]) {
    if (!std::isfinite(n[0]) || !std::isfinite(n[1]) || (n[0] == 0.0f && n[1] == 0.0f))
        return 0.0f;
    return std::atan2(n[0], n[1]);
}

// Full for the first 2 seconds, then a straight fade that reaches 0 at 3: at 2.5 seconds the alpha
// is 0.5.
float hud_title_alpha(float seconds) { return clampf(3.0f - seconds, 0.0f, 1.0f); }

// The rate of the slowest frame, not an average: a longest interval of 0.03 gives 33. The cap
// keeps the conversion to int in range for tiny intervals.
int hud_frames_per_second(double longest_interval) {
    if (!(longest_interval > 0.0) || !std::isfinite(longest_interval))
        return 0;
    const double fps = 1.0 / longest_interval;
    return fps >= 1e6 ? 1000000 : int(fps);
}

// Cuts rather than rounds: 83.25 seconds becomes "1:23.2" in tenths and "1:23.250" in thousandths.
// Working in whole units keeps the seconds from ever printing as 60.
void hud_format_clock(float seconds, int thousandths, char* out, int size) {
    const int per_second = thousandths ? 1000 : 10;
    const int64_t units = whole_units(seconds, per_second);
    const int64_t whole = units / per_second;
    const int minutes = int(whole / 60), secs = int(whole % 60), part = int(units % per_second);
    if (thousandths)
        format_into(out, size, "%d:%02d.%03d", minutes, secs, part);
    else
        format_into(out, size, "%d:%02d.%d", minutes, secs, part);
}

// Lap 1 has its own gate count. With 12 gates in the first lap and 10 in later ones, 11 gates are
// 0 laps, 12 are 1, and 31 are 19 / 10 + 1 = 2.
int hud_laps_of_gates(int gates, int first_lap_gates, int lap_gates) {
    if (gates < first_lap_gates)
        return 0;
    if (lap_gates <= 0)
        return 1;
    return (gates - first_lap_gates) / lap_gates + 1;
}

void hud_pit_board_lines(const hud_view* v, char lines[5][64]) {
    // Lines not filled below stay empty strings, so all five can be read without knowing which
    // apply.
    for (int i = 0; i < 5; i++)
        lines[i][0] = 0;
    format_into(lines[0], 64, "%s", v->number);
    if (v->time_trial)
        format_into(lines[1], 64, "P%d", v->place + 1);
    else
        format_into(lines[1], 64, "L%d P%d", v->laps_completed + 1, v->place + 1);
    format_into(lines[2], 64, "%+.1f ", double(v->gap));
    char clock[32];
    if (v->last_lap > 0.0f) {
        hud_format_clock(v->last_lap, 0, clock, sizeof(clock));
        format_into(lines[3], 64, "Last - %s ", clock);
    }
    if (v->best_lap > 0.0f) {
        hud_format_clock(v->best_lap, 0, clock, sizeof(clock));
        format_into(lines[4], 64, "Best - %s", clock);
    }
}

// Maxima are raised here and never lowered, so the peaks last until something else resets them.
void hud_statistics_update(hud_statistics* s) {
    for (int i = 0; i < hud_stat_count; i++)
        if (s->current[i] > s->maximum[i])
            s->maximum[i] = s->current[i];
}

void hud_layout_overlays(const hud_view* v, hud_draw_list* out) {
    out->count = 0;
    layout l{out};
    // Rows are in race order, so the table appears once the first has finished. It also moves the
    // cursor to its right side; without it the lines below start at the origin.
    if (v->row_count > 0 && v->rows[0].finished)
        layout_results(v, &l);
    char t[hud_item_text_size];
    auto line = [&](const char* text) {
        l.text(hud_item_text_shadow, white, 0.0f, 0.0f, text);
        l.down();
    };
    if (v->draw_fps) {
        format_into(t, sizeof(t), "FPS - %d", hud_frames_per_second(v->frame_interval_max));
        line(t);
    }
    if (v->draw_time) {
        char clock[32];
        hud_format_clock(v->race_time, 0, clock, sizeof(clock));
        format_into(t, sizeof(t), "Time - %s ", clock);
        line(t);
    }
    if (v->draw_ping) {
        // Converting a non-finite or oversized float to int is undefined, so those become 0 or are
        // held to a billion milliseconds first.
        const auto ms = [](float s) { return std::isfinite(s) ? int(clampf(s * 1000.0f, -1e9f, 1e9f)) : 0; };
        format_into(t, sizeof(t), "Ping - %dms (%dms offset)", ms(v->ping_seconds), ms(v->clock_offset_seconds));
        line(t);
    }
    if (v->draw_statistics) {
        static constexpr struct {
            const char* label;
            int index;
        } stats[] = {{"Ground polygons", hud_stat_ground_polygons}, {"Model polygons", hud_stat_model_polygons},
                     {"Billboards", hud_stat_billboards},           {"Decals", hud_stat_decals},
                     {"Texture Changes", hud_stat_texture_changes}, {"Shader Changes", hud_stat_shader_changes}};
        for (const auto& s : stats) {
            format_into(t, sizeof(t), "%s - %d max=%d", s.label, v->statistics.current[s.index],
                        v->statistics.maximum[s.index]);
            line(t);
        }
    }
    // At most hud_console_lines entries are read, whatever the count says.
    const int shown = v->console_count < hud_console_lines ? v->console_count : hud_console_lines;
    for (int i = 0; i < shown; i++)
        line(v->console[i]);
}
