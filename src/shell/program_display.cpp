// The start-up and shutdown steps that need the window and its OpenGL context.
#include <SDL_opengl.h>

#include <cstdio>

#include "platform/core.h"
#include "platform/window.h"
#include "render/screen.h"
#include "resources/detail.h"
#include "resources/font.h"
#include "resources/gl_caps.h"
#include "resources/texture.h"
#include "shell/program.h"
#include "shell/settings.h"

int startup_open_window(program_state* p) {
    int width = detail_settings.xres, height = detail_settings.yres;
    int flags = p->options.depth;
    const widget_choice& mode = game_settings.video_mode;
    // Index 1 of the Video Mode choice is the windowed entry and keeps xres by yres. Every other
    // index goes full screen.
    if (mode.index != 1) {
        // Full screen at the chosen size; "Default Fullscreen" (0 x 0) is the desktop's.
        width = height = 0;
        // Both numbers must parse: "1024x768" gives 1024 and 768, while a text such as "1024"
        // fills only the width, so both go back to 0.
        if (mode.index > 1 && mode.index < mode.count && sscanf(mode.options[mode.index], "%dx%d", &width, &height) != 2)
            width = height = 0;
        flags |= window_fullscreen;
    }
    p->window = window_open_gl("Ruttmore", width, height, flags, 0, 16, 0, 0);
    if (!p->window) {
        fprintf(p->messages, "Can't open the window (the log says why)\n");
        p->exit_status = 1;
        return step_exit;
    }
    return step_next;
}

int startup_wait_for_window(program_state* p) {
    // 162 tries with 62500 microseconds between them wait about 10.1 seconds. The frame begun by
    // the try that succeeds is the one startup_first_frame later ends.
    for (int attempt = 0; attempt < 162; attempt++) {
        if (frame_begin(p->window))
            return step_next;
        time_sleep(0, 62500);
    }
    fprintf(p->messages, "The window did not become ready\n");
    p->exit_status = 1;
    return step_shutdown;
}

int startup_gl_capabilities(program_state* p) {
    gl_init_extensions();
    log_printf("GL_VENDOR: %s\n", gl_caps.vendor.c_str());
    log_printf("GL_RENDERER: %s\n", gl_caps.renderer.c_str());
    log_printf("GL_VERSION: %s\n", gl_caps.version.c_str());
    log_printf("GL_EXTENSIONS: %s\n", gl_caps.extensions.c_str());
    // What the driver offers is recorded before the settings below clear the capability flags, so
    // a feature that is switched off still counts as detected.
    p->fbo_detected = gl_caps.ext_framebuffer_object;
    p->shaders_detected = gl_caps.arb_fragment_shader && gl_caps.arb_vertex_shader;
    if (game_settings.ground_mipmaps.index == 0)
        gl_caps.sgis_generate_mipmap = 0;
    if (game_settings.use_fbo.index == 0)
        gl_caps.ext_framebuffer_object = 0;
    if (game_settings.use_shader.index == 0)
        gl_caps.arb_fragment_shader = gl_caps.arb_vertex_shader = 0;
    // Shaders are set up only if both flags are still on. A failure clears both, so later code
    // sees the same state as with shaders switched off.
    if (gl_caps.arb_fragment_shader && gl_caps.arb_vertex_shader && !shaders_init())
        gl_caps.arb_fragment_shader = gl_caps.arb_vertex_shader = 0;
    return step_next;
}

int startup_gl_state(program_state* p) {
    glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_CULL_FACE);
    // Pixel rows are packed without padding. With OpenGL's default alignment of 4, a row of 5 RGB
    // pixels (15 bytes) would be taken as 16 and the image would skew.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (p->options.detail.flat_shading)
        glShadeModel(GL_FLAT);
    return step_next;
}

int startup_fonts_and_textures(program_state* p) {
    load_fonts();
    const char* names[4] = {"!@tach.png", "!@shifter.png", "!@pitboard.png", "!@title.ppm"};
    for (int i = 0; i < 4; i++)
        p->hud_textures[i] = texture_load(names[i]);
    title_texture = p->hud_textures[3];
    return step_next;
}

int startup_first_frame(program_state* p) {
    if (frame_end(p->window))
        return step_next;
    fprintf(p->messages, "Can't show the first frame\n");
    p->exit_status = 1;
    return step_shutdown;
}

int shutdown_window(program_state* p) {
    // Clearing the pointer makes a repeated call do nothing.
    if (p->window) {
        window_close_gl(p->window);
        p->window = nullptr;
    }
    return step_next;
}
