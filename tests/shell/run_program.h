// Runs the built program as a player would, in a home and log of its own: the environment of
// the end-to-end tests (a temporary HOME and XDG_DATA_HOME, QZ_HOME at a data folder, the log
// in the temporary folder, the platform's test options) and the run's status and outputs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

extern char** environ;

// One run's folders and settings.
struct program_run {
    temp_dir folder;
    std::string data_dir = RUTTMORE_DATA_DIR;  // QZ_HOME
    std::string options = "[message-box:no]";  // VEXO_OPTIONS
    bool display = true;                       // keep DISPLAY (false: run as with no display)
    std::vector<std::string> args;
    std::map<std::string, std::string> extra_env;

    std::string home() const { return folder / "home"; }
    std::string home_folder() const { return folder / "home/data/Ruttmore"; }
    std::string log_path() const { return folder / "log.txt"; }
    std::string stdout_path() const { return folder / "stdout"; }
    std::string stderr_path() const { return folder / "stderr"; }
    std::string config_path() const { return home_folder() + "/config"; }
    std::string log() const { return read_file(log_path()); }
    std::string err() const { return read_file(stderr_path()); }
    // The settings file the run starts with (a window of 640 x 480 unless it says otherwise).
    void config(const std::string& text) { write_file(config_path(), text); }

    // Starts the program; stdout goes to stdout_fd when given, else to stdout_path(). The pid, or -1.
    pid_t start(int stdout_fd = -1) {
        std::vector<std::string> env;
        const std::map<std::string, std::string> set = {
            {"HOME", home()},
            {"XDG_DATA_HOME", home() + "/data"},
            {"QZ_HOME", data_dir},
            {"VEXO_LOGFILE", log_path()},
            {"VEXO_OPTIONS", options},
        };
        for (char** e = environ; *e; e++) {
            const std::string entry = *e;
            const std::string key = entry.substr(0, entry.find('='));
            if (set.count(key) || extra_env.count(key) || (!display && (key == "DISPLAY" || key == "WAYLAND_DISPLAY")))
                continue;
            env.push_back(entry);
        }
        for (const auto& [key, value] : set)
            env.push_back(key + "=" + value);
        for (const auto& [key, value] : extra_env)
            env.push_back(key + "=" + value);
        std::vector<std::string> argv_text = {std::string(RUTTMORE_DATA_DIR) + "/ruttmore"};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (auto& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdout_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, stdout_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t child = -1;
        const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return spawned == 0 ? child : -1;
    }

    // Waits for the program: its exit status, or -1 when it did not exit by itself within the
    // time (it is then killed) or ended on a signal.
    static int wait(pid_t child, int seconds = 120) {
        if (child < 0)
            return -1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        for (;;) {
            const pid_t r = waitpid(child, &status, WNOHANG);
            if (r == child)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (r < 0)
                return -1;
            if (std::chrono::steady_clock::now() > end) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Runs the program to its end.
    int run() { return wait(start()); }

    // Waits until the log holds the text (true), or the time ran out.
    bool log_shows(const std::string& text, int seconds = 60) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (log().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

// Whether the lines occur in the text in their order, each after the one before; the first one
// missing from that order in *missing.
inline bool in_order(const std::string& text, const std::vector<std::string>& lines, std::string* missing) {
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = text.find(line, at);
        if (found == std::string::npos) {
            *missing = line;
            return false;
        }
        at = found + line.size();
    }
    missing->clear();
    return true;
}
