// The terrain's level-of-detail mesh on screen: the refined set (forced around the ground
// windows, then by each node's radius), the far-to-near walk that draws unrefined quadrants as
// fans around node centres, and the binding of ground textures. Fans are gathered into one
// triangle list per bound texture: the order of triangles stays far to near, which the terrain
// needs since it is drawn without a depth test.
#include "render/terrain_draw.h"

#include <SDL_opengl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core.h"
#include "resources/detail.h"
#include "resources/util.h"

namespace {

inline bool bit_get(const unsigned char* bits, int64_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }
inline void bit_set(unsigned char* bits, int64_t i) { bits[i >> 3] |= (unsigned char)(1u << (i & 7)); }

inline int64_t node_index(int d, int x, int z) { return lod_offset(d) + (int64_t(z) << d) + x; }

// Ring points around a node centre, in steps of the node's half size.
constexpr int ring_dx[8] = {0, -1, -1, -1, 0, 1, 1, 1};
constexpr int ring_dz[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
// Children nearest first for each near quadrant, and where the nearest one's ring part starts.
constexpr int near_order[4][4] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {2, 0, 3, 1}, {3, 2, 1, 0}};
constexpr int ring_start[4] = {0, 6, 2, 4};

// The frame's triangles, gathered as the walk emits them far to near and stored from the end of
// the buffer backwards, so that the buffer from its start runs near to far. Each run of one
// ground texture is drawn in one call; drawn nearest first against the depth buffer, hidden
// ground costs no shading (the software renderer tests depth before shading), and the picture is
// the one the far-to-near order paints.
constexpr int batch_vertices_max = 3 * 32768;
float batch_positions[batch_vertices_max * 3];
float batch_texcoords[batch_vertices_max * 2];
int batch_top = batch_vertices_max;  // first used vertex

struct texture_run {
    uint32_t texture;
    int first, end;  // vertex range [first, end)
};
std::vector<texture_run> runs;

void runs_draw() {
    // The latest runs lie lowest in the buffer: nearest first.
    uint32_t bound = ~0u;
    for (size_t k = runs.size(); k-- > 0;) {
        const texture_run& r = runs[k];
        if (r.end <= r.first)
            continue;
        if (r.texture != bound) {
            glBindTexture(GL_TEXTURE_2D, r.texture);
            bound = r.texture;
        }
        glDrawArrays(GL_TRIANGLES, r.first, r.end - r.first);
    }
    runs.clear();
    batch_top = batch_vertices_max;
}

void run_begin(uint32_t texture) {
    if (!runs.empty())
        runs.back().first = batch_top;
    runs.push_back({.texture = texture, .first = batch_top, .end = batch_top});
}

struct mesh_walk {
    terrain_visual* v;
    const terrain* t;
    int n;              // depth N
    float spacing;      // L
    bool immediate;     // "--novertexarrays"
    uint32_t bound = 0;
    int bound_level = -1;
    int origin_x[window_levels], origin_z[window_levels];
    int min_level;
};

void bind_ground(mesh_walk& w, int d, int x, int z, int level) {
    terrain_visual* v = w.v;
    const int X = x << (w.n - d), Z = z << (w.n - d);
    uint32_t texture;
    if (level < 6) {
        const int slot = ((Z >> level) - w.origin_z[level]) * 4 + ((X >> level) - w.origin_x[level]);
        texture = v->window_textures[level][slot];
    } else {
        texture = v->block_textures[(Z >> 6) * v->blocks_per_side + (X >> 6)];
    }
    if (texture == w.bound && level == w.bound_level)
        return;
    w.bound = texture;
    w.bound_level = level;
    if (!w.immediate) {
        run_begin(texture);
        return;
    }
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
}

// The finest ready window level holding the node, else 6 (the ground blocks).
int node_texture_level(const mesh_walk& w, int d, int x, int z) {
    const int X = x << (w.n - d), Z = z << (w.n - d);
    for (int l = std::max(w.n - d, w.min_level); l <= 5; l++) {
        const int cx = (X >> l) - w.origin_x[l], cz = (Z >> l) - w.origin_z[l];
        if (cx < 0 || cx > 3 || cz < 0 || cz > 3)
            continue;
        if (w.v->window_ready[l][cz * 4 + cx])
            return l;
    }
    return 6;
}

// One fan of count ring points from ring point first (mod 8) around node (d, x, z).
void fan(mesh_walk& w, int d, int x, int z, int first, int count, int level) {
    const terrain* t = w.t;
    const int h = (t->samples_per_side - 1) >> (d + 1);
    const int cx = (2 * x + 1) * h, cz = (2 * z + 1) * h;
    const int side = 1 << d;
    const int s = 2 << level;
    const int ax = cx & ~(s - 1), az = cz & ~(s - 1);
    const float inv = 1.0f / float(s);
    const int P = t->samples_per_side;
    float px[10], py[10], pz[10], pu[10], pv[10];
    int m = 0;
    const auto put = [&](int sx, int sz) {
        px[m] = float(sx) * w.spacing;
        py[m] = t->heights[int64_t(sz) * P + sx];
        pz[m] = float(sz) * w.spacing;
        pu[m] = float(sx - ax) * inv;
        pv[m] = float(sz - az) * inv;
        m++;
    };
    put(cx, cz);
    for (int k = 0; k < count; k++) {
        const int r = (first + k) & 7;
        if ((r & 1) == 0) {
            // An edge midpoint only where the neighbour across that edge is refined (or absent).
            const int nx = x + ring_dx[r], nz = z + ring_dz[r];
            if (nx >= 0 && nx < side && nz >= 0 && nz < side && !bit_get(w.v->active_nodes, node_index(d, nx, nz)))
                continue;
        }
        put(cx + ring_dx[r] * h, cz + ring_dz[r] * h);
    }
    w.v->ground_polygons += m - 1;
    if (w.immediate) {
        glColor4f(1, 1, 1, 1);
        glBegin(GL_TRIANGLE_FAN);
        for (int k = 0; k < m; k++) {
            glTexCoord2f(pu[k], pv[k]);
            glVertex3f(px[k], py[k], pz[k]);
        }
        glEnd();
        return;
    }
    if (batch_top < 3 * (m - 2)) {
        // Full (a mesh far beyond any seen so far): draw what there is and go on; the depth test
        // keeps the picture right, only the saving is lost.
        runs.back().first = batch_top;
        const uint32_t texture = runs.back().texture;
        runs_draw();
        run_begin(texture);
    }
    for (int k = m - 2; k >= 1; k--) {
        batch_top -= 3;
        const int c3[3] = {0, k, k + 1};
        for (int j = 0; j < 3; j++) {
            const int c = c3[j];
            float* p = &batch_positions[(batch_top + j) * 3];
            p[0] = px[c], p[1] = py[c], p[2] = pz[c];
            float* q = &batch_texcoords[(batch_top + j) * 2];
            q[0] = pu[c], q[1] = pv[c];
        }
    }
}

void render_node(mesh_walk& w, int d, int x, int z) {
    terrain_visual* v = w.v;
    const terrain* t = w.t;
    const int h = (t->samples_per_side - 1) >> (d + 1);
    // Skip the node when even its farthest corner along the view lies behind the camera plane.
    const vec3 dir = v->view_direction;
    const float fx = float((dir.x >= 0 ? 2 * x + 2 : 2 * x) * h) * w.spacing;
    const float fz = float((dir.z >= 0 ? 2 * z + 2 : 2 * z) * h) * w.spacing;
    const float fy = dir.y >= 0 ? t->height_max : t->height_min;
    if ((fx - v->camera_position.x) * dir.x + (fy - v->camera_position.y) * dir.y +
            (fz - v->camera_position.z) * dir.z < 0.0f)
        return;
    const int cx = (2 * x + 1) * h, cz = (2 * z + 1) * h;
    const int q = (cx <= v->camera_cell_x ? 1 : 0) | (cz <= v->camera_cell_z ? 2 : 0);
    const int* order = near_order[q];
    const int f = ring_start[q];
    int mask = 0;
    if (d < w.n)
        for (int k = 0; k < 4; k++) {
            const int c = order[k];
            if (bit_get(v->active_nodes, node_index(d + 1, 2 * x + (c & 1), 2 * z + (c >> 1))))
                mask |= 1 << k;
        }
    const auto child = [&](int k) {
        const int c = order[k];
        render_node(w, d + 1, 2 * x + (c & 1), 2 * z + (c >> 1));
    };
    if (mask == 15) {
        child(3), child(2), child(1), child(0);
        return;
    }
    const int level = node_texture_level(w, d, x, z);
    const auto part = [&](int s, int n) {
        bind_ground(w, d, x, z, level);
        fan(w, d, x, z, f + s, n, level);
    };
    if (mask == 0) {
        bind_ground(w, d, x, z, level);
        fan(w, d, x, z, 1, 9, level);
        return;
    }
    switch (mask) {
    case 2: part(3, 4), child(1), part(0, 4); return;
    case 4: part(4, 4), child(2), part(7, 4); return;
    case 6: part(4, 3), child(1), child(2), part(0, 3); return;
    case 9: child(3), part(6, 3), part(2, 3), child(0); return;
    default: break;
    }
    static constexpr int fan_s[16] = {0, 2, 0, 2, 0, 4, 0, 4, 6, 0, 0, 2, 6, 6, 0, 0};
    static constexpr int fan_n[16] = {0, 7, 0, 5, 0, 5, 0, 3, 7, 0, 5, 3, 5, 3, 3, 0};
    if (mask & 8) {
        child(3);
        if (mask & 4)
            child(2);
        if (mask & 2)
            child(1);
        part(fan_s[mask], fan_n[mask]);
        if (mask & 1)
            child(0);
    } else {
        part(fan_s[mask], fan_n[mask]);
        if (mask & 4)
            child(2);
        if (mask & 2)
            child(1);
        if (mask & 1)
            child(0);
    }
}

void refine_node(terrain_visual* v, const terrain* t, int d, int x, int z) {
    const int h = (t->samples_per_side - 1) >> (d + 1);
    const float dx = float((2 * x + 1) * h) * t->spacing - v->camera_position.x;
    const float dz = float((2 * z + 1) * h) * t->spacing - v->camera_position.z;
    const int64_t i = node_index(d, x, z);
    if (!(dx * dx + dz * dz < t->lod_radius[i]))
        return;
    bit_set(v->active_nodes, i);
    if (d < t->depth)
        for (int c = 0; c < 4; c++)
            refine_node(v, t, d + 1, 2 * x + (c & 1), 2 * z + (c >> 1));
}

int floor_div2(int a) { return a >= 0 ? a / 2 : -((1 - a) / 2); }

}  // namespace

void terrain_set_camera(terrain_visual* v, vec3 eye, vec3 forward) {
    v->camera_position = eye;
    v->view_direction = forward;
}

void terrain_mark_active(terrain_visual* v, const terrain* t) {
    const int n = t->depth;
    v->camera_cell_x = int(std::floor(clampf(v->camera_position.x / t->spacing, -1e8f, 1e8f)));
    v->camera_cell_z = int(std::floor(clampf(v->camera_position.z / t->spacing, -1e8f, 1e8f)));
    memset(v->active_nodes, 0, size_t((lod_offset(n + 1) + 7) / 8));
    // Every node too large for one ground block, and the first of the next depth.
    const int64_t forced = lod_offset(n - 5) + 1;
    for (int64_t i = 0; i < forced; i++)
        bit_set(v->active_nodes, i);
    // Around the camera each window's nodes are refined, with a ring wide enough that no
    // unrefined node borders a refined node two depths finer (the restriction against cracks).
    int prev_x0 = 0, prev_x1 = 0, prev_z0 = 0, prev_z1 = 0;
    bool have_prev = false;
    for (int l = 0; l <= std::min(5, n - 1); l++) {
        const int d = n - l;
        const int side = 1 << d;
        int ox, oz;
        ground_window_origin(v, l, v->camera_cell_x, v->camera_cell_z, &ox, &oz);
        int x0 = ox, z0 = oz, x1 = ox + 4, z1 = oz + 4;
        if (have_prev) {
            x0 = std::min(x0, floor_div2(prev_x0 - 1));
            z0 = std::min(z0, floor_div2(prev_z0 - 1));
            x1 = std::max(x1, floor_div2(prev_x1) + 1);
            z1 = std::max(z1, floor_div2(prev_z1) + 1);
        }
        x0 = std::max(x0, 0), z0 = std::max(z0, 0);
        x1 = std::min(x1, side), z1 = std::min(z1, side);
        for (int z = z0; z < z1; z++)
            for (int x = x0; x < x1; x++)
                bit_set(v->active_nodes, node_index(d, x, z));
        prev_x0 = x0, prev_x1 = x1, prev_z0 = z0, prev_z1 = z1;
        have_prev = true;
    }
    refine_node(v, t, 0, 0, 0);
}

int terrain_node_active(const terrain_visual* v, int depth, int x, int z) {
    return bit_get(v->active_nodes, node_index(depth, x, z)) ? 1 : 0;
}

void terrain_draw(terrain_visual* v, const terrain* t) {
    if (!t->heights || !v->active_nodes)
        return;
    mesh_walk w{.v = v, .t = t, .n = t->depth, .spacing = t->spacing,
                .immediate = detail_settings.no_vertex_arrays != 0, .origin_x = {}, .origin_z = {}, .min_level = 0};
    w.min_level = std::max(0, terrain_detail_settings.ground_texture_detail);
    v->ground_polygons = 0;
    v->view_octant = (v->view_direction.x >= 0 ? 1 : 0) | (v->view_direction.y >= 0 ? 2 : 0) |
                     (v->view_direction.z >= 0 ? 4 : 0);
    terrain_mark_active(v, t);
    for (int l = 0; l < window_levels; l++)
        ground_window_origin(v, l, v->camera_cell_x, v->camera_cell_z, &w.origin_x[l], &w.origin_z[l]);
    if (!w.immediate) {
        runs.clear();
        batch_top = batch_vertices_max;
        glDisable(GL_BLEND);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, batch_positions);
        glTexCoordPointer(2, GL_FLOAT, 0, batch_texcoords);
        glColor4f(1, 1, 1, 1);
    }
    render_node(w, 0, 0, 0);
    if (!w.immediate) {
        if (!runs.empty())
            runs.back().first = batch_top;
        // Nearest first: the depth test replaces the painter's order of the walk.
        GLint depth_function = GL_ALWAYS;
        glGetIntegerv(GL_DEPTH_FUNC, &depth_function);
        glDepthFunc(GL_LESS);
        runs_draw();
        glDepthFunc(GLenum(depth_function));
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    v->frame_counter = v->frame_counter >= 2147483647 ? 1 : v->frame_counter + 1;
}

int terrain_crack_check(const terrain_visual* v, const terrain* t) {
    static bool told = false;
    int cracks = 0;
    const int n = t->depth;
    // Steps from child (2x, 2z) to the 8 nodes of the next depth bordering the 4 children.
    static constexpr int bx[8] = {0, 1, 2, 2, 1, 0, -1, -1};
    static constexpr int bz[8] = {-1, -1, 0, 1, 2, 2, 1, 0};
    for (int d = 0; d < n; d++) {
        const int side = 1 << d;
        for (int z = 0; z < side; z++)
            for (int x = 0; x < side; x++) {
                // Only drawn, unrefined nodes matter: the parent refined, the node not.
                if (bit_get(v->active_nodes, node_index(d, x, z)))
                    continue;
                if (d > 0 && !bit_get(v->active_nodes, node_index(d - 1, x / 2, z / 2)))
                    continue;
                for (int k = 0; k < 8; k++) {
                    const int cx = 2 * x + bx[k], cz = 2 * z + bz[k];
                    if (cx < 0 || cz < 0 || cx >= 2 * side || cz >= 2 * side)
                        continue;
                    if (bit_get(v->active_nodes, node_index(d + 1, cx, cz))) {
                        cracks++;
                        break;
                    }
                }
            }
    }
    if (cracks && !told) {
        told = true;
        log_printf("Found a crack!\n");
    }
    return cracks;
}
