// The display-mode list and the choice of a full-screen mode.
#include "platform/window.h"

#include <SDL.h>
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// The system's modes, asked for once.
struct display_modes_state {
    display_mode* cached = nullptr;  // the built list, NULL when it could not be built
    bool built = false;
};
constinit display_modes_state modes_list;

bool depth_usable(int32_t bits) { return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// X11 reports 24-bit colour in 32-bit pixels; the pixel format's bit count is the depth the
// game compares against.
display_mode_report report_of(const SDL_DisplayMode& m) {
    return {m.w, m.h, int32_t(SDL_BITSPERPIXEL(m.format)), m.refresh_rate};
}

}  // namespace

display_mode* display_modes_build(const display_mode_report* desktop, const display_mode_report* modes,
                                  int count) {
    if (count < 0)
        count = 0;
    auto* list = static_cast<display_mode*>(calloc(size_t(count) + 2, sizeof(display_mode)));
    if (!list)
        return nullptr;
    int n = 0;
    auto listed = [&](const display_mode_report& m) {
        for (int i = 0; i < n; i++)
            if (list[i].width == m.width && list[i].height == m.height && list[i].bits_per_pixel == m.bits_per_pixel)
                return true;
        return false;
    };
    if (desktop) {
        if (depth_usable(desktop->bits_per_pixel)) {
            log_printf("Registry mode is %dx%dx%d@%dhz\n", desktop->width, desktop->height,
                       desktop->bits_per_pixel, desktop->refresh);
            list[n++] = {desktop->width, desktop->height, desktop->bits_per_pixel};
        } else {
            log_printf("Registry mode is %dx%dx%d@%dhz (ignored)\n", desktop->width, desktop->height,
                       desktop->bits_per_pixel, desktop->refresh);
        }
    }
    // A fixed order (depth, width, height, refresh ascending) so that the menu and the tie-break
    // do not depend on the order the system happens to report.
    std::vector<display_mode_report> sorted(modes, modes + count);
    std::stable_sort(sorted.begin(), sorted.end(), [](const display_mode_report& a, const display_mode_report& b) {
        if (a.bits_per_pixel != b.bits_per_pixel)
            return a.bits_per_pixel < b.bits_per_pixel;
        if (a.width != b.width)
            return a.width < b.width;
        if (a.height != b.height)
            return a.height < b.height;
        return a.refresh < b.refresh;
    });
    for (const display_mode_report& m : sorted) {
        if (!depth_usable(m.bits_per_pixel)) {
            log_printf("Found mode %dx%dx%d@%dhz (ignored)\n", m.width, m.height, m.bits_per_pixel, m.refresh);
            continue;
        }
        if (listed(m))
            continue;
        log_printf("Found mode %dx%dx%d@%dhz\n", m.width, m.height, m.bits_per_pixel, m.refresh);
        list[n++] = {m.width, m.height, m.bits_per_pixel};
    }
    list[n] = {0, 0, 0};
    return list;
}

display_mode display_mode_pick(const display_mode* modes, int32_t width, int32_t height, display_mode desktop) {
    const display_mode* best = nullptr;
    for (const display_mode* m = modes; m && m->width; m++)
        if (m->width >= width && m->height >= height &&
            (!best || m->width + m->height < best->width + best->height))
            best = m;
    return best ? *best : desktop;
}

const display_mode* display_modes() {
    if (modes_list.built)
        return modes_list.cached;
    // Callable before any window exists: bring video up for the query only, so that the thread
    // that later owns the window can initialise it itself.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return nullptr;
    modes_list.built = true;
    SDL_DisplayMode desktop_mode;
    display_mode_report desktop{};
    bool have_desktop = SDL_GetDesktopDisplayMode(0, &desktop_mode) == 0;
    if (have_desktop)
        desktop = report_of(desktop_mode);
    std::vector<display_mode_report> reports;
    int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; i++) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(0, i, &m) == 0)
            reports.push_back(report_of(m));
    }
    modes_list.cached =
        display_modes_build(have_desktop ? &desktop : nullptr, reports.data(), int(reports.size()));
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return modes_list.cached;
}

void display_modes_reset_for_tests() {
    free(modes_list.cached);
    modes_list.cached = nullptr;
    modes_list.built = false;
}
