/*
 * Reads text mesh files into single-block meshes, keeps them in a cache by name, and works on
 * their vertices: tangents, skinning, environment coordinates and level-of-detail choice. A
 * request to model_get either finds a cached entry or goes down through read_model and
 * mesh_read_body, which parses, allocates, computes tangents and hands the mesh to the compile
 * callback; attach_levels then hangs coarser files on it. Meshes of one file are linked by next,
 * coarser versions by next_lod. The state shared between calls is the models struct and
 * model_generation, which model_get stamps on entries and model_purge compares. The list callbacks
 * must be set before loading, since a mesh is offered for compiling just once.
 */
#include "resources/model.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "platform/core.h"
#include "platform/vec.h"
#include "resources/data_stream.h"
#include "resources/detail.h"
#include "resources/util.h"
#include "resources/view.h"

// A model stamped while this is still 0 is never dropped by model_purge, which takes a zero stamp
// as "keep".
int model_generation = 0;

namespace {

// The model cache and what it needs of the GL half.
struct model_state {
    // Display lists come from the GL half, once the GL is up.
    void (*list_compile)(model_mesh*) = nullptr;
    // Runs before the mesh memory goes, so it can still read the mesh. When null, meshes are freed
    // with no list call.
    void (*list_release)(model_mesh*) = nullptr;
    // The cache owns its models. Level-of-detail models are not entries here; they belong to the
    // model whose next_lod chain holds them.
    growable_array cache = {};  // model_mesh*, the first mesh of each cached file
    bool cache_ready = false;
};
// constinit makes the compiler fill this in, so it is usable whatever order other static objects
// are built in.
constinit model_state models;

constexpr float tangent_epsilon = 1.0f / 1048576.0f;  // 2^-20

// a * b + c in 64 bits, false when it passes the limit (sizes of the one-block mesh).
bool size_add_product(uint64_t& total, uint64_t a, uint64_t b, uint64_t limit) {
    // Dividing tests the product without forming it, so it cannot wrap. With limit 10 and b 3, 10
    // / 3 is 3: a of 3 passes (9), a of 4 is refused (12).
    if (b != 0 && a > limit / b)
        return false;
    uint64_t product = a * b;
    // The subtraction cannot wrap as long as total starts at or below limit, and each successful
    // call keeps it there.
    if (product > limit - total)
        return false;
    total += product;
    return true;
}

bool all_finite(const float* values, int count) {
    for (int i = 0; i < count; i++)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

// Reads the vertices and triangles of one mesh whose header is already read, then builds the
// block. Everything is read into growing buffers first, so a file that claims a large count but
// ends early never costs the full allocation.
model_mesh* mesh_read_body(data_stream* stream, const char* name, int weights_per_vertex, int vertex_count,
                           int triangle_count, float shininess, const float specular[4]) {
    // Checked before the casts below, where a negative count would turn into a huge size_t.
    if (vertex_count < 0 || vertex_count > model_max_vertices || triangle_count < 0 ||
        triangle_count > model_max_triangles || weights_per_vertex < 0 || weights_per_vertex > model_max_weights)
        return nullptr;
    const size_t vc = size_t(vertex_count);
    const size_t tc = size_t(triangle_count);
    const size_t wpv = size_t(weights_per_vertex);
    std::vector<float> vertices;   // 8 per vertex: position, normal, u, v
    std::vector<float> weights;    // wpv per vertex
    std::vector<int32_t> triangles;
    // The file interleaves the data: eight floats of a vertex, then its weights, then the next
    // vertex. Any short or non-finite read abandons the whole mesh, and the vectors free
    // themselves.
    for (size_t i = 0; i < vc; i++) {
        float v[8];
        if (data_scanf(stream, "%f %f %f %f %f %f %f %f", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                       &v[7]) != 8 ||
            !all_finite(v, 8))
            return nullptr;
        vertices.insert(vertices.end(), v, v + 8);
        if (wpv > 0) {
            float sum = 0.0f;
            // An index rather than a pointer, because push_back may move the storage while this
            // vertex's weights are read.
            size_t first = weights.size();
            for (size_t b = 0; b < wpv; b++) {
                float w;
                if (data_scanf(stream, "%f", &w) != 1 || !std::isfinite(w))
                    return nullptr;
                weights.push_back(w);
                sum += w;
            }
            // Finite weights can still add up to infinity, and dividing by that would turn them
            // all into zero.
            if (!std::isfinite(sum))
                return nullptr;
            for (size_t b = 0; b < wpv; b++) {
                float& w = weights[first + b];
                // Scales the weights to a sum of 1: 1 and 3 become 0.25 and 0.75. A zero sum gives
                // each bone an equal share instead of dividing by zero.
                w = sum != 0.0f ? w / sum : 1.0f / float(wpv);
                // Weights of mixed sign can cancel to a tiny sum and overflow here: 1e30, -1e30
                // and 1e-30 sum to 1e-30, and 1e30 / 1e-30 does not fit a float.
                if (!std::isfinite(w))
                    return nullptr;
            }
        }
    }
    for (size_t i = 0; i < tc; i++) {
        int t[3];
        if (data_scanf(stream, "%d %d %d", &t[0], &t[1], &t[2]) != 3)
            return nullptr;
        // The tangents and every drawing path index the vertex arrays with these.
        for (int k = 0; k < 3; k++)
            if (t[k] < 0 || t[k] >= vertex_count)
                return nullptr;
        triangles.insert(triangles.end(), t, t + 3);
    }

    const bool skinned = wpv > 0;
    // Exactly -1 in the shininess field marks a reflective mesh; other negative values do not.
    const bool reflective = shininess == -1.0f;
    // A skinned mesh stores positions, normals and tangents twice: the current pose first, then
    // the rest pose that mesh_skin reads.
    const size_t poses = skinned ? 2 : 1;
    const size_t name_size = strlen(name) + 1;
    // Counts are capped above, so none of this can wrap; the checks keep it that way if the caps move.
    const uint64_t limit = uint64_t(1) << 40;
    // Must count just what the take calls below hand out. 100 vertices with 2 weights and no
    // reflection need 100 * 18 + 100 * 2 + 100 * 2 = 2200 floats; unskinned they need 1100.
    uint64_t floats = 0;
    if (!size_add_product(floats, vc, 9 * poses, limit) || !size_add_product(floats, vc, reflective ? 4 : 2, limit) ||
        !size_add_product(floats, vc, wpv, limit))
        return nullptr;
    uint64_t bytes = sizeof(model_mesh);
    if (!size_add_product(bytes, floats, sizeof(float), limit) ||
        !size_add_product(bytes, tc, 3 * sizeof(int32_t), limit) || !size_add_product(bytes, name_size, 1, limit))
        return nullptr;

    // Block layout: struct, floats, triangle indices, name. The name comes last because characters
    // need no alignment, so the 4-byte items before it stay aligned. One free(mesh) releases
    // everything.
    char* block = static_cast<char*>(xmalloc(size_t(bytes)));
    model_mesh* mesh = reinterpret_cast<model_mesh*>(block);
    // The zeroed links matter: next and next_lod must be null until someone chains the mesh, as
    // the freeing loops run until null.
    memset(mesh, 0, sizeof *mesh);
    float* cursor = reinterpret_cast<float*>(block + sizeof(model_mesh));
    // Hands out consecutive runs of floats. After the last call the cursor stands at the end of
    // the floats, which is where the triangles begin.
    auto take = [&cursor](size_t count) {
        float* p = cursor;
        cursor += count;
        return p;
    };
    mesh->positions = take(3 * vc * poses);
    mesh->normals = take(3 * vc * poses);
    mesh->tangents = take(3 * vc * poses);
    mesh->texcoords = take(2 * vc);
    mesh->env_texcoords = reflective ? take(2 * vc) : nullptr;
    mesh->weights = skinned ? take(wpv * vc) : nullptr;
    mesh->triangles = reinterpret_cast<int32_t*>(cursor);
    char* name_copy = reinterpret_cast<char*>(mesh->triangles + 3 * tc);
    memcpy(name_copy, name, name_size);
    mesh->name = name_copy;

    mesh->reflective = reflective ? 1 : 0;
    mesh->vertex_count = vertex_count;
    mesh->triangle_count = triangle_count;
    mesh->weights_per_vertex = weights_per_vertex;
    memcpy(mesh->specular, specular, sizeof mesh->specular);
    mesh->shininess = shininess;
    for (size_t i = 0; i < vc; i++) {
        const float* v = &vertices[8 * i];
        memcpy(&mesh->positions[3 * i], v, 3 * sizeof(float));
        memcpy(&mesh->normals[3 * i], v + 3, 3 * sizeof(float));
        mesh->texcoords[2 * i] = v[6];
        // The file's v runs the other way, so 0.25 is stored as 0.75.
        mesh->texcoords[2 * i + 1] = 1.0f - v[7];
    }
    // Fills the rest-pose half of positions and normals. The tangents' half is filled by
    // mesh_tangents, once they are computed.
    if (skinned) {
        memcpy(&mesh->positions[3 * vc], mesh->positions, 3 * vc * sizeof(float));
        memcpy(&mesh->normals[3 * vc], mesh->normals, 3 * vc * sizeof(float));
        if (wpv * vc > 0)
            memcpy(mesh->weights, weights.data(), wpv * vc * sizeof(float));
    }
    // Plain texture coordinates stand in until mesh_environment_coords overwrites them.
    if (reflective && vc > 0)
        memcpy(mesh->env_texcoords, mesh->texcoords, 2 * vc * sizeof(float));
    if (tc > 0)
        memcpy(mesh->triangles, triangles.data(), 3 * tc * sizeof(int32_t));
    // Has to precede the compile callback, so that a display list is built from a mesh with its
    // tangents in place.
    mesh_tangents(mesh);
    if (models.list_compile)
        models.list_compile(mesh);
    return mesh;
}

// Follows only the next links of one file; model_free handles the coarser levels. The link is read
// first because it lies inside the block being freed.
void free_meshes(model_mesh* mesh) {
    while (mesh) {
        model_mesh* next = mesh->next;
        if (models.list_release)
            models.list_release(mesh);
        free(mesh);
        mesh = next;
    }
}

void normalise(float* v) {
    float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A vertex outside every triangle has no direction; leave it zero rather than NaN.
    if (length > 0.0f) {
        v[0] /= length;
        v[1] /= length;
        v[2] /= length;
    }
}

// M(v) with the matrix stored column by column as m0..m8.
void rotate(const float* m, const float* v, float* out) {
    // out must not be the same array as v, since out[0] is written before v[0] is read for the
    // other two rows.
    out[0] = m[0] * v[0] + m[3] * v[1] + m[6] * v[2];
    out[1] = m[1] * v[0] + m[4] * v[1] + m[7] * v[2];
    out[2] = m[2] * v[0] + m[5] * v[1] + m[8] * v[2];
}

// Finds the level-of-detail files of "@stem.ext" among the data names and chains them.
void attach_levels(model_mesh* model, const char* name) {
    // Only names that begin with '@' get levels; the rest of such a name is compared with the data
    // file names.
    if (name[0] != '@')
        return;
    const char* base = name + 1;
    const char* slash = strrchr(base, '/');
    // Searching after the last slash keeps a dot in a directory name from being taken for the
    // extension.
    const char* dot = strrchr(slash ? slash : base, '.');
    if (!dot)
        return;
    // "@m/rock.km" gives the prefix "m/rock_lod".
    std::string prefix(base, size_t(dot - base));
    prefix += "_lod";
    const char* const* names = data_file_names();
    if (!names)
        return;
    for (; *names; names++) {
        const char* candidate = *names;
        if (strncmp(candidate, prefix.c_str(), prefix.size()) != 0)
            continue;
        const char* number = candidate + prefix.size();
        char* end = nullptr;
        // The number is a power of two: "m/rock_lod3.km" reads as 3 and gives distance 8.
        // Fractions and negative numbers work too, -1 giving 0.5.
        double n = strtod(number, &end);
        // No number follows the prefix, as in "rock_lods.km", so this is some other file.
        if (end == number)
            continue;
        float distance = float(std::pow(2.0, n));
        // "_lod1e9" or "_lodnan" would make a level that is never or always chosen.
        if (!std::isfinite(distance))
            continue;
        // Turns the listed file name into a loadable one: '@' in front and a trailing ".gz"
        // dropped. The size test keeps size() - 3 from wrapping on a short name.
        std::string level_name = std::string("@") + candidate;
        if (level_name.size() > 3 && level_name.compare(level_name.size() - 3, 3, ".gz") == 0)
            level_name.resize(level_name.size() - 3);
        // Uses model_load, not model_get, so the level stays out of the cache, belongs to this
        // model alone and looks for no levels of its own.
        model_mesh* level = model_load(level_name.c_str());
        if (!level)
            continue;
        level->lod_distance = distance;
        // Inserts in order of rising distance, which model_lod_choose depends on to stop early.
        // Adding 8 to a chain of 4 and 16 gives 4, 8, 16. The pointer to a link makes an empty
        // chain and an insert at the head need no special case.
        model_mesh** link = &model->next_lod;
        while (*link && (*link)->lod_distance < distance)
            link = &(*link)->next_lod;
        level->next_lod = *link;
        *link = level;
    }
}

model_mesh** cache_entries() { return static_cast<model_mesh**>(models.cache.data); }

}  // namespace

// Affects later loads and frees only: meshes already in memory are not compiled when the callbacks
// arrive.
void model_set_list_functions(void (*compile)(model_mesh*), void (*release)(model_mesh*)) {
    models.list_compile = compile;
    models.list_release = release;
}

model_mesh* mesh_read(data_stream* stream, const char* name, int weights_per_vertex) {
    float shininess, strength, red, green, blue;
    int vertex_count, triangle_count;
    if (data_scanf(stream, "%f %f %f %f %f %d %d", &shininess, &strength, &red, &green, &blue, &vertex_count,
                   &triangle_count) != 7)
        return nullptr;
    // The fourth component carries strength only when shininess is negative; otherwise it is 1.
    // Shininess -1 with strength 0.4 thus gives a reflective mesh with 0.4 there.
    const float specular[4] = {red, green, blue, shininess >= 0.0f ? 1.0f : strength};
    if (!std::isfinite(shininess) || !all_finite(specular, 4))
        return nullptr;
    return mesh_read_body(stream, name, weights_per_vertex, vertex_count, triangle_count, shininess, specular);
}

namespace {

// True when nothing but white space is left in the stream (consumed up to the next other byte).
bool only_space_left(data_stream* stream) {
    // Peeks before consuming, so the first byte that is not white space stays for the next
    // mesh_read.
    for (int c; (c = data_peek(stream)) != -1; data_getc(stream))
        if (!(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'))
            return false;
    return true;
}

// Reads one ".km" file into a chain of meshes. whole, when given, says whether the file read
// to its end as whole meshes: a mesh cut short or bytes left over make it false.
model_mesh* read_model(const char* name, bool* whole) {
    // Three layouts are accepted: "KM1", "KM2" with a weight count and a word, and a headerless
    // file that opens with its two counts. The last needs a failed "KM" match to leave those
    // digits unread. Any other KM version yields null.
    bool ends_clean = false;
    data_stream* stream = data_open(name, "rb");
    if (!stream) {
        if (whole)
            *whole = false;
        return nullptr;
    }
    model_mesh* first = nullptr;
    int version = 0;
    if (data_scanf(stream, "KM%d", &version) == 1) {
        int weights_per_vertex = 0;
        bool readable = version == 1;
        if (version == 2) {
            // The word has to be present for the header to count as read, but its value is not
            // used. The width of 1023 leaves room for the terminator.
            char word[1024];
            readable = data_scanf(stream, "%d %1023s", &weights_per_vertex, word) == 2 &&
                       weights_per_vertex >= 0 && weights_per_vertex <= model_max_weights;
        }
        if (readable) {
            first = mesh_read(stream, name, weights_per_vertex);
            // Meshes follow one another with no count, so reading goes on until one fails. Those
            // read before the failure are kept, which is why a truncated file can still give a
            // model.
            model_mesh* last = first;
            while (last) {
                // A reader stops at the first mesh that does not read; the file is whole when
                // that was its end.
                if (whole && only_space_left(stream)) {
                    ends_clean = true;
                    break;
                }
                model_mesh* mesh = mesh_read(stream, name, weights_per_vertex);
                if (!mesh)
                    break;
                // Gathers the flag on the first mesh, so model_has_reflective can answer for the
                // whole file without walking it.
                first->reflective |= mesh->reflective;
                last->next = mesh;
                last = mesh;
            }
        }
    } else {
        int vertex_count, triangle_count;
        if (data_scanf(stream, "%d %d", &vertex_count, &triangle_count) == 2) {
            // A headerless file holds one mesh without weights or material, so it gets white
            // specular and shininess 32.
            const float specular[4] = {1.0f, 1.0f, 1.0f, 1.0f};
            first = mesh_read_body(stream, name, 0, vertex_count, triangle_count, 32.0f, specular);
            ends_clean = first && only_space_left(stream);
        }
    }
    data_close(stream);
    if (whole)
        *whole = first && ends_clean;
    return first;
}

}  // namespace

model_mesh* model_load(const char* name) { return read_model(name, nullptr); }

// Does a complete load and frees it again, list callbacks included, without touching the cache. A
// file that does not open gives 0.
int model_file_whole(const char* name) {
    bool whole = false;
    model_free(read_model(name, &whole));
    return whole ? 1 : 0;
}

// Sums a tangent from each triangle into its three corners, then normalises, so a shared vertex
// gets a blend of its triangles. It reads the first pose and copies the result to the rest pose,
// so on a skinned mesh it belongs before mesh_skin has moved anything.
void mesh_tangents(model_mesh* mesh) {
    const size_t vc = size_t(mesh->vertex_count);
    float* tangents = mesh->tangents;
    memset(tangents, 0, 3 * vc * sizeof(float));
    const float* p = mesh->positions;
    const float* uv = mesh->texcoords;
    for (int32_t t = 0; t < mesh->triangle_count; t++) {
        const int32_t* corner = &mesh->triangles[3 * t];
        const float* p0 = &p[3 * corner[0]];
        const float* p1 = &p[3 * corner[1]];
        const float* p2 = &p[3 * corner[2]];
        float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        float du1 = uv[2 * corner[1]] - uv[2 * corner[0]];
        float dv1 = uv[2 * corner[1] + 1] - uv[2 * corner[0] + 1];
        float du2 = uv[2 * corner[2]] - uv[2 * corner[0]];
        float dv2 = uv[2 * corner[2] + 1] - uv[2 * corner[0] + 1];
        float det = du1 * dv2 - du2 * dv1;
        float tangent[3];
        // Solves the two edges for the directions in which u and v grow. Edges (1,0,0) and (0,1,0)
        // with texture steps (1,0) and (0,1) give det 1, tangent (1,0,0) and b (0,1,0).
        if (std::fabs(det) >= tangent_epsilon) {
            float b[3];
            for (int k = 0; k < 3; k++) {
                tangent[k] = (e1[k] * dv2 - e2[k] * dv1) / det;
                b[k] = (e2[k] * du1 - e1[k] * du2) / det;
            }
            float tb[3], face[3];
            cross3(tangent, b, tb);
            cross3(e2, e1, face);
            // Turns the tangent round where the texture is mirrored on the triangle. In the
            // example above tb is (0,0,1) and face (0,0,-1), so it stays; with du1 = -1 the
            // tangent comes out as (-1,0,0), the dot product is 1 and it flips to (1,0,0).
            if (dot3(tb, face) >= 0.0f)
                for (float& c : tangent)
                    c = -c;
        } else {
            // The texture mapping is flat or nearly so, and dividing by det would blow up. The
            // longer edge gives the direction instead, kept tiny so it sways a shared vertex
            // little but still leaves a lone one with a direction.
            float l1 = dot3(e1, e1);
            float l2 = dot3(e2, e2);
            const float* longer = l1 > l2 ? e1 : e2;
            float length = std::sqrt(l1 > l2 ? l1 : l2);
            if (length > 0.0f) {
                for (int k = 0; k < 3; k++)
                    tangent[k] = longer[k] / length * tangent_epsilon;
            } else {
                // All three corners coincide, so there is no edge to follow and the x axis is
                // used.
                tangent[0] = tangent_epsilon;
                tangent[1] = tangent[2] = 0.0f;
            }
        }
        for (int c = 0; c < 3; c++)
            for (int k = 0; k < 3; k++)
                tangents[3 * corner[c] + k] += tangent[k];
    }
    for (size_t i = 0; i < vc; i++)
        normalise(&tangents[3 * i]);
    // mesh_skin turns the tangents from this second half.
    if (mesh->weights_per_vertex > 0)
        memcpy(&tangents[3 * vc], tangents, 3 * vc * sizeof(float));
}

// Rebuilds the current pose from the rest pose, so repeated calls do not accumulate error. Each
// bone has a rest point and a translation of 3 floats and a matrix of 9; a vertex becomes the
// weighted sum of M(p - rest) + translation.
void mesh_skin(model_mesh* mesh, const float* rest, const float* translations, const float* matrices,
               int bone_count) {
    // The weights are stored weights_per_vertex to a vertex, so another bone count would read the
    // wrong ones. Unskinned meshes have no second half and leave here too.
    if (bone_count <= 0 || bone_count != mesh->weights_per_vertex)
        return;
    const size_t vc = size_t(mesh->vertex_count);
    const float* rest_positions = &mesh->positions[3 * vc];
    const float* rest_normals = &mesh->normals[3 * vc];
    const float* rest_tangents = &mesh->tangents[3 * vc];
    for (size_t i = 0; i < vc; i++) {
        float* position = &mesh->positions[3 * i];
        float* normal = &mesh->normals[3 * i];
        float* tangent = &mesh->tangents[3 * i];
        for (int k = 0; k < 3; k++)
            position[k] = normal[k] = tangent[k] = 0.0f;
        const float* w = &mesh->weights[size_t(bone_count) * i];
        for (int b = 0; b < bone_count; b++) {
            if (!(w[b] > 0.0f))
                continue;
            const float* m = &matrices[9 * b];
            const float* rp = &rest_positions[3 * i];
            float offset[3] = {rp[0] - rest[3 * b], rp[1] - rest[3 * b + 1], rp[2] - rest[3 * b + 2]};
            float moved[3], turned_normal[3], turned_tangent[3];
            rotate(m, offset, moved);
            rotate(m, &rest_normals[3 * i], turned_normal);
            rotate(m, &rest_tangents[3 * i], turned_tangent);
            for (int k = 0; k < 3; k++) {
                // With an identity matrix, a vertex at x = 3, rest 1 and translation 5 moves to 2
                // + 5 = 7. If a second bone puts it at 9 and both weigh 0.5, it lands at 8.
                position[k] += w[b] * (moved[k] + translations[3 * b + k]);
                normal[k] += w[b] * turned_normal[k];
                tangent[k] += w[b] * turned_tangent[k];
            }
        }
        // A blend of differently turned unit vectors is shorter than 1, so the length is restored.
        normalise(normal);
        normalise(tangent);
    }
}

// Walks the levels from near to far and keeps the last one reached; the model itself is the answer
// when none is. With levels at 4 and 8, scale 1, bias 0 and d2 = 25, 25 passes 16 but not 64, so
// the level at 4 is chosen. Scale 2 makes it 100 and picks the level at 8.
model_mesh* model_lod_choose(model_mesh* model, float d2, float scale, float bias) {
    model_mesh* chosen = model;
    for (model_mesh* level = model->next_lod; level; level = level->next_lod) {
        float t = level->lod_distance - bias;
        // Comparing squares saves a root but holds only for positive t. A bias at or above the
        // level's distance makes t zero or less, and the level is then taken at any range.
        if (t > 0.0f && d2 * (scale * scale) < t * t)
            break;
        chosen = level;
    }
    return chosen;
}

model_mesh* model_lod_for(model_mesh* model, const float position[3]) {
    float d[3] = {position[0] - sound_listener.eye[0], position[1] - sound_listener.eye[1],
                  position[2] - sound_listener.eye[2]};
    return model_lod_choose(model, dot3(d, d), detail_settings.lod_scale, detail_settings.lod_bias);
}

// Works in the mesh's own space: the offset from the eye is rotated once, and the vertices and
// normals are used as stored. orientation must be a pure rotation, because its transpose serves as
// the inverse below.
void mesh_environment_coords(model_mesh* mesh, const float eye[3], const float position[3],
                             const float orientation[9]) {
    if (!mesh->env_texcoords)
        return;
    const float* m = orientation;
    const float d[3] = {position[0] - eye[0], position[1] - eye[1], position[2] - eye[2]};
    float local_d[3];
    rotate(m, d, local_d);
    const float two_pi = 6.28318530717958647692f;
    for (int32_t i = 0; i < mesh->vertex_count; i++) {
        const float* v = &mesh->positions[3 * i];
        const float* n = &mesh->normals[3 * i];
        float p[3] = {v[0] + local_d[0], v[1] + local_d[1], v[2] + local_d[2]};
        // Mirrors the view vector about the normal, r = p - 2(n.p)n, which holds only for unit
        // normals.
        float np = 2.0f * dot3(n, p);
        float r[3] = {p[0] - np * n[0], p[1] - np * n[1], p[2] - np * n[2]};
        // Multiplies by the transpose, taking the reflection back out of mesh space.
        float w[3] = {m[0] * r[0] + m[1] * r[1] + m[2] * r[2], m[3] * r[0] + m[4] * r[1] + m[5] * r[2],
                      m[6] * r[0] + m[7] * r[1] + m[8] * r[2]};
        normalise(w);
        // Rounding can push |w.y| a hair past 1, and a vertical w has no horizontal direction.
        float y = w[1] > 1.0f ? 1.0f : (w[1] < -1.0f ? -1.0f : w[1]);
        float a = std::acos(y);
        float h = std::sqrt(w[0] * w[0] + w[2] * w[2]);
        // A reflection straight up or down gets zero here and so lands in the middle of the map.
        float hx = h > 0.0f ? w[0] / h : 0.0f;
        float hz = h > 0.0f ? w[2] / h : 0.0f;
        // The angle from the y axis becomes the distance from the centre of the map: 0 at the
        // middle, at most 0.5 at the rim. For w = (1,0,0) the angle is a quarter turn, so the
        // result is (0.75, 0.5).
        mesh->env_texcoords[2 * i] = hx * a / two_pi + 0.5f;
        mesh->env_texcoords[2 * i + 1] = hz * a / two_pi + 0.5f;
    }
}

// The cache keeps ownership of the returned model. The pointer stays good until model_purge drops
// it, so a caller must ask again in each generation it wants the model kept.
model_mesh* model_get(const char* name) {
    if (!models.cache_ready) {
        if (!growable_array_init(&models.cache, int32_t(sizeof(model_mesh*))))
            out_of_memory();
        models.cache_ready = true;
    }
    for (int32_t i = 0; i < models.cache.count; i++) {
        model_mesh* model = cache_entries()[i];
        bool hit = strcmp(model->name, name) == 0;
        // A name differing only in case counts as the same model, so the cache never holds two
        // such names.
        if (!hit && strcasecmp(model->name, name) == 0) {
            console_printf("Warning: case mismatch on '%.900s'", name);
            hit = true;
        }
        if (hit) {
            model->generation = model_generation;
            return model;
        }
    }
    model_mesh* model = model_load(name);
    // Failures are not remembered; the next request for this name tries the file again.
    if (!model)
        return nullptr;
    model->generation = model_generation;
    model->lod_distance = 0.0f;
    // attach_levels inserts into this chain, so it must start empty.
    model->next_lod = nullptr;
    if (!growable_array_append(&models.cache, &model))
        out_of_memory();
    attach_levels(model, name);
    return model;
}

const char* model_name(const model_mesh* model) { return model->name; }

int model_has_reflective(const model_mesh* model) { return model->reflective; }

// Writes this one mesh, not the ones linked to it, with a skinned mesh in its current pose. Each
// list is a count followed by its items, with a comma after all but the last; face indices count
// from 0.
void model_write_pov_mesh2(const model_mesh* mesh, data_stream* stream) {
    const int32_t vc = mesh->vertex_count;
    data_printf(stream, "mesh2 {\n");
    const float* lists[2] = {mesh->positions, mesh->normals};
    const char* titles[2] = {"\tvertex_vectors {\n", "\tnormal_vectors {\n"};
    for (int l = 0; l < 2; l++) {
        data_printf(stream, "%s", titles[l]);
        data_printf(stream, "\t\t%d\n", vc);
        for (int32_t i = 0; i < vc; i++) {
            const float* v = &lists[l][3 * i];
            data_printf(stream, "\t\t<%f,%f,%f>%s\n", double(v[0]), double(v[1]), double(v[2]),
                        i + 1 < vc ? "," : "");
        }
        data_printf(stream, "\t}\n");
    }
    data_printf(stream, "\tuv_vectors {\n");
    data_printf(stream, "\t\t%d\n", vc);
    for (int32_t i = 0; i < vc; i++)
        data_printf(stream, "\t\t<%f,%f>%s\n", double(mesh->texcoords[2 * i]), double(mesh->texcoords[2 * i + 1]),
                    i + 1 < vc ? "," : "");
    data_printf(stream, "\t}\n");
    data_printf(stream, "\tface_indices {\n");
    data_printf(stream, "\t\t%d\n", mesh->triangle_count);
    for (int32_t t = 0; t < mesh->triangle_count; t++) {
        const int32_t* c = &mesh->triangles[3 * t];
        data_printf(stream, "\t\t<%d,%d,%d>%s\n", c[0], c[1], c[2], t + 1 < mesh->triangle_count ? "," : "");
    }
    data_printf(stream, "\t}\n");
    data_printf(stream, "}\n");
}

// Frees the model, its coarser levels and all their meshes; null is accepted. A cached model must
// not be passed in from outside, as its cache entry would then point to freed memory.
void model_free(model_mesh* model) {
    while (model) {
        model_mesh* coarser = model->next_lod;
        free_meshes(model);
        model = coarser;
    }
}

// Frees the cached models not requested in the current generation and closes the gaps in place,
// keeping the order. At generation 5, stamps 5 and 0 stay and 4 goes.
void model_purge() {
    if (!models.cache_ready)
        return;
    model_mesh** entries = cache_entries();
    int32_t kept = 0;
    for (int32_t i = 0; i < models.cache.count; i++) {
        model_mesh* model = entries[i];
        if (model->generation != 0 && model->generation != model_generation) {
            // The name is stored inside the mesh block, so it has to be printed before the free.
            if (debug_level)
                console_printf("deleting model %.900s", model->name);
            model_free(model);
        } else {
            entries[kept++] = model;
        }
    }
    models.cache.count = kept;
}

// Frees every cached model whatever its stamp. Clearing cache_ready makes the next model_get set
// up a fresh array.
void model_cache_reset_for_tests() {
    if (!models.cache_ready)
        return;
    for (int32_t i = 0; i < models.cache.count; i++)
        model_free(cache_entries()[i]);
    growable_array_free(&models.cache);
    models.cache_ready = false;
}
