// Lap planning over the line pool.
#include "robots/planning.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core.h"
#include "platform/vec.h"
#include "race/lines.h"
#include "sim/physics.h"

namespace {

// Ticks a failed run costs (5 s).
constexpr float fail_cost_ticks = 5.0f / tick_length;

// The blocks of one cost type's plan, first-lap blocks before those of the normal lap. This is
// also the stride between the plans of two types.
int32_t blocks_of(const course* c) {
    return c->first_lap_timed + c->normal_lap_timed;
}

float horizontal_distance(const float c[3], const line_point& p) {
    const float dx = p.x - c[0], dz = p.z - c[2];
    return std::sqrt(dx * dx + dz * dz);
}

// The lines of a block that can take part in a chain (a line without points follows nothing).
int usable_lines(const course* c, int block, const recorded_line* out[lines_per_block]) {
    // Unusable lines become null in place and are not squeezed out, so an index into out is still
    // the pool slot that predecessor bytes and ids refer to.
    int n = 0;
    for (int i = 0; i < lines_per_block; i++) {
        const recorded_line* line = line_pool_line(const_cast<course*>(c), block, i);
        out[i] = line && line->points && line->point_count > 0 ? line : nullptr;
        n += out[i] != nullptr;
    }
    return n;
}

// Callers add in 64 bits and cap here, because a total that wrapped to a negative number would win
// every comparison for the cheapest chain.
int32_t saturate(int64_t v) {
    return int32_t(std::min<int64_t>(v, INT32_MAX));
}

// Writes the ids of a chain back through the predecessor layers: arriving at line x after the
// last layer, blocks of sections s0 + 1 .. s0 + layers get their chosen lines, block s0 the start.
void write_chain(course* c, int32_t* plan, const plan_chains& chains, int s0, int layers, int start, int x) {
    // A chain may pass through a line with 4 runs or fewer, since type 2 rates a line from its
    // first run, but the plan then holds 0 for that block.
    auto id_of = [&](int block, int slot) {
        const recorded_line* line = line_pool_line(c, block, slot);
        return line && line->runs > 4 ? line->id : 0;
    };
    int cur = x;
    for (int l = layers - 1; l >= 0; l--) {
        // Layer l tells which line of section s0 + l + 1 leads to line cur of the section after
        // it. With 45 lines, layer 1, start 2 and arrival 3 read index (1 * 45 + 2) * 45 + 3 =
        // 2118.
        const uint8_t a = chains.predecessors[(size_t(l) * lines_per_block + size_t(start)) * lines_per_block + size_t(cur)];
        if (a == plan_no_line)
            break;  // this block and the ones before it keep 0
        plan[line_pool_block(c, s0 + l + 1)] = id_of(line_pool_block(c, s0 + l + 1), a);
        cur = a;
    }
    // The first section has no layer because its line is the start itself. It is written even when
    // the walk above broke off.
    plan[line_pool_block(c, s0)] = id_of(line_pool_block(c, s0), start);
}

}  // namespace

// Type 3 grows with the bit length of runs + 4 * fails: 3 runs and 1 fail give 7, so 3 bits and
// 7000. With 6 or more tries and over 4 fails per run it is a flat 100000. The other types take
// the average section time in ticks plus a share of the failure cost.
int32_t plan_line_cost(const recorded_line& line, int type) {
    const int64_t r = std::max(line.runs, 0), f = std::max(line.fails, 0);
    if (type == 3) {
        if (r + f < 6 || f <= 4 * r) {
            uint64_t v = uint64_t(r + 4 * f);
            int bits = 0;
            while (v) {
                bits++;
                v >>= 1;
            }
            return bits == 0 ? 0 : 1000 * (bits + 4);
        }
        return 100000;
    }
    const float scale = type == 1 ? 1.1428572f : type == 2 ? 4.0f : 1.0f;
    // The minimum of runs also keeps the division below away from zero.
    if (type < 0 || type > 2 || (type < 2 ? r <= 4 : r <= 0))
        return plan_no_cost;
    const float a = float(line.section_time_sum) / float(r);
    // The scale decides how soon the full failure cost is reached: type 2 gets there when a
    // quarter of the tries fail (3 runs, 1 fail), type 1 at seven eighths, type 0 only if all did.
    const float share = scale * float(f) / float(r + f);
    return int32_t(a + fail_cost_ticks * clampf(share, 0.0f, 1.0f));
}

// Walks from the middle of ab along its perpendicular n until the point also lies on the
// perpendicular bisector of bc. For (0, 0), (2, 0) and (2, 2) in x and z, t is -0.5 and the centre
// (1, 1).
void circle_center_3pt(float out[3], const line_point& a, const line_point& b, const line_point& c) {
    const float mx = (a.x + b.x) * 0.5f, mz = (a.z + b.z) * 0.5f;
    const float nx = b.z - a.z, nz = -(b.x - a.x);
    const float ex = (c.x - b.x) * 0.5f, ez = (c.z - b.z) * 0.5f;
    const float l = nx * ex + nz * ez;
    // Kept when the points are collinear: the centre lies so far off, 1e6 times the length of ab,
    // that the arc is practically a straight line.
    float t = 1000000.0f;
    if (std::fabs(l) > 1e-6f)
        t = (ex * (b.x + ex) + ez * (b.z + ez) - (ex * mx + ez * mz)) / l;
    out[0] = mx + nx * t;
    out[1] = a.y;
    out[2] = mz + nz * t;
}

bool lines_follow(const recorded_line& a, const recorded_line& b) {
    if (!a.points || !b.points || a.point_count < 3 || b.point_count < 2)
        return false;
    const line_point& end = a.points[a.point_count - 1];
    // Written as a negated <= so that a NaN speed is refused too. A line ending at 60 needs a
    // successor that starts at 45 or more.
    if (!(std::fabs(end.speed) <= std::fabs(b.points[0].speed) + 15.0f))
        return false;
    float centre[3];
    circle_center_3pt(centre, a.points[a.point_count - 3], a.points[a.point_count - 2], end);
    const float radius = horizontal_distance(centre, end);
    const float d0 = horizontal_distance(centre, b.points[0]);
    const float d1 = horizontal_distance(centre, b.points[1]);
    // Without the floor at 0, a radius under 2.5 would give a negative bound whose square wrongly
    // shuts out points near the centre.
    const float lo = std::max(0.0f, radius - 2.5f), hi = radius + 2.5f;
    return lo * lo <= d0 * d0 && d0 * d0 <= hi * hi && std::fabs(d1 - d0) <= 2.0f;
}

// Works forward one section at a time, keeping for each start line r the cheapest way to reach
// each line of the next section. The start stays a separate dimension so that a lap can be made to
// end on the line it began with.
void plan_line_costs(const course* c, plan_chains* out, int s0, int count, int type) {
    out->predecessors.assign(size_t(std::max(count - 1, 0)) * lines_per_block * lines_per_block, plan_no_line);
    for (auto& row : out->totals)
        std::fill(std::begin(row), std::end(row), plan_no_chain);
    int32_t next[lines_per_block][lines_per_block];
    for (int j = s0; j < s0 + count; j++) {
        const recorded_line* here[lines_per_block];
        const recorded_line* then[lines_per_block];
        usable_lines(c, line_pool_block(c, j), here);
        usable_lines(c, line_pool_block(c, j + 1), then);
        bool follows[lines_per_block][lines_per_block];
        int32_t cost[lines_per_block];
        for (int a = 0; a < lines_per_block; a++) {
            const recorded_line* line = line_pool_line(const_cast<course*>(c), line_pool_block(c, j), a);
            // An unrated line costs plan_no_cost but may still be chained, so it is a last resort
            // and not a gap.
            cost[a] = line ? plan_line_cost(*line, type) : plan_no_cost;
            for (int b = 0; b < lines_per_block; b++)
                follows[a][b] = here[a] && then[b] && lines_follow(*here[a], *then[b]);
        }
        if (j == s0) {
            for (int r = 0; r < lines_per_block; r++)
                for (int b = 0; b < lines_per_block; b++)
                    out->totals[r][b] = follows[r][b] ? cost[r] : plan_no_chain;
            continue;
        }
        uint8_t* layer = &out->predecessors[size_t(j - s0 - 1) * lines_per_block * lines_per_block];
        for (int r = 0; r < lines_per_block; r++)
            for (int b = 0; b < lines_per_block; b++) {
                int32_t best = plan_no_chain;
                uint8_t from = plan_no_line;
                for (int a = 0; a < lines_per_block; a++) {
                    if (!follows[a][b])
                        continue;
                    const int32_t total = saturate(int64_t(cost[a]) + out->totals[r][a]);
                    // The first follower is taken whatever its total, even above plan_no_chain;
                    // after that only a strictly lower total wins, so ties go to the lowest slot.
                    if (from == plan_no_line || total < best) {
                        best = total;
                        from = uint8_t(a);
                    }
                }
                next[r][b] = best;
                layer[r * lines_per_block + b] = from;
            }
        // The new totals are built apart because each row is still being read while its successors
        // are computed.
        std::memcpy(out->totals, next, sizeof next);
    }
}

void plan_lap_lines(course* c, int type) {
    const int32_t blocks = blocks_of(c);
    const int f = c->first_lap_timed, n = c->normal_lap_timed;
    if (n <= 0 || type < 0 || type > 2 || c->line_plan.size() < size_t(blocks) * plan_ids_per_block)
        return;
    int32_t* plan = &c->line_plan[size_t(type) * size_t(blocks)];
    // Blocks that a broken chain does not reach rely on this 0.
    std::fill(plan, plan + blocks, 0);
    plan_chains chains;
    // The normal lap comes back to the block it starts in: the best start line is its own arrival.
    plan_line_costs(c, &chains, f, n, type);
    int normal_start = 0;
    for (int r = 1; r < lines_per_block; r++)
        if (chains.totals[r][r] < chains.totals[normal_start][normal_start])
            normal_start = r;
    // Taken now, as planning the first lap below reuses chains and overwrites both totals and
    // predecessors.
    const int32_t normal_total = chains.totals[normal_start][normal_start];
    write_chain(c, plan, chains, f, n - 1, normal_start, normal_start);
    int32_t first_total = 0;
    if (f > 0) {
        plan_line_costs(c, &chains, 0, f, type);
        // The first lap must arrive on the line the normal lap starts with, so only that column of
        // the totals is compared.
        int start = 0;
        for (int r = 1; r < lines_per_block; r++)
            if (chains.totals[r][normal_start] < chains.totals[start][normal_start])
                start = r;
        first_total = chains.totals[start][normal_start];
        write_chain(c, plan, chains, 0, f - 1, start, normal_start);
    }
    if (debug_level > 0) {
        log_printf("First lap: %f\n", double(float(first_total) * tick_length));
        log_printf("Normal lap: %f\n", double(float(normal_total) * tick_length));
    }
}

void analyze_lines(course* c) {
    if (blocks_of(c) <= 0)
        return;
    // Type 3 is left out, having no lap plan.
    for (int type = 0; type < 3; type++)
        plan_lap_lines(c, type);
}

int32_t line_plan_id(const course* c, int type, int block) {
    const int32_t blocks = blocks_of(c);
    if (type < 0 || type > 2 || block < 0 || block >= blocks ||
        c->line_plan.size() < size_t(blocks) * plan_ids_per_block)
        return 0;
    return c->line_plan[size_t(type) * size_t(blocks) + size_t(block)];
}
