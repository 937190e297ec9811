// Models: ".km" triangle meshes (rigid or skinned), the model cache with its level-of-detail
// chains, linear-blend skinning, tangents, drawing (model_gl.cpp) and the POV-Ray mesh writer.
#pragma once

#include <cstdint>

struct data_stream;

// One mesh of a ".km" file, allocated as one block: the record, its arrays, then its name.
// The first mesh of a file stands for the whole model.
struct model_mesh {
    const char* name;            // data name of the file it came from
    model_mesh* next;            // next mesh of the same file, or NULL
    int32_t generation;          // model_generation stamp (first mesh only)
    int32_t reflective;          // first mesh: any mesh of the file reflective; others: their own
    uint32_t display_list;       // GL list, 0 when drawn without one
    int32_t vertex_count;
    int32_t triangle_count;
    int32_t weights_per_vertex;  // bone count of the file, 0 for rigid meshes
    float specular[4];           // r, g, b, then 1 (ordinary) or the reflection strength
    float shininess;             // -1 marks a reflective mesh
    float* positions;            // 3 per vertex; skinned: current pose, then rest pose
    float* normals;              // as positions
    float* tangents;             // as positions
    float* texcoords;            // u and 1 - v per vertex, as read
    float* weights;              // weights_per_vertex per vertex, NULL for rigid meshes
    int32_t* triangles;          // 3 vertex indices per triangle, each checked at load
    float lod_distance;          // switch distance, 0 for the base model
    model_mesh* next_lod;        // next coarser level, or NULL
    float* env_texcoords;        // reflective meshes: environment coordinates (2 per vertex), so
                                 // the file's own coordinates survive for the scene export
};

// Stamp of the models in use; advanced with the texture generation when the track changes.
extern int model_generation;

// Limits on what a file may ask for; larger counts refuse the mesh before anything is allocated.
inline constexpr int32_t model_max_vertices = 1 << 20;
inline constexpr int32_t model_max_triangles = 1 << 21;
inline constexpr int32_t model_max_weights = 64;

// The cached model (restamped with model_generation), else loaded with its level-of-detail files.
model_mesh* model_get(const char* name);
// Reads one ".km" file into a chain of meshes; NULL when it is missing or holds no mesh.
model_mesh* model_load(const char* name);
// 1 when the ".km" file reads to its end as whole meshes (a checker's question: a reader keeps
// the meshes before one that is cut short or malformed, and ignores what follows them).
int model_file_whole(const char* name);
// Reads one mesh of the given bone count (0: rigid); NULL when it is cut short or malformed.
model_mesh* mesh_read(data_stream* stream, const char* name, int weights_per_vertex);
// Recomputes the per-vertex tangents from positions and texture coordinates.
void mesh_tangents(model_mesh* mesh);
// Poses a skinned mesh from its rest pose: bone rest points, translations and 3 x 3 matrices.
void mesh_skin(model_mesh* mesh, const float* rest, const float* translations, const float* matrices,
               int bone_count);
// The level of the chain drawn at squared eye distance d2 with the given scale and bias.
model_mesh* model_lod_choose(model_mesh* model, float d2, float scale, float bias);
// The level to draw for an object at position, measured from the last rendered eye.
model_mesh* model_lod_for(model_mesh* model, const float position[3]);
// Fills a reflective mesh's environment coordinates for an eye, the object's position and its
// 3 x 3 orientation (m0..m8).
void mesh_environment_coords(model_mesh* mesh, const float eye[3], const float position[3],
                             const float orientation[9]);
// The data name the model was loaded from.
const char* model_name(const model_mesh* model);
// 1 when any mesh of the model is reflective.
int model_has_reflective(const model_mesh* model);
// Writes the mesh as a POV-Ray "mesh2" block.
void model_write_pov_mesh2(const model_mesh* mesh, data_stream* stream);
// Frees every cached model of an old generation (not 0, not the current one).
void model_purge();
// Frees a model chain loaded with model_load, its levels and display lists (not for cached ones).
void model_free(model_mesh* model);
// Test seam: frees the whole cache.
void model_cache_reset_for_tests();

// The GL half's display-list functions, which the loader and the release call once the GL is
// up (gl_init_extensions installs them); NULL for none, as in the headless programs.
void model_set_list_functions(void (*compile)(model_mesh*), void (*release)(model_mesh*));

// ---- drawing (model_gl.cpp) ----

// Compiles a rigid mesh's display list when the GL is up and the mesh qualifies.
void mesh_compile_list(model_mesh* mesh);
// Deletes a mesh's display list, if any.
void mesh_delete_list(model_mesh* mesh);
// The normal pass without bones.
void model_draw(model_mesh* model, const float eye[3], const float position[3], const float orientation[9]);
// The reflective pass without bones.
void model_draw_reflective(model_mesh* model, const float eye[3], const float position[3],
                           const float orientation[9]);
// The normal pass: material per mesh, skinning when bones are given, stopping at the first
// reflective mesh.
void model_draw_meshes(model_mesh* model, const float eye[3], const float position[3],
                       const float orientation[9], const float* rest, const float* translations,
                       const float* matrices, int bone_count);
// The reflective pass: only the reflective meshes, additive colour, environment coordinates.
void model_draw_reflective_meshes(model_mesh* model, const float eye[3], const float position[3],
                                  const float orientation[9], const float* rest,
                                  const float* translations, const float* matrices, int bone_count);
// Counts the mesh in the render statistics and draws it (list, immediate mode or arrays).
void mesh_draw(model_mesh* mesh);
// Every triangle as a line loop (editor).
void model_draw_wire(model_mesh* mesh);

// The three ways a mesh is sent to GL; mesh_draw picks one, tests and benchmarks force one.
enum class mesh_path { display_list, vertex_arrays, immediate };
// Sends the mesh by one path with the given texture-coordinate array (list: only when it has one).
void mesh_send(const model_mesh* mesh, mesh_path path, const float* texcoords);
