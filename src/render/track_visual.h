// How the loaded track looks: the GL state presentation keeps beside a track_state (the ground's
// visual, the statues' models and textures with the normal and specular maps found beside them,
// the billboards' and flaggers' textures, the sky, the flares' textures and the overview map),
// loaded from the names the track's records hold; and the fog.
#pragma once

#include <cstdint>
#include <vector>

#include "render/terrain_visual.h"
#include "track/track.h"

struct model_mesh;

// How one statue is drawn.
struct statue_visual {
    model_mesh* model = nullptr;  // cached model, or NULL (undrawn)
    uint32_t texture = 0;         // GL texture ids from the texture cache, 0 when absent
    uint32_t normal_map = 0;
    uint32_t specular_map = 0;
};

// The two pictures of a gate flagger.
struct flagger_visual {
    uint32_t normal_texture = 0;
    uint32_t alert_texture = 0;
};

// The objects' models and textures, by the index of their records.
struct objects_visual {
    std::vector<statue_visual> statues;
    std::vector<uint32_t> billboard_textures;
    uint32_t start_flagger_textures[5] = {};
    uint32_t lap_board_textures[4] = {};
    std::vector<flagger_visual> flaggers;
};

// The textures of one flare's elements.
struct flare_visual {
    uint32_t element_textures[flare_elements_max] = {};
};

// The light's textures.
struct lighting_visual {
    uint32_t sky_textures[sky_faces] = {};
    uint32_t environment_texture = 0;
    std::vector<flare_visual> flares;  // by the index of the flare
};

// Everything drawn of one loaded track; a new record is empty.
struct track_visual {
    terrain_visual ground;
    objects_visual objects;
    lighting_visual light;
    uint32_t map_texture = 0;  // the overview picture, 0 when absent
};

// Loads what a loaded track looks like (needs a GL context unless the ground's backend is the
// null one and the track names no statue, billboard or sky picture); what an earlier load made
// is released first.
void track_visual_load(track_visual* v, const track_state* t);
// Releases what track_visual_load made; shared models and textures stay in their caches.
void track_visual_free(track_visual* v);

// The model and textures of one statue; the normal and specular maps are looked for beside its
// texture, else beside its model, when the GL pipeline has the texture units to use them.
statue_visual statue_visual_load(const statue& s);
// The models and textures of every object.
void objects_visual_load(objects_visual* v, const track_objects* objects);
// The sky, shine and flare textures of a light.
void lighting_visual_load(lighting_visual* v, const lighting_state* light);
// Sets the OpenGL fog (exponential) from the loaded light; needs a GL context.
void lighting_apply_fog(const lighting_state* light);

// While one of these lives (a track's visual load), the normal and specular maps found for a
// texture and model are remembered: statues share a handful of names, and a map that is not
// there costs a dozen file lookups each time it is looked for.
struct statue_map_memo_scope {
    statue_map_memo_scope();
    ~statue_map_memo_scope();
    statue_map_memo_scope(const statue_map_memo_scope&) = delete;
    statue_map_memo_scope& operator=(const statue_map_memo_scope&) = delete;
};
// The texture named by name with suffix replaced; 0 when name lacks the suffix or it does not load.
uint32_t texture_load_swapped_suffix(const char* name, const char* suffix, const char* replacement);
