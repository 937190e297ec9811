/*
 * Ties the synthesiser to a bike: starting a slot chooses its exhaust, and each later update feeds
 * the sound from the rider's engine and then places it by the frame body's motion against the
 * shared listener, so a slot must be started before its first update reads the sound handle.
 */
#include "render/engine_sound.h"

#include <ode/ode.h>

#include "resources/view.h"
#include "sim/rider.h"
#include "sim/rider_step.h"

void engine_sound_init(engine_sound* es, const rider* r, const char* texture_path) {
    const char* path = texture_path;
    if (!path && r)
        path = rider_bike_texture_name(r) ? rider_bike_texture_name(r) : r->info.bike_texture;
    engine_sound_start(es, r ? rider_is_two_stroke(r) : 0, path);
}

void update_engine_sound(const rider* r, engine_sound* es, int slot, float gain) {
    (void)slot;
    if (!es->sound || !r)
        return;
    engine_sound_feed(es, rider_engine_rpm(r), rider_throttle(r), rider_engine_torque(r));

    float position[3] = {0, 0, 0}, velocity[3] = {0, 0, 0};
    if (dBodyID frame = rider_frame_body(r)) {
        const dReal* p = dBodyGetPosition(frame);
        const dReal* v = dBodyGetLinearVel(frame);
        for (int i = 0; i < 3; i++) {
            position[i] = float(p[i]);
            velocity[i] = float(v[i]);
        }
    }
    const sound_listener_record& listener = sound_listener;
    // The slot's gain multiplies the caller's, so 0 mutes a bike while its pulses run on without a
    // break.
    engine_sound_apply(es, engine_sound_place(position, velocity, listener.eye, listener.view,
                                              listener.velocity, gain * es->gain));
}

void engine_sounds_set_gains(engine_sound* sounds, const int* slots, const float* gains, int count) {
    for (int i = 0; i < count; i++)
        sounds[slots[i]].gain = gains[i];
}
