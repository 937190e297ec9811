// The "lighting" file: one keyword and its value per line.
#include "track/lighting.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/vec.h"
#include "resources/data_stream.h"
#include "resources/util.h"
#include "track/bounds.h"
#include "track/statue.h"
#include "track/terrain.h"

namespace {

// A flare with no elements yet: element defaults in every slot, directional.
flare empty_flare() {
    // Zeroing leaves the element count at 0 and the texture names null; only the defaults that are
    // not zero need setting.
    flare f = {};
    for (int i = 0; i < flare_elements_max; i++) {
        f.element_colour[i][0] = f.element_colour[i][1] = f.element_colour[i][2] = 1.0f;
        f.element_half_size[i] = 1.0f;
    }
    f.directional = 1;
    return f;
}

// Three finite floats from " [ %f %f %f ] "; 1 when they scan.
int read_vector(const char* value, float out[3]) {
    // Scanned into a local first, so a malformed line leaves the caller's vector untouched. That
    // is how a bad "sun_vector" line keeps the default direction.
    float v[3];
    if (sscanf(value, " [ %f %f %f ]", &v[0], &v[1], &v[2]) != 3)
        return 0;
    for (float f : v)
        if (!std::isfinite(f))
            return 0;
    memcpy(out, v, sizeof v);
    return 1;
}

// The name of a texture a lighting line gives, when it may be opened; NULL (with a warning) when
// it is refused.
const char* texture_name_of(const char* name) {
    // The name sits in a line buffer on the caller's stack, so it has to be interned before the
    // flare can keep it.
    return track_data_name_ok(name) ? string_intern(name) : nullptr;
}

}  // namespace

void lighting_load(lighting_state* light, const char* path) {
    light->flares.clear();
    // The defaults are written again on each load so that nothing from the last track shows
    // through. The sun array is needed once more below, when the direction read has no usable
    // length.
    const float sun[3] = {1, 1, 1}, colour[3] = {1, 1, 1}, ambient[3] = {0.5f, 0.5f, 0.5f},
                global_ambient[3] = {0.2f, 0.2f, 0.2f};
    memcpy(light->sun_vector, sun, sizeof sun);
    memcpy(light->sun_color, colour, sizeof colour);
    memcpy(light->ambient, ambient, sizeof ambient);
    memcpy(light->global_ambient, global_ambient, sizeof global_ambient);
    memset(light->sky_names, 0, sizeof light->sky_names);
    light->environment_name = nullptr;
    light->fog_density = 0.0f;

    if (data_stream* stream = data_open(path, "rb")) {
        // The position in this table is the slot in sky_names, so the order must match the
        // sky_face enum.
        static const char* const sky_keywords[sky_faces] = {"sky_n", "sky_e", "sky_s", "sky_w", "sky_u"};
        // Elements gather in this flare over several lines until a "flare_point" or "flare_vector"
        // line gives it a place and closes it. Elements with no such line after them are dropped
        // at the end.
        flare building = empty_flare();
        char line[1024];
        while (data_gets(stream, line, sizeof line)) {
            size_t length = strlen(line);
            // Strips "\n" and "\r" alike, so files with either kind of line ending read the same.
            while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
                line[--length] = 0;
            char* keyword = line;
            while (*keyword == ' ' || *keyword == '\t')
                keyword++;
            if (!*keyword)
                continue;
            // The line is split in place: "fog [ 1 1 1 ] 0.01" becomes the keyword "fog" and the
            // value "[ 1 1 1 ] 0.01".
            char* value = keyword;
            while (*value && *value != ' ' && *value != '\t')
                value++;
            // The test keeps the pointer from stepping past the terminator when a keyword stands
            // alone; its value is then an empty string.
            if (*value) {
                *value++ = 0;
                while (*value == ' ' || *value == '\t')
                    value++;
            }
            int sky = -1;
            for (int i = 0; i < sky_faces; i++)
                if (strcmp(keyword, sky_keywords[i]) == 0)
                    sky = i;
            if (strcmp(keyword, "sun_vector") == 0) {
                // The result can be ignored because a failed read leaves the value set before.
                read_vector(value, light->sun_vector);
            } else if (strcmp(keyword, "sun_color") == 0) {
                read_vector(value, light->sun_color);
            } else if (strcmp(keyword, "ambient") == 0) {
                read_vector(value, light->ambient);
            } else if (strcmp(keyword, "global_ambient") == 0) {
                read_vector(value, light->global_ambient);
            } else if (sky >= 0) {
                // A refused name stores null, even over a name from an earlier line, and the face
                // then gets the default picture below.
                light->sky_names[sky] = track_data_name_ok(value) ? data_name_if_present(value) : nullptr;
            } else if (strcmp(keyword, "sky_env") == 0) {
                light->environment_name = track_data_name_ok(value) ? data_name_if_present(value) : nullptr;
            } else if (strcmp(keyword, "flare_element") == 0) {
                // In file order: offset in v[0] and v[1], colour in v[2] to v[4], half size in
                // v[5].
                float v[6];
                // As large as the line buffer, so the 1023 characters the scan allows fit with
                // their terminator.
                char name[1024];
                if (sscanf(value, " [ %f %f ] [ %f %f %f ] %f %1023s", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                           name) == 7 &&
                    building.element_count < flare_elements_max) {
                    bool finite = true;
                    for (float f : v)
                        finite = finite && std::isfinite(f);
                    if (finite) {
                        int e = building.element_count++;
                        building.element_offset[e][0] = v[0];
                        building.element_offset[e][1] = v[1];
                        memcpy(building.element_colour[e], v + 2, 3 * sizeof(float));
                        building.element_half_size[e] = v[5];
                        // A refused texture leaves the name null, but the element still takes its
                        // slot.
                        building.element_texture_name[e] = texture_name_of(name);
                    }
                }
            } else if (strcmp(keyword, "flare_point") == 0 || strcmp(keyword, "flare_vector") == 0) {
                // Tested before the line is read, so a flare beyond the cap ends the reading. The
                // break leaves only the loop: the stream is still closed and the defaults below
                // are still filled in.
                if (light->flares.size() >= size_t(track_object_limit)) {
                    object_limit_warning(path, "flares", track_object_limit);
                    break;
                }
                // The three floats are written through the address of x, so x, y and z must stay
                // next to each other in the struct. When the read fails, the flare keeps its
                // elements for the next closing line.
                if (read_vector(value, &building.x)) {
                    // The character after "flare_" tells the two keywords apart: 'v' for a
                    // direction, 'p' for a position.
                    building.directional = keyword[6] == 'v';
                    light->flares.push_back(building);
                    building = empty_flare();
                }
            } else if (strcmp(keyword, "fog") == 0) {
                float v[4];
                if (sscanf(value, " [ %f %f %f ] %f", &v[0], &v[1], &v[2], &v[3]) == 4 && std::isfinite(v[0]) &&
                    std::isfinite(v[1]) && std::isfinite(v[2]) && std::isfinite(v[3])) {
                    // Copies three components; the fourth of fog_colour keeps its value.
                    memcpy(light->fog_colour, v, 3 * sizeof(float));
                    light->fog_density = v[3];
                }
            } else {
                console_printf("Error reading lighting: Unknown identifier '%.950s'\n", keyword);
                break;
            }
        }
        data_close(stream);
    }

    // A zero (or overflowing) sun vector keeps the default direction rather than dividing by 0.
    float length = length3(light->sun_vector);
    // The negated test also catches a length of NaN. The replacement (1, 1, 1) has length sqrt(3).
    if (!(length > 0.0f) || !std::isfinite(length)) {
        copy3(sun, light->sun_vector);
        length = sqrtf(3.0f);
    }
    const float k = 1.0f / length;
    // Brings the vector to length 1: (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8).
    for (float& c : light->sun_vector)
        c *= k;

    static const char* const default_sky[sky_faces] = {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm", "@sky-w.ppm",
                                                       "@sky-u.ppm"};
    // Placed after the reading so that it also serves a track with no lighting file. A face stays
    // null when its default picture is not there either.
    for (int i = 0; i < sky_faces; i++)
        if (!light->sky_names[i])
            light->sky_names[i] = data_name_if_present(default_sky[i]);
    if (!light->environment_name)
        light->environment_name = data_name_if_present("@sky-env.ppm");
}

void lighting_free(lighting_state* light) {
    // Clearing alone would keep the memory; shrink_to_fit asks for it back.
    light->flares.clear();
    light->flares.shrink_to_fit();
}
