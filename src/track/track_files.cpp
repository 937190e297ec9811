// The text of the track files the game writes back: timing gates, statues, billboards and
// decals. Each saver writes what its reader reads back as the same records. Kept apart from the
// readers, which load textures and models, so that the data tools format these files with the
// game's own code without linking any of that.
#include <string>

#include "platform/core.h"
#include "track/course.h"
#include "track/statue.h"
#include "track/terrain.h"

// Writes up to four sections, each under its own header line; a section with nothing in it is left
// out, header included.
std::string timing_gates_text(const course* c) {
    std::string text;
    if (c->start_gate_count > 0) {
        text += "startinggate:\n";
        // The second bound keeps the loop inside the fixed gate array should the count be larger.
        for (int i = 0; i < c->start_gate_count && i < start_gate_max; i++) {
            const start_gate& g = c->start_gates[i];
            text_append_printf(&text, "[%f %f %f] %f\n", g.x, g.y, g.z, g.heading);
        }
    }
    if (c->checkpoint_count > 0) {
        text += "checkpoints:\n";
        for (const checkpoint& k : c->checkpoints)
            text_append_printf(&text, "%f [%f %f %f] [%f %f %f]\n", k.radius, k.x, k.y, k.z, k.direction_x,
                               k.direction_y, k.direction_z);
    }
    // Both laps share lap_sequence, the first lap's checkpoints in front. With counts 3 and 2 and
    // the sequence 0 1 2 1 2, "firstlap:" gets "0 1 2 " and "normallap:" gets "1 2 ". A count that
    // reaches past the end drops its section instead of reading beyond the vector.
    const int32_t first = c->first_lap_count, normal = c->normal_lap_count;
    if (first > 0 && size_t(first) <= c->lap_sequence.size()) {
        text += "firstlap:\n";
        for (int32_t i = 0; i < first; i++)
            text_append_printf(&text, "%d ", int(c->lap_sequence[size_t(i)]));
        text += "\n";
    }
    if (normal > 0 && size_t(first) + size_t(normal) <= c->lap_sequence.size()) {
        text += "normallap:\n";
        for (int32_t i = 0; i < normal; i++)
            text_append_printf(&text, "%d ", int(c->lap_sequence[size_t(first + i)]));
        text += "\n";
    }
    return text;
}

std::string statues_text(const track_objects* objects) {
    std::string text;
    // Starts at the first statue that came from the file. A negative mark counts as 0, since
    // converted to size_t it would be a huge index and nothing would be written.
    for (size_t i = size_t(objects->first_file_statue < 0 ? 0 : objects->first_file_statue);
         i < objects->statues.size(); i++) {
        const statue& s = objects->statues[i];
        // Fields are separated by spaces and the texture has no placeholder, so a statue without
        // one gets no line.
        if (!s.texture_name)
            continue;
        text_append_printf(&text, "[%f %f %f] %f %s %s %s\n", s.x, s.height_above_ground, s.z, s.heading,
                           s.model_name ? s.model_name : "NULL", s.texture_name,
                           s.shape_name ? s.shape_name : "null");
    }
    return text;
}

std::string billboards_text(const track_objects* objects) {
    std::string text;
    // Skips the thrown-dirt billboards and any others made before the file was loaded.
    for (size_t i = size_t(objects->first_file_billboard < 0 ? 0 : objects->first_file_billboard);
         i < objects->billboards.size(); i++) {
        const billboard& b = objects->billboards[i];
        if (!b.texture_name)
            continue;
        text_append_printf(&text, "[%f %f %f] %f %f ", b.x, b.height_above_ground, b.z, b.size, b.aspect);
        // White is the default and is not written. Another colour goes in front of the texture
        // name: 255, 128, 0 with "x.png" gives "#ff8000#x.png".
        if (b.r != 255 || b.g != 255 || b.b != 255)
            text_append_printf(&text, "#%02x%02x%02x#%s\n", b.r, b.g, b.b, b.texture_name);
        else
            text_append_printf(&text, "%s\n", b.texture_name);
    }
    return text;
}

std::string decals_text(const decal* decals, int count) {
    std::string text;
    for (int k = 0; k < count; k++) {
        const decal& d = decals[k];
        // Unlike statues and billboards, decals have no file mark: the whole array is written,
        // apart from entries without a texture.
        if (d.texture_name)
            text_append_printf(&text, "[%f %f] %f %f %f %s\n", d.x, d.z, d.angle, d.size, d.aspect, d.texture_name);
    }
    return text;
}
