// The 8 x 8 bucket index of the decals, and the list of ground rectangles whose picture changed.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "track/terrain.h"
#include "track/terrain_internal.h"

namespace {

// Half extents of a decal's footprint in x and z.
void decal_footprint(const decal* d, float* hx, float* hz) {
    // The length runs along (sine, cosine) and the width across it, so each half extent sums both
    // sides' projections. With size 4, aspect 0.5 and angle 0, hx is 1 and hz is 2.
    const float as = d->aspect * d->size;
    *hx = std::fabs(as * d->cosine / 2) + std::fabs(d->size * d->sine / 2);
    *hz = std::fabs(as * d->sine / 2) + std::fabs(d->size * d->cosine / 2);
}

// A bucket coordinate 0..7 of a world coordinate.
int bucket_of(const terrain* t, float v) {
    // Clamping before the conversion keeps NaN and huge values out of the int cast; NaN ends up in
    // bucket 0. With an extent of 1024 a bucket is 128 wide, so 300 gives 2.34 and bucket 2.
    const float f = clamp_for_index(v / t->extent * 8.0f, 16.0f);
    return clamp_int(int(std::floor(f)), 0, 7);
}

// Inclusive bucket columns and rows under the decal's axis-aligned box. A decal wholly outside the
// ground still gets the nearest border buckets, so it stays findable.
void bucket_range(const terrain* t, const decal* d, int* c0, int* c1, int* r0, int* r1) {
    float hx, hz;
    decal_footprint(d, &hx, &hz);
    *c0 = bucket_of(t, d->x - hx);
    *c1 = bucket_of(t, d->x + hx);
    *r0 = bucket_of(t, d->z - hz);
    *r1 = bucket_of(t, d->z + hz);
}

int32_t* bucket_items(const growable_array* a) { return static_cast<int32_t*>(a->data); }

// A sample coordinate truncated towards zero, kept within reach of the grid.
int sample_of(const terrain* t, float v) {
    // The result can still be negative or past the last sample, so the rectangles built from it
    // may overhang the grid.
    return int(clamp_for_index(v / t->spacing, float(t->samples_per_side) + 2.0f));
}

}  // namespace

void ground_samples_stale(terrain* t, int x0, int z0, int x1, int z1) {
    if (!t->heights)
        return;
    if (t->ground_change_count < ground_changes_max) {
        t->ground_changes[t->ground_change_count++] = {.x0 = x0, .z0 = z0, .x1 = x1, .z1 = z1};
        return;
    }
    // The bounding box loses precision but no change: {0,0,4,4} joined with {10,2,12,3} becomes
    // {0,0,12,4}.
    sample_rect& last = t->ground_changes[ground_changes_max - 1];
    last = {.x0 = std::min(last.x0, x0), .z0 = std::min(last.z0, z0), .x1 = std::max(last.x1, x1),
            .z1 = std::max(last.z1, z1)};
}

void decal_ground_stale(terrain* t, int index) {
    const decal* d = static_cast<const decal*>(growable_array_at(&t->decals, index));
    if (!d)
        return;
    float hx, hz;
    decal_footprint(d, &hx, &hz);
    ground_samples_stale(t, sample_of(t, d->x - hx), sample_of(t, d->z - hz), sample_of(t, d->x + hx),
                         sample_of(t, d->z + hz));
}

// The decal's record must already be in the list with its final position, size, sine and cosine,
// since the buckets are worked out from them.
void decal_index_add(terrain* t, int index) {
    const decal* d = static_cast<const decal*>(growable_array_at(&t->decals, index));
    if (!d)
        return;
    decal_ground_stale(t, index);
    int c0, c1, r0, r1;
    bucket_range(t, d, &c0, &c1, &r0, &r1);
    for (int r = r0; r <= r1; r++)
        for (int c = c0; c <= c1; c++) {
            growable_array* bucket = &t->decal_grid[r][c];
            int32_t value = index;
            if (!growable_array_append(bucket, &value))
                continue;
            // Fetched after the append, which may have moved the storage. The new value then sinks
            // to its sorted place: adding 4 to {2, 5, 9} shifts 9 and 5 up and gives {2, 4, 5, 9}.
            int32_t* items = bucket_items(bucket);
            int k = bucket->count - 1;
            for (; k > 0 && items[k - 1] > index; k--)
                items[k] = items[k - 1];
            items[k] = index;
        }
}

// Call this before the record is moved, resized or taken out of the list: the buckets are found
// from its present footprint, and a changed one would leave entries behind. Higher indices are not
// renumbered.
void decal_index_remove(terrain* t, int index) {
    const decal* d = static_cast<const decal*>(growable_array_at(&t->decals, index));
    if (!d)
        return;
    decal_ground_stale(t, index);
    int c0, c1, r0, r1;
    bucket_range(t, d, &c0, &c1, &r0, &r1);
    for (int r = r0; r <= r1; r++)
        for (int c = c0; c <= c1; c++) {
            growable_array* bucket = &t->decal_grid[r][c];
            int32_t* items = bucket_items(bucket);
            for (int k = 0; k < bucket->count; k++)
                if (items[k] == index) {
                    // Closing the gap by shifting keeps the bucket sorted, which the merge in
                    // decal_query relies on.
                    memmove(items + k, items + k + 1, size_t(bucket->count - k - 1) * sizeof(int32_t));
                    bucket->count--;
                    break;
                }
        }
}

// Every add also notes its ground as changed, so a rebuild of a long list fills the change list
// and widens its last rectangle.
void decal_index_rebuild(terrain* t) {
    for (auto& row : t->decal_grid)
        for (auto& bucket : row)
            bucket.count = 0;
    for (int32_t k = 0; k < t->decals.count; k++)
        decal_index_add(t, k);
}

// Expects x0 <= x1 and z0 <= z1. The answer is by bucket, so it can hold decals that miss the
// rectangle. When one bucket covers it, that live bucket itself is returned and later adds or
// removes show in it.
const growable_array* decal_query(terrain* t, float x0, float z0, float x1, float z1) {
    if (!t->decals.data)
        return &t->decal_grid[0][0];
    const int c0 = bucket_of(t, x0), c1 = bucket_of(t, x1);
    const int r0 = bucket_of(t, z0), r1 = bucket_of(t, z1);
    const growable_array* result = &t->decal_grid[r0][c0];
    int next = 0;
    for (int r = r0; r <= r1; r++)
        for (int c = c0; c <= c1; c++) {
            if (r == r0 && c == c0)
                continue;
            const growable_array* add = &t->decal_grid[r][c];
            // The two scratch lists alternate because the result so far may sit in one of them
            // while the merge writes the other.
            growable_array* out = &t->decal_scratch[next];
            next ^= 1;
            out->count = 0;
            const int32_t* a = bucket_items(result);
            const int32_t* b = bucket_items(add);
            int i = 0, j = 0;
            while (i < result->count || j < add->count) {
                int32_t v;
                if (j >= add->count || (i < result->count && a[i] < b[j]))
                    v = a[i++];
                else if (i >= result->count || b[j] < a[i])
                    v = b[j++];
                else {
                    // A decal lying over both buckets is taken once: {1, 4} and {2, 4} merge to
                    // {1, 2, 4}.
                    v = a[i++];
                    j++;
                }
                growable_array_append(out, &v);
            }
            result = out;
        }
    return result;
}
