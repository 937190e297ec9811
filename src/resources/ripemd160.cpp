/*
 * Turns a message of any length into a 20-byte digest and compares such a digest with hex text. A
 * caller runs ripemd160_init, then ripemd160_update as often as it likes, then ripemd160_final;
 * how the message is split between updates does not change the result. Full blocks go through
 * ripemd160_compress, which mixes them into the five chaining words, while a remainder waits in
 * the state's block. All progress lives in the caller's state, so separate digests do not disturb
 * each other.
 */
#include "resources/ripemd160.h"

#include <cstring>
#include <utility>

namespace {

// n must lie in 1..31, since a shift by 32 is undefined; the callers pass 10 or a table entry from
// 5 to 15.
inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The five nonlinear functions, selected by round 0..4 (a constant, so each step inlines its own).
template <int round>
inline uint32_t f(uint32_t x, uint32_t y, uint32_t z) {
    if constexpr (round == 0) return x ^ y ^ z;
    else if constexpr (round == 1) return (x & y) | (~x & z);
    else if constexpr (round == 2) return (x | ~y) ^ z;
    else if constexpr (round == 3) return (x & z) | (y & ~z);
    else return x ^ (y | ~z);
}

// Message word order and rotation amounts of the left and right lines.
constexpr unsigned char word_left[80] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8,
    3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12,
    1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2,
    4, 0, 5, 9, 7, 12, 2, 10, 14, 1, 3, 8, 11, 6, 15, 13};
// Each row of 16 serves one round and names every message word exactly once, as in the left table.
constexpr unsigned char word_right[80] = {
    5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12,
    6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2,
    15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13,
    8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14,
    12, 15, 10, 4, 1, 5, 8, 7, 6, 2, 13, 14, 0, 3, 9, 11};
constexpr unsigned char shift_left[80] = {
    11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8,
    7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12,
    11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5,
    11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12,
    9, 15, 5, 11, 6, 8, 13, 12, 5, 12, 13, 14, 11, 8, 5, 6};
constexpr unsigned char shift_right[80] = {
    8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6,
    9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11,
    9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5,
    15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8,
    8, 5, 12, 9, 12, 5, 14, 6, 8, 13, 6, 5, 15, 13, 11, 11};
constexpr uint32_t constant_left[5] = {0x00000000, 0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xa953fd4e};
constexpr uint32_t constant_right[5] = {0x50a28be6, 0x5c4dd124, 0x6d703ef3, 0x7a6d76e9, 0x00000000};

// Building words from single bytes gives the same result on any host byte order and needs no
// alignment: 01 02 03 04 becomes 0x04030201.
void compress_block(ripemd160_state* state, const unsigned char* block) {
    uint32_t words[16];
    for (int i = 0; i < 16; i++) {
        const unsigned char* p = block + 4 * i;
        words[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    ripemd160_compress(state, words);
}

}  // namespace

void ripemd160_init(ripemd160_state* state) {
    std::memset(state, 0, sizeof *state);
    state->h[0] = 0x67452301;
    state->h[1] = 0xefcdab89;
    state->h[2] = 0x98badcfe;
    state->h[3] = 0x10325476;
    state->h[4] = 0xc3d2e1f0;
}

namespace {

// The five working words of one line.
struct line_state {
    uint32_t a, b, c, d, e;
};

// Step j of both lines; j is a constant, so the tables fold into immediates.
template <int j>
inline void step(line_state& l, line_state& r, const uint32_t* words) {
    // Sixteen steps share a function and a constant: step 37 belongs to round 2.
    constexpr int round = j / 16;
    uint32_t t = rol(l.a + f<round>(l.b, l.c, l.d) + words[word_left[j]] + constant_left[round], shift_left[j]) + l.e;
    // The words move along by one place. Each is copied before it is overwritten, so the order of
    // these assignments matters.
    l.a = l.e; l.e = l.d; l.d = rol(l.c, 10); l.c = l.b; l.b = t;
    // The right line takes the functions in reverse, 4 - round: in round 0 it uses function 4
    // while the left line uses function 0.
    t = rol(r.a + f<4 - round>(r.b, r.c, r.d) + words[word_right[j]] + constant_right[round], shift_right[j]) + r.e;
    r.a = r.e; r.e = r.d; r.d = rol(r.c, 10); r.c = r.b; r.b = t;
}

template <int... j>
inline void all_steps(line_state& l, line_state& r, const uint32_t* words, std::integer_sequence<int, j...>) {
    (step<j>(l, r, words), ...);
}

}  // namespace

void ripemd160_compress(ripemd160_state* state, const uint32_t words[16]) {
    line_state l{state->h[0], state->h[1], state->h[2], state->h[3], state->h[4]};
    // Both lines start from the same chaining words and stay independent until they are added
    // together below.
    line_state r = l;
    all_steps(l, r, words, std::make_integer_sequence<int, 80>{});
    // Held back in t because the old h[0] is still needed for h[4]; each other word is read before
    // it is replaced.
    uint32_t t = state->h[1] + l.c + r.d;
    state->h[1] = state->h[2] + l.d + r.e;
    state->h[2] = state->h[3] + l.e + r.a;
    state->h[3] = state->h[4] + l.a + r.b;
    state->h[4] = state->h[0] + l.b + r.c;
    state->h[0] = t;
}

void ripemd160_update(ripemd160_state* state, const void* bytes, size_t count) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    uint64_t length = (uint64_t(state->length_high) << 32 | state->length_low) + count;
    state->length_low = uint32_t(length);
    state->length_high = uint32_t(length >> 32);
    while (count > 0) {
        // Only allowed with an empty block: bytes already waiting come earlier in the message and
        // must be compressed first.
        if (state->fill == 0 && count >= 64) {
            // Whole blocks are compressed in place, without the copy into the state's block.
            compress_block(state, p);
            p += 64;
            count -= 64;
            continue;
        }
        // Tops up the waiting block. With fill 60 and count 10, 4 bytes complete it and the next
        // turn stores the remaining 6.
        size_t take = 64 - state->fill;
        if (take > count) take = count;
        std::memcpy(state->block + state->fill, p, take);
        state->fill += uint32_t(take);
        p += take;
        count -= take;
        // Emptying a full block at once keeps fill at 63 or less on return, which ripemd160_final
        // relies on for its first padding byte.
        if (state->fill == 64) {
            compress_block(state, state->block);
            state->fill = 0;
        }
    }
}

void ripemd160_final(ripemd160_state* state) {
    // The length in bits, taken before the padding bytes change nothing of it.
    uint64_t bits = (uint64_t(state->length_high) << 32 | state->length_low) << 3;
    unsigned char* block = state->block;
    uint32_t fill = state->fill;
    block[fill++] = 0x80;
    // The length needs bytes 56 to 63. A remainder of 55 bytes gives fill 56 and just fits; 56
    // bytes give 57, so this block is filled with zeros and the length goes into another.
    if (fill > 56) {
        std::memset(block + fill, 0, 64 - fill);
        compress_block(state, block);
        fill = 0;
    }
    std::memset(block + fill, 0, 56 - fill);
    // The bit count is stored lowest byte first, like the message words.
    for (int i = 0; i < 8; i++) block[56 + i] = (unsigned char)(bits >> (8 * i));
    compress_block(state, block);
    // The chaining words and length keep their final values, so the next message needs
    // ripemd160_init first.
    state->fill = 0;
    for (int i = 0; i < 5; i++)
        for (int b = 0; b < 4; b++) state->digest[4 * i + b] = (unsigned char)(state->h[i] >> (8 * b));
}

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

int digest_matches_hex(const char* text, const unsigned char digest[20]) {
    if (!text) return 0;
    // Each digest byte takes two digits, high half first: "a5" is 10 * 16 + 5 = 165. Because the
    // high digit is checked before the low one is read, a short text is never read past its
    // terminator.
    for (int i = 0; i < 20; i++) {
        // A short text ends at its terminator, which is no hex digit.
        int high = hex_value(text[2 * i]);
        if (high < 0) return 0;
        int low = hex_value(text[2 * i + 1]);
        if (low < 0) return 0;
        if (((high << 4) | low) != digest[i]) return 0;
    }
    return 1;
}
