#include "sim/collision_geometry.h"

#include <cfloat>
#include <cmath>

#include "platform/vec.h"

namespace {

constexpr float eps20 = 0x1p-20f;  // "touching": below this a distance counts as zero
constexpr float eps30 = 0x1p-30f;  // Newton gives up on a flatter derivative
constexpr float axis_near = 1e-6f; // times R: a point this close (squared) to the axis has no direction
constexpr int newton_steps = 16;   // accepted Newton steps per start on an edge

inline bool finite(vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

const vec3 up = {0, 1, 0};

// v without its part along a (aa = a·a); a zero axis removes nothing.
inline vec3 remove_axis(vec3 v, vec3 a, float aa) {
    if (aa == 0)
        return v;
    float s = dot(v, a);
    return v - a * s / aa;
}

vec3 circle_point(vec3 c, vec3 a, float R, vec3 p) {
    float aa = dot(a, a);
    vec3 w = remove_axis(p - c, a, aa);
    // On the axis every circle point is nearest: take the first offset that leaves a direction.
    // Eight offsets cover every axis unless R itself is tiny; then any direction left will do.
    for (int k = 0; dot(w, w) < R * axis_near && k < 8; k++)
        w = remove_axis({(k & 1) ? R : 0.0f, (k & 2) ? R : 0.0f, (k & 4) ? R : 0.0f}, a, aa);
    float l = length(w);
    if (!(l > 0))
        return c;
    return c + w * R / l;
}

int line_plane(vec3& out, vec3 p, vec3 d, vec3 q, vec3 m) {
    float h = dot(d, m);
    if (h == 0) {
        out = p;
        return 0;
    }
    float s = dot(m, q - p);
    out = p + d * s / h;
    return 1;
}

// X lies in the triangle's prism: on the inner side of every edge normal edge_i × side.
inline bool inside(const vec3 T[3], vec3 side, vec3 X) {
    for (int i = 0; i < 3; i++) {
        vec3 e = cross(T[(i + 1) % 3] - T[i], side);
        if (!(dot(X - T[i], e) <= 0))
            return false;
    }
    return true;
}

struct quartic {
    float k[5];  // t^0 first
    float f(float t) const { return (((k[4] * t + k[3]) * t + k[2]) * t + k[1]) * t + k[0]; }
    float df(float t) const { return ((4 * k[4] * t + 3 * k[3]) * t + 2 * k[2]) * t + k[1]; }
};

// With s = tL - B (e·v), u = tD - C (a·v) and |v|² = Q - 2tB + t²L for v = p(t) - c, the distance
// to the circle is stationary where s·ρ = R (s - u D ia), ρ the distance from the axis; squared:
// F(t) = R² (s - u D ia)² - s² (|v|² - u² ia). Writing s - u D ia = α1 t + α0 and
// ρ² = α1 t² + 2 α0 t + γ gives the coefficients below.
quartic edge_quartic(vec3 c, vec3 a, float R, vec3 T0, vec3 T1) {
    vec3 e = T1 - T0, q = c - T0;
    float L = dot(e, e), B = dot(e, q), D = dot(e, a), Q = dot(q, q), C = dot(q, a);
    float ia = 1 / dot(a, a);
    float a1 = L - D * D * ia;
    float a0 = C * D * ia - B;
    float g = Q - C * C * ia;
    float R2 = R * R;
    quartic out;
    out.k[4] = -(L * L * a1);
    out.k[3] = -(2 * L * L * a0 - 2 * L * B * a1);
    out.k[2] = R2 * a1 * a1 - (L * L * g - 4 * L * B * a0 + B * B * a1);
    out.k[1] = 2 * R2 * a1 * a0 - (2 * B * B * a0 - 2 * L * B * g);
    out.k[0] = R2 * a0 * a0 - B * B * g;
    return out;
}

// Newton's method on each F from its t, taking no step that makes |F| larger. Sixteen accepted
// steps at most: from the spread-out starts four are often not enough, leaving the nearest point of
// an edge off by millimetres and the contact normal by tens of degrees. The six runs of a triangle
// (two starts per edge) go in lock-step without branches so that they overlap; a run that has
// stopped keeps its t.
void newton(const quartic* const F[6], float t[6]) {
    constexpr int n = 8;  // six runs, padded for the vector unit
    float k[5][n] = {}, tt[n] = {}, f[n];
    int running[n] = {};
    for (int j = 0; j < 6; j++) {
        for (int i = 0; i < 5; i++)
            k[i][j] = F[j]->k[i];
        tt[j] = t[j];
        running[j] = 1;
    }
    for (int j = 0; j < n; j++)
        f[j] = (((k[4][j] * tt[j] + k[3][j]) * tt[j] + k[2][j]) * tt[j] + k[1][j]) * tt[j] + k[0][j];
    for (int step = 0; step < newton_steps; step++) {
        int any = 0;
        for (int j = 0; j < n; j++) {
            float x = tt[j];
            float fp = ((4 * k[4][j] * x + 3 * k[3][j]) * x + 2 * k[2][j]) * x + k[1][j];
            float x2 = x - f[j] / fp;
            float f2 = (((k[4][j] * x2 + k[3][j]) * x2 + k[2][j]) * x2 + k[1][j]) * x2 + k[0][j];
            // A flat derivative, no better, or converged: the run stops where it is.
            int go = running[j] & (std::fabs(fp) >= eps30) & !(std::fabs(f2) > std::fabs(f[j])) & (x2 != x);
            running[j] = go;
            tt[j] = go ? x2 : x;
            f[j] = go ? f2 : f[j];
            any |= go;
        }
        if (!any)
            break;
    }
    for (int j = 0; j < 6; j++)
        t[j] = tt[j];
}

// Clamped to the edge; NaN becomes 0.
inline float clamp01(float t) { return t > 1 ? 1.0f : (t >= 0 ? t : 0.0f); }

float ring_edges(vec3& point, vec3& normal, vec3 c, vec3 a, float R, float r, const vec3 T[3], vec3 n) {
    float best = INFINITY;
    int winner = 0;  // 0..2 edges, 3..5 vertices
    vec3 best_p = T[0];
    quartic F[3];
    const quartic* runs[6];
    float ts[6];
    for (int i = 0; i < 3; i++) {
        vec3 e = T[(i + 1) % 3] - T[i], q = c - T[i];
        float L = dot(e, e), B = dot(e, q);
        F[i] = edge_quartic(c, a, R, T[i], T[(i + 1) % 3]);
        float t0 = B / L;
        vec3 g = cross(cross(e, a), a);
        float gg = dot(g, g);
        float spread = gg >= R * axis_near ? std::fabs(dot(g * R / std::sqrt(gg), e)) / L : R / 1000;
        runs[2 * i] = runs[2 * i + 1] = &F[i];
        ts[2 * i] = t0 + spread;
        ts[2 * i + 1] = t0 - spread;
    }
    newton(runs, ts);
    for (int i = 0; i < 3; i++) {
        vec3 T0 = T[i], e = T[(i + 1) % 3] - T0;
        vec3 p[2];
        float dist[2];
        for (int j = 0; j < 2; j++) {
            p[j] = T0 + e * clamp01(ts[2 * i + j]);
            dist[j] = length(p[j] - circle_point(c, a, R, p[j]));
        }
        int pick = dist[0] < dist[1] ? 0 : 1;
        if (dist[pick] < best) {
            best = dist[pick];
            best_p = p[pick];
            winner = i;
        }
    }
    float aa = dot(a, a);
    float R2 = R * R;
    for (int j = 0; j < 3; j++) {
        // Distance to the ring's disc: a vertex can poke in between the spokes.
        vec3 w = remove_axis(T[j] - c, a, aa);
        float ww = dot(w, w);
        vec3 k = ww > R2 ? c + w * R / std::sqrt(ww) : c + w;
        float dist = length(k - T[j]);
        if (dist < best) {
            best = dist;
            best_p = T[j];
            winner = 3 + j;
        }
    }
    if (winner < 3) {
        vec3 K = circle_point(c, a, R, best_p);
        if (best > eps20) {
            point = best_p;
            normal = K - best_p;
        } else {
            // The edge touches the circle: push across both the edge and the ring's tangent.
            vec3 g = cross(K - c, a);
            if (dot(g, n) < 0)
                g = -g;
            vec3 m = cross(T[(winner + 1) % 3] - T[winner], g);
            if (dot(m, m) < eps20)
                m = n;
            normal = m / length(m);
            point = K - normal * r;
        }
    } else {
        point = best_p;
        normal = dot(best_p - c, a) > 0 ? -a : a;
    }
    return best;
}

// A unit direction perpendicular to a (for an axle along the triangle's normal).
vec3 any_perpendicular(vec3 a) {
    float aa = dot(a, a);
    vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    vec3 best = axes[0];
    float best_len = -1;
    for (vec3 axis : axes) {
        vec3 w = remove_axis(axis, a, aa);
        float ww = dot(w, w);
        if (ww > best_len) {
            best_len = ww;
            best = w;
        }
    }
    return best / std::sqrt(best_len);
}

// Whether every point of the triangle lies more than r + margin from the ring's plane on one side,
// or from the plane of the triangle's lowest ring point h1 (over |n| = nl) above it. Every distance
// the edge test measures runs from a triangle point to a ring or disc point, so it is then above
// r and the depth below 0.
bool beyond_tire(vec3 c, vec3 a, float r, const vec3 T[3], float h1, float nl) {
    constexpr float margin = 1e-3f;  // far more than rounding moves any of these distances
    const float reach = r + margin;
    if (h1 >= reach * nl)
        return true;
    const float limit = reach * length(a);
    int over = 0, under = 0;
    for (int i = 0; i < 3; i++) {
        const float s = dot(T[i] - c, a);
        over += s >= limit;
        under += s <= -limit;
    }
    return over == 3 || under == 3;
}

// A lower bound on the distance from the triangle's edges (vertices included) to the ring's disc
// (centre c, axis a with aa = a·a, radius R). A point's distance to the disc is at least its
// distance from the disc's plane and at least its distance from the axis less R; over one edge
// each of these is bounded below in closed form (the plane distance is linear along the edge, the
// distance from the axis is a point-to-segment distance once the axial part is removed).
float edges_disc_bound(vec3 c, vec3 a, float aa, float R, const vec3 T[3]) {
    const float al = std::sqrt(aa);
    float bound = INFINITY;
    for (int i = 0; i < 3; i++) {
        const vec3 p0 = T[i] - c, p1 = T[(i + 1) % 3] - c;
        const float h0 = dot(p0, a) / al, h1 = dot(p1, a) / al;
        const float hmin = (h0 > 0) == (h1 > 0) && h0 != 0 && h1 != 0 ? std::fmin(std::fabs(h0), std::fabs(h1)) : 0.0f;
        const vec3 q0 = remove_axis(p0, a, aa), d = remove_axis(p1, a, aa) - q0;
        const float dd = dot(d, d);
        float t = dd > 0 ? -dot(q0, d) / dd : 0.0f;
        t = t > 1 ? 1.0f : (t >= 0 ? t : 0.0f);
        const float rho = length(q0 + d * t);
        bound = std::fmin(bound, std::fmax(hmin, rho - R));
    }
    return bound;
}

// positive_only: a triangle that provably stays out of the tire, or provably no deeper than
// at_least, gives 0 without the edge test.
float wheel_depth(vec3& point, vec3& normal, vec3 c, vec3 a, float R, float r, const vec3 T[3],
                  bool positive_only = false, float at_least = 0) {
    vec3 n = cross(T[1] - T[0], T[2] - T[0]);
    float nn = dot(n, n);
    if (!(nn > 0) || !(dot(a, a) > 0))
        return 0;
    float nl = std::sqrt(nn);
    vec3 unit_n = n / nl;

    // The direction within the wheel's plane that points against the triangle's normal. An axle
    // along the normal leaves every direction equally deep; any one keeps the contact continuous.
    vec3 d = cross(cross(n, a), a);
    if (dot(d, n) > 0)
        d = -d;
    float dd = dot(d, d);
    d = dd >= FLT_MIN ? d / std::sqrt(dd) : any_perpendicular(a);
    vec3 P1 = c + d * R;
    vec3 P2 = c - d * R;
    float h1 = dot(P1 - T[0], n);

    if (h1 > 0) {
        // The ring does not reach the plane.
        if (inside(T, n, P1)) {
            vec3 proj = P1 - n * h1 / nn;
            normal = unit_n;
            point = circle_point(c, a, R, proj) - normal * r;
            return r - length(P1 - proj);
        }
    } else if (dot(P2 - T[0], n) > 0) {
        // The ring cuts the plane.
        vec3 X;
        line_plane(X, c, d, T[0], n);
        if (inside(T, n, X)) {
            normal = unit_n;
            point = P1 - normal * r;
            return -h1 / nl + r;
        }
        bool side[3];
        for (int i = 0; i < 3; i++)
            side[i] = dot(T[i] - c, a) <= 0;
        for (int i = 0; i < 3; i++) {
            int j = (i + 1) % 3;
            vec3 edge = T[j] - T[i];
            if (!(dot(X - T[i], cross(edge, n)) > 0) || side[i] == side[j])
                continue;
            vec3 Y;
            line_plane(Y, T[i], edge, c, a);
            vec3 cy = Y - c;
            if (dot(cy, cy) < R * R) {
                // The edge passes through the inside of the ring.
                vec3 g = cross(cy, a);
                if (dot(g, n) < 0)
                    g = -g;
                vec3 m = cross(edge, g);
                float mm = dot(m, m);
                normal = mm > 0 ? m / std::sqrt(mm) : unit_n;  // an edge through the hub
                point = circle_point(c, a, R, Y) - normal * r;
                return r - eps20;
            }
        }
    } else if (inside(T, up, c)) {
        // The whole ring is under the plane, its centre over the triangle.
        point = P1;
        normal = up;
        return 2 * R;
    }
    if (positive_only) {
        if (beyond_tire(c, a, r, T, h1, nl))
            return 0;
        // The edge test measures from points of the edges to points of the disc, so it finds no
        // distance below the bound (less rounding, far under the millimetre of margin).
        constexpr float margin = 1e-3f;
        if (edges_disc_bound(c, a, dot(a, a), R, T) >= r - at_least + margin)
            return 0;
    }
    return r - ring_edges(point, normal, c, a, R, r, T, n);
}

float sphere_depth(vec3& point, vec3& normal, vec3 c, float r, const vec3 T[3]) {
    vec3 n = cross(T[1] - T[0], T[2] - T[0]);
    float nn = dot(n, n);
    if (!(nn > 0))
        return 0;
    vec3 unit_n = n / std::sqrt(nn);
    for (int j = 0; j < 3; j++) {
        if (!(dot(c - T[j], cross(T[(j + 1) % 3] - T[j], n)) > 0))
            continue;
        // Outside edge j the nearest point is on the border: the nearest of the edges' feet that
        // lie on their segments and the vertices (the first of equals, edges first). The first
        // foot on its segment alone can belong to a far edge.
        vec3 w = c - T[0];
        float wl = INFINITY;
        for (int k = 0; k < 3; k++) {
            vec3 e = T[(k + 1) % 3] - T[k];
            vec3 ck = c - T[k];
            float t = dot(ck, e) / dot(e, e);
            if (t >= 0 && t <= 1) {
                vec3 foot = ck - e * t;
                float dist = length(foot);
                if (dist < wl) {
                    wl = dist;
                    w = foot;
                }
            }
        }
        for (int m = 0; m < 3; m++) {
            vec3 cm = c - T[m];
            float dist = length(cm);
            if (dist < wl) {
                wl = dist;
                w = cm;
            }
        }
        // A centre right on the triangle's border has no direction of its own.
        normal = wl > 0 ? w / wl : unit_n;
        point = c - normal * r;
        return r - wl;
    }
    normal = unit_n;
    float Z = r - dot(c - T[0], normal);
    point = c - normal * r;
    if (Z <= 2 * r)
        return Z;
    // The centre is deeper than r: only a centre over the triangle seen from above still pushes.
    if (!inside(T, up, c))
        return 0;
    normal = up;
    point = c - normal * r;
    return Z;
}

void load_triangle(vec3 T[3], const float tri[3][3]) {
    for (int i = 0; i < 3; i++)
        T[i] = to_vec3(tri[i]);
}

// A non-finite depth, point or normal never leaves: it becomes no contact.
float finish(float point[3], float normal[3], float depth, vec3 p, vec3 nrm) {
    if (!std::isfinite(depth) || !finite(p) || !finite(nrm)) {
        depth = 0;
        p = {0, 0, 0};
        nrm = up;
    }
    store3(p, point);
    store3(nrm, normal);
    return depth;
}

}  // namespace

void closest_point_on_circle(float out[3], const float c[3], const float a[3], float R, const float p[3]) {
    store3(circle_point(to_vec3(c), to_vec3(a), R, to_vec3(p)), out);
}

int intersect_line_plane(float out[3], const float p[3], const float d[3], const float q[3], const float m[3]) {
    vec3 x;
    int hit = line_plane(x, to_vec3(p), to_vec3(d), to_vec3(q), to_vec3(m));
    store3(x, out);
    return hit;
}

void closest_point_on_torus(float point[3], const float u[3], const float c[3], const float a[3], float R,
                            float r) {
    vec3 k = circle_point(to_vec3(c), to_vec3(a), R, to_vec3(point));
    store3(k - to_vec3(u) * r, point);
}

void ring_edge_quartic(float coef[5], const float c[3], const float a[3], float R, const float T0[3],
                       const float T1[3]) {
    quartic F = edge_quartic(to_vec3(c), to_vec3(a), R, to_vec3(T0), to_vec3(T1));
    for (int i = 0; i < 5; i++)
        coef[i] = F.k[i];
}

float ring_triangle_edges(float point[3], float normal[3], const float c[3], const float a[3], float R,
                          float r, const float tri[3][3], const float n[3]) {
    vec3 T[3];
    load_triangle(T, tri);
    vec3 p = T[0], nrm = up;
    float dist = ring_edges(p, nrm, to_vec3(c), to_vec3(a), R, r, T, to_vec3(n));
    store3(p, point);
    store3(nrm, normal);
    return dist;
}

float wheel_triangle_depth(float point[3], float normal[3], const float c[3], const float a[3], float R, float r,
                           const float tri[3][3]) {
    vec3 T[3];
    load_triangle(T, tri);
    vec3 p = {0, 0, 0}, nrm = up;
    float depth = wheel_depth(p, nrm, to_vec3(c), to_vec3(a), R, r, T);
    return finish(point, normal, depth, p, nrm);
}

float sphere_triangle_depth(float point[3], float normal[3], const float c[3], float r, const float tri[3][3]) {
    vec3 T[3];
    load_triangle(T, tri);
    vec3 p = {0, 0, 0}, nrm = up;
    float depth = sphere_depth(p, nrm, to_vec3(c), r, T);
    return finish(point, normal, depth, p, nrm);
}

float wheel_triangle_contact(float point[3], float normal[3], const float c[3], const float a[3], float R, float r,
                             const float tri[3][3], float at_least) {
    vec3 T[3];
    load_triangle(T, tri);
    vec3 p = {0, 0, 0}, nrm = up;
    float depth = wheel_depth(p, nrm, to_vec3(c), to_vec3(a), R, r, T, true, at_least);
    return finish(point, normal, depth, p, nrm);
}
