#include "platform/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Lines that name their writer and their number, so that any mix of two contents shows.
std::string writer_content(char writer, int lines) {
    std::string text;
    for (int i = 0; i < lines; i++)
        text += std::string("writer ") + writer + " line " + std::to_string(i) + "\n";
    return text;
}

TEST(file_open, takes_regular_files_only_and_never_waits) {
    temp_dir dir;
    write_file(dir / "plain", "data");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    struct {
        std::string path;
        const char* mode;
        bool opens;
    } cases[] = {
        {dir / "plain", "rb", true},     {dir / "plain", "r+", true},   {dir / "plain", "a", true},
        {dir / "new", "w", true},        {dir / "missing", "r", false}, {dir / "folder", "r", false},
        {dir / "folder", "w", false},    {dir / "fifo", "r", false},    {dir / "fifo", "rb", false},
        {dir / "fifo", "r+", false},     {dir / "fifo", "w", false},    {dir / "fifo", "a+", false},
        {"/dev/null", "w", false},       {"/dev/zero", "r", false},     {dir / "plain", "q", false},
    };
    for (const auto& c : cases) {
        FILE* file = nullptr;
        EXPECT_TRUE(returns_despite_fifos([&] { file = file_open(c.path.c_str(), c.mode); }, {dir / "fifo"}))
            << c.path << " " << c.mode;
        EXPECT_EQ(file != nullptr, c.opens) << c.path << " " << c.mode;
        if (file)
            fclose(file);
    }
    // What opens reads and writes as fopen's would: blocking, at the right place.
    FILE* file = file_open((dir / "plain").c_str(), "a+");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fputs("+more", file), 1);
    rewind(file);
    char text[16] = {};
    EXPECT_EQ(fread(text, 1, sizeof text - 1, file), 9u);
    EXPECT_STREQ(text, "data+more");
    fclose(file);
    // Devices only where asked for (the log).
    file = file_open_or_device("/dev/null", "w");
    ASSERT_NE(file, nullptr);
    fclose(file);
    EXPECT_EQ(file_open_or_device((dir / "fifo").c_str(), "w"), nullptr);
}

TEST(file_replace, saves_whole_or_keeps_the_old_file) {
    temp_dir dir;
    const std::string target = dir / "saved";
    ASSERT_EQ(file_write_atomic(target.c_str(), "first", 5), 1);
    EXPECT_EQ(read_file(target), "first");
    // A private file stays private when rewritten.
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(file_write_atomic(target.c_str(), "second", 6), 1);
    EXPECT_EQ(read_file(target), "second");
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(folder_names(dir.path), std::vector<std::string>{"saved"});

    // Streaming: nothing shows until the commit; an abandoned save leaves the old file.
    file_replace r;
    ASSERT_EQ(file_replace_begin(&r, target.c_str()), 1);
    fputs("third", r.file);
    EXPECT_EQ(read_file(target), "second");
    file_replace_abandon(&r);
    EXPECT_EQ(file_replace_commit(&r), 0);
    EXPECT_EQ(read_file(target), "second");
    ASSERT_EQ(file_replace_begin(&r, target.c_str()), 1);
    fputs("third", r.file);
    EXPECT_EQ(file_replace_finish(&r), 1);
    EXPECT_EQ(read_file(target), "second");
    EXPECT_EQ(file_replace_commit(&r), 1);
    EXPECT_EQ(read_file(target), "third");
    {
        file_replace dropped;  // goes out of scope before its commit
        ASSERT_EQ(file_replace_begin(&dropped, target.c_str()), 1);
        fputs("lost", dropped.file);
    }
    EXPECT_EQ(read_file(target), "third");
    EXPECT_EQ(folder_names(dir.path), std::vector<std::string>{"saved"});

    // Failures: a target folder that does not exist, a folder in the target's place (the rename
    // fails), a name that is a folder, a test's refusal. None leaves a temporary.
    write_file(dir / "busy/keep", "x");
    file_replace_refuse_for_tests("refused");
    const std::string failing[] = {dir / "absent/file", dir / "busy", dir.path + "/", dir / "refused"};
    for (const std::string& path : failing) {
        errno = 0;
        EXPECT_EQ(file_write_atomic(path.c_str(), "y", 1), 0) << path;
        EXPECT_NE(errno, 0) << path;
    }
    file_replace_refuse_for_tests(nullptr);
    EXPECT_EQ(read_file(dir / "busy/keep"), "x");
    EXPECT_EQ(folder_names(dir.path), (std::vector<std::string>{"busy", "saved"}));
    EXPECT_EQ(folder_names(dir / "busy"), std::vector<std::string>{"keep"});
    EXPECT_EQ(file_write_atomic((dir / "refused").c_str(), "now", 3), 1);

    // A write that cannot reach the disk fails the commit (a file that may not grow, as on a
    // full disk).
    rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    const rlimit no_growth = {0, old_limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &no_growth), 0);
    const int begun = file_replace_begin(&r, target.c_str());
    if (begun)
        fputs("never", r.file);
    const int committed = begun ? file_replace_commit(&r) : -1;
    const int whole = file_write_atomic(target.c_str(), "never", 5);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(begun, 1);
    EXPECT_EQ(committed, 0);
    EXPECT_EQ(whole, 0);
    EXPECT_EQ(read_file(target), "third");
    EXPECT_EQ(folder_names(dir.path), (std::vector<std::string>{"busy", "refused", "saved"}));
}

// Two processes save the same file over and over, one slowed between its pieces, while this one
// reads it: every read and the final file are one writer's whole content, and no save fails.
TEST(file_replace, racing_processes_never_tear_the_file) {
    temp_dir dir;
    const std::string target = dir / "statues";
    const std::string contents[2] = {writer_content('a', 6000), writer_content('b', 4000)};
    const int rounds = 60;
    pid_t children[2];
    for (int w = 0; w < 2; w++) {
        children[w] = fork();
        ASSERT_GE(children[w], 0);
        if (children[w] == 0) {
            const std::string& text = contents[w];
            for (int round = 0; round < rounds; round++) {
                file_replace r;
                if (!file_replace_begin(&r, target.c_str()))
                    _exit(2);
                for (size_t at = 0; at < text.size(); at += 4096) {
                    const size_t n = std::min<size_t>(4096, text.size() - at);
                    if (fwrite(text.data() + at, 1, n, r.file) != n || fflush(r.file) != 0)
                        _exit(3);
                    if (w == 0)
                        usleep(200);  // the slow writer: the other's whole saves pass it
                    else
                        sched_yield();
                }
                if (!file_replace_commit(&r))
                    _exit(4);
            }
            _exit(0);
        }
    }
    int torn = 0, reads = 0, running = 2;
    int status[2] = {};
    bool ended[2] = {};
    while (running > 0) {
        const std::string seen = read_file(target);
        if (!seen.empty()) {
            reads++;
            torn += seen != contents[0] && seen != contents[1];
        }
        for (int w = 0; w < 2; w++)
            if (!ended[w] && waitpid(children[w], &status[w], WNOHANG) == children[w]) {
                ended[w] = true;
                running--;
            }
    }
    for (int w = 0; w < 2; w++) {
        ASSERT_TRUE(WIFEXITED(status[w])) << w;
        EXPECT_EQ(WEXITSTATUS(status[w]), 0) << "writer " << w;
    }
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    const std::string final_text = read_file(target);
    EXPECT_TRUE(final_text == contents[0] || final_text == contents[1]) << final_text.size() << " bytes";
    EXPECT_EQ(folder_names(dir.path), std::vector<std::string>{"statues"});
}

}  // namespace
