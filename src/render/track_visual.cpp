// The track's visual: models and textures of the objects and the light loaded by the names the
// track's records hold, the normal and specular maps found beside the statues' pictures, and the
// overview map.
#include "render/track_visual.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <map>
#include <string>

#include "resources/gl_caps.h"
#include "platform/core.h"
#include "resources/texture.h"
#include "resources/model.h"
#include "resources/texture.h"
#include "resources/util.h"

namespace {

// The texture of a name from a track record; 0 for NULL.
uint32_t texture_of(const char* name) { return name ? texture_load(name) : 0; }

void log_texture_memory(const char* after) {
    if (debug_level >= 1)
        log_printf("%lu bytes texture memory used after %s creation\n", (unsigned long)texture_memory, after);
}

// Looks for a normal or specular map beside the texture, else beside the model ("_norm"/"_spec").
uint32_t look_for_map(const char* texture_name, const char* model_name, const char* kind) {
    // The order is the order of trial: for each name a .seq is tried first, then .png, then .ppm,
    // so a map need not share the format of the picture it belongs to.
    static const char* const formats[] = {".seq", ".png", ".ppm"};
    char candidate[64];
    if (texture_name) {
        size_t length = strlen(texture_name);
        bool repeat = false;
        for (const char* f : formats) {
            std::string ending = std::string("-repeat") + f;
            if (length >= ending.size() && strcmp(texture_name + length - ending.size(), ending.c_str()) == 0)
                repeat = true;
        }
        // A name such as "stone-repeat.png" is cut at its last '-', so the first candidate for
        // kind "norm" is "stone_norm-repeat.seq"; "stone.png" is cut at the dot and gives
        // "stone_norm.seq". Cutting the first name at the dot would put the kind after "-repeat"
        // instead of before it.
        const char* suffix = strrchr(texture_name, repeat ? '-' : '.');
        if (suffix) {
            for (const char* f : formats) {
                snprintf(candidate, sizeof candidate, "_%s%s%s", kind, repeat ? "-repeat" : "", f);
                if (uint32_t id = texture_load_swapped_suffix(texture_name, suffix, candidate))
                    return id;
            }
        }
    }
    // Reached when there is no texture name, when it has no suffix to cut, or when none of its
    // candidates loaded. The model's name gets no "-repeat" form: "rock.x" leads to
    // "rock_norm.seq" and so on.
    if (model_name) {
        if (const char* suffix = strrchr(model_name, '.')) {
            for (const char* f : formats) {
                snprintf(candidate, sizeof candidate, "_%s%s", kind, f);
                if (uint32_t id = texture_load_swapped_suffix(model_name, suffix, candidate))
                    return id;
            }
        }
    }
    return 0;
}

// The maps found so far, while a memo scope is open.
bool map_memo_open = false;
std::map<std::string, uint32_t> map_memo;

uint32_t find_map(const char* texture_name, const char* model_name, const char* kind) {
    // Outside a memo scope nothing is stored, so a single statue loaded later searches afresh.
    if (!map_memo_open)
        return look_for_map(texture_name, model_name, kind);
    // The key joins the kind and both names, with '+' before a name that is present and '-' for
    // NULL. Kind "norm", texture "a.png" and no model give "norm\n+a.png\n-", which differs from
    // the key of an empty model name.
    std::string key = kind;
    for (const char* name : {texture_name, model_name}) {
        key += name ? "\n+" : "\n-";
        if (name)
            key += name;
    }
    const auto known = map_memo.find(key);
    if (known != map_memo.end())
        return known->second;
    // An id of 0 is stored like any other, so a search that found nothing is not repeated within
    // the scope either.
    const uint32_t id = look_for_map(texture_name, model_name, kind);
    map_memo.emplace(std::move(key), id);
    return id;
}

}  // namespace

// replace_suffix returns a heap string that belongs to this function and goes back through free
// once the texture is loaded. NULL from it becomes id 0, which look_for_map takes as a miss and
// moves on to its next candidate.
uint32_t texture_load_swapped_suffix(const char* name, const char* suffix, const char* replacement) {
    char* swapped = replace_suffix(name, suffix, replacement);
    if (!swapped)
        return 0;
    uint32_t id = texture_load(swapped);
    free(swapped);
    return id;
}

// The memo and its flag are shared by the whole file, so scopes must not be nested: the end of an
// inner one would also close and empty the outer one's memo.
statue_map_memo_scope::statue_map_memo_scope() {
    map_memo.clear();
    map_memo_open = true;
}

statue_map_memo_scope::~statue_map_memo_scope() {
    map_memo_open = false;
    map_memo.clear();
}

statue_visual statue_visual_load(const statue& s) {
    statue_visual v = {.model = nullptr, .texture = texture_of(s.texture_name), .normal_map = 0, .specular_map = 0};
    // With shaders each map takes a texture unit of its own.
    const bool shaders = gl_caps.arb_fragment_shader != 0;
    // The thresholds match those in statues_draw, where unit 0 holds the picture, unit 1 the
    // normal map and unit 2 the specular map. With shaders and two units, the normal map is looked
    // for and the specular map stays 0.
    if (!shaders || gl_caps.texture_units >= 2)
        v.normal_map = find_map(s.texture_name, s.model_name, "norm");
    if (!shaders || gl_caps.texture_units >= 3)
        v.specular_map = find_map(s.texture_name, s.model_name, "spec");
    if (s.model_name)
        v.model = model_get(s.model_name);
    return v;
}

// Each list is rebuilt in record order, with 0 or NULL entries kept in place, because the drawing
// code finds a visual by the index of its record.
void objects_visual_load(objects_visual* v, const track_objects* objects) {
    v->statues.clear();
    v->statues.reserve(objects->statues.size());
    for (const statue& s : objects->statues)
        v->statues.push_back(statue_visual_load(s));
    v->billboard_textures.clear();
    v->billboard_textures.reserve(objects->billboards.size());
    for (const billboard& b : objects->billboards)
        v->billboard_textures.push_back(texture_of(b.texture_name));
    for (int i = 0; i < 5; i++)
        v->start_flagger_textures[i] = texture_of(objects->start_flagger.texture_names[i]);
    for (int i = 0; i < 4; i++)
        v->lap_board_textures[i] = texture_of(objects->lap_board_flagger.texture_names[i]);
    v->flaggers.clear();
    for (const flagger& f : objects->flaggers)
        v->flaggers.push_back(
            {.normal_texture = texture_of(f.normal_texture_name), .alert_texture = texture_of(f.alert_texture_name)});
}

void lighting_visual_load(lighting_visual* v, const lighting_state* light) {
    for (int i = 0; i < sky_faces; i++)
        v->sky_textures[i] = texture_of(light->sky_names[i]);
    v->environment_texture = texture_of(light->environment_name);
    v->flares.clear();
    for (const flare& f : light->flares) {
        flare_visual fv = {};
        // The count from the record is capped by the fixed array size; elements past it keep the
        // id 0 given by the empty initialiser.
        for (int e = 0; e < f.element_count && e < flare_elements_max; e++)
            fv.element_textures[e] = texture_of(f.element_texture_name[e]);
        v->flares.push_back(fv);
    }
}

void track_visual_load(track_visual* v, const track_state* t) {
    track_visual_free(v);
    terrain_visual_load(&v->ground, &t->ground);
    log_texture_memory("hf");
    {
        // The inner block ends the memo right after the objects, before the light's textures are
        // loaded.
        const statue_map_memo_scope remember_maps;
        objects_visual_load(&v->objects, &t->objects);
    }
    log_texture_memory("object");
    lighting_visual_load(&v->light, &t->light);
    v->map_texture = texture_of(t->map_name);
    // Every picture decoded for an upload is freed by now; return those pages to the system
    // before the first frames, where the driver's own memory grows.
    malloc_trim(0);
}

// Assigning fresh values drops the ids and model pointers without deleting what they name. The
// empty lists also make statues_draw count zero statues until the next load.
void track_visual_free(track_visual* v) {
    terrain_visual_free(&v->ground);
    v->objects = objects_visual{};
    v->light = lighting_visual{};
    v->map_texture = 0;
}
