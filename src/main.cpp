// Ruttmore: a motocross racing game.
#include <clocale>
#include <cstdio>

#include "platform/core.h"
#include "platform/sound_sdl.h"
#include "platform/window.h"
#include "resources/data_stream.h"

int main(int, char**) {
    setlocale(LC_NUMERIC, "C");
    message_box_use_display();
    audio_use_sdl();
    if (!check_game_data()) {
        // A failed start is reported as a failure (status 1), not as a normal exit.
        message_box("Problem starting Ruttmore", "Can't find game data\n");
        return 1;
    }
    fprintf(stdout, "Game data found. The game itself is not built yet.\n");
    return 0;
}
