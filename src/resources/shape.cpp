#include "resources/shape.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/core.h"
#include "resources/data_stream.h"
#include "resources/util.h"

namespace {

growable_array shape_cache;  // shape*, created on first use
growable_array refused_names;  // const char* (interned): files already warned about as out of range

// Bytes of a shape's block: the record, then its spheres, then its name.
size_t block_size(int32_t count, size_t name_length) {
    return sizeof(shape) + size_t(count) * sizeof(shape_sphere) + name_length + 1;
}

shape* cached(int32_t index) { return *static_cast<shape**>(growable_array_at(&shape_cache, index)); }

bool finite(const shape_sphere& s) {
    return std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z) && std::isfinite(s.radius) &&
           std::isfinite(s.mu) && std::isfinite(s.k) && std::isfinite(s.c);
}

// True the first time a file is refused: an out-of-range file is warned about once, however
// many objects ask for it.
bool first_refusal(const char* name) {
    if (!refused_names.data && !growable_array_init(&refused_names, sizeof(const char*)))
        out_of_memory();
    const char* kept = string_intern(name);
    for (int32_t i = 0; i < refused_names.count; i++)
        if (*static_cast<const char**>(growable_array_at(&refused_names, i)) == kept)
            return false;
    if (kept)
        growable_array_append(&refused_names, &kept);
    return true;
}

void warn_out_of_range(const char* name, int32_t sphere, const char* what, float value, const shape_bound& b) {
    if (first_refusal(name))
        console_printf("Warning: shape %.900s refused: sphere %d has %s %g, outside %g to %g%s", name, int(sphere + 1),
                   what, double(value), double(b.low), double(b.high), b.unit);
}

// The first value of the sphere outside its bound, reported; false when every one is inside.
bool out_of_range(const char* name, int32_t index, const shape_sphere& s) {
    const struct {
        const char* what;
        float value;
        const shape_bound& bound;
    } values[] = {
        {"x", s.x, shape_position_bound}, {"y", s.y, shape_position_bound}, {"z", s.z, shape_position_bound},
        {"radius", s.radius, shape_radius_bound}, {"friction", s.mu, shape_friction_bound},
        {"spring", s.k, shape_spring_bound}, {"damping", s.c, shape_damping_bound},
    };
    for (const auto& v : values) {
        const bool low_ok = v.bound.low_open ? v.value > v.bound.low : v.value >= v.bound.low;
        if (!low_ok || !(v.value <= v.bound.high)) {
            warn_out_of_range(name, index, v.what, v.value, v.bound);
            return true;
        }
    }
    if (!(s.k + s.c >= shape_spring_damping_min)) {
        if (first_refusal(name))
            console_printf("Warning: shape %.900s refused: sphere %d has spring %g and damping %g, together under %g",
                           name, int(index + 1), double(s.k), double(s.c), double(shape_spring_damping_min));
        return true;
    }
    return false;
}

// Reads a ".shp" file into a fresh block; NULL when it does not read.
shape* read_shape(const char* name) {
    data_stream* stream = data_open(name, "rb");
    if (!stream)
        return nullptr;
    int32_t count = 0;
    // The count comes from the file: refuse it before it sizes an allocation.
    if (data_scanf(stream, "%d", &count) != 1 || count < 0 || count > shape_sphere_limit) {
        data_close(stream);
        return nullptr;
    }
    size_t name_length = strlen(name);
    shape* s = static_cast<shape*>(xmalloc(block_size(count, name_length)));
    s->spheres = reinterpret_cast<shape_sphere*>(s + 1);
    char* stored_name = reinterpret_cast<char*>(s->spheres + count);
    memcpy(stored_name, name, name_length + 1);
    s->name = stored_name;
    s->count = count;
    s->template_shape = nullptr;
    s->bounding_radius = 0.0f;
    for (int32_t i = 0; i < count; i++) {
        shape_sphere& sphere = s->spheres[i];
        if (data_scanf(stream, "%f %f %f", &sphere.x, &sphere.y, &sphere.z) != 3 ||
            data_scanf(stream, "%f %f %f %f", &sphere.radius, &sphere.mu, &sphere.k, &sphere.c) != 4 ||
            !finite(sphere) || out_of_range(name, i, sphere)) {
            free(s);
            data_close(stream);
            return nullptr;
        }
        float reach = std::sqrt(sphere.x * sphere.x + sphere.y * sphere.y + sphere.z * sphere.z) + sphere.radius;
        if (reach > s->bounding_radius)
            s->bounding_radius = reach;
    }
    data_close(stream);
    return s;
}

}  // namespace

const shape* load_shape(const char* name) {
    if (!shape_cache.data && !growable_array_init(&shape_cache, sizeof(shape*)))
        out_of_memory();
    for (int32_t i = 0; i < shape_cache.count; i++)
        if (strcmp(cached(i)->name, name) == 0)
            return cached(i);
    shape* s = read_shape(name);
    if (s && !growable_array_append(&shape_cache, &s))
        out_of_memory();
    return s;
}

shape_instance* new_shape_instance(const char* name) {
    const shape* original = load_shape(name);
    if (!original)
        return nullptr;
    size_t name_length = strlen(original->name);
    size_t bytes = block_size(original->count, name_length);
    shape_instance* copy = static_cast<shape_instance*>(xmalloc(bytes));
    memcpy(copy, original, bytes);
    // The copied pointers still point into the original: move them into the copy.
    copy->spheres = reinterpret_cast<shape_sphere*>(copy + 1);
    copy->name = reinterpret_cast<const char*>(copy->spheres + copy->count);
    copy->template_shape = original;
    return copy;
}

const char* shape_name(const shape* s) { return s->name; }

float shape_radius(const shape* s) { return s->bounding_radius; }

void shape_reset_for_tests() {
    for (int32_t i = 0; i < shape_cache.count; i++)
        free(cached(i));
    growable_array_free(&shape_cache);
    growable_array_free(&refused_names);
}
