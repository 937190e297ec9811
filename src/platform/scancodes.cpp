/*
 * Inverts scancode_set1_table at compile time, so that finding a key by its set-1 code is one
 * array read.
 */
#include "platform/scancodes.h"

namespace {

constexpr std::array<uint16_t, 0x200> make_reverse() {
    std::array<uint16_t, 0x200> reverse{};
    // Counting down lets the lowest SDL scancode win when several share a code.
    for (int sdl = SDL_NUM_SCANCODES - 1; sdl > 0; sdl--)
        if (scancode_set1_table[sdl])
            reverse[scancode_set1_table[sdl]] = uint16_t(sdl);
    return reverse;
}

constexpr std::array<uint16_t, 0x200> set1_to_sdl = make_reverse();

}  // namespace

SDL_Scancode scancode_from_set1(int set1_code) {
    if (set1_code < 0 || set1_code >= 0x200)
        return SDL_SCANCODE_UNKNOWN;
    return SDL_Scancode(set1_to_sdl[set1_code]);
}
