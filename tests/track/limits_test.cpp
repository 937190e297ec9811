// What a track's object files may add: each kind capped with one warning naming the file, the
// course's sections warned about when they run past their tables, positions kept within reach,
// and the statues' shapes within a memory budget.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "track/course.h"
#include "track/lighting.h"
#include "track/object_fixtures.h"

namespace {

// Nothing is added between the copies, so the caller supplies the newline, or a blank to keep
// entries on one line as full_lap does. A count of 0 gives an empty string.
std::string lines(const std::string& line, int count) {
    std::string text;
    for (int k = 0; k < count; k++)
        text += line;
    return text;
}

// A shape file is the number of spheres, then one line for each sphere.
const char one_sphere[] = "1\n0 0 0 1 1 1000 10\n";

}  // namespace

// Each kind is loaded with exactly 100000 objects, where nothing may be dropped or reported, and
// then with 100002. Two extra lines rather than one show that the warning comes once per file, not
// once per object left out.
TEST(TrackLimits, EachKindOfObjectIsCappedWithOneWarning) {
    constexpr int cap = 100000;
    const std::string flaggers_head =
        "[1 0 1] [2 0 2] 5 0.5 3 @t/f.png @t/f.png @t/f.png @t/f.png @t/f.png\n"
        "[3 0 3] 5 0.5 @t/l.png @t/l.png @t/l.png @t/l.png\n";
    struct cap_case {
        const char* file;
        std::string head, line;  // the file: the head, then the line once per object
        // Returns how many objects of the kind were kept. It takes both the objects and the
        // lighting state because flares are stored in the latter; each lambda uses the one it
        // needs.
        std::function<size_t(track_objects*, lighting_state*, const char*)> load;
        const char* warning;
    };
    const std::vector<cap_case> cases = {
        {"statues", "", "[5 0 5] 0 NULL @t/s.png null\n",
         [](track_objects* o, lighting_state*, const char* path) {
             statues_load(o, flat_ground, path);
             return o->statues.size();
         },
         "Warning: @t/statues: more than 100000 statues; the rest are left out"},
        {"billboards", "", "[5 0 5] 2 1 @t/b.png\n",
         [](track_objects* o, lighting_state*, const char* path) {
             billboards_load(o, flat_ground, path);
             return o->billboards.size();
         },
         "Warning: @t/billboards: more than 100000 billboards; the rest are left out"},
        {"flaggers",
         "[1 0 1] [2 0 2] 5 0.5 3 @t/f.png @t/f.png @t/f.png @t/f.png @t/f.png\n"
         "[3 0 3] 5 0.5 @t/l.png @t/l.png @t/l.png @t/l.png\n",
         "[5 0 5] 5 0.5 0 -1 -1 -1 @t/g.png @t/a.png\n",
         [](track_objects* o, lighting_state*, const char* path) {
             flaggers_load(o, flat_ground, path, 1);
             // The two head lines do not use up the cap: with them in the file, 100000 repeated
             // lines still fit without a warning.
             return o->flaggers.size();
         },
         "Warning: @t/flaggers: more than 100000 gate flaggers; the rest are left out"},
        {"lighting", "", "flare_point [ 1 2 3 ]\n",
         [](track_objects*, lighting_state* light, const char* path) {
             lighting_load(light, path);
             return light->flares.size();
         },
         "Warning: @t/lighting: more than 100000 flares; the rest are left out"},
    };
    for (const cap_case& c : cases) {
        SCOPED_TRACE(c.file);
        for (int extra : {0, 2}) {
            object_folder data;
            data.add(std::string("t/") + c.file, c.head + lines(c.line, cap + extra));
            track_objects objects = empty_objects();
            lighting_state light;
            const std::string path = std::string("@t/") + c.file;
            EXPECT_EQ(c.load(&objects, &light, path.c_str()), size_t(cap));
            // Counts warnings of every sort, not just the expected one. The pictures these lines
            // name are not in the folder, and that must not raise a warning here either.
            EXPECT_EQ(console_count("Warning"), extra ? 1 : 0);
            if (extra) {
                EXPECT_EQ(console_count(c.warning), 1);
            }
            track_objects_free(&objects);
        }
    }
}

// Three statue values lie outside the range: x of the first, height and z of the second. Each is
// moved to the nearer bound and its statue kept. The third statue, one foot inside the bounds in x
// and z, keeps its exact position.
TEST(TrackLimits, PositionsStayWithinReachOfTheTrack) {
    object_folder data;
    data.add("t/s.shp", one_sphere);
    data.add("t/statues",
             "[1e30 0 20] 0 NULL @t/s.png @t/s.shp\n"
             "[10 -3e38 -1e6] 1 NULL @t/s.png @t/s.shp\n"
             "[99999 0 -99999] 2 NULL @t/s.png @t/s.shp\n");
    track_objects objects = empty_objects();
    statues_load(&objects, flat_ground, "@t/statues");
    ASSERT_EQ(objects.statues.size(), 3u);
    EXPECT_EQ(objects.statues[0].x, 1e5f);
    // The middle number is a height above the ground and is bounded like x and z. -3e38 still fits
    // in a float, so it arrives as a finite value that can be clamped.
    EXPECT_EQ(objects.statues[1].height_above_ground, -1e5f);
    EXPECT_EQ(objects.statues[1].z, -1e5f);
    EXPECT_EQ(objects.statues[2].x, 99999.0f);
    EXPECT_EQ(objects.statues[2].z, -99999.0f);
    EXPECT_EQ(console_count("Warning"), 1);
    // One message covers the whole file: it quotes the first value clamped, 1e+30, and only counts
    // the other two.
    EXPECT_EQ(console_count("Warning: @t/statues: x 1e+30 ft outside -100000 to 100000 ft, clamped (and 2 more values)"),
              1);
    // Freed here because the course load below fills the same objects again, with the start gates'
    // statues.
    track_objects_free(&objects);

    // The grid the race puts riders on, and the gates they pass.
    object_folder course_data;
    course_data.add("startgate.shp", one_sphere);
    // Again three values are out of range, each in a different place: a start gate's x, the first
    // checkpoint's radius and the second one's y.
    course_data.add("t/timing_gates",
                    "startinggate:\n[-5e30 2 10] 0\n[10 0 10] 0\n"
                    "checkpoints:\n1e30 [1 0 1] [0 0 1]\n5 [1 7e20 1] [0 0 1]\n"
                    "firstlap: 0\nnormallap: 1\n");
    course c = {};
    timing_gates_load(&c, &objects, flat_ground, "@t/timing_gates");
    ASSERT_EQ(c.start_gate_count, 2);
    EXPECT_EQ(c.start_gates[0].x, -1e5f);
    EXPECT_EQ(c.start_gates[0].y, 2.0f);
    // Clamping does not make a course incomplete: a huge but finite number is pulled in and its
    // checkpoint kept. A centre of 1e999, by contrast, overflows to infinity and costs the whole
    // course.
    ASSERT_EQ(c.checkpoint_count, 2);
    EXPECT_EQ(c.checkpoints[0].radius, 1e5f);
    EXPECT_EQ(c.checkpoints[1].y, 1e5f);
    EXPECT_EQ(console_count("Warning"), 1);
    EXPECT_EQ(console_count("Warning: @t/timing_gates: start gate x -5e+30 ft outside -100000 to 100000 ft, "
                            "clamped (and 2 more values)"),
              1);
    course_free(&c);
    track_objects_free(&objects);
}

// Tables are tried full and then with one entry more. The extra entry ends the reading at that
// point, so what is lost depends on which sections were still to come.
TEST(TrackLimits, CourseSectionsPastTheirTablesAreTold) {
    const std::string checkpoint = "5 [1 0 1] [0 0 1]\n";
    struct section_case {
        const char* what;
        std::string text;
        const char* warning;  // NULL: none
        // 0 means the course was incomplete and dropped. Stopping in the start gates, checkpoints
        // or first lap leaves the normal lap unread, so those cases give 0. The normal lap is the
        // last section, so its first 256 entries still complete the course and the checkpoint
        // stays.
        int checkpoints;      // the course read
    };
    const std::string full_grid = "startinggate:\n" + lines("[1 0 1] 0\n", 40);
    const std::string full_gates = "checkpoints:\n" + lines(checkpoint, 256);
    // 256 entries on a single line; the cases that append one more 0 make the 257th.
    const std::string full_lap = lines("0 ", 256);
    const std::vector<section_case> cases = {
        {"a full grid", full_grid + "checkpoints:\n" + checkpoint + "firstlap: 0\nnormallap: 0\n", nullptr, 1},
        {"a start gate past the grid", full_grid + "[1 0 1] 0\ncheckpoints:\n" + checkpoint + "firstlap: 0\nnormallap: 0\n",
         "Warning: @t/timing_gates: more than 40 start gates; the reading stops there", 0},
        {"every checkpoint", full_gates + "firstlap: 0\nnormallap: 0\n", nullptr, 256},
        {"a checkpoint past the table", full_gates + checkpoint + "firstlap: 0\nnormallap: 0\n",
         "Warning: @t/timing_gates: more than 256 checkpoints; the reading stops there", 0},
        {"a full first lap", "checkpoints:\n" + checkpoint + "firstlap: " + full_lap + "\nnormallap: 0\n", nullptr, 1},
        {"a first lap past the table", "checkpoints:\n" + checkpoint + "firstlap: " + full_lap + "0\nnormallap: 0\n",
         "Warning: @t/timing_gates: more than 256 lap entries; the reading stops there", 0},
        {"a normal lap past the table", "checkpoints:\n" + checkpoint + "firstlap: 0\nnormallap: " + full_lap + "0\n",
         "Warning: @t/timing_gates: more than 256 lap entries; the reading stops there", 1},
    };
    for (const section_case& s : cases) {
        SCOPED_TRACE(s.what);
        object_folder data;
        data.add("startgate.shp", one_sphere);
        data.add("t/timing_gates", s.text);
        course c = {};
        track_objects objects = empty_objects();
        timing_gates_load(&c, &objects, flat_ground, "@t/timing_gates");
        EXPECT_EQ(c.checkpoint_count, s.checkpoints);
        // A null warning skips the check of the text alone; the total below must still match. A
        // first lap past its table gives 1 + 1 = 2 warnings, a normal lap past its table 1 + 0 =
        // 1, and a full grid none.
        if (s.warning) {
            EXPECT_EQ(console_count(s.warning), 1);
        }
        // A course that stops short is incomplete, as it always was.
        EXPECT_EQ(console_count("Warning"), (s.warning ? 1 : 0) + (s.checkpoints ? 0 : 1));
        course_free(&c);
        track_objects_free(&objects);
    }
}

// Statues that name the same file are each charged for its spheres: 20 statues make 2000000,
// within the 2097152 allowed, and the 21st would make 2100000.
TEST(TrackLimits, StatueShapesStayWithinTheirSphereBudget) {
    object_folder data;
    // 100000 spheres a shape: the 21st statue would take the copies past 2^21 spheres.
    data.add("t/big.shp", "100000\n" + lines("0 0 0 1 1 1000 10\n", 100000));
    data.add("t/statues", lines("[5 0 5] 0 NULL @t/s.png @t/big.shp\n", 24));
    track_objects objects = empty_objects();
    statues_load(&objects, flat_ground, "@t/statues");
    // Running out of budget costs shapes, not statues. All 24 stay in the vector, so code that
    // walks it has to allow for a null shape.
    ASSERT_EQ(objects.statues.size(), 24u);
    for (size_t i = 0; i < objects.statues.size(); i++) {
        // The warning counts entries from 1 while i counts from 0, so i = 20, the first without a
        // shape, is its entry 21.
        EXPECT_EQ(objects.statues[i].shape != nullptr, i < 20) << i;
        // The name is kept even where the shape is null, so a name being set does not mean that a
        // shape was loaded.
        EXPECT_STREQ(objects.statues[i].shape_name, "@t/big.shp") << i;
    }
    // Four statues go without a shape, yet they share one warning.
    EXPECT_EQ(console_count("Warning"), 1);
    EXPECT_EQ(console_count("Warning: @t/statues: the statues' shapes hold more than 2097152 spheres; statues "
                            "from entry 21 on have none"),
              1);
    track_objects_free(&objects);
}
