/*
 * Supplies the process-wide services other code calls without set-up: a log opened on first use,
 * options from the environment, a millisecond clock, growable arrays, interned strings, message
 * boxes and a list of close functions for a fatal exit. The log, options, interned list and close
 * list each keep a static state object with its own mutex. The first log message settles where the
 * log goes, so a directive naming the file has to come before any other logging. Log lines are
 * stamped from the same clock that tests can replace. Message boxes reach standard error and the
 * log before the optional display is tried.
 */
#include "platform/core.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sched.h>
#include <string>
#include <thread>

#include "platform/files.h"

namespace {

// ---- clock ----

int64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The seconds are widened before the multiplication, and the nanoseconds are truncated: 2 s
    // and 1,999,999 ns give 2001 ms.
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The platform clock.
struct clock_state {
    // Taken at static initialisation so that the clock counts from program start.
    const int64_t origin = monotonic_ms();
    std::atomic<int32_t (*)()> source{nullptr};  // a test's replacement, NULL for the real one
};
// Needs run-time initialisation because the origin is read from the system, unlike the constinit
// states below, which are ready before any constructor runs.
clock_state platform_clock;

// ---- log ----

// The log file; every field is guarded by the mutex.
struct log_state {
    std::mutex mutex;
    bool initialised = false;  // the first message has decided the file
    FILE* file = nullptr;
    bool failure_said = false;  // a log that cannot be written was reported on standard error
    char path[1024] = "";       // the log file's path, for that report
    char last_error[256] = "Unknown";
};
constinit log_state logger;

constexpr char directive_prefix[] = "VEXO_LOGFILE=";
// sizeof counts the terminating zero, so one is taken off, leaving 13 characters to compare and
// skip.
constexpr size_t directive_length = sizeof(directive_prefix) - 1;

// Says once a run, on standard error, that the log cannot be written; the caller holds the mutex.
void log_failure_locked(const char* path, int error) {
    if (logger.failure_said)
        return;
    logger.failure_said = true;
    fprintf(stderr, "Can't write the log file \"%s\": %s\n", path, strerror(error));
}

// Writes one prefixed line; the caller holds the log's mutex.
int log_write_locked(const char* text, size_t length) {
    if (!logger.file)
        return 0;
    int32_t s, us;
    time_now(&s, &us);
    char prefix[48];
    // Hours are not wrapped at 24, and the last field is hundredths of a second: 3725 s and 340000
    // us print as "[1:02:05.34] ".
    int n = snprintf(prefix, sizeof prefix, "[%d:%02d:%02d.%02d] ", int(s / 3600), int(s / 60 % 60),
                     int(s % 60), int(us / 10000));
    bool written = fwrite(prefix, 1, size_t(n), logger.file) == size_t(n);
    // The write stands before "&& written" so that the text is still attempted after a failed
    // prefix.
    written = fwrite(text, 1, length, logger.file) == length && written;
    // Flushing every line keeps it from being lost in a later crash and brings a full disk to
    // light here.
    int result = fflush(logger.file);
    if (!written || result != 0) {
        log_failure_locked(logger.path, errno);
        // The stream's error flag is sticky; clearing it leaves the file open for the next message
        // to try afresh.
        clearerr(logger.file);
    }
    return result;
}

int log_write_locked(const char* text) { return log_write_locked(text, strlen(text)); }

// The first call of the run: decides the log file. Returns true when the message was the directive.
bool log_open_locked(const char* first_text) {
    // Set before anything can fail, so the choice is made once: with neither the variable nor a
    // directive, the run stays without a log.
    logger.initialised = true;
    // The environment variable wins over the directive. A directive is still reported as one, so
    // its text is not logged as a message.
    const char* env = getenv("VEXO_LOGFILE");
    bool directive = strncmp(first_text, directive_prefix, directive_length) == 0;
    std::string path;
    if (env)
        path = env;
    else if (directive)
        path = first_text + directive_length;
    else
        return false;
    const char* mode = "w";
    // Leading '>' characters choose the mode and are then stripped: ">>run.log" appends to
    // run.log, while ">run.log" and "run.log" both start it afresh.
    size_t skip = 0;
    if (path.compare(0, 2, ">>") == 0)
        mode = "a";
    while (skip < path.size() && path[skip] == '>')
        skip++;
    path.erase(0, skip);
    if (path.empty())
        return directive;
    // Never a FIFO or folder: opening a FIFO with no reader would wait for ever.
    logger.file = file_open_or_device(path.c_str(), mode);
    // Saved at once, since later library calls may change errno before it is reported.
    const int error = errno;
    snprintf(logger.path, sizeof logger.path, "%s", path.c_str());
    if (!logger.file) {
        log_failure_locked(logger.path, error);
        return directive;
    }
    std::string opened = "Logfile \"" + path + "\" opened\n";
    // These lines go through the locked writer because log_printf would take the mutex this thread
    // already holds.
    log_write_locked(opened.c_str());
    log_write_locked((std::string(platform_banner) + "\n").c_str());
    return directive;
}

// ---- options ----

// VEXO_OPTIONS, read once on the first look-up.
struct options_state {
    std::mutex mutex;
    bool fetched = false;
    std::string text;
};
options_state options;

// The text right after "[name:" in the options, or NULL.
const char* option_find(const char* name) {
    std::lock_guard lock(options.mutex);
    if (!options.fetched) {
        const char* env = getenv("VEXO_OPTIONS");
        options.text = env ? env : "";
        options.fetched = true;
    }
    char key[80];
    // The name is cut at 60 characters, so the key fits its buffer. The bracket and colon make the
    // match exact: "[box:" is not found inside "[message-box:yes]".
    snprintf(key, sizeof key, "[%.60s:", name);
    const char* hit = strstr(options.text.c_str(), key);
    // The result points into the stored text and outlives the lock; the text stays put after the
    // first fetch until the test reset clears it.
    return hit ? hit + strlen(key) : nullptr;
}

// ---- interning ----

struct intern_node {
    intern_node* next;
    // The text runs on past this one-element array into extra room that string_intern allocates
    // with the node.
    char text[1];
};
// The interned texts, a sorted list.
struct intern_state {
    std::mutex mutex;
    intern_node* head = nullptr;
};
constinit intern_state interned;

// ---- fatal close ----

// The close functions run before a fatal exit.
struct fatal_state {
    std::mutex mutex;
    void (*closers[8])() = {};
    int count = 0;
};
constinit fatal_state fatal;

// Folds ASCII letters alone and ignores the locale; bytes above 127 pass through unchanged.
unsigned char loose_fold(unsigned char c) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '_')
        return ' ';
    if (c >= 'A' && c <= 'Z')
        return c + ('a' - 'A');
    return c;
}

}  // namespace

int debug_level = 0;

int log_printf(const char* format, ...) {
    std::lock_guard lock(logger.mutex);
    if (!logger.initialised) {
        // The raw format is examined before any argument is used, so a directive's path may
        // contain percent signs.
        if (log_open_locked(format))
            return 0;
    }
    if (!logger.file)
        return 0;
    char buffer[4096];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return 0;
    // vsnprintf returns the full length even when it cuts the text: 4095 characters still fit
    // beside the terminator, 4096 take the long way.
    if (size_t(n) < sizeof buffer)
        return log_write_locked(buffer, size_t(n));
    // A long message: format it again into a block of its own size.
    std::string big(size_t(n) + 1, '\0');
    // The first pass used up the argument list, so it is started again.
    va_start(args, format);
    vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    return log_write_locked(big.data(), size_t(n));
}

namespace {

// Formats onto the end of text; args is read twice when the text outgrows the stack buffer.
void append_formatted(std::string* text, const char* format, va_list args) {
    char buffer[1024];
    va_list again;
    // Copied before the first pass, because a va_list cannot be read again once vsnprintf has used
    // it.
    va_copy(again, args);
    const int n = vsnprintf(buffer, sizeof buffer, format, args);
    if (n >= 0 && size_t(n) < sizeof buffer) {
        text->append(buffer, size_t(n));
    } else if (n >= 0) {
        const size_t at = text->size();
        // The extra byte holds the terminator and is dropped afterwards: 5 characters plus 2000
        // new ones grow to 2006, then settle at 2005.
        text->resize(at + size_t(n) + 1);
        vsnprintf(text->data() + at, size_t(n) + 1, format, again);
        text->resize(at + size_t(n));
    }
    va_end(again);
}

}  // namespace

std::string text_printf(const char* format, ...) {
    std::string text;
    va_list args;
    va_start(args, format);
    append_formatted(&text, format, args);
    va_end(args);
    return text;
}

void text_append_printf(std::string* text, const char* format, ...) {
    va_list args;
    va_start(args, format);
    append_formatted(text, format, args);
    va_end(args);
}

int log_directive(const char* path) {
    std::lock_guard lock(logger.mutex);
    // Once any message has decided the log, a later directive is ignored; the result is 0 either
    // way.
    if (logger.initialised)
        return 0;
    std::string text = std::string(directive_prefix) + path;
    log_open_locked(text.c_str());
    return 0;
}

void log_error(const char* text) {
    // Logged before the lock is taken, since log_printf locks the same non-recursive mutex.
    log_printf("Error: %s\n", text);
    std::lock_guard lock(logger.mutex);
    snprintf(logger.last_error, sizeof logger.last_error, "%s", text);
}

const char* last_error_text() { return logger.last_error; }

int option_bool(const char* name, int default_value) {
    const char* value = option_find(name);
    if (!value)
        return default_value;
    // The closing bracket is part of the comparison, so the whole value has to match: "yes]"
    // counts, "yesterday]" gets the warning and the default.
    if (!strncmp(value, "yes]", 4) || !strncmp(value, "on]", 3))
        return 1;
    if (!strncmp(value, "no]", 3) || !strncmp(value, "off]", 4))
        return 0;
    log_printf("unrecognized setting for %s\n", name);
    return default_value;
}

int option_int(const char* name, int default_value) {
    const char* value = option_find(name);
    if (!value)
        return default_value;
    char* end = nullptr;
    errno = 0;
    long v = strtol(value, &end, 10);
    // Only a value with no leading number is refused; parsing stops at the first character that is
    // not a digit, so "12abc]" gives 12.
    if (end == value) {
        log_printf("unrecognized setting for %s\n", name);
        return default_value;
    }
    // Clamped before the cast where long is wider than int: 3000000000 becomes 2147483647.
    if (v > INT_MAX)
        v = INT_MAX;
    if (v < INT_MIN)
        v = INT_MIN;
    return int(v);
}

int32_t time_ms() {
    if (auto source = platform_clock.source.load())
        return source();
    return int32_t(monotonic_ms() - platform_clock.origin);
}

int time_now(int32_t* seconds, int32_t* microseconds) {
    // One reading feeds both parts so that they agree: 12345 ms gives 12 s and 345000 us.
    int32_t ms = time_ms();
    *seconds = ms / 1000;
    *microseconds = (ms % 1000) * 1000;
    return 1;
}

void time_sleep(int32_t seconds, int32_t microseconds) {
    int32_t start_s, start_us;
    time_now(&start_s, &start_us);
    int64_t ms = int64_t(seconds) * 1000 + microseconds / 1000;
    // The last millisecond is left to the yield loop because a system sleep may overrun: 20 ms
    // sleeps 19. A request of 1 ms is slept whole, and anything shorter just yields.
    int64_t sleep_ms = ms >= 2 ? ms - 1 : ms;
    if (sleep_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
    // The deadline counts from the time read before the sleep, so time already slept is included.
    int64_t deadline_s = int64_t(start_s) + seconds;
    int64_t deadline_us = int64_t(start_us) + microseconds;
    // One carry is enough while microseconds is below a million: 900000 + 300000 becomes one more
    // second and 200000.
    if (deadline_us > 1000000) {
        deadline_us -= 1000000;
        deadline_s += 1;
    }
    for (;;) {
        int32_t s, us;
        time_now(&s, &us);
        if (s > deadline_s || (s == deadline_s && us >= deadline_us))
            return;
        sched_yield();
    }
}

int growable_array_init(growable_array* array, int32_t element_size) {
    array->data = malloc(size_t(16) * size_t(element_size));
    array->capacity = array->data ? 16 : 0;
    array->count = 0;
    array->element_size = element_size;
    return array->data != nullptr;
}

int growable_array_append(growable_array* array, const void* element) {
    if (array->count == array->capacity) {
        // A capacity of 0, left by a failed init, a trim or a free, starts again at 16;
        // element_size survives all three.
        int32_t capacity = array->capacity ? array->capacity : 16;
        if (array->capacity) {
            if (capacity > INT32_MAX / 2)
                return 0;
            capacity *= 2;
        }
        size_t bytes = size_t(capacity) * size_t(array->element_size);
        void* grown = realloc(array->data, bytes);
        // A failed realloc leaves the old block alone, so the array keeps its elements and stays
        // usable.
        if (!grown)
            return 0;
        array->data = grown;
        array->capacity = capacity;
    }
    char* slot = static_cast<char*>(array->data) + size_t(array->count) * size_t(array->element_size);
    if (element)
        memcpy(slot, element, size_t(array->element_size));
    else
        memset(slot, 0, size_t(array->element_size));
    array->count++;
    return 1;
}

void* growable_array_at(const growable_array* array, int32_t index) {
    if (index < 0 || index >= array->count)
        return nullptr;
    // The pointer holds until an append has to grow the array, which may move the block.
    return static_cast<char*>(array->data) + size_t(index) * size_t(array->element_size);
}

// The caller owns the returned block and releases it with free. An empty array hands over its
// block unshrunk, and a failed shrink hands over the original.
void* growable_array_trim(growable_array* array) {
    void* data = array->data;
    if (array->count > 0) {
        void* trimmed = realloc(data, size_t(array->count) * size_t(array->element_size));
        if (trimmed)
            data = trimmed;
    }
    array->data = nullptr;
    array->capacity = array->count = 0;
    return data;
}

void growable_array_free(growable_array* array) {
    free(array->data);
    array->data = nullptr;
    array->capacity = array->count = 0;
}

const char* string_intern(const char* text) {
    std::lock_guard lock(interned.mutex);
    // Holding the address of the link, not the node, makes insertion at the head the same as
    // anywhere else. Equal texts yield the same pointer, so callers may compare pointers.
    intern_node** link = &interned.head;
    while (*link) {
        int c = strcmp((*link)->text, text);
        if (c == 0)
            return (*link)->text;
        if (c > 0)
            break;
        link = &(*link)->next;
    }
    size_t length = strlen(text);
    // The node's size already includes one text byte, which covers the terminator.
    auto* node = static_cast<intern_node*>(malloc(sizeof(intern_node) + length));
    if (!node)
        return nullptr;
    memcpy(node->text, text, length + 1);
    node->next = *link;
    *link = node;
    return node->text;
}

int name_compare_loose(const char* a, const char* b) {
    for (;; a++, b++) {
        unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        // The end is tested before folding, so a name that is a prefix of the other sorts first.
        // Blanks count one by one: "Big_Jump" equals "big jump" but not "big  jump".
        if (!ca || !cb)
            return int(ca) - int(cb);
        ca = loose_fold(ca);
        cb = loose_fold(cb);
        if (ca != cb)
            return int(ca) - int(cb);
    }
}

void platform_on_fatal(void (*close_function)()) {
    std::lock_guard lock(fatal.mutex);
    // The table holds eight functions; further registrations are ignored.
    if (fatal.count < 8)
        fatal.closers[fatal.count++] = close_function;
}

void platform_fatal_close() {
    void (*closers[8])();
    int count;
    {
        // The list is copied and emptied under the lock but run outside it, so a close function
        // may itself register or call this again without deadlock or a second run.
        std::lock_guard lock(fatal.mutex);
        count = fatal.count;
        memcpy(closers, fatal.closers, sizeof closers);
        fatal.count = 0;
    }
    while (count > 0)
        closers[--count]();
}

void time_set_source_for_tests(int32_t (*milliseconds)()) { platform_clock.source.store(milliseconds); }

void log_reset_for_tests() {
    std::lock_guard lock(logger.mutex);
    if (logger.file)
        fclose(logger.file);
    logger.file = nullptr;
    logger.initialised = false;
    logger.failure_said = false;
    logger.path[0] = 0;
    snprintf(logger.last_error, sizeof logger.last_error, "Unknown");
}

void options_reset_for_tests() {
    std::lock_guard lock(options.mutex);
    options.fetched = false;
    options.text.clear();
}

namespace {
// How message boxes reach the screen.
struct message_box_state {
    void (*display)(const char* title, const char* text) = nullptr;  // NULL: no box
};
constinit message_box_state message_boxes;
}  // namespace

void message_box_set_display(void (*show)(const char* title, const char* text)) {
    message_boxes.display = show;
}

void message_box(const char* title, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    size_t length = strlen(text);
    const char* end = length && text[length - 1] == '\n' ? "" : "\n";
    fprintf(stderr, "%s: %s%s", title, text, end);
    log_printf("%s: %s%s", title, text, end);
    // The display comes last, so the text is already in the log while a modal box waits.
    if (message_boxes.display && option_bool("message-box", 1))
        message_boxes.display(title, text);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
