// The track officials' pictures: the starter with the start board, the lap-board official with
// the half-way board and the white and checkered flags, and a flag marshal at rest and waving
// the yellow flag. Each is a 64 x 128 RGBA PNG of one figure seen from the front, drawn
// anti-aliased with dark outlines so that it reads at riding distance as a billboard.
#pragma once

#include <string>

// The starter: 0 board held up, 1 board turning, 2 board down, 3 walking off, 4 standing aside.
std::string starter_picture(int pose);
// The lap board official: 0 standing with the board down, 1 the half-way board up, 2 waving the
// white flag (last lap), 3 the checkered flag up (finished).
std::string lap_board_picture(int pose);
// A flag marshal: at rest with the flag furled, or waving the yellow flag.
std::string marshal_picture(bool waving);
