#include "platform/core.h"

#include <SDL.h>
#include <cstdarg>
#include <cstdio>

void message_box(const char* title, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fprintf(stderr, "%s: %s\n", title, text);
    log_printf("%s: %s\n", title, text);
    if (option_bool("message-box", 1))
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr);
}
