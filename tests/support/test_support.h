// Helpers shared by the tests: temporary folders and whole-file reads and writes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A fresh folder under the test run's temporary root, removed with its contents at scope end.
struct temp_dir {
    std::string path;  // ends without '/'
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    // path + "/" + name
    std::string operator/(std::string_view name) const;
};

// Writes bytes to a file, creating its parent folders.
void write_file(const std::string& path, std::string_view bytes);
// The whole file, or an empty text when it cannot be read.
std::string read_file(const std::string& path);
// True when the path exists.
bool file_exists(const std::string& path);
// The names in a folder (not its sub-folders' contents), sorted; empty when it does not open.
std::vector<std::string> folder_names(const std::string& path);
// Runs work on a thread of its own and waits up to 10 s for it. When it has not returned by
// then (an open stuck on one of the FIFOs), the FIFOs are opened and closed from here until it
// comes free, so that the test can fail instead of hanging. True when it returned in time.
bool returns_despite_fifos(const std::function<void()>& work, const std::vector<std::string>& fifos);

// Standard error (file descriptor 2) sent to a file from construction to destruction.
struct stderr_capture {
    std::string path;
    int saved;
    explicit stderr_capture(const std::string& file);
    ~stderr_capture();
    stderr_capture(const stderr_capture&) = delete;
    stderr_capture& operator=(const stderr_capture&) = delete;
    // What was written so far.
    std::string text() const;
};

// The test run's isolated home (HOME and XDG_DATA_HOME point into it).
const std::string& test_home();
