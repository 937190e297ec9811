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
int texture_generation = 0;
int texture_memory = 0;
int texture_detail_skip = 0;
int no_vertex_arrays = 0;
