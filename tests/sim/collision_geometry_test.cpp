#include "sim/collision_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <random>

namespace {

// Double-precision helpers for the expectations, independent of the code under test.
struct dv {
    double x, y, z;
};
dv operator+(dv a, dv b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
dv operator-(dv a, dv b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
dv operator*(dv a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(dv a, dv b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
dv cross(dv a, dv b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double len(dv a) { return std::sqrt(dot(a, a)); }
dv unit(dv a) { return a * (1 / len(a)); }
dv D(const float p[3]) { return {p[0], p[1], p[2]}; }
void F(float out[3], dv v) {
    out[0] = float(v.x);
    out[1] = float(v.y);
    out[2] = float(v.z);
}
double angle_deg(dv a, dv b) {
    double c = dot(unit(a), unit(b));
    return std::acos(std::fmax(-1.0, std::fmin(1.0, c))) * 180 / M_PI;
}

// A triangle in the float layout the functions take.
struct tri {
    float v[3][3];
};
tri make_tri(dv a, dv b, dv c) {
    tri t;
    F(t.v[0], a);
    F(t.v[1], b);
    F(t.v[2], c);
    return t;
}
dv vert(const tri& t, int i) { return D(t.v[i]); }

// Nearest point of the triangle to p (plane foot when it lies inside, else the nearest border point).
dv nearest_on_triangle(const tri& t, dv p) {
    dv a = vert(t, 0), b = vert(t, 1), c = vert(t, 2);
    dv n = unit(cross(b - a, c - a));
    dv foot = p - n * dot(p - a, n);
    bool in = dot(cross(b - a, foot - a), n) >= 0 && dot(cross(c - b, foot - b), n) >= 0 &&
              dot(cross(a - c, foot - c), n) >= 0;
    if (in)
        return foot;
    dv best = a;
    double best_d = INFINITY;
    for (int i = 0; i < 3; i++) {
        dv s = vert(t, i), e = vert(t, (i + 1) % 3) - s;
        double u = std::fmax(0.0, std::fmin(1.0, dot(p - s, e) / dot(e, e)));
        dv q = s + e * u;
        if (len(p - q) < best_d) {
            best_d = len(p - q);
            best = q;
        }
    }
    return best;
}

// A unit basis (e1, e2) of the plane perpendicular to the unit axis a.
void plane_basis(dv a, dv& e1, dv& e2) {
    dv helper = std::fabs(a.x) < 0.6 ? dv{1, 0, 0} : dv{0, 1, 0};
    e1 = unit(cross(a, helper));
    e2 = cross(a, e1);
}

// The circle point nearest the triangle, by dense sampling and a golden-section refinement:
// the torus surface's nearest point lies r from it, toward the triangle.
struct ring_nearest {
    double dist;
    dv ring_point, tri_point;
};
ring_nearest brute_ring_triangle(dv c, dv a, double R, const tri& t) {
    dv e1, e2;
    plane_basis(a, e1, e2);
    auto at = [&](double th) { return c + e1 * (R * std::cos(th)) + e2 * (R * std::sin(th)); };
    auto dist = [&](double th) {
        dv p = at(th);
        return len(p - nearest_on_triangle(t, p));
    };
    const int samples = 2048;
    double best_th = 0, best = INFINITY;
    for (int i = 0; i < samples; i++) {
        double th = 2 * M_PI * i / samples;
        double d = dist(th);
        if (d < best) {
            best = d;
            best_th = th;
        }
    }
    double lo = best_th - 2 * M_PI / samples, hi = best_th + 2 * M_PI / samples;
    const double g = (std::sqrt(5.0) - 1) / 2;
    for (int i = 0; i < 60; i++) {
        double m1 = hi - g * (hi - lo), m2 = lo + g * (hi - lo);
        if (dist(m1) < dist(m2))
            hi = m2;
        else
            lo = m1;
    }
    double th = (lo + hi) / 2;
    dv p = at(th);
    dv q = nearest_on_triangle(t, p);
    return {len(p - q), p, q};
}

// A flat triangle at height y covering the square |x|, |z| <= size, normal up.
tri flat(double size, double y = 0) {
    return make_tri({-size, y, -size}, {-size, y, 3 * size}, {3 * size, y, -size});
}

const float upright_axle[3] = {1, 0, 0};

}  // namespace

TEST(CollisionGeometry, CircleLineAndTorus) {
    const float c[3] = {1, 2, 3};
    float out[3];

    const float p[3] = {1, 5, 7};  // 4 along z, 3 along y from c: nearest circle point at 2/5 of the way
    closest_point_on_circle(out, c, upright_axle, 2, p);
    EXPECT_NEAR(out[0], 1, 1e-6);
    EXPECT_NEAR(out[1], 2 + 2 * 0.6, 1e-6);
    EXPECT_NEAR(out[2], 3 + 2 * 0.8, 1e-6);

    // On the axis (also a tiny ring, a zero axis): still a point of the circle, never NaN.
    struct {
        float axis[3];
        float R;
    } on_axis[] = {{{1, 0, 0}, 2}, {{0, 1, 0}, 2}, {{1, 1, 1}, 2}, {{0, 0, 3}, 0.5f}, {{1, 0, 0}, 1e-8f},
                   {{0, 0, 0}, 2}};
    for (const auto& k : on_axis) {
        const float q[3] = {c[0] + k.axis[0], c[1] + k.axis[1], c[2] + k.axis[2]};
        closest_point_on_circle(out, c, k.axis, k.R, q);
        dv w = D(out) - D(c);
        ASSERT_TRUE(std::isfinite(len(w)));
        if (k.R >= 1e-3f && (k.axis[0] != 0 || k.axis[1] != 0 || k.axis[2] != 0)) {
            EXPECT_NEAR(len(w), k.R, 1e-5);
            EXPECT_NEAR(dot(w, D(k.axis)), 0, 1e-5);
        }
    }

    const float lp[3] = {0, 1, 0}, dir[3] = {1, 0, 1}, q[3] = {5, 0, 5}, up[3] = {0, 1, 0};
    EXPECT_EQ(intersect_line_plane(out, lp, dir, q, up), 0);  // parallel: the line's point
    EXPECT_EQ(D(out).x, 0);
    EXPECT_EQ(D(out).y, 1);
    EXPECT_EQ(D(out).z, 0);
    const float down[3] = {1, -2, 0};
    EXPECT_EQ(intersect_line_plane(out, lp, down, q, up), 1);
    EXPECT_NEAR(out[0], 0.5, 1e-6);
    EXPECT_NEAR(out[1], 0, 1e-6);

    // The torus point: the circle point nearest the given point, moved by r against u.
    float point[3] = {1, -5, 3};
    closest_point_on_torus(point, up, c, upright_axle, 2, 0.25f);
    EXPECT_NEAR(point[1], 2 - 2 - 0.25, 1e-6);
    EXPECT_NEAR(point[2], 3, 1e-6);
}

// Hand-made poses covering each way the wheel can meet a triangle.
TEST(CollisionGeometry, WheelAgainstTriangleCases) {
    const double R = 1, r = 0.333;
    // The triangle at z >= 0.3 only: its edge at z = 0.3 runs along -x (the triangle on its left).
    tri strip = make_tri({2, 0, 0.3}, {-2, 0, 0.3}, {0, 0, 5});
    tri far_strip = make_tri({2, 0, 1.5}, {-2, 0, 1.5}, {0, 0, 5});
    // A slope falling toward +x whose top vertex lies 0.2 beside the wheel's plane, over its disc.
    tri spike = make_tri({0.2, 0.5, 0}, {3, 0, 1}, {3, 0, -1});
    dv edge_push = unit({0, 0.8, -0.3});
    dv ring_at_edge = dv{0, 0.8, 0} - edge_push * R;  // the circle point nearest where the edge pierces
    dv far_edge_push = unit({0, 0.9, -1.5});
    struct {
        const char* what;
        tri t;
        dv centre;
        double depth;
        dv normal;
        dv point;
    } cases[] = {
        {"lowest ring point 0.1 above", flat(10), {0, R + 0.1, 0}, r - 0.1, {0, 1, 0}, {0, 0.1 - r, 0}},
        {"ring cuts the plane over the triangle", flat(10), {0, R - 0.2, 0}, 0.2 + r, {0, 1, 0}, {0, -0.2 - r, 0}},
        {"ring wholly under, centre over the triangle", flat(10), {0, -3, 0}, 2 * R, {0, 1, 0}, {0, -4, 0}},
        {"edge through the inside of the ring", strip, {0, 0.8, 0}, r - 0x1p-20, edge_push, ring_at_edge - edge_push * r},
        {"nearest feature an edge", far_strip, {0, 0.9, 0}, r - (std::sqrt(0.81 + 2.25) - R), far_edge_push,
         {0, 0, 1.5}},
        {"vertex over the disc", spike, {0, 1, 0}, r - 0.2, {-1, 0, 0}, {0.2, 0.5, 0}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        float c[3], point[3], normal[3];
        F(c, k.centre);
        float depth = wheel_triangle_depth(point, normal, c, upright_axle, float(R), float(r), k.t.v);
        EXPECT_NEAR(depth, k.depth, 2e-6);
        // An edge along the axle meets the quartic at a double root, which float Newton reaches
        // only to about 1e-4 of its length: a tenth of a millimetre, hundredths of a degree.
        EXPECT_LT(angle_deg(D(normal), k.normal), 0.05);
        EXPECT_NEAR(point[0], k.point.x, 1e-3);
        EXPECT_NEAR(point[1], k.point.y, 1e-3);
        EXPECT_NEAR(point[2], k.point.z, 1e-3);
    }
}

TEST(CollisionGeometry, SphereAgainstTriangleCases) {
    // Off the origin corner of this one a centre lies outside every edge's segment.
    tri obtuse = make_tri({0, 0, 0}, {0, 0, 2}, {3, 0, 2.5});
    dv off_corner = dv{-1, 0, -1} * (0.2 / std::sqrt(2.0));
    // Outside this one's long edge or short one, the foot on another edge lies on its segment too.
    tri corner = make_tri({0, 0, 0}, {0, 0, 2}, {2, 0, 0});
    struct {
        const char* what;
        tri t;
        dv centre;
        double r;
        double depth;
        dv normal;
    } cases[] = {
        {"0.2 from a vertex", obtuse, off_corner, 0.5, 0.3, unit(off_corner)},
        {"0.3 above, inside", corner, {0.5, 0.3, 0.5}, 0.5, 0.2, {0, 1, 0}},
        {"0.3 below, inside", corner, {0.5, -0.3, 0.5}, 0.5, 0.8, {0, 1, 0}},
        {"2 below, inside", corner, {0.5, -2, 0.5}, 0.5, 2.5, {0, 1, 0}},
        {"just outside the middle of the long edge", corner, {1.1, 0.1, 1.1}, 0.5,
         0.5 - std::sqrt(0.1 * 0.1 + 2 * 0.1 * 0.1), {0.1, 0.1, 0.1}},
        {"just outside an edge, beside a far foot", corner, {0.5, 0.1, -0.1}, 0.5, 0.5 - std::sqrt(0.02), {0, 1, -1}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        float c[3], point[3], normal[3];
        F(c, k.centre);
        float depth = sphere_triangle_depth(point, normal, c, float(k.r), k.t.v);
        EXPECT_NEAR(depth, k.depth, 2e-6);
        EXPECT_LT(angle_deg(D(normal), k.normal), 1e-3);
        dv expected_point = k.centre - unit(k.normal) * k.r;
        EXPECT_NEAR(point[0], expected_point.x, 2e-6);
        EXPECT_NEAR(point[1], expected_point.y, 2e-6);
        EXPECT_NEAR(point[2], expected_point.z, 2e-6);
    }

    // Deeper than r under a steep triangle but outside it seen from above: no push.
    tri steep = make_tri({0, 0, 0}, {0, 2, 0.1}, {2, 0, 0});
    const float c[3] = {0.5f, 0.2f, 2.0f};
    float point[3], normal[3];
    EXPECT_EQ(sphere_triangle_depth(point, normal, c, 0.5f, steep.v), 0);
}

// The quartic's coefficients against F(t) = R² (s - u D ia)² - s² (|v|² - u² ia) evaluated directly
// in double from the same float inputs. On a half-unit grid with a·a = 2 every float step is exact,
// so the two must agree to rounding; on random inputs to float accuracy of the terms' size.
TEST(CollisionGeometry, EdgeQuarticMatchesItsDefinition) {
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> half(-2, 2), ring(1, 3);
    std::uniform_real_distribution<double> box(-2, 2), radius(0.5, 1.5);
    const dv grid_axes[] = {{1, 1, 0}, {0, -1, 1}, {1, 0, -1}};
    for (int n = 0; n < 400; n++) {
        bool grid = n < 200;
        dv c, a, T0, T1;
        double R;
        if (grid) {
            auto g = [&] { return dv{half(gen) * 0.5, half(gen) * 0.5, half(gen) * 0.5}; };
            c = g(), T0 = g(), T1 = g(), a = grid_axes[n % 3], R = ring(gen) * 0.5;
        } else {
            c = {box(gen), box(gen), box(gen)}, a = unit({box(gen), box(gen), box(gen)});
            T0 = {box(gen), box(gen), box(gen)}, T1 = {box(gen), box(gen), box(gen)}, R = radius(gen);
        }
        float fc[3], fa[3], f0[3], f1[3], k[5];
        F(fc, c), F(fa, a), F(f0, T0), F(f1, T1);
        ring_edge_quartic(k, fc, fa, float(R), f0, f1);
        dv e = D(f1) - D(f0), q = D(fc) - D(f0), A = D(fa);
        double ia = 1 / dot(A, A), L = dot(e, e), B = dot(e, q), Dd = dot(e, A), Q = dot(q, q), C = dot(q, A);
        double R2 = double(float(R)) * double(float(R));
        for (double t : {-0.5, 0.0, 0.25, 0.75, 1.5}) {
            double s = t * L - B, u = t * Dd - C, v2 = Q - 2 * t * B + t * t * L;
            double direct = R2 * std::pow(s - u * Dd * ia, 2) - s * s * (v2 - u * u * ia);
            double poly = (((k[4] * t + k[3]) * t + k[2]) * t + k[1]) * t + k[0];
            double size = 0;
            for (int i = 0; i < 5; i++)
                size += std::fabs(k[i]) * std::pow(std::fabs(t), i);
            ASSERT_NEAR(poly, direct, (grid ? 1e-12 : 1e-4) * (size + 1)) << "case " << n << " t " << t;
        }
    }
}

namespace {
// A random triangle with its normal up and no angle below 15 degrees.
tri random_triangle(std::mt19937& gen) {
    std::uniform_real_distribution<double> xz(-2, 2), y(-0.6, 0.6);
    for (;;) {
        dv p[3];
        for (dv& v : p)
            v = {xz(gen), y(gen), xz(gen)};
        dv n = cross(p[1] - p[0], p[2] - p[0]);
        if (n.y < 0)
            std::swap(p[1], p[2]);
        double smallest = 180;
        for (int i = 0; i < 3; i++)
            smallest = std::fmin(smallest, angle_deg(p[(i + 1) % 3] - p[i], p[(i + 2) % 3] - p[i]));
        if (smallest >= 15 && len(n) > 0.5)
            return make_tri(p[0], p[1], p[2]);
    }
}
}  // namespace

namespace {
// Whether the triangle meets the wheel's flat disc (centre c, unit axis a, radius R): the line
// where the two planes meet, cut to the disc, then clipped by the triangle's edges.
bool meets_disc(dv c, dv a, double R, const tri& t) {
    dv T0 = vert(t, 0), n = unit(cross(vert(t, 1) - T0, vert(t, 2) - T0));
    dv u = cross(a, n);
    if (len(u) < 1e-9)
        return false;
    u = unit(u);
    // The line's point nearest c: in the disc's plane, on the triangle's plane.
    dv in_disc = cross(u, a);  // perpendicular to u within the disc's plane
    double h = dot(in_disc, n);
    dv X0 = c + in_disc * (dot(T0 - c, n) / h);
    double half2 = R * R - dot(X0 - c, X0 - c);
    if (half2 <= 0)
        return false;
    double lo = -std::sqrt(half2), hi = std::sqrt(half2);
    for (int i = 0; i < 3; i++) {
        dv Ti = vert(t, i), out = cross(vert(t, (i + 1) % 3) - Ti, n);
        double base = dot(X0 - Ti, out), slope = dot(u, out);  // base + s slope <= 0 inside
        if (std::fabs(slope) < 1e-12) {
            if (base > 0)
                return false;
        } else if (slope > 0) {
            hi = std::fmin(hi, -base / slope);
        } else {
            lo = std::fmax(lo, -base / slope);
        }
    }
    return lo <= hi;
}

// The ring's nearest point faces the triangle's underside, off its edges: what lies under the
// ground meets the ground's edges only.
bool on_border(dv p, const tri& t) {
    for (int i = 0; i < 3; i++) {
        dv Ti = vert(t, i), e = vert(t, (i + 1) % 3) - Ti;
        if (len(cross(p - Ti, e)) / len(e) < 1e-9)
            return true;
    }
    return false;
}
bool under_face(const ring_nearest& near, const tri& t) {
    dv T0 = vert(t, 0), n = cross(vert(t, 1) - T0, vert(t, 2) - T0);
    return dot(near.ring_point - T0, n) < 0 && !on_border(near.tri_point, t);
}

// The whole ring below the triangle's plane with its centre over the triangle seen from above.
bool buried_under(dv c, dv a, double R, const tri& t) {
    dv T0 = vert(t, 0), n = unit(cross(vert(t, 1) - T0, vert(t, 2) - T0));
    double top = dot(c - T0, n) + R * std::sqrt(std::fmax(0.0, 1 - dot(a, n) * dot(a, n)));
    dv flat_c = {c.x, 0, c.z};
    tri shadow = t;
    for (auto& v : shadow.v)
        v[1] = 0;
    return top < 0 && len(nearest_on_triangle(shadow, flat_c) - flat_c) < 1e-12;
}
}  // namespace

// Random wheels within 0.1 ft of touching random triangles, on the face (the plane test) or at an
// edge or vertex (the edge test): the depth is r minus the true ring-to-triangle distance and the
// normal points from the triangle's nearest point to the ring's. Left to the tables: a triangle
// through the wheel's disc, a vertex over the disc, and what lies under the triangle's face.
TEST(CollisionGeometry, WheelMatchesBruteForceDistance) {
    std::mt19937 gen(2024);
    std::uniform_real_distribution<double> unit_box(-1, 1), share(0, 1), ring(0.8, 1.2), tube(0.2, 0.4), gap(0, 0.5);
    int accepted = 0, attempts = 0, contacts = 0, on_face = 0;
    while (accepted < 2000 && attempts < 100000) {
        attempts++;
        tri t = random_triangle(gen);
        double R = ring(gen), r = tube(gen);
        dv a = {unit_box(gen), unit_box(gen), unit_box(gen)}, off = {unit_box(gen), unit_box(gen), unit_box(gen)};
        if (len(a) < 0.1 || len(off) < 0.1)
            continue;
        a = unit(a);
        // A ring point placed near a random point of the triangle.
        double u = share(gen), v = share(gen);
        if (u + v > 1)
            u = 1 - u, v = 1 - v;
        dv q = vert(t, 0) + (vert(t, 1) - vert(t, 0)) * u + (vert(t, 2) - vert(t, 0)) * v;
        dv w = off - a * dot(off, a);
        if (len(w) < 0.1)
            continue;
        dv c = q + unit(off) * gap(gen) - unit(w) * R;
        float fc[3], fa[3];
        F(fc, c), F(fa, a);
        c = D(fc), a = D(fa);
        if (meets_disc(c, a, R, t) || buried_under(c, a, R, t))
            continue;
        ring_nearest best = brute_ring_triangle(c, a, R, t);
        if (best.dist < 0.01 || best.dist > r + 0.1 || under_face(best, t))
            continue;
        // A vertex over the disc nearer to it than the ring is: the spokes' rule applies.
        bool over_disc = false;
        for (int i = 0; i < 3; i++) {
            dv to = vert(t, i) - c;
            over_disc |= len(to - a * dot(to, a)) < R && std::fabs(dot(to, a)) < best.dist + 0.01;
        }
        if (over_disc)
            continue;
        accepted++;
        float point[3], normal[3];
        double depth = wheel_triangle_depth(point, normal, fc, fa, float(R), float(r), t.v);
        double expected = r - best.dist;
        contacts += expected > 0;
        on_face += !on_border(best.tri_point, t);
        double angle = angle_deg(D(normal), best.ring_point - best.tri_point);
        ASSERT_NEAR(depth, expected, 2e-3) << "pose " << accepted;
        ASSERT_LT(angle, 2.0) << "pose " << accepted;
    }
    EXPECT_EQ(accepted, 2000);
    // Most poses touch, and both the face and the border are well represented.
    EXPECT_GT(contacts, 1000);
    EXPECT_GT(on_face, 150);
    EXPECT_GT(accepted - on_face, 300);
}

// Rings cutting the triangle's plane well inside it: the depth is r plus the ring's deepest
// sampled point below the plane, along the triangle's normal.
TEST(CollisionGeometry, WheelCuttingThePlaneMatchesSampledDepth) {
    std::mt19937 gen(99);
    std::uniform_real_distribution<double> unit_box(-1, 1), ring(0.8, 1.2), tube(0.2, 0.4);
    int accepted = 0;
    for (int attempts = 0; accepted < 500 && attempts < 100000; attempts++) {
        tri t = make_tri({-6, 0.3, -6}, {-6, -0.4, 6}, {6, 0.2, -1});
        double R = ring(gen), r = tube(gen);
        dv a = {unit_box(gen), unit_box(gen), unit_box(gen)};
        if (len(a) < 0.1)
            continue;
        dv c = {unit_box(gen), unit_box(gen) * R, unit_box(gen)};
        float fc[3], fa[3];
        F(fa, unit(a)), F(fc, c);
        a = D(fa), c = D(fc);
        dv n = unit(cross(vert(t, 1) - vert(t, 0), vert(t, 2) - vert(t, 0)));
        dv e1, e2;
        plane_basis(unit(a), e1, e2);
        double deepest = -INFINITY, highest = -INFINITY;
        bool all_over = true;
        for (int i = 0; i < 4096; i++) {
            double th = 2 * M_PI * i / 4096;
            dv p = c + e1 * (R * std::cos(th)) + e2 * (R * std::sin(th));
            double below = -dot(p - vert(t, 0), n);
            deepest = std::fmax(deepest, below);
            highest = std::fmax(highest, -below);
            dv foot = p - n * dot(p - vert(t, 0), n);
            all_over &= len(nearest_on_triangle(t, foot) - foot) < 1e-9;
        }
        if (!(deepest > 0.01 && highest > 0.01 && all_over))
            continue;
        accepted++;
        float point[3], normal[3];
        double depth = wheel_triangle_depth(point, normal, fc, fa, float(R), float(r), t.v);
        ASSERT_NEAR(depth, r + deepest, 2e-3) << "pose " << accepted;
        ASSERT_LT(angle_deg(D(normal), n), 0.01) << "pose " << accepted;
    }
    EXPECT_EQ(accepted, 500);
}

// Random spheres: r minus the true distance outside the prism or above the plane, r plus the
// distance below it inside.
TEST(CollisionGeometry, SphereMatchesExactDistance) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> across(-3, 3), height(-0.6, 1.5), radius(0.1, 0.8);
    for (int n = 0; n < 2000; n++) {
        tri t = random_triangle(gen);
        double r = radius(gen);
        float fc[3];
        F(fc, {across(gen), height(gen), across(gen)});
        dv c = D(fc);
        dv tn = unit(cross(vert(t, 1) - vert(t, 0), vert(t, 2) - vert(t, 0)));
        double above = dot(c - vert(t, 0), tn);
        dv foot = c - tn * above;
        bool in_prism = len(nearest_on_triangle(t, foot) - foot) < 1e-9;
        dv near = nearest_on_triangle(t, c);
        if (len(c - near) < 0.01 || (in_prism && above < 0 && -above > r))
            continue;  // too close to tell a direction; deeper than r follows the seen-from-above rule
        double expected = in_prism ? r - above : r - len(c - near);
        dv expected_normal = in_prism ? tn : c - near;
        float point[3], normal[3];
        double depth = sphere_triangle_depth(point, normal, fc, float(r), t.v);
        ASSERT_NEAR(depth, expected, 1e-5) << "pose " << n;
        ASSERT_LT(angle_deg(D(normal), expected_normal), 0.01) << "pose " << n;
    }
}

// An axle along the triangle's normal has no deepest direction of its own: the flat wheel keeps
// the depth its slightly tilted neighbours have.
TEST(CollisionGeometry, FlatWheelStaysContinuous) {
    tri ground = flat(10);
    const float c[3] = {0, 0.1f, 0};
    float point[3], normal[3];
    for (double tilt : {0.0, 1e-6, 1e-4, 1e-2}) {
        SCOPED_TRACE(tilt);
        float a[3];
        F(a, unit({std::sin(tilt), std::cos(tilt), 0}));
        float depth = wheel_triangle_depth(point, normal, c, a, 1, 0.3f, ground.v);
        EXPECT_NEAR(depth, 0.2 + std::sin(tilt), 1e-5);
        EXPECT_LT(angle_deg(D(normal), {0, 1, 0}), 1e-3);
    }
}

// Degenerate and non-finite inputs never give a NaN: they are no contact or a finite answer.
TEST(CollisionGeometry, DegenerateInputsStayFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    tri ground = flat(2);
    tri point_tri = make_tri({1, 0, 1}, {1, 0, 1}, {1, 0, 1});
    tri line_tri = make_tri({0, 0, 0}, {1, 0, 0}, {2, 0, 0});
    tri nan_tri = ground;
    nan_tri.v[1][1] = nan;
    struct {
        const char* what;
        tri t;
        float c[3], a[3];
        float R, r;
        bool contact_allowed;
    } cases[] = {
        {"zero-area triangle (a point)", point_tri, {1, 0.5f, 1}, {1, 0, 0}, 1, 0.3f, false},
        {"zero-area triangle (a line)", line_tri, {1, 0.5f, 0}, {0, 0, 1}, 1, 0.3f, false},
        {"NaN vertex", nan_tri, {0, 0.5f, 0}, {1, 0, 0}, 1, 0.3f, false},
        {"NaN centre", ground, {nan, 0.5f, 0}, {1, 0, 0}, 1, 0.3f, false},
        {"infinite centre", ground, {0, inf, 0}, {1, 0, 0}, 1, 0.3f, false},
        {"NaN axle", ground, {0, 0.5f, 0}, {nan, 0, 0}, 1, 0.3f, false},
        {"zero axle", ground, {0, 0.5f, 0}, {0, 0, 0}, 1, 0.3f, false},
        {"huge centre", ground, {1e30f, 1e30f, -1e30f}, {1, 0, 0}, 1, 0.3f, false},
        {"zero ring", ground, {0, 0.1f, 0}, {1, 0, 0}, 0, 0.3f, true},
        {"centre on a vertex", ground, {-2, 0, -2}, {1, 0, 0}, 1, 0.3f, true},
        {"centre on an edge", make_tri({2, 0, 0}, {-2, 0, 0}, {0, 0, 5}), {0, 0, 0}, {1, 0, 0}, 1, 0.3f, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        float point[3], normal[3];
        float depth = wheel_triangle_depth(point, normal, k.c, k.a, k.R, k.r, k.t.v);
        EXPECT_TRUE(std::isfinite(depth) && std::isfinite(len(D(point))) && std::isfinite(len(D(normal))));
        EXPECT_GT(len(D(normal)), 0);
        if (!k.contact_allowed) {
            EXPECT_EQ(depth, 0);
        }
        depth = sphere_triangle_depth(point, normal, k.c, k.r, k.t.v);
        EXPECT_TRUE(std::isfinite(depth) && std::isfinite(len(D(point))) && std::isfinite(len(D(normal))));
        EXPECT_GT(len(D(normal)), 0);
        if (!k.contact_allowed) {
            EXPECT_LE(depth, 0);
        }
    }
}

// The shortcut for ground contacts may only drop results at or below the depth asked for (zero,
// or the deepest contact found so far): wherever the full test finds a deeper contact, the
// shortcut finds the same one. Wheels of all tilts near, beside and under triangles of all
// slopes, most of them reaching the edge test.
TEST(CollisionGeometry, WheelContactShortcutKeepsEveryContact) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit_range(-1.0f, 1.0f);
    const float R = 1.0f, r = 0.33f;
    for (const float at_least : {0.0f, 0.05f, 0.2f}) {
        SCOPED_TRACE(at_least);
        int deeper = 0, dropped = 0;
        for (int k = 0; k < 20000; k++) {
            float tri[3][3];
            for (auto& v : tri)
                for (float& x : v)
                    x = 2.0f * unit_range(rng);
            for (auto& v : tri)
                v[1] *= 0.3f;
            const float c[3] = {1.5f * unit_range(rng), 1.2f * unit_range(rng) + 0.6f, 1.5f * unit_range(rng)};
            const float a[3] = {unit_range(rng), unit_range(rng), unit_range(rng)};
            float p1[3], n1[3], p2[3], n2[3];
            const float full = wheel_triangle_depth(p1, n1, c, a, R, r, tri);
            const float fast = wheel_triangle_contact(p2, n2, c, a, R, r, tri, at_least);
            if (full > at_least) {
                deeper++;
                ASSERT_EQ(full, fast) << "case " << k;
                for (int i = 0; i < 3; i++) {
                    ASSERT_EQ(p1[i], p2[i]) << "case " << k;
                    ASSERT_EQ(n1[i], n2[i]) << "case " << k;
                }
            } else {
                ASSERT_LE(fast, at_least) << "case " << k;
                dropped += fast == 0.0f && full != 0.0f;
            }
        }
        // Both kinds occur, so neither side of the comparison is empty.
        EXPECT_GT(deeper, 500);
        EXPECT_GT(dropped, 1000);
    }
}
