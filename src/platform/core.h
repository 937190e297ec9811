// Platform core: the log file and the debug level, options from VEXO_OPTIONS, the clock,
// growable arrays, interned strings and loose name comparison. None of it needs a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The platform library's banner, logged when the log file opens.
inline constexpr const char* platform_banner = "VEXO 0.31";

// Appends one printf-formatted message (it brings its own line end) to the log with the
// "[h:mm:ss.hh] " prefix. The first call of the run opens the log; a first message that begins
// with "VEXO_LOGFILE=" is the directive naming the log file and is not itself logged or formatted.
// The log is a regular file or a character device (/dev/null), never a FIFO or folder; a log
// that cannot be opened or written is said once a run on standard error. Returns the flush
// result, or 0 when no log file is open. Safe from any thread.
int log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The game's log directive: "VEXO_LOGFILE=" + path as the first message, without formatting.
int log_directive(const char* path);

// Logs "Error: %s\n" and keeps a copy of the text as the last error.
void log_error(const char* text);

// The text of the most recent log_error, "Unknown" before any.
const char* last_error_text();

// How much the subsystems log: 0 normally, 1 with "--debug", 2 with "--super-debug" (set by the
// shell from the command line).
extern int debug_level;

// 1, 0 or the default, from "[name:yes]"/"on]" or "no]"/"off]" in VEXO_OPTIONS.
int option_bool(const char* name, int default_value);

// A decimal integer from "[name:N]" in VEXO_OPTIONS, or the default.
int option_int(const char* name, int default_value);

// The platform clock: milliseconds since program start split into seconds and microseconds.
int time_now(int32_t* seconds, int32_t* microseconds);

// The platform clock in milliseconds since program start.
int32_t time_ms();

// Sleeps for a relative time: the system sleep for all but the last millisecond, then yields
// until the deadline on the platform clock.
void time_sleep(int32_t seconds, int32_t microseconds);

// A list of fixed-size elements stored back to back; capacity starts at 16 and doubles.
struct growable_array {
    void* data;
    int32_t capacity;
    int32_t count;
    int32_t element_size;
};

// Makes an empty array with room for 16 elements; 0 when out of memory.
int growable_array_init(growable_array* array, int32_t element_size);

// Appends a copy of the element (zero-filled when element is NULL); 0 when it cannot grow.
int growable_array_append(growable_array* array, const void* element);

// The element at index, or NULL outside 0..count-1.
void* growable_array_at(const growable_array* array, int32_t index);

// Shrinks the block to count elements and hands it over; the array is left empty.
void* growable_array_trim(growable_array* array);

// Frees the elements' block and empties the array.
void growable_array_free(growable_array* array);

// The shared, never-freed copy of a text; NULL when out of memory.
const char* string_intern(const char* text);

// printf into a new text, however long (text from outside goes in only as an argument).
std::string text_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf onto the end of a text.
void text_append_printf(std::string* text, const char* format, ...) __attribute__((format(printf, 2, 3)));

// 0 when two names are equal with case folded and white space or '_' read as a blank.
int name_compare_loose(const char* a, const char* b);

// The value of a hexadecimal digit (either case), -1 for any other character.
int hex_digit(char c);

// Registers a function that closes a device (window, audio) before a fatal exit.
void platform_on_fatal(void (*close_function)());

// Runs the registered close functions (each once), newest first.
void platform_fatal_close();

// Modal message box with an OK button; the text (cut at 1,023 characters) also goes to
// standard error and the log. The option "message-box:no" leaves the box out, and so does a
// program that installed no display for it (the headless tools).
void message_box(const char* title, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Installs the function that shows a message box on the screen (the window layer's); NULL
// leaves the boxes out.
void message_box_set_display(void (*show)(const char* title, const char* text));

// Test seams: replace the millisecond clock (NULL restores it), forget the log and options.
void time_set_source_for_tests(int32_t (*milliseconds)());
void log_reset_for_tests();
void options_reset_for_tests();
