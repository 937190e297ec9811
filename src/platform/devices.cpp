// The window's input devices: the "cursor" (pointer position in client pixels), "Mouse" (SDL's
// relative mouse, buffered like an exclusive mouse) and one "JoystickN" per game controller.
#include <SDL.h>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/window.h"

// Xlib's types for the pointer query; the library itself is loaded at run time.
#include <SDL_syswm.h>

namespace {

constexpr int max_axes = 100;
constexpr int max_buttons = 256;  // the button field of an event code is 8 bits wide
constexpr int mouse_buffer_items = 25;
constexpr int mouse_release_room = 1024;  // releases are kept beyond the buffer, up to this

// A buffered mouse button change.
struct mouse_item {
    // An index into mouse_state's buttons, already translated from SDL's numbering.
    int button;
    uint8_t value;
    int32_t stamp_ms;
};

// Axes 0 and 1 gather motion and axis 2 the wheel until they are read. The mutex covers axes and
// items, which both threads touch; buttons and adjustment are used by mouse_poll without it.
struct mouse_state {
    std::mutex mutex;  // the owner thread feeds, the game thread drains
    int32_t axes[3] = {};
    std::vector<mouse_item> items;
    uint8_t buttons[5] = {};
    // How far event stamps have been found to run ahead of the platform clock, in milliseconds; it
    // grows but does not shrink.
    int32_t adjustment = 0;
};

// Holds the values of the latest poll, so that the next one can tell which buttons changed.
struct joystick_state {
    SDL_Joystick* joystick = nullptr;
    std::vector<int32_t> axes;
    std::vector<uint8_t> buttons;
};

// Fills in the common part only. The caller still has to set data and the function pointers before
// registering the device, and the device's destroy function deletes it.
input_device* new_device(platform_window* window, const std::string& name, int buttons, int axes) {
    auto* device = new input_device{};
    device->window = window;
    device->input = &window->input;
    device->name = name;
    device->id = device_id_from_name(&window->input, name.c_str());
    device->button_count = buttons;
    device->axis_count = axes;
    return device;
}

bool name_taken(void* context, const std::string& name) {
    for (input_device* d = static_cast<window_input*>(context)->devices; d; d = d->next)
        if (d->name == name)
            return true;
    return false;
}

// ---- cursor ----

// The pointer asked of the X server directly: SDL caches its global pointer position until
// it sees raw motion, which synthetic and some real pointers never send. The cursor has its
// own connection, used by the game thread only.
struct cursor_state {
    void* library = nullptr;
    Display* display = nullptr;
    Window window = 0;
    int (*close_display)(Display*) = nullptr;
    int (*query_pointer)(Display*, Window, Window*, Window*, int*, int*, int*, int*, unsigned*) = nullptr;
};

cursor_state* cursor_of(input_device* device) { return static_cast<cursor_state*>(device->data); }

// Each failure here leaves display null, which makes cursor_read fall back on SDL's position.
void cursor_connect(cursor_state* c, SDL_Window* sdl_window) {
    SDL_SysWMinfo info;
    // SDL checks this version before filling the structure, so it has to be set first.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(sdl_window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    c->library = SDL_LoadObject("libX11.so.6");
    if (!c->library)
        return;
    auto open_display = reinterpret_cast<Display* (*)(const char*)>(SDL_LoadFunction(c->library, "XOpenDisplay"));
    c->close_display = reinterpret_cast<int (*)(Display*)>(SDL_LoadFunction(c->library, "XCloseDisplay"));
    c->query_pointer = reinterpret_cast<decltype(c->query_pointer)>(SDL_LoadFunction(c->library, "XQueryPointer"));
    // The connection is opened only when all three functions were found, so a non-null display
    // means the other two pointers can be called.
    if (open_display && c->close_display && c->query_pointer)
        c->display = open_display(nullptr);
    c->window = info.info.x11.window;
}

// The cursor has no buttons and needs no capture, so these succeed or do nothing; its position is
// fetched afresh on each read.
int cursor_enable(input_device*) { return 1; }
int cursor_acquire(input_device*) { return 1; }
void cursor_release(input_device*) {}
void cursor_poll(input_device*) {}

void cursor_destroy(input_device* device) {
    cursor_state* c = cursor_of(device);
    // The connection is closed before the library is unloaded, because the close function is code
    // inside that library.
    if (c->display)
        c->close_display(c->display);
    if (c->library)
        SDL_UnloadObject(c->library);
    delete c;
    delete device;
}

int cursor_read(input_device* device, int axis) {
    cursor_state* c = cursor_of(device);
    if (c->display) {
        Window root, child;
        int root_x, root_y, x, y;
        unsigned mask;
        // The query fails when the pointer is on another X screen; SDL's position is used then. On
        // success x and y are already relative to the window.
        if (c->query_pointer(c->display, c->window, &root, &child, &root_x, &root_y, &x, &y, &mask))
            return axis == 0 ? x : y;
    }
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    platform_window* window = device->window;
    // SDL's position is for the whole desktop, so the window's origin is subtracted: 500 with an
    // origin of 120 gives 380.
    return axis == 0 ? x - window->origin_x : y - window->origin_y;
}

// ---- Mouse ----

mouse_state* mouse_of(input_device* device) { return static_cast<mouse_state*>(device->data); }

void mouse_poll(input_device* device) {
    mouse_state* m = mouse_of(device);
    std::vector<mouse_item> items;
    {
        std::lock_guard lock(m->mutex);
        // Swapping takes the whole queue in one short step, so the feeding thread is not held up
        // while events are posted.
        items.swap(m->items);
    }
    for (const mouse_item& item : items) {
        // Skips a change to the state already known, such as the release of a press that was
        // dropped from a full buffer.
        if (item.value == m->buttons[item.button])
            continue;
        m->buttons[item.button] = item.value;
        int32_t ms = mouse_stamp_adjust(item.stamp_ms, time_ms(), &m->adjustment);
        // The code joins device and button, and the stamp is split for the event: 1234 ms becomes
        // 1 s and 234000 us.
        window_post_event(device->input, event_code(device->id) | event_code(item.button), item.value != 0,
                          ms / 1000, ms % 1000 * 1000);
    }
}

int mouse_read(input_device* device, int axis) {
    // Polled before the lock is taken, because mouse_poll locks the same mutex. Reading an axis
    // therefore also delivers waiting button changes.
    mouse_poll(device);
    mouse_state* m = mouse_of(device);
    std::lock_guard lock(m->mutex);
    int32_t value = m->axes[axis];
    m->axes[axis] = 0;  // relative: the motion since the previous read
    return value;
}

int mouse_acquire(input_device* device) {
    platform_window* window = device->window;
    // Repeated calls do nothing once this device holds the mouse, so the mode is requested once
    // per capture.
    if (window->relative_mouse.load() != device) {
        window->relative_mouse = device;
        window_request_relative_mouse(window, true);
    }
    return 1;
}

// Button changes are queued only while the device is the captured one, so enabling them captures
// it.
int mouse_enable(input_device* device) { return mouse_acquire(device); }

void mouse_release(input_device* device) {
    // While button events are wanted the capture has to stay, or mouse_device_feed would stop
    // queueing them.
    if (device->button_events)
        return;
    platform_window* window = device->window;
    if (window->relative_mouse.load() == device) {
        window->relative_mouse = nullptr;
        window_request_relative_mouse(window, false);
    }
}

void mouse_destroy(input_device* device) {
    platform_window* window = device->window;
    // Unlike mouse_release, this gives up the capture even with button events on, so that
    // mouse_device_feed finds no device once it is gone.
    if (window->relative_mouse.load() == device) {
        window->relative_mouse = nullptr;
        window_request_relative_mouse(window, false);
    }
    mouse_state* m = mouse_of(device);
    log_printf("Killing %s\n", device->name.c_str());
    if (m->adjustment > 0)
        log_printf("Timestamp adjustment was %d\n", int(m->adjustment));
    delete m;
    delete device;
}

void mouse_device_add(platform_window* window) {
    log_printf("%s (%s)\n", "Mouse", "Mouse");
    std::string name = device_name_make("Mouse", name_taken, &window->input);
    input_device* device = new_device(window, name, 5, 3);
    device->enable_buttons = mouse_enable;
    device->acquire = mouse_acquire;
    device->release = mouse_release;
    device->read_axis = mouse_read;
    device->poll = mouse_poll;
    device->destroy = mouse_destroy;
    device->data = new mouse_state;
    log_printf("%d axes, %d keys\n", 3, 5);
    for (int i = 0; i < 3; i++)
        log_printf("axis %d is %s\n", i, "relative");
    // Registered last, when its state and all its functions are in place.
    device_register(&window->input, device);
}

// ---- joysticks ----

joystick_state* joystick_of(input_device* device) { return static_cast<joystick_state*>(device->data); }

// Reports whether the controller is still plugged in; there is nothing to capture.
int joystick_acquire(input_device* device) { return SDL_JoystickGetAttached(joystick_of(device)->joystick) ? 1 : 0; }
int joystick_enable(input_device* device) { return joystick_acquire(device); }
void joystick_release(input_device*) {}

void joystick_poll(input_device* device) {
    joystick_state* j = joystick_of(device);
    // Automatic updates are switched off in devices_init, so without this call the values below
    // would not change.
    SDL_JoystickUpdate();
    // SDL's range is -32768 to 32767; raising the lowest value to -32767 makes both directions
    // equally long.
    for (size_t i = 0; i < j->axes.size(); i++)
        j->axes[i] = std::max<int32_t>(SDL_JoystickGetAxis(j->joystick, int(i)), -0x7fff);
    for (size_t i = 0; i < j->buttons.size(); i++) {
        uint8_t b = SDL_JoystickGetButton(j->joystick, int(i));
        // Only a change posts an event, so a held button posts once when pressed and once when let
        // go.
        if (b != j->buttons[i]) {
            j->buttons[i] = b;
            window_post_event_now(device->input, event_code(device->id) | event_code(i), b != 0);
        }
    }
}

int joystick_read(input_device* device, int axis) {
    // Refreshes the whole device, so reading one axis can also post button events.
    joystick_poll(device);
    return joystick_of(device)->axes[size_t(axis)];
}

void joystick_destroy(input_device* device) {
    joystick_state* j = joystick_of(device);
    log_printf("Killing %s\n", device->name.c_str());
    SDL_JoystickClose(j->joystick);
    delete j;
    delete device;
}

void joystick_device_add(platform_window* window, int index) {
    char instance[32];
    snprintf(instance, sizeof instance, "Joystick %d", index + 1);
    const char* product = SDL_JoystickNameForIndex(index);
    log_printf("%s (%s)\n", instance, product ? product : "");
    SDL_Joystick* joystick = SDL_JoystickOpen(index);
    // A controller that cannot be opened is logged and left out; the others are still added.
    if (!joystick) {
        log_printf("Can't create \"%s\"\n", instance);
        return;
    }
    // SDL returns a negative count on failure, which is treated as none.
    int axes = std::max(SDL_JoystickNumAxes(joystick), 0);
    int buttons = std::max(SDL_JoystickNumButtons(joystick), 0);
    log_printf("%d axes, %d keys\n", axes, buttons);
    // Numbering starts at 0, so with 120 axes "axis 0" to "axis 99" are kept and "axis 100" is the
    // first ignored.
    if (axes > max_axes) {
        log_printf("Wow! This thing has a lot of axes!\nThe first ignored axis is called \"axis %d\"\n", max_axes);
        axes = max_axes;
    }
    if (buttons > max_buttons) {
        log_printf("Wow! This thing has a lot of buttons!\nThe first ignored button is called \"button %d\"\n",
                   max_buttons);
        buttons = max_buttons;
    }
    std::string name = device_name_make(instance, name_taken, &window->input);
    input_device* device = new_device(window, name, buttons, axes);
    auto* j = new joystick_state;
    j->joystick = joystick;
    j->axes.assign(size_t(axes), 0);
    j->buttons.assign(size_t(buttons), 0);
    // Starts from the current state, so a button already held is not posted as a fresh press by
    // the first poll.
    for (int i = 0; i < buttons; i++)
        j->buttons[size_t(i)] = SDL_JoystickGetButton(joystick, i);
    device->data = j;
    device->enable_buttons = joystick_enable;
    device->acquire = joystick_acquire;
    device->release = joystick_release;
    device->read_axis = joystick_read;
    device->poll = joystick_poll;
    device->destroy = joystick_destroy;
    for (int i = 0; i < axes; i++)
        log_printf("axis %d is %s\n", i, "absolute");
    for (int i = 0; i < axes; i++) {
        char axis_name[256];
        // Cutting the device name at 200 characters leaves room for the suffix, which is what
        // tells axes apart. The first axis of "Joystick1" becomes "Joystick1 axis 0".
        snprintf(axis_name, sizeof axis_name, "%.200s axis %d", name.c_str(), i);
        log_printf("Adding axis \"%s\"\n", axis_name);
        window_add_axis_name(&window->input, axis_name);
    }
    device_register(&window->input, device);
}

}  // namespace

std::string device_name_make(const char* instance, bool (*taken)(void* context, const std::string& name),
                             void* context) {
    // Blanks and dots are removed, then a number is added until the name is free: "Joystick 1"
    // gives "Joystick1", or "Joystick1#2" and "Joystick1#3" when those before it are taken.
    std::string base;
    for (const char* c = instance; *c; c++)
        if (*c != ' ' && *c != '.')
            base += *c;
    std::string name = base;
    for (int n = 2; taken(context, name); n++)
        name = base + "#" + std::to_string(n);
    return name;
}

int32_t mouse_stamp_adjust(int32_t stamp_ms, int32_t now_ms, int32_t* adjustment) {
    // Keeps a stamp from lying in the future. With no adjustment yet, stamp 1050 at time 1000 sets
    // the adjustment to 50 and returns 1000; a later stamp of 1060 at time 1015 then gives 1010.
    int32_t ms = stamp_ms - *adjustment;
    if (ms > now_ms) {
        *adjustment = stamp_ms - now_ms;
        ms = now_ms;
    }
    return ms;
}

int cursor_device_init(platform_window* window) {
    input_device* device = new_device(window, "cursor", 0, 2);
    device->enable_buttons = cursor_enable;
    device->acquire = cursor_acquire;
    device->release = cursor_release;
    device->read_axis = cursor_read;
    device->poll = cursor_poll;
    device->destroy = cursor_destroy;
    auto* c = new cursor_state;
    cursor_connect(c, window->sdl_window);
    device->data = c;
    return device_register(&window->input, device);
}

void devices_init(platform_window* window) {
    // Joysticks are read only by the game thread's polls, never by the window's event pump,
    // and take no part in SDL's event queue.
    SDL_SetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "0");
    // A failure here costs only the controllers; the mouse and the cursor are still set up.
    window->joysticks_up = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    if (window->joysticks_up)
        SDL_JoystickEventState(SDL_IGNORE);
    else
        log_printf("Can't open joysticks: %s\n", SDL_GetError());
    log_printf("DirectInput roll call...\n");
    mouse_device_add(window);
    // A test option: a game controller of SDL's own, its axes moved by the input script.
    int test_index = -1;
    // Attached before the controllers are counted, so the loop below adds it like a real one, with
    // four axes, four buttons and no hats.
    if (window->joysticks_up && option_bool("virtual-joystick", 0))
        test_index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 4, 4, 0);
    if (window->joysticks_up) {
        int count = SDL_NumJoysticks();
        for (int i = 0; i < count; i++)
            joystick_device_add(window, i);
    }
    // A handle of its own besides the device's; devices_shutdown closes it.
    if (test_index >= 0)
        window->test_joystick = SDL_JoystickOpen(test_index);
    log_printf("End of DirectInput roll call\n");
    cursor_device_init(window);
    alias_add_library_defaults(1);
}

void devices_shutdown(platform_window* window) {
    // Closed while the joystick subsystem is still up. The cleared fields make a second call do
    // nothing.
    if (window->test_joystick) {
        SDL_JoystickClose(window->test_joystick);
        window->test_joystick = nullptr;
    }
    if (window->joysticks_up)
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    window->joysticks_up = false;
}

void mouse_device_feed(platform_window* window, const SDL_Event& e) {
    // Loaded once, so the whole event goes to one device; with no device holding the mouse the
    // event is dropped.
    input_device* device = window->relative_mouse.load();
    if (!device)
        return;
    mouse_state* m = mouse_of(device);
    switch (e.type) {
    case SDL_MOUSEMOTION: {
        std::lock_guard lock(m->mutex);
        // Added up rather than stored, so motion from several events between two reads is kept.
        m->axes[0] += e.motion.xrel;
        m->axes[1] += e.motion.yrel;
        break;
    }
    case SDL_MOUSEWHEEL: {
        // A flipped wheel reports the opposite sign, which is undone so that both settings turn
        // the axis the same way.
        int y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        std::lock_guard lock(m->mutex);
        m->axes[2] += y * 120;  // one notch, as wheel deltas count it
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    // SDL numbers the middle button 2 and the right one 3, so the table swaps them: right becomes
    // index 1 and middle index 2.
    case SDL_MOUSEBUTTONUP: {
        // Button order: left, right, middle, X1, X2.
        static constexpr int order[6] = {-1, 0, 2, 1, 3, 4};
        // Keeps the index within the table; buttons beyond the fifth are ignored.
        if (e.button.button < 1 || e.button.button > 5)
            break;
        uint8_t value = e.type == SDL_MOUSEBUTTONDOWN ? 0x80 : 0;
        // SDL stamps events on its own clock, so the current time of both clocks is passed to
        // convert the stamp.
        int32_t stamp = window_stamp_from_sdl(e.button.timestamp, SDL_GetTicks(), time_ms());
        std::lock_guard lock(m->mutex);
        // A full buffer drops presses; releases are kept so that no button stays held.
        size_t room = value ? mouse_buffer_items : mouse_release_room;
        // With 25 changes waiting a press is dropped, while a release is still queued until 1024
        // are waiting.
        if (m->items.size() < room)
            m->items.push_back({order[e.button.button], value, stamp});
        break;
    }
    }
}

void mouse_device_set_relative(platform_window*, bool on) {
    // Failing that, the mouse stays shared with the pointer and still collects motion.
    SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
}
