// The GL side of a rider's visual: loading its models and textures with their fallbacks, and its
// own race-number texture.
#include "render/rider_visual.h"

#include <SDL_opengl.h>

#include <cstring>

#include "platform/core.h"
#include "resources/gl_caps.h"
#include "resources/model.h"
#include "resources/texture.h"
#include "resources/util.h"
#include "sim/rider.h"

namespace {

// name with its extension (from the last '.') replaced by each suffix in turn, the first that loads.
uint32_t load_beside(const char* name, const char* const* suffixes, int count) {
    if (!name)
        return 0;
    const char* dot = strrchr(name, '.');
    if (!dot)
        return 0;
    // The stem keeps the folder and everything up to the dot, so "a/b.png" with the suffix
    // "_norm.seq" is tried as "a/b_norm.seq".
    const std::string stem(name, size_t(dot - name));
    for (int i = 0; i < count; i++)
        if (uint32_t id = texture_load((stem + suffixes[i]).c_str()))
            return id;
    return 0;
}

// Tries every suffix beside the chosen texture before looking at the alternate, so the chosen
// texture's .ppm wins over the alternate's .seq. The count is fixed at 3, so suffixes must hold
// three entries.
uint32_t load_map(const char* texture, const char* alternate, const char* const* suffixes, int units) {
    // The unit count matters only when the fragment shader capability is set; without it the
    // search goes ahead.
    if (gl_caps.arb_fragment_shader && gl_caps.texture_units < units)
        return 0;
    if (uint32_t id = load_beside(texture, suffixes, 3))
        return id;
    return load_beside(alternate, suffixes, 3);
}

// A null name counts as a texture that failed to load, which sends rider_visual_load to the row's
// default.
uint32_t load_texture_or_none(const char* name) { return name ? texture_load(name) : 0; }

// The cache's own name of a texture in use, NULL for none.
const char* name_in_use(uint32_t id) {
    const char* name = id ? texture_name(id) : nullptr;
    return name ? string_intern(name) : nullptr;
}

// A set's normal and specular maps for the chosen texture t, its default d as the alternate
// (or d's variant for the skin).
void load_set_maps(const char* d, const char* t, uint32_t* normal, uint32_t* specular) {
    // The ".foo" ending is only there to be cut off: load_beside replaces whatever follows the
    // last '.'. With d "@a.png" and t "@b-red-1.png" the variant is "@a-red.foo", and the first
    // normal map tried is "@a-red_norm.seq".
    const std::string variant = d && t ? make_variant_path(d, t, ".foo") : std::string();
    // alternate may point into variant, so variant has to live until both maps are loaded.
    const char* alternate = variant.empty() ? d : variant.c_str();
    const char* chosen = t ? t : d;
    *normal = load_normal_map(chosen, alternate);
    *specular = load_specular_map(chosen, alternate);
}

}  // namespace

std::string make_variant_path(const char* model, const char* texture, const char* ext) {
    if (!model || !texture || !ext)
        return {};
    const char* model_slash = strrchr(model, '/');
    // Searching from the last '/' keeps a dot in a folder name from being taken for the extension.
    const char* dot = strrchr(model_slash ? model_slash : model, '.');
    if (!dot)
        return {};
    const char* texture_slash = strrchr(texture, '/');
    const char* base = texture_slash ? texture_slash + 1 : texture;
    const char* first = strchr(base, '-');
    // strrchr finds the last '-' after the first one, so "a-b-c-d.png" contributes "-b-c". With a
    // single '-' there is nothing to cut and the result is empty.
    const char* second = first ? strchr(first + 1, '-') : nullptr;
    if (!second)
        return {};
    return std::string(model, size_t(dot - model)) + std::string(first, size_t(second - first)) + ext;
}

model_mesh* load_part_model(const char* model, const char* texture, int warn) {
    if (!model)
        return nullptr;
    const std::string v = make_variant_path(model, texture, ".km");
    // An empty variant name means the skin asks for no special shape, so the plain model serves.
    // Past this block the plain model is never tried, and a null result is what lets
    // rider_visual_load notice an incomplete skin.
    if (v.empty()) {
        model_mesh* m = model_get(model);
        if (!m && warn)
            console_printf("Warning: Can't load %.900s", model);
        return m;
    }
    if (model_mesh* m = model_get(v.c_str()))
        return m;
    // texture can't be null here, since a null one gives an empty variant name and has already
    // returned.
    const char* texture_slash = strrchr(texture, '/');
    if (texture_slash) {
        const char* v_slash = strrchr(v.c_str(), '/');
        const char* v_base = v_slash ? v_slash + 1 : (v[0] == '@' ? v.c_str() + 1 : v.c_str());
        // The texture's folder part brings its own '@', so the one on the variant name is dropped
        // first. "@crf250_frame.km" with "@bikes/crf250-blue-x.png" is looked for as
        // "@bikes/crf250_frame-blue.km".
        const std::string w = std::string(texture, size_t(texture_slash + 1 - texture)) + v_base;
        if (model_mesh* m = model_get(w.c_str()))
            return m;
        if (warn)
            console_printf("Warning: Can't load %.450s or %.450s", v.c_str(), w.c_str());
        return nullptr;
    }
    if (warn)
        console_printf("Warning: Can't load %.900s", v.c_str());
    return nullptr;
}

uint32_t load_normal_map(const char* texture, const char* alternate) {
    static const char* const suffixes[] = {"_norm.seq", "_norm.png", "_norm.ppm"};
    return load_map(texture, alternate, suffixes, 2);
}

uint32_t load_specular_map(const char* texture, const char* alternate) {
    static const char* const suffixes[] = {"_spec.seq", "_spec.png", "_spec.ppm"};
    return load_map(texture, alternate, suffixes, 3);
}

// Loads each of the four groups (bike, wheels, body, head) for the skin's names, then repeats a
// group with the row's default name if an essential piece is missing. The local names follow that
// choice, so the maps loaded afterwards belong to the textures in use.
void rider_visual_load(rider_visual* v, rider* r) {
    // Must come first: the plate texture is owned here, and overwriting its id further down would
    // leak it.
    rider_visual_free(v);
    const bike_info& b = r->info;
    const char* bike_name = r->bike_texture_name;
    const char* wheel_name = r->wheel_texture_name;
    const char* body_name = r->body_texture_name;
    const char* head_name = r->head_texture_name;
    v->bike_texture = load_texture_or_none(bike_name);
    v->wheel_texture = load_texture_or_none(wheel_name);
    v->body_texture = load_texture_or_none(body_name);
    v->helmet_texture = load_texture_or_none(head_name);

    // Each loader takes the texture name as an argument so that a fallback can run it again. It
    // then overwrites the whole group, and parts of the skin never mix with parts of the default.
    const auto load_bike = [&](const char* t) {
        v->frame_model = load_part_model(b.frame_model, t, 1);
        v->side_plates_model = load_part_model(b.side_plates_model, t, 1);
        v->fork_upper_model = load_part_model(b.fork_upper_model, t, 1);
        v->front_plate_model = load_part_model(b.front_plate_model, t, 1);
        v->fork_lower_model = load_part_model(b.fork_lower_model, t, 1);
        v->swingarm_model = load_part_model(b.swingarm_model, t, 1);
    };
    const auto load_wheels = [&](const char* t) {
        v->front_wheel_model = load_part_model(b.front_wheel_model, t, 1);
        v->rear_wheel_model = load_part_model(b.rear_wheel_model, t, 1);
    };
    const auto load_body = [&](const char* t) {
        // No warning for the number plate or the first-person body: both may be absent, and
        // neither takes part in the fallback test for the body.
        v->rider_plate_model = load_part_model(b.rider_plate_model, t, 0);
        v->body_model = load_part_model(b.body_model, t, 1);
        v->body_fp_model = load_part_model(b.body_fp_model, t, 0);
    };
    const auto load_head = [&](const char* t) { v->head_model = load_part_model(b.head_model, t, 1); };
    load_bike(bike_name);
    load_wheels(wheel_name);
    load_body(body_name);
    load_head(head_name);

    // A skin whose texture or key model is missing gives way to the row's default look.
    if (!v->bike_texture || !v->frame_model) {
        // Only the texture and the frame decide for the bike. A missing swingarm or fork is warned
        // about and stays null while the rest of the skin is kept.
        bike_name = b.bike_texture;
        v->bike_texture = load_texture_or_none(bike_name);
        load_bike(bike_name);
    }
    if (!v->wheel_texture || !v->front_wheel_model || !v->rear_wheel_model) {
        wheel_name = b.wheel_texture;
        v->wheel_texture = load_texture_or_none(wheel_name);
        load_wheels(wheel_name);
    }
    if (!v->body_texture || !v->body_model) {
        body_name = b.body_texture;
        v->body_texture = load_texture_or_none(body_name);
        load_body(body_name);
    }
    if (!v->helmet_texture || !v->head_model) {
        head_name = b.head_texture;
        v->helmet_texture = load_texture_or_none(head_name);
        load_head(head_name);
    }

    v->plate_texture = texture_from_text(r->number, 128, 128);

    // Has to follow the fallbacks, because the name passed here may have changed to the row's
    // default.
    load_set_maps(b.bike_texture, bike_name, &v->bike_normal_map, &v->bike_specular_map);
    load_set_maps(b.wheel_texture, wheel_name, &v->wheel_normal_map, &v->wheel_specular_map);
    load_set_maps(b.head_texture, head_name, &v->helmet_normal_map, &v->helmet_specular_map);
    load_set_maps(b.body_texture, body_name, &v->body_normal_map, &v->body_specular_map);

    // A texture that failed even by default records null, so a later load goes straight to the
    // row's default for that group.
    r->bike_texture_name = name_in_use(v->bike_texture);
    r->wheel_texture_name = name_in_use(v->wheel_texture);
    r->body_texture_name = name_in_use(v->body_texture);
    r->head_texture_name = name_in_use(v->helmet_texture);
}

void rider_visual_release_plate(rider_visual* v) {
    if (!v->plate_texture)
        return;
    GLuint id = v->plate_texture;
    // The upload counted every level of its RGBA chain; the same bytes come off again, whatever
    // size the plate was made at.
    GLint width = 0, height = 0;
    // The size queries read the bound texture, so the plate is bound for them. This leaves no 2D
    // texture bound on the active unit.
    glBindTexture(GL_TEXTURE_2D, id);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (width > 0 && height > 0)
        texture_memory -= int(mip_chain_bytes(width, height, 4));
    glDeleteTextures(1, &id);
    // Clearing the id makes a second call do nothing, so the memory count is not reduced twice.
    v->plate_texture = 0;
}

void rider_visual_free(rider_visual* v) {
    // The plate goes first, since the reset below wipes the only id by which it could be deleted.
    rider_visual_release_plate(v);
    *v = rider_visual{};
}
