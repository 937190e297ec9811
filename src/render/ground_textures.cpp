// Ground textures composited offscreen: each square of the tile map gets its tiles' pictures,
// then the decals lying on it, then the baked shading multiplied over it. Windows of 4 x 4
// textures follow the camera at six densities; fixed blocks of 64 x 64 tiles cover the rest.
// Each frame composites every dirty block and at most one window texture.
#include <SDL_opengl.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/core.h"
#include "render/terrain_draw.h"
#include "resources/gl_caps.h"
#include "resources/util.h"

namespace {

// Bit 13 is bit 5 of byte 1: the index divided by 8 picks the byte and the remainder the bit.
inline bool bit_get(const unsigned char* bits, int64_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }
inline void bit_clear(unsigned char* bits, int64_t i) { bits[i >> 3] &= (unsigned char)~(1u << (i & 7)); }

// Set once per run when the renderer needs large decals split.
int x1270_checked = 0, x1270_workaround = 0;

// Scratch for grouping the tiles of a square by picture and for the decal query.
std::vector<float> tile_quads[tile_max];
std::vector<int32_t> decal_list, decal_merge;

// Composites the window slot (level, slot) of the current origins.
void composite_slot(terrain_visual* v, const terrain* t, int level, int slot) {
    int ox, oz;
    ground_window_origin(v, level, v->camera_cell_x, v->camera_cell_z, &ox, &oz);
    // Slots are numbered by rows of four, so slot 6 is row 1, column 2. Origins count textures of
    // this level, and the shift turns them into tiles: at level 2, column 2 of a window at 3
    // starts at tile 5 x 4 = 20 and is 4 tiles wide.
    const int r = slot / 4, c = slot % 4;
    ground_texture_render(v, t, v->window_textures[level][slot], (ox + c) << level, (oz + r) << level, 1 << level);
}

void draw_decals(terrain_visual* v, const terrain* t, int tx, int tz, int n) {
    const float L = t->spacing;
    // A tile is two height spacings wide, hence the factor of 2 from tile to world units.
    const float x0 = 2.0f * float(tx) * L, z0 = 2.0f * float(tz) * L;
    const float width = 2.0f * float(n) * L;
    ground_decals_over(t, x0, z0, x0 + width, z0 + width, &decal_list);
    if (decal_list.empty())
        return;
    v->ground_quads += int(decal_list.size());
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(1, 1, 1, 1);
    // Scales world units so that the square's width becomes 2, the span of the -1..1 projection.
    const float k = 2.0f / width;
    uint32_t bound = ~0u;
    bool open = false;
    // The list is in ascending index order and must be drawn that way, since a later decal blends
    // over an earlier one. Only neighbours with the same texture can therefore share a batch,
    // unlike the tiles.
    for (int32_t i : decal_list) {
        const decal* d = static_cast<const decal*>(growable_array_at(&t->decals, i));
        if (!d)
            continue;
        const uint32_t texture = terrain_visual_texture(v, d->texture_name);
        if (texture != bound) {
            // A texture cannot be bound between glBegin and glEnd, so the open batch is closed
            // first.
            if (open)
                glEnd();
            glBindTexture(GL_TEXTURE_2D, texture);
            bound = texture;
            glBegin(GL_QUADS);
            open = true;
        }
        // The centre in projection units: in a square 8 wide starting at 0, a decal at x = 2 lands
        // at -1 + 2 x 0.25 = -0.5.
        const float u = -1.0f + (d->x - x0) * k, w = -1.0f + (d->z - z0) * k;
        // Two perpendicular half-extents, turned by the decal's angle; aspect stretches only the
        // first. A size of 4 in a square 8 wide gives 4 x 0.25 x 0.5 = 0.5 on either side of the
        // centre.
        const float wx = d->cosine * d->aspect * d->size * k * 0.5f, wz = -d->sine * d->aspect * d->size * k * 0.5f;
        const float lx = d->sine * d->size * k * 0.5f, lz = d->cosine * d->size * k * 0.5f;
        // Very large decals go in pieces on the renderer that cannot take them whole.
        int f = 1;
        if (x1270_workaround && d->size > 256.0f) {
            f = 2;
            // Size 1000 goes from 2 pieces a side (500 each) to 4 (250 each), making 16 quads. The
            // 4096 bound ends the loop even for an endless size.
            while (d->size / float(f) > 256.0f && f < 4096)
                f *= 2;
        }
        for (int b = 0; b < f; b++)
            for (int a = 0; a < f; a++) {
                // Neighbouring pieces compute their common edge from the same fraction, so no seam
                // opens between them.
                const float s0 = float(a) / float(f), s1 = float(a + 1) / float(f);
                const float t0 = float(b) / float(f), t1 = float(b + 1) / float(f);
                const auto corner = [&](float s, float tt) {
                    glTexCoord2f(s, tt);
                    glVertex2f(u + wx * (2 * s - 1) + lx * (2 * tt - 1), w + wz * (2 * s - 1) + lz * (2 * tt - 1));
                };
                corner(s0, t0), corner(s1, t0), corner(s1, t1), corner(s0, t1);
            }
    }
    if (open)
        glEnd();
}

void draw_shading(const terrain_visual* v, int tx, int tz, int n) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);  // 2 x shading x ground: the shading is stored halved
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // Shading has two samples per tile, so tiles 10..14 cover samples 20..28.
    const int s0x = 2 * tx, s1x = 2 * (tx + n), s0z = 2 * tz, s1z = 2 * (tz + n);
    const float inv = 1.0f / float(n);
    const int w = v->pieces_per_side;
    // Quads are cut at multiples of 64 samples, and each picks its piece from its low corner. For
    // no quad to straddle two pieces, shading_piece_samples has to be a multiple of 64.
    for (int bz = s0z & ~63; bz < s1z; bz += 64) {
        const int az = std::max(bz, s0z), ez = std::min(bz + 64, s1z);
        // The last piece also takes samples past its nominal end, such as those at the terrain's
        // far edge, and has its own texture scale.
        const int pz = std::min(az / shading_piece_samples, w - 1);
        const float kz = pz == w - 1 ? v->last_piece_scale : 1.0f / 512.0f;
        for (int bx = s0x & ~63; bx < s1x; bx += 64) {
            const int ax = std::max(bx, s0x), ex = std::min(bx + 64, s1x);
            const int px = std::min(ax / shading_piece_samples, w - 1);
            const float kx = px == w - 1 ? v->last_piece_scale : 1.0f / 512.0f;
            glBindTexture(GL_TEXTURE_2D, v->shading_textures[pz * w + px]);
            // Sample 0 of a piece maps to 32.5 / 512, the centre of texel 32, so 32 texels lie
            // before it for filtering across the piece's edge.
            const float u0 = (float(ax - shading_piece_samples * px) + 32.5f) * kx;
            const float u1 = (float(ex - shading_piece_samples * px) + 32.5f) * kx;
            const float t0 = (float(az - shading_piece_samples * pz) + 32.5f) * kz;
            const float t1 = (float(ez - shading_piece_samples * pz) + 32.5f) * kz;
            // The 2n samples span 2 projection units, so one sample is 1 / n.
            const float x0 = -1.0f + float(ax - s0x) * inv, x1 = -1.0f + float(ex - s0x) * inv;
            const float y0 = -1.0f + float(az - s0z) * inv, y1 = -1.0f + float(ez - s0z) * inv;
            glBegin(GL_QUADS);
            glTexCoord2f(u0, t0), glVertex2f(x0, y0);
            glTexCoord2f(u1, t0), glVertex2f(x1, y0);
            glTexCoord2f(u1, t1), glVertex2f(x1, y1);
            glTexCoord2f(u0, t1), glVertex2f(x0, y1);
            glEnd();
        }
    }
}

void draw_tiles(terrain_visual* v, const terrain* t, int tx, int tz, int n) {
    // Tiles do not overlap: drawing them grouped by picture gives the same image in far fewer binds.
    const int side = 1 << t->depth;
    const float step = 2.0f / float(n);
    // Clearing keeps each vector's storage, so later squares seldom allocate.
    for (auto& q : tile_quads)
        q.clear();
    for (int j = 0; j < n; j++) {
        // Windows near the border reach beyond the map; clamping repeats the edge tile there and
        // keeps the lookup inside the tile map. The quad's position uses the unclamped j and i, so
        // the repeats still fill the square.
        const int z = std::clamp(tz + j, 0, side - 1);
        for (int i = 0; i < n; i++) {
            const int x = std::clamp(tx + i, 0, side - 1);
            const int tile = t->tilemap[int64_t(z) * side + x];
            const float x0 = -1.0f + float(i) * step, y0 = -1.0f + float(j) * step;
            tile_quads[tile].insert(tile_quads[tile].end(), {x0, y0});
        }
    }
    v->ground_quads += n * n;
    glDisable(GL_BLEND);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glColor4f(1, 1, 1, 1);
    // Only the inner 7/8 of a picture is used: texels 4 to 60 of one 64 wide.
    constexpr float lo = 0.0625f, hi = 0.9375f;
    static std::vector<float> positions, texcoords;
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // An array left enabled by other drawing would be read through its old pointer during
    // glDrawArrays.
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    for (int tile = 0; tile < tile_max; tile++) {
        const std::vector<float>& q = tile_quads[tile];
        if (q.empty())
            continue;
        // A tile number beyond the loaded tiles, or one without a texture, is drawn as plain white
        // from the current colour.
        const uint32_t texture = tile < t->tile_count ? v->tile_textures[tile] : 0;
        if (texture) {
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, texture);
        } else {
            glDisable(GL_TEXTURE_2D);
        }
        positions.clear();
        texcoords.clear();
        for (size_t k = 0; k < q.size(); k += 2) {
            const float x0 = q[k], y0 = q[k + 1];
            // Image rows run along +z: the picture's first row lies at the tile's low-z edge.
            positions.insert(positions.end(), {x0, y0, x0 + step, y0, x0 + step, y0 + step, x0, y0 + step});
            texcoords.insert(texcoords.end(), {lo, lo, hi, lo, hi, hi, lo, hi});
        }
        // The pointers are taken after the vectors are filled, because an insertion may move their
        // storage.
        glVertexPointer(2, GL_FLOAT, 0, positions.data());
        glTexCoordPointer(2, GL_FLOAT, 0, texcoords.data());
        glDrawArrays(GL_QUADS, 0, GLsizei(positions.size() / 2));
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    // A plain white tile may have left texturing off, and decals and shading need it on.
    glEnable(GL_TEXTURE_2D);
}

}  // namespace

void ground_decals_over(const terrain* t, float x0, float z0, float x1, float z1, std::vector<int32_t>* out) {
    out->clear();
    if (!t->decals.data)
        return;
    // The decal grid is 8 x 8 over the terrain: with an extent of 800, a coordinate of 250 gives
    // 2.5 and so bucket 2. The float is clamped before the cast because converting an out-of-range
    // value is undefined; places outside the terrain use the edge buckets.
    const auto bucket = [t](float c) {
        return std::clamp(int(std::floor(clampf(c / t->extent * 8.0f, -16.0f, 16.0f))), 0, 7);
    };
    for (int r = bucket(z0); r <= bucket(z1); r++)
        for (int c = bucket(x0); c <= bucket(x1); c++) {
            // Sharing a bucket is the only test made, so some decals returned may miss the square;
            // drawing clips those away.
            const growable_array& b = t->decal_grid[r][c];
            const int32_t* items = static_cast<const int32_t*>(b.data);
            for (int32_t k = 0; k < b.count; k++)
                out->push_back(items[k]);
        }
    // A decal listed in several buckets is gathered several times. Sorting puts the copies side by
    // side for unique and also gives draw_decals its order.
    std::sort(out->begin(), out->end());
    out->erase(std::unique(out->begin(), out->end()), out->end());
}

void ground_texture_render(terrain_visual* v, const terrain* t, uint32_t texture, int tx, int tz, int n) {
    const int size = v->ground_texture_size;
    GLint viewport[4];
    // Read before anything changes it, because the caller's viewport is put back at the end.
    glGetIntegerv(GL_VIEWPORT, viewport);
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_FOG);
    glDisable(GL_LIGHTING);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_CULL_FACE);
    if (v->framebuffer) {
        gl_caps.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, v->framebuffer);
        gl_caps.glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture, 0);
        const GLenum status = gl_caps.glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
        // This exit comes before the viewport and matrices are touched, so they need no undoing;
        // the texture keeps its former picture.
        if (status != GL_FRAMEBUFFER_COMPLETE_EXT) {
            console_printf("Framebuffer error %x", unsigned(status));
            gl_caps.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
            glDepthMask(GL_TRUE);
            glEnable(GL_DEPTH_TEST);
            return;
        }
    }
    glViewport(0, 0, size, size);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(-1, 1, -1, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);

    // Tiles are drawn without blending and fill the whole square, so no clear is needed. Shading
    // goes last to darken decals along with the ground.
    draw_tiles(v, t, tx, tz, n);
    draw_decals(v, t, tx, tz, n);
    draw_shading(v, tx, tz, n);

    glDisable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glBindTexture(GL_TEXTURE_2D, texture);
    // A window texture is never seen much smaller than its own size (each level's window
    // reaches about as far as its texels stay a pixel wide), so it is sampled without mipmaps:
    // building them costs a software renderer several passes a frame. The ground blocks, seen
    // to the horizon, keep theirs.
    const bool mipmapped = n >= 64;
    // OpenGL's default minifying filter expects mipmaps, and a texture lacking them would count as
    // incomplete and not be sampled.
    if (!mipmapped)
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    if (v->framebuffer) {
        // The texture is detached before its mipmaps are built, since reading a texture that is
        // still a render target is undefined.
        gl_caps.glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 0, 0);
        gl_caps.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        if (mipmapped && gl_caps.glGenerateMipmapEXT)
            gl_caps.glGenerateMipmapEXT(GL_TEXTURE_2D);
    } else {
        // Without a framebuffer object the square was drawn into the window's own buffer, so its
        // lower-left corner is copied out and that area is left overwritten.
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, size, size);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
}

void ground_textures_update(terrain_visual* v, const terrain* t) {
    if (!t->heights || !v->block_textures)
        return;
    if (!x1270_checked) {
        x1270_checked = 1;
        if (gl_caps.renderer.find("ATI Radeon X1270") != std::string::npos) {
            x1270_workaround = 1;
            log_printf("Working around ATI Radeon X1270 bug\n");
        }
    }
    // The old origins must be worked out before the camera cell changes below. With no earlier
    // cell they get the marker value, so the shift comes out far larger than a window and every
    // slot starts anew.
    int old_x[window_levels], old_z[window_levels];
    for (int l = 0; l < window_levels; l++) {
        if (v->camera_cell_x <= camera_cell_none)
            old_x[l] = old_z[l] = camera_cell_none;
        else
            ground_window_origin(v, l, v->camera_cell_x, v->camera_cell_z, &old_x[l], &old_z[l]);
    }
    const int blocks = v->blocks_per_side;
    for (int k = 0; k < blocks * blocks; k++)
        if (bit_get(v->dirty_blocks, k)) {
            // Block k sits at column k % blocks and row k / blocks: with 4 blocks a side, block 6
            // starts at tile x = 128, z = 64.
            bit_clear(v->dirty_blocks, k);
            ground_texture_render(v, t, v->block_textures[k], (k % blocks) * 64, (k / blocks) * 64, 64);
        }
    // Reset after the blocks, so the count covers only the window texture composited in this call.
    v->ground_quads = 0;
    // Floor keeps cells even across zero, where a cast alone would merge -0.5 and 0.5. The clamp
    // keeps the cast defined for far positions.
    v->camera_cell_x = int(std::floor(clampf(v->camera_position.x / t->spacing, -1e8f, 1e8f)));
    v->camera_cell_z = int(std::floor(clampf(v->camera_position.z / t->spacing, -1e8f, 1e8f)));
    for (int l = window_levels - 1; l >= 0; l--) {
        int nx, nz;
        ground_window_origin(v, l, v->camera_cell_x, v->camera_cell_z, &nx, &nz);
        const int dc = nx - old_x[l], dr = nz - old_z[l];
        if (dc == 0 && dr == 0)
            continue;
        uint32_t ids[window_slots];
        int ready[window_slots], stale[window_slots];
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) {
                // Scrolling moves texture names, not pixels. With dc = 1, column 0 takes column
                // 1's texture and stays ready, while column 3 gets old column 0's (4 & 3 = 0) to
                // be composited again. The wrap uses each of the 16 names once, so none is lost or
                // shared.
                const int from = ((r + dr) & 3) * 4 + ((c + dc) & 3);
                const bool inside = r + dr >= 0 && r + dr < 4 && c + dc >= 0 && c + dc < 4;
                ids[r * 4 + c] = v->window_textures[l][from];
                ready[r * 4 + c] = inside ? v->window_ready[l][from] : 0;
                stale[r * 4 + c] = inside ? v->window_stale[l][from] : 0;
            }
        // Results went to temporary arrays because writing in place would overwrite entries that
        // other slots still had to read.
        for (int s = 0; s < window_slots; s++) {
            v->window_textures[l][s] = ids[s];
            v->window_ready[l][s] = ready[s];
            v->window_stale[l][s] = stale[s];
        }
    }
    const int min_level = std::max(0, terrain_detail_settings.ground_texture_detail);
    // Slots without a valid picture come before stale ones, and the coarsest level before finer
    // ones, so wide areas are covered first. Returning here limits the call to one window texture.
    for (int l = window_levels - 1; l >= min_level; l--)
        for (int s = 0; s < window_slots; s++)
            if (!v->window_ready[l][s]) {
                v->window_ready[l][s] = 1;
                v->window_stale[l][s] = 0;
                composite_slot(v, t, l, s);
                return;
            }
    int best_level = -1, best_slot = 0, best = 0;
    for (int l = min_level; l < window_levels; l++)
        for (int s = 0; s < window_slots; s++) {
            const int stamp = v->window_stale[l][s];
            // Zero means up to date; otherwise the smallest stamp is served first. The strict
            // comparison gives equal stamps to the finer level, which the loop meets first.
            if (stamp != 0 && (best_level < 0 || stamp < best)) {
                best_level = l, best_slot = s, best = stamp;
            }
        }
    if (best_level >= 0) {
        v->window_stale[best_level][best_slot] = 0;
        composite_slot(v, t, best_level, best_slot);
    }
}

int ground_windows_ready(const terrain_visual* v) {
    int count = 0;
    // Stale slots count too, since they still have a picture to show.
    for (int l = 0; l < window_levels; l++)
        for (int s = 0; s < window_slots; s++)
            count += v->window_ready[l][s] ? 1 : 0;
    return count;
}
