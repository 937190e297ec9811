#include "sim/contacts.h"

#include <cmath>
#include <cstring>

#include "platform/vec.h"
#include "sim/body_floats.h"
#include "sim/collision_geometry.h"
#include "sim/physics.h"
#include "sim/world.h"

body_pose body_pose_of(dBodyID body) {
    body_pose p;
    const dReal* at = dBodyGetPosition(body);
    const dReal* m = dBodyGetRotation(body);
    for (int i = 0; i < 3; i++) {
        p.position[i] = float(at[i]);
        for (int j = 0; j < 3; j++)
            p.rotation[i * 3 + j] = float(m[i * 4 + j]);
    }
    return p;
}

namespace {

constexpr float cell_limit = 16777216.0f;  // 2^24: cell indices beyond this are not a place on a map
constexpr float penalty_max = 1000.0f;     // lbf

inline bool finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

float height_at(const terrain* t, int i, int j) {
    int last = t->samples_per_side - 1;
    i = i < 0 ? 0 : (i > last ? last : i);
    j = j < 0 ? 0 : (j > last ? last : j);
    return t->heights[int64_t(j) * t->samples_per_side + i];
}

void sample_point(const terrain* t, int i, int j, float out[3]) {
    out[0] = float(i) * t->spacing;
    out[1] = height_at(t, i, j);
    out[2] = float(j) * t->spacing;
}

// The deepest contact over the terrain cells within reach of c; test(triangle, point, normal, best)
// gives a depth, or anything up to best for a triangle it can tell is no deeper than best (the
// deepest so far, 0 at first). A later triangle must be strictly deeper; nothing at or below 0
// counts. No point of the body lies below lowest: ground whose samples all lie a millimetre below
// that cannot be touched, and then no triangle is tested.
template <typename Test>
int deepest_ground_hit(const terrain* t, const float c[3], float reach, float lowest, float point[3], float normal[3],
                       float* depth, Test test) {
    *depth = 0;
    if (!t || !t->heights || !finite3(c) || !std::isfinite(reach))
        return 0;
    float L = t->spacing;
    float u0 = std::floor((c[0] - reach) / L), u1 = std::ceil((c[0] + reach) / L);
    float v0 = std::floor((c[2] - reach) / L), v1 = std::ceil((c[2] + reach) / L);
    // Far off any map (or overflowed): no ground to meet, and no index to make.
    if (!(std::fabs(u0) < cell_limit && std::fabs(u1) < cell_limit && std::fabs(v0) < cell_limit &&
          std::fabs(v1) < cell_limit))
        return 0;
    float top = -INFINITY;
    for (int v = int(v0); v <= int(v1); v++)
        for (int u = int(u0); u <= int(u1); u++)
            top = std::fmax(top, height_at(t, u, v));
    if (lowest >= top + 1e-3f)
        return 0;
    float best = 0;
    for (int v = int(v0); v < int(v1); v++) {
        for (int u = int(u0); u < int(u1); u++) {
            int w = ((u + v) & 1) == 0 ? 1 : 0;
            float tris[2][3][3];
            sample_point(t, u, v, tris[0][0]);
            sample_point(t, u, v + 1, tris[0][1]);
            sample_point(t, u + 1, v + w, tris[0][2]);
            sample_point(t, u + 1, v + 1, tris[1][0]);
            sample_point(t, u + 1, v, tris[1][1]);
            sample_point(t, u, v + 1 - w, tris[1][2]);
            for (auto& tri : tris) {
                float p[3], n[3];
                float d = test(tri, p, n, best);
                if (d > best) {
                    best = d;
                    copy3(p, point);
                    copy3(n, normal);
                }
            }
        }
    }
    if (!(best > 0))
        return 0;
    store3(to_vec3(normal) / length3(normal), normal);
    *depth = best;
    return 1;
}

// The point count rule of the tile curves: keys in use are non-zero and ascending.
int count_keys(const float keys[curve_points], float s, bool squared) {
    int i = 0;
    while (i < curve_points && keys[i] != 0 && (squared ? keys[i] * keys[i] : keys[i]) <= s)
        i++;
    return i;
}

// The surface of a sphere's ground contact: the ground's spring and the sphere's friction.
contact_surface sphere_ground_surface(float mu) {
    contact_surface s = {.mode = dContactApprox1, .mu = mu, .mu2 = 0.0f, .erp = 0.0f, .cfm = 0.0f, .fdir1 = nullptr};
    spring_contact_params(sphere_ground_k, sphere_ground_c, &s.erp, &s.cfm);
    return s;
}

// The sphere's centre in the world: rotation × template centre + position.
void place_sphere(shape_sphere* out, const shape_sphere& local, const float p[3], const float M[9]) {
    const float c[3] = {local.x, local.y, local.z};
    out->x = M[0] * c[0] + M[1] * c[1] + M[2] * c[2] + p[0];
    out->y = M[3] * c[0] + M[4] * c[1] + M[5] * c[2] + p[1];
    out->z = M[6] * c[0] + M[7] * c[1] + M[8] * c[2] + p[2];
}

void place_shape(shape_instance* s, const float p[3], const float M[9]) {
    if (!s->template_shape)
        return;
    for (int i = 0; i < s->count && i < s->template_shape->count; i++)
        place_sphere(&s->spheres[i], s->template_shape->spheres[i], p, M);
}

// Whether c lies on the upper side of the triangle's plane and at least reach from it (or from its
// bounding box). Every point of the triangle is then farther than reach from c, so no test of a
// shape within reach of c can find it touching; degenerate triangles count as out of reach.
bool above_and_out_of_reach(const float tri[3][3], const float c[3], float reach) {
    float e1[3], e2[3], tn[3], to_c[3];
    sub3(tri[1], tri[0], e1);
    sub3(tri[2], tri[0], e2);
    sub3(c, tri[0], to_c);
    cross3(e1, e2, tn);
    const float h = dot3(to_c, tn);
    if (!(h >= 0))
        return false;
    if (h * h >= reach * reach * dot3(tn, tn))
        return true;
    for (int k = 0; k < 3; k++) {
        const float lo = std::fmin(tri[0][k], std::fmin(tri[1][k], tri[2][k]));
        const float hi = std::fmax(tri[0][k], std::fmax(tri[1][k], tri[2][k]));
        if (lo >= c[k] + reach || hi <= c[k] - reach)
            return true;
    }
    return false;
}

}  // namespace

namespace {

// The record the calling thread's contacts go to, NULL when they are made at once.
thread_local contact_record* recording = nullptr;

dJointID make_contact_joint(race_world* w, const recorded_contact& c) {
    dJointID joint = dJointCreateContact(w->ode, w->contacts, &c.contact);
    dJointAttach(joint, c.a, c.b);
    if (c.feedback)
        dJointSetFeedback(joint, c.feedback);
    return joint;
}

}  // namespace

void contact_record_on_thread(contact_record* rec) {
    recording = rec;
}

void contact_record_commit(race_world* w, contact_record* rec) {
    for (const recorded_contact& c : rec->contacts)
        make_contact_joint(w, c);
    rec->contacts.clear();
}

dJointID add_contact_joint(race_world* w, dBodyID a, dBodyID b, const float pos[3], const float normal[3], float depth,
                           const contact_surface& s, dJointFeedback* feedback) {
    dContact contact;
    memset(&contact, 0, sizeof contact);
    contact.surface.mode = dContactSoftERP | dContactSoftCFM | s.mode;
    contact.surface.mu = s.mu;
    contact.surface.mu2 = s.mu2;
    contact.surface.soft_erp = s.erp;
    contact.surface.soft_cfm = s.cfm;
    for (int k = 0; k < 3; k++) {
        contact.geom.pos[k] = pos[k];
        contact.geom.normal[k] = normal[k];
        if (s.fdir1)
            contact.fdir1[k] = s.fdir1[k];
    }
    contact.geom.depth = depth;
    const recorded_contact c = {.contact = contact, .a = a, .b = b, .feedback = feedback};
    if (recording) {
        recording->contacts.push_back(c);
        return nullptr;
    }
    return make_contact_joint(w, c);
}

void spring_contact_params(float k, float c, float* erp, float* cfm) {
    float hk = tick_length * k;
    *erp = hk / (hk + c);
    *cfm = 1.0f / (hk + c);
}

void tire_spring(float depth, float tube_radius, float* k, float* c) {
    float m = depth / tube_radius;
    if (!(m < 1))
        m = 1;
    float m3 = m * m * m;
    *k = 24000 * m3 + 1000;
    *c = 2300 * m3 + 200;
}

float tile_friction(const terrain* t, int tile, float s) {
    const float* value = t->friction_values[tile];
    const float* key = t->friction_keys[tile];
    int i = count_keys(key, s, true);
    if (i == 0)
        return value[0];
    if (i == curve_points || key[i] == 0)
        return value[i - 1];
    float k0 = key[i - 1] * key[i - 1], k1 = key[i] * key[i];
    float f = (s - k0) / (k1 - k0);
    f = f < 0 ? 0 : (f > 1 ? 1 : f);
    return value[i - 1] + (value[i] - value[i - 1]) * f;
}

void tile_rolling_resistance(const terrain* t, int tile, float q, float out[2]) {
    const float(*pair)[2] = t->roll_resist[tile];
    const float* key = t->roll_resist_keys[tile];
    int i = count_keys(key, q, false);
    if (i == 0 || i == curve_points || key[i] == 0) {
        int j = i == 0 ? 0 : i - 1;
        out[0] = pair[j][0];
        out[1] = pair[j][1];
        return;
    }
    float f = (q - key[i - 1]) / (key[i] - key[i - 1]);
    for (int k = 0; k < 2; k++)
        out[k] = pair[i - 1][k] + (pair[i][k] - pair[i - 1][k]) * f;
}

void wheel_axle_world(const wheel_contact* wc, float out[3]) {
    dVector3 p;
    dBodyGetRelPointPos(wc->body, wc->axle[0], wc->axle[1], wc->axle[2], p);
    const dReal* o = dBodyGetPosition(wc->body);
    for (int k = 0; k < 3; k++)
        out[k] = float(p[k] - o[k]);
}

int wheel_ground_contact(const terrain* t, const wheel_contact* wc, float point[3], float normal[3],
                         float* depth) {
    float c[3], a[3];
    to_float3(dBodyGetPosition(wc->body), c);
    wheel_axle_world(wc, a);
    float R = wc->ring_radius, r = wc->tube_radius;
    float reach = R + r + 1e-3f;
    const float aa = dot3(a, a);
    // The ring's lowest point lies R times the sine of the axle's angle to the vertical below the centre.
    const float lowest = c[1] - R * std::sqrt(std::fmax(0.0f, 1.0f - a[1] * a[1] / aa)) - r;
    return deepest_ground_hit(t, c, R + r, lowest, point, normal, depth,
                              [&](const float tri[3][3], float* p, float* n, float best) {
        // A triangle out of the tire's reach with the centre above its plane cannot be touched
        // (only a wheel under the plane is pushed from afar); skipping it saves the edge test.
        float mid[3], e1[3], e2[3], tn[3], to_c[3], off[3];
        float spread = 0;
        store3((to_vec3(tri[0]) + to_vec3(tri[1]) + to_vec3(tri[2])) / 3.0f, mid);
        sub3(tri[1], tri[0], e1);
        sub3(tri[2], tri[0], e2);
        sub3(c, tri[0], to_c);
        for (int i = 0; i < 3; i++)
            spread = std::fmax(spread, length_squared(to_vec3(tri[i]) - to_vec3(mid)));
        cross3(e1, e2, tn);
        sub3(c, mid, off);
        const float h = dot3(to_c, tn);
        if (h >= 0) {
            // The whole tire lies within R + r of its centre: a plane farther than that is out of
            // reach, and one farther than that less best can be no deeper than best.
            const float far = reach - best;
            if (h * h >= far * far * dot3(tn, tn))
                return 0.0f;
            if (length3(off) - std::sqrt(spread) >= far)
                return 0.0f;
            // Nor one whose bounding box misses the tire's: a wheel standing on the ground has
            // several such triangles beside it, each worth a full edge test.
            for (int k = 0; k < 3; k++) {
                const float half = R * std::sqrt(std::fmax(0.0f, 1.0f - a[k] * a[k] / aa)) + far - R;
                const float lo = std::fmin(tri[0][k], std::fmin(tri[1][k], tri[2][k]));
                const float hi = std::fmax(tri[0][k], std::fmax(tri[1][k], tri[2][k]));
                if (lo >= c[k] + half || hi <= c[k] - half)
                    return 0.0f;
            }
        }
        return wheel_triangle_contact(p, n, c, a, R, r, tri, best);
    });
}

int add_wheel_contact(race_world* w, const terrain* t, wheel_contact* wc, float friction_scale) {
    float point[3], normal[3], depth;
    if (!wheel_ground_contact(t, wc, point, normal, &depth)) {
        wc->depth = 0;
        return 0;
    }
    body_point_velocity(wc->body, point, wc->point_velocity);
    copy3(point, wc->point);
    copy3(normal, wc->normal);
    wc->depth = depth;

    int tile = terrain_tile_at(t, point[0], point[2]);
    float mu = tile_friction(t, tile, dot3(wc->point_velocity, wc->point_velocity)) * friction_scale;

    float k, c;
    tire_spring(depth, wc->tube_radius, &k, &c);

    // The first friction direction runs along the tire's path: across the normal and the slip,
    // or across the normal and the axle when the contact barely slips.
    float f[3];
    cross3(normal, wc->point_velocity, f);
    if (dot3(f, f) < 1.0f / 1024) {
        float axle[3];
        wheel_axle_world(wc, axle);
        cross3(normal, axle, f);
    }
    contact_surface surface = {.mode = dContactApprox1, .mu = mu, .mu2 = 0.0f, .erp = 0.0f, .cfm = 0.0f, .fdir1 = f};
    spring_contact_params(k, c, &surface.erp, &surface.cfm);
    float ff = dot3(f, f);
    if (ff > 0) {
        store3(to_vec3(f) / std::sqrt(ff), f);
        surface.mode |= dContactFDir1;
    }
    add_contact_joint(w, wc->body, nullptr, point, normal, depth, surface, &wc->feedback);

    // Rolling resistance: against the ground speed, light at light load, full when compressed.
    float v[3];
    to_float3(dBodyGetLinearVel(wc->body), v);
    const vec3 n = to_vec3(normal);
    vec3 vt = to_vec3(v) - n * dot3(v, normal);
    float q = length(vt);
    float ab[2];
    tile_rolling_resistance(t, tile, q, ab);
    if (q > 1)
        vt = vt / q;
    float m = depth / wc->tube_radius;
    if (!(m < 1))
        m = 1;
    float s = -(ab[0] + (ab[1] - ab[0]) * m);
    dBodyAddForce(wc->body, vt.x * s, vt.y * s, vt.z * s);
    return 1;
}

int sphere_ground_contact(const terrain* t, const float centre[3], float radius, float point[3], float normal[3],
                          float* depth) {
    return deepest_ground_hit(t, centre, radius, centre[1] - radius, point, normal, depth,
                              [&](const float tri[3][3], float* p, float* n, float best) {
                                  // Rounding never moves a depth by the millimetre of margin. Above
                                  // the plane the depth is at most the radius less the plane's
                                  // distance, so a plane that far is no deeper than best.
                                  if (above_and_out_of_reach(tri, centre, radius - best + 1e-3f))
                                      return 0.0f;
                                  return sphere_triangle_depth(p, n, centre, radius, tri);
                              });
}

int collide_shape_ground(race_world* w, shape_instance* s, dBodyID body, const float position[3], const float rotation[9],
                         const terrain* t) {
    place_shape(s, position, rotation);
    int any = 0;
    for (int i = 0; i < s->count; i++) {
        const shape_sphere& sp = s->spheres[i];
        const float c[3] = {sp.x, sp.y, sp.z};
        float point[3], normal[3], depth;
        if (!sphere_ground_contact(t, c, sp.radius, point, normal, &depth))
            continue;
        any = 1;
        if (body)
            add_contact_joint(w, body, nullptr, point, normal, depth, sphere_ground_surface(sp.mu));
    }
    return any;
}

int add_sphere_contact(race_world* w, const terrain* t, const float centre[3], float radius, float mu, dBodyID body) {
    float point[3], normal[3], depth;
    if (!sphere_ground_contact(t, centre, radius, point, normal, &depth))
        return 0;
    if (body)
        add_contact_joint(w, body, nullptr, point, normal, depth, sphere_ground_surface(mu));
    return 1;
}

int add_sphere_contact_dir(race_world* w, const terrain* t, const float centre[3], float radius, float mu, float mu2,
                           const float direction[3], dBodyID body) {
    float point[3], normal[3], depth;
    if (!sphere_ground_contact(t, centre, radius, point, normal, &depth))
        return 0;
    if (!body)
        return 1;
    contact_surface surface = sphere_ground_surface(mu);
    float f[3];
    cross3(normal, direction, f);
    float ff = dot3(f, f);
    if (ff > 0 && std::isfinite(ff)) {
        store3(to_vec3(f) / std::sqrt(ff), f);
        surface.mode |= dContactMu2 | dContactFDir1;
        surface.mu2 = mu2;
        surface.fdir1 = f;
    }
    add_contact_joint(w, body, nullptr, point, normal, depth, surface);
    return 1;
}

int collide_spheres(race_world* w, const shape_sphere* a, dBodyID body_a, const shape_sphere* b, dBodyID body_b,
                    int penalty, wheel_contact* out) {
    const vec3 at = {a->x, a->y, a->z};
    const vec3 d = vec3{b->x, b->y, b->z} - at;
    float r = a->radius + b->radius;
    float dd = dot(d, d);
    if (!(r * r > dd))
        return 0;
    if (!body_a && !body_b)
        return 1;
    float dist = std::sqrt(dd);
    if (!(dist > 0))
        return 0;  // coincident centres: no direction to push along
    float depth = r - dist;
    float n[3], P[3];
    store3(d / dist, n);
    float along = a->radius - depth / 2;
    store3(at + d * along / dist, P);
    if (out) {
        copy3(P, out->point);
        body_point_velocity(body_a, P, out->point_velocity);
        copy3(n, out->normal);
        out->depth = depth;
        memset(&out->feedback, 0, sizeof out->feedback);
    }
    float mu = a->mu < b->mu ? a->mu : b->mu;
    float k = a->k < b->k ? a->k : b->k;
    float c = a->c < b->c ? a->c : b->c;
    float cfm = 1.0f / (tick_length * k + c);
    float erp = tick_length * k * cfm;
    if (penalty) {
        float va[3], vb[3], dv[3];
        body_point_velocity(body_a, P, va);
        body_point_velocity(body_b, P, vb);
        sub3(va, vb, dv);
        float W = depth * k + dot3(dv, n) * c;
        W = W < -penalty_max ? -penalty_max : (W > penalty_max ? penalty_max : W);
        if (!std::isfinite(W))
            return 1;
        if (body_b && dBodyIsEnabled(body_b))
            dBodyAddForceAtPos(body_b, n[0] * W, n[1] * W, n[2] * W, P[0], P[1], P[2]);
        if (body_a && dBodyIsEnabled(body_a))
            dBodyAddForceAtPos(body_a, -n[0] * W, -n[1] * W, -n[2] * W, P[0], P[1], P[2]);
        return 1;
    }
    add_contact_joint(w, body_b, body_a, P, n, depth,
                      {.mode = dContactApprox1, .mu = mu, .mu2 = 0.0f, .erp = erp, .cfm = cfm, .fdir1 = nullptr});
    return 1;
}

int collide_shapes(race_world* w, shape_instance* a, dBodyID body_a, const float position_a[3], const float rotation_a[9],
                   shape_instance* b, dBodyID body_b, const float position_b[3], const float rotation_b[9],
                   int penalty) {
    float d[3];
    sub3(position_b, position_a, d);
    float reach = a->bounding_radius + b->bounding_radius;
    if (!(length3(d) < reach))
        return 0;
    place_shape(a, position_a, rotation_a);
    place_shape(b, position_b, rotation_b);
    int any = 0;
    for (int i = 0; i < a->count; i++) {
        // Every sphere of b lies within b's bounding radius of its position: a sphere of a farther
        // off than that (and a millimetre, far above rounding) meets none of them.
        const shape_sphere& sa = a->spheres[i];
        const float off[3] = {sa.x - position_b[0], sa.y - position_b[1], sa.z - position_b[2]};
        const float clear = sa.radius + b->bounding_radius + 1e-3f;
        if (dot3(off, off) >= clear * clear)
            continue;
        for (int j = 0; j < b->count; j++)
            any |= collide_spheres(w, &sa, body_a, &b->spheres[j], body_b, penalty, nullptr);
    }
    return any;
}

int collide_shape_wheel(race_world* w, shape_instance* s, dBodyID body, const float position[3], const float rotation[9],
                        wheel_contact* wc, int penalty) {
    float c[3], d[3];
    to_float3(dBodyGetPosition(wc->body), c);
    sub3(c, position, d);
    float R = wc->ring_radius;
    if (!(length3(d) < wc->tube_radius + R + s->bounding_radius))
        return 0;
    float a[3];
    wheel_axle_world(wc, a);
    place_shape(s, position, rotation);
    shape_sphere tube = {.x = 0, .y = 0, .z = 0, .radius = wc->tube_radius, .mu = 1.0f, .k = 25000.0f, .c = 2500.0f};
    wheel_contact best{}, hit{};
    int any = 0, kept = 0;
    for (int i = 0; i < s->count; i++) {
        const shape_sphere& sp = s->spheres[i];
        // The tube sphere sits on the ring toward the sphere: the ring point nearest it, with the
        // same fallback directions for a sphere on the axle.
        const float p[3] = {sp.x, sp.y, sp.z};
        float on_ring[3];
        closest_point_on_circle(on_ring, c, a, R, p);
        tube.x = on_ring[0];
        tube.y = on_ring[1];
        tube.z = on_ring[2];
        hit.depth = 0;
        if (!collide_spheres(w, &tube, wc->body, &sp, body, penalty, &hit))
            continue;
        any = 1;
        if (hit.depth > best.depth) {
            best = hit;
            kept = 1;
        }
    }
    // An object hit on an airborne wheel counts as the wheel's contact.
    if (kept && wc->depth <= 0) {
        copy3(best.point, wc->point);
        copy3(best.point_velocity, wc->point_velocity);
        copy3(best.normal, wc->normal);
        wc->depth = best.depth;
        memset(&wc->feedback, 0, sizeof wc->feedback);
    }
    return any;
}
