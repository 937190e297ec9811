#include "resources/globals.h"

double game_clock = 0.0;
int debug_level = 0;
render_statistics render_stats = {};
int texture_generation = 0;
int texture_memory = 0;
int texture_detail_skip = 0;
int no_vertex_arrays = 0;
