// The HUD and the overlays on screen: immediate-mode quads at depth -1 with the identity
// modelview, so (tx, ty) is the top-right corner of the screen and (-tx, -ty) the bottom-left.
#include <SDL_opengl.h>

#include <cmath>
#include <cstdio>

#include "platform/vec.h"
#include "render/hud.h"
#include "render/world.h"
#include "resources/font.h"
#include "resources/gl_caps.h"
#include "resources/texture.h"
#include "resources/view.h"
#include "resources/widget.h"
#include "sim/physics.h"
#include "sim/rider.h"

namespace {

// A textured quad from (x0, y0) to (x1, y1) with texture coordinates (u0, v0) at the first
// corner and (u1, v1) at the second.
void textured_quad(uint32_t texture, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1) {
    // Binding must come before glBegin, where GL allows no texture change. White leaves the
    // picture's own colours unchanged under GL_MODULATE; texturing itself must already be on.
    glBindTexture(GL_TEXTURE_2D, texture);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(u0, v0);
    glVertex2f(x0, y0);
    glTexCoord2f(u1, v0);
    glVertex2f(x1, y0);
    glTexCoord2f(u1, v1);
    glVertex2f(x1, y1);
    glTexCoord2f(u0, v1);
    glVertex2f(x0, y1);
    glEnd();
}

// Switches between textured, blended drawing and flat colour. Turning it on also sets the blend
// function and texture environment again, so no part depends on what was drawn before it. In the
// off state a colour's alpha has no effect.
void blend_and_texture(bool on) {
    if (on) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    } else {
        glDisable(GL_BLEND);
        glDisable(GL_TEXTURE_2D);
    }
}

// The 2-D state every HUD part draws in; the caller's state comes back with the pop.
void push_hud_state() {
    // Each bit covers something the HUD changes: the enables, the current colour, the blend
    // function, the texture binding and environment, and the depth mask.
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_COLOR_BUFFER_BIT | GL_TEXTURE_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_ALPHA_TEST);
    // The parts push and load the current matrix, so it has to be the modelview. The attribute
    // bits saved above do not include the matrix mode.
    glMatrixMode(GL_MODELVIEW);
}

void pop_hud_state() { glPopAttrib(); }

// Draws the dial in the bottom-right corner with one unit as its half-width. Expects blending and
// texturing on and leaves them on for the pit board.
void tachometer(const hud_view* v) {
    const float tx = frustum_tx, ty = frustum_ty;
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(tx, -ty, -1.0f);
    const float s = ty * 0.23340251f;
    glScalef(s, s, 1.0f);
    // Moves the centre one unit in from both edges, so the dial's -1..1 square touches the corner
    // exactly.
    glTranslatef(-1.0f, 1.0f, 0.0f);
    textured_quad(v->textures.tach, -1.0f, 1.0f, 1.0f, -1.0f, 0.0f, 0.0f, 1.0f, 1.0f);
    blend_and_texture(false);
    // The needle turns clockwise: a negative turn about the screen's z axis.
    const float needle = hud_needle_degrees(std::isfinite(v->rpm) ? clampf(v->rpm, -1e6f, 1e6f) : 0.0f);
    // The inner push keeps the needle's turn away from the gear digit, which is drawn upright
    // afterwards.
    glPushMatrix();
    glRotatef(-needle, 0.0f, 0.0f, 1.0f);
    glColor4f(0.75f, 0.0f, 0.0f, 1.0f);
    glBegin(GL_TRIANGLES);
    // Unturned, the needle points straight up. At 0 rpm the turn is -135 degrees, so glRotatef
    // gets +135, anticlockwise, and the tip ends at the lower left.
    glVertex2f(0.0f, 0.75f);
    glVertex2f(-0.1f, 0.25f);
    glVertex2f(0.1f, 0.25f);
    glEnd();
    glPopMatrix();
    blend_and_texture(true);
    float u0, v0;
    hud_gear_cell(v->gear, &u0, &v0);
    const float third = 1.0f / 3.0f;
    textured_quad(v->textures.gears, -third, third, third, -third, u0, v0, u0 + third, v0 + third);
    glPopMatrix();
}

// Draws the board from the bottom-left corner, then the warning bar along the bottom edge when
// there is lapping text. The moves between lines add up, each measured in the scale current at
// that point.
void pit_board_and_bar(const hud_view* v) {
    const float tx = frustum_tx, ty = frustum_ty;
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(-tx, -ty, -1.0f);
    const float s = ty * 0.6227179f;
    glScalef(s, s, 1.0f);
    // Here v is 1 - y (0.125 gives 0.875, 0.8125 gives 0.1875), so the picture keeps its
    // proportions while its top and bottom strips are left out.
    textured_quad(v->textures.pit_board, 0.0f, 0.125f, 1.0f, 0.8125f, 0.0f, 0.875f, 1.0f, 0.1875f);
    glTranslatef(0.37109375f, 0.6796875f, 0.0f);
    glScalef(0.0703125f, 0.0703125f, 1.0f);
    char lines[5][64];
    hud_pit_board_lines(v, lines);
    draw_text(0, 0, 0, 1, lines[0]);
    // Two units of 0.0703125 put the second line about 0.14 of the board's width lower. The moves
    // are made even for empty lines, so the remaining lines keep their places.
    glTranslatef(0.0f, -2.0f, 0.0f);
    glScalef(1.25f, 1.25f, 1.0f);
    draw_text(0, 0, 0, 1, lines[1]);
    glTranslatef(0.0f, -1.0f, 0.0f);
    draw_text(0, 0, 0, 1, lines[2]);
    // The last two lines start further left: 2 x 1.25 x 0.0703125 is about 0.176, taking x from
    // 0.371 to 0.195.
    glTranslatef(-2.0f, -1.0f, 0.0f);
    draw_text(0, 0, 0, 1, lines[3]);
    glTranslatef(0.0f, -1.0f, 0.0f);
    draw_text(0, 0, 0, 1, lines[4]);
    if (v->lapping[0]) {
        // The bar starts again from the corner and drops the board's transform; the single pop at
        // the end still restores the caller's matrix.
        glLoadIdentity();
        glTranslatef(-tx, -ty, -1.0f);
        const float unit = ty / 15.0f;
        glScalef(unit, unit, 1.0f);
        // The screen is 30 units high, so with tx = 4/3 ty the bar is 40 units wide.
        const float width = 2.0f * tx / unit;
        draw_quad(0.0f, 0.5f, 1.0f, 0.5f, 0.0f, 0.0f, width, 1.0f);
        draw_text_centered(1, 1, 1, 1, 0.0f, width, v->lapping);
    }
    glPopMatrix();
}

// Emits four vertices only, so the caller must be inside glBegin(GL_QUADS). The half-side is in
// map units, where the whole map is 1 wide.
void minimap_square(float x, float z, float half) {
    glVertex3f(x - half, 0.0f, z - half);
    glVertex3f(x - half, 0.0f, z + half);
    glVertex3f(x + half, 0.0f, z + half);
    glVertex3f(x + half, 0.0f, z - half);
}

// Two triangles of the arrow in its own frame (tip toward -z), placed and turned on the map.
void arrow_triangles(const hud_view* v, float k, const float (*points)[2], int count) {
    // The position is scaled onto the map but the arrow's points are not, so its size does not
    // depend on the world's.
    const float cx = v->arrow_x * k, cz = v->arrow_z * k;
    const float c = v->arrow_dz, s = v->arrow_dx;
    for (int i = 0; i < count; i++) {
        const float a = points[i][0], b = points[i][1];
        // Turns the local z axis onto (arrow_dx, arrow_dz), so the tip points the opposite way.
        // With dx = 1 and dz = 0, a tip at (0, -h) lands at (cx - h, cz), toward -x.
        glVertex3f(cx + a * c + b * s, 0.0f, cz - a * s + b * c);
    }
}

// Draws the map in the top-right corner as a unit square, with positions divided by the world's
// side placed on it. Also runs without a viewed rider, so it sets its own blend and texture state.
void minimap(const hud_view* v) {
    if (!v->textures.map)
        return;
    const float tx = frustum_tx, ty = frustum_ty;
    blend_and_texture(true);
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(tx, ty, -1.0f);
    const float s = ty * 0.46680503f;
    glScalef(s, s, 1.0f);
    glTranslatef(-1.0f, 0.0f, 0.0f);
    glRotatef(90.0f, 1.0f, 0.0f, 0.0f);  // world x to the right, world z down
    glBindTexture(GL_TEXTURE_2D, v->textures.map);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex3f(0, 0, 0);
    glTexCoord2f(0, 1);
    glVertex3f(0, 0, 1);
    glTexCoord2f(1, 1);
    glVertex3f(1, 0, 1);
    glTexCoord2f(1, 0);
    glVertex3f(1, 0, 0);
    glEnd();
    blend_and_texture(false);
    // An unknown world size gives 0, which gathers the marks at the map's corner instead of
    // dividing by zero.
    const float k = v->world_size > 0.0f ? 1.0f / v->world_size : 0.0f;
    glBegin(GL_QUADS);
    glColor3f(0, 0, 0);
    // The black borders are all drawn before any coloured square, so no rider's border hides
    // another's mark.
    for (int i = 0; i < v->row_count; i++)
        minimap_square(v->rows[i].x * k, v->rows[i].z * k, 1.0f / 64.0f);
    // With the depth test off, later squares cover earlier ones; going backwards leaves the leader
    // on top. A finished leader is grey, since that test comes first.
    for (int i = v->row_count - 1; i >= 0; i--) {
        const hud_order_row& r = v->rows[i];
        if (r.finished)
            glColor3f(0.25f, 0.25f, 0.25f);
        else if (i == 0)
            glColor3f(0, 1, 0);
        else
            glColor3f(1, 1, 1);
        minimap_square(r.x * k, r.z * k, 1.0f / 128.0f);
    }
    glEnd();
    if (v->arrow) {
        // Each table holds a wide head and a narrower, longer tail sharing one tip. The black
        // points lie 3/256 outside the red ones on each axis, leaving a border once the red is
        // drawn over them.
        static constexpr float black[6][2] = {{0, -9.0f / 256}, {-9.0f / 256, 9.0f / 256}, {9.0f / 256, 9.0f / 256},
                                              {0, -9.0f / 256}, {-3.0f / 128, 15.0f / 256}, {3.0f / 128, 15.0f / 256}};
        static constexpr float red[6][2] = {{0, -3.0f / 128}, {-3.0f / 128, 3.0f / 128}, {3.0f / 128, 3.0f / 128},
                                            {0, -3.0f / 128}, {-3.0f / 256, 3.0f / 64},  {3.0f / 256, 3.0f / 64}};
        glBegin(GL_TRIANGLES);
        glColor3f(0, 0, 0);
        arrow_triangles(v, k, black, 6);
        glColor3f(1, 0, 0);
        arrow_triangles(v, k, red, 6);
        glEnd();
    }
    glPopMatrix();
}

void title(const hud_view* v) {
    // The negated comparison also rejects a time that is not a number.
    if (!(v->race_seconds < 3.0f) || !v->title[0])
        return;
    // The title is solid until 2 s and then fades; at 2.5 s alpha is 0.5.
    const float alpha = hud_title_alpha(v->race_seconds);
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -1.0f);
    glScalef(0.1f, 0.1f, 1.0f);
    draw_text_centered(1, 1, 1, alpha, -10.0f, 10.0f, v->title);
    if (v->race_length[0]) {
        glTranslatef(0.0f, -1.0f, 0.0f);
        draw_text_centered(1, 1, 1, alpha, -10.0f, 10.0f, v->race_length);
    }
    glPopMatrix();
}

// What draw_world_hud keeps between frames: its view and layout, and what it loaded once.
struct world_hud_state {
    hud_view view;
    hud_draw_list overlay;
    int loaded;
    uint32_t tach, gears, pit_board;
};
// Static storage starts zeroed, so loaded begins at 0 and view fields that draw_world_hud leaves
// alone, such as draw_time and draw_ping, stay off.
world_hud_state world_hud;

}  // namespace

void draw_arc(float a0, float a1, float r0, float r1, const float inner[4], const float outer[4]) {
    // A non-finite angle would make the conversion to int below undefined.
    if (!std::isfinite(a0) || !std::isfinite(a1))
        return;
    // Beyond a few turns the strip only overdraws itself; the cap keeps a wild angle cheap.
    const int pairs = int(std::fmin(std::fabs(a1 - a0) * 31.0f / pi_f, 1000.0f)) + 2;
    // A quarter turn gives trunc(15.5) + 2 = 17 pairs, or 16 quads. The minimum of two pairs keeps
    // the divisor pairs - 1 above zero.
    glBegin(GL_QUAD_STRIP);
    for (int i = 0; i < pairs; i++) {
        const float a = a0 + (a1 - a0) * float(i) / float(pairs - 1);
        // Sine for x and cosine for y put angle 0 at the top and make it grow clockwise.
        const float s = std::sin(a), c = std::cos(a);
        glColor4fv(inner);
        glVertex2f(r0 * s, r0 * c);
        glColor4fv(outer);
        glVertex2f(r1 * s, r1 * c);
    }
    glEnd();
}

// Needs texturing off, since its vertices carry only colours; draw_rider_hud sees to that. It
// turns blending on for itself and off again.
void draw_lean_indicator(const hud_view* v) {
    const float a = std::isfinite(v->lean_angle) ? clampf(v->lean_angle, -pi_f, pi_f) : 0.0f;
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -1.0f);
    const float s = frustum_ty * 0.93361005f;
    glScalef(s, s, 1.0f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    float inner[4], outer[4];
    hud_lean_colours(a, inner, outer);
    // A positive lean fills upward from the left horizontal, a negative one from the right: 30
    // degrees covers -90 to -60, and -30 covers 60 to 90. Zero gives an arc of no length.
    if (a >= 0.0f)
        draw_arc(a - pi_f / 2.0f, -pi_f / 2.0f, 0.5f, 1.0f, inner, outer);
    else
        draw_arc(pi_f / 2.0f, a + pi_f / 2.0f, 0.5f, 1.0f, inner, outer);
    glDisable(GL_BLEND);
    glPopMatrix();
}

void draw_rider_hud(const hud_view* v) {
    push_hud_state();
    if (v->has_rider) {
        blend_and_texture(true);
        tachometer(v);
        pit_board_and_bar(v);
        blend_and_texture(false);
        if (v->lean_indicator)
            draw_lean_indicator(v);
    }
    // The minimap and title stay outside the rider test, so they appear without a viewed rider
    // too.
    minimap(v);
    title(v);
    pop_hud_state();
}

void draw_hud_overlays(const hud_view* v, hud_draw_list* scratch) {
    hud_layout_overlays(v, scratch);
    push_hud_state();
    hud_begin(50.0f);
    // The quads first, then every text with its shadow in one run of quads: a results table is a
    // few hundred texts, and a draw call each cost more than the whole rider HUD.
    for (int i = 0; i < scratch->count; i++) {
        const hud_item& it = scratch->items[i];
        if (it.kind != hud_item_quad)
            continue;
        // The corners are offsets from the pen in the item's own units: pen 10, scale 2 and x0 =
        // -1 start the quad at 8.
        const float* c = it.colour;
        const float s = it.scale;
        draw_quad(c[0], c[1], c[2], c[3], it.x + it.x0 * s, it.y + it.y0 * s, it.x + it.x1 * s, it.y + it.y1 * s);
    }
    // Without a font texture only the quads are drawn.
    if (main_font.texture) {
        // One binding serves the whole run, so nothing inside the loop may change textures or end
        // the primitive.
        glBindTexture(GL_TEXTURE_2D, main_font.texture);
        blend_and_texture(true);
        glBegin(GL_QUADS);
        for (int i = 0; i < scratch->count; i++) {
            const hud_item& it = scratch->items[i];
            if (it.kind == hud_item_quad)
                continue;
            const float* c = it.colour;
            const float s = it.scale;
            // Widths are in the item's units and scaled last. For x0 = 0, x1 = 10, width 4 and
            // scale 0.5, centred text starts 1.5 past the pen; right-aligned text with x0 = 10
            // starts 3 past it.
            float x = it.x;
            if (it.kind == hud_item_text_centered)
                x += (it.x0 + (it.x1 - it.x0 - text_width(it.text)) / 2.0f) * s;
            else if (it.kind == hud_item_text_right)
                x += (it.x0 - text_width(it.text)) * s;
            // Every kind except plain gets a shadow, centred text included. It goes first, a
            // sixteenth of a text unit right and down at half alpha, so the text covers it.
            if (it.kind != hud_item_text_plain) {
                glColor4f(0.0f, 0.0f, 0.0f, c[3] * 0.5f);
                text_glyph_quads(it.text, x + s / 16.0f, it.y - s / 16.0f, s);
            }
            glColor4f(c[0], c[1], c[2], c[3]);
            text_glyph_quads(it.text, x, it.y, s);
        }
        glEnd();
        blend_and_texture(false);
    }
    menu_end();
    pop_hud_state();
}

void draw_world_hud(const world_visual* wv, const race_world* w, const world_race_view* race, int viewed_slot,
                    double frame_interval) {
    world_hud_state& s = world_hud;
    if (!s.loaded) {
        // Set before loading, so a picture that fails to load is not tried again each frame.
        s.loaded = 1;
        if (!main_font.texture)
            load_fonts();
        s.tach = texture_load("!@tach.png");
        s.gears = texture_load("!@shifter.png");
        s.pit_board = texture_load("!@pitboard.png");
    }
    hud_view* v = &s.view;
    // Rebuilt each frame because the map belongs to the track being shown; without a track it is 0
    // and the minimap is skipped.
    v->textures = {s.tach, s.gears, s.pit_board, wv && wv->track ? wv->track->map_texture : 0};
    const terrain* ground = race_world_ground(w);
    v->world_size = ground ? ground->extent : 0.0f;
    v->row_count = 0;
    // Places with an invalid or empty slot are skipped, so a row's index can be lower than its
    // place in the race's order.
    for (int i = 0; i < race->order_count && v->row_count < hud_rows_max; i++) {
        const int slot = race->order[i];
        const rider* r = slot >= 0 && slot < world_rider_slots ? race->slots[slot] : nullptr;
        if (!r)
            continue;
        const int gates = rider_gates_passed(r);
        // The last passed gate has index gates - 1. No gate, or a negative tick, is stored as 0.
        const int tick = gates > 0 ? rider_gate_tick(r, gates - 1) : 0;
        hud_row_from_rider(&v->rows[v->row_count++], r, gates, tick > 0 ? tick : 0, slot == viewed_slot);
    }
    v->first_lap_gates = w->track.timing.first_lap_count;
    v->lap_gates = w->track.timing.normal_lap_count;
    // The view persists between frames, so these are cleared in case the rider seen last frame is
    // gone.
    v->has_rider = 0;
    v->arrow = 0;
    v->lapping[0] = 0;
    const rider* viewed = viewed_slot >= 0 && viewed_slot < world_rider_slots ? race->slots[viewed_slot] : nullptr;
    if (viewed) {
        // Must precede the lap lines below, which read the laps_completed it fills in.
        hud_viewed_from_rider(v, viewed, ground);
        v->lean_indicator = 1;
        // The row count stands for a rider missing from the order, and gives a gap of 0.
        v->place = v->row_count;
        for (int i = 0; i < v->row_count; i++)
            if (v->rows[i].camera)
                v->place = i;
        v->gap = float(hud_pit_board_gap(v->rows, v->row_count, v->place)) * tick_length;
        // The first lap is not shown as a last lap, so at least two must be complete.
        v->last_lap = v->laps_completed >= 2 ? rider_lap_time(viewed, v->laps_completed) : 0.0f;
        hud_rider_best_lap(viewed, &v->best_lap);
        hud_lapping_text(v->rows, v->row_count, v->place, v->first_lap_gates, v->lap_gates, v->lapping,
                         hud_title_size);
    }
    v->race_seconds = float(race->current_tick) * tick_length;
    snprintf(v->title, sizeof(v->title), "%s", w->track.long_name ? w->track.long_name : "");
    v->race_length[0] = 0;
    // A zero or negative interval turns the frame-rate line off.
    v->draw_fps = frame_interval > 0.0;
    v->frame_interval_max = frame_interval;
    v->draw_statistics = 0;
    v->console_count = 0;
    draw_rider_hud(v);
    draw_hud_overlays(v, &s.overlay);
}
