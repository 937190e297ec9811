// Services around the frame: the loading and title screen, screenshots and the video modes the
// graphics menu offers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct display_mode;

// The title picture (loaded at start-up; 0 until then).
extern uint32_t title_texture;
// The version label drawn on the title screen.
inline constexpr const char* version_label = "2010-12-31 snapshot";

// Draws the title screen with an optional status line (also logged); "" for the plain title.
void draw_loading_screen(const char* message);
// The version label in the bottom right corner, as the title screen has it (the menus' backdrop
// draws it on the same spot, so over the title view the two are one).
void draw_version_label();

// The number the first screenshot of a run takes: one above the largest n of the data names
// "screenshot<n>..." (any ending), 1 when there is none; capped well inside an int.
int screenshot_first_number(const char* const* names);
// Reads back the frame's colour buffer (the viewport) and writes it as an RGB PNG to a data
// name or path (under a temporary name, then renamed); 1 on success.
int screenshot_write(const char* name, int width, int height);
// Saves the current frame as "@screenshot%03d.png", numbered on from the data names; says
// "Saved ..." on the console only when the file was written, else that it could not be. The
// number used, or -1 on failure.
int save_screenshot();
// Forgets the run's screenshot counter (tests).
void screenshot_reset_for_tests();

// The Video Mode options: texts and sizes side by side.
struct video_mode_list {
    std::vector<std::string> texts;
    std::vector<int32_t> sizes;  // width, height per option
};
// The options for a display-mode list whose first entry is the desktop mode (count 0: none):
// "Default Fullscreen" and "Windowed", then each mode with the desktop's bits per pixel.
video_mode_list video_modes_from(const display_mode* modes, int count);
// The options for this machine's display modes.
video_mode_list build_video_mode_list();
