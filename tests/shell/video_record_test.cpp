// The "--record-video" stream: frames upright with their headers and nothing else, and a reader
// that goes away ending the recording without ending the program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "shell/video_record.h"

namespace {

std::string read_all(int fd) {
    std::string s;
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
        s.append(chunk, size_t(n));
    return s;
}

}  // namespace

TEST(video_record, frames_are_written_top_row_first_after_their_headers) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    video_recorder v;
    video_record_start(&v, ends[1]);
    // Two pixels wide, three rows; OpenGL's read-back gives the bottom row first.
    const uint8_t bottom_up[] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6};
    EXPECT_EQ(video_record_frame(&v, bottom_up, 2, 3), 1);
    EXPECT_EQ(video_record_frame(&v, bottom_up, 1, 1), 1);
    EXPECT_EQ(v.frames, 2);
    video_record_stop(&v);
    const std::string top_first = "P6\n2 3\n255\n" + std::string("\5\5\5\6\6\6\3\3\3\4\4\4\1\1\1\2\2\2", 18);
    EXPECT_EQ(read_all(ends[0]), top_first + "P6\n1 1\n255\n\1\1\1");
    close(ends[0]);
    // Not recording: nothing to write to.
    EXPECT_EQ(video_record_frame(&v, bottom_up, 2, 3), 0);
    video_recorder off;
    video_record_start(&off, -1);
    EXPECT_EQ(video_record_frame(&off, bottom_up, 2, 3), 0);
}

TEST(video_record, a_reader_that_went_away_ends_the_recording) {
    // The program ignores SIGPIPE so that the failed write is only an error.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    video_recorder v;
    video_record_start(&v, ends[1]);
    const uint8_t pixel[3] = {9, 9, 9};
    EXPECT_EQ(video_record_frame(&v, pixel, 1, 1), 0);
    EXPECT_EQ(v.stopped, 1);
    EXPECT_EQ(v.fd, -1);
    EXPECT_EQ(fcntl(ends[1], F_GETFD), -1);  // closed with the recording
    EXPECT_EQ(video_record_frame(&v, pixel, 1, 1), 0);
    sigaction(SIGPIPE, &old, nullptr);
}
