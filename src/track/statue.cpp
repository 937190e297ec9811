// Statues, billboards, flaggers and the statue grid: records, orientation, files.
#include "track/statue.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "resources/data_stream.h"
#include "resources/util.h"
#include "track/bounds.h"

namespace {

// One more than the 1023 characters the scan formats below allow, for the terminator. Change the
// formats and this size together.
constexpr int name_size = 1024;

// Used on what the scans return, because one NaN or infinity would spread into heights and
// orientations.
bool all_finite(const float* values, int count) {
    for (int i = 0; i < count; i++)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

float ground_height(const object_ground& ground, float x, float z) {
    // Without a height function the ground counts as flat at 0.
    return ground.height ? ground.height(ground.terrain, x, z) : 0.0f;
}

// A name kept in a record: interned, or NULL.
const char* keep_name(const char* name) { return name ? string_intern(name) : nullptr; }

// A texture name of a flagger, kept when it passed the check; NULL otherwise.
const char* checked_texture_name(const char* name) {
    // Null has to be tested first, since track_data_name_ok reads the first character.
    return name && track_data_name_ok(name) ? keep_name(name) : nullptr;
}

// Splits a "#rrggbb#" tint off a name; the name after it (the whole name without a valid tint).
const char* split_tint(const char* name, uint8_t* r, uint8_t* g, uint8_t* b) {
    // Eight characters are the shortest possible tint: two '#' around six digits.
    if (strlen(name) < 8 || name[0] != '#' || name[7] != '#')
        return name;
    int v[6];
    // The colour is written only after six valid digits, so a bad tint leaves the caller's r, g
    // and b as they were. "#ff8000#@a.ppm" gives 255, 128, 0 and returns "@a.ppm".
    for (int i = 0; i < 6; i++)
        if ((v[i] = hex_digit(name[1 + i])) < 0)
            return name;
    *r = uint8_t(v[0] * 16 + v[1]);
    *g = uint8_t(v[2] * 16 + v[3]);
    *b = uint8_t(v[4] * 16 + v[5]);
    return name + 8;
}

// Reads one name " %1023s "; 1 when one was read.
int read_name(data_stream* stream, char name[name_size]) {
    return data_scanf(stream, " %1023s ", name) == 1;
}

}  // namespace

void track_objects_free(track_objects* objects) {
    // Each statue owns its shape, and the record does not free it by itself, so this must come
    // before the clear.
    for (statue& s : objects->statues)
        free(s.shape);
    objects->statues.clear();
    objects->billboards.clear();
    objects->billboard_words.clear();
    objects->flaggers.clear();
    // The cells hold indices into the statue list and would point at nothing once it is empty.
    for (auto& row : objects->grid.cells)
        for (auto& cell : row)
            cell.clear();
    objects->start_flagger = start_flagger_none;
    objects->lap_board_flagger = lap_board_flagger_none;
    objects->first_file_statue = 0;
    objects->first_file_billboard = 0;
}

int track_data_name_ok(const char* name) {
    // One leading '!' is skipped for the check only. What follows must begin with '@' and then
    // pass data_name_safe, so "!@a.ppm" and "@a.ppm" are judged alike and "a.ppm" is refused.
    const char* n = name[0] == '!' ? name + 1 : name;
    if (n[0] == '@' && data_name_safe(n + 1))
        return 1;
    console_printf("Warning: refused data name '%.900s'", name);
    return 0;
}

int track_file_write(const char* track_dir, const char* file, const std::string& text) {
    // A null folder takes the same way out as a failed create, with the same message.
    data_stream* stream = track_dir ? data_create((std::string("@") + track_dir + "/" + file).c_str()) : nullptr;
    if (!stream) {
        console_printf("Can't open '%s'\n", file);
        return 0;
    }
    // data_write takes its length as an int, so a text too long for one is turned down before the
    // cast could cut it short. A short write counts as a failure too.
    const bool ok = text.size() <= size_t(INT32_MAX) &&
                    data_write(stream, text.data(), int(text.size())) == int(text.size());
    if (!ok)
        data_close(stream);  // discards the save
    // The order of the tests matters: after a failed write the stream is already closed, and the
    // || keeps data_commit from being called on it.
    if (!ok || !data_commit(stream)) {
        console_printf("Can't write '%s'\n", file);
        return 0;
    }
    return 1;
}

void statue_orientation(float out[9], const object_ground& ground, float x, float z, float heading) {
    // Here the heading is not an angle but the exponent that statue_add turns into
    // facing_distance, so no turn is applied.
    if (heading >= 3.25f) {
        static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        memcpy(out, identity, sizeof identity);
        return;
    }
    // The side axis for this heading on level ground. Together with the up axis it gives a forward
    // direction of (sin, cos) in x and z.
    float s[3] = {cosf(heading), 0.0f, -sinf(heading)};
    float u[3] = {0.0f, 1.0f, 0.0f};
    // A heading of -2 pi or less keeps the up axis vertical, so the statue turns but does not lean
    // with the slope.
    if (heading > -6.2831855f) {
        // The slope comes from the ground heights one foot further along x and along z.
        float x1 = x + 1.0f, z1 = z + 1.0f;
        float h0 = ground_height(ground, x, z);
        float h1 = ground_height(ground, x1, z);
        float h2 = ground_height(ground, x, z1);
        // The step is measured again because x + 1 is rounded in float and may not lie exactly 1
        // away.
        float dx = x1 - x, dz = z1 - z;
        // This is the ground's normal (-slope in x, 1, -slope in z) multiplied by dx * dz, which
        // avoids a division. Ground that rises 1 ft per foot along x gives (-1, 1, 0), or about
        // (-0.707, 0.707, 0) at length 1.
        u[0] = -(h1 - h0) * dz;
        u[1] = dx * dz;
        u[2] = -(h2 - h0) * dx;
    }
    auto normalise = [](float v[3]) {
        float length = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // A vector of zero length is left as it is instead of being divided by 0.
        if (length > 0.0f) {
            float k = 1.0f / length;
            v[0] *= k;
            v[1] *= k;
            v[2] *= k;
        }
    };
    auto cross = [](const float a[3], const float b[3], float r[3]) {
        r[0] = a[1] * b[2] - a[2] * b[1];
        r[1] = a[2] * b[0] - a[0] * b[2];
        r[2] = a[0] * b[1] - a[1] * b[0];
    };
    normalise(u);
    float f[3];
    // The level side axis is not square to a leaning up axis, so forward is made from the two
    // first and side is then made again from up and forward. On the slope above with heading 0,
    // forward is (0, 0, 1) and side becomes (0.707, 0.707, 0), running up the hill.
    cross(s, u, f);
    normalise(f);
    cross(u, f, s);
    normalise(u);
    // Side, up and forward form the columns, so each row holds the three axes' values for one
    // world coordinate.
    for (int r = 0; r < 3; r++) {
        out[r * 3 + 0] = s[r];
        out[r * 3 + 1] = u[r];
        out[r * 3 + 2] = f[r];
    }
}

void statue_settle(statue* s, const object_ground& ground) {
    // y and the orientation are derived from the position, the heading and height_above_ground.
    // After a change to those or to the terrain, this has to run again to bring them up to date.
    s->y = ground_height(ground, s->x, s->z) + s->height_above_ground;
    statue_orientation(s->orientation, ground, s->x, s->z, s->heading);
}

int statue_add(track_objects* objects, const object_ground& ground, float x, float height_above_ground,
               float z, float heading, const char* model_name, const char* texture_name,
               const char* shape_name) {
    statue s = {};
    s.x = x;
    s.z = z;
    s.height_above_ground = height_above_ground;
    s.heading = heading;
    // From 3.25 up, the heading is the base 2 logarithm of a distance: 5 stands for 32 and 3.25
    // for about 9.5. Lower headings are angles and store 0.
    s.facing_distance = heading >= 3.25f ? exp2f(heading) : 0.0f;
    // A refused name stays null and the statue is added all the same, so the entries of a file
    // keep their places.
    if (texture_name && track_data_name_ok(texture_name))
        s.texture_name = keep_name(texture_name);
    // A model written back as "NULL" stands for none.
    if (model_name && strcmp(model_name, "NULL") != 0 && track_data_name_ok(model_name))
        s.model_name = keep_name(model_name);
    if (shape_name && track_data_name_ok(shape_name)) {
        // The name is kept even when the shape cannot be made.
        s.shape_name = keep_name(shape_name);
        s.shape = new_shape_instance(shape_name);
        if (!s.shape)
            console_printf("Warning: missing shape file %.900s", shape_name);
    }
    // Settled before the push, because the list stores a copy of this local.
    statue_settle(&s, ground);
    s.contact_tick = 0;
    objects->statues.push_back(s);
    // Callers get an index and not a pointer, since a later push may move the whole list.
    return int(objects->statues.size()) - 1;
}

int billboard_add(track_objects* objects, const object_ground& ground, float x, float height_above_ground,
                  float z, float size, float aspect, const char* texture_name) {
    billboard b = {};
    b.x = x;
    b.z = z;
    b.size = size;
    b.aspect = aspect;
    b.height_above_ground = height_above_ground;
    // Opaque white unless a tint says otherwise; a tint sets the colour and leaves alpha at 255.
    b.r = b.g = b.b = b.a = 255;
    if (texture_name) {
        const char* name = split_tint(texture_name, &b.r, &b.g, &b.b);
        // The check sees the name without its tint, because a leading '#' would have it refused. A
        // tint stays in force even when the name after it is refused.
        if (track_data_name_ok(name))
            b.texture_name = keep_name(name);
    }
    b.y = ground_height(ground, x, z) + height_above_ground;
    // Two words go with each billboard and are pushed in step with it, so billboard 3 owns words 6
    // and 7. Adding a billboard without them would shift the pairs.
    objects->billboard_words.push_back(0);
    objects->billboard_words.push_back(0);
    objects->billboards.push_back(b);
    return int(objects->billboards.size()) - 1;
}

int statue_grid_cell(float c, float extent) {
    // The grid starts at 1/8 of the extent, and a cell is 3/32 of it wide. With an extent of 1000,
    // a coordinate of 600 gives 0.475 * 32 / 3 = 5.07, so cell 5; below 125 the result is negative
    // and becomes cell 0.
    float v = floorf((c / extent - 0.125f) * (4.0f / 3.0f) * 8.0f);
    // Clamped as a float first: a NaN or a huge value never reaches the int conversion.
    if (!(v >= 0.0f))
        return 0;
    if (v > float(statue_grid_size - 1))
        return statue_grid_size - 1;
    return int(v);
}

void statue_grid_insert(track_objects* objects, float extent, int32_t i) {
    if (i < 0 || size_t(i) >= objects->statues.size())
        return;
    const statue& s = objects->statues[size_t(i)];
    // A statue without a shape has no radius to place it by and is not listed.
    if (!s.shape)
        return;
    float r = shape_radius(s.shape);
    // The statue is entered in every cell touched by the square around its radius, so one index
    // can stand in several cells. At x = 600 with radius 50 and extent 1000, the edges 550 and 650
    // fall in columns 4 and 5.
    int x0 = statue_grid_cell(s.x - r, extent), x1 = statue_grid_cell(s.x + r, extent);
    int z0 = statue_grid_cell(s.z - r, extent), z1 = statue_grid_cell(s.z + r, extent);
    for (int row = z0; row <= z1; row++)
        for (int column = x0; column <= x1; column++)
            objects->grid.cells[row][column].push_back(i);
}

void statue_grid_rebuild(track_objects* objects, float extent) {
    // statue_grid_insert does not look for an index already listed, so the cells must be emptied
    // first or the statues would appear twice.
    for (auto& row : objects->grid.cells)
        for (auto& cell : row)
            cell.clear();
    for (size_t i = 0; i < objects->statues.size(); i++)
        statue_grid_insert(objects, extent, int32_t(i));
}

void statues_load(track_objects* objects, const object_ground& ground, const char* path) {
    data_stream* stream = data_open(path, "rb");
    if (!stream)
        return;
    float v[4];
    char model[name_size], texture[name_size], shape_text[name_size];
    range_report report = range_report_start(path);
    // The budget covers the whole statue list, so shapes already there, such as those of the start
    // gates, are counted before the file is read.
    int64_t spheres = 0;
    for (const statue& s : objects->statues)
        spheres += s.shape ? s.shape->count : 0;
    bool spheres_warned = false;
    int32_t entries = 0;
    while (data_scanf(stream, "[ %f %f %f ] %f %1023s %1023s %1023s ", &v[0], &v[1], &v[2], &v[3], model,
                      texture, shape_text) == 7) {
        if (!all_finite(v, 4))
            break;
        // Counts this file's entries, not the statues added earlier from elsewhere.
        if (++entries > track_object_limit) {
            object_limit_warning(path, "statues", track_object_limit);
            break;
        }
        // Where a rider can meet it: the solver loses its footing far out.
        v[0] = range_clamp(&report, "x", v[0], track_position_range);
        v[1] = range_clamp(&report, "height above ground", v[1], track_position_range);
        // The heading in v[3] is passed on without a range, because values from 3.25 up have a
        // meaning of their own in statue_add.
        v[2] = range_clamp(&report, "z", v[2], track_position_range);
        // Shapes use lower-case "null" for none, while statue_add looks for "NULL" in the model
        // name.
        const char* shape_name = strcmp(shape_text, "null") == 0 ? nullptr : shape_text;
        // This reference holds only until the next statue_add, which may move the list.
        statue& s = objects->statues[size_t(statue_add(objects, ground, v[0], v[1], v[2], v[3], model, texture,
                                                       shape_name))];
        if (!s.shape)
            continue;
        // Every statue holds a copy of its shape; past the budget a statue keeps its shape's name
        // (a save writes it back) but goes without the copy.
        spheres += s.shape->count;
        if (spheres > track_statue_sphere_limit) {
            // Taking the count back keeps the total equal to the spheres actually held.
            spheres -= s.shape->count;
            free(s.shape);
            // Must be cleared after the free: track_objects_free would otherwise free it again,
            // and statue_grid_insert relies on null to skip the statue.
            s.shape = nullptr;
            if (!spheres_warned)
                console_printf("Warning: %.900s: the statues' shapes hold more than %lld spheres; statues from "
                               "entry %d on have none",
                               path, (long long)track_statue_sphere_limit, int(entries));
            spheres_warned = true;
        }
    }
    range_report_finish(&report);
    data_close(stream);
}

void billboards_load(track_objects* objects, const object_ground& ground, const char* path) {
    data_stream* stream = data_open(path, "rb");
    if (!stream)
        return;
    // Position in the first three, then size and aspect.
    float v[5];
    char texture[name_size];
    int32_t entries = 0;
    while (data_scanf(stream, "[ %f %f %f ] %f %f %1023s ", &v[0], &v[1], &v[2], &v[3], &v[4], texture) == 6) {
        if (!all_finite(v, 5))
            break;
        // Counted after a full entry has been read, so a file with exactly the limit gives no
        // warning.
        if (++entries > track_object_limit) {
            object_limit_warning(path, "billboards", track_object_limit);
            break;
        }
        billboard_add(objects, ground, v[0], v[1], v[2], v[3], v[4], texture);
    }
    data_close(stream);
}

void flaggers_load(track_objects* objects, const object_ground& ground, const char* path,
                   int checkpoint_count) {
    data_stream* stream = data_open(path, "rb");
    if (!stream)
        return;
    char name[name_size];
    // The three parts of the file follow one another without keywords, so a part can be read only
    // if the one before it was read in full. This flag carries that from step to step.
    bool ok = false;
    // The start flagger: A, B, size, aspect, walk time, then t0..t4.
    float v[9];
    if (data_scanf(stream, " [ %f %f %f ] [ %f %f %f ] %f %f %f ", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                   &v[6], &v[7], &v[8]) == 9 &&
        all_finite(v, 9) && read_name(stream, name)) {
        // v holds point A in 0 to 2, point B in 3 to 5, then size, aspect and walk time. The
        // billboard starts out at A.
        start_flagger_record& f = objects->start_flagger;
        memcpy(f.a, v, sizeof f.a);
        memcpy(f.b, v + 3, sizeof f.b);
        f.walk_time = v[8];
        f.billboard = billboard_add(objects, ground, v[0], v[1], v[2], v[6], v[7], name);
        // Taken from the billboard and not from the text, because billboard_add has already split
        // off a tint and checked the name. The names that follow go through checked_texture_name,
        // which knows no tint and refuses a name that has one.
        f.texture_names[0] = objects->billboards[size_t(f.billboard)].texture_name;
        ok = true;
        // If a name is missing, the flagger keeps what it has so far, and the lap board and gate
        // flaggers are not read.
        for (int i = 1; i < 5 && ok; i++) {
            ok = read_name(stream, name);
            if (ok)
                f.texture_names[i] = checked_texture_name(name);
        }
    }
    // The lap board: position, size, aspect, then t0..t3.
    if (ok) {
        ok = data_scanf(stream, " [ %f %f %f ] %f %f ", &v[0], &v[1], &v[2], &v[3], &v[4]) == 5 &&
             all_finite(v, 5) && read_name(stream, name);
        if (ok) {
            lap_board_flagger_record& f = objects->lap_board_flagger;
            f.billboard = billboard_add(objects, ground, v[0], v[1], v[2], v[3], v[4], name);
            f.texture_names[0] = objects->billboards[size_t(f.billboard)].texture_name;
            // Starts at 1 because the first texture came with the billboard.
            for (int i = 1; i < 4 && ok; i++) {
                ok = read_name(stream, name);
                if (ok)
                    f.texture_names[i] = checked_texture_name(name);
            }
        }
    }
    // Gate flaggers until one does not read.
    while (ok) {
        int c[4];
        char alert[name_size];
        ok = data_scanf(stream, " [ %f %f %f ] %f %f %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &c[0],
                        &c[1], &c[2], &c[3]) == 9 &&
             all_finite(v, 5) && read_name(stream, name) && read_name(stream, alert);
        if (!ok)
            break;
        // Tested once a whole entry has been read, so the warning appears only when there really
        // is one too many.
        if (objects->flaggers.size() >= size_t(track_object_limit)) {
            object_limit_warning(path, "gate flaggers", track_object_limit);
            break;
        }
        flagger f = {};
        // Limited to -1 up to the last checkpoint: with 5 checkpoints, 9 becomes 4 and -7 becomes
        // -1. With no checkpoints all four become -1. The course must be loaded first so that its
        // checkpoint count can be passed in.
        for (int i = 0; i < 4; i++)
            f.checkpoints[i] = c[i] < -1 ? -1 : c[i] > checkpoint_count - 1 ? checkpoint_count - 1 : c[i];
        f.billboard = billboard_add(objects, ground, v[0], v[1], v[2], v[3], v[4], name);
        // The normal picture is the billboard's own, already checked, while the alert picture
        // still needs its check.
        f.normal_texture_name = objects->billboards[size_t(f.billboard)].texture_name;
        f.alert_texture_name = checked_texture_name(alert);
        objects->flaggers.push_back(f);
    }
    data_close(stream);
}

int statues_save(const track_objects* objects, const char* track_dir) {
    // The whole text is built in memory before track_file_write creates the stream.
    return track_file_write(track_dir, "statues", statues_text(objects));
}

int billboards_save(const track_objects* objects, const char* track_dir) {
    return track_file_write(track_dir, "billboards", billboards_text(objects));
}
