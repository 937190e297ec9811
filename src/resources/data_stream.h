// Data streams: plain files, gzip files and ".saf" archive members read through one record
// with one character of push-back, the scanf-style scanner, and the data folders that
// resolve "@" data names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <zlib.h>

struct file_replace;

// One open data file. Owned by the caller from data_open to data_close.
struct data_stream {
    FILE* file;
    file_replace* replace;    // a save's temporary (data_create), NULL for other streams
    int32_t base;             // offset of the data inside the file (an archive member's start)
    int32_t limit;            // bytes that may be read (INT_MAX unless an uncompressed member)
    int32_t position;         // bytes delivered so far (decompressed bytes for gzip)
    int32_t pushback;         // pending character 0..255, or -1
    int32_t gzip;             // 1 when the data goes through raw inflate
    int32_t compressed_size;  // compressed bytes available to this stream
    int32_t compressed_read;  // compressed bytes taken from the file so far
    int32_t at_end;           // inflate reached the end (or an error) of the compressed data
    int32_t inflate_ready;    // the inflate state was initialised and must be ended
    z_stream inflate_state;
    unsigned char input_buffer[16384];
    unsigned char window[1024];
    unsigned char* read_pointer;  // next undelivered byte in window
};

// ---- reading and writing an open stream ----

// data_getc beyond its inline fast path (the push-back, plain files, refilling the window).
int data_getc_slow(data_stream* stream);
// The next character 0..255 (push-back first), or -1 at the end. Inline for the common case of
// a byte already waiting in a gzip stream's window.
inline int data_getc(data_stream* stream) {
    if (stream->pushback < 0 && stream->read_pointer < stream->inflate_state.next_out &&
        stream->position < stream->limit) {
        stream->position++;
        return *stream->read_pointer++;
    }
    return data_getc_slow(stream);
}
// The next character without consuming it, or -1 at the end.
int data_peek(data_stream* stream);
// Reads a line of at most size - 1 bytes (keeping its '\n'); NULL when nothing was read or size < 1.
char* data_gets(data_stream* stream, char* buffer, int size);
// Reads up to count bytes (bounded by the limit); returns the bytes delivered.
int data_read(data_stream* stream, void* buffer, int count);
// Writes one byte; 1 on success.
int data_putc(data_stream* stream, int byte);
// Writes a text; the C library's fputs result.
int data_puts(data_stream* stream, const char* text);
// Writes count bytes; returns the bytes written.
int data_write(data_stream* stream, const void* buffer, int count);
// Writes formatted text; the C library's vfprintf result.
int data_printf(data_stream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Flushes the file; the C library's fflush result.
int data_flush(data_stream* stream);
// Moves an uncompressed stream to 0 <= position < limit; 1 on success, 0 otherwise (always for gzip).
int data_seek(data_stream* stream, int32_t position);
// The game's scanf: returns the assignments made, or -1 (see the scanner's rules).
int data_scanf(data_stream* stream, const char* format, ...);
// One "%d" conversion; INT_MIN when it did not assign.
int data_read_int(data_stream* stream);
// Skips white space and following lines that begin with '#' (and hold more than the '#').
int data_skip_comments(data_stream* stream);

// Parses the gzip header and starts raw inflate; 1 on success (used by the opening functions).
int gz_open(data_stream* stream);

// ---- data folders and opening ----

// One file of the data directory: a loose file or an archive member.
struct data_entry {
    const char* path;  // the file to open (the archive for a member)
    const char* name;  // the data name relative to its data folder (what follows '@')
    int32_t offset;    // where the data starts in the file (0 for loose files)
    int32_t size;      // bytes of data
    int32_t priority;  // folder index for loose files; folder count + archive ordinal for members
};

// The index-th data folder (ending in '/'), NULL outside the list. Folder 0 is the home folder:
// $XDG_DATA_HOME/Ruttmore/ when XDG_DATA_HOME is absolute, else ~/.local/share/Ruttmore/ with
// the home from HOME or, without it, the password database. When no home can be found the
// list holds only the game data and nothing is written.
const char* data_folder(int index);
// a + b in a fresh malloc'd text, '\' turned into '/' and runs of '/' collapsed; NULL on NULL input.
char* path_join(const char* a, const char* b);
// Builds the sorted directory of loose files and archive members once; 1 on success.
int data_dir_build();
// The distinct data names, sorted, NULL-terminated.
const char* const* data_file_names();
// The directory's entries in sorted order (name, then priority); count receives their number.
const data_entry* data_directory_entries(int* count);
// 1 when a data name (the text after '@') is safe: not empty, no ".." segment, leading '/', '\'
// or control byte.
int data_name_safe(const char* name);
// Opens a data name ("@...") or a plain path with an fopen mode; NULL on failure.
data_stream* data_open(const char* path, const char* mode);
// The same into a caller's record; 1 on success.
int data_open_into(data_stream* stream, const char* path, const char* mode);
// Opens a plain path (creating parent folders for writes, '~' backups, ".gz" retry); 1 on success.
int data_open_plain(data_stream* stream, const char* path, const char* mode);
// Ends inflate, closes the file and frees the record; returns 0, or EOF when the close or an
// earlier write failed. On a stream from data_create it discards the save (returning 0): the
// temporary is removed and the old file stays.
int data_close(data_stream* stream);
// Opens a data name ("@...": in the home folder) or a plain path for a save that replaces its
// whole content (creating the folders on the way): writes go to a temporary of this save's own
// beside the file until data_commit renames it into place (see platform/files.h). NULL when
// the temporary cannot be made.
data_stream* data_create(const char* path);
// Flushes, syncs and closes a data_create stream's temporary, keeping it for data_commit (for
// saves of several files that must all be written before any is renamed); nothing may be
// written after it. 1 when every write reached the file, 0 (the temporary removed) otherwise.
int data_finish(data_stream* stream);
// Finishes a data_create stream if need be, renames its temporary over the file and frees the
// stream; 1 on success, 0 (the old file kept, no temporary left) on any failure. On another
// stream it is data_close, 1 when that returns 0.
int data_commit(data_stream* stream);
// The same without freeing the record; the C library's fclose result (EOF on a write error).
int data_close_file(data_stream* stream);
// Renames a file; "@" names refer to the home folder (data folder 0). 1 on success.
int data_rename(const char* from, const char* to);
// Creates data folder 0 and opens it in the desktop's file browser.
void open_home_folder();
// Sets the log file to the home folder's "lastlog.txt" and looks for "zzzz.saf" with the
// expected digest in every data folder whose directory also reads whole; 1 (and the folder
// logged) when one does.
int check_game_data();

// The expected digest of the first MiB of "zzzz.saf", as 40 lowercase hex digits.
extern const char* const game_data_digest;

// Test seams: forget the folder list and the directory so that the next use rebuilds them;
// make check_game_data expect another digest (NULL restores game_data_digest).
void data_reset_for_tests();
void data_set_expected_digest_for_tests(const char* hex);
