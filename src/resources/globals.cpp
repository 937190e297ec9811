/*
 * Defines the storage and start-up values of the game-wide settings, counters and stamps; there is
 * no logic here, so a value holds until another subsystem assigns it.
 */
#include "resources/globals.h"

double game_clock = 0.0;
int debug_level = 0;

int menu_keys[menu_key_count] = {};
int pointer_x = 0;
int pointer_y = 0;

float frustum_tx = 1.0f;
float frustum_ty = 0.75f;
int viewport_width = 640;
int viewport_height = 480;

render_statistics render_stats = {};

int model_generation = 0;
detail_settings_record detail_settings = {0, 0, 0, 0, 0, 0, 128, 0.0f, 0.125f, 70.0f, 75.0f, 0.0f, 1.0f,
                                          640, 480, 1};
sound_listener_record sound_listener = {};

int texture_generation = 0;
int texture_memory = 0;
int texture_detail_skip = 0;
