/*
 * Gives a test binary its main and keeps the files of its tests under one temporary root. The root
 * is made on first use; main puts the home folder in it and points the environment there before
 * any test runs, and each temp_dir adds a numbered folder beside it. After the tests main removes
 * the whole root, and with it whatever a test left behind.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {
std::string make_root() {
    std::string pattern = (fs::temp_directory_path() / "ruttmore-test-XXXXXX").string();
    // mkdtemp replaces the X's in the string's own buffer, so pattern then holds the real path.
    if (!mkdtemp(pattern.data()))
        abort();
    return pattern;
}
const std::string& root() {
    static const std::string r = make_root();
    return r;
}
int counter = 0;
}  // namespace

temp_dir::temp_dir() {
    // The counter only grows, so nested or successive folders differ: t1, t2 and so on.
    path = root() + "/t" + std::to_string(++counter);
    fs::remove_all(path);
    fs::create_directories(path);
}

temp_dir::~temp_dir() {
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::string temp_dir::operator/(std::string_view name) const { return path + "/" + std::string(name); }

void write_file(const std::string& path, std::string_view bytes) {
    fs::path p(path);
    if (p.has_parent_path())
        fs::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) { return fs::exists(path); }

std::vector<std::string> folder_names(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool returns_despite_fifos(const std::function<void()>& work, const std::vector<std::string>& fifos) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
        work();
        done.set_value();
    });
    // Taken before the rescue below, so work that only the rescue freed still counts as late.
    const bool in_time = finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // A reader and writer of our own lets a stuck open through; closing them ends its reads.
    while (finished.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        // Opening a FIFO for both reading and writing does not wait for a peer on Linux. The ends
        // stay open for 50 ms to let a blocked open through. The loop repeats because work may go
        // on to block on another open.
        std::vector<int> ends;
        for (const std::string& fifo : fifos)
            ends.push_back(open(fifo.c_str(), O_RDWR | O_NONBLOCK));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int fd : ends)
            if (fd >= 0)
                close(fd);
        finished.wait_for(std::chrono::milliseconds(50));
    }
    worker.join();
    return in_time;
}

stderr_capture::stderr_capture(const std::string& file) : path(file) {
    // Text still buffered belongs to the old target, so it is flushed before descriptor 2 changes.
    fflush(stderr);
    saved = dup(2);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    close(fd);
}

stderr_capture::~stderr_capture() {
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
}

std::string stderr_capture::text() const {
    fflush(stderr);
    return read_file(path);
}

const std::string& test_home() {
    static const std::string home = root() + "/home";
    return home;
}

// Every test binary runs with its own home folder, no message boxes and no stray log.
int main(int argc, char** argv) {
    fs::create_directories(test_home());
    setenv("HOME", test_home().c_str(), 1);
    setenv("XDG_DATA_HOME", (test_home() + "/.local/share").c_str(), 1);
    // The last argument 0 keeps a value already set by the caller, unlike the two homes above.
    setenv("VEXO_OPTIONS", "[message-box:no]", 0);
    unsetenv("VEXO_LOGFILE");
    unsetenv("QZ_HOME");
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    std::error_code ec;
    fs::remove_all(root(), ec);
    return result;
}
