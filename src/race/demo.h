// Demo files: the record of a race, a text header naming the track and the recorded riders,
// then one packed rider state per recorded rider per tick. Recording writes them, playback
// reads them back and moves through them by seconds; the time trial's ghost is one too.
//
// File: "QZ05 R timelimit laps gatedrop" (version 4 files are read too, with 26-byte records),
// the track folder, per rider "bike|riding gear|bike texture|wheel texture|helmet" and the
// number plate, every line ending in a line feed; then frames of R records, frame k (tick k)
// at header size + k x R x record size.
//
// What the race calls, and when (the race keeps one demo_state):
// - reset, closing the old race: demo_playback_close, demo_record_close;
// - reset, opening: demo_playback_open (the demo flag; the header's track, riders, time limit,
//   laps and gate drop are in d->playback.header), the empty slots take the demo's riders
//   (demo_rider_bike for the bike name); with the record flag demo_record_open with
//   demo_record_path and a header of the recorded riders (demo_rider_recorded, demo_rider_of);
// - reset, priming (its last frame step) and every tick after the clock has advanced: first
//   demo_record_frame (offline: the recorded riders packed now; online: demo_record_states with
//   the states at tick - 127, from tick 127 on), then, while playing, demo_playback_frame with
//   the replayed riders in slot order, setting each slot's engine-sound gain from the result;
// - the Rewind and Skip keys: demo_seek (the "--accurate-skip" forward skip runs ticks instead);
// - the console's "namedemo": demo_namedemo; shutdown: demo_record_close.
#pragma once

#include <cstdint>
#include <string>

#include "resources/data_stream.h"
#include "sim/rider.h"

struct race_world;

inline constexpr int demo_rider_max = 40;
// Characters of a header line, its line feed included.
inline constexpr int demo_line_max = 1023;
// Ticks after the reset the gate drops when a header does not say (14 s).
inline constexpr int demo_default_gate_drop = 1792;
// Largest time limit and gate drop (24 hours of ticks) and lap count a header may hold.
inline constexpr int demo_tick_limit = 24 * 3600 * 128;
inline constexpr int demo_lap_limit = 1000;
// The recording of every race that is not a time trial.
inline constexpr const char* demo_default_path = "@demos/default.qzdemo";

// One recorded rider as the header names him. Texture names are "@" data names, "" when absent
// (the bike's default).
struct demo_rider_info {
    std::string bike;            // as recorded; demo_rider_bike gives the catalogue name
    std::string number;          // number plate, at most 3 characters
    std::string body_texture;    // riding gear
    std::string bike_texture;
    std::string wheel_texture;
    std::string head_texture;    // helmet
};

// A demo's header.
struct demo_header {
    int version = 5;             // 4 or 5
    int rider_count = 0;         // R, 1..40
    int time_limit = 0;          // ticks, 0 = a lap race
    int laps = -1;               // -1 when the header does not give them: the race keeps its own
    int gate_drop = demo_default_gate_drop;
    std::string track;           // a listed track folder
    demo_rider_info riders[demo_rider_max];
};

// The demo being recorded and the one being played.
struct demo_recording {
    data_stream* file = nullptr;  // open while recording
    std::string path;             // the data name the recording gets when it closes
    std::string save_name;        // set by "namedemo" ("" = none), ".qzdemo" included
    int rider_count = 0;          // records per frame
    int failed = 0;               // a write failed: the recording is dropped at its close
};
struct demo_playback {
    data_stream* file = nullptr;  // open while a demo plays
    demo_header header;
    int record_size = 0;          // 39 or 26
    int64_t header_size = 0;      // bytes before frame 0
    int64_t file_size = -1;       // bytes of the demo, -1 when it cannot seek (a gzip file)
};
struct demo_state {
    demo_recording recording;
    demo_playback playback;
    std::string requested;        // the demo to play next ("" = the default choice)
};

// ---- files and riders ----

// Record bytes of a format version: 39 for 5, 26 for 4, 0 for any other.
int demo_record_size(int version);
// The demo a playback opens: the requested one when set, else the track's best lap in a time
// trial, else the default demo.
std::string demo_playback_path(const char* requested, int time_trial, const char* track_dir);
// The demo a recording writes: the track's last lap in a time trial, else the default demo.
std::string demo_record_path(int time_trial, const char* track_dir);
// Whether a rider of that control kind (0 local, 1 replayed, 2 robot) is recorded: offline the
// local and robot riders, online while spectating the replayed and robot riders, online while
// racing every rider.
int demo_rider_recorded(int control_kind, int online, int spectating);
// The header entry of a rider: its bike, number and the names of the textures it uses (names
// that playback would refuse are left out, so the bike shows its defaults).
demo_rider_info demo_rider_of(const rider* r);
// The catalogue name of a recorded bike name: the old names without a year are the 2008 bikes.
const char* demo_rider_bike(const char* bike);

// ---- the header ----

// The header's text as written, "QZ05 ..." through the last number plate.
std::string demo_header_text(const demo_header* h);
// Reads and checks a header from the start of a stream. 1 with *h and *size (its bytes) filled;
// 0 with *why telling what is wrong: no "QZ" line, fewer than three numbers, a version other
// than 4 or 5, a rider count outside 1..40, a negative or huge time limit, lap count or gate
// drop, a line without its line feed, a track that is not one of the listed track folders, a
// texture name that is not a safe "@" data name, a bike name or plate that is not plain text.
int demo_header_read(data_stream* in, demo_header* h, int64_t* size, std::string* why);

// ---- recording ----

// Starts recording to the data name (in the home folder): the header written to a temporary of
// this recording's own beside it (platform/files.h), which the close renames into place. Closes a recording under way first. 1 on
// success, else 0 with "Can't record demo ..." on the console.
int demo_record_open(demo_state* d, const char* path, const demo_header* h);
// Appends a frame of the riders packed now (count should be the header's R: missing records
// are written empty, surplus ones left out) and flushes it. 0 when not recording or when the
// write failed (said once on the console; the recording is then dropped).
int demo_record_frame(demo_state* d, const rider* const* riders, int count);
// The same with records given (online: the states of the state history), count x 39 bytes.
int demo_record_states(demo_state* d, const uint8_t* states, int count);
// Ends the recording and puts it in place: under "@demos/" + the save name when one is set for
// the default demo (never over an existing demo: then it stays the default demo, said on the
// console), else under its path. A recording whose writes failed is dropped and the old file
// stays. The save name is cleared.
void demo_record_close(demo_state* d);
// 1 while a recording is open.
int demo_recording_open(const demo_state* d);
// The console command "namedemo NAME": while recording (and no demo plays) sets the save name
// (".qzdemo" added) and prints "Demo name updated"; otherwise "Not currently recording a demo",
// "Name too long" or "Bad demo name" (not a plain file name).
void demo_namedemo(demo_state* d, const char* arguments);

// ---- playback ----

// Opens a demo for playback (closing one that plays): 1 when its header is valid; otherwise 0
// with the reason on the console ("Demo '...' refused: ...") and nothing playing.
int demo_playback_open(demo_state* d, const char* path);
// Ends playback.
void demo_playback_close(demo_state* d);
// 1 while a demo plays.
int demo_playing(const demo_state* d);
// Reads one frame: the first min(count, R) records go to the replayed riders in slot order
// (applied in the demo's version with 1 step); gains[i] (may be NULL) becomes 1 for a complete
// record and 0 for a missing one, whose rider stays where it was; the records of demo riders
// without a replayed slot are skipped. Returns the complete records applied.
int demo_playback_frame(demo_state* d, rider* const* replayed, int count, float* gains);
// Moves playback to the start of a frame; 0 (nothing moved) when it is not in the file or the
// file cannot seek.
int demo_playback_seek_frame(demo_state* d, int64_t frame);
// A rider's gates passed after tick t are taken back (while its last passed gate was missed or
// passed after t). 1 when it lost any.
int demo_unpass_gates(rider* r, int tick);
// Moves playback by a signed number of seconds. Call only while a demo plays, nothing is
// recorded and every occupied slot is replayed (riders: those slots in slot order). The target
// tick T = current tick + seconds (not below 0) must have its frame in the file, else nothing
// happens (0). Going back, the riders lose their gates passed after T (*gates_lost set: the
// caller clears its results-final flag). The world's tick becomes T and frames T - 1 and T are
// applied, so the bikes have their velocities and the next tick reads frame T + 1; gains as
// demo_playback_frame. 1 when it moved: the caller takes the tick into its race clock and
// updates the race order.
int demo_seek(demo_state* d, race_world* w, rider* const* riders, int count, float seconds, int* gates_lost,
              float* gains);
