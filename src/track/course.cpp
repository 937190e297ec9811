// The "timing_gates" file: start gates, checkpoints, lap sequences and the line pool's size.
#include "track/course.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/core.h"
#include "platform/vec.h"
#include "resources/data_stream.h"
#include "resources/util.h"
#include "track/bounds.h"

namespace {

// Reads a section keyword; "" at the end of the file.
void read_word(data_stream* stream, char word[81]) {
    word[0] = 0;
    // The width of 80 leaves the last of the 81 bytes for the terminator. A failed scan empties
    // the word again, so the strcmp tests in timing_gates_load simply do not match.
    if (data_scanf(stream, " %80s ", word) != 1)
        word[0] = 0;
}

// True when the next thing after white space starts with one of the characters.
bool next_is(data_stream* stream, const char* characters) {
    // Kept as an int so that a negative end-of-file result stays apart from the characters.
    int c;
    while ((c = data_peek(stream)) == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v')
        data_getc(stream);
    // The character is only peeked at, so the next read still gets it. The test for c > 0 must
    // come first: strchr finds the terminator when asked for 0, so a zero byte would otherwise
    // count as a match.
    return c > 0 && strchr(characters, c) != nullptr;
}

// Warns when a section held its most entries and another follows. The reading stops there as
// it always has, so the entry beyond is taken for the next section's word.
void warn_when_more(data_stream* stream, const char* path, const char* starts, const char* kind, int limit) {
    // White space is the only thing consumed here, and the warning changes nothing about how the
    // reading goes on.
    if (next_is(stream, starts))
        console_printf("Warning: %.900s: more than %d %s; the reading stops there", path, limit, kind);
}

// Reads up to lap_entries_max integers; the timed ones (below the untimed mark) are counted.
void read_lap(data_stream* stream, const char* path, std::vector<int32_t>* entries, int32_t* count,
              int32_t* timed) {
    int value;
    // The count is tested before the scan, so an entry beyond the limit stays in the stream for
    // warn_when_more to see. The list otherwise ends at the first thing that is not an integer,
    // normally the next section's word. Both counters must come in as 0.
    while (*count < lap_entries_max && data_scanf(stream, "%d", &value) == 1) {
        entries->push_back(value);
        ++*count;
        if (value < untimed_pass)
            ++*timed;
    }
    if (*count == lap_entries_max)
        warn_when_more(stream, path, "+-0123456789", "lap entries", lap_entries_max);
}

// Checkpoints start with their radius, a float, so unlike the lap entries they may also begin with
// a decimal point.
constexpr const char* number_start = "+-.0123456789";

}  // namespace

void recorded_line_empty(recorded_line* line) {
    // The pointer must be a malloc block or null. free accepts null, which lets this run on the
    // zeroed lines that timing_gates_load has just made.
    free(line->points);
    line->points = nullptr;
    line->point_count = 0;
    line->recorded_section_time = 1000000;
    line->recorded_two_section_time = 1000000;
    line->runs = 0;
    line->best_section_time = 1000000;
    line->best_two_section_time = 1000000;
    line->section_time_sum = 0;
    line->two_section_time_sum = 0;
    line->fails = 0;
    line->id = 0;
}

float start_gate_heading_wrap(float heading) {
    // Compared with the float value of pi, so that exactly pi stays.
    if (heading >= -pi_f && heading <= pi_f)
        return heading;
    // The heading becomes a number of full turns counted from -pi (0.15915494 is 1 / (2 pi)), and
    // dropping the whole turns leaves the wrapped part. A heading of 4 gives 1.137 turns, keeps
    // 0.137 and comes out as about -2.283, which is 4 - 2 pi.
    float f = (heading + pi_f) * 0.15915494f;
    return (f - floorf(f)) * 6.2831855f - pi_f;
}

int32_t lap_entry_normalise(int32_t entry, int32_t checkpoint_count) {
    if (entry < 0)
        return 0;
    // The untimed mark is split off before the index is limited and put back afterwards, so
    // limiting cannot turn an untimed pass into a timed one. With 5 checkpoints, 100007 splits
    // into the mark and 7, is limited to 4 and returns 100004; 200003 returns 100003.
    int32_t flag = entry >= untimed_pass ? untimed_pass : 0;
    int32_t index = entry % untimed_pass;
    if (index > checkpoint_count - 1)
        index = checkpoint_count - 1;
    return index + flag;
}

int32_t line_pool_block(const course* c, int32_t section) {
    const int32_t f = c->first_lap_timed, n = c->normal_lap_timed;
    // The first lap's sections have their own blocks. The test for n also keeps the remainder
    // below from dividing by zero on an empty course.
    if (section < f || n <= 0)
        return section;
    // Normal laps share one set of blocks behind the first lap's. With 3 timed entries in the
    // first lap and 4 in the normal lap, section 8 gives 3 + 5 % 4 = 4, the same block as section
    // 4.
    return f + (section - f) % n;
}

void course_free(course* c) {
    // A recorded_line has no destructor, so its points must be freed before the pool is cleared or
    // they would leak.
    for (recorded_line& line : c->line_pool)
        free(line.points);
    c->line_pool.clear();
    c->line_pool.shrink_to_fit();
    c->line_plan.clear();
    c->line_plan.shrink_to_fit();
    c->checkpoints.clear();
    c->checkpoints.shrink_to_fit();
    c->lap_sequence.clear();
    c->lap_sequence.shrink_to_fit();
    c->checkpoint_count = 0;
    c->first_lap_count = c->normal_lap_count = 0;
    c->first_lap_timed = c->normal_lap_timed = 0;
    // The count alone empties the start grid; the array keeps its old contents. The gates' statues
    // belong to track_objects and are not removed here.
    c->start_gate_count = 0;
    c->recorded_line_ids = 0;
}

void timing_gates_load(course* c, track_objects* objects, const object_ground& ground, const char* path) {
    // Emptying comes before the open, so a track without the file ends up with no course instead
    // of the previous one.
    course_free(c);
    data_stream* stream = data_open(path, "rb");
    if (!stream)
        return;
    // Checkpoints and laps are gathered in locals and moved into the course only once it proves
    // complete. The start gates go straight into the course.
    std::vector<checkpoint> checkpoints;
    std::vector<int32_t> laps;
    char word[81];
    range_report report = range_report_start(path);
    read_word(stream, word);
    if (strcmp(word, "startinggate:") == 0) {
        int count = 0;
        float v[4];
        while (count < start_gate_max &&
               data_scanf(stream, " [ %f %f %f ] %f ", &v[0], &v[1], &v[2], &v[3]) == 4) {
            // A value that is not finite ends the list, and the gates before it stay.
            if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]) || !std::isfinite(v[3]))
                break;
            // Riders are put on the grid here.
            v[0] = range_clamp(&report, "start gate x", v[0], track_position_range);
            v[1] = range_clamp(&report, "start gate height", v[1], track_position_range);
            v[2] = range_clamp(&report, "start gate z", v[2], track_position_range);
            start_gate& g = c->start_gates[count++];
            g.x = v[0];
            g.y = v[1];
            g.z = v[2];
            // Wrapped to at most pi, the heading stays below the 3.25 at which statue_orientation
            // stops using it as an angle.
            g.heading = start_gate_heading_wrap(v[3]);
            // The statue stands 3 ft back from the gate, against the heading's direction (sin,
            // cos): heading 0 puts it at z - 3. The y passed on is a height above ground, which
            // statue_add adds to the terrain height.
            g.statue = statue_add(objects, ground, g.x - 3.0f * sinf(g.heading), g.y, g.z - 3.0f * cosf(g.heading),
                                  g.heading, "@startgate.km", "@startgate.ppm", "@startgate.shp");
        }
        c->start_gate_count = count;
        if (count == start_gate_max)
            warn_when_more(stream, path, "[", "start gates", start_gate_max);
        // Read only when a start gate section was there. Without one, word still holds the file's
        // first keyword, so a file may begin with its checkpoints.
        read_word(stream, word);
    }
    // Declared outside the section so that a file without checkpoints leaves them at 0 and is
    // refused below.
    int32_t first_count = 0, first_timed = 0, normal_count = 0, normal_timed = 0;
    if (strcmp(word, "checkpoints:") == 0) {
        checkpoint k = {};
        while (checkpoints.size() < size_t(checkpoint_max) &&
               data_scanf(stream, "%f [ %f %f %f ] [ %f %f %f ] ", &k.radius, &k.x, &k.y, &k.z, &k.direction_x,
                          &k.direction_y, &k.direction_z) == 7) {
            bool finite = true;
            for (float v : {k.radius, k.x, k.y, k.z, k.direction_x, k.direction_y, k.direction_z})
                finite = finite && std::isfinite(v);
            // A gate of no radius can never be passed, and a lap line is never skipped.
            if (!finite || !(k.radius > 0.0f))
                break;
            // The low end needs no check, since a radius that is not above 0 has already ended the
            // list.
            k.radius = range_clamp_high(&report, "checkpoint radius", k.radius, track_position_range);
            for (float* v : {&k.x, &k.y, &k.z})
                *v = range_clamp(&report, "checkpoint position", *v, track_position_range);
            checkpoints.push_back(k);
        }
        if (checkpoints.size() == size_t(checkpoint_max))
            warn_when_more(stream, path, number_start, "checkpoints", checkpoint_max);
        read_word(stream, word);
        // Both laps are appended to the same vector, so the first lap has to come before the
        // normal lap in the file. With the order swapped, the first lap stays empty and the course
        // is refused.
        if (strcmp(word, "firstlap:") == 0) {
            read_lap(stream, path, &laps, &first_count, &first_timed);
            read_word(stream, word);
        }
        if (strcmp(word, "normallap:") == 0)
            read_lap(stream, path, &laps, &normal_count, &normal_timed);
    }
    data_close(stream);
    range_report_finish(&report);
    const int32_t gates = int32_t(checkpoints.size());
    // Each lap needs at least one timed entry, which also keeps the divisor in line_pool_block
    // above 0. Start gates already stored remain in place.
    if (gates < 1 || first_count < 1 || normal_count < 1 || first_timed < 1 || normal_timed < 1) {
        console_printf("Warning: incomplete course in '%.900s': no laps or timing on this track", path);
        return;
    }
    // Done only now because the limit depends on the final number of checkpoints. The timed counts
    // taken earlier still hold: a negative entry was counted as timed and becomes index 0 without
    // the mark.
    for (int32_t& entry : laps)
        entry = lap_entry_normalise(entry, gates);
    // One block for each timed section: 3 timed entries in the first lap and 4 in the normal lap
    // make 7 blocks, so 315 lines and 21 plan ids.
    const int32_t blocks = first_timed + normal_timed;
    c->line_pool.assign(size_t(blocks) * lines_per_block, recorded_line{});
    c->line_plan.assign(size_t(blocks) * plan_ids_per_block, 0);
    // Zeroed lines are not yet in the empty state, whose section times are 1000000.
    for (recorded_line& line : c->line_pool)
        recorded_line_empty(&line);
    // The local vectors must not be used after these moves, which is why the number of gates was
    // taken beforehand.
    c->checkpoints = std::move(checkpoints);
    c->lap_sequence = std::move(laps);
    c->checkpoint_count = gates;
    c->first_lap_count = first_count;
    c->normal_lap_count = normal_count;
    c->first_lap_timed = first_timed;
    c->normal_lap_timed = normal_timed;
    c->recorded_line_ids = 0;
    if (debug_level)
        log_printf("Found %d timing gates, first lap has %d gates, normal lap has %d\n", int(gates),
                   int(first_count), int(normal_count));
}

int timing_gates_save(const course* c, const char* track_dir) {
    return track_file_write(track_dir, "timing_gates", timing_gates_text(c));
}
