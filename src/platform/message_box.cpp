#include "platform/core.h"

#include <SDL.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>

void message_box(const char* title, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    size_t length = strlen(text);
    const char* end = length && text[length - 1] == '\n' ? "" : "\n";
    fprintf(stderr, "%s: %s%s", title, text, end);
    log_printf("%s: %s%s", title, text, end);
    if (option_bool("message-box", 1))
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr);
}
