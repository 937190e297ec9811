// Message boxes on the screen, through SDL (it needs no initialised video for them).
#include <SDL.h>

#include "platform/window.h"

namespace {
void show_message_box(const char* title, const char* text) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr);
}
}  // namespace

void message_box_use_display() {
    message_box_set_display(show_message_box);
}
