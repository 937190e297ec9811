// The line pool and its lines files.
#include "race/lines.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/core.h"
#include "resources/data_stream.h"
#include "platform/core.h"
#include "resources/util.h"
#include "track/statue.h"

// Keeps the lines recorded for a course in blocks of lines_per_block slots and moves them to and
// from text files. load_lines empties the pool, then fills it block by block through
// read_recorded_line; save_lines_file writes the same layout back from lines_file_text.
// line_expected_time turns a line's times and failures into one figure, which choose_line_to_evict
// uses to name the line a block can best spare, both for prune_lines and for newly ridden paths.
// The pool must already have its size, since nothing here resizes it.
const char* const lines_file_names[lines_skill_count] = {"lines_novice", "lines_amateur", "lines_expert"};

namespace {

bool read_point(data_stream* stream, line_point* p) {
    if (data_scanf(stream, " [ %f %f %f ] %f %f ", &p->x, &p->y, &p->z, &p->speed, &p->roll) != 5)
        return false;
    // Five numbers that scan are still refused if one is infinite or NaN, which would spoil later
    // distance and crossing tests.
    return std::isfinite(p->x) && std::isfinite(p->y) && std::isfinite(p->z) && std::isfinite(p->speed) &&
           std::isfinite(p->roll);
}

float distance_squared(const line_point& a, const line_point& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// The average two-section time of a line with runs.
int64_t average_two_section(const recorded_line& line) {
    return int64_t(line.two_section_time_sum) / line.runs;
}

}  // namespace

int line_pool_blocks(const course* c) {
    return int(c->line_pool.size() / size_t(lines_per_block));
}

recorded_line* line_pool_line(course* c, int block, int slot) {
    if (block < 0 || block >= line_pool_blocks(c) || slot < 0 || slot >= lines_per_block)
        return nullptr;
    return &c->line_pool[size_t(block) * lines_per_block + size_t(slot)];
}

int line_block_used(const course* c, int block) {
    if (block < 0 || block >= line_pool_blocks(c))
        return 0;
    int used = 0;
    for (int i = 0; i < lines_per_block; i++)
        used += c->line_pool[size_t(block) * lines_per_block + size_t(i)].point_count > 0;
    return used;
}

// Slots are emptied in place and the pool keeps its size, so load_lines can still count the blocks
// afterwards.
void line_pool_clear(course* c) {
    for (recorded_line& line : c->line_pool)
        recorded_line_empty(&line);
}

void line_pool_set_last_picked(course* c, int tick) {
    for (recorded_line& line : c->line_pool)
        line.last_picked_tick = tick;
}

recorded_line* line_pool_find(course* c, int block, int id) {
    // Zero means that no line is followed. Ids given to lines come from a counter raised before
    // use.
    if (id == 0)
        return nullptr;
    for (int i = 0; i < lines_per_block; i++) {
        recorded_line* line = line_pool_line(c, block, i);
        if (line && line->id == id)
            return line;
    }
    return nullptr;
}

void lines_rescale(recorded_line* line) {
    // Halving runs, sums and failures together keeps the averages and the failure rate nearly
    // unchanged: 9 runs with a sum of 9005 become 4 runs with 4 * 1000 = 4000. A line with 0 or 1
    // runs keeps its runs and sums here, which avoids dividing by zero. The round limit ends the
    // loop for such lines, and the caps below then bound what is left.
    for (int round = 0; round < 17; round++) {
        if (line->two_section_time_sum <= line_sum_limit && line->runs <= line_count_limit &&
            line->fails <= line_count_limit)
            break;
        const int32_t h = line->runs / 2;
        if (h > 0) {
            line->two_section_time_sum = int32_t(int64_t(h) * (line->two_section_time_sum / line->runs));
            line->section_time_sum = int32_t(int64_t(h) * (line->section_time_sum / line->runs));
            line->runs = h;
        }
        line->fails /= 2;
    }
    line->two_section_time_sum = std::min(line->two_section_time_sum, line_sum_limit);
    line->section_time_sum = std::min(line->section_time_sum, line_sum_limit);
    line->runs = std::min(line->runs, line_count_limit);
    line->fails = std::min(line->fails, line_count_limit);
}

// Returns 0 only when the nine leading numbers do not scan, which makes load_lines stop. A line
// that is dropped or breaks off in its points still returns 1.
int read_recorded_line(data_stream* stream, recorded_line* slot, course* c) {
    int v[9];
    if (data_scanf(stream, " %d %d %d %d %d %d %d %d %d ", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
                   &v[8]) != 9)
        return 0;
    bool ok = v[0] >= 1 && v[0] <= line_point_count_max;
    for (int k = 1; k < 9; k++)
        ok = ok && v[k] >= 0;
    if (!slot || !ok) {
        // Dropped: its points are read past (as far as they scan) so the next line follows.
        line_point p;
        for (int64_t i = 0; i < int64_t(v[0]) && read_point(stream, &p); i++) {
        }
        return 1;
    }
    line_point* points = static_cast<line_point*>(xcalloc(size_t(v[0]), sizeof(line_point)));
    for (int i = 0; i < v[0]; i++)
        if (!read_point(stream, &points[i])) {
            free(points);
            return 1;
        }
    // The slot is touched only after every point has been read, so a line that breaks off leaves
    // the slot's former contents intact. From here the slot owns the new array.
    free(slot->points);
    slot->points = points;
    slot->point_count = v[0];
    slot->recorded_section_time = v[1];
    slot->recorded_two_section_time = v[2];
    slot->runs = v[3];
    slot->best_section_time = v[4];
    slot->best_two_section_time = v[5];
    slot->section_time_sum = v[6];
    slot->two_section_time_sum = v[7];
    slot->fails = v[8];
    // Ids are not stored in the file; each loaded line gets a new one from the course's counter.
    slot->id = ++c->recorded_line_ids;
    lines_rescale(slot);
    return 1;
}

std::string lines_file_text(const course* c) {
    std::string text;
    const int blocks = line_pool_blocks(c);
    // The block count lets load_lines tell whether the file fits the course, and the count before
    // each block tells it how many lines to read. The nine numbers per line must keep the order
    // read_recorded_line expects.
    text_append_printf(&text, "ct03 %d\n", blocks);
    for (int b = 0; b < blocks; b++) {
        text_append_printf(&text, "%d\n", line_block_used(c, b));
        for (int i = 0; i < lines_per_block; i++) {
            const recorded_line& line = c->line_pool[size_t(b) * lines_per_block + size_t(i)];
            if (line.point_count <= 0 || !line.points)
                continue;
            text_append_printf(&text, "%d %d %d %d %d %d %d %d %d\n", line.point_count, line.recorded_section_time,
                   line.recorded_two_section_time, line.runs, line.best_section_time, line.best_two_section_time,
                   line.section_time_sum, line.two_section_time_sum, line.fails);
            for (int k = 0; k < line.point_count; k++) {
                const line_point& p = line.points[k];
                text_append_printf(&text, "[%f %f %f] %f %f\n", double(p.x), double(p.y), double(p.z), double(p.speed),
                       double(p.roll));
            }
        }
    }
    return text;
}

int save_lines_file(const course* c, const char* track_dir, const char* name) {
    if (!track_dir || line_pool_blocks(c) == 0)
        return 0;
    return track_file_write(track_dir, name, lines_file_text(c));
}

int load_lines(course* c, const char* track_dir, int skill) {
    line_pool_clear(c);
    // The pool is cleared before the checks below, so a failed load leaves no lines from an
    // earlier one.
    const int blocks = line_pool_blocks(c);
    if (!track_dir || blocks == 0)
        return 0;
    skill = std::clamp(skill, 0, lines_skill_count - 1);
    const std::string name = std::string("@") + track_dir + "/" + lines_file_names[skill];
    data_stream* stream = data_open(name.c_str(), "rb");
    if (!stream)
        return 0;
    int count = 0;
    if (data_scanf(stream, "ct03 %d ", &count) != 1 || count != blocks) {
        // The next save writes this course's lines over the file.
        log_printf("Lines file '%.900s' is not for this course; its lines are not used\n", name.c_str());
        data_close(stream);
        return 0;
    }
    bool reading = true;
    for (int b = 0; b < blocks && reading; b++) {
        int lines = 0;
        if (data_scanf(stream, " %d ", &lines) != 1)
            break;
        if (debug_level)
            log_printf("%d: %d\n", b, lines);
        for (int i = 0; i < lines; i++) {
            // Lines beyond the block's slots are read with a null slot, which discards them but
            // keeps the stream in step for the next block.
            recorded_line* slot = i < lines_per_block ? line_pool_line(c, b, i) : nullptr;
            if (!read_recorded_line(stream, slot, c)) {
                reading = false;
                break;
            }
        }
    }
    data_close(stream);
    // Also reached when reading stopped early: the lines read up to then stay in the pool and the
    // load counts as done.
    return 1;
}

bool points_straddle_line(const line_point& a, const line_point& b, const line_point& p, const line_point& q) {
    // The normal of a-b in x and z; the sign of the dot product tells the side, and height is
    // ignored. With a = (0, 0), b = (2, 0), p = (1, -1) and q = (1, 1), the normal is (0, 2) and
    // the products are -2 and 2, so p and q straddle. A point exactly on the line counts as the
    // positive side.
    const float nx = a.z - b.z, nz = b.x - a.x;
    const bool side_q = nx * (q.x - b.x) + nz * (q.z - b.z) >= 0.0f;
    const bool side_p = nx * (p.x - a.x) + nz * (p.z - a.z) >= 0.0f;
    return side_p != side_q;
}

bool lines_cross(const recorded_line& a, const recorded_line& b) {
    // Both tests are needed, since a segment can straddle the endless line through the other
    // without touching the segment itself. A line with fewer than two points has no segments and
    // crosses nothing.
    for (int i = 0; i + 1 < a.point_count; i++)
        for (int j = 0; j + 1 < b.point_count; j++)
            if (points_straddle_line(a.points[i], a.points[i + 1], b.points[j], b.points[j + 1]) &&
                points_straddle_line(b.points[j], b.points[j + 1], a.points[i], a.points[i + 1]))
                return true;
    return false;
}

int line_expected_time(const recorded_line& line) {
    // A tested line gets its average plus a penalty scaled by its failure rate: a sum of 4000 over
    // 4 runs with 1 failure gives 1000 plus a fifth of line_fail_ticks. An untested line recorded
    // at 1000 is rated 1250, plus the full penalty once it has failed.
    int64_t e;
    if (line.runs > 0)
        e = int64_t(line.two_section_time_sum) / line.runs +
            int64_t(line_fail_ticks) * line.fails / (int64_t(line.runs) + line.fails);
    else
        e = 5 * int64_t(line.recorded_two_section_time) / 4 + (line.fails > 0 ? line_fail_ticks : 0);
    return int(std::clamp<int64_t>(e, INT32_MIN, INT32_MAX));
}

int choose_line_to_evict(const course* c, int block) {
    if (block < 0 || block >= line_pool_blocks(c))
        return -1;
    const recorded_line* lines = &c->line_pool[size_t(block) * lines_per_block];
    int expected[lines_per_block];
    int proven = 0;
    for (int i = 0; i < lines_per_block; i++) {
        const recorded_line& line = lines[i];
        int e = line_expected_time(line);
        bool alone = true;
        for (int j = 0; j < lines_per_block && alone && line.point_count > 0; j++)
            if (j != i && lines[j].point_count > 0 && distance_squared(lines[j].points[0], line.points[0]) < 4.0f)
                alone = false;
        // A line with no other starting within 2 units of its first point is rated at 3/4, say 900
        // for 1200, which makes it less likely to be evicted.
        if (alone)
            e = int(3 * int64_t(e) / 4);
        expected[i] = e;
        proven += line.fails < line.runs;
    }
    // The slowest expected line is chosen, and the lower slot wins a tie. While at most 22 lines
    // have more runs than failures, those lines are spared; if nothing else is left, the result is
    // -1.
    int best = -1;
    for (int i = 0; i < lines_per_block; i++) {
        const recorded_line& line = lines[i];
        if (line.point_count <= 0 || !line.points)
            continue;
        if (proven <= 22 && line.fails < line.runs)
            continue;
        if (best < 0 || expected[i] > expected[best])
            best = i;
    }
    return best;
}

void prune_lines(course* c) {
    for (int block = 0; block < c->first_lap_timed && block < line_pool_blocks(c); block++) {
        int used = line_block_used(c, block);
        // Each round can empty two lines, the most crossed one and the one named by
        // choose_line_to_evict. The count drops by two even if neither was found, so the loop
        // ends: 48 used lines take three rounds, 48, 46 and 44.
        while (used > 43) {
            recorded_line* lines = &c->line_pool[size_t(block) * lines_per_block];
            int victim = -1, victim_crossings = 0;
            for (int i = 0; i < lines_per_block; i++) {
                if (lines[i].point_count < 2)
                    continue;
                int crossings = 0;
                for (int j = 0; j < lines_per_block; j++)
                    if (j != i && lines[j].point_count >= 2 && lines_cross(lines[i], lines[j]))
                        crossings++;
                if (crossings < 1 || crossings < victim_crossings)
                    continue;
                if (victim < 0 || crossings > victim_crossings) {
                    victim = i;
                    victim_crossings = crossings;
                    continue;
                }
                const recorded_line& held = lines[victim];
                const recorded_line& later = lines[i];
                const bool replace =
                    (held.runs == 0 && later.runs > 0) ||
                    (held.runs == 0 && later.runs == 0 &&
                     later.recorded_two_section_time < held.recorded_two_section_time) ||
                    (held.runs > 0 && later.runs > 0 && average_two_section(later) < average_two_section(held));
                if (replace)
                    victim = i;
            }
            if (victim >= 0)
                recorded_line_empty(&lines[victim]);
            // Chosen after the crossing line has been emptied, so the ratings take account of the
            // lines that remain.
            const int evict = choose_line_to_evict(c, block);
            if (evict >= 0)
                recorded_line_empty(&lines[evict]);
            used -= 2;
        }
    }
}
