// The game's HUD drawn after the view (Mesa under Xvfb): the rider HUD in the first-person and
// chase views only, the overlays in every view, nothing with the HUD hidden, and the frame-rate
// line's interval started again after each frame it was drawn in.
#include <gtest/gtest.h>

#include <SDL_opengl.h>

#include <vector>

#include "race/race_fixture.h"
#include "render/world.h"
#include "resources/gl_caps.h"
#include "resources/texture.h"
#include "shell/game.h"
#include "shell/game_hud.h"
#include "shell/program.h"
#include "support/gl_test_context.h"

namespace {

constexpr int W = 320, H = 240;

uint32_t white_texture() {
    std::vector<unsigned char> chain(size_t(16 + 4 + 1) * 4, 255);
    return texture_create(chain.data(), 4, 4, 4, 0, 0);
}

struct GameHudDisplay : RaceTest {
    program_state* p = nullptr;
    game_record* g = nullptr;
    void SetUp() override {
        RaceTest::SetUp();
        ASSERT_TRUE(gl_test_context_open(W, H));
        gl_init_extensions();
        texture_reset_for_tests();
        set_projection(W, H);
        p = new program_state{};
        program_init(p, 0, nullptr);
        g = new game_record{};
        g->program = p;
        p->loop.hud_shown = 1;
        const uint32_t t = white_texture();
        p->hud_textures[0] = p->hud_textures[1] = p->hud_textures[2] = t;
        make_course(&w->track.timing, 3, {0, 1, 2}, {0, 1, 2});
        w->track.dir = string_intern("fixture");
        add_rider(0, control_local);
        race->viewed_slot = 0;
        race_update_order(race);
        g->race = race;
    }
    void TearDown() override {
        g->race = nullptr;
        w->track.dir = nullptr;
        delete g;
        delete p;
        texture_reset_for_tests();
        gl_test_context_close();
        RaceTest::TearDown();
    }
    // Draws the HUD over a blue frame; whether the tachometer's corner shows.
    bool tachometer_shown(int mode) {
        p->loop.camera_mode = mode;
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        game_draw_hud(g);
        glFinish();
        unsigned char px[3] = {};
        glReadPixels(W - 3, 3, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
        return px[0] > 200 && px[1] > 200;
    }
};

TEST_F(GameHudDisplay, RiderHudInTheRiderAndChaseViewsOnly) {
    EXPECT_TRUE(tachometer_shown(camera_rider));
    EXPECT_TRUE(tachometer_shown(camera_chase));
    EXPECT_FALSE(tachometer_shown(camera_free));
    EXPECT_FALSE(tachometer_shown(camera_editor));
    race->viewed_slot = 5;  // an empty slot
    EXPECT_FALSE(tachometer_shown(camera_rider));
}

TEST_F(GameHudDisplay, HiddenHudDrawsNothingAndTheFrameRateIntervalRestarts) {
    p->options.draw_fps = 0;
    p->loop.frame_time_max = 0.25;
    p->loop.frame_time_min = 0.01;
    EXPECT_TRUE(tachometer_shown(camera_rider));
    EXPECT_EQ(p->loop.frame_time_max, 0.0) << "read or not, set back";
    EXPECT_EQ(p->loop.frame_time_min, 1.0);

    p->loop.hud_shown = 0;
    p->loop.frame_time_max = 0.25;
    EXPECT_FALSE(tachometer_shown(camera_rider));
    EXPECT_EQ(p->loop.frame_time_max, 0.25);
    GLint depth = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 1);
}

}  // namespace
