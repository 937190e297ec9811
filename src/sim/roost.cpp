// Thrown dirt: emission from the wheels, the particles' flight, and the digging and depositing
// that move the ground.
#include "sim/roost.h"

#include <cmath>

#include "platform/vec.h"
#include "sim/body_floats.h"
#include "sim/contacts.h"
#include "sim/physics.h"
#include "sim/world.h"

namespace {

// u: 24 random bits as a float in [0, 1).
float random_u(race_world* w) {
    // 24 bits fit a float exactly, so the largest draw, 16777215 / 16777216, is not rounded up to
    // 1.
    return float(race_world_random(w) & 0xffffffu) * (1.0f / 16777216.0f);
}

// r: 31 random bits in [0, 1), kept in double so that it stays below 1.
double random_r(race_world* w) {
    return double(race_world_random(w) & 0x7fffffffu) * (1.0 / 2147483648.0);
}

// The random part of a particle's velocity: randomize x (u1 - 0.5, u2 - 0.5, u3 - 0.5).
vec3 jitter(race_world* w, float randomize) {
    // Each draw advances the world's shared generator, so adding, dropping or reordering draws
    // changes every later random result in that world.
    const float a = random_u(w) - 0.5f;
    const float b = random_u(w) - 0.5f;
    const float c = random_u(w) - 0.5f;
    return vec3{a, b, c} * randomize;
}

// The dirt a particle moves, in height units, signed: digging takes it, landing gives it back.
float dirt(const roost_pool* pool, int amount_byte) {
    // Digging and landing both compute the amount from the stored byte, so rounding to a byte
    // loses no dirt between them while dig_scale stays the same. A byte of 102 at scale 1 is 0.1.
    return float(amount_byte) * pool->dig_scale / 1020.0f;
}

// terrain_deform repaints the stored shading around the spot, so a ground without one (a bare
// test height field) is left as it is.
void move_dirt(terrain* ground, float x, float z, float amount) {
    if (amount != 0.0f && ground->heights && ground->shading)
        terrain_deform(ground, x, z, amount);
}

// p turned about the axis a (unit) through c by angle t.
vec3 turn_about(vec3 p, vec3 c, vec3 a, float t) {
    // Rodrigues' rotation formula; an axis that is not of unit length would also stretch the
    // offset from c.
    const vec3 q = p - c;
    const float cs = std::cos(t), sn = std::sin(t);
    return c + q * cs + cross(a, q) * sn + a * (dot(a, q) * (1.0f - cs));
}

}  // namespace

// Chains all particles into the free list, index 0 first and -1 at the end. Dirt still carried by
// flying particles is not put back into the ground.
void roost_pool_reset(roost_pool* pool) {
    for (int i = 0; i < roost_particle_count; i++) {
        roost_particle& p = pool->particles[i];
        p = roost_particle{};
        p.next = i + 1 < roost_particle_count ? i + 1 : -1;
    }
    pool->free_head = 0;
    pool->live_head = -1;
    pool->live_count = 0;
}

int roost_amount_byte(float amount) {
    const float x = clampf(amount, 0.0f, 0.25f);
    // 0.25 x 1020 is exactly 255, the top of a byte. The fraction is cut off, so an amount below
    // 1/1020 digs nothing.
    const int byte = int(x * 1020.0f);
    return byte < 0 ? 0 : byte > 255 ? 255 : byte;
}

int roost_spawn(roost_pool* pool, terrain* ground, const float position[3], const float velocity[3], float amount,
                int tile, int slot) {
    // A full pool refuses the particle before any dirt is taken, which keeps the ground and the
    // pool in balance.
    const int index = pool->free_head;
    if (index < 0)
        return 0;
    roost_particle& p = pool->particles[index];
    pool->free_head = p.next;
    copy3(position, p.position);
    copy3(velocity, p.velocity);
    p.amount = uint8_t(roost_amount_byte(amount));
    p.tile = uint8_t(tile);
    p.slot = uint8_t(slot);
    // The mask keeps the slot inside the table, which holds only while roost_slots is a power of
    // two. Size and colour are copied because they change in flight; drag, growth and fade are
    // looked up again each tick.
    const roost_type& type = ground->roost_types[p.tile][p.slot & (roost_slots - 1)];
    p.size = type.size;
    p.color[0] = type.r;
    p.color[1] = type.g;
    p.color[2] = type.b;
    p.color[3] = type.a;
    p.live = 1;
    move_dirt(ground, position[0], position[2], -dirt(pool, p.amount));
    p.next = pool->live_head;
    pool->live_head = index;
    pool->live_count++;
    return 1;
}

int emit_wheel_roost(roost_pool* pool, rider* r, wheel_contact* wc, int simulated, int max_count, float spread) {
    race_world* w = r->world;
    terrain* ground = &w->track.ground;
    if (!ground->heights || !ground->tilemap)
        return 0;
    if (!simulated) {
        // A replayed rider's contact is found now; a simulated one's is this tick's.
        float point[3], normal[3], depth;
        if (!wheel_ground_contact(ground, wc, point, normal, &depth)) {
            // Zeroing the depth makes the check below return, and keeps an old contact from
            // throwing dirt again.
            wc->depth = 0;
        } else {
            copy3(point, wc->point);
            copy3(normal, wc->normal);
            wc->depth = depth;
            body_point_velocity(wc->body, point, wc->point_velocity);
        }
    }
    if (!(wc->depth > 0.0f))
        return 0;
    const int tile = terrain_tile_at(ground, wc->point[0], wc->point[2]);
    const roost_type* types = ground->roost_types[tile];
    // A tile's types are packed from slot 0 and end at the first kind of 0, so an empty first slot
    // means this ground throws nothing.
    if (types[0].kind == 0)
        return 0;

    const vec3 contact = to_vec3(wc->point);
    const vec3 slip = to_vec3(wc->point_velocity);
    float tmp[3];
    to_float3(dBodyGetPosition(wc->body), tmp);
    const vec3 centre = to_vec3(tmp);
    to_float3(dBodyGetLinearVel(wc->body), tmp);
    const vec3 velocity = to_vec3(tmp);
    wheel_axle_world(wc, tmp);
    const vec3 axle = normalized(to_vec3(tmp));
    const vec3 normal = to_vec3(wc->normal);
    const int tick = w->race.current_tick;

    int thrown = 0;
    for (int k = 0; k < roost_slots && types[k].kind != 0; k++) {
        const roost_type& type = types[k];
        const float whole = std::floor(type.count);
        int count = int(clampf(whole, 0.0f, float(roost_particle_count)));
        // The fraction of the count becomes a chance: 2.3 gives 2 particles, and a third in about
        // 30 of 100 ticks. The draw is made even when the limit below then cuts the count.
        if (random_r(w) < double(type.count) - double(whole))
            count++;
        if (count > max_count)
            count = max_count;
        if (count <= 0)
            continue;
        const float amount = std::fmin(wc->depth, 0.1f) * type.dig;
        if (type.kind == 2) {
            const float vn = dot(velocity, normal);
            const vec3 along = velocity - normal * vn;
            const float l = length(along);
            // A wheel moving straight along the normal (or not at all) splashes nowhere.
            if (!(l > 1e-6f))
                continue;
            const vec3 t = along / l;
            const vec3 b = cross(normal, t);
            // The normal and b are at right angles, so scaling by 0.7071 gives a direction 45
            // degrees up to either side with the same speed l as the wheel along the ground.
            const vec3 d_plus = (normal + b) * (l * 0.70710677f);
            const vec3 d_minus = (normal - b) * (l * 0.70710677f);
            for (int i = 0; i < count; i++) {
                // The sides alternate with both particle and tick, so even a single particle per
                // tick splashes left and right in turn.
                const vec3 d = ((tick ^ i) & 1) == 0 ? d_plus : d_minus;
                // Starts are spread over the distance flown in one tick, so a batch leaves as a
                // stream and not as a clump.
                const vec3 start = contact + d * (float(i) * tick_length / float(count));
                const vec3 v = (d + jitter(w, type.randomize)) * type.vscale * float(random_r(w));
                float s[3], vv[3];
                store3(start, s);
                store3(v, vv);
                thrown += roost_spawn(pool, ground, s, vv, amount, tile, k);
            }
        } else {
            if (!(type.slip_threshold * type.slip_threshold <= length_squared(slip)))
                continue;
            float angle = 0.049087387f;
            // When the contact point moves against the wheel's travel, as under a spinning wheel,
            // the arc widens with speed; otherwise the narrow angle stays. With slow_speed 10,
            // fast_speed 30 and a speed of 20, q is (400 - 100) / (900 - 100) = 0.375. Equal
            // speeds take the fast angle, avoiding a division by zero.
            if (!(dot(velocity, slip) >= 0.0f)) {
                const float s2 = type.slow_speed * type.slow_speed;
                const float f2 = type.fast_speed * type.fast_speed;
                const float q = f2 != s2 ? clampf((length_squared(velocity) - s2) / (f2 - s2), 0.0f, 1.0f) : 1.0f;
                angle = std::fmin(type.slow_angle + (type.fast_angle - type.slow_angle) * q, spread);
            }
            for (int i = 0; i < count; i++) {
                const float theta = random_u(w) * angle;
                // The particle leaves from a point carried round the axle from the contact, and
                // takes the wheel's velocity at that point, so dirt released further round flies
                // off in another direction.
                const vec3 q = turn_about(contact, centre, axle, theta);
                float qp[3], wv[3];
                store3(q, qp);
                body_point_velocity(wc->body, qp, wv);
                const vec3 wq = to_vec3(wv);
                const vec3 start = q + wq * (float(i) * tick_length / float(count));
                const vec3 v = (wq + jitter(w, type.randomize)) * type.vscale;
                float s[3], vv[3];
                store3(start, s);
                store3(v, vv);
                thrown += roost_spawn(pool, ground, s, vv, amount, tile, k);
            }
        }
    }
    return thrown;
}

int emit_rider_roost(roost_pool* pool, rider* r, int simulated) {
    const int amount = pool->amount < 0 ? 0 : pool->amount > roost_amount_max ? roost_amount_max : pool->amount;
    // The amount is a percentage turned into a limit per slot and wheel: 250 allows 2 particles,
    // or 3 in about half of the calls.
    int n = amount / 100;
    if (int(race_world_random(r->world) % 100u) < amount % 100)
        n++;
    if (n <= 0)
        return 0;
    return emit_wheel_roost(pool, r, &r->front_contact, simulated, n, pi_f / 8.0f) +
           emit_wheel_roost(pool, r, &r->rear_contact, simulated, n, two_pi_f);
}

void roost_update(roost_pool* pool, race_world* w) {
    terrain* ground = &w->track.ground;
    const float dt = tick_length;
    // link points at the index that leads to the current particle, either the list head or the
    // previous particle's next, so a landed one can be unhooked without a back link.
    int32_t* link = &pool->live_head;
    while (*link >= 0) {
        const int index = *link;
        roost_particle& p = pool->particles[index];
        for (int k = 0; k < 3; k++)
            p.position[k] += p.velocity[k] * dt;
        const roost_type& type = ground->roost_types[p.tile][p.slot & (roost_slots - 1)];
        for (int k = 0; k < 3; k++)
            p.velocity[k] -= p.velocity[k] * type.drag * dt;
        p.velocity[1] -= 32.0f * dt;
        p.size += type.grow * dt;
        const signed char fade[4] = {type.fade_r, type.fade_g, type.fade_b, type.fade_a};
        for (int k = 0; k < 4; k++) {
            // Fades are signed steps per tick and are clamped in int; a byte of 250 with a step of
            // 10 stops at 255 and does not wrap to 4.
            const int c = int(p.color[k]) + int(fade[k]);
            p.color[k] = uint8_t(c < 0 ? 0 : c > 255 ? 255 : c);
        }
        // Only a falling particle can land. One thrown upward from a contact at or under the
        // surface would otherwise be taken out on its first tick.
        const bool lands = p.velocity[1] < 0.0f && ground->heights &&
                           p.position[1] < terrain_height(ground, p.position[0], p.position[2]);
        if (!lands) {
            link = &p.next;
            continue;
        }
        // The dirt goes back where the particle came down, not where it was dug, and this is how
        // ruts and berms build up.
        move_dirt(ground, p.position[0], p.position[2], dirt(pool, p.amount));
        p.live = 0;
        *link = p.next;
        // next may be reused for the free list only after the live link has taken its old value;
        // link itself stays put, as it already leads to the following particle.
        p.next = pool->free_head;
        pool->free_head = index;
        pool->live_count--;
    }
}
