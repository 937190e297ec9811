// Binding names come from the settings file: every name reader must take any text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/input.h"

namespace {

// Passes arbitrary text to the name readers of the input module, against a window that holds one
// made-up stick. Window and stick are static and set up on the first input, so later inputs meet
// the same devices. These callbacks play the stick's driver: enabling and acquiring report
// success, and an axis reads as its own index.
int enable(input_device*) { return 1; }
int acquire(input_device*) { return 1; }
void release(input_device*) {}
int read_axis(input_device*, int axis) { return axis; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static window_input input{};
    static input_device stick{};
    static bool ready = false;
    if (!ready) {
        window_input_open(&input, nullptr, nullptr);
        stick.name = "Joystick1";
        stick.button_count = 4;
        stick.axis_count = 2;
        stick.enable_buttons = enable;
        stick.acquire = acquire;
        stick.release = release;
        stick.read_axis = read_axis;
        stick.id = device_id_from_name(&input, stick.name.c_str());
        device_register(&input, &stick);
        alias_add_library_defaults(1);
        ready = true;
    }
    // The readers get c_str(), so they see the text only up to its first zero byte.
    std::string name(reinterpret_cast<const char*>(data), size);
    event_code code;
    if (key_code_from_name(&code, name.c_str()))
        input_name_from_code(&input, code);
    if (input_code_from_name(&input, &code, name.c_str()))
        input_name_from_code(&input, code);
    if (axis_handle* axis = axis_open(&input, name.c_str())) {
        axis_read(axis);
        axis_close(axis);
    }
    device_id_from_name(&input, name.c_str());
    uint8_t typed[32];
    typed_characters_from_text(name.c_str(), typed, 32);
    return 0;
}
