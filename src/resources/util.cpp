/*
 * Provides console output, checked allocation, text pooling, sorting, skin lists and random
 * numbers. Formatted messages pass through console_print, which feeds the log, the ring and the
 * HUD count, while console_expire retires HUD lines by the game clock. Allocation failures end in
 * out_of_memory, so callers of the x functions need no null check. The skin lists hold pooled
 * text, which stays valid when a list is rebuilt. The shared random generators are thin wrappers
 * that run the caller-state functions on the state kept here.
 */
#include "resources/util.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "resources/data_stream.h"

double game_clock = 0.0;
console_ring console;

namespace {

constexpr int mt_words = 624;

// What the common services keep between calls.
struct util_state {
    growable_array string_pool;  // const char*, created on the first intern
    mt_state mt;                 // the shared Mersenne Twister
    uint32_t rand15;             // the 15-bit generator
};
constinit util_state util = {
    .string_pool = {},
    .mt = {.words = {}, .index = 0},
    .rand15 = 1,
};

}  // namespace

// ---- console ----

void console_print(const char* message) {
    size_t length = strlen(message);
    // The message is always an argument, never the format: it may come from a peer or a file.
    if (length > 0 && message[length - 1] == '\n')
        log_printf("%s", message);
    else
        log_printf("%s\n", message);
    char* line = console.lines[console.next];
    // Only the ring copy is cut: a message of 200 characters keeps 127 here, while the log gets
    // all of it.
    size_t keep = length < size_t(console_line_size - 1) ? length : size_t(console_line_size - 1);
    memcpy(line, message, keep);
    line[keep] = 0;
    console.next = (console.next + 1) % console_lines;
    if (console.shown < console_shown_max)
        console.shown++;
    // A new message restarts the wait for all lines on the HUD, not just its own.
    console.expiry = game_clock + 2.0;
}

void console_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // Measuring the length uses up the first argument list, so the real formatting needs a copy.
    // Each list must be ended on every path.
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    std::vector<char> text(size_t(length) + 1);
    vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    console_print(text.data());
}

void console_expire(double now) {
    // At most one line goes per call. With 3 lines and an expiry of 10.0, a call at 10.1 leaves 2
    // lines and sets the expiry to 15.1.
    if (console.shown > 0 && now > console.expiry) {
        console.shown--;
        console.expiry = now + 5.0;
    }
}

void console_clear() { memset(&console, 0, sizeof console); }

// ---- allocation ----

void out_of_memory() {
    platform_fatal_close();
    message_box("Error", "%s", "Out of virtual memory");
    exit(1);
}

void* xmalloc(size_t size) {
    // malloc(0) may legally return NULL; ask for one byte so that NULL always means failure.
    void* block = malloc(size ? size : 1);
    if (!block)
        out_of_memory();
    return block;
}

void* xcalloc(size_t count, size_t size) {
    // Dividing avoids the overflow that multiplying first could cause; the test on size keeps the
    // division from being by zero.
    if (size != 0 && count > SIZE_MAX / size)
        out_of_memory();
    void* block = calloc(count ? count : 1, size ? size : 1);
    if (!block)
        out_of_memory();
    return block;
}

void* xrealloc(void* block, size_t size) {
    // A size of 0 asks for one byte, since realloc to 0 may free the block and return NULL, which
    // would look like a failure.
    void* grown = realloc(block, size ? size : 1);
    if (!grown)
        out_of_memory();
    return grown;
}

char* xstrdup(const char* text) {
    size_t length = strlen(text);
    char* copy = static_cast<char*>(xmalloc(length + 1));
    memcpy(copy, text, length + 1);
    return copy;
}

// ---- string pool ----

namespace {
const char* pooled_text(int32_t index) {
    // The array stores pointers, so the address of an element is a pointer to a pointer.
    return *static_cast<const char**>(growable_array_at(&util.string_pool, index));
}
}  // namespace

const char* string_pool_intern(const char* text) {
    // A null data pointer marks a pool not yet created, so no start-up call is needed.
    if (!util.string_pool.data && !growable_array_init(&util.string_pool, sizeof(const char*)))
        out_of_memory();
    for (int32_t i = 0; i < util.string_pool.count; i++)
        if (strcmp(pooled_text(i), text) == 0)
            return pooled_text(i);
    const char* copy = xstrdup(text);
    // A pool that cannot grow still hands out a usable copy.
    growable_array_append(&util.string_pool, &copy);
    return copy;
}

// ---- heap sort ----

namespace {
void swap_bytes(unsigned char* a, unsigned char* b, size_t size) {
    for (size_t i = 0; i < size; i++) {
        unsigned char t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

void sift_down(unsigned char* base, size_t root, size_t count, size_t size,
               int (*compare)(const void*, const void*)) {
    for (;;) {
        // The children of node r are 2r + 1 and 2r + 2. The larger one is compared with the root,
        // so that a swap leaves it above its sibling.
        size_t child = 2 * root + 1;
        if (child >= count)
            return;
        if (child + 1 < count && compare(base + (child + 1) * size, base + child * size) > 0)
            child++;
        if (compare(base + child * size, base + root * size) <= 0)
            return;
        swap_bytes(base + child * size, base + root * size, size);
        root = child;
    }
}
}  // namespace

void heap_sort(void* base, size_t count, size_t element_size, int (*compare)(const void*, const void*)) {
    if (count < 2)
        return;
    unsigned char* bytes = static_cast<unsigned char*>(base);
    // Nodes from count / 2 on have no children, so building starts at the last parent: with 5
    // elements, nodes 1 and 0 are sifted.
    for (size_t parent = count / 2; parent-- > 0;)
        sift_down(bytes, parent, count, element_size, compare);
    for (size_t heap = count; heap > 1;) {
        heap--;
        // The root is the largest element left and moves to its final place behind the shrinking
        // heap. Equal elements may change their order.
        swap_bytes(bytes, bytes + heap * element_size, element_size);
        sift_down(bytes, 0, heap, element_size, compare);
    }
}

// ---- skin lists ----

namespace {
bool ends_with(const char* text, size_t length, const char* suffix) {
    size_t n = strlen(suffix);
    // The length is tested first, so the subtraction cannot point before the text.
    return length >= n && memcmp(text + length - n, suffix, n) == 0;
}

void append_or_die(growable_array* array, const char* text) {
    if (!growable_array_append(array, &text))
        out_of_memory();
}

void empty_list(growable_array* array) {
    if (!array->data && !growable_array_init(array, sizeof(const char*)))
        out_of_memory();
    // Keeps the storage for reuse. The texts belong to the string pool, so there is nothing to
    // free.
    array->count = 0;
}
}  // namespace

void build_skin_list(growable_array* paths, growable_array* names, const char* prefix) {
    empty_list(paths);
    empty_list(names);
    // Entries are added to both arrays in pairs, which keeps the indices aligned; a failed append
    // ends the program rather than leaving them uneven.
    append_or_die(paths, nullptr);
    append_or_die(names, string_pool_intern("default"));
    size_t prefix_length = strlen(prefix);
    const char* const* list = data_file_names();
    for (size_t i = 0; list && list[i]; i++) {
        const char* name = list[i];
        size_t length = strlen(name);
        if (!ends_with(name, length, ".png") || ends_with(name, length, "_norm.png") ||
            ends_with(name, length, "_spec.png"))
            continue;
        const char* slash = strrchr(name, '/');
        const char* base = slash ? slash + 1 : name;
        size_t base_length = length - size_t(base - name);
        // Room for the prefix and ".png" is required, or the length of the shown name below would
        // wrap around.
        if (base_length < prefix_length + 4 || strncmp(base, prefix, prefix_length) != 0)
            continue;
        std::string path = std::string("@") + name;
        // With the prefix "bike_", "skins/bike_red.png" has a base length of 12, so 12 - 5 - 4 = 3
        // characters remain: "red". The path keeps its directory and becomes
        // "@skins/bike_red.png".
        std::string shown(base + prefix_length, base_length - prefix_length - 4);
        append_or_die(paths, string_pool_intern(path.c_str()));
        append_or_die(names, string_pool_intern(shown.c_str()));
    }
}

// ---- Mersenne Twister ----

namespace {
constexpr int mt_shift = 397;
constexpr uint32_t mt_twist[2] = {0, 0x9908b0df};
}  // namespace

void mt_seed(mt_state* g, uint32_t seed) {
    g->words[0] = seed;
    for (int i = 1; i < mt_words; i++)
        g->words[i] = 1812433253u * (g->words[i - 1] ^ (g->words[i - 1] >> 30)) + uint32_t(i);
    // index counts from 1 so that a zeroed record reads as unseeded.
    g->index = mt_words + 1;
}

uint32_t mt_next(mt_state* g) {
    // Before the first seed the generator runs from the published default seed.
    if (g->index <= 0)
        mt_seed(g, 5489);
    // Seeding leaves the index at 625, so the first draw wraps to 1 and reads word 0.
    if (g->index > mt_words)
        g->index = 1;
    int i = g->index++ - 1;
    uint32_t y = (g->words[i] & 0x80000000u) | (g->words[(i + 1) % mt_words] & 0x7fffffffu);
    // One word is renewed per draw instead of all 624 at once. Indices past the end wrap to words
    // already renewed in this round: word 300 uses word 697 - 624 = 73.
    g->words[i] = g->words[(i + mt_shift) % mt_words] ^ (y >> 1) ^ mt_twist[y & 1];
    y = g->words[i];
    // The tempering changes only the returned value; the stored word must stay untempered for
    // later draws.
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

void random_seed(uint32_t seed) { mt_seed(&util.mt, seed); }

uint32_t random_next() { return mt_next(&util.mt); }

// ---- the 15-bit generator ----

int rand15_next(uint32_t* state) {
    *state = *state * 214013u + 2531011u;
    // From state 1 the new state is 2745024, and its upper bits give 41.
    return int((*state >> 16) & 0x7fff);
}

int rand15() { return rand15_next(&util.rand15); }

void srand15(uint32_t seed) { util.rand15 = seed; }

// ---- names ----

char* replace_suffix(const char* text, const char* suffix, const char* replacement) {
    size_t length = strlen(text);
    size_t suffix_length = strlen(suffix);
    if (length < suffix_length || memcmp(text + length - suffix_length, suffix, suffix_length) != 0)
        return nullptr;
    // Turning "plate.png" into "plate_norm.png" keeps a stem of 5 characters. The caller frees the
    // result.
    size_t stem = length - suffix_length;
    size_t replacement_length = strlen(replacement);
    char* result = static_cast<char*>(xmalloc(stem + replacement_length + 1));
    memcpy(result, text, stem);
    memcpy(result + stem, replacement, replacement_length + 1);
    return result;
}
