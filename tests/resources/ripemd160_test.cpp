/*
 * Checks the RIPEMD-160 code against known digests, against itself with the input cut in different
 * ways, and through its hex comparison. The helpers run init, then update, then final on a local
 * state, and only after final is the digest read and turned into lower-case hex.
 */
#include "resources/ripemd160.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string hex(const unsigned char digest[20]) {
    std::string out;
    // Two hex digits and the terminating NUL that snprintf writes.
    char pair[3];
    for (int i = 0; i < 20; i++) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        out += pair;
    }
    return out;
}

std::string digest_of(const std::string& message) {
    ripemd160_state state;
    ripemd160_init(&state);
    ripemd160_update(&state, message.data(), message.size());
    ripemd160_final(&state);
    return hex(state.digest);
}

// Feeds the message in pieces of the given size.
std::string digest_in_pieces(const std::string& message, size_t piece) {
    ripemd160_state state;
    ripemd160_init(&state);
    // The last piece is cut to what is left: 1000 bytes in pieces of 256 give three full ones and
    // one of 232. An empty message makes no update call.
    for (size_t at = 0; at < message.size(); at += piece)
        ripemd160_update(&state, message.data() + at, std::min(piece, message.size() - at));
    ripemd160_final(&state);
    return hex(state.digest);
}

}  // namespace

TEST(Ripemd160, StandardVectors) {
    struct { std::string message; const char* digest; } cases[] = {
        {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
        {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        {"abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
        // The padding fits in the last block at 55 bytes and needs one more at 56.
        {std::string(55, 'x'), "c35538a4ab9792cab98479aa3ae2cc435c699b64"},
        {std::string(56, 'x'), "af13b5ead9b74a9a6b97c4a612ddfd0baf61ff11"},
        {std::string(1000000, 'a'), "52783243c1697bdbe16d37f97f68f08325dc1528"},
    };
    for (const auto& c : cases) EXPECT_EQ(digest_of(c.message), c.digest) << c.message.size() << " bytes";
}

TEST(Ripemd160, PiecesGiveTheSameDigestAsOneCall) {
    std::string message;
    // The shift term keeps 64-byte blocks from repeating: 64 bytes further on, the value differs
    // by 448 + 8, which is 200 modulo 256. A block hashed twice or out of order therefore changes
    // the digest.
    for (int i = 0; i < 1000; i++) message += char(i * 7 + (i >> 3));
    const std::string whole = digest_of(message);
    // Sizes around the 64-byte block: 63 and 65 make pieces straddle block ends, 64 fills a block
    // exactly, and 256 passes several at once.
    for (size_t piece : {1, 63, 64, 65, 256}) EXPECT_EQ(digest_in_pieces(message, piece), whole) << piece;
}

TEST(Ripemd160, DigestMatchesHex) {
    ripemd160_state state;
    ripemd160_init(&state);
    ripemd160_update(&state, "abc", 3);
    ripemd160_final(&state);
    EXPECT_EQ(digest_matches_hex("8eb208f7e05d987a9b044a8e98c6b087f15a0bfc", state.digest), 1);
    EXPECT_EQ(digest_matches_hex("8EB208F7E05D987A9B044A8E98C6B087F15A0BFC", state.digest), 1);
    EXPECT_EQ(digest_matches_hex("8eB208f7e05d987a9b044A8e98c6b087f15a0bfc", state.digest), 1);
    // One wrong digit at the very end, then one at the very start, so a comparison that skips
    // either end fails here.
    EXPECT_EQ(digest_matches_hex("8eb208f7e05d987a9b044a8e98c6b087f15a0bfd", state.digest), 0);
    EXPECT_EQ(digest_matches_hex("9eb208f7e05d987a9b044a8e98c6b087f15a0bfc", state.digest), 0);
    // A text cut short never reads past its end.
    EXPECT_EQ(digest_matches_hex("8eb208f7e05d987a9b044a8e98c6b087f15a0bf", state.digest), 0);
    EXPECT_EQ(digest_matches_hex("", state.digest), 0);
}
