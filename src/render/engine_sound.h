// Every bike's engine sound: engine_synth.h's synthesis driven by a rider's engine and placed by
// the listener of the last rendered view.
#pragma once

#include "render/engine_synth.h"

struct rider;

// Prepares a slot for a new rider (race reset, time-trial restart): the exhaust is looked up
// from texture_path, else the rider's bike texture; the engine type is the rider's (four-stroke
// without a rider).
void engine_sound_init(engine_sound* es, const rider* r, const char* texture_path);
// Once per rendered frame: synthesises ahead of the play position from the rider's rpm,
// throttle and torque, and sets the Doppler rate, distance volume (times gain and the slot's
// gain) and pan from sound_listener. Does nothing for a slot without a sound.
void update_engine_sound(const rider* r, engine_sound* es, int slot, float gain);
// Demo playback's gains (1 for a bike whose record was there, 0 when the file ran out) into the
// sounds of the slots that were played back, slots[i] taking gains[i].
void engine_sounds_set_gains(engine_sound* sounds, const int* slots, const float* gains, int count);
