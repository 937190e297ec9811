// The terrain record: surface queries, loading, saving, freeing and the per-frame upkeep.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/core.h"
#include "platform/jobs.h"
#include "resources/data_stream.h"
#include "resources/image.h"
#include "resources/ripemd160.h"
#include "resources/util.h"
#include "track/bounds.h"
#include "track/terrain.h"
#include "track/terrain_internal.h"

namespace {

// Coordinates are pulled into this many samples around the map before they become indices.
constexpr float index_limit = 65536.0f;

// Corner indices of the triangle under (x, z) and the weights of its two edges.
struct triangle_corners {
    int c0, c1, r0, r1;
    float a, b;
};

triangle_corners locate(const terrain* t, float x, float z) {
    const float inverse = 1.0f / t->spacing;
    const float limit = index_limit + float(t->samples_per_side);
    const float fx = clamp_for_index(x * inverse, limit);
    const float fz = clamp_for_index(z * inverse, limit);
    const int ix = int(std::floor(fx));
    const int iz = int(std::floor(fz));
    const float u = fx - float(ix);
    const float v = fz - float(iz);
    triangle_corners c;
    if ((ix ^ iz) & 1) {
        c.c0 = ix;
        c.c1 = ix + 1;
        c.a = u;
    } else {
        c.c0 = ix + 1;
        c.c1 = ix;
        c.a = 1.0f - u;
    }
    c.r0 = iz;
    c.r1 = iz + 1;
    c.b = v;
    if (c.a + c.b > 1.0f) {
        std::swap(c.c0, c.c1);
        std::swap(c.r0, c.r1);
        c.a = 1.0f - c.a;
        c.b = 1.0f - c.b;
    }
    return c;
}

// Resets the fields that say what a load made, as after terrain_free.
void empty_record(terrain* t) {
    t->heights = nullptr;
    t->lod_radius = nullptr;
    t->lod_radius_next = nullptr;
    t->shading = nullptr;
    t->shadows = nullptr;
    t->tilemap = nullptr;
    t->dirty_pieces = nullptr;
    t->decals = growable_array{};
    for (auto& row : t->decal_grid)
        for (auto& bucket : row)
            bucket = growable_array{};
    t->decal_scratch[0] = t->decal_scratch[1] = growable_array{};
    t->ground_change_count = 0;
    memset(t->tile_texture_names, 0, sizeof t->tile_texture_names);
    t->pieces_per_side = 0;
    t->depth = 0;
    t->samples_per_side = 0;
    t->tile_count = 0;
    t->modified = 0;
    t->edit_lock = 0;
}

int fail(terrain* t) {
    terrain_free(t);
    return 0;
}

// The level-of-detail pass of a load while it runs on a worker (its handle waits at scope end).
struct background_pass {
    job_handle job;
    int finish() {
        job_wait(&job);
        // The load's scratch (decoded files, the pass's errors) was freed on two threads into
        // the allocator's free lists; hand those pages back rather than carry them all race.
        malloc_trim(0);
        return 1;
    }
};

void whole_lod_pass(void* t) { terrain_lod_errors(static_cast<terrain*>(t), INT_MAX); }

int fail(terrain* t, background_pass* pass) {
    pass->finish();
    return fail(t);
}

// Reads P x P inline samples as (low, high) byte pairs; false when the file is short.
bool read_inline_samples(terrain* t, data_stream* stream, ripemd160_state* digest, float low, float high) {
    const int p = t->samples_per_side;
    const int64_t count = int64_t(p) * p;
    std::vector<unsigned char> bytes(size_t(count) * 2);
    if (data_read(stream, bytes.data(), int(bytes.size())) != int(bytes.size()))
        return false;
    if (digest)
        ripemd160_update(digest, bytes.data(), bytes.size());
    const float range = high - low;
    for (int64_t k = 0; k < count; k++) {
        const unsigned v = bytes[2 * k] | unsigned(bytes[2 * k + 1]) << 8;
        t->heights[k] = range * float(v) * (1.0f / 65535.0f) + low;
    }
    return true;
}

// Reads "terrain.png"; an unreadable image leaves a flat terrain at the lowest height.
void read_png_samples(terrain* t, ripemd160_state* digest, float low, float high) {
    const int p = t->samples_per_side;
    const std::string name = std::string(t->track_path) + "/terrain.png";
    uint16_t* pixels = nullptr;
    int width = 0, height = 0;
    if (!png_read_gray16(name.c_str(), &pixels, &width, &height)) {
        console_print("Can't read 'terrain.png': the terrain is flat");
        for (int64_t k = 0; k < int64_t(p) * p; k++)
            t->heights[k] = low;
        return;
    }
    const float range = high - low;
    // The digest takes each row's (low, high) byte pairs at once.
    std::vector<unsigned char> pairs(size_t(p) * 2);
    for (int j = 0; j < p; j++) {
        const uint16_t* row = pixels + int64_t(std::min(j, height - 1)) * width;
        for (int i = 0; i < p; i++) {
            const unsigned v = row[std::min(i, width - 1)];
            pairs[2 * size_t(i)] = (unsigned char)(v & 0xff);
            pairs[2 * size_t(i) + 1] = (unsigned char)(v >> 8);
            t->heights[int64_t(j) * p + i] = range * float(v) * (1.0f / 65535.0f) + low;
        }
        if (digest)
            ripemd160_update(digest, pairs.data(), pairs.size());
    }
    free(pixels);
}

// Reads the decals file into a fresh list and index.
void read_decals(terrain* t, data_stream* stream) {
    growable_array_init(&t->decals, sizeof(decal));
    growable_array_init(&t->decal_scratch[0], sizeof(int32_t));
    growable_array_init(&t->decal_scratch[1], sizeof(int32_t));
    for (auto& row : t->decal_grid)
        for (auto& bucket : row)
            growable_array_init(&bucket, sizeof(int32_t));
    char name[1024];
    float x, z, angle, size, aspect;
    int32_t entries = 0;
    std::map<std::string, const char*> present;  // interned name, NULL when not there
    while (data_scanf(stream, "[ %f %f ] %f %f %f %1023s ", &x, &z, &angle, &size, &aspect, name) == 6) {
        if (++entries > track_object_limit) {
            object_limit_warning((std::string(t->track_path) + "/decals").c_str(), "decals", track_object_limit);
            break;
        }
        if (!std::isfinite(x) || !std::isfinite(z) || !std::isfinite(angle) || !std::isfinite(size) ||
            !std::isfinite(aspect))
            continue;
        // Track files name textures inside the data folders only.
        if (name[0] != '@' || !data_name_safe(name + 1))
            continue;
        // A decal whose picture is not there is left out; each picture is looked for once.
        auto known = present.find(name);
        if (known == present.end())
            known = present.emplace(name, data_name_if_present(name)).first;
        const char* texture_name = known->second;
        if (!texture_name)
            continue;
        const decal d = {.texture_name = texture_name,
                         .x = x,
                         .z = z,
                         .angle = angle,
                         .size = size,
                         .aspect = aspect,
                         .sine = std::sin(angle),
                         .cosine = std::cos(angle)};
        growable_array_append(&t->decals, &d);
    }
    decal_index_rebuild(t);
}

// One file of a save: written to a temporary of its own (data_create), renamed into place
// once all are written.
struct save_file {
    std::string name;     // file name in the track folder
    data_stream* stream;  // the save, finished once written
};

// Discards every file of a save: their temporaries go, the saved files stay.
void remove_temporaries(const std::vector<save_file>& files) {
    for (const save_file& f : files)
        data_close(f.stream);
}

// Opens the save of one file; reports "Can't open" on failure.
data_stream* save_open(terrain* t, std::vector<save_file>* files, const char* name) {
    data_stream* stream = data_create((std::string(t->track_path) + "/" + name).c_str());
    if (!stream) {
        console_printf("Can't open '%s'", name);
        return nullptr;
    }
    files->push_back({name, stream});
    return stream;
}

// Finishes a written file; false (reported) when any write failed.
bool save_close(data_stream* stream, bool ok, const char* name) {
    if (!data_finish(stream))
        ok = false;
    if (!ok)
        console_printf("Error writing '%s'", name);
    return ok;
}

bool write_ppm(terrain* t, std::vector<save_file>* files, const char* name, bool doubled) {
    data_stream* stream = save_open(t, files, name);
    if (!stream)
        return false;
    const int p = t->samples_per_side;
    bool ok = data_printf(stream, "P6\n%d %d\n255\n", p, p) > 0;
    const size_t count = size_t(p) * p * 3;
    std::vector<unsigned char> bytes(t->shading, t->shading + count);
    if (doubled)
        for (unsigned char& b : bytes)
            b = (unsigned char)std::min(255, b * 2);
    ok = ok && data_write(stream, bytes.data(), int(count)) == int(count);
    return save_close(stream, ok, name);
}

}  // namespace

float terrain_height(const terrain* t, float x, float z) {
    const triangle_corners c = locate(t, x, z);
    const float h0 = sample_clamped(t, c.c0, c.r0);
    const float h1 = sample_clamped(t, c.c1, c.r0);
    const float h2 = sample_clamped(t, c.c0, c.r1);
    return h0 + c.a * (h1 - h0) + c.b * (h2 - h0);
}

void terrain_normal(const terrain* t, float x, float z, float normal[3]) {
    const triangle_corners c = locate(t, x, z);
    const float h0 = sample_clamped(t, c.c0, c.r0);
    const float h1 = sample_clamped(t, c.c1, c.r0);
    const float h2 = sample_clamped(t, c.c0, c.r1);
    const float e1[3] = {float(c.c1 - c.c0) * t->spacing, h1 - h0, 0.0f};
    const float e2[3] = {0.0f, h2 - h0, float(c.r1 - c.r0) * t->spacing};
    normal[0] = e1[1] * e2[2] - e1[2] * e2[1];
    normal[1] = e1[2] * e2[0] - e1[0] * e2[2];
    normal[2] = e1[0] * e2[1] - e1[1] * e2[0];
    if (normal[1] < 0.0f)
        for (int k = 0; k < 3; k++)
            normal[k] = -normal[k];
}

data_stream* track_file_open(const char* folder, const char* name, const char* mode, int required) {
    const std::string joined = std::string(folder) + "/" + name;
    data_stream* stream = data_open(joined.c_str(), mode);
    if (!stream && required)
        console_printf("Can't open '%.950s'", joined.c_str());
    return stream;
}

const char* data_name_if_present(const char* name) {
    data_stream* stream = data_open(name[0] == '!' ? name + 1 : name, "rb");
    if (!stream)
        return nullptr;
    data_close(stream);
    return string_intern(name);
}

int terrain_load(terrain* t, const char* track_path) {
    // A record still holding a track gives it up first rather than leaking it.
    terrain_free(t);
    snprintf(t->track_path, sizeof t->track_path, "%s", track_path);

    data_stream* hf = track_file_open(track_path, "terrain.hf", "rb", 1);
    if (!hf)
        return 0;
    int depth = 0;
    float spacing = 0, low = 0, high = 0;
    const int scanned = data_scanf(hf, "%d %f %f %f ", &depth, &spacing, &low, &high);
    // Depth and spacing bound every allocation and index below; refuse what they cannot hold.
    if (scanned < 4 || depth < terrain_depth_min || depth > terrain_depth_max || !std::isfinite(spacing) ||
        !(spacing >= terrain_spacing_min && spacing <= terrain_spacing_max) || !std::isfinite(low) ||
        !std::isfinite(high)) {
        console_print("Bad height field parameters");
        console_print("Error reading heights");
        data_close(hf);
        return 0;
    }
    // Finite ends can still be far enough apart that their difference, and so every sample, is
    // infinite.
    const std::string hf_name = std::string(track_path) + "/terrain.hf";
    range_report report = range_report_start(hf_name.c_str());
    low = range_clamp(&report, "lowest height", low, track_height_range);
    high = range_clamp(&report, "highest height", high, track_height_range);
    range_report_finish(&report);
    const int marker = data_getc(hf);

    const int p = (1 << (depth + 1)) + 1;
    t->depth = depth;
    t->spacing = spacing;
    t->samples_per_side = p;
    t->tile_size = 2.0f * spacing;
    t->extent = float(1 << (depth + 1)) * spacing;
    t->lod_tolerance = lod_tolerance_default;
    t->light = shading_light_default;
    t->height_max = high;
    t->height_min = low;
    t->heights_generation = 1;
    t->lod_partial_max = 0;
    t->lod_generation = 0;
    t->lod_budget = 0;
    t->lod_level = depth;
    t->lod_column = t->lod_row = t->lod_half = t->lod_scan_row = 0;
    const int64_t nodes = lod_offset(depth + 1);
    t->heights = (float*)xcalloc(size_t(p) * p, sizeof(float));

    // The samples' digest is only ever logged, so it is taken only when it will be.
    ripemd160_state digest;
    ripemd160_init(&digest);
    ripemd160_state* logged = debug_level >= 2 ? &digest : nullptr;
    if (marker == ':') {
        if (!read_inline_samples(t, hf, logged, low, high)) {
            console_print("Error reading heights");
            data_close(hf);
            return fail(t);
        }
    } else {
        read_png_samples(t, logged, low, high);
    }
    if (logged) {
        ripemd160_final(&digest);
        char hex[41];
        for (int k = 0; k < 20; k++)
            snprintf(hex + 2 * k, 3, "%02x", digest.digest[k]);
        log_printf("%s\n", hex);
    }

    // The set being computed exists only while a pass is under way (terrain_lod_errors makes it).
    t->lod_radius = (float*)xcalloc(size_t(nodes), sizeof(float));
    // The pass runs beside the rest of the load, which touches neither the heights nor the radii;
    // the load returns only once it is done.
    background_pass pass;
    job_start(&pass.job, whole_lod_pass, t);
    data_close(hf);

    // Shading: the stored half-intensity bytes, else the full-intensity file halved.
    bool halve = false;
    data_stream* shading = track_file_open(track_path, "shadingx2.ppm", "rb", 0);
    if (!shading) {
        shading = track_file_open(track_path, "shading.ppm", "rb", 1);
        if (!shading)
            return fail(t, &pass);
        halve = true;
    }
    int width = 0, height = 0;
    // Only level 0 is ever read: the pieces presentation uploads are built from it.
    const int read = image_read_rgb_base(shading, &t->shading, &width, &height);
    data_close(shading);
    if (!read) {
        t->shading = nullptr;
        console_print("Error reading shading");
        return fail(t, &pass);
    }
    if (width != p || height != p) {
        console_printf("Bad shading dimensions (%dx%d)", width, height);
        return fail(t, &pass);
    }
    if (halve)
        for (int64_t k = 0; k < int64_t(p) * p * 3; k++)
            t->shading[k] >>= 1;

    if (data_stream* tileinfo = track_file_open(track_path, "tileinfo", "rb", 0)) {
        tileinfo_parse(t, tileinfo);
        data_close(tileinfo);
    } else if (data_stream* list = track_file_open(track_path, "texturelist", "rb", 1)) {
        texturelist_read(t, list);
        data_close(list);
    } else {
        return fail(t, &pass);
    }
    // With no tile every tile index would be -1.
    if (t->tile_count < 1) {
        console_print("No ground tiles in the tile table");
        return fail(t, &pass);
    }

    data_stream* tilemap = track_file_open(track_path, "tilemap", "rb", 1);
    if (!tilemap)
        return fail(t, &pass);
    const int tiles = 1 << (2 * depth);
    t->tilemap = (unsigned char*)xmalloc(size_t(tiles));
    const int got = data_read(tilemap, t->tilemap, tiles);
    data_close(tilemap);
    // A short map would leave tiles undefined.
    if (got != tiles) {
        console_print("Error reading tilemap");
        return fail(t, &pass);
    }
    for (int k = 0; k < tiles; k++)
        if (t->tilemap[k] > t->tile_count - 1)
            t->tilemap[k] = (unsigned char)(t->tile_count - 1);

    const int w = ((1 << (depth + 1)) / 64 + 6) / 7;
    t->pieces_per_side = w;
    t->dirty_pieces = (unsigned char*)xcalloc(size_t(w * w + 7) / 8, 1);
    if (debug_level >= 1)
        log_printf("%dx%d low detail textures needed for %dx%d field\n", w, w, p, p);

    if (data_stream* shadows = track_file_open(track_path, "shadows.pgm", "rb", 0)) {
        const int ok = pgm_read(shadows, &t->shadows, &width, &height);
        data_close(shadows);
        if (!ok) {
            t->shadows = nullptr;
            console_print("Error reading shadows");
            return fail(t, &pass);
        }
        if (width != p || height != p) {
            // The console too: a failed load must say why.
            console_printf("Bad shadow dimensions (%dx%d)", width, height);
            return fail(t, &pass);
        }
        for (int64_t k = 0; k < int64_t(p) * p; k++)
            t->shadows[k] = (unsigned char)(255 - t->shadows[k]);
    } else {
        t->shadows = (unsigned char*)xcalloc(size_t(p) * p, 1);
    }

    data_stream* decals = track_file_open(track_path, "decals", "rb", 0);
    if (!decals)
        return pass.finish();
    read_decals(t, decals);
    data_close(decals);
    // Nothing of a fresh load counts as changed: presentation makes the whole ground anew.
    t->ground_change_count = 0;
    return pass.finish();
}

void terrain_free(terrain* t) {
    if (t->decals.data) {
        growable_array_free(&t->decals);
        growable_array_free(&t->decal_scratch[0]);
        growable_array_free(&t->decal_scratch[1]);
        for (auto& row : t->decal_grid)
            for (auto& bucket : row)
                growable_array_free(&bucket);
    }
    free(t->shadows);
    free(t->dirty_pieces);
    free(t->tilemap);
    free(t->shading);
    free(t->heights);
    free(t->lod_radius);
    free(t->lod_radius_next);
    empty_record(t);
}

int terrain_save(terrain* t) {
    if (!t->heights)
        return 0;
    const int p = t->samples_per_side;
    const int64_t count = int64_t(p) * p;
    float lo = t->heights[0], hi = t->heights[0];
    for (int64_t k = 1; k < count; k++) {
        lo = std::min(lo, t->heights[k]);
        hi = std::max(hi, t->heights[k]);
    }
    t->height_min = lo;
    t->height_max = hi;

    // Every file goes to a temporary first; only when all are written are they renamed, so a
    // failure never leaves a header whose range does not match the samples beside it.
    std::vector<save_file> files;
    auto abandon = [&files]() {
        remove_temporaries(files);
        return 0;
    };
    data_stream* stream = save_open(t, &files, "terrain.hf");
    if (!stream)
        return abandon();
    if (!save_close(stream, data_printf(stream, "%d %f %f %f\n", t->depth, t->spacing, lo, hi) > 0, "terrain.hf"))
        return abandon();

    std::vector<uint16_t> samples(size_t(count), 0);
    if (hi > lo)
        for (int64_t k = 0; k < count; k++)
            samples[k] = uint16_t((t->heights[k] - lo) / (hi - lo) * 65535.0f + 0.5f);
    stream = save_open(t, &files, "terrain.png");
    if (!stream || !save_close(stream, png_write_gray16_to(stream, samples.data(), p, p) != 0, "terrain.png"))
        return abandon();

    if (!write_ppm(t, &files, "shading.ppm", true) || !write_ppm(t, &files, "shadingx2.ppm", false))
        return abandon();

    stream = save_open(t, &files, "tilemap");
    if (!stream)
        return abandon();
    const int tiles = 1 << (2 * t->depth);
    if (!save_close(stream, data_write(stream, t->tilemap, tiles) == tiles, "tilemap"))
        return abandon();

    if (t->decals.data) {
        stream = save_open(t, &files, "decals");
        if (!stream)
            return abandon();
        const std::string text = decals_text(static_cast<const decal*>(t->decals.data), t->decals.count);
        const bool ok = text.size() <= size_t(INT32_MAX) &&
                        data_write(stream, text.data(), int(text.size())) == int(text.size());
        if (!save_close(stream, ok, "decals"))
            return abandon();
    }

    for (size_t k = 0; k < files.size(); k++) {
        if (!data_commit(files[k].stream)) {
            console_printf("Can't rename '%s'", files[k].name.c_str());
            files.erase(files.begin(), files.begin() + long(k) + 1);
            return abandon();
        }
    }
    return 1;
}

void terrain_update(terrain* t) {
    if (!t->heights)
        return;
    terrain_lod_errors(t, 1000);
}

void terrain_update_all(terrain* t) {
    if (!t->heights)
        return;
    terrain_lod_errors(t, INT_MAX);
}

int terrain_tile_at(const terrain* t, float x, float z) {
    const int n = 1 << t->depth;
    const float scale = 0.5f / t->spacing;
    const int tx = int(std::max(0.0f, std::min(clamp_for_index(x * scale, float(n)), float(n - 1))));
    const int tz = int(std::max(0.0f, std::min(clamp_for_index(z * scale, float(n)), float(n - 1))));
    return t->tilemap[tz * n + tx];
}
