#include "platform/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// The file name a test makes every save refuse, empty for none.
struct refuse_state {
    std::mutex mutex;
    char name[256] = {};
};
constinit refuse_state refused;

bool refused_for_tests(const std::string& name) {
    std::lock_guard lock(refused.mutex);
    return refused.name[0] && name == refused.name;
}

// The open(2) flags and the fdopen mode of an fopen mode; false for a mode fopen would refuse.
bool open_flags(const char* mode, int* flags, char fd_mode[4]) {
    const bool plus = strchr(mode, '+') != nullptr;
    int access;
    switch (mode[0]) {
    case 'r':
        access = plus ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        access = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        access = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        return false;
    }
    if (strchr(mode, 'x'))
        access |= O_EXCL;
    *flags = access;
    fd_mode[0] = mode[0];
    fd_mode[1] = plus ? '+' : 0;
    fd_mode[2] = 0;
    return true;
}

// Opens without waiting, checks the kind of file, then makes the descriptor blocking again
// (ordinary reads and writes of a regular file never wait anyway).
FILE* open_checked(const char* path, const char* mode, bool devices) {
    int flags;
    char fd_mode[4];
    if (!path || !mode || !open_flags(mode, &flags, fd_mode)) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat info;
    int error = 0;
    if (fstat(fd, &info) != 0)
        error = errno;
    else if (S_ISDIR(info.st_mode))
        error = EISDIR;
    else if (!S_ISREG(info.st_mode) && !(devices && S_ISCHR(info.st_mode)))
        error = EINVAL;
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    FILE* file = error ? nullptr : fdopen(fd, fd_mode);
    if (!file) {
        if (!error)
            error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

// 32 bits for a temporary's name; the exclusive create, not this, keeps names apart.
uint32_t name_bits() {
    static std::atomic<uint32_t> counter{0};
    uint32_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != ssize_t(sizeof bits)) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        bits = uint32_t(now.tv_nsec) ^ (uint32_t(getpid()) << 16);
    }
    return bits ^ (counter.fetch_add(1) * 2654435761u);
}

// Removes the temporary (this writer's own: it was created exclusively), keeping errno.
void remove_temporary(file_replace* r) {
    const int saved = errno;
    if (r->file) {
        fclose(r->file);
        r->file = nullptr;
    }
    if (!r->temporary.empty()) {
        unlink(r->temporary.c_str());
        r->temporary.clear();
    }
    errno = saved;
}

}  // namespace

FILE* file_open(const char* path, const char* mode) { return open_checked(path, mode, false); }

FILE* file_open_or_device(const char* path, const char* mode) { return open_checked(path, mode, true); }

file_replace::~file_replace() { file_replace_abandon(this); }

int file_replace_begin(file_replace* r, const char* path) {
    file_replace_abandon(r);
    r->failed = false;
    r->path = path ? path : "";
    const size_t slash = r->path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : r->path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? r->path : r->path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        r->failed = true;
        return 0;
    }
    if (refused_for_tests(name)) {
        errno = EACCES;
        r->failed = true;
        return 0;
    }
    // The name is cut so that the suffix still fits in a file name (255 bytes).
    const std::string stem = folder + name.substr(0, 200) + ".";
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        char suffix[16];
        snprintf(suffix, sizeof suffix, "%08x.tmp", unsigned(name_bits()));
        r->temporary = stem + suffix;
        fd = open(r->temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        r->temporary.clear();
        r->failed = true;
        return 0;
    }
    // A rewritten file keeps its permissions (a file kept private stays private).
    struct stat info;
    if (stat(r->path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        fchmod(fd, info.st_mode & 07777);
    r->file = fdopen(fd, "wb");
    if (!r->file) {
        const int saved = errno;
        close(fd);
        errno = saved;
        remove_temporary(r);
        r->failed = true;
        return 0;
    }
    return 1;
}

int file_replace_finish(file_replace* r) {
    if (!r->file)
        return r->failed || r->temporary.empty() ? 0 : 1;
    FILE* file = r->file;
    r->file = nullptr;
    bool ok = fflush(file) == 0 && !ferror(file);
    int error = ok ? 0 : errno;
    // On the disk before the rename, so that a crash cannot leave the new name on no data.
    if (ok && fdatasync(fileno(file)) != 0) {
        ok = false;
        error = errno;
    }
    if (fclose(file) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        errno = error ? error : EIO;
        remove_temporary(r);
        r->failed = true;
        return 0;
    }
    return 1;
}

int file_replace_commit(file_replace* r) {
    if (r->failed || r->temporary.empty()) {
        remove_temporary(r);
        if (!r->failed)
            errno = EINVAL;  // nothing was begun
        r->failed = true;
        return 0;
    }
    if (!file_replace_finish(r))
        return 0;
    if (rename(r->temporary.c_str(), r->path.c_str()) != 0) {
        remove_temporary(r);
        r->failed = true;
        return 0;
    }
    r->temporary.clear();
    return 1;
}

void file_replace_abandon(file_replace* r) {
    if (r->file || !r->temporary.empty())
        r->failed = true;
    remove_temporary(r);
}

int file_write_atomic(const char* path, const void* bytes, size_t size) {
    file_replace r;
    if (!file_replace_begin(&r, path))
        return 0;
    if (size && fwrite(bytes, 1, size, r.file) != size) {
        file_replace_abandon(&r);
        return 0;
    }
    return file_replace_commit(&r);
}

void file_replace_refuse_for_tests(const char* name) {
    std::lock_guard lock(refused.mutex);
    snprintf(refused.name, sizeof refused.name, "%s", name ? name : "");
}
