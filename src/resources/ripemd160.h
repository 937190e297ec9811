// RIPEMD-160, computed incrementally: the data check, the track hash and the password proof.
#pragma once

#include <cstddef>
#include <cstdint>

// One digest in progress. Owned by the caller, usually on its stack.
struct ripemd160_state {
    uint32_t h[5];            // chaining words
    unsigned char digest[20]; // filled by ripemd160_final
    uint32_t length_low;      // message length in bytes, low word
    uint32_t length_high;     // message length in bytes, high word
    unsigned char block[64];  // bytes waiting for a full block
    uint32_t fill;            // bytes in block, 0..63
};

// Starts a digest: the standard initial chaining values, length and fill 0.
void ripemd160_init(ripemd160_state* state);
// Appends count bytes, compressing each full 64-byte block.
void ripemd160_update(ripemd160_state* state, const void* bytes, size_t count);
// Pads, compresses the last block(s) and writes the 20 digest bytes; the state is not reset.
void ripemd160_final(ripemd160_state* state);
// The compression function of one block given as sixteen little-endian words.
void ripemd160_compress(ripemd160_state* state, const uint32_t words[16]);
// 1 when text begins with the 40 hex digits (either case) of digest, 0 otherwise (also when short).
int digest_matches_hex(const char* text, const unsigned char digest[20]);
