#include "resources/data_stream.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/core.h"
#include "platform/files.h"

#include "resources/data_fixtures.h"
#include "resources/ripemd160.h"
#include "support/test_support.h"

namespace {

// Two data folders under a fresh temporary folder: home (through XDG_DATA_HOME) and the
// program's data (through QZ_HOME).
struct data_folders : testing::Test {
    temp_dir dir;
    std::string home, program;
    void SetUp() override {
        setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
        setenv("QZ_HOME", (dir / "program").c_str(), 1);
        home = dir / "xdg/Ruttmore/";
        program = dir / "program/";
        data_reset_for_tests();
    }
    void TearDown() override {
        data_reset_for_tests();
        data_set_expected_digest_for_tests(nullptr);
        unsetenv("QZ_HOME");
    }
};

// The whole content of a data name, or nothing when it does not open.
std::optional<std::string> content(const std::string& path) {
    data_stream* s = data_open(path.c_str(), "rb");
    if (!s)
        return std::nullopt;
    std::string out;
    int c;
    while ((c = data_getc(s)) >= 0)
        out += char(c);
    data_close(s);
    return out;
}

// The RIPEMD-160 digest of the bytes as 40 lowercase hex digits.
std::string hex_digest(const std::string& bytes) {
    ripemd160_state state;
    ripemd160_init(&state);
    ripemd160_update(&state, bytes.data(), bytes.size());
    ripemd160_final(&state);
    std::string out;
    char pair[3];
    for (unsigned char b : state.digest) {
        snprintf(pair, sizeof pair, "%02x", b);
        out += pair;
    }
    return out;
}

TEST_F(data_folders, folder_list_follows_the_environment) {
    EXPECT_EQ(data_folder(0), home);
    EXPECT_EQ(data_folder(1), program);
    EXPECT_EQ(data_folder(2), nullptr);
    EXPECT_EQ(data_folder(-1), nullptr);

    // Without XDG_DATA_HOME the home folder is under HOME; without QZ_HOME the program's own.
    unsetenv("QZ_HOME");
    const std::string xdg = getenv("XDG_DATA_HOME");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", (dir.path + "//user\\").c_str(), 1);
    data_reset_for_tests();
    EXPECT_EQ(data_folder(0), dir.path + "/user/.local/share/Ruttmore/");
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string exe_folder = exe;
    exe_folder.resize(exe_folder.rfind('/') + 1);
    EXPECT_EQ(data_folder(1), exe_folder);
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    setenv("HOME", test_home().c_str(), 1);
}

TEST_F(data_folders, home_comes_from_the_password_database_without_HOME) {
    const std::string xdg = getenv("XDG_DATA_HOME");
    passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    const std::string database_home = std::string(entry->pw_dir) + "/.local/share/Ruttmore/";
    const std::string user = dir.path + "/user";
    // XDG_DATA_HOME (absolute only: a relative one is ignored, as the XDG rules say), then HOME,
    // then the password database: never the game-data folder.
    struct {
        const char* xdg;   // NULL: unset
        const char* home;  // NULL: unset
        std::string expected;
    } cases[] = {
        {"relative/data", user.c_str(), user + "/.local/share/Ruttmore/"},
        {"", user.c_str(), user + "/.local/share/Ruttmore/"},
        {nullptr, nullptr, database_home},
        {nullptr, "", database_home},
        {"relative", nullptr, database_home},
        {xdg.c_str(), nullptr, xdg + "/Ruttmore/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        c.xdg ? setenv("XDG_DATA_HOME", c.xdg, 1) : unsetenv("XDG_DATA_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        data_reset_for_tests();
        EXPECT_EQ(data_folder(0), c.expected);
        EXPECT_EQ(data_folder(1), program);
    }
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    setenv("HOME", test_home().c_str(), 1);
    data_reset_for_tests();
}

TEST_F(data_folders, log_goes_home_with_a_relative_xdg_folder) {
    const std::string xdg = getenv("XDG_DATA_HOME");
    const std::string user = dir.path + "/user";
    setenv("XDG_DATA_HOME", "relative", 1);
    setenv("HOME", user.c_str(), 1);
    data_reset_for_tests();
    log_reset_for_tests();
    check_game_data();
    log_printf("after the check\n");
    EXPECT_NE(read_file(user + "/.local/share/Ruttmore/lastlog.txt").find("after the check"), std::string::npos);
    EXPECT_FALSE(file_exists(program + "lastlog.txt"));
    log_reset_for_tests();
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    setenv("HOME", test_home().c_str(), 1);
}

TEST_F(data_folders, fifos_are_no_data_files_and_never_block) {
    // A FIFO would block a plain open until a writer comes: for a track's "desc", the whole
    // track list; for the home folder's "zzzz.saf", the start.
    write_file(program + "t/lighting.gz", gzip_bytes("sun 1"));
    write_file(program + "zzzz.saf", saf_bytes({{"a", "b"}}));
    const std::string expected = hex_digest(saf_bytes({{"a", "b"}}));
    data_set_expected_digest_for_tests(expected.c_str());
    const std::vector<std::string> fifos = {home + "t/desc", program + "t/desc", home + "t/lighting", home + "zzzz.saf",
                                            program + "other/desc"};
    for (const std::string& fifo : fifos) {
        write_file(fifo, "");
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << fifo;
    }
    data_reset_for_tests();
    std::optional<std::string> desc, lighting, other;
    data_stream* write = nullptr;
    int found = 0;
    EXPECT_TRUE(returns_despite_fifos(
        [&] {
            desc = content("@t/desc");
            lighting = content("@t/lighting");  // the FIFO is passed over for the ".gz" beside it
            other = content(program + "other/desc");
            write = data_open("@t/desc", "wb");
            found = check_game_data();
        },
        fifos));
    EXPECT_EQ(desc, std::nullopt);
    EXPECT_EQ(lighting, "sun 1");
    EXPECT_EQ(other, std::nullopt);
    EXPECT_EQ(write, nullptr);
    data_close(write);
    EXPECT_EQ(found, 1);  // the program folder's archive; the home folder's FIFO is skipped
    log_reset_for_tests();
}

TEST_F(data_folders, saves_replace_the_whole_file_or_nothing) {
    write_file(home + "saves/old.txt", "old");
    // Committed: the new content in place; closed before the commit: discarded.
    data_stream* s = data_create("@saves/old.txt");
    ASSERT_NE(s, nullptr);
    data_puts(s, "new");
    EXPECT_EQ(read_file(home + "saves/old.txt"), "old");
    EXPECT_EQ(data_commit(s), 1);
    EXPECT_EQ(read_file(home + "saves/old.txt"), "new");
    s = data_create("@saves/old.txt");
    ASSERT_NE(s, nullptr);
    data_puts(s, "dropped");
    EXPECT_EQ(data_close(s), 0);
    EXPECT_EQ(read_file(home + "saves/old.txt"), "new");
    // Finished first (as a save of several files does), then committed; folders are made.
    s = data_create("@deep/er/made.txt");
    ASSERT_NE(s, nullptr);
    data_printf(s, "%d", 42);
    EXPECT_EQ(data_finish(s), 1);
    EXPECT_FALSE(file_exists(home + "deep/er/made.txt"));
    EXPECT_EQ(data_commit(s), 1);
    EXPECT_EQ(read_file(home + "deep/er/made.txt"), "42");
    // A plain path; unsafe names; a folder in the file's place.
    s = data_create((dir / "plain/file.txt").c_str());
    ASSERT_NE(s, nullptr);
    data_puts(s, "plain");
    EXPECT_EQ(data_commit(s), 1);
    EXPECT_EQ(read_file(dir / "plain/file.txt"), "plain");
    for (const char* name : {"@../out.txt", "@/tmp/out.txt", "@x\\y", "@"})
        EXPECT_EQ(data_create(name), nullptr) << name;
    write_file(home + "saves/busy/keep", "x");
    s = data_create("@saves/busy");
    ASSERT_NE(s, nullptr);
    data_puts(s, "no room");
    EXPECT_EQ(data_commit(s), 0);
    EXPECT_EQ(folder_names(home + "saves"), (std::vector<std::string>{"busy", "old.txt"}));
    EXPECT_EQ(folder_names(home + "deep/er"), std::vector<std::string>{"made.txt"});
    EXPECT_EQ(data_commit(nullptr), 0);
}

TEST(data_paths, join_collapses_separators_and_checks_names) {
    struct {
        const char* a;
        const char* b;
        const char* joined;
    } joins[] = {
        {"a/", "/b", "a/b"}, {"a\\\\b\\", "c//d\\", "a/b/c/d/"}, {"", "", ""}, {"//x", "", "/x"},
    };
    for (const auto& j : joins) {
        char* out = path_join(j.a, j.b);
        EXPECT_STREQ(out, j.joined);
        free(out);
    }
    EXPECT_EQ(path_join(nullptr, "a"), nullptr);
    EXPECT_EQ(path_join("a", nullptr), nullptr);

    const char* safe[] = {"a.txt", "tracks/x/terrain.hf", "..a/b..", "a/.../b", "a/./b"};
    const char* unsafe[] = {"..", "../a", "a/../b", "a/..", "/etc/passwd", "a\\b", "a\nb", "a\x1f", ""};
    for (const char* name : safe)
        EXPECT_EQ(data_name_safe(name), 1) << name;
    for (const char* name : unsafe)
        EXPECT_EQ(data_name_safe(name), 0) << name;
}

TEST_F(data_folders, names_resolve_loose_files_first_then_the_directory) {
    write_file(home + "a.txt", "home a");
    write_file(program + "a.txt", "program a");
    write_file(program + "b.txt", "program b");
    write_file(program + "shared.txt", "program loose shared");
    write_file(program + "tracks/hill/terrain.hf.gz", gzip_bytes("terrain data"));
    write_file(program + "Case.txt", "case");
    write_file(dir / "xdg/escaped.txt", "outside");
    write_file(home + "patch.saf", saf_bytes({{"shared.txt", "home archive shared"}, {"only-member.txt", "member"}}));
    write_file(program + "zzzz.saf", saf_bytes({{"z/only.txt", "z only"},
                                               {"dup.txt", "z dup"},
                                               {"tracks/packed/terrain.hf.gz", gzip_bytes("packed", {8, "", "t", ""})},
                                               {"sub//double.txt", "doubled slash"},
                                               {"empty.txt", ""}}));
    write_file(program + "sub/aaaa.saf", saf_bytes({{"dup.txt", "aaaa dup"}}));
    // Malformed archives: each would hold "badN.txt".
    write_file(program + "bad1.saf", "4 bad1.txt\nabcd");                   // no "-" line
    write_file(program + "bad2.saf", "4 bad2.txt\n-");                      // last line without newline
    write_file(program + "bad3.saf", "-4 bad3.txt\n-\nabcd");               // negative size
    write_file(program + "bad4.saf", "5 bad4.txt\n-\nabcd");                // beyond the archive's end
    write_file(program + "bad5.saf", "4\n-\nabcd");                         // no name
    write_file(program + "bad6.saf", "4 bad6.txt\n4294967300 x\n-\nabcd");  // size beyond 32 bits
    write_file(program + "bad7.saf", "1 ok\n2147483647 bad7.txt\n2147483647 y\n-\nx");
    write_file(program + "bad8.saf", std::string("4 bad8.txt\n\0-\n", 14) + "abcd");  // a zero byte in a line
    ASSERT_EQ(symlink(program.c_str(), (program + "loop").c_str()), 0);      // scanned once, not forever

    struct {
        const char* request;
        std::optional<std::string> expected;
    } cases[] = {
        {"@a.txt", "home a"},                               // home folder first
        {"@b.txt", "program b"},
        {"@shared.txt", "program loose shared"},            // loose files beat every archive
        {"@only-member.txt", "member"},
        {"@tracks/hill/terrain.hf", "terrain data"},        // ".gz" retry in the folder search
        {"@tracks/packed/terrain.hf", "packed"},            // gzip member through the directory
        {"@TRACKS/Packed/terrain.HF", "packed"},
        {"@case.TXT", "case"},                              // case-insensitive through the directory
        {"@Z/ONLY.txt", "z only"},
        {"@dup.txt", "aaaa dup"},                           // the archive sorting first wins
        {"@sub/double.txt", "doubled slash"},
        {"@empty.txt", ""},
        {"@bad1.saf", "4 bad1.txt\nabcd"},                  // still a loose file
        {"@bad1.txt", std::nullopt}, {"@bad2.txt", std::nullopt}, {"@bad3.txt", std::nullopt},
        {"@bad4.txt", std::nullopt}, {"@bad5.txt", std::nullopt}, {"@bad6.txt", std::nullopt},
        {"@bad7.txt", std::nullopt}, {"@ok", std::nullopt},  {"@bad8.txt", std::nullopt},
        {"@missing.txt", std::nullopt},
        {"@sub", std::nullopt},                             // a folder is no data file
        {"@../escaped.txt", std::nullopt},                  // names stay inside the folders
        {"@sub/../../escaped.txt", std::nullopt},
        {"@/etc/hostname", std::nullopt},
        {"@a.txt\\", std::nullopt},
        {"@a.txt\n", std::nullopt},
        {"@", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(content(c.request), c.expected);
    }
    EXPECT_EQ(content(program + "b.txt"), "program b");  // plain paths open unchanged
    EXPECT_EQ(content(dir / "xdg/escaped.txt"), "outside");

    std::vector<std::string> names;
    for (const char* const* n = data_file_names(); *n; n++)
        names.push_back(*n);
    const std::vector<std::string> expected = {
        "Case.txt", "a.txt", "bad1.saf", "bad2.saf", "bad3.saf", "bad4.saf", "bad5.saf", "bad6.saf", "bad7.saf",
        "bad8.saf", "b.txt", "dup.txt", "empty.txt", "only-member.txt", "patch.saf", "shared.txt",
        "sub/aaaa.saf", "sub/double.txt", "tracks/hill/terrain.hf.gz", "tracks/packed/terrain.hf.gz",
        "z/only.txt", "zzzz.saf"};
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names, sorted);
}

TEST_F(data_folders, member_streams_seek_and_stop_inside_their_member) {
    // A gzip member cut in two: the second half lies right behind it as the next member, so
    // a read that strays past its member would deliver the whole text.
    const std::string text = noise_bytes(6000, 3);
    const std::string gz = gzip_bytes(text);
    write_file(program + "pack.saf", saf_bytes({{"cut.gz", gz.substr(0, 3000)},
                                               {"rest", gz.substr(3000)},
                                               {"digits", "0123456789"}}));
    data_stream* s = data_open("@cut", "rb");
    ASSERT_NE(s, nullptr);
    std::string got;
    char block[1500];
    for (int n; (n = data_read(s, block, sizeof block)) > 0;)
        got.append(block, size_t(n));
    EXPECT_LT(got.size(), 3000u);
    EXPECT_EQ(got, text.substr(0, got.size()));
    EXPECT_EQ(s->compressed_read, 3000);
    data_close(s);

    s = data_open("@digits", "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->limit, 10);
    EXPECT_EQ(data_seek(s, 6), 1);
    char buffer[32] = {};
    EXPECT_EQ(data_read(s, buffer, 32), 4);
    EXPECT_STREQ(buffer, "6789");
    EXPECT_EQ(data_seek(s, 10), 0);
    EXPECT_EQ(data_seek(s, 0), 1);
    EXPECT_EQ(data_getc(s), '0');
    data_close(s);
}

TEST_F(data_folders, writes_go_to_the_home_folder) {
    write_file(program + "b.txt", "program b");
    const char* writes[] = {"@deep/er/file.txt", "@b.txt"};
    for (const char* name : writes) {
        data_stream* s = data_open(name, "w");
        ASSERT_NE(s, nullptr) << name;
        data_puts(s, "written");
        EXPECT_EQ(data_close(s), 0);
        EXPECT_EQ(read_file(home + (name + 1)), "written");
    }
    EXPECT_EQ(read_file(program + "b.txt"), "program b");
    EXPECT_EQ(content("@b.txt"), "written");

    // Unsafe names are refused for writes and renames too.
    const char* unsafe[] = {"@../out.txt", "@/tmp/out.txt", "@x\\y", "@x\ty"};
    for (const char* name : unsafe) {
        EXPECT_EQ(data_open(name, "w"), nullptr) << name;
        EXPECT_EQ(data_open(name, "a+"), nullptr) << name;
        EXPECT_EQ(data_rename("@b.txt", name), 0) << name;
        EXPECT_EQ(data_rename(name, "@c.txt"), 0) << name;
    }
    EXPECT_FALSE(file_exists(dir / "xdg/out.txt"));

    // A write name found only in an archive is not written there, nor read back from it.
    write_file(program + "w.saf", saf_bytes({{"member.txt", "member"}}));
    data_reset_for_tests();
    EXPECT_EQ(content("@member.txt"), "member");
    data_stream* s = data_open("@member.txt", "r+");
    EXPECT_EQ(s, nullptr);

    ASSERT_EQ(data_rename("@b.txt", "@demos/renamed.txt"), 0);  // the target folder must exist
    write_file(home + "demos/default.qzdemo", "demo");
    EXPECT_EQ(data_rename("@demos/default.qzdemo", "@demos/kept.qzdemo"), 1);
    EXPECT_EQ(read_file(home + "demos/kept.qzdemo"), "demo");
    EXPECT_FALSE(file_exists(home + "demos/default.qzdemo"));
}

TEST_F(data_folders, home_folder_is_created_before_it_is_shown) {
    // No opener on the path: the request fails quietly in the child.
    const std::string path = getenv("PATH");
    setenv("PATH", dir.path.c_str(), 1);
    open_home_folder();
    setenv("PATH", path.c_str(), 1);
    struct stat info;
    ASSERT_EQ(stat(home.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST_F(data_folders, numbered_backups_keep_every_old_version) {
    for (const char* version : {"one", "two", "three"}) {
        data_stream* s = data_open("@saves/f.txt", "~w");
        ASSERT_NE(s, nullptr);
        data_puts(s, version);
        EXPECT_EQ(data_close(s), 0);
    }
    EXPECT_EQ(read_file(home + "saves/f.txt"), "three");
    EXPECT_EQ(read_file(home + "saves/f.txt.~1~"), "one");
    EXPECT_EQ(read_file(home + "saves/f.txt.~2~"), "two");
    EXPECT_FALSE(file_exists(home + "saves/f.txt.~3~"));
}

TEST_F(data_folders, game_data_check_digests_the_first_mebibyte) {
    // A whole archive of exactly one MiB, so that its directory reads and the digest decides.
    const std::string first = saf_bytes({{"noise.bin", noise_bytes((1 << 20) - 20, 9)}});  // a 20-byte header
    ASSERT_EQ(first.size(), size_t(1) << 20);
    const std::string expected = hex_digest(first);
    data_set_expected_digest_for_tests(expected.c_str());
    struct {
        std::string zzzz;  // in the program folder; empty: absent
        int result;
    } cases[] = {
        {first + "anything after", 1},
        {first, 1},
        {first.substr(0, first.size() - 1), 0},
        {"x" + first.substr(1), 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        unlink((program + "zzzz.saf").c_str());
        if (!c.zzzz.empty())
            write_file(program + "zzzz.saf", c.zzzz);
        EXPECT_EQ(check_game_data(), c.result);
    }
    // A short file is digested whole.
    const std::string small_archive = saf_bytes({{"small", "small"}});
    const std::string small = hex_digest(small_archive);
    data_set_expected_digest_for_tests(small.c_str());
    write_file(program + "zzzz.saf", small_archive);
    EXPECT_EQ(check_game_data(), 1);
    EXPECT_TRUE(file_exists(home + "lastlog.txt"));
}

}  // namespace
