#include "common/bike_models.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/vec.h"
#include "sim/bike_catalogue.h"

namespace {

// ---- the mesh builder ----

// Per-vertex bone weights of a skinned model (9 bones), or none.
struct bone_weights {
    float w[bone_point_count] = {};
};
bone_weights one_bone(int b) {
    bone_weights w;
    w.w[b] = 1.0f;
    return w;
}
bone_weights blend(int a, int b, float t) {  // t = share of b
    bone_weights w;
    w.w[a] += 1.0f - t;
    w.w[b] += t;
    return w;
}

// Builds one mesh in world rest-pose feet; stored relative to an origin when finished.
struct builder {
    km_mesh mesh;
    atlas_rect region = {0, 0, 1, 1};
    int detail = 0;         // 0 nearest; each level halves the segments; 3 the far silhouette
    bool skinned = false;
    bone_weights weights;   // for the next vertices (skinned models)
    // A vertex weight rule along a limb, when set (position -> weights).
    std::function<bone_weights(vec3)> weight_rule;

    int segs(int n, int least = 3) const { return std::max(detail >= 3 ? std::min(least, 5) : least, n >> detail); }

    int vertex(vec3 p, vec3 n, float s, float t) {
        km_vertex v;
        store3(p, v.position);
        store3(normalized(n), v.normal);
        if (length_squared(to_vec3(v.normal)) == 0.0f)
            set3(v.normal, 0.0f, 1.0f, 0.0f);
        s = clampf(s, 0.0f, 1.0f);
        t = clampf(t, 0.0f, 1.0f);
        // Half a texel in from the region's edges, so mip levels do not bleed the neighbours in.
        const float inset = 1.0f / 256.0f;
        const float u0 = region.u0 + inset, u1 = region.u1 - inset, v0 = region.v0 + inset, v1 = region.v1 - inset;
        v.u = u0 + (u1 - u0) * s;
        v.v = 1.0f - (v0 + (v1 - v0) * t);  // the file's v is 0 at the bottom
        mesh.vertices.push_back(v);
        if (skinned) {
            const bone_weights w = weight_rule ? weight_rule(p) : weights;
            mesh.weights.insert(mesh.weights.end(), w.w, w.w + bone_point_count);
        }
        return int(mesh.vertices.size()) - 1;
    }
    void tri(int a, int b, int c) {
        mesh.triangles.push_back(a);
        mesh.triangles.push_back(b);
        mesh.triangles.push_back(c);
    }
    // Counter-clockwise seen from the side the normals point to.
    void quad(int a, int b, int c, int d) {
        tri(a, b, c);
        tri(a, c, d);
    }
};

vec3 v3(float x, float y, float z) { return {x, y, z}; }

vec3 any_perpendicular(vec3 d, vec3 hint) {
    vec3 e = hint - d * dot(hint, d);
    if (length_squared(e) < 1e-8f)
        e = std::fabs(d.x) < 0.9f ? v3(1, 0, 0) - d * d.x : v3(0, 1, 0) - d * d.y;
    return normalized(e);
}

// A ring-by-ring tube along a path of points with radii (elliptical: rx along the side vector,
// ry across); caps close the ends. hint orients the rings' first axis.
void path_tube(builder& b, const std::vector<vec3>& pts, const std::vector<float>& rx, const std::vector<float>& ry,
               int n, bool caps, vec3 hint = v3(1, 0, 0)) {
    n = b.segs(n);
    const size_t m = pts.size();
    std::vector<int> rings;
    vec3 side = {};
    float along = 0.0f, total = 0.0f;
    for (size_t i = 1; i < m; i++)
        total += length(pts[i] - pts[i - 1]);
    std::vector<vec3> centres, tangents;
    for (size_t i = 0; i < m; i++) {
        vec3 t = normalized(pts[std::min(i + 1, m - 1)] - pts[i > 0 ? i - 1 : 0]);
        side = i == 0 ? any_perpendicular(t, hint) : any_perpendicular(t, side);
        const vec3 up = cross(t, side);
        if (i > 0)
            along += length(pts[i] - pts[i - 1]);
        rings.push_back(int(b.mesh.vertices.size()));
        for (int k = 0; k <= n; k++) {
            const float a = two_pi_f * float(k) / float(n);
            const float c = std::cos(a), s = std::sin(a);
            const vec3 off = side * (rx[i] * c) + up * (ry[i] * s);
            const vec3 normal = side * (c / std::max(rx[i], 1e-4f)) + up * (s / std::max(ry[i], 1e-4f));
            b.vertex(pts[i] + off, normal, float(k) / float(n), total > 0 ? along / total : 0.0f);
        }
        centres.push_back(pts[i]);
        tangents.push_back(t);
    }
    for (size_t i = 0; i + 1 < m; i++)
        for (int k = 0; k < n; k++) {
            const int a = rings[i] + k, c = rings[i + 1] + k;
            b.quad(a, a + 1, c + 1, c);
        }
    if (!caps)
        return;
    for (int end = 0; end < 2; end++) {
        const size_t i = end ? m - 1 : 0;
        const vec3 normal = end ? tangents[i] : -tangents[i];
        const int centre = b.vertex(centres[i], normal, 0.5f, 0.5f);
        const int first = int(b.mesh.vertices.size());
        for (int k = 0; k <= n; k++) {
            const km_vertex& rv = b.mesh.vertices[size_t(rings[i] + k)];
            b.vertex(to_vec3(rv.position), normal, 0.5f + 0.5f * std::cos(two_pi_f * k / n),
                     0.5f + 0.5f * std::sin(two_pi_f * k / n));
        }
        for (int k = 0; k < n; k++) {
            if (end)
                b.tri(centre, first + k, first + k + 1);
            else
                b.tri(centre, first + k + 1, first + k);
        }
    }
}

void tube(builder& b, vec3 a, vec3 c, float ra, float rc, int n, bool caps = true, vec3 hint = v3(1, 0, 0)) {
    path_tube(b, {a, c}, {ra, rc}, {ra, rc}, n, caps, hint);
}
void round_path(builder& b, const std::vector<vec3>& pts, float r, int n, bool caps = true) {
    std::vector<float> radii(pts.size(), r);
    path_tube(b, pts, radii, radii, n, caps);
}

// A box with half-extent vectors along its three axes.
void box(builder& b, vec3 c, vec3 ax, vec3 ay, vec3 az) {
    const vec3 axes[3] = {ax, ay, az};
    for (int f = 0; f < 6; f++) {
        const int k = f / 2;
        const float sign = (f & 1) ? -1.0f : 1.0f;
        const vec3 n = axes[k] * sign;
        const vec3 u = axes[(k + 1) % 3] * sign;
        const vec3 w = axes[(k + 2) % 3];
        const vec3 fc = c + n;
        const int i0 = b.vertex(fc - u - w, n, 0, 1);
        const int i1 = b.vertex(fc + u - w, n, 1, 1);
        const int i2 = b.vertex(fc + u + w, n, 1, 0);
        const int i3 = b.vertex(fc - u + w, n, 0, 0);
        // Keep counter-clockwise from outside whatever the axes' handedness.
        if (dot(cross(u, w), n) >= 0.0f)
            b.quad(i0, i1, i2, i3);
        else
            b.quad(i0, i3, i2, i1);
    }
}
void abox(builder& b, vec3 c, float hx, float hy, float hz) { box(b, c, v3(hx, 0, 0), v3(0, hy, 0), v3(0, 0, hz)); }

// A side profile (z, y points, either winding) extruded across x with chamfered edges; the sides
// take the region by side projection. bevel is cut from the edges inward.
void slab(builder& b, const std::vector<std::pair<float, float>>& profile_in, float xc, float hw, float bevel,
          bool caps = true) {
    std::vector<std::pair<float, float>> p = profile_in;
    if (b.detail > 0)
        bevel = 0.0f;  // far away the chamfers are not seen
    float area = 0.0f;
    for (size_t i = 0; i < p.size(); i++) {
        const auto& a = p[i];
        const auto& c = p[(i + 1) % p.size()];
        area += a.first * c.second - c.first * a.second;
    }
    if (area < 0.0f)
        std::reverse(p.begin(), p.end());  // counter-clockwise in (z, y)
    const size_t m = p.size();
    float zmin = 1e9f, zmax = -1e9f, ymin = 1e9f, ymax = -1e9f;
    for (const auto& q : p) {
        zmin = std::min(zmin, q.first), zmax = std::max(zmax, q.first);
        ymin = std::min(ymin, q.second), ymax = std::max(ymax, q.second);
    }
    // Outward normals in (z, y): for a counter-clockwise outline the outside is to the right.
    std::vector<std::pair<float, float>> vn(m);
    for (size_t i = 0; i < m; i++) {
        const auto& prev = p[(i + m - 1) % m];
        const auto& cur = p[i];
        const auto& next = p[(i + 1) % m];
        float e1z = cur.first - prev.first, e1y = cur.second - prev.second;
        float e2z = next.first - cur.first, e2y = next.second - cur.second;
        float l1 = std::sqrt(e1z * e1z + e1y * e1y), l2 = std::sqrt(e2z * e2z + e2y * e2y);
        float nz = e1y / std::max(l1, 1e-6f) + e2y / std::max(l2, 1e-6f);
        float ny = -e1z / std::max(l1, 1e-6f) - e2z / std::max(l2, 1e-6f);
        float l = std::sqrt(nz * nz + ny * ny);
        vn[i] = {nz / std::max(l, 1e-6f), ny / std::max(l, 1e-6f)};
    }
    const auto st = [&](float z, float y) {
        return std::pair<float, float>{(z - zmin) / std::max(zmax - zmin, 1e-4f), (ymax - y) / std::max(ymax - ymin, 1e-4f)};
    };
    // Rings: outer at x = xc +- (hw - bevel) with the full outline, inner at +-hw with it inset.
    const float xs[4] = {xc + hw, xc + hw - bevel, xc - hw + bevel, xc - hw};
    const float insets[4] = {bevel, 0.0f, 0.0f, bevel};
    int ring[4];
    for (int r = 0; r < 4; r++) {
        ring[r] = int(b.mesh.vertices.size());
        const float side = r < 2 ? 1.0f : -1.0f;
        for (size_t i = 0; i < m; i++) {
            const float z = p[i].first - vn[i].first * insets[r];
            const float y = p[i].second - vn[i].second * insets[r];
            vec3 n = v3(0, vn[i].second, vn[i].first);
            if (insets[r] > 0.0f)
                n = normalized(n + v3(side, 0, 0));
            const auto [s, t] = st(z, y);
            b.vertex(v3(xs[r], y, z), n, s, t);
        }
    }
    for (int r = 0; r < 3; r++)
        for (size_t i = 0; i < m; i++) {
            if (bevel == 0.0f && r != 1)
                continue;
            const int a = ring[r] + int(i), c = ring[r] + int((i + 1) % m);
            const int a2 = ring[r + 1] + int(i), c2 = ring[r + 1] + int((i + 1) % m);
            b.quad(a, c, c2, a2);
        }
    if (!caps)
        return;
    for (int side = 0; side < 2; side++) {
        const int r = side ? 3 : 0;
        const vec3 n = v3(side ? -1.0f : 1.0f, 0, 0);
        float cz = 0.0f, cy = 0.0f;
        for (size_t i = 0; i < m; i++) {
            cz += p[i].first - vn[i].first * bevel;
            cy += p[i].second - vn[i].second * bevel;
        }
        cz /= float(m), cy /= float(m);
        const auto [s, t] = st(cz, cy);
        const int centre = b.vertex(v3(xs[r], cy, cz), n, s, t);
        const int first = int(b.mesh.vertices.size());
        for (size_t i = 0; i < m; i++) {
            const km_vertex& rv = b.mesh.vertices[size_t(ring[r]) + i];
            const auto [s2, t2] = st(rv.position[2], rv.position[1]);
            b.vertex(to_vec3(rv.position), n, s2, t2);
        }
        for (size_t i = 0; i < m; i++) {
            const int a = first + int(i), c = first + int((i + 1) % m);
            // Counter-clockwise in (z, y) is clockwise seen from +x.
            if (side)
                b.tri(centre, a, c);
            else
                b.tri(centre, c, a);
        }
    }
}

// A profile (axial x, radius r) turned about the x axis through centre; bump(k, j) adds to the
// radius of profile point j on ring k (knobs, teeth). u wraps repeat times around. No level has
// fewer than least_sides around.
void lathe(builder& b, vec3 centre, const std::vector<std::pair<float, float>>& profile, int n, float repeat = 1.0f,
           const std::function<float(int, int)>& bump = nullptr, int least_sides = 0) {
    n = std::max(b.segs(n, 6), least_sides);
    const size_t m = profile.size();
    std::vector<int> rings;
    for (int k = 0; k <= n; k++) {
        const float a = two_pi_f * float(k) / float(n);
        const float c = std::cos(a), s = std::sin(a);
        rings.push_back(int(b.mesh.vertices.size()));
        for (size_t j = 0; j < m; j++) {
            const auto& prev = profile[j > 0 ? j - 1 : 0];
            const auto& next = profile[std::min(j + 1, m - 1)];
            const float dx = next.first - prev.first, dr = next.second - prev.second;
            // Normal of the profile line turned outward (for profiles running -x to +x over the top).
            const float nx = -dr, nr = dx;
            float r = profile[j].second + (bump ? bump(k % n, int(j)) : 0.0f);
            b.vertex(centre + v3(profile[j].first, r * c, r * s), v3(nx, nr * c, nr * s),
                     std::fmod(float(k) / float(n) * repeat, 1.0001f), float(j) / float(std::max<size_t>(m - 1, 1)));
        }
    }
    for (int k = 0; k < n; k++)
        for (size_t j = 0; j + 1 < m; j++) {
            const int a = rings[size_t(k)] + int(j), c = rings[size_t(k) + 1] + int(j);
            b.quad(a, c, c + 1, a + 1);
        }
}

// A flat ring between radii r0 and r1 at axial x, facing +x or -x (double-sided when both).
void annulus(builder& b, vec3 centre, float r0, float r1, int n, bool both,
             const std::function<float(int)>& outer_bump = nullptr) {
    n = b.segs(n, 6);
    for (int side = 0; side < (both ? 2 : 1); side++) {
        const vec3 normal = v3(side ? -1.0f : 1.0f, 0, 0);
        const int first = int(b.mesh.vertices.size());
        for (int k = 0; k <= n; k++) {
            const float a = two_pi_f * float(k) / float(n);
            const float c = std::cos(a), s = std::sin(a);
            const float ro = r1 + (outer_bump ? outer_bump(k % n) : 0.0f);
            b.vertex(centre + v3(0, r0 * c, r0 * s), normal, float(k) / n, 1.0f);
            b.vertex(centre + v3(0, ro * c, ro * s), normal, float(k) / n, 0.0f);
        }
        for (int k = 0; k < n; k++) {
            const int a = first + 2 * k;
            if (side)
                b.quad(a, a + 2, a + 3, a + 1);
            else
                b.quad(a, a + 1, a + 3, a + 2);
        }
    }
}

// An ellipsoid about centre with axes ax, ay, az (half-extent vectors); the rows run from -ay to +ay.
// lat0..lat1 (-1..1 of the height) keeps a band.
void ellipsoid(builder& b, vec3 c, vec3 ax, vec3 ay, vec3 az, int n_around, int n_rows, float lat0 = -1.0f,
               float lat1 = 1.0f) {
    n_around = b.segs(n_around, 6);
    n_rows = b.segs(n_rows, 3);
    const size_t first_index = b.mesh.triangles.size();
    const float la = std::asin(clampf(lat0, -1.0f, 1.0f)), lb = std::asin(clampf(lat1, -1.0f, 1.0f));
    const float lx = length(ax), ly = length(ay), lz = length(az);
    std::vector<int> rows;
    for (int j = 0; j <= n_rows; j++) {
        const float phi = la + (lb - la) * float(j) / float(n_rows);
        const float cp = std::cos(phi), sp = std::sin(phi);
        rows.push_back(int(b.mesh.vertices.size()));
        for (int k = 0; k <= n_around; k++) {
            const float th = two_pi_f * float(k) / float(n_around);
            const float ct = std::cos(th), st = std::sin(th);
            const vec3 p = c + ax * (cp * ct) + ay * sp + az * (cp * st);
            const vec3 n = ax * (cp * ct / (lx * lx)) + ay * (sp / (ly * ly)) + az * (cp * st / (lz * lz));
            b.vertex(p, n, float(k) / float(n_around), 1.0f - float(j) / float(n_rows));
        }
    }
    for (int j = 0; j < n_rows; j++)
        for (int k = 0; k < n_around; k++) {
            const int a = rows[size_t(j)] + k, d = rows[size_t(j) + 1] + k;
            b.quad(a, d, d + 1, a + 1);
        }
    // The winding depends on the axes' handedness; flip to keep it outward.
    if (dot(cross(ax, ay), az) < 0.0f) {
        auto& t = b.mesh.triangles;
        for (size_t i = first_index; i + 2 < t.size(); i += 3)
            std::swap(t[i + 1], t[i + 2]);
    }
}

// A flat quad with both windings (plates seen from either side): corners c +- u +- w.
void card(builder& b, vec3 c, vec3 u, vec3 w, bool both) {
    const vec3 n = normalized(cross(u, w));
    for (int side = 0; side < (both ? 2 : 1); side++) {
        const vec3 nn = side ? -n : n;
        const int i0 = b.vertex(c - u - w, nn, 0, 1);
        const int i1 = b.vertex(c + u - w, nn, 1, 1);
        const int i2 = b.vertex(c + u + w, nn, 1, 0);
        const int i3 = b.vertex(c - u + w, nn, 0, 0);
        if (side)
            b.quad(i0, i3, i2, i1);
        else
            b.quad(i0, i1, i2, i3);
    }
}

// The mesh moved to the body's origin, as a model level.
km_mesh finished(builder& b, const float origin[3]) {
    km_mesh m = std::move(b.mesh);
    for (km_vertex& v : m.vertices)
        for (int k = 0; k < 3; k++)
            v.position[k] -= origin[k];
    return m;
}

// A reflective shine layer: the same surface pushed out a hair so it passes the depth test.
km_mesh shine_of(const km_mesh& base, float strength) {
    km_mesh m = base;
    m.shininess = -1.0f;
    m.strength = strength;
    set3(m.specular, 1.0f, 1.0f, 1.0f);
    for (km_vertex& v : m.vertices)
        for (int k = 0; k < 3; k++)
            v.position[k] += v.normal[k] * 0.006f;
    return m;
}

vec3 at(const float p[3]) { return to_vec3(p); }

// ---- the bike's geometry, from the row ----

struct bike_frame_points {
    vec3 axis;        // steering axis, unit, upward
    vec3 upper;       // fork_upper_position
    vec3 axle_front;  // front axle
    vec3 axle_rear;
    vec3 pivot;
    float leg_x;      // fork legs' x offset
};

bike_frame_points points_of(const bike_info& b) {
    bike_frame_points p;
    p.upper = at(b.fork_upper_position);
    p.axis = normalized(at(b.fork_upper_position) - at(b.fork_lower_position));
    p.axle_front = at(b.front_wheel.position);
    p.axle_rear = at(b.rear_wheel.position);
    p.pivot = at(b.swingarm_pivot);
    p.leg_x = b.fork_leg_spacing / 2.0f;
    return p;
}

// The steering axis at height y.
vec3 axis_at(const bike_frame_points& p, float y) { return p.upper + p.axis * ((y - p.upper.y) / p.axis.y); }
// A fork leg's centre line s ft above the axle along the axis.
vec3 leg_at(const bike_frame_points& p, float side, float s) { return p.axle_front + p.axis * s + v3(side * p.leg_x, 0, 0); }

void frame_geometry(builder& b, const bike_info& info, const bike_style& st) {
    using namespace bike_atlas;
    const bike_frame_points p = points_of(info);
    // Head tube and the twin spars down to the swingarm pivot.
    b.region = frame_metal;
    tube(b, axis_at(p, 2.72f), axis_at(p, 3.3f), 0.11f, 0.11f, 8);
    for (float s : {-1.0f, 1.0f}) {
        const vec3 head = axis_at(p, 3.12f);
        path_tube(b, {head + v3(s * 0.08f, 0, 0.05f), v3(s * 0.27f, 3.0f, 2.95f), v3(s * 0.31f, 2.82f, 3.65f),
                      v3(s * 0.29f, 2.3f, 4.12f), v3(s * 0.27f, 1.5f, 4.2f)},
                  {0.06f, 0.07f, 0.07f, 0.075f, 0.09f}, {0.1f, 0.13f, 0.13f, 0.12f, 0.1f}, 6, false, v3(1, 0, 0));
        if (b.detail >= 3)
            continue;  // far off the spars and the bodywork carry the outline
        // Subframe rails to the rear fender.
        round_path(b, {v3(s * 0.28f, 2.95f, 3.85f), v3(s * 0.24f, 3.2f, 4.9f), v3(s * 0.2f, 3.3f, 5.75f)}, 0.045f, 5, false);
        round_path(b, {v3(s * 0.27f, 2.25f, 4.25f), v3(s * 0.22f, 3.18f, 5.45f)}, 0.04f, 5, false);
        // Cradle under the engine.
        round_path(b, {v3(s * 0.1f, 1.45f, 2.75f), v3(s * 0.19f, 1.08f, 3.1f), v3(s * 0.21f, 1.1f, 3.95f),
                       v3(s * 0.25f, 1.45f, 4.2f)},
                   0.055f, 5, false);
    }
    round_path(b, {axis_at(p, 2.8f) + v3(0, 0, 0.02f), v3(0, 2.1f, 2.55f), v3(0, 1.5f, 2.75f)}, 0.07f, 6, false);
    // Engine: cases with the covers, cylinder and head.
    b.region = engine;
    slab(b, {{3.0f, 1.6f}, {3.12f, 1.22f}, {3.55f, 1.12f}, {4.02f, 1.28f}, {4.15f, 1.7f}, {3.98f, 2.0f},
             {3.45f, 2.06f}, {3.08f, 1.92f}},
         0.0f, 0.26f, 0.05f);
    if (b.detail < 2) {
        ellipsoid(b, v3(0.26f, 1.6f, 3.52f), v3(0, 0.3f, 0), v3(0.06f, 0, 0), v3(0, 0, 0.3f), 8, 3, 0.0f, 1.0f);
        ellipsoid(b, v3(-0.26f, 1.55f, 3.78f), v3(0, 0.22f, 0), v3(-0.05f, 0, 0), v3(0, 0, 0.22f), 8, 2, 0.0f, 1.0f);
    }
    b.region = engine_fins;
    if (b.detail >= 3) {
        // Far off the cylinder hides between the shrouds and the engine.
    } else if (st.two_stroke) {
        tube(b, v3(0, 1.95f, 3.25f), v3(0, 2.5f, 3.02f), 0.19f, 0.18f, 8, false);
        tube(b, v3(0, 2.5f, 3.02f), v3(0, 2.68f, 2.96f), 0.21f, 0.17f, 8);
    } else {
        tube(b, v3(0, 1.95f, 3.3f), v3(0, 2.5f, 3.08f), 0.2f, 0.2f, 8, false);
        box(b, v3(0, 2.68f, 3.0f), v3(0.25f, 0, 0), v3(0, 0.17f, -0.05f), v3(0, 0.06f, 0.26f));
    }
    // Radiators either side of the down tube.
    for (float s : {-1.0f, 1.0f})
        box(b, v3(s * 0.3f, 2.42f, 2.72f), v3(0.05f, 0, 0), v3(0, 0.42f, -0.12f), v3(0, 0.05f, 0.18f));
    // Skid plate.
    b.region = black;
    if (b.detail < 3)
        slab(b, {{2.85f, 1.35f}, {3.05f, 1.02f}, {4.0f, 1.02f}, {4.05f, 1.1f}, {3.1f, 1.12f}}, 0.0f, 0.24f, 0.0f);
    // Airbox and the shock.
    abox(b, v3(0, 2.85f, 4.62f), 0.24f, 0.3f, 0.42f);
    b.region = alloy;
    if (b.detail < 2) {
        tube(b, v3(0, 2.95f, 4.2f), v3(0, 1.7f, 4.5f), 0.05f, 0.05f, 5, false);
        tube(b, v3(0.12f, 2.85f, 4.28f), v3(0.12f, 2.45f, 4.38f), 0.05f, 0.05f, 5);  // reservoir
        b.region = spring;
        tube(b, v3(0, 2.6f, 4.29f), v3(0, 1.95f, 4.44f), 0.1f, 0.1f, 8, false);
    }
    // Tank, shrouds, seat, rear fender and side panels.
    b.region = plastic;
    const float rise = st.tank_rise;
    slab(b, {{2.45f, 3.1f}, {2.58f, 3.36f + rise}, {3.0f, 3.47f + rise}, {3.6f, 3.42f}, {3.86f, 3.22f},
             {3.72f, 2.86f}, {3.0f, 2.76f}, {2.6f, 2.86f}},
         0.0f, 0.33f, 0.1f);
    b.region = shroud_art;
    const float reach = st.shroud_reach;
    for (float s : {-1.0f, 1.0f}) {
        std::vector<std::pair<float, float>> outline;
        if (st.shroud_shape == 0)
            outline = {{2.2f - reach, 3.02f}, {2.45f, 3.35f}, {3.28f, 3.36f}, {3.58f, 3.1f}, {3.3f, 2.6f},
                       {2.7f, 2.08f}, {2.35f, 2.25f}};
        else if (st.shroud_shape == 1)
            outline = {{2.15f - reach, 3.1f}, {2.5f, 3.38f}, {3.35f, 3.35f}, {3.5f, 2.95f}, {3.1f, 2.35f},
                       {2.55f, 2.05f}, {2.28f, 2.5f}};
        else
            outline = {{2.25f - reach, 2.95f}, {2.4f, 3.3f}, {3.2f, 3.38f}, {3.6f, 3.2f}, {3.45f, 2.7f},
                       {2.9f, 2.15f}, {2.45f, 2.12f}};
        slab(b, outline, s * 0.37f, 0.055f, 0.03f);
    }
    b.region = seat;
    const float drop = st.seat_drop;
    slab(b, {{3.15f, 3.42f}, {3.45f, 3.53f}, {4.5f, 3.54f}, {5.6f, 3.5f - drop}, {5.78f, 3.4f - drop},
             {5.5f, 3.26f}, {4.2f, 3.24f}, {3.3f, 3.3f}},
         0.0f, 0.27f, 0.1f);
    b.region = plastic;
    slab(b, {{5.4f, 3.33f}, {5.62f, 3.44f - drop}, {6.45f, 3.58f}, {6.78f, 3.55f}, {6.62f, 3.45f}, {5.7f, 3.24f}},
         0.0f, 0.33f, 0.05f);
    b.region = side_panel;
    for (float s : {-1.0f, 1.0f})
        slab(b, {{4.05f, 3.3f}, {5.55f, 3.36f - drop}, {5.68f, 3.2f}, {5.25f, 2.62f}, {4.45f, 2.42f}, {4.05f, 2.7f}},
             s * 0.33f, 0.05f, 0.0f);
    // Exhaust on the right.
    b.region = exhaust;
    if (st.two_stroke) {
        path_tube(b, {v3(0.0f, 2.36f, 2.82f), v3(0.1f, 2.05f, 2.45f), v3(0.2f, 1.55f, 2.5f), v3(0.3f, 1.45f, 3.05f),
                      v3(0.34f, 1.85f, 3.9f), v3(0.35f, 2.4f, 4.55f)},
                  {0.07f, 0.11f, 0.16f, 0.17f, 0.11f, 0.06f}, {0.07f, 0.11f, 0.16f, 0.17f, 0.11f, 0.06f}, 10, false);
    } else {
        round_path(b, {v3(0.04f, 2.7f, 2.84f), v3(0.15f, 2.55f, 2.6f), v3(0.32f, 2.3f, 2.64f), v3(0.38f, 2.12f, 3.1f),
                       v3(0.38f, 2.28f, 3.8f), v3(0.37f, 2.55f, 4.5f)},
                   0.065f, 6, false);
    }
    b.region = silencer;
    if (st.two_stroke)
        tube(b, v3(0.36f, 2.45f, 4.45f), v3(0.4f, 2.92f, 5.95f), 0.12f, 0.13f, 10);
    else
        tube(b, v3(0.37f, 2.55f, 4.42f), v3(0.42f, 3.0f, 6.12f), 0.16f, 0.18f, 10);
    b.region = alloy;
    if (b.detail < 3)
        tube(b, v3(0.42f, 3.0f, 6.1f), v3(0.43f, 3.04f, 6.28f), 0.09f, 0.08f, 6);
    // Footpegs, the brake pedal and the shift lever.
    b.region = alloy;
    for (int i = 0; i < 2 && b.detail < 3; i++) {
        const float s = i ? 1.0f : -1.0f;
        const vec3 peg = at(info.peg_points[i]) + at(info.frame_position);
        abox(b, v3(s * 0.5f, peg.y, peg.z), 0.17f, 0.035f, 0.09f);
    }
    if (b.detail < 2) {
        abox(b, v3(0.36f, 1.45f, 3.85f), 0.03f, 0.03f, 0.25f);
        abox(b, v3(-0.36f, 1.55f, 3.95f), 0.03f, 0.03f, 0.22f);
    }
}

void fork_upper_geometry(builder& b, const bike_info& info) {
    using namespace bike_atlas;
    const bike_frame_points p = points_of(info);
    const vec3 fwd = normalized(cross(p.axis, v3(1, 0, 0)));  // forward and up, across the axis
    b.region = chrome;
    for (float s : {-1.0f, 1.0f})
        tube(b, leg_at(p, s, 0.95f), leg_at(p, s, 2.62f), 0.1f, 0.09f, 8, false);
    b.region = alloy;
    // Triple clamps and the stem.
    const vec3 top = (leg_at(p, -1, 2.52f) + leg_at(p, 1, 2.52f)) * 0.5f + (axis_at(p, 3.34f) - leg_at(p, 0, 2.52f)) * 0.5f;
    const vec3 bottom = (leg_at(p, -1, 1.98f) + leg_at(p, 1, 1.98f)) * 0.5f + (axis_at(p, 2.86f) - leg_at(p, 0, 1.98f)) * 0.5f;
    box(b, top, v3(p.leg_x + 0.12f, 0, 0), p.axis * 0.05f, fwd * 0.16f);
    box(b, bottom, v3(p.leg_x + 0.12f, 0, 0), p.axis * 0.07f, fwd * 0.17f);
    tube(b, axis_at(p, 2.8f), axis_at(p, 3.42f), 0.07f, 0.07f, 6, false);
    // Bar clamps, the bar and its pad, grips and levers.
    for (float s : {-1.0f, 1.0f})
        if (b.detail < 3)
            abox(b, axis_at(p, 3.48f) + v3(s * 0.13f, 0, 0.04f), 0.05f, 0.09f, 0.07f);
    const vec3 gl = at(info.grip_points[0]) + at(info.fork_upper_position);
    const vec3 gr = at(info.grip_points[1]) + at(info.fork_upper_position);
    const vec3 mid = axis_at(p, 3.57f) + v3(0, 0, 0.06f);
    round_path(b, {gl + v3(0.25f, -0.01f, -0.01f), v3(-0.55f, gl.y - 0.12f, mid.z + 0.22f), v3(-0.22f, mid.y, mid.z),
                   v3(0.22f, mid.y, mid.z), v3(0.55f, gr.y - 0.12f, mid.z + 0.22f), gr + v3(-0.25f, -0.01f, -0.01f)},
               0.045f, 6, false);
    b.region = black;
    if (b.detail < 3)
        abox(b, mid + v3(0, 0.07f, 0), 0.24f, 0.06f, 0.06f);
    tube(b, gl + v3(0.25f, 0, 0), gl - v3(0.15f, 0, 0), 0.065f, 0.065f, 6);
    tube(b, gr - v3(0.25f, 0, 0), gr + v3(0.15f, 0, 0), 0.065f, 0.065f, 6);
    b.region = alloy;
    for (int i = 0; i < 2 && b.detail < 2; i++) {
        const float s = i ? 1.0f : -1.0f;
        const vec3 g = i ? gr : gl;
        box(b, g + v3(-s * 0.02f, -0.02f, -0.16f), v3(0.2f, 0, 0), v3(0, 0.015f, 0), v3(0, 0, 0.025f));
    }
    // Front fender under the bottom clamp, and the number plate's ground in front of the bar.
    b.region = plastic;
    const float fy = bottom.y - 0.08f;
    slab(b, {{0.05f, fy - 0.28f}, {0.6f, fy - 0.02f}, {1.95f, fy}, {2.15f, fy - 0.12f},
             {1.95f, fy - 0.07f}, {0.6f, fy - 0.1f}, {0.1f, fy - 0.34f}},
         0.0f, 0.22f, 0.035f);
    b.region = plate_back;
    const vec3 plate = axis_at(p, 3.05f) + fwd * 0.3f;
    box(b, plate, v3(0.42f, 0, 0), p.axis * 0.4f, fwd * 0.03f);
}

void fork_lower_geometry(builder& b, const bike_info& info) {
    using namespace bike_atlas;
    const bike_frame_points p = points_of(info);
    const vec3 fwd = normalized(cross(p.axis, v3(1, 0, 0)));
    b.region = fork_gold;
    for (float s : {-1.0f, 1.0f})
        tube(b, leg_at(p, s, 0.15f), leg_at(p, s, 1.25f), 0.075f, 0.075f, 8, false);
    b.region = alloy;
    for (float s : {-1.0f, 1.0f})
        box(b, leg_at(p, s, 0.06f), v3(0.07f, 0, 0), p.axis * 0.2f, fwd * 0.1f);
    tube(b, p.axle_front - v3(p.leg_x + 0.08f, 0, 0), p.axle_front + v3(p.leg_x + 0.08f, 0, 0), 0.04f, 0.04f, 6);
    b.region = black;
    for (float s : {-1.0f, 1.0f})
        box(b, leg_at(p, s, 0.62f) + fwd * 0.08f + v3(s * 0.02f, 0, 0), v3(0.07f, 0, 0), p.axis * 0.36f, fwd * 0.04f);
    box(b, leg_at(p, -1, 0.28f) - fwd * 0.12f + v3(0.08f, 0, 0), v3(0.05f, 0, 0), p.axis * 0.12f, fwd * 0.07f);
}

void swingarm_geometry(builder& b, const bike_info& info) {
    using namespace bike_atlas;
    const bike_frame_points p = points_of(info);
    b.region = frame_metal;
    for (float s : {-1.0f, 1.0f})
        path_tube(b, {p.pivot + v3(s * 0.3f, 0, 0.05f), (p.pivot * 0.45f + p.axle_rear * 0.55f) + v3(s * 0.3f, 0, 0),
                      p.axle_rear + v3(s * 0.3f, 0, 0.08f)},
                  {0.055f, 0.05f, 0.045f}, {0.14f, 0.11f, 0.08f}, 6, true, v3(1, 0, 0));
    b.region = alloy;
    tube(b, p.pivot - v3(0.36f, 0, 0), p.pivot + v3(0.36f, 0, 0), 0.07f, 0.07f, 6);
    abox(b, p.pivot + v3(0, -0.08f, 0.38f), 0.3f, 0.06f, 0.12f);
    tube(b, p.axle_rear - v3(0.4f, 0, 0), p.axle_rear + v3(0.4f, 0, 0), 0.035f, 0.035f, 6);
    if (b.detail >= 3)
        return;  // far off the arms and the pivot carry the outline
    for (float s : {-1.0f, 1.0f})
        abox(b, p.axle_rear + v3(s * 0.3f, 0, 0.02f), 0.06f, 0.08f, 0.12f);
    // Linkage under the arm, the chain guide and the chain on the left.
    b.region = black;
    abox(b, p.pivot + v3(0, -0.3f, 0.45f), 0.09f, 0.07f, 0.22f);
    abox(b, p.pivot * 0.3f + p.axle_rear * 0.7f + v3(-0.33f, -0.22f, 0), 0.04f, 0.09f, 0.2f);
    b.region = chain;
    const vec3 front = v3(-0.36f, 1.52f, 3.95f);
    const vec3 rear = v3(-0.36f, p.axle_rear.y, p.axle_rear.z);
    const float rs = 0.31f, fs = 0.12f;
    box(b, (front + v3(0, fs, 0) + rear + v3(0, rs, 0)) * 0.5f, v3(0.025f, 0, 0), v3(0, 0.02f, 0),
        (rear + v3(0, rs, 0) - front - v3(0, fs, 0)) * 0.5f);
    box(b, (front - v3(0, fs, 0) + rear - v3(0, rs, 0)) * 0.5f, v3(0.025f, 0, 0), v3(0, 0.02f, 0),
        (rear - v3(0, rs, 0) - front + v3(0, fs, 0)) * 0.5f);
}

// The number cards: on the side panels (frame body) and on the front plate (upper fork body).
void side_plate_geometry(builder& b, const bike_info&, const bike_style& st) {
    for (float s : {-1.0f, 1.0f})
        card(b, v3(s * 0.39f, 2.98f - st.seat_drop * 0.5f, 4.95f), v3(0, 0, -s * 0.34f), v3(0, 0.27f, 0), false);
}
void front_plate_geometry(builder& b, const bike_info& info) {
    const bike_frame_points p = points_of(info);
    const vec3 fwd = normalized(cross(p.axis, v3(1, 0, 0)));
    card(b, axis_at(p, 3.05f) + fwd * 0.34f, v3(-0.34f, 0, 0), p.axis * 0.32f, false);
}

void wheel_geometry(builder& b, const wheel_block& w, bool front) {
    using namespace wheel_atlas;
    const vec3 c = at(w.position);
    const float outer = w.ring_radius + w.tube_radius;
    const float height = front ? 0.3f : 0.31f;
    const float rim_r = outer - height;
    const float half = front ? 0.135f : 0.18f;
    // Knobby tyre: the tread's points stand proud on every other ring.
    b.region = tread;
    const std::vector<std::pair<float, float>> tyre = {
        {-half * 0.8f, rim_r + 0.015f}, {-half * 1.02f, outer - 0.13f}, {-half * 0.6f, outer - 0.015f},
        {half * 0.6f, outer - 0.015f}, {half * 1.02f, outer - 0.13f}, {half * 0.8f, rim_r + 0.015f}};
    // The tyre stays round (eight sides or more) at every level: a wheel's outline is what reads
    // from afar; far off it loses the knobs and the shoulders.
    const int around = 24;
    const std::vector<std::pair<float, float>> far_tyre = {
        {-half * 0.8f, rim_r + 0.015f}, {-half * 0.9f, outer - 0.06f}, {half * 0.9f, outer - 0.06f},
        {half * 0.8f, rim_r + 0.015f}};
    lathe(
        b, c, b.detail >= 3 ? far_tyre : tyre, around, 8.0f,
        [&](int k, int j) {
            if (j < 1 || j > 4 || b.detail >= 3)
                return 0.0f;
            return (k % 2 == 0) ? 0.015f : -0.03f;
        },
        8);
    if (b.detail >= 3)
        return;  // far off a wheel is its tyre
    b.region = rim;
    lathe(b, c, {{-half * 0.75f, rim_r + 0.02f}, {-half * 0.75f, rim_r - 0.05f}, {half * 0.75f, rim_r - 0.05f},
                 {half * 0.75f, rim_r + 0.02f}},
          12);
    b.region = hub;
    lathe(b, c, {{-0.22f, 0.06f}, {-0.2f, 0.16f}, {-0.08f, 0.1f}, {0.08f, 0.1f}, {0.2f, 0.16f}, {0.22f, 0.06f}}, 6);
    // Spokes from both flanges to the rim, crossed.
    b.region = spoke;
    const int spokes = b.detail >= 2 ? 0 : (b.detail == 1 ? 8 : 16);
    for (int i = 0; i < spokes; i++) {
        const float side = (i % 2) ? 1.0f : -1.0f;
        const float a = two_pi_f * float(i) / float(spokes);
        const float ar = a + ((i / 2) % 2 ? 0.3f : -0.3f);
        const vec3 from = c + v3(side * 0.19f, 0.15f * std::cos(a), 0.15f * std::sin(a));
        const vec3 to = c + v3(side * 0.03f, (rim_r - 0.05f) * std::cos(ar), (rim_r - 0.05f) * std::sin(ar));
        const vec3 along = (to - from) * 0.5f;
        const vec3 across = normalized(cross(along, v3(1, 0, 0))) * 0.012f;
        card(b, (from + to) * 0.5f, across, along, true);
    }
    if (b.detail >= 2) {
        // Far away the spokes are a grey disc.
        annulus(b, c + v3(0.02f, 0, 0), 0.15f, rim_r - 0.05f, 12, true);
    }
    b.region = disc;
    const float disc_side = front ? -1.0f : 1.0f;
    annulus(b, c + v3(disc_side * 0.2f, 0, 0), 0.14f, front ? 0.45f : 0.37f, 16, true);
    if (!front && b.detail < 2) {
        b.region = sprocket;
        annulus(b, c + v3(-0.22f, 0, 0), 0.12f, 0.3f, 20, false, [](int k) { return (k % 2) ? 0.03f : -0.01f; });
    }
}

// ---- the rider ----

// The rest pose of the body model: a T-pose at the catalogue's bone rest points (elbows, shoulders,
// knees, hips and the pelvis centre).
struct t_pose {
    vec3 elbow[2], shoulder[2], knee[2], hip[2], pelvis;
    vec3 hand[2], foot[2];
    vec3 neck;
};

t_pose t_pose_of(const bike_info& b) {
    t_pose t;
    for (int i = 0; i < 2; i++) {
        t.elbow[i] = at(b.bone_points[i]);
        t.shoulder[i] = at(b.bone_points[2 + i]);
        t.knee[i] = at(b.bone_points[4 + i]);
        t.hip[i] = at(b.bone_points[6 + i]);
        const float s = i ? 1.0f : -1.0f;
        t.hand[i] = t.elbow[i] + v3(s * b.forearm_length, 0, 0);
        t.foot[i] = t.knee[i] - v3(0, b.shin_length, 0);
    }
    t.pelvis = at(b.bone_points[8]);
    t.neck = (t.shoulder[0] + t.shoulder[1]) * 0.5f;
    return t;
}

// Weights along a limb from joint a (bone ba) to joint c (bone bc): the limb's own bone, blended
// half-and-half at each joint with the bone on the other side.
std::function<bone_weights(vec3)> limb_rule(vec3 a, vec3 c, int own, int at_a, int at_c, float blend_a, float blend_c) {
    return [=](vec3 p) {
        const vec3 d = c - a;
        const float t = dot(p - a, d) / std::max(dot(d, d), 1e-6f);
        const float len = length(d);
        const float da = t * len, dc = (1.0f - t) * len;
        if (at_a >= 0 && da < blend_a)
            return blend(at_a, own, 0.5f + 0.5f * clampf(da / blend_a, 0.0f, 1.0f));
        if (at_c >= 0 && dc < blend_c)
            return blend(at_c, own, 0.5f + 0.5f * clampf(dc / blend_c, 0.0f, 1.0f));
        return one_bone(own);
    };
}

void rider_limbs(builder& b, const bike_info& info, const t_pose& t) {
    using namespace gear_atlas;
    (void)info;
    for (int i = 0; i < 2; i++) {
        const float s = i ? 1.0f : -1.0f;
        // Upper arm (sleeve) from the shoulder to the elbow, forearm to the wrist.
        b.region = sleeve;
        b.weight_rule = limb_rule(t.shoulder[i], t.elbow[i], 2 + i, 8, i, 0.18f, 0.12f);
        path_tube(b, {t.shoulder[i] - v3(s * 0.08f, 0, 0), t.shoulder[i] + v3(s * 0.25f, 0, 0), t.elbow[i]},
                  {0.2f, 0.17f, 0.14f}, {0.21f, 0.17f, 0.14f}, 8, false, v3(0, 1, 0));
        b.weight_rule = limb_rule(t.elbow[i], t.hand[i], i, 2 + i, -1, 0.12f, 0.0f);
        path_tube(b, {t.elbow[i], t.elbow[i] + v3(s * 0.45f, 0, 0), t.hand[i] - v3(s * 0.2f, 0, 0)},
                  {0.14f, 0.13f, 0.1f}, {0.14f, 0.12f, 0.09f}, 8, false, v3(0, 1, 0));
        b.weight_rule = nullptr;
        b.weights = one_bone(i);
        b.region = cuff;
        if (b.detail < 2)
            tube(b, t.hand[i] - v3(s * 0.24f, 0, 0), t.hand[i] - v3(s * 0.12f, 0, 0), 0.11f, 0.1f, 8, false, v3(0, 1, 0));
        // Glove: a fist around the grip (the grip runs along the model's z at the hand).
        b.region = glove;
        if (b.detail >= 3)
            abox(b, t.hand[i] - v3(s * 0.02f, 0.01f, 0), 0.12f, 0.085f, 0.095f);
        else
            ellipsoid(b, t.hand[i] - v3(s * 0.02f, 0.01f, 0), v3(0.14f, 0, 0), v3(0, 0.1f, 0), v3(0, 0, 0.11f), 8, 4);
        // Thigh and shin in the pants, knee guards, boots.
        b.region = pants;
        b.weight_rule = limb_rule(t.hip[i], t.knee[i], 6 + i, 8, 4 + i, 0.2f, 0.15f);
        path_tube(b, {t.hip[i] + v3(0, 0.12f, 0), t.hip[i] - v3(0, 0.4f, 0), t.knee[i]}, {0.27f, 0.24f, 0.18f},
                  {0.29f, 0.25f, 0.19f}, 8, false, v3(1, 0, 0));
        b.weight_rule = limb_rule(t.knee[i], t.foot[i], 4 + i, 6 + i, -1, 0.15f, 0.0f);
        b.region = pants_knee;
        path_tube(b, {t.knee[i], t.knee[i] - v3(0, 0.55f, 0)}, {0.18f, 0.16f}, {0.19f, 0.17f}, 8, false, v3(1, 0, 0));
        b.weight_rule = nullptr;
        b.weights = one_bone(4 + i);
        b.region = pants_knee;
        if (b.detail < 2)
            ellipsoid(b, t.knee[i] + v3(0, -0.08f, -0.14f), v3(0.13f, 0, 0), v3(0, 0.2f, 0), v3(0, 0, 0.08f), 6, 3);
        // The boot: a tall shaft, the foot with its toe forward and slightly raised (the ankle
        // cannot bend, so the rest pose holds it at the riding angle), the sole under the peg.
        b.region = boot;
        const vec3 f = t.foot[i];
        path_tube(b, {f + v3(0, 1.05f, 0.02f), f + v3(0, 0.45f, 0.04f), f + v3(0, 0.18f, 0.08f)},
                  {0.16f, 0.15f, 0.14f}, {0.17f, 0.16f, 0.17f}, 8, false, v3(1, 0, 0));
        box(b, f + v3(0, 0.1f, -0.08f), v3(0.12f, 0, 0), v3(0, 0.09f, 0.03f), v3(0, -0.09f, 0.28f));
        b.region = boot_sole;
        if (b.detail < 3)
            box(b, f + v3(0, -0.01f, -0.06f), v3(0.13f, 0, 0), v3(0, 0.025f, 0.008f), v3(0, -0.11f, 0.32f));
    }
}

void rider_torso(builder& b, const t_pose& t) {
    using namespace gear_atlas;
    b.weight_rule = nullptr;
    b.weights = one_bone(8);
    // The jersey over the chest protector: rings from the waist to the shoulders.
    const vec3 base = t.pelvis;
    const float top = t.shoulder[0].y;
    const float ys[6] = {base.y - 0.3f, base.y + 0.1f, base.y + 0.6f, top - 0.6f, top - 0.15f, top + 0.12f};
    const float rx[6] = {0.36f, 0.34f, 0.36f, 0.44f, 0.48f, 0.24f};
    const float rz[6] = {0.3f, 0.26f, 0.27f, 0.31f, 0.3f, 0.2f};
    const int half = b.segs(6, 3);
    for (int back = 0; back < 2; back++) {
        // Front half (-z) on the jersey's front, back half on its back, each its own strip.
        b.region = back ? jersey_back : jersey_front;
        std::vector<int> rings;
        for (int j = 0; j < 6; j++) {
            rings.push_back(int(b.mesh.vertices.size()));
            for (int k = 0; k <= half; k++) {
                const float a = (back ? 0.0f : pi_f) + pi_f * float(k) / float(half);
                const float c = std::cos(a), s = std::sin(a);
                b.vertex(v3(rx[j] * c, ys[j], 0.01f + rz[j] * s), v3(c / rx[j], 0, s / rz[j]), float(k) / float(half),
                         1.0f - float(j) / 5.0f);
            }
        }
        for (int j = 0; j < 5; j++)
            for (int k = 0; k < half; k++) {
                const int a = rings[size_t(j)] + k, d = rings[size_t(j) + 1] + k;
                b.quad(a, d, d + 1, a + 1);
            }
    }
    // The pants' seat and the neck brace.
    b.region = pants;
    ellipsoid(b, base + v3(0, -0.12f, 0.02f), v3(0.4f, 0, 0), v3(0, 0.28f, 0), v3(0, 0, 0.32f), 8, 4);
    b.region = neck;
    tube(b, v3(0, top + 0.05f, 0.01f), v3(0, top + 0.3f, 0.01f), 0.2f, 0.16f, 8, false);
}

void helmet_geometry(builder& b) {
    using namespace helmet_atlas;
    // Centred on the head point; the face looks along -z and a little up, since the drawn head
    // pose pitches the helmet down toward the ground ahead.
    const float pitch = 0.45f;  // radians the shell is turned up in the model
    const float c = std::cos(pitch), s = std::sin(pitch);
    const auto turn = [&](vec3 p) { return v3(p.x, p.y * c - p.z * s, p.y * s + p.z * c); };
    const vec3 ax = v3(0.42f, 0, 0), ay = turn(v3(0, 0.44f, 0)), az = turn(v3(0, 0, 0.5f));
    b.region = shell;
    ellipsoid(b, turn(v3(0, 0.05f, 0.02f)), ax, ay, az, 12, 6, -0.55f, 1.0f);
    // Chin bar jutting forward and down, the peak above the eye port.
    b.region = chin;
    box(b, turn(v3(0, -0.22f, -0.46f)), v3(0.2f, 0, 0), turn(v3(0, 0.11f, 0.02f)), turn(v3(0, -0.03f, 0.12f)));
    b.region = peak;
    box(b, turn(v3(0, 0.3f, -0.56f)), v3(0.32f, 0, 0), turn(v3(0, 0.015f, -0.005f)), turn(v3(0, 0.04f, 0.2f)));
    // Goggles: frame and lens across the eye port, the strap around the shell.
    b.region = goggle_frame;
    box(b, turn(v3(0, 0.0f, -0.47f)), v3(0.3f, 0, 0), turn(v3(0, 0.085f, 0)), turn(v3(0, 0, 0.05f)));
    b.region = lens;
    card(b, turn(v3(0, 0.0f, -0.525f)), v3(-0.26f, 0, 0), turn(v3(0, 0.065f, 0)), false);
    b.region = strap;
    if (b.detail < 3)
        ellipsoid(b, turn(v3(0, 0.0f, 0.02f)), v3(0.435f, 0, 0), turn(v3(0, 0.07f, 0)), turn(v3(0, 0, 0.5f)), 12, 1);
}

template <typename F>
km_model level_model(int level, int bones, const float origin[3], F&& build) {
    builder b;
    b.detail = level;
    b.skinned = bones > 0;
    build(b);
    km_model m;
    m.weights_per_vertex = bones;
    if (bones)
        m.skeleton = "rider_bones";
    m.meshes.push_back(finished(b, origin));
    return m;
}

template <typename F>
model_file levels_of(const std::string& name, int bones, const float origin[3], F&& build, int levels = model_level_count) {
    model_file f;
    f.name = name;
    for (int k = 0; k < levels; k++)
        f.levels.push_back(level_model(model_level_detail[k], bones, origin, build));
    return f;
}

// Adds a shine layer of the named region's triangles (the bike's chrome and coated tubes).
void add_shine(model_file& f, float strength, const std::function<bool(const km_vertex&)>& shiny) {
    for (km_model& m : f.levels) {
        const km_mesh& base = m.meshes[0];
        km_mesh part;
        part.vertices = base.vertices;
        for (size_t t = 0; t + 2 < base.triangles.size(); t += 3) {
            bool keep = true;
            for (int k = 0; k < 3; k++)
                keep = keep && shiny(base.vertices[size_t(base.triangles[t + size_t(k)])]);
            if (keep)
                part.triangles.insert(part.triangles.end(), base.triangles.begin() + long(t),
                                      base.triangles.begin() + long(t) + 3);
        }
        if (part.triangles.empty())
            continue;
        // Keep only the vertices used.
        std::vector<int> remap(part.vertices.size(), -1);
        km_mesh packed;
        for (int32_t& i : part.triangles) {
            if (remap[size_t(i)] < 0) {
                remap[size_t(i)] = int(packed.vertices.size());
                packed.vertices.push_back(part.vertices[size_t(i)]);
            }
            i = remap[size_t(i)];
        }
        packed.triangles = part.triangles;
        packed.weights.clear();
        m.meshes.push_back(shine_of(packed, strength));
    }
}

bool in_region(const km_vertex& v, atlas_rect r) {
    const float vv = 1.0f - v.v;
    return v.u >= r.u0 && v.u <= r.u1 && vv >= r.v0 && vv <= r.v1;
}

}  // namespace

int km_triangles(const km_model& m) {
    int n = 0;
    for (const km_mesh& mesh : m.meshes)
        n += int(mesh.triangles.size() / 3);
    return n;
}

std::vector<model_file> bike_stem_models(const bike_info& b, const std::string& stem, const bike_style& style) {
    std::vector<model_file> out;
    model_file frame = levels_of(stem + "_frame.km", 0, b.frame_position, [&](builder& k) { frame_geometry(k, b, style); });
    add_shine(frame, 0.25f, [](const km_vertex& v) {
        return in_region(v, bike_atlas::silencer);
    });
    out.push_back(std::move(frame));
    model_file upper = levels_of(stem + "_fork_upper.km", 0, b.fork_upper_position, [&](builder& k) { fork_upper_geometry(k, b); });
    add_shine(upper, 0.4f, [](const km_vertex& v) { return in_region(v, bike_atlas::chrome); });
    out.push_back(std::move(upper));
    model_file lower = levels_of(stem + "_fork_lower.km", 0, b.fork_lower_position, [&](builder& k) { fork_lower_geometry(k, b); });
    add_shine(lower, 0.4f, [](const km_vertex& v) { return in_region(v, bike_atlas::fork_gold); });
    out.push_back(std::move(lower));
    out.push_back(levels_of(stem + "_swingarm.km", 0, b.swingarm_position, [&](builder& k) { swingarm_geometry(k, b); }));
    out.push_back(levels_of(stem + "_side_plates.km", 0, b.frame_position,
                            [&](builder& k) { side_plate_geometry(k, b, style); }, 1));
    out.push_back(levels_of(stem + "_front_plate.km", 0, b.fork_upper_position, [&](builder& k) { front_plate_geometry(k, b); }, 1));
    return out;
}

std::vector<model_file> wheel_models(const bike_info& b) {
    std::vector<model_file> out;
    out.push_back(levels_of("front_wheel.km", 0, b.front_wheel.position, [&](builder& k) { wheel_geometry(k, b.front_wheel, true); }));
    out.push_back(levels_of("rear_wheel.km", 0, b.rear_wheel.position, [&](builder& k) { wheel_geometry(k, b.rear_wheel, false); }));
    return out;
}

std::vector<model_file> rider_models(const bike_info& b) {
    const t_pose t = t_pose_of(b);
    const float origin[3] = {0.0f, 0.0f, 0.0f};  // skinned: the bones place every vertex
    std::vector<model_file> out;
    out.push_back(levels_of("rider_body.km", bone_point_count, origin, [&](builder& k) {
        rider_torso(k, t);
        rider_limbs(k, b, t);
    }));
    out.push_back(levels_of("rider_body_fp.km", bone_point_count, origin, [&](builder& k) { rider_limbs(k, b, t); }, 1));
    out.push_back(levels_of("rider_plate.km", bone_point_count, origin, [&](builder& k) {
        k.weights = one_bone(8);
        // On the jersey's back, between the shoulder blades, facing back.
        card(k, v3(0, t.pelvis.y + 1.02f, 0.35f), v3(0.26f, 0, 0), v3(0, 0.24f, 0), false);
    }, 1));
    out.push_back(levels_of("rider_head.km", 0, origin, [&](builder& k) { helmet_geometry(k); }));
    add_shine(out.back(), 0.35f, [](const km_vertex& v) { return in_region(v, helmet_atlas::lens); });
    return out;
}
