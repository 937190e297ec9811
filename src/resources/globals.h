// Game-wide values that the resource services read but later subsystems own and set.
#pragma once

// Seconds of game time since start, advanced once per frame by the shell.
extern double game_clock;
// 0 normally, 1 with "--debug", 2 with "--super-debug".
extern int debug_level;
