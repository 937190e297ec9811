// The terrain's backend selection and the null backend that makes no GL calls.
#include <string>
#include <vector>

#include "resources/data_stream.h"
#include "track/terrain.h"

namespace {

uint32_t null_next_id = 1;
// Names of the textures the null backend "loaded", by id - 1 (empty for created ones).
std::vector<std::string> null_names;

uint32_t null_new_id(const std::string& name) {
    null_names.push_back(name);
    return null_next_id++;
}

uint32_t null_texture_load(const char* name) {
    for (size_t i = 0; i < null_names.size(); i++)
        if (!null_names[i].empty() && null_names[i] == name)
            return uint32_t(i + 1);
    // A name that cannot be opened would fail in the real cache too.
    data_stream* stream = data_open(name, "rb");
    if (!stream)
        return 0;
    data_close(stream);
    return null_new_id(name);
}

const char* null_texture_name(uint32_t id) {
    if (id == 0 || id > null_names.size() || null_names[id - 1].empty())
        return nullptr;
    return null_names[id - 1].c_str();
}

uint32_t null_texture_create(const unsigned char*, int, int, int) { return null_new_id(""); }
void null_texture_replace(uint32_t, const unsigned char*, int, int) {}
void null_texture_delete(uint32_t) {}
uint32_t null_framebuffer_create() { return 0; }
void null_framebuffer_delete(uint32_t) {}
unsigned long null_texture_memory() { return 0; }

const terrain_backend null_backend = {
    null_texture_load,   null_texture_name,   null_texture_create,     null_texture_replace,
    null_texture_delete, null_framebuffer_create, null_framebuffer_delete, null_texture_memory,
};

const terrain_backend* current = &null_backend;

}  // namespace

const terrain_backend* terrain_get_backend() { return current; }

void terrain_set_backend(const terrain_backend* backend) { current = backend ? backend : &null_backend; }

const terrain_backend* terrain_null_backend() { return &null_backend; }
