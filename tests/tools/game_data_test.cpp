/*
 * Runs the make_data tool and the game as child processes and reads the resulting data folder back
 * through the game's own streams. run starts a program with a controlled environment, and
 * make_data, folder_files and read_through_game build on it or on the streams to produce and
 * compare content. The folder in use is process-wide state held in QZ_HOME, so a test that reads
 * data in this process first calls use_data_folder. Other tests corrupt or shorten zzzz.saf to pin
 * down what check_game_data accepts, or start the game with no data at all.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/base_data.h"
#include "platform/core.h"
#include "resources/data_stream.h"
#include "support/test_support.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Both paths come from macros the build must define. The data folder also has to hold the ruttmore
// program, which the last test starts from there.
const std::string data_dir = RUTTMORE_DATA_DIR;
const std::string tools_dir = RUTTMORE_TOOLS_DIR;

// Runs a program with extra environment settings (an empty value removes the variable) and
// standard error sent to a file; returns its exit status, or -1 when it did not exit normally.
int run(const std::vector<std::string>& args, const std::map<std::string, std::string>& settings,
        const std::string& stderr_path) {
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        // Inherited entries that settings names are dropped here, so the child never sees both an
        // old and a new value for one key.
        if (!settings.count(key))
            env.push_back(entry);
    }
    for (const auto& [key, value] : settings)
        if (!value.empty())
            env.push_back(key + "=" + value);
    // These arrays only borrow the characters of args and env. env must be complete before its
    // pointers are taken, because a later push_back could move the strings and leave the pointers
    // dangling.
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child;
    // posix_spawn doesn't search PATH, so args[0] must be a usable path. It returns an error
    // number directly, and on failure there is no child to wait for.
    int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int make_data(const std::string& folder) {
    // For a folder /tmp/x the messages go to /tmp/x.stderr, beside the folder, so they never show
    // up among the files folder_files collects.
    return run({tools_dir + "/make_data", folder}, {}, folder + ".stderr");
}

// Every file under folder, by path relative to it.
std::map<std::string, std::string> folder_files(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = read_file(entry.path().string());
    return files;
}

// The whole content of a data name read through the game's streams; false when it does not open.
bool read_through_game(const std::string& name, std::string* content) {
    data_stream* stream = data_open(name.c_str(), "rb");
    if (!stream)
        return false;
    char buffer[65536];
    int got;
    // Zero or a negative count ends the loop, and the result is still true: it says only that the
    // name opened. Content is appended, so callers pass an empty string and check what arrived.
    while ((got = data_read(stream, buffer, sizeof buffer)) > 0)
        content->append(buffer, size_t(got));
    data_close(stream);
    return true;
}

void use_data_folder(const std::string& folder) {
    // The variable has to change before the reset, so that lookups made after it go to the new
    // folder.
    setenv("QZ_HOME", folder.c_str(), 1);
    data_reset_for_tests();
}

}  // namespace

TEST(GameData, ItemsReadBackThroughTheGame) {
    use_data_folder(data_dir);
    auto items = base_archive_items();
    ASSERT_FALSE(items.empty());
    for (const auto& item : items) {
        std::string content;
        ASSERT_TRUE(read_through_game("@" + item.name, &content)) << item.name;
        // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing whole binary files;
        // the two sizes are printed instead.
        EXPECT_TRUE(content == item.content) << item.name << ": " << content.size() << " bytes read, "
                                             << item.content.size() << " expected";
    }
}

TEST(GameData, EveryFileWrittenOpensThroughTheGame) {
    temp_dir out;
    ASSERT_EQ(make_data(out.path), 0);
    use_data_folder(out.path);
    int count = 0;
    const data_entry* entries = data_directory_entries(&count);
    ASSERT_GT(count, 0);
    for (int i = 0; i < count; i++) {
        std::string name = entries[i].name;
        // A ".gz" entry is read by its name without the suffix; the stream inflates it.
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0)
            name.resize(name.size() - 3);
        std::string content;
        EXPECT_TRUE(read_through_game("@" + name, &content)) << name;
        // The recorded size is compared only for names used unchanged. An entry x.gz is read as x
        // and yields inflated bytes, whose count need not match the entry, so that branch asks
        // only for some content.
        if (name == entries[i].name)
            EXPECT_EQ(content.size(), size_t(entries[i].size)) << name;
        else
            EXPECT_FALSE(content.empty()) << name;
    }
}

TEST(GameData, BuildIsReproducible) {
    temp_dir first, second;
    ASSERT_EQ(make_data(first.path), 0);
    ASSERT_EQ(make_data(second.path), 0);
    auto a = folder_files(first.path);
    // Map equality covers the relative names as well as the bytes, so a file present in only one
    // build also fails.
    EXPECT_TRUE(a == folder_files(second.path));
    ASSERT_TRUE(a.count("zzzz.saf"));
    // The fresh build must match the archive in the data folder too, which catches a data folder
    // that is out of step with the tool.
    EXPECT_TRUE(a["zzzz.saf"] == read_file(data_dir + "/zzzz.saf"));
    // Over a MiB, so that bytes after the checked first MiB exist.
    EXPECT_GT(a["zzzz.saf"].size(), size_t(1) << 20);
}

TEST(GameData, CheckCoversExactlyTheFirstMiB) {
    const std::string original = read_file(data_dir + "/zzzz.saf");
    // At least 1048578 bytes are needed, so that offset 1048576 and the last byte are two
    // different places, both past the first MiB.
    ASSERT_GT(original.size(), (size_t(1) << 20) + 1);
    temp_dir folder;
    use_data_folder(folder.path);
    // The boundary is tested from both sides: a change at offset 1048575 must be refused, one at
    // 1048576 accepted.
    struct { size_t offset; int accepted; } cases[] = {
        {size_t(-1), 1},  // unchanged
        {0, 0},
        {5000, 0},
        {(size_t(1) << 20) - 1, 0},
        {size_t(1) << 20, 1},
        {original.size() - 1, 1},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy, so changes don't add up. Flipping the lowest bit
        // alters the byte whatever its value.
        std::string bytes = original;
        if (c.offset != size_t(-1))
            bytes[c.offset] = char(bytes[c.offset] ^ 0x01);
        write_file(folder / "zzzz.saf", bytes);
        EXPECT_EQ(check_game_data(), c.accepted) << "changed at " << c.offset;
        log_reset_for_tests();
    }
}

TEST(GameData, CheckRefusesAnArchiveWhoseDirectoryDoesNotReadWhole) {
    const std::string original = read_file(data_dir + "/zzzz.saf");
    ASSERT_GT(original.size(), (size_t(1) << 20) + 1);
    temp_dir folder, logs;
    use_data_folder(folder.path);
    const std::string log = logs / "log.txt";
    setenv("VEXO_LOGFILE", log.c_str(), 1);
    // Whole: accepted, and the log names the folder the data was found in.
    write_file(folder / "zzzz.saf", original);
    log_reset_for_tests();
    EXPECT_EQ(check_game_data(), 1);
    EXPECT_NE(read_file(log).find("Game data found in " + folder.path + "/\n"), std::string::npos) << read_file(log);
    // Short by one byte: the first MiB, and so the digest, is unchanged, but the last member
    // would end outside the file and the directory would drop every member.
    write_file(folder / "zzzz.saf", original.substr(0, original.size() - 1));
    log_reset_for_tests();
    EXPECT_EQ(check_game_data(), 0);
    EXPECT_NE(read_file(log).find("Damaged game data: the directory of " + folder.path + "/zzzz.saf does not read whole"),
              std::string::npos)
        << read_file(log);
    // The first check wrote this text to the same log file, so the expectation also needs the log
    // to start over after the reset.
    EXPECT_EQ(read_file(log).find("Game data found"), std::string::npos);
    // The variable is removed before the reset, so that later tests don't log into a temporary
    // folder that is about to go.
    unsetenv("VEXO_LOGFILE");
    log_reset_for_tests();
}

TEST(GameData, ProgramWithoutDataSaysSo) {
    temp_dir empty, home, log_folder;
    std::string stderr_path = log_folder / "stderr.txt";
    // The log in the home folder, then in the file that VEXO_LOGFILE names.
    struct { std::string logfile; std::string log_path; } cases[] = {
        {"", home / "data/Ruttmore/lastlog.txt"},
        {log_folder / "named.log", log_folder / "named.log"},
    };
    for (const auto& c : cases) {
        // One stderr file serves both cases, because run truncates it at each start; the message
        // found is from the current run.
        int status = run({data_dir + "/ruttmore"},
                         {{"QZ_HOME", empty.path},
                          {"HOME", home.path},
                          {"XDG_DATA_HOME", home / "data"},
                          {"VEXO_LOGFILE", c.logfile},
                          {"VEXO_OPTIONS", "[message-box:no]"}},
                         stderr_path);
        // Zero would mean the program claimed success, and -1 that it failed to start or was
        // killed, so only an orderly failing exit passes.
        EXPECT_GT(status, 0) << c.log_path;
        EXPECT_NE(read_file(stderr_path).find("Problem starting Ruttmore: Can't find game data\n"), std::string::npos);
        EXPECT_NE(read_file(c.log_path).find("Can't find game data"), std::string::npos) << c.log_path;
    }
}
