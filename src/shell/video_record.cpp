/*
 * Packs each frame into one reused buffer and pushes it to a descriptor: start arms the recorder,
 * each frame call builds the image before writing, and stop, also reached from a failed write,
 * closes the descriptor, so the caller gives up ownership of it at start.
 */
#include "shell/video_record.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/core.h"

void video_record_start(video_recorder* v, int fd) {
    v->fd = fd < 0 ? -1 : fd;
    v->frames = 0;
    v->stopped = 0;
}

int video_record_frame(video_recorder* v, const uint8_t* rgb, int width, int height) {
    if (v->fd < 0 || width <= 0 || height <= 0)
        return 0;
    char header[64];
    const int header_size = snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);
    const size_t row = size_t(width) * 3;
    // Rows are packed without padding: a 4x2 frame is an 11-byte header plus 24 pixel bytes, 35 in
    // all.
    v->buffer.resize(size_t(header_size) + row * size_t(height));
    memcpy(v->buffer.data(), header, size_t(header_size));
    uint8_t* out = v->buffer.data() + header_size;
    for (int y = height - 1; y >= 0; y--, out += row)
        memcpy(out, rgb + row * size_t(y), row);
    // One frame in as few writes as the pipe takes; a signal may cut a write short.
    const uint8_t* at = v->buffer.data();
    size_t left = v->buffer.size();
    while (left > 0) {
        const ssize_t n = write(v->fd, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, because retrying it could loop forever.
        if (n <= 0) {
            log_printf("Video recording stopped after %lld frames (%s)\n", static_cast<long long>(v->frames),
                       n < 0 ? strerror(errno) : "nothing written");
            // Only this path sets the flag; an ordinary stop leaves it 0.
            v->stopped = 1;
            video_record_stop(v);
            return 0;
        }
        at += n;
        left -= size_t(n);
    }
    v->frames++;
    return 1;
}

void video_record_stop(video_recorder* v) {
    if (v->fd >= 0)
        close(v->fd);
    v->fd = -1;
}
