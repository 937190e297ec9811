// The headless programs run without a display and cannot call GL or SDL: none of them (nor the
// track and simulation test programs) names a GL, SDL or X library among the libraries it needs,
// read from the ELF dynamic section itself; and each runs and succeeds with no display set.
#include <gtest/gtest.h>

#include <elf.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// The DT_NEEDED entries of a 64-bit ELF file; empty with *error set when it is not one.
std::vector<std::string> needed_libraries(const std::string& path, std::string* error) {
    const std::string bytes = read_file(path);
    const auto fits = [&](uint64_t offset, uint64_t size) {
        return offset <= bytes.size() && size <= bytes.size() - offset;
    };
    Elf64_Ehdr header;
    if (!fits(0, sizeof header) || memcmp(bytes.data(), ELFMAG, SELFMAG) != 0 || bytes[EI_CLASS] != ELFCLASS64) {
        *error = path + ": not a 64-bit ELF file";
        return {};
    }
    memcpy(&header, bytes.data(), sizeof header);
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (header.e_shentsize != sizeof(Elf64_Shdr) || !fits(header.e_shoff, uint64_t(header.e_shnum) * sizeof(Elf64_Shdr))) {
        *error = path + ": bad section table";
        return {};
    }
    memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    std::vector<std::string> names;
    bool dynamic = false;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNAMIC)
            continue;
        dynamic = true;
        if (section.sh_link >= sections.size() || !fits(section.sh_offset, section.sh_size)) {
            *error = path + ": bad dynamic section";
            return {};
        }
        const Elf64_Shdr& strings = sections[section.sh_link];
        if (!fits(strings.sh_offset, strings.sh_size)) {
            *error = path + ": bad string table";
            return {};
        }
        for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            memcpy(&entry, bytes.data() + section.sh_offset + at, sizeof entry);
            if (entry.d_tag == DT_NULL)
                break;
            if (entry.d_tag == DT_NEEDED && entry.d_un.d_val < strings.sh_size)
                names.push_back(bytes.c_str() + strings.sh_offset + entry.d_un.d_val);
        }
    }
    if (!dynamic)
        *error = path + ": no dynamic section";
    return names;
}

// The exit status of a command run with no display to reach; -1 when it did not exit.
int run_without_display(const std::string& command, std::string* output) {
    FILE* pipe = popen(("env -u DISPLAY -u WAYLAND_DISPLAY " + command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output->append(chunk, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string tool(const char* name) { return "'" + std::string(RUTTMORE_TOOLS_DIR) + "/" + name + "'"; }

}  // namespace

TEST(Headless, NoHeadlessProgramNeedsAGraphicsLibrary) {
    const char* const forbidden[] = {"libGL", "libOpenGL", "libEGL", "libSDL", "libX11", "libxcb", "libwayland"};
    for (const char* program : {"track_check", "sim_run", "track_gen", "test_track", "test_sim", "test_tools"}) {
        SCOPED_TRACE(program);
        std::string error;
        const std::vector<std::string> needed = needed_libraries(std::string(RUTTMORE_TOOLS_DIR) + "/" + program, &error);
        ASSERT_TRUE(error.empty()) << error;
        // Every program needs the C library at least: an empty list would mean a misread.
        ASSERT_FALSE(needed.empty());
        for (const std::string& library : needed)
            for (const char* prefix : forbidden)
                EXPECT_NE(library.rfind(prefix, 0), 0u) << library;
    }
}

TEST(Headless, ToolsRunWithoutADisplay) {
    temp_dir dir;
    std::string output;
    ASSERT_EQ(run_without_display(tool("track_gen") + " '" + dir.path + "'", &output), 0) << output;
    output.clear();
    EXPECT_EQ(run_without_display(tool("track_check") + " --data '" + dir.path + "' rabbithill", &output), 0)
        << output;
    EXPECT_NE(output.find("track rabbithill (Rabbit Hill)"), std::string::npos) << output;
    output.clear();
    EXPECT_EQ(run_without_display("QZ_HOME='" + dir.path + "' " + tool("sim_run") + " --track rabbithill --ticks 16 --out '" +
                                      (dir / "run.csv") + "'",
                                  &output),
              0)
        << output;
    const std::string csv = read_file(dir / "run.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 16) << csv.substr(0, 200);
}
