// ODE start-up and shutdown with its messages sent to the log.
#include "sim/physics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/core.h"

namespace {

// True from a successful dInitODE2 until physics_shutdown, so repeated starts initialise ODE once
// and an unmatched shutdown does nothing.
bool ode_started = false;

void format_ode_text(char* text, size_t size, const char* msg, va_list ap) {
    va_list copy;
    // vsnprintf leaves the list it reads indeterminate, so it consumes a copy and the caller's ap
    // stays usable. Text beyond size - 1 characters is cut off.
    va_copy(copy, ap);
    std::vsnprintf(text, size, msg ? msg : "", copy);
    va_end(copy);
}

// ODE's errors and failed checks do not return: log the text, then abort as ODE would.
[[noreturn]] void ode_fatal(const char* kind, int errnum, const char* msg, va_list ap) {
    char text[1024];
    format_ode_text(text, sizeof text, msg, ap);
    log_printf("ODE %s %d: %s\n", kind, errnum, text);
    std::fprintf(stderr, "ODE %s %d: %s\n", kind, errnum, text);
    std::abort();
}

void ode_error(int errnum, const char* msg, va_list ap) { ode_fatal("error", errnum, msg, ap); }

void ode_debug(int errnum, const char* msg, va_list ap) { ode_fatal("check failed", errnum, msg, ap); }

void ode_message(int errnum, const char* msg, va_list ap) {
    char text[1024];
    format_ode_text(text, sizeof text, msg, ap);
    log_printf("ODE message %d: %s\n", errnum, text);
}

}  // namespace

// Asks the linked library at run time, because headers built for another dReal size could still
// link and then misread the numbers exchanged.
int physics_double_precision() { return dCheckConfiguration("ODE_double_precision") ? 1 : 0; }

int physics_init() {
    // Installed before dInitODE2 so that messages raised during start-up reach the log too.
    dSetErrorHandler(ode_error);
    dSetDebugHandler(ode_debug);
    dSetMessageHandler(ode_message);
    if (!ode_started) {
        if (!dInitODE2(0)) {
            log_printf("ODE could not be started\n");
            return 0;
        }
        ode_started = true;
    }
    // Runs on every call. Failing here leaves ode_started set, so physics_shutdown still closes
    // the library.
    if (!physics_double_precision()) {
        const char* config = dGetConfiguration();
        log_printf("ODE is not the double-precision build (%s)\n", config ? config : "");
        return 0;
    }
    return 1;
}

void physics_shutdown() {
    if (ode_started) dCloseODE();
    ode_started = false;
}
