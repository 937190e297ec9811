// Files opened and saved safely: opening that never waits on a FIFO or device, and saves that
// replace a file's whole content in one step, safe between threads and between processes.
//
// Every file the game or its tools rewrite (the data tools' output, track files, terrain,
// screenshots, and later settings, lines files, results, demos and editor saves) goes through
// file_replace or file_write_atomic. A save:
//   - writes to a temporary created exclusively (O_EXCL) beside the target, in the same folder
//     so that the final rename stays on one file system: "<name>.<8 hex digits>.tmp";
//   - flushes it and syncs it to the disk, then renames it over the target in one step.
// Readers see the old file or the new one, never a part. Two writers of the same file (two
// processes, or two threads) each write their own temporary, so neither can spoil the other's:
// the file ends as one of them wrote it, whole. A failure at any step (open, write, flush,
// sync, rename) removes only this writer's own temporary and leaves the old file as it was.
// Folders are not created: the caller makes the target's folder first.
//
// One file:
//     if (!file_write_atomic(path, bytes, size)) report the failure;
// Streaming, for a writer that produces its bytes piece by piece:
//     file_replace r;
//     if (!file_replace_begin(&r, path)) report;   // r.file is open for writing
//     fwrite(..., r.file); fprintf(r.file, ...);
//     if (!file_replace_commit(&r)) report;         // or file_replace_abandon(&r) to discard
// Several files that belong together (a save of many parts): write each and
// file_replace_finish it; only when every one finished, commit each; on any failure abandon
// the rest. A record that goes out of scope before its commit is abandoned.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Opens path with an fopen mode ("r", "rb", "w", "a+", ...) only when it is a regular file. It
// never waits: a FIFO (whose plain open would block until a writer comes), socket, device or
// folder is refused at once. NULL on failure with errno set (EINVAL for a file of the wrong kind).
FILE* file_open(const char* path, const char* mode);

// The same, also taking a character device such as /dev/null or a terminal (for the log).
FILE* file_open_or_device(const char* path, const char* mode);

// One file being replaced: its temporary while it is written, the target it will replace.
struct file_replace {
    FILE* file = nullptr;   // the temporary, open for writing until finished or ended
    std::string path;       // the target
    std::string temporary;  // the temporary's path while it exists, else empty
    bool failed = false;    // a step failed: the save can no longer be committed
    file_replace() = default;
    file_replace(const file_replace&) = delete;
    file_replace& operator=(const file_replace&) = delete;
    ~file_replace();  // abandons a save that was not committed
};

// Starts replacing path: creates a fresh temporary beside it (with the target's permission
// bits when the target exists) and opens it for writing; 1 on success, 0 with errno set.
int file_replace_begin(file_replace* r, const char* path);
// Flushes the temporary, syncs it to the disk and closes it, keeping it for the commit; 1 when
// every write reached the file, 0 (the temporary removed) otherwise. Repeating it does nothing.
int file_replace_finish(file_replace* r);
// Finishes the temporary if still open, then renames it over the target; 1 on success, 0 (the
// temporary removed, the target as it was) on failure, errno set.
int file_replace_commit(file_replace* r);
// Closes and removes the temporary; the target is left as it was. Safe to repeat.
void file_replace_abandon(file_replace* r);

// Replaces the whole content of path with size bytes through file_replace; 1 on success, 0
// (the old file kept, no temporary left) with errno set on failure.
int file_write_atomic(const char* path, const void* bytes, size_t size);

// Test seam: saves of files whose name (the part after the last '/') is name fail to begin, as
// an unwritable folder would make them; NULL ends it.
void file_replace_refuse_for_tests(const char* name);
