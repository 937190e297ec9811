#include "platform/scancodes.h"

const uint16_t scancode_set1_table[SDL_NUM_SCANCODES] = {};

int scancode_to_set1(int sdl_scancode) {
    if (sdl_scancode < 0 || sdl_scancode >= SDL_NUM_SCANCODES)
        return 0;
    return scancode_set1_table[sdl_scancode];
}

SDL_Scancode scancode_from_set1(int) { return SDL_SCANCODE_UNKNOWN; }
