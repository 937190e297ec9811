// Common services: the game clock, the console print, allocation that never fails, the string
// pool, heap sort, skin lists, the Mersenne Twister, the shared 15-bit rand and suffix replacement.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core.h"

// Seconds of game time since start, advanced once per frame by the shell.
extern double game_clock;

inline constexpr int console_lines = 1000;
inline constexpr int console_line_size = 128;
inline constexpr int console_shown_max = 5;

// The console ring and the lines shown on the HUD.
struct console_ring {
    char lines[console_lines][console_line_size];
    int next;          // the line written next, 0..999
    int shown;         // most recent lines on the HUD, 0..5
    double expiry;     // game_clock time when one shown line is retired
};
extern console_ring console;

// The one message sink: a log line, a ring line (cut to 127 characters) and a HUD line for 2 s.
void console_print(const char* message);
// printf-style console_print (the text is formatted first, then printed as one message).
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Once now (game_clock) has passed the expiry: one shown line fewer, the next expiry 5 s later.
// Called once per frame.
void console_expire(double now);
// Empties the ring and the shown lines.
void console_clear();

// malloc that never returns NULL: out of memory closes the devices, shows "Out of virtual
// memory" and exits with status 1.
void* xmalloc(size_t size);
// Zeroed xmalloc of count elements of size bytes; a product that overflows is fatal like a
// failed allocation, never a smaller block.
void* xcalloc(size_t count, size_t size);
// realloc that never returns NULL.
void* xrealloc(void* block, size_t size);
// A fresh xmalloc'd copy of a text.
char* xstrdup(const char* text);
// The fatal out-of-memory path itself.
[[noreturn]] void out_of_memory();

// The pooled copy of a text (linear search, appended when new; never freed).
const char* string_pool_intern(const char* text);

// Sorts count elements in place, ascending; compare(a, b) > 0 means a belongs after b.
void heap_sort(void* base, size_t count, size_t element_size, int (*compare)(const void*, const void*));

// Fills a skin list, two index-aligned arrays of const char* (paths: "@" data names, the first
// NULL; names: the first "default"), from the data names ending in ".png" (not "_norm.png" or
// "_spec.png") whose base name begins with prefix.
void build_skin_list(growable_array* paths, growable_array* names, const char* prefix);

// MT19937 seeding. Until the first seed the generator runs as if seeded with 5489.
void random_seed(uint32_t seed);
// The next MT19937 output.
uint32_t random_next();

// An MT19937 generator of the caller's (a race world's, say), so that two owners never draw from
// each other's sequence. A zeroed record runs as if seeded with 5489, as the shared one does.
struct mt_state {
    uint32_t words[624];
    int index;  // 1..624 once seeded; 0 unseeded
};
// Seeds the generator.
void mt_seed(mt_state* mt, uint32_t seed);
// The next output of the generator.
uint32_t mt_next(mt_state* mt);

// The shared 15-bit generator (0..32767) that stands in for the C library's rand(): x = x·214013
// + 2531011, result (x >> 16) & 0x7fff, seed 1.
int rand15();
// Seeds the 15-bit generator.
void srand15(uint32_t seed);
// The same generator on a state of the caller's (a race world's, say): advances *state and
// returns the next value. A state starts at 1, as rand15 does.
int rand15_next(uint32_t* state);

// A fresh xmalloc'd text with suffix replaced when text ends with it; NULL otherwise.
char* replace_suffix(const char* text, const char* suffix, const char* replacement);
