// The data folders, the directory of loose files and ".saf" archive members under them,
// opening data names and plain paths, renames, the home folder and the start-up data check.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/core.h"
#include "platform/files.h"
#include "resources/data_stream.h"
#include "resources/ripemd160.h"
#include "resources/util.h"

namespace {

constexpr int max_folders = 2;
constexpr size_t name_limit = 511;     // folder + data name
constexpr size_t folder_limit = 1023;  // folders created, the log path

struct folder_list {
    bool built;
    bool home;  // paths[0] is the home folder (false when none could be found)
    int count;
    char* paths[max_folders + 1];
};

struct directory_state {
    bool built;
    std::vector<data_entry> entries;
    std::vector<const char*> names;  // distinct names, NULL-terminated
    std::vector<char*> texts;        // every path and member name the entries point to
};

// The data folders and the directory of what they hold, both built on first use.
struct data_files_state {
    folder_list folders;
    directory_state* directory;            // NULL until built
    const char* expected_digest_override;  // a test's digest, NULL for the built-in one
};
constinit data_files_state data_files = {};

char* own_copy(directory_state& d, const char* text) {
    char* copy = strdup(text);
    if (copy)
        d.texts.push_back(copy);
    return copy;
}

void folders_build() {
    folder_list& folders = data_files.folders;
    if (folders.built)
        return;
    folders.built = true;
    auto add = [](char* path) {
        folder_list& list = data_files.folders;
        if (path && list.count < max_folders)
            list.paths[list.count++] = path;
        else
            free(path);
    };
    // A relative XDG_DATA_HOME is invalid by the XDG rules and ignored; without HOME the home
    // comes from the password database, so that saves never fall into the game-data folder.
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        add(path_join(xdg, "/Ruttmore/"));
    } else {
        const char* home = getenv("HOME");
        std::vector<char> buffer;
        passwd entry, *found = nullptr;
        if (!home || !*home) {
            buffer.resize(16384);
            if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
                found->pw_dir && found->pw_dir[0] == '/')
                home = found->pw_dir;
            else
                home = nullptr;
        }
        if (home && *home)
            add(path_join(home, "/.local/share/Ruttmore/"));
    }
    folders.home = folders.count == 1;
    const char* qz = getenv("QZ_HOME");
    if (qz) {
        add(path_join(qz, "/"));
    } else {
        char exe[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0) {
            exe[n] = 0;
            if (char* slash = strrchr(exe, '/')) {
                slash[1] = 0;
                add(path_join(exe, ""));
            }
        }
    }
    folders.paths[folders.count] = nullptr;
}

// The home folder, where everything is written; NULL when none could be found.
const char* home_folder() {
    folders_build();
    return data_files.folders.home ? data_files.folders.paths[0] : nullptr;
}

// Creates every folder on the way to path's last '/' (ignoring failures).
void make_parents(const char* path) {
    size_t length = strlen(path);
    if (length > folder_limit)
        return;
    std::string prefix(path, length);
    for (size_t i = 1; i < length; i++)
        if (path[i] == '/' && path[i - 1] != '/')
            mkdir(prefix.substr(0, i).c_str(), 0755);
}

bool is_write_mode(const char* mode) { return !strchr(mode, 'r') || strchr(mode, '+'); }

void stream_start(data_stream* stream, FILE* file, int32_t base, int32_t limit, bool gzip) {
    stream->file = file;
    stream->replace = nullptr;
    stream->base = base;
    stream->limit = limit;
    stream->position = 0;
    stream->pushback = -1;
    stream->gzip = gzip ? 1 : 0;
    stream->inflate_ready = 0;
    stream->at_end = 0;
    stream->read_pointer = stream->window;
    stream->inflate_state.next_out = stream->window;
    stream->inflate_state.avail_out = 0;
}

// Copies an existing file to the first free "path.~N~"; false on any failure.
bool make_backup(const char* path) {
    char backup[1100];
    int n = 1;
    struct stat info;
    for (; n <= 9999; n++) {
        snprintf(backup, sizeof backup, "%s.~%d~", path, n);
        if (stat(backup, &info) != 0)
            break;
    }
    if (n > 9999)
        return false;
    FILE* in = file_open(path, "rb");
    if (!in)
        return false;
    FILE* out = file_open(backup, "wb");
    if (!out) {
        fclose(in);
        return false;
    }
    std::vector<unsigned char> block(65536);
    bool ok = true;
    for (;;) {
        size_t got = fread(block.data(), 1, block.size(), in);
        if (got && fwrite(block.data(), 1, got, out) != got) {
            ok = false;
            break;
        }
        if (got < block.size()) {
            ok = !ferror(in);
            break;
        }
    }
    fclose(in);
    if (fclose(out) != 0)
        ok = false;
    return ok;
}

int entry_compare(const void* a, const void* b) {
    const data_entry* x = static_cast<const data_entry*>(a);
    const data_entry* y = static_cast<const data_entry*>(b);
    int c = strcmp(x->name, y->name);
    return c ? c : x->priority - y->priority;
}

using visited_set = std::set<std::pair<dev_t, ino_t>>;

// Adds every file under folder (recursively) with the given priority. Each folder is entered
// once, so a symbolic link back to a parent cannot recurse without end.
void data_dir_scan(directory_state& d, const std::string& folder, size_t folder_length, int priority,
                   visited_set& visited) {
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !visited.insert({info.st_dev, info.st_ino}).second)
        return;
    DIR* listing = opendir(folder.c_str());
    if (!listing)
        return;
    std::string base = folder;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    while (dirent* e = readdir(listing)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        std::string path = base + "/" + e->d_name;
        if (stat(path.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            data_dir_scan(d, path, folder_length, priority, visited);
        } else if (S_ISREG(info.st_mode) && path.size() > folder_length) {
            char* copy = own_copy(d, path.c_str());
            if (!copy)
                break;
            int32_t size = info.st_size > INT32_MAX ? INT32_MAX : int32_t(info.st_size);
            d.entries.push_back({copy, copy + folder_length, 0, size, priority});
        }
    }
    closedir(listing);
}

// One member as an archive's directory lists it.
struct saf_listed {
    std::string name;  // runs of '/' collapsed
    int32_t offset;
    int32_t size;
};

// Reads an archive's directory: its members' names, offsets and sizes. False when the header is
// malformed or a member does not end inside the file (a damaged archive lists nothing).
bool saf_directory(const char* path, std::vector<saf_listed>* members) {
    members->clear();
    FILE* file = file_open(path, "rb");
    if (!file)
        return false;
    struct stat info;
    int64_t file_size = fstat(fileno(file), &info) == 0 ? int64_t(info.st_size) : 0;
    int64_t header_bytes = 0;
    bool good = false;
    char line[1024];
    while (fgets(line, sizeof line, file)) {
        size_t length = strlen(line);
        header_bytes += int64_t(length);
        if (length == 0 || line[length - 1] != '\n')
            break;
        line[length - 1] = 0;
        char* end;
        errno = 0;
        long size = strtol(line, &end, 10);
        if (end == line) {
            good = !strcmp(line, "-");
            break;
        }
        // A size that does not fit, or a line without a separator and name, spoils the header.
        if (errno || size < 0 || size > INT32_MAX || !end[0] || !end[1])
            break;
        std::string name;
        for (const char* p = end + 1; *p; p++)
            if (*p != '/' || name.empty() || name.back() != '/')
                name += *p;
        members->push_back({std::move(name), 0, int32_t(size)});
    }
    fclose(file);
    // Offsets follow the header back to back; every member must end inside the archive.
    int64_t offset = header_bytes;
    for (size_t i = 0; good && i < members->size(); i++) {
        int64_t end = offset + (*members)[i].size;
        if (offset > INT32_MAX || end > file_size) {
            good = false;
            break;
        }
        (*members)[i].offset = int32_t(offset);
        offset = end;
    }
    if (!good)
        members->clear();
    return good;
}

// Appends one archive's members; a damaged archive adds nothing.
void saf_read(directory_state& d, const char* path, int priority) {
    std::vector<saf_listed> members;
    if (!saf_directory(path, &members))
        return;
    for (const saf_listed& m : members)
        if (char* copy = own_copy(d, m.name.c_str()))
            d.entries.push_back({path, copy, m.offset, m.size, priority});
}

void directory_free() {
    if (!data_files.directory)
        return;
    for (char* text : data_files.directory->texts)
        free(text);
    delete data_files.directory;
    data_files.directory = nullptr;
}

bool ends_with(const char* text, const char* suffix) {
    size_t a = strlen(text), b = strlen(suffix);
    return a >= b && !strcmp(text + a - b, suffix);
}

// The entry name matches the requested name ignoring case, or it followed by ".gz".
int entry_match(const char* entry, const char* name, size_t name_length) {
    if (strncasecmp(entry, name, name_length))
        return 0;
    if (!entry[name_length])
        return 1;
    return strcasecmp(entry + name_length, ".gz") ? 0 : 2;
}

}  // namespace

const char* data_folder(int index) {
    folders_build();
    const folder_list& folders = data_files.folders;
    return index >= 0 && index < folders.count ? folders.paths[index] : nullptr;
}

char* path_join(const char* a, const char* b) {
    if (!a || !b)
        return nullptr;
    size_t la = strlen(a), lb = strlen(b);
    char* out = static_cast<char*>(malloc(la + lb + 1));
    if (!out)
        return nullptr;
    size_t n = 0;
    for (const char* part : {a, b})
        for (const char* p = part; *p; p++) {
            char c = *p == '\\' ? '/' : *p;
            if (c == '/' && n > 0 && out[n - 1] == '/')
                continue;
            out[n++] = c;
        }
    out[n] = 0;
    return out;
}

int data_dir_build() {
    if (data_files.directory)
        return 1;
    directory_state* d = new directory_state();
    folders_build();
    const folder_list& folders = data_files.folders;
    for (int i = 0; i < folders.count; i++) {
        visited_set visited;
        data_dir_scan(*d, folders.paths[i], strlen(folders.paths[i]), i, visited);
    }
    if (!d->entries.empty())
        heap_sort(d->entries.data(), d->entries.size(), sizeof(data_entry), entry_compare);
    // Members are appended while walking, so the loop goes by index over the loose files only.
    const size_t loose = d->entries.size();
    int ordinal = 0;
    for (size_t i = 0; i < loose; i++) {
        const char* name = d->entries[i].name;
        if (strlen(name) > 4 && ends_with(name, ".saf"))
            saf_read(*d, d->entries[i].path, folders.count + ordinal++);
    }
    if (!d->entries.empty())
        heap_sort(d->entries.data(), d->entries.size(), sizeof(data_entry), entry_compare);
    for (const data_entry& e : d->entries)
        if (d->names.empty() || strcmp(d->names.back(), e.name))
            d->names.push_back(e.name);
    d->names.push_back(nullptr);
    data_files.directory = d;
    return 1;
}

const char* const* data_file_names() {
    data_dir_build();
    return data_files.directory->names.data();
}

const data_entry* data_directory_entries(int* count) {
    data_dir_build();
    *count = int(data_files.directory->entries.size());
    return data_files.directory->entries.data();
}

int data_name_safe(const char* name) {
    if (!name || !name[0] || name[0] == '/')
        return 0;
    const char* segment = name;
    for (const char* p = name;; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '/' || c == 0) {
            if (p - segment == 2 && segment[0] == '.' && segment[1] == '.')
                return 0;
            if (c == 0)
                return 1;
            segment = p + 1;
        } else if (c == '\\' || c < 0x20) {
            return 0;
        }
    }
}

int data_open_plain(data_stream* stream, const char* path, const char* mode) {
    const bool write = is_write_mode(mode);
    if (write)
        make_parents(path);
    if (mode[0] == '~') {
        struct stat info;
        if (stat(path, &info) == 0) {
            // An existing file is never replaced without its backup.
            if (strlen(path) > 1000 || !make_backup(path))
                return 0;
        }
        mode++;
    }
    // Only regular files, opened without waiting: a FIFO would block the open for ever, and a
    // folder is no data file (a ".gz" beside it may be).
    FILE* file = file_open(path, mode);
    bool gzip = false;
    if (!file && !write && strlen(path) <= 1019) {
        std::string compressed = std::string(path) + ".gz";
        file = file_open(compressed.c_str(), mode);
        gzip = file != nullptr;
    }
    if (!file)
        return 0;
    stream_start(stream, file, 0, INT_MAX, gzip);
    if (gzip && !gz_open(stream)) {
        data_close_file(stream);
        return 0;
    }
    return 1;
}

int data_open_into(data_stream* stream, const char* path, const char* mode) {
    data_dir_build();
    if (path[0] != '@')
        return data_open_plain(stream, path, mode);
    const char* name = path + 1;
    if (!data_name_safe(name))
        return 0;
    const bool write = is_write_mode(mode);
    if (write && !home_folder())
        return 0;
    // Writes go to the home folder only; reads try every folder's loose files first.
    const folder_list& folders = data_files.folders;
    for (int i = 0; i < folders.count && !(write && i > 0); i++) {
        std::string full = std::string(folders.paths[i]) + name;
        if (full.size() > name_limit)
            continue;
        if (data_open_plain(stream, full.c_str(), mode))
            return 1;
    }
    if (write)
        return 0;
    const size_t length = strlen(name);
    for (const data_entry& e : data_files.directory->entries) {
        int match = entry_match(e.name, name, length);
        if (!match)
            continue;
        FILE* file = file_open(e.path, "rb");
        if (!file)
            return 0;
        stream_start(stream, file, e.offset, e.size, match == 2);
        if (fseeko(file, e.offset, SEEK_SET) != 0 || (match == 2 && !gz_open(stream))) {
            data_close_file(stream);
            return 0;
        }
        return 1;
    }
    return 0;
}

data_stream* data_open(const char* path, const char* mode) {
    data_stream* stream = static_cast<data_stream*>(malloc(sizeof(data_stream)));
    if (!stream)
        return nullptr;
    if (!data_open_into(stream, path, mode)) {
        free(stream);
        return nullptr;
    }
    return stream;
}

data_stream* data_create(const char* path) {
    std::string target;
    if (path[0] == '@') {
        const char* home = home_folder();
        if (!home || !data_name_safe(path + 1))
            return nullptr;
        target = std::string(home) + (path + 1);
        if (target.size() > name_limit)
            return nullptr;
    } else {
        target = path;
    }
    make_parents(target.c_str());
    file_replace* replace = new file_replace();
    data_stream* stream = static_cast<data_stream*>(malloc(sizeof(data_stream)));
    if (!stream || !file_replace_begin(replace, target.c_str())) {
        free(stream);
        delete replace;
        return nullptr;
    }
    stream_start(stream, replace->file, 0, INT_MAX, false);
    stream->replace = replace;
    return stream;
}

int data_finish(data_stream* stream) {
    if (!stream || !stream->replace)
        return 0;
    stream->file = nullptr;  // the save's own; closed here
    return file_replace_finish(stream->replace);
}

int data_commit(data_stream* stream) {
    if (!stream)
        return 0;
    if (!stream->replace)
        return data_close(stream) == 0 ? 1 : 0;
    stream->file = nullptr;
    const int ok = file_replace_commit(stream->replace);
    delete stream->replace;
    free(stream);
    return ok;
}

int data_close_file(data_stream* stream) {
    if (stream->inflate_ready) {
        inflateEnd(&stream->inflate_state);
        stream->inflate_ready = 0;
    }
    if (stream->replace) {
        // A save closed before its commit is discarded: the old file stays.
        stream->file = nullptr;
        delete stream->replace;  // removes the temporary
        stream->replace = nullptr;
        return 0;
    }
    if (!stream->file)
        return 0;
    // A write that failed earlier must not be reported as a clean close.
    bool failed = ferror(stream->file) != 0;
    if (fclose(stream->file) != 0)
        failed = true;
    stream->file = nullptr;
    return failed ? EOF : 0;
}

int data_close(data_stream* stream) {
    if (!stream)
        return 0;
    int result = data_close_file(stream);
    free(stream);
    return result;
}

int data_rename(const char* from, const char* to) {
    std::string paths[2];
    const char* texts[2] = {from, to};
    for (int i = 0; i < 2; i++) {
        const char* t = texts[i];
        if (t[0] == '@') {
            const char* home = home_folder();
            if (!home || !data_name_safe(t + 1))
                return 0;
            paths[i] = std::string(home) + (t + 1);
            if (paths[i].size() > name_limit)  // a cut name would rename another file
                return 0;
        } else {
            paths[i] = t;
        }
    }
    return rename(paths[0].c_str(), paths[1].c_str()) == 0 ? 1 : 0;
}

void open_home_folder() {
    const char* home = home_folder();
    if (!home)
        return;
    make_parents(home);
    std::string folder = home;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // Everything the child needs is made before the fork.
    char program[] = "xdg-open";
    char* argv[] = {program, folder.data(), nullptr};
    pid_t child = fork();
    if (child == 0) {
        // The grandchild runs the browser opener; the child ends at once so nothing is left
        // to reap later.
        if (fork() == 0) {
            int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
            }
            execvp(program, argv);
            _exit(127);
        }
        _exit(0);
    }
    if (child > 0)
        waitpid(child, nullptr, 0);
}

int check_game_data() {
    if (const char* home = home_folder()) {
        make_parents(home);
        std::string log = std::string(home) + "lastlog.txt";
        if (log.size() > folder_limit - 13)  // "VEXO_LOGFILE=" + path within 1023 characters
            log.resize(folder_limit - 13);
        log_directive(log.c_str());
    }
    for (int i = 0; const char* folder = data_folder(i); i++) {
        std::string path = std::string(folder) + "zzzz.saf";
        FILE* file = file_open(path.c_str(), "rb");
        if (!file)
            continue;
        ripemd160_state state;
        ripemd160_init(&state);
        unsigned char block[256];
        size_t total = 0;
        while (total < 1048576) {
            size_t got = fread(block, 1, sizeof block, file);
            if (got == 0)
                break;
            ripemd160_update(&state, block, got);
            total += got;
        }
        ripemd160_final(&state);
        fclose(file);
        const char* expected = data_files.expected_digest_override;
        if (!expected)
            expected = game_data_digest;
        if (!digest_matches_hex(expected, state.digest))
            continue;
        // The digest covers the first MiB only: a cut or damaged archive must not pass, or the
        // directory would silently drop every member it holds.
        std::vector<saf_listed> members;
        if (!saf_directory(path.c_str(), &members)) {
            log_printf("Damaged game data: the directory of %s does not read whole\n", path.c_str());
            continue;
        }
        log_printf("Game data found in %s\n", folder);
        return 1;
    }
    return 0;
}

void data_reset_for_tests() {
    directory_free();
    for (int i = 0; i < data_files.folders.count; i++)
        free(data_files.folders.paths[i]);
    data_files.folders = {};
}

void data_set_expected_digest_for_tests(const char* hex) { data_files.expected_digest_override = hex; }
