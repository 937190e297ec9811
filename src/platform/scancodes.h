// SDL scancodes to the keyboard's set-1 scan codes (bit 8 = 0x100 for extended keys), the codes
// the key events and key names use. Pause is 0x45 and Num Lock 0x145, as the key names expect.
#pragma once

#include <cstdint>

#include <SDL_scancode.h>

// The set-1 code of each SDL scancode; 0 for keys without one (they post no key events).
extern const uint16_t scancode_set1_table[SDL_NUM_SCANCODES];

// The set-1 code for an SDL scancode, 0 when it has none or is out of range.
int scancode_to_set1(int sdl_scancode);

// The SDL scancode for a set-1 code 0..0x1ff, SDL_SCANCODE_UNKNOWN when no key has it.
SDL_Scancode scancode_from_set1(int set1_code);
