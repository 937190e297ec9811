// The view being drawn: the projection's extents, by which the 2-D overlays place themselves,
// and the eye of the last rendered view, from which the models' level of detail and the engine
// sound measure. The renderer writes them; reading them needs no GL.
#pragma once

// Half-width and half-height of the view at distance 1, and the viewport size in pixels;
// written by the projection setup, read by every 2-D overlay.
extern float frustum_tx;
extern float frustum_ty;
extern int viewport_width;
extern int viewport_height;

// The eye of the last rendered view (the model level of detail measures from it).
struct sound_listener_record {
    float eye[3];
    float view[9];      // row-major rotation
    float velocity[3];  // ft/s
};
extern sound_listener_record sound_listener;
