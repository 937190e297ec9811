// The tile table: "tileinfo" and "texturelist" readers and the tile codes from texture names.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "resources/data_stream.h"
#include "resources/util.h"
#include "track/bounds.h"
#include "track/terrain.h"

namespace {

// The lowest key tileinfo_parse stores for a point it reads, which keeps such points apart from
// the key 0 that draft_start leaves in unfilled ones.
constexpr float key_min = 9.5367431640625e-07f;  // 2^-20

// The picture of thrown dirt where a tile names none.
constexpr const char* roost_default_texture = "@roost.png";

// A roost slot's defaults; texture_name is the default picture's name where it is there.
roost_type roost_default(const char* texture_name) {
    // Kind 0 stays until a "roost" line or texturelist_read turns the slot on. The other fields
    // are filled already, so a roost line needs to name only what differs.
    return {.kind = 0,
            .texture_name = texture_name,
            .count = 10,
            .dig = 1,
            .slip_threshold = 4,
            .slow_angle = 1.5707964f,
            .fast_angle = 0.19634955f,
            .slow_speed = 0,
            .fast_speed = 64,
            .size = 0.25f,
            .grow = 4,
            .drag = 0.5f,
            .vscale = 1,
            .randomize = 15,
            .r = 255,
            .g = 255,
            .b = 255,
            .a = 255,
            .fade_r = 0,
            .fade_g = 0,
            .fade_b = 0,
            .fade_a = -2};
}

// A texture named by a track file: a safe "@" name whose file is there, else NULL.
const char* track_texture(const char* name) {
    // The test for "@" comes first, so name + 1 is formed only when the string is not empty.
    if (name[0] != '@' || !data_name_safe(name + 1))
        return nullptr;
    return data_name_if_present(name);
}

// The data name of a tile table file of the terrain, for its warnings.
std::string table_file(const terrain* t, const char* name) {
    return t->track_path[0] ? std::string(t->track_path) + "/" + name : std::string(name);
}

// "@tiles/mud.png" gives "mud.png"; a name without a slash comes back unchanged.
std::string base_name(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The tile being built by "tileinfo".
struct tile_draft {
    // The first friction_count points are read from the file and the rest keep the values of
    // draft_start. The roll arrays work the same way, with two values for each key.
    float friction_values[curve_points];
    float friction_keys[curve_points];
    int friction_count;
    float roll[curve_points][2];
    float roll_keys[curve_points];
    int roll_count;
    const char* texture_name;
    roost_type roost[roost_slots];
    int roost_count;
};

// Called before the first line and again after each "addtile", so nothing carries over from one
// tile's draft to the next.
void draft_start(tile_draft* d, const char* roost_texture) {
    for (int k = 0; k < curve_points; k++) {
        d->friction_values[k] = 1;
        d->friction_keys[k] = 0;
        d->roll[k][0] = 5;
        d->roll[k][1] = 15;
        d->roll_keys[k] = 0;
    }
    // Point 0 gets key 1 although the counts are 0. A tile without "friction" or "roll_resist"
    // lines therefore still has one usable point, and the first such line overwrites it.
    d->friction_keys[0] = 1;
    d->roll_keys[0] = 1;
    d->friction_count = d->roll_count = 0;
    d->texture_name = nullptr;
    d->roost_count = 0;
    for (roost_type& r : d->roost)
        r = roost_default(roost_texture);
}

// Exchange sort of the first count points by key.
template <typename Value>
void sort_points(Value* values, float* keys, int count) {
    // Pass only the filled count: unfilled points have key 0 and would move to the front. Keys 3,
    // 1, 2 become 1, 3, 2 after the first outer pass and 1, 2, 3 after the second. Points with
    // equal keys may change places.
    for (int i = 0; i < count; i++)
        for (int j = i + 1; j < count; j++)
            if (keys[j] < keys[i]) {
                std::swap(keys[i], keys[j]);
                // Values move together with their keys. For roll resistance Value is a float[2],
                // and std::swap exchanges both elements.
                std::swap(values[i], values[j]);
            }
}

// A number of a roost word; false (value 0) when it does not read as a finite number.
bool word_number(const char* text, float* value) {
    char* end = nullptr;
    const double v = strtod(text, &end);
    // strtod also accepts "inf" and "nan", so having read something is not enough. Text after a
    // number is ignored: "12abc" reads as 12.
    if (end == text || !std::isfinite(v)) {
        *value = 0;
        return false;
    }
    *value = float(v);
    return true;
}

// Handles one key=value word. A known key returns from its own branch, so only a word without "="
// or with an unknown key reaches the warning at the end.
void apply_roost_word(roost_type* r, const std::string& word) {
    struct float_field {
        const char* key;
        float roost_type::*field;
    };
    // Member pointers hold no address of a particular slot, so this table can be static. The byte
    // table below points into *r and has to be built on each call.
    static const float_field floats[] = {
        {"count", &roost_type::count},         {"dig", &roost_type::dig},
        {"slip_threshold", &roost_type::slip_threshold}, {"slow_angle", &roost_type::slow_angle},
        {"fast_angle", &roost_type::fast_angle}, {"slow_speed", &roost_type::slow_speed},
        {"fast_speed", &roost_type::fast_speed}, {"size", &roost_type::size},
        {"grow", &roost_type::grow},           {"drag", &roost_type::drag},
        {"vscale", &roost_type::vscale},       {"randomize", &roost_type::randomize},
    };
    struct byte_field {
        const char* key;
        unsigned char* field;
        int signed_byte;
    };
    // Colour words are plain bytes like the defaults; fades are signed bytes.
    const byte_field bytes[] = {
        {"r", &r->r, 0},
        {"g", &r->g, 0},
        {"b", &r->b, 0},
        {"a", &r->a, 0},
        {"fade_r", reinterpret_cast<unsigned char*>(&r->fade_r), 1},
        {"fade_g", reinterpret_cast<unsigned char*>(&r->fade_g), 1},
        {"fade_b", reinterpret_cast<unsigned char*>(&r->fade_b), 1},
        {"fade_a", reinterpret_cast<unsigned char*>(&r->fade_a), 1},
    };
    // Splits at the first "=", so a value may itself contain that sign. "size=0.5" gives key
    // "size" and value "0.5".
    const size_t equals = word.find('=');
    const std::string key = equals == std::string::npos ? std::string() : word.substr(0, equals);
    const char* value = equals == std::string::npos ? "" : word.c_str() + equals + 1;
    float number;
    if (equals != std::string::npos) {
        if (key == "splash") {
            // Zero or unreadable text leaves the kind as it was, without a warning.
            word_number(value, &number);
            if (number != 0)
                r->kind = 2;
            return;
        }
        if (key == "texture") {
            // A name that track_texture turns down stores NULL over the default picture.
            r->texture_name = track_texture(value);
            return;
        }
        for (const float_field& f : floats)
            if (key == f.key) {
                // A bad number is reported and then stored as 0, not left at the default.
                if (!word_number(value, &number))
                    console_printf("tileinfo warning: bad %s\n", f.key);
                r->*f.field = number;
                return;
            }
        for (const byte_field& f : bytes)
            if (key == f.key) {
                if (!word_number(value, &number))
                    console_printf("tileinfo warning: bad %s\n", f.key);
                // Limited before the cast, so values saturate instead of wrapping: a fade of -200
                // becomes -128 and a colour of 300 becomes 255. Fractions are cut off.
                if (f.signed_byte)
                    *reinterpret_cast<signed char*>(f.field) = (signed char)std::fmax(-128.0f, std::fmin(127.0f, number));
                else
                    *f.field = (unsigned char)std::fmax(0.0f, std::fmin(255.0f, number));
                return;
            }
    }
    console_printf("tileinfo warning: unknown roost parameter '%.40s'\n", word.c_str());
}

// Splits a roost value into words at blanks and tabs; quoted parts keep their blanks.
void apply_roost_words(roost_type* r, const char* value) {
    std::string word;
    // The flag any tells an empty quoted word from no word at all: a pair of quotes alone is
    // passed on as an empty word, while a run of blanks passes nothing.
    bool quoted = false, any = false;
    for (const char* c = value;; c++) {
        // The end of the text closes the last word even when a quote is still open.
        if (*c == 0 || (!quoted && (*c == ' ' || *c == '\t'))) {
            if (any)
                apply_roost_word(r, word);
            word.clear();
            any = false;
            if (*c == 0)
                return;
        } else if (*c == '"') {
            // Quote marks are dropped and may stand inside a word: texture="@my dirt.png" arrives
            // as one word with its blank kept.
            quoted = !quoted;
            any = true;
        } else {
            word += *c;
            any = true;
        }
    }
}

// Needs tile_count set and every name filled in, because a tile's name may refer to a tile that
// comes later in the table.
void store_codes(terrain* t, const std::string* names) {
    const char* pointers[tile_max];
    for (int k = 0; k < t->tile_count; k++)
        pointers[k] = names[k].c_str();
    for (int k = 0; k < t->tile_count; k++) {
        const tile_code code = tile_name_code(pointers[k], pointers, t->tile_count);
        // A name that is no combination gets its own index in both places: tile 3 becomes 3 << 16
        // | 3 << 8, which is 197376. The code -256 is stored as it is.
        t->tile_codes[k] = code == -1 ? (k << 16 | k << 8) : code;
    }
}

// The text of a line after its keyword, up to the line end.
const char* line_value(char* rest) {
    // Cuts the line in place and returns a pointer into it, so the value lasts only until the next
    // line is read into the buffer.
    while (*rest == ' ' || *rest == '\t')
        rest++;
    rest[strcspn(rest, "\r\n")] = 0;
    return rest;
}

}  // namespace

// Lines collect in a draft, and "addtile" copies it into the terrain as the next tile. Whatever
// follows the last "addtile" is dropped. Bad lines cost a warning, not the load, and the result is
// 1 in every case.
int tileinfo_parse(terrain* t, data_stream* stream) {
    std::string names[tile_max];
    std::string last_name;
    // Looked for once: every slot without a texture of its own shares it.
    const char* roost_texture = data_name_if_present(roost_default_texture);
    tile_draft draft;
    draft_start(&draft, roost_texture);
    // A named string, so that the pointer given to the report stays valid until
    // range_report_finish.
    const std::string file = table_file(t, "tileinfo");
    range_report report = range_report_start(file.c_str());
    int count = 0;
    char line[1024];
    // The count is tested first, so a full table ends the loop before anything is written past its
    // end.
    while (count < tile_max && data_gets(stream, line, sizeof line)) {
        char* start = line + strspn(line, " \t\r\n");
        if (!*start)
            continue;
        const size_t keyword_length = strcspn(start, " \t\r\n");
        const std::string keyword(start, keyword_length);
        const char* value = line_value(start + keyword_length);
        float a, b, c;
        if (keyword == "texture") {
            draft.texture_name = track_texture(value);
            // The name is kept even when the picture is turned down, since store_codes works from
            // names alone.
            last_name = base_name(value);
        } else if (keyword == "friction") {
            // Tested before parsing, because friction_count is the index of the next write.
            if (draft.friction_count == curve_points) {
                console_print("tileinfo warning: too many friction points\n");
            } else if (sscanf(value, "%f %f", &a, &b) < 2 || !std::isfinite(a) || !std::isfinite(b)) {
                console_print("tileinfo warning: bad friction parameters\n");
            } else {
                // The value comes first and the key second. A negative value becomes 0, and a key
                // of 0 or less is raised to key_min.
                a = range_clamp_high(&report, "friction", a, tile_friction_range);
                draft.friction_values[draft.friction_count] = a < 0 ? 0 : a;
                draft.friction_keys[draft.friction_count] = b < key_min ? key_min : b;
                draft.friction_count++;
            }
        } else if (keyword == "roll_resist") {
            if (draft.roll_count == curve_points) {
                console_print("tileinfo warning: too many roll_resist points\n");
            } else if (sscanf(value, "%f %f %f", &a, &b, &c) < 3 || !std::isfinite(a) || !std::isfinite(b) ||
                       !std::isfinite(c)) {
                console_print("tileinfo warning: bad roll_resist parameters\n");
            } else {
                // Two values come first and the key last; both values are limited separately.
                a = range_clamp_high(&report, "roll_resist", a, tile_roll_resist_range);
                b = range_clamp_high(&report, "roll_resist", b, tile_roll_resist_range);
                draft.roll[draft.roll_count][0] = a < 0 ? 0 : a;
                draft.roll[draft.roll_count][1] = b < 0 ? 0 : b;
                draft.roll_keys[draft.roll_count] = c < key_min ? key_min : c;
                draft.roll_count++;
            }
        } else if (keyword == "roost") {
            if (draft.roost_count == roost_slots) {
                console_print("tileinfo warning: too many roost types\n");
            } else {
                roost_type* r = &draft.roost[draft.roost_count++];
                // Set before the words are applied, because a "splash" word may raise the kind to
                // 2 and this line would undo it.
                r->kind = 1;
                apply_roost_words(r, value);
            }
        } else if (keyword == "addtile") {
            // Sorting waits until here, so a tile's points may be listed in any order. It has to
            // come before the copies.
            sort_points(draft.friction_values, draft.friction_keys, draft.friction_count);
            sort_points(draft.roll, draft.roll_keys, draft.roll_count);
            // Whole arrays are copied, unfilled points included, so the draft's arrays must keep
            // the same sizes as the terrain's.
            memcpy(t->friction_values[count], draft.friction_values, sizeof draft.friction_values);
            memcpy(t->friction_keys[count], draft.friction_keys, sizeof draft.friction_keys);
            memcpy(t->roll_resist[count], draft.roll, sizeof draft.roll);
            memcpy(t->roll_resist_keys[count], draft.roll_keys, sizeof draft.roll_keys);
            memcpy(t->roost_types[count], draft.roost, sizeof draft.roost);
            t->tile_texture_names[count] = draft.texture_name;
            names[count] = last_name;
            count++;
            draft_start(&draft, roost_texture);
        } else {
            console_printf("tileinfo warning: Unknown identifier '%.950s'\n", keyword.c_str());
        }
    }
    range_report_finish(&report);
    // store_codes reads tile_count, so it is set first.
    t->tile_count = count;
    store_codes(t, names);
    return 1;
}

// Each line that is not blank is one tile: three optional numbers, then a picture name. The
// numbers give flat curves, the same at every point.
int texturelist_read(terrain* t, data_stream* stream) {
    std::string names[tile_max];
    const char* roost_texture = data_name_if_present(roost_default_texture);
    const std::string file = table_file(t, "texturelist");
    range_report report = range_report_start(file.c_str());
    int count = 0;
    char line[1024];
    while (count < tile_max && data_gets(stream, line, sizeof line)) {
        char* start = line + strspn(line, " \t\r\n\f\v");
        start[strcspn(start, "\r\n")] = 0;
        if (!*start)
            continue;
        float mu = 1, ra = 5, rb = 15;
        int used = 0;
        const char* name = start;
        // %n does not count towards the result, so used > 0 confirms that it was reached. In "0.8
        // 4 12 mud.png" used is 9, where the name starts.
        if (sscanf(start, "%f %f %f %n", &mu, &ra, &rb, &used) == 3 && used > 0) {
            name = start + used;
            // Values that are not finite take the defaults.
            if (!std::isfinite(mu) || !std::isfinite(ra) || !std::isfinite(rb)) {
                mu = 1;
                ra = 5;
                rb = 15;
            }
            mu = range_clamp(&report, "friction", mu, tile_friction_range);
            ra = range_clamp(&report, "roll_resist", ra, tile_roll_resist_range);
            rb = range_clamp(&report, "roll_resist", rb, tile_roll_resist_range);
        } else {
            // sscanf may have filled some of the numbers before it stopped. "10 sand.png" sets mu
            // to 10 and then fails, so the defaults are put back and the whole line is taken as
            // the name.
            mu = 1;
            ra = 5;
            rb = 15;
        }
        for (int k = 0; k < curve_points; k++) {
            t->friction_values[count][k] = mu;
            t->friction_keys[count][k] = 0;
            t->roll_resist[count][k][0] = ra;
            t->roll_resist[count][k][1] = rb;
            t->roll_resist_keys[count][k] = 0;
        }
        // The same key layout as in draft_start: 1 at point 0 and 0 after it.
        t->friction_keys[count][0] = 1;
        t->roll_resist_keys[count][0] = 1;
        for (int k = 0; k < roost_slots; k++)
            t->roost_types[count][k] = roost_default(roost_texture);
        // Turns on the first slot only; the others keep kind 0.
        t->roost_types[count][0].kind = 1;
        // The list gives names without the "@" that track_texture asks for.
        const std::string data_name = std::string("@") + name;
        t->tile_texture_names[count] = track_texture(data_name.c_str());
        names[count] = base_name(name);
        // A line whose picture is turned down still takes an index, so the tiles after it keep
        // their numbers.
        count++;
    }
    range_report_finish(&report);
    t->tile_count = count;
    store_codes(t, names);
    return 1;
}

// Packs two tile indexes and a four-bit mask. With "grass.png" at 2 and "mud.png" at 5,
// "grass-mud-0110.png" gives 2 << 16 | 5 << 8 | 6, which is 132358. The result is -1 when there is
// no dash or the first part is unknown, and -256 when only the second part is unknown.
tile_code tile_name_code(const char* name, const char* const* names, int count) {
    const char* dash = strchr(name, '-');
    if (!dash)
        return -1;
    auto find = [&](const char* part, size_t length) {
        for (int k = 0; k < count; k++) {
            // Names are compared up to their first dot and must match in full length, so "grass"
            // does not find "grassy.png". With duplicates the lowest index wins.
            const size_t stem = strcspn(names[k], ".");
            if (stem == length && strncmp(names[k], part, length) == 0)
                return k;
        }
        return -1;
    };
    const int i = find(name, size_t(dash - name));
    if (i < 0)
        return -1;
    const char* rest = dash + 1;
    // An "alt" name with a digit, such as "grass-alt2.png", counts as plain grass and gets the
    // same index twice. Reading rest[3] is within the string because the three characters before
    // it matched.
    if (strncmp(rest, "alt", 3) == 0 && rest[3] >= '0' && rest[3] <= '9')
        return i << 16 | i << 8;
    const char* second = strchr(rest, '-');
    const size_t length = second ? size_t(second - rest) : strlen(rest);
    const int j = find(rest, length);
    if (j < 0)
        return -256;
    if (second) {
        int mask = 0;
        bool binary = true;
        // The terminator is neither "0" nor "1", so a short text ends the loop before it reads
        // past the end.
        for (int k = 1; k <= 4; k++) {
            const char c = second[k];
            if (c != '0' && c != '1') {
                binary = false;
                break;
            }
            // The first digit becomes the highest bit: "0110" is 6.
            mask = mask << 1 | (c - '0');
        }
        if (binary)
            return i << 16 | j << 8 | mask;
    }
    // Without four binary digits the mask is 0, the same code as for "0000".
    return i << 16 | j << 8;
}
