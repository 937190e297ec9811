// Ruttmore: a motocross racing game.
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/core.h"
#include "platform/sound_sdl.h"
#include "platform/window.h"
#include "shell/game.h"
#include "shell/main_loop.h"
#include "shell/program.h"

namespace {

// Standard output carries "--record-video"'s frames and nothing else: the program keeps its own
// descriptor of it for them, and whatever else would print there goes to standard error.
int take_standard_output() {
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd >= 0)
        dup2(STDERR_FILENO, STDOUT_FILENO);
    return fd;
}

// Start-up's messages, kept until start-up ends: a failed start shows them in the message box
// (which also writes them to standard error and the log); otherwise they go to both plainly.
struct start_messages {
    char* text = nullptr;
    size_t size = 0;
    FILE* file = nullptr;
};

void report_start(start_messages* m, int failed, int status) {
    fclose(m->file);
    const std::string text = m->text ? std::string(m->text, m->size) : std::string();
    free(m->text);
    if (failed && status != 0) {
        if (!text.empty())
            message_box("Problem starting Ruttmore", "%s", text.c_str());
    } else if (!text.empty()) {
        fputs(text.c_str(), stderr);
        log_printf("%s", text.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    setlocale(LC_NUMERIC, "C");
    const int video_fd = take_standard_output();
    message_box_use_display();
    audio_use_sdl();

    auto program = std::make_unique<program_state>();
    auto game = std::make_unique<game_record>();
    program_state* p = program.get();
    program_init(p, argc, argv);
    start_messages messages;
    messages.file = open_memstream(&messages.text, &messages.size);
    if (messages.file)
        p->messages = messages.file;
    game_connect(game.get(), p, video_fd);

    const int outcome = program_run_steps(p, startup_steps, startup_step_count);
    if (messages.file) {
        p->messages = stderr;
        report_start(&messages, outcome != step_next, p->exit_status);
    }
    if (outcome == step_exit)
        return p->exit_status;
    if (outcome == step_next) {
        const frame_hooks hooks = game_frame_hooks(game.get());
        log_printf("Running\n");
        frame_loop_run(p, &hooks);
    }
    program_shutdown(p, shutdown_steps, shutdown_step_count);
    return p->exit_status;
}
