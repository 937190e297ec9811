/*
 * Builds one track_state from a track folder and takes it down again, and keeps the list of track
 * folders in the data directory. A load runs from the terrain through the timing gates, particle
 * billboards, flaggers, billboards and statues to the light, since later steps use the ground, the
 * checkpoint count and the record positions left by earlier ones. Alongside it one digest collects
 * the terrain files, timing gates, statues and collision shapes in a fixed order. track_list_build
 * fills the shared list that the display name lookup and the folder check read, so it has to run
 * before them.
 */
#include "track/track.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/core.h"
#include "platform/jobs.h"
#include "platform/vec.h"
#include "resources/data_stream.h"
#include "resources/ripemd160.h"
#include "resources/util.h"

track_hooks track_loader_hooks = {};
std::vector<track_entry> track_folder_list;

namespace {

// Adapter for object_ground, which carries the terrain as an untyped pointer; the pointer must be
// the one track_ground stored.
float ground_height(const void* t, float x, float z) {
    return terrain_height(static_cast<const terrain*>(t), x, z);
}

// With dir "hills" and name "statues" this gives "@hills/statues".
std::string track_file(const track_state* t, const char* name) {
    return std::string("@") + t->dir + "/" + name;
}

// Feeds a whole file, as the file layer reads it (gzip members inflated), into the digest.
void hash_file(ripemd160_state* digest, const char* path) {
    data_stream* stream = data_open(path, "rb");
    // A file that does not open adds nothing to the digest, and the load goes on.
    if (!stream)
        return;
    unsigned char chunk[16384];
    // Only the bytes just read are hashed, so a short last chunk does not bring in stale buffer
    // content. Zero or a negative count ends the loop.
    for (int got; (got = data_read(stream, chunk, int(sizeof chunk))) > 0;)
        ripemd160_update(digest, chunk, size_t(got));
    data_close(stream);
}

}  // namespace

// The result points into t->ground and copies its extent, so take it after terrain_load and do not
// use it once the track_state is gone.
object_ground track_ground(const track_state* t) {
    return {.height = ground_height, .terrain = &t->ground, .extent = t->ground.extent};
}

shading_light track_shading_light(const lighting_state* light) {
    shading_light s;
    copy3(light->sun_vector, s.sun_vector);
    copy3(light->sun_color, s.sun_color);
    copy3(light->ambient, s.ambient);
    return s;
}

int track_load(track_state* t) {
    if (!t->dir)
        return 0;
    const track_entry* listed = track_list_find(t->dir);
    // The list's string is destroyed by the next track_list_build, so the name is interned rather
    // than pointed to.
    t->long_name = listed ? string_intern(listed->name.c_str()) : t->dir;
    ripemd160_state digest;
    ripemd160_init(&digest);

    // Whatever a failed load left behind goes before the new arrays are made.
    track_objects_free(&t->objects);
    course_free(&t->timing);
    lighting_free(&t->light);
    t->map_name = nullptr;

    if (track_loader_hooks.loading_frame)
        track_loader_hooks.loading_frame("Loading track...");

    // The terrain files go into the digest on a worker while the terrain loads from them: both
    // only read. The data directory is built first so that neither thread builds it.
    std::vector<std::string> terrain_files;
    for (const char* name : {"terrain.hf", "terrain.png", "texturelist", "tilemap", "tileinfo"})
        terrain_files.push_back(track_file(t, name));
    // Captures the digest and the file list by reference: both are locals of track_load, so the
    // job has to end before the function returns.
    const auto hash_terrain_files = [&digest, &terrain_files] {
        for (const std::string& name : terrain_files)
            hash_file(&digest, name.c_str());
    };
    data_dir_build();
    job_handle terrain_digest;
    job_start(&terrain_digest, hash_terrain_files);

    const std::string folder = std::string("@") + t->dir;
    if (debug_level >= 1)
        log_printf("Loading '%s'\n", folder.c_str());
    const int terrain_loaded = terrain_load(&t->ground, folder.c_str());
    // Waits before looking at the result, because the failure return would destroy the digest and
    // the names under the worker. From here on this thread alone adds to the digest, which keeps
    // the order of the files fixed.
    job_wait(&terrain_digest);
    if (!terrain_loaded) {
        // With dir cleared, another track_load returns 0 at once until the caller names a folder
        // again.
        t->dir = nullptr;
        t->long_name = nullptr;
        return 0;
    }
    // Made only now because it copies the extent that terrain_load has set.
    const object_ground ground = track_ground(t);
    track_objects* objects = &t->objects;

    hash_file(&digest, track_file(t, "timing_gates").c_str());
    timing_gates_load(&t->timing, objects, ground, track_file(t, "timing_gates").c_str());

    // The particles take their billboards before the file's are loaded, so they stay below
    // first_file_billboard and are not saved with the track.
    for (int k = 0; k < roost_particle_count; k++)
        t->roost_billboards[k] = billboard_add(objects, ground, 0, 0, 0, 1, 1, nullptr);

    objects->start_flagger = start_flagger_none;
    objects->lap_board_flagger = lap_board_flagger_none;
    // Needs the checkpoint count, so the timing gates have to be loaded first.
    flaggers_load(objects, ground, track_file(t, "flaggers").c_str(), t->timing.checkpoint_count);

    // Marks where the records from the track's own files begin. statues_text and billboards_text
    // start writing here, so anything added by the load itself must come before these two lines.
    objects->first_file_statue = int32_t(objects->statues.size());
    objects->first_file_billboard = int32_t(objects->billboards.size());

    // Billboards, like the flaggers, the lighting and the map picture, stay out of the digest: two
    // tracks that differ only in these have the same hash.
    billboards_load(objects, ground, track_file(t, "billboards").c_str());

    hash_file(&digest, track_file(t, "statues").c_str());
    statues_load(objects, ground, track_file(t, "statues").c_str());

    lighting_load(&t->light, track_file(t, "lighting").c_str());
    t->ground.light = track_shading_light(&t->light);
    t->map_name = data_name_if_present(track_file(t, "map.png").c_str());
    // Runs after the last loader that adds statues, so that the grid covers them all.
    statue_grid_rebuild(objects, t->ground.extent);

    if (track_loader_hooks.editor_start)
        track_loader_hooks.editor_start();

    // Each collision shape once, in order of first use.
    std::set<std::string> hashed;
    for (const statue& s : objects->statues)
        if (s.shape_name && hashed.insert(s.shape_name).second)
            hash_file(&digest, s.shape_name);

    ripemd160_final(&digest);
    memcpy(t->hash, digest.digest, sizeof t->hash);
    return 1;
}

void track_free(track_state* t) {
    log_printf("Deallocating track\n");
    // The editor ends while the track's records still exist.
    if (track_loader_hooks.editor_end)
        track_loader_hooks.editor_end();
    course_free(&t->timing);
    // The objects' release empties the grid cells and frees each statue's shape.
    track_objects_free(&t->objects);
    // A fresh record also puts the file marks and flagger fields back to their initial values.
    t->objects = track_objects{};
    lighting_free(&t->light);
    terrain_free(&t->ground);
    t->map_name = nullptr;
    log_printf("Finished deallocating track\n");
}

std::string track_hash_hex(const track_state* t) {
    std::string text;
    // Two digits and the terminator. "%02x" keeps the leading zero, so byte 10 gives "0a" and the
    // text has a fixed length.
    char pair[3];
    for (unsigned char byte : t->hash) {
        snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

namespace {

// The first line of a track's "desc", or the folder name when it does not open.
std::string track_display_name(const std::string& folder) {
    data_stream* stream = data_open(("@" + folder + "/desc").c_str(), "rb");
    if (!stream)
        return folder;
    std::string name;
    // c is an int so that a 0xff byte in the name is not taken for EOF. Stopping at '\r' too keeps
    // it out of names from files with CRLF line ends. An empty first line gives an empty name, not
    // the folder name.
    for (int c; (c = data_getc(stream)) != EOF && c != '\r' && c != '\n' && c != 0;)
        name += char(c);
    data_close(stream);
    return name;
}

bool ends_with(const std::string& text, const char* suffix) {
    const size_t n = strlen(suffix);
    // The length test comes first because size() - n would wrap for a text shorter than the
    // suffix.
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool lower_less(const track_entry& a, const track_entry& b) {
    return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                        [](char x, char y) {
                                            // tolower is undefined for negative values other than
                                            // EOF, which a plain char above 127 can be; hence the
                                            // casts.
                                            return tolower(static_cast<unsigned char>(x)) <
                                                   tolower(static_cast<unsigned char>(y));
                                        });
}

}  // namespace

int track_list_build() {
    // Clearing the list invalidates every pointer track_list_find has handed out.
    track_folder_list.clear();
    const char* const* names = data_file_names();
    std::set<std::string> seen;
    for (int i = 0; names && names[i]; i++) {
        const std::string name = names[i];
        if (!ends_with(name, "/terrain.hf") && !ends_with(name, "/terrain.hf.gz"))
            continue;
        // The suffixes matched above begin with a slash, so rfind finds one: "a/b/terrain.hf.gz"
        // gives "a/b".
        std::string folder = name.substr(0, name.rfind('/'));
        // An archive member may carry any name; only folders that can be opened are tracks, and a
        // folder holding both the plain and the compressed file is still one track.
        if (data_name_safe(folder.c_str()) && seen.insert(folder).second)
            track_folder_list.push_back({folder, ""});
    }
    for (track_entry& e : track_folder_list)
        e.name = track_display_name(e.folder);
    // Stable, so tracks whose names differ only in case keep the order in which the data files
    // were listed.
    std::stable_sort(track_folder_list.begin(), track_folder_list.end(), lower_less);
    if (debug_level >= 1)
        for (const track_entry& e : track_folder_list)
            log_printf("%s -> %s\n", e.folder.c_str(), e.name.c_str());
    return int(track_folder_list.size());
}

const track_entry* track_list_find(const char* folder) {
    if (!folder)
        return nullptr;
    // The match is exact, case included, and the returned entry lives in the vector, so it lasts
    // only until the list is rebuilt.
    for (const track_entry& e : track_folder_list)
        if (e.folder == folder)
            return &e;
    return nullptr;
}

int track_dir_valid(const char* folder) {
    // An empty list refuses every folder, so nothing is valid before track_list_build has run.
    return folder && data_name_safe(folder) && track_list_find(folder) ? 1 : 0;
}
