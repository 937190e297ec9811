// "--record-video": every recorded frame as a binary PPM on a file descriptor (the program's
// standard output), upright, with nothing else in the stream. A write that fails (the reader
// went away) ends the recording; the game goes on.
#pragma once

#include <cstdint>
#include <vector>

struct video_recorder {
    int fd = -1;                  // -1: not recording
    int64_t frames = 0;           // frames written whole
    int stopped = 0;              // a write failed and ended the recording
    std::vector<uint8_t> buffer;  // one frame's header and rows
};

// Starts recording to fd; a negative fd leaves recording off.
void video_record_start(video_recorder* v, int fd);
// Writes one frame of width x height RGB pixels given bottom row first (as OpenGL reads them
// back): "P6\n%d %d\n255\n", then the rows top row first. 1 when written whole; 0 when not
// recording, or when the write failed: the recording then stops (said in the log once) and the
// descriptor is closed.
int video_record_frame(video_recorder* v, const uint8_t* rgb_bottom_up, int width, int height);
// Ends the recording, closing the descriptor.
void video_record_stop(video_recorder* v);
