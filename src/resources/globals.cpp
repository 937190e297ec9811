#include "resources/globals.h"

double game_clock = 0.0;
int debug_level = 0;
render_statistics render_stats = {};
