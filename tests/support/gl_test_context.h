// A hidden SDL window with an OpenGL compatibility context, for display tests of GL code
// that does not need the game's own window.
#pragma once

// Opens the window and makes its context current; false (with the reason on stderr) on failure.
bool gl_test_context_open(int width = 256, int height = 256);
// Closes the window and its context.
void gl_test_context_close();
