// The loading screen, screenshots and the video-mode options.
#include "render/screen.h"

#include <SDL_opengl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/core.h"
#include "platform/window.h"
#include "resources/data_stream.h"
#include "resources/font.h"
#include "resources/image.h"
#include "resources/util.h"
#include "resources/view.h"
#include "resources/widget.h"

uint32_t title_texture = 0;

namespace {
// The number of the next screenshot; 0 until the first one of the run.
int screenshot_counter = 0;
// Low enough that the largest number plus one, and the counter one beyond that, still fit an int.
constexpr int screenshot_number_cap = 100000000;
}  // namespace

// Paints a backdrop over the whole view, the title picture in the middle, then the message and the
// version label. Culling is put back as it was, but depth test, alpha test, lighting and fog are
// not turned on again here, so later drawing must set what it needs.
void draw_loading_screen(const char* message) {
    const float tx = frustum_tx, ty = frustum_ty;
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    // Both quads wind clockwise on screen: with culling on (as the program runs) they would vanish.
    const GLboolean cull = glIsEnabled(GL_CULL_FACE);
    glDisable(GL_CULL_FACE);
    glPushMatrix();
    // At distance 1 the view reaches from -tx to tx and from -ty to ty, so the quads can use those
    // values directly.
    glTranslatef(0, 0, -1);
    draw_quad(0, 0, 0, 1, -tx, ty, tx, -ty);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBindTexture(GL_TEXTURE_2D, title_texture);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    // The picture is a square of side ty, half the view's height, whatever the aspect ratio.
    glTexCoord2f(0, 0), glVertex2f(-ty / 2, ty / 2);
    glTexCoord2f(1, 0), glVertex2f(ty / 2, ty / 2);
    glTexCoord2f(1, 1), glVertex2f(ty / 2, -ty / 2);
    glTexCoord2f(0, 1), glVertex2f(-ty / 2, -ty / 2);
    glEnd();
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glPopMatrix();
    if (cull)
        glEnable(GL_CULL_FACE);
    if (message && message[0]) {
        log_printf("%s\n", message);
        hud_begin(25);
        draw_text(1, 1, 1, 1, message);
        menu_end();
    }
    draw_version_label();
    glLoadIdentity();
}

void draw_version_label() {
    const float tx = frustum_tx, ty = frustum_ty;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(tx, -ty, -1);
    // One text unit becomes ty / 16, which is 1/32 of the view's height, so the label scales with
    // the window.
    glScalef(ty / 16, ty / 16, ty / 16);
    draw_text_right_shadow(0.75f, 0.75f, 0.75f, 1, 0, version_label);
    glPopMatrix();
}

// The names are expected without the leading '@'. "screenshot007.png" and "screenshot12.jpg" give
// 13.
int screenshot_first_number(const char* const* names) {
    long largest = 0;
    for (const char* const* p = names; p && *p; p++) {
        const char* name = *p;
        // Asking for a digit also keeps out the sign or space that strtoul would accept. Reading
        // name[10] is within the string, because ten characters have matched by then.
        if (strncmp(name, "screenshot", 10) != 0 || name[10] < '0' || name[10] > '9')
            continue;
        // strtoul rather than "%u": a name with a huge number must not overflow the counter.
        errno = 0;
        unsigned long n = strtoul(name + 10, nullptr, 10);
        if (errno == ERANGE || n > (unsigned long)screenshot_number_cap)
            n = (unsigned long)screenshot_number_cap;
        if (long(n) > largest)
            largest = long(n);
    }
    return int(largest) + 1;
}

int screenshot_write(const char* name, int width, int height) {
    if (width < 1 || height < 1)
        return 0;
    const size_t bytes = size_t(width) * size_t(height) * 3;
    unsigned char* pixels = static_cast<unsigned char*>(malloc(bytes));
    if (!pixels)
        return 0;
    // The default alignment of 4 pads each row: at width 1366 a row of 4098 bytes would take 4100
    // and run past the tightly sized buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    const int ok = png_write_rgb(name, pixels, width, height);
    free(pixels);
    return ok;
}

int save_screenshot() {
    int number;
    // The data names are scanned only for the first shot of a run; later ones count on from there.
    // The counter moves before the write, so a failed save still uses up its number.
    if (screenshot_counter == 0) {
        number = screenshot_first_number(data_file_names());
        screenshot_counter = number + 1;
    } else {
        number = screenshot_counter++;
    }
    char name[64];
    snprintf(name, sizeof name, "@screenshot%03d.png", number);
    if (!screenshot_write(name, viewport_width, viewport_height)) {
        // A failed save says so: reporting "Saved" for a file that is not there loses the shot.
        console_printf("Can't save \"%s\"", name + 1);
        return -1;
    }
    console_printf("Saved \"%s\"", name + 1);
    return number;
}

void screenshot_reset_for_tests() { screenshot_counter = 0; }

video_mode_list video_modes_from(const display_mode* modes, int count) {
    video_mode_list list;
    list.texts = {"Default Fullscreen", "Windowed"};
    // One 0 x 0 pair for each of the two fixed options, so option i has its size at sizes[2 * i]
    // and sizes[2 * i + 1].
    list.sizes = {0, 0, 0, 0};
    if (!modes || count < 1)
        return list;
    const int bits = modes[0].bits_per_pixel;
    for (int i = 0; i < count; i++) {
        if (modes[i].bits_per_pixel != bits)
            continue;
        list.texts.push_back(text_printf("%dx%d", modes[i].width, modes[i].height));
        list.sizes.push_back(modes[i].width);
        list.sizes.push_back(modes[i].height);
    }
    return list;
}

video_mode_list build_video_mode_list() {
    const display_mode* modes = display_modes();
    int count = 0;
    // The list ends at an entry with both width and height 0; a null list counts as empty and
    // leaves just the two fixed options.
    while (modes && (modes[count].width || modes[count].height))
        count++;
    return video_modes_from(modes, count);
}
