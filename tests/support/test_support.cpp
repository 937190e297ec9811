#include "support/test_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
std::string make_root() {
    std::string pattern = (fs::temp_directory_path() / "ruttmore-test-XXXXXX").string();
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

const std::string& test_home() {
    static const std::string home = root() + "/home";
    return home;
}

// Every test binary runs with its own home folder, no message boxes and no stray log.
int main(int argc, char** argv) {
    fs::create_directories(test_home());
    setenv("HOME", test_home().c_str(), 1);
    setenv("XDG_DATA_HOME", (test_home() + "/.local/share").c_str(), 1);
    setenv("VEXO_OPTIONS", "[message-box:no]", 0);
    unsetenv("VEXO_LOGFILE");
    unsetenv("QZ_HOME");
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    std::error_code ec;
    fs::remove_all(root(), ec);
    return result;
}
