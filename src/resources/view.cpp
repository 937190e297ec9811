#include "resources/view.h"

// A 640 x 480 window with a 4:3 frustum until the first projection setup.
float frustum_tx = 1.0f;
float frustum_ty = 0.75f;
int viewport_width = 640;
int viewport_height = 480;

sound_listener_record sound_listener = {};
