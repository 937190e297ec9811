#include "resources/globals.h"

double game_clock = 0.0;
int debug_level = 0;
render_statistics render_stats = {};

int model_generation = 0;
detail_settings_record detail_settings = {0, 0, 0, 0, 0, 0, 128, 0.0f, 0.125f, 70.0f, 75.0f, 0.0f, 1.0f,
                                          640, 480, 1};
sound_listener_record sound_listener = {};
