// Feeds arbitrary bytes to the lines file reader on a course of 2 + 3 timed sections, then checks
// what it kept, prunes and thins it as a reset and the learning do, and reads its own text back.
#include <cmath>
#include <string>

#include "objects_folder.h"
#include "race/lines.h"
#include "track/course.h"

namespace {

void make_course(course* c) {
    course_free(c);
    for (int k = 0; k < 3; k++)
        c->checkpoints.push_back(checkpoint{100.0f * float(k), 0, 0, 1, 0, 0, 20, 0});
    c->checkpoint_count = 3;
    c->lap_sequence = {0, 1, 0, 1, 2};
    c->first_lap_count = 2;
    c->normal_lap_count = 3;
    c->first_lap_timed = 2;
    c->normal_lap_timed = 3;
    c->line_pool.assign(5 * lines_per_block, recorded_line{});
    for (recorded_line& line : c->line_pool)
        recorded_line_empty(&line);
}

void check(const course* c) {
    for (const recorded_line& line : c->line_pool) {
        if (line.point_count < 0 || line.point_count > line_point_count_max || (line.point_count > 0) != (line.points != nullptr))
            abort();
        if (line.runs < 0 || line.fails < 0 || line.runs > line_count_limit || line.fails > line_count_limit ||
            line.section_time_sum < 0 || line.two_section_time_sum > line_sum_limit)
            abort();
        for (int i = 0; i < line.point_count; i++) {
            const line_point& p = line.points[i];
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || !std::isfinite(p.speed) ||
                !std::isfinite(p.roll))
                abort();
        }
        volatile int e = line_expected_time(line);
        (void)e;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz_write_track_file("lines_novice", data, size))
        return 0;
    static course c = {};
    make_course(&c);
    load_lines(&c, "t", 0);
    check(&c);
    prune_lines(&c);
    for (int b = 0; b < line_pool_blocks(&c); b++) {
        const int slot = choose_line_to_evict(&c, b);
        if (slot < -1 || slot >= lines_per_block || (slot >= 0 && line_pool_line(&c, b, slot)->point_count == 0))
            abort();
    }
    // What it kept reads back as the same text.
    const std::string text = lines_file_text(&c);
    if (!fuzz_write_track_file("lines_amateur", reinterpret_cast<const uint8_t*>(text.data()), text.size()))
        return 0;
    static course copy = {};
    make_course(&copy);
    if (!load_lines(&copy, "t", 1) || lines_file_text(&copy) != text)
        abort();
    course_free(&c);
    course_free(&copy);
    return 0;
}
