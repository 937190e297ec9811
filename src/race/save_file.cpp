// Temporary-name writes and no-replace renames in the home folder.
#include "race/save_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "resources/data_stream.h"

namespace {

// The data layer opens paths of at most this many characters (folder + name).
constexpr size_t path_limit = 511;

// Opens a save of a data name: a temporary of this save's own beside it (platform/files.h).
data_stream* open_save(const char* data_name, std::string* why) {
    data_stream* out = data_create(data_name);
    if (!out)
        *why = std::string("can't write ") + (data_name + 1) + ": " + strerror(errno);
    return out;
}

// Renames a written save into place; on failure its temporary goes and the old file stays.
int put_in_place(data_stream* out, const char* to, bool written, std::string* why) {
    if (!written) {
        if (why->empty())
            *why = std::string("writing ") + (to + 1) + " failed: " + strerror(errno);
        data_close(out);
        return 0;
    }
    if (!data_commit(out)) {
        *why = std::string("can't save ") + (to + 1) + ": " + strerror(errno);
        return 0;
    }
    return 1;
}

}  // namespace

std::string home_path_of(const char* data_name) {
    if (!data_name || data_name[0] != '@' || !data_name_safe(data_name + 1))
        return std::string();
    const char* home = data_folder(0);
    if (!home)
        return std::string();
    std::string path = std::string(home) + (data_name + 1);
    return path.size() > path_limit ? std::string() : path;
}

int home_rename_new(const char* from, const char* to, int* exists) {
    *exists = 0;
    const std::string a = home_path_of(from);
    return a.empty() ? 0 : rename_path_new(a.c_str(), to, exists);
}

int rename_path_new(const char* from_path, const char* to, int* exists) {
    *exists = 0;
    const std::string a = from_path, b = home_path_of(to);
    if (a.empty() || b.empty())
        return 0;
    if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0)
        return 1;
    if (errno == EEXIST) {
        *exists = 1;
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS)
        return 0;
    // A file system without the no-replace rename: a hard link will not replace either.
    if (link(a.c_str(), b.c_str()) == 0) {
        unlink(a.c_str());
        return 1;
    }
    if (errno == EEXIST) {
        *exists = 1;
        return 0;
    }
    struct stat info;
    if (stat(b.c_str(), &info) == 0) {
        *exists = 1;
        return 0;
    }
    return rename(a.c_str(), b.c_str()) == 0 ? 1 : 0;
}

int home_save(const char* data_name, const std::string& bytes, std::string* why) {
    why->clear();
    if (home_path_of(data_name).empty()) {
        *why = std::string("bad file name ") + data_name;
        return 0;
    }
    data_stream* out = open_save(data_name, why);
    if (!out)
        return 0;
    const bool ok = bytes.empty() || data_write(out, bytes.data(), int(bytes.size())) == int(bytes.size());
    return put_in_place(out, data_name, ok, why);
}

int home_copy(const char* from, const char* to, std::string* why) {
    why->clear();
    if (home_path_of(to).empty()) {
        *why = std::string("bad file name ") + to;
        return 0;
    }
    data_stream* in = data_open(from, "rb");
    if (!in) {
        *why = std::string("can't open ") + (from[0] == '@' ? from + 1 : from);
        return 0;
    }
    data_stream* out = open_save(to, why);
    if (!out) {
        data_close(in);
        return 0;
    }
    bool ok = true;
    char block[1024];
    for (int got; ok && (got = data_read(in, block, sizeof block)) > 0;)
        ok = data_write(out, block, got) == got;
    // A read error is no end of file: the copy would be cut short.
    if (in->file && ferror(in->file))
        ok = false;
    data_close(in);
    return put_in_place(out, to, ok, why);
}
