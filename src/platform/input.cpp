#include "platform/input.h"

void event_push(event_queue*, event_code, int, int32_t, int32_t) {}
void event_push_now(event_queue*, event_code, int) {}
int event_pop(event_queue*, event_code*, int*, int32_t*, int32_t*) { return 0; }
int event_pop_until(event_queue*, int32_t, int32_t, event_code*, int*) { return 0; }
int event_queue_held(const event_queue*, event_code) { return 0; }
int window_input_open(window_input*, platform_window*, void (*)(platform_window*)) { return 0; }
int window_axis_names_finish(window_input*) { return 0; }
void window_input_close(window_input*) {}
void window_post_event(window_input*, event_code, int, int32_t, int32_t) {}
void window_post_event_now(window_input*, event_code, int) {}
int event_get(window_input*, event_code*, int*) { return 0; }
int event_get_stamped(window_input*, event_code*, int*, int32_t*, int32_t*) { return 0; }
int event_get_until(window_input*, int32_t, int32_t, event_code*, int*) { return 0; }
void key_names_init() {}
void key_names_set_system_source(const char* (*)(int)) {}
int key_code_from_name(event_code*, const char*) { return 0; }
int input_code_from_name(window_input*, event_code*, const char*) { return 0; }
const char* input_name_from_code(window_input*, event_code) { return nullptr; }
const char* alias_lookup(const char* name) { return name; }
int alias_add(const char*, const char*) { return 0; }
void alias_add_device_defaults(int) {}
int32_t device_id_from_name(window_input*, const char*) { return 0; }
int device_register(window_input*, input_device*) { return 1; }
void devices_poll(input_device*) {}
void devices_close(window_input*) {}
axis_handle* axis_open(window_input*, const char*) { return nullptr; }
int axis_read(axis_handle*) { return 0; }
void axis_close(axis_handle*) {}
const char* const* window_axis_names(window_input*) { return nullptr; }
int window_add_axis_name(window_input*, const char*) { return 0; }
int typed_control_character(int32_t, int32_t, int, int) { return 0; }
int typed_characters_from_text(const char*, uint8_t*, int) { return 0; }
void key_names_reset_for_tests() {}
void aliases_reset_for_tests() {}
