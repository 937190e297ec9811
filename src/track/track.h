// The loaded track as a whole: loading a track folder into the terrain, the course, the objects
// and the light, the digest of the files that decide how it rides, releasing it again, and the
// list of track folders found in the data directory with the check that a name from outside
// (a demo, the server) is one of them. The load reads data only and makes no GL call; what the
// track looks like is loaded from this record by render/track_visual.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "track/course.h"
#include "track/lighting.h"
#include "track/statue.h"
#include "track/terrain.h"

// Billboards reserved for the thrown-dirt particles at every load.
inline constexpr int roost_particle_count = 2000;

// Calls the loader makes into parts of the game that sit above the track; each may be NULL.
struct track_hooks {
    // Draws one loading-screen frame with the text, when a frame can be begun.
    void (*loading_frame)(const char* text);
    // Set only while the editor is enabled ("--editor"): start it on the loaded track, end it.
    void (*editor_start)();
    void (*editor_end)();
};
extern track_hooks track_loader_hooks;

// A loaded track: its folder, the terrain, the course, the objects, the light and the digest of
// the files that decide how it rides. The race world holds the program's one; tools and tests
// make their own.
struct track_state {
    const char* dir;         // folder name (interned), NULL when none is loaded
    const char* long_name;   // display name from the track list, or dir when it is not listed
    terrain ground;          // the terrain record
    course timing;           // the course from "timing_gates"
    track_objects objects;   // statues, billboards, flaggers and the statue grid
    lighting_state light;    // from "lighting"; the terrain's shading light is taken from it
    int32_t roost_billboards[roost_particle_count];  // billboard of each thrown-dirt particle
    const char* map_name;    // "@" + dir + "/map.png" (interned) when the overview picture is there
    unsigned char hash[20];  // RIPEMD-160 of the files that decide how the track rides
};

// The ground the objects of a loaded track stand on.
object_ground track_ground(const track_state* t);
// The light a track's shading is computed with: the sun, its colour and the ambient light.
shading_light track_shading_light(const lighting_state* light);
// Loads the folder t->dir; 1 on success. Only a terrain failure returns 0, with dir and long_name
// cleared.
int track_load(track_state* t);
// Releases everything of a loaded track (dir stays); safe after a failed load and when nothing
// is loaded.
void track_free(track_state* t);
// The track hash as 40 lowercase hex digits.
std::string track_hash_hex(const track_state* t);

// One track found in the data directory.
struct track_entry {
    std::string folder;  // the data name of its folder
    std::string name;    // first line of its "desc", else the folder name
};
// The listed tracks, sorted by display name ignoring case.
extern std::vector<track_entry> track_folder_list;

// Fills track_folder_list from the data directory: every folder holding "terrain.hf" or
// "terrain.hf.gz", listed once. Returns the number of tracks.
int track_list_build();
// The listed track whose folder is exactly folder, or NULL.
const track_entry* track_list_find(const char* folder);
// 1 when a track folder named from outside (a demo header, a server message) may be loaded:
// a safe data name and exactly one of the listed folders. 0 otherwise.
int track_dir_valid(const char* folder);
