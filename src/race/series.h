// Points series: championships of several events on given tracks against a fixed field of
// numbered robots, defined by ".series" data files, with the player's results in a
// "_standings" file beside each. Moto points add up within a round; at a round's last event the
// riders are ranked and given round points; the standings total the round points.
//
// ".series" file (white space free between items): the title (in double quotes, or one word);
// N and the robots' skill word ("Novice", "Amateur", anything else Expert); N robot number
// plates; the event count E; E events, each a name (quoted or a word), a listed track folder,
// minutes and laps, 40 moto points by finishing position and 40 round points by round position
// (a non-zero first round point marks the last event of a round).
// "_standings" file: one line per completed event holding the N + 1 finishing positions (1 is
// the winner) of robots 0..N-1 and the player (rider N), each followed by a space.
//
// What the race calls: series_load_all at start-up; series_record_event when a race's results
// become final, at every reset and at shutdown, with the order (final when the results are,
// else live) as series_finisher entries.
#pragma once

#include <string>
#include <vector>

#include "resources/data_stream.h"

inline constexpr int series_rider_max = 40;  // robots and the player
inline constexpr int series_robot_max = 39;
inline constexpr int series_point_count = 40;
// Bounds on what a file may say; anything beyond makes it malformed.
inline constexpr int series_event_max = 1000;
inline constexpr int series_minutes_max = 24 * 60;
inline constexpr int series_laps_max = 1000;
inline constexpr int series_points_max = 1000000;  // of either sign
inline constexpr int series_plate_max = 9999999;   // a rider's number has at most 7 characters

// One event (moto) of a series.
struct series_event {
    std::string name;
    int track = -1;                            // index into track_folder_list
    int minutes = 0, laps = 0;
    int moto_points[series_point_count] = {};  // entry p: points for finishing position p + 1
    int round_points[series_point_count] = {}; // entry p: points for round position p + 1
    int finishing[series_rider_max] = {};      // per series rider, 0-based (N = last), once completed
    int round_positions[series_rider_max] = {};// per series rider at a round's last event, else -1
};

// A series: riders 0..N-1 are the robots in file order, rider N the player.
struct series {
    std::string title;
    std::string file;                          // its data name, "@....series"
    std::string standings;                     // the standings' data name, file + "_standings"
    int skill = 2;                             // robots' skill: 0 Novice, 1 Amateur, 2 Expert
    int robot_count = 0;                       // N, 0..39
    int plates[series_robot_max] = {};
    std::vector<series_event> events;
    int completed = 0;                         // events with results, from the first
};

// The counted event under way: which series and event a finished race is recorded in.
struct series_counted {
    int series = -1;                           // index in the list, -1 = none
    int event = -1;
};

// One entry of a race order as the series sees it.
struct series_finisher {
    const char* number;                        // the rider's number plate text
    int local;                                 // the player (control kind 0)
    int counts;                                // for the player: his place counts (the results
                                               // are final, or he finished without a cut-track
                                               // penalty); a player who does not count is last
};

// Reads a ".series" file from a stream into *s (file names untouched); 1 when complete, else 0
// with *why saying how far it got.
int series_parse(data_stream* in, series* s, std::string* why);
// Reads a standings file: each line's N + 1 positions for the events in order; reading stops at
// the first line short of them or holding a position outside 1..N + 1. Sets and returns the
// completed events.
int series_read_standings(series* s, data_stream* in);
// The standings file's text of the completed events.
std::string series_standings_text(const series* s);
// Recomputes every completed event's round positions (and -1 for the others).
void series_compute_rounds(series* s);
// Loads one series by data name: file, standings (absent = nothing completed) and rounds.
int series_load(const char* data_name, series* s);
// Loads every data file ending in ".series" that parses, in name order; the count.
int series_load_all(std::vector<series>* list);
// Records the results of the counted event when it is its series' next one: every rider last,
// then in order the player (when he counts) and each robot found by plate take the places from
// the first; the completed count grows, the rounds are recomputed and the standings file is
// rewritten (through a temporary file; a failure is said on the console). counted is cleared
// in any case. 1 when recorded.
int series_record_event(std::vector<series>* list, series_counted* counted, const series_finisher* order, int count);
// The standings: per rider the total of its round points over completed rounds, and the
// riders in standings order (total descending, then the better place in the last completed
// round, then the lower rider number).
void series_standings(const series* s, int totals[series_rider_max], int order[series_rider_max]);
