// The scratch folder: mkdtemp under the temporary folder, removed at exit and from the handlers
// of the ending signals. The removal makes only calls a signal handler may make (no allocation,
// no stdio, no directory streams).
#include "platform/scratch.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The folder's path; set once, before any handler can run.
struct scratch_state {
    char path[4096];
    volatile sig_atomic_t made;
    bool hooked;
};
scratch_state scratch;

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};
// Folders nested deeper than this are left (each level keeps a buffer on the stack).
constexpr int depth_limit = 16;

// The kernel's record of one folder entry.
struct folder_entry {
    uint64_t inode;
    int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Removes everything in the open folder fd; a pass over it is repeated while it removes
// anything, since removing entries while listing them may skip some.
void remove_entries(int fd, int depth) {
    char buffer[2048];
    for (bool removed = true; removed;) {
        removed = false;
        if (lseek(fd, 0, SEEK_SET) != 0)
            return;
        for (long got; (got = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0;) {
            for (long at = 0; at < got;) {
                const folder_entry* e = reinterpret_cast<const folder_entry*>(buffer + at);
                at += e->length;
                if (is_dot_or_dot_dot(e->name))
                    continue;
                if (unlinkat(fd, e->name, 0) == 0) {
                    removed = true;
                    continue;
                }
                if (errno != EISDIR || depth >= depth_limit)
                    continue;
                const int inner = openat(fd, e->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (inner < 0)
                    continue;
                remove_entries(inner, depth + 1);
                close(inner);
                if (unlinkat(fd, e->name, AT_REMOVEDIR) == 0)
                    removed = true;
            }
        }
    }
}

void remove_folder() {
    if (!scratch.made)
        return;
    scratch.made = 0;
    const int fd = open(scratch.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        remove_entries(fd, 0);
        close(fd);
    }
    rmdir(scratch.path);
}

void on_ending_signal(int sig) {
    remove_folder();
    // Ended as the signal would have ended it: the default action once this handler returns.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    raise(sig);
}

void remove_at_exit() { remove_folder(); }

void hook_endings() {
    if (scratch.hooked)
        return;
    scratch.hooked = true;
    atexit(remove_at_exit);
    for (int sig : ending_signals) {
        struct sigaction old = {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = on_ending_signal;
        sigemptyset(&action.sa_mask);
        for (int other : ending_signals)
            sigaddset(&action.sa_mask, other);
        sigaction(sig, &action, nullptr);
    }
}

}  // namespace

std::string scratch_folder_make(const char* stem) {
    if (scratch.made)
        return scratch.path;
    const char* tmp = getenv("TMPDIR");
    if (!tmp || !*tmp)
        tmp = "/tmp";
    const size_t length = strlen(tmp) + 1 + strlen(stem) + 7;
    if (length >= sizeof scratch.path) {
        errno = ENAMETOOLONG;
        return "";
    }
    hook_endings();
    // An ending signal between making the folder and marking it made would leave it behind.
    sigset_t endings, before;
    sigemptyset(&endings);
    for (int sig : ending_signals)
        sigaddset(&endings, sig);
    pthread_sigmask(SIG_BLOCK, &endings, &before);
    snprintf(scratch.path, sizeof scratch.path, "%s/%s.XXXXXX", tmp, stem);
    const bool made = mkdtemp(scratch.path) != nullptr;
    const int error = errno;
    scratch.made = made ? 1 : 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return made ? scratch.path : "";
}

void scratch_folder_remove() { remove_folder(); }
