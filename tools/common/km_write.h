// Writing ".km" model files from meshes built in code, byte for byte the same on every run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One vertex as the file holds it: v is 0 at the bottom of the texture (the loader flips it).
struct km_vertex {
    float position[3];
    float normal[3];  // unit length: rigid meshes are not renormalised on load
    float u, v;
};

// One mesh: its material line, vertices, bone weights and triangles.
struct km_mesh {
    float shininess = 16.0f;  // -1 makes a reflective (shine layer) mesh
    float strength = 1.0f;    // reflection strength, used by reflective meshes only
    float specular[3] = {0.2f, 0.2f, 0.2f};
    std::vector<km_vertex> vertices;
    std::vector<float> weights;        // weights_per_vertex per vertex (skinned models only)
    std::vector<int32_t> triangles;    // 3 indices each, counter-clockwise seen from outside
};

// A whole file: rigid models are written as version 1, skinned ones as version 2.
struct km_model {
    int weights_per_vertex = 0;        // bone count; 0 for rigid models
    std::string skeleton = "skeleton"; // the version-2 header word (one token, unused by the game)
    std::vector<km_mesh> meshes;       // reflective meshes after all ordinary ones
};

// The reason the model cannot be written (or read back as intended), empty when it is sound.
std::string km_check(const km_model& model);
// The file's text; floats as "%.9g", so the loader reads back exactly the floats given.
std::string km_text(const km_model& model);
// Checks the model and writes it through a temporary file renamed into place; false (with the
// reason on stderr) on failure.
bool km_save(const std::string& path, const km_model& model);
