// The loaded track as a whole: loading a track folder into the terrain, the course, the objects
// and the light, the digest of the files that decide how it rides, releasing it again, and the
// list of track folders found in the data directory with the check that a name from outside
// (a demo, the server) is one of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "track/course.h"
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

// The folder name of the current track (interned), NULL when none is loaded.
extern const char* track_dir;
// The display name from the track list, or track_dir itself when it is not listed.
extern const char* track_long_name;
// The program's one terrain record.
extern terrain track_terrain;
// The course from "timing_gates".
extern course track_course;
// Statues, billboards, flaggers and the statue grid.
extern track_objects track_object_set;
// The billboard index of each thrown-dirt particle, for the roost particle table.
extern int32_t track_roost_billboards[roost_particle_count];
// The overview picture "map.png", 0 when absent.
extern uint32_t track_map_texture;
// RIPEMD-160 of the files that decide how the track rides.
extern unsigned char track_hash[20];

// The ground the objects of the loaded track stand on.
object_ground track_ground();
// Loads track_dir; 1 on success. Only a terrain failure returns 0, with track_dir and
// track_long_name cleared.
int track_load();
// Releases everything of the loaded track; safe after a failed load and when nothing is loaded.
void track_free();
// The track hash as 40 lowercase hex digits.
std::string track_hash_hex();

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
