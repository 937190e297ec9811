/*
 * Exercises the data_* stream functions with gtest: formatted scanning, line reads, gzip input,
 * seeking inside a window, and writing. Scanner tests wrap a string in a memory_stream, so a case
 * needs no file on disk, and compare the return value, the stored values and where reading
 * stopped. One of them uses sscanf as the reference instead of a table. Gzip tests write a
 * compressed file into a temporary directory, reopen it through data_open and compare the
 * decompressed bytes with the source text. The last tests use plain files and lower a process-wide
 * limit for a moment to provoke a write failure.
 */
#include "resources/data_stream.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include "resources/data_fixtures.h"
#include "support/test_support.h"

namespace {

// A plain stream over bytes in memory, closed at scope end.
struct memory_stream {
    // fmemopen reads from this buffer without copying it, so the string must stay alive and
    // unmodified while s is open. The destructor body closes s before the members are destroyed.
    std::string bytes;
    data_stream* s;
    explicit memory_stream(std::string text) : bytes(std::move(text)) {
        // calloc leaves the fields that are not set below at zero, so the stream starts at
        // position 0 with base 0.
        s = static_cast<data_stream*>(calloc(1, sizeof(data_stream)));
        // A zero-sized fmemopen is refused by some C libraries, so empty input reads from
        // /dev/null, which reports end of file at once.
        s->file = bytes.empty() ? fopen("/dev/null", "rb") : fmemopen(bytes.data(), bytes.size(), "rb");
        s->limit = INT_MAX;
        // -1 means that no character is pending. The zero left by calloc would be a valid byte
        // value.
        s->pushback = -1;
    }
    ~memory_stream() { data_close(s); }
};

// Storage for one conversion; the scanner writes whichever member the format asks for.
union scan_slot {
    int i;
    short h;
    float f;
    double d;
    long double ld;
    char text[64];
};

// Renders the slots by type code: i int, h short, f float, d double, L long double, s text.
std::string render(const scan_slot* slots, const char* types) {
    std::string out;
    char piece[80];
    for (int k = 0; types[k]; k++) {
        const scan_slot& v = slots[k];
        switch (types[k]) {
        case 'i': snprintf(piece, sizeof piece, "%d", v.i); break;
        case 'h': snprintf(piece, sizeof piece, "%d", v.h); break;
        // 9 significant digits identify a float uniquely and 17 a double, so a result that is off
        // by one bit renders differently. That is why 1.2 read as a float shows as 1.20000005.
        case 'f': snprintf(piece, sizeof piece, "%.9g", double(v.f)); break;
        case 'd': snprintf(piece, sizeof piece, "%.17g", v.d); break;
        case 'L': snprintf(piece, sizeof piece, "%.21Lg", v.ld); break;
        // The precision stops the print at 64 bytes, so text without a terminator, as %c stores
        // it, cannot run past the slot. With the two quotes and the final zero that is at most 67
        // bytes, which fits piece.
        default: snprintf(piece, sizeof piece, "'%.*s'", int(sizeof v.text), v.text); break;
        }
        out += (k ? " " : "") + std::string(piece);
    }
    return out;
}

// One row of the table below. Since consume comes last and has a default, rows that need no
// preparation leave it out.
struct scan_case {
    const char* format;
    std::string input;
    const char* types;   // one code per pointer argument, see render
    int result;
    // Slots the scanner never reached still show their initial zero: three floats read out of four
    // give "1 2 3 0".
    const char* values;  // the slots after the call
    int next;            // the next character after the call, -1 at the end
    int consume = 0;     // characters read (and one peeked) before the call
};

TEST(data_scanf, follows_the_game_rules) {
    // Example: "%2i" over "0x1" spends its width of 2 on the prefix, finds no digit, returns 0 and
    // leaves '1' as the next character. "%hd" over "70000" keeps the low 16 bits, 70000 - 65536 =
    // 4464. In "%[]-a]" the first ']' belongs to the set and starts a range up to 'a', so "^_`ab"
    // stops at 'b'. In the last row %n stores 20, the whole input length, but does not count
    // towards the result of 6.
    const scan_case cases[] = {
        // Return values: counts, end of input, a mismatching literal gives -1 and stays unread.
        {"%d%d", "12 34", "ii", 2, "12 34", -1},
        {"%d%d", "12 x", "ii", 1, "12 0", 'x'},
        {"%d%d", "", "ii", -1, "0 0", -1},
        {"%d", "   ", "i", -1, "0", -1},
        {"%d %c", "5", "is", 1, "5 ''", -1},
        {" [ %f %f %f ] %f ", "[ 1 2 3 ] 4", "ffff", 4, "1 2 3 4", -1},
        {" [ %f %f %f ] %f ", "<1 2 3> 4", "ffff", -1, "0 0 0 0", '<'},
        {" [ %f %f %f ] %f ", "[ 1 2 3 4", "ffff", -1, "1 2 3 0", '4'},
        {"KM%d", "12 34", "i", -1, "0", '1'},
        {"%%%d", "%5", "i", 1, "5", -1},
        {"%%", "x", "", -1, "", 'x'},
        {"%d%y%d", "1 2", "ii", 1, "1 0", ' '},
        {"%d", "+", "i", 0, "0", -1},
        {"%*d %d", "1 2", "i", 1, "2", -1},
        // Integers: prefixes, widths, short stores, 32-bit wrap.
        {"%i", "0x1A", "i", 1, "26", -1},
        {"%i", "017", "i", 1, "15", -1},
        {"%i", "0", "i", 1, "0", -1},
        {"%i", "-0x", "i", 0, "0", -1},
        {"%i", "-12z", "i", 1, "-12", 'z'},
        {"%i", "x1", "i", 0, "0", 'x'},
        {"%2i", "0x1", "i", 0, "0", '1'},
        {"%3d", "12345", "i", 1, "123", '4'},
        {"%1d", "-5", "i", 0, "0", '5'},
        {"%o", "178", "i", 1, "15", '8'},
        {"%X", "fF", "i", 1, "255", -1},
        {"%hd", "70000", "h", 1, "4464", -1},
        {"%d", "2147483648", "i", 1, "-2147483648", -1},
        {"%d", "4294967297", "i", 1, "1", -1},
        {"%x", "ffffffff", "i", 1, "-1", -1},
        {"%ld %lld %Ld", "1 2 3", "iii", 3, "1 2 3", -1},
        // Floats.
        {"%f", "1e3", "f", 1, "1000", -1},
        {"%f", "-2.5E-1", "f", 1, "-0.25", -1},
        {"%f", "3e", "f", 1, "3", -1},
        {"%f", "3ex", "f", 1, "3", 'x'},
        {"%f", ".", "f", 1, "0", -1},
        {"%f", "-.", "f", 1, "-0", -1},
        {"%f", "e5", "f", 0, "0", -1},
        {"%f", "1.2.3", "f", 1, "1.20000005", '.'},
        {"%f", "+7.", "f", 1, "7", -1},
        {"%5f", "123456", "f", 1, "12345", '6'},
        {"%2f", "1e5", "f", 1, "1", '5'},
        {"%f", "1e99999999999999999999", "f", 1, "inf", -1},
        {"%f", "1e-99999999999999999999", "f", 1, "0", -1},
        {"%f", "0e99999", "f", 1, "0", -1},
        {"%f", "1e4000", "f", 1, "inf", -1},
        {"%lf %Lf %qf %llf", "0.1 0.1 2 3", "dLLL", 4, "0.10000000000000001 0.100000000000000000001 2 3", -1},
        // Strings, characters and sets.
        {"%15s", "abcdefghijklmnopqrst", "s", 1, "'abcdefghijklmno'", 'p'},
        {"%*s %d", "word 7", "i", 1, "7", -1},
        {"%s%n", "  ab\tc", "si", 1, "'ab' 4", '\t'},
        {"%3c", "abcdef", "s", 1, "'abc'", 'd'},
        {"%3c", "ab", "s", -1, "'ab'", -1},
        {" %1[#]%*[^\n]", "  # text\nX", "s", 1, "'#'", '\n'},
        {" %1[#]%*[^\n]", "#\nX", "s", 1, "'#'", '\n'},
        {"%[]a]", "]a]b", "s", 1, "']a]'", 'b'},
        {"%[^]]", "ab]c", "s", 1, "'ab'", ']'},
        {"%[a-]", "a-b", "s", 1, "'a-'", 'b'},
        {"%[-a]", "-ab", "s", 1, "'-a'", 'b'},
        {"%[0-9a-f]", "1fz", "s", 1, "'1f'", 'z'},
        {"%[]-a]", "^_`ab", "s", 1, "'^_`a'", 'b'},
        {"%2[a-z]", "abc", "s", 1, "'ab'", 'c'},
        {"%[^\n]", "\nx", "s", 0, "''", '\n'},
        {"%[abc", "abc", "s", 0, "''", 'a'},
        {"%[a]", "", "s", -1, "''", -1},
        // %n counts what the call consumed, also with a character pending before it.
        {"%*[a-c]%n", "abcd", "i", 0, "3", 'd'},
        {"%*[a-c]%n", "xabcd", "i", 0, "3", 'd', 1},
        {" #%*[^\n]%n", "  # c\nx", "i", 0, "5", '\n'},
        {"%hn", "", "h", 0, "0", -1},
        {"%i %x %lf %Lf %hd %c %n", "010 1F 2.5 3.25 -7 Z", "iidLhsi", 6, "8 31 2.5 3.25 -7 'Z' 20", -1},
    };
    for (const scan_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format \"" << c.format << "\" over \"" << c.input << "\"");
        memory_stream m(c.input);
        for (int k = 0; k < c.consume; k++)
            data_getc(m.s);
        // Peeking leaves a character pending, which %n must count exactly once. For "xabcd" with
        // consume 1, 'x' is read, 'a' is pending, and the set then takes "abc", so %n gives 3.
        if (c.consume)
            data_peek(m.s);
        // Zeroing gives untouched slots a known value and ends text that was stored without a
        // terminator.
        scan_slot slots[8];
        memset(slots, 0, sizeof slots);
        // All eight slots are passed whatever the format needs, since surplus variadic arguments
        // are ignored. Every union member starts at the address of the union, so one pointer
        // serves for each type.
        int result = data_scanf(m.s, c.format, &slots[0], &slots[1], &slots[2], &slots[3], &slots[4], &slots[5],
                                &slots[6], &slots[7]);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(render(slots, c.types), c.values);
        // Reading one more character shows where the scan stopped, which catches a conversion that
        // takes too much or too little even when its value is right.
        EXPECT_EQ(data_getc(m.s), c.next);
    }
}

// The same inputs through glibc's sscanf, for the conversions where the two must agree.
TEST(data_scanf, agrees_with_sscanf_on_plain_conversions) {
    // The fixed seed makes a build replay the same inputs on each run, so a failing round can be
    // reproduced.
    std::mt19937 random(12345);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const char* blanks[] = {"", " ", "\t", "\n  "};
    for (int round = 0; round < 4000; round++) {
        char input[96], format[16];
        int kind = round % 4;
        const char* lead = blanks[pick(4)];
        switch (kind) {
        case 0: {
            int value = int(random());
            // A plus sign before a negative value gives input such as "+-5", which is no number,
            // so failed matches are compared as well.
            snprintf(input, sizeof input, "%s%s%d%s", lead, pick(3) ? "" : "+", value, pick(2) ? " x" : "");
            // The doubled percent signs survive this snprintf: a width of 5 yields "%5d%n". The
            // plain variant ignores the extra argument.
            snprintf(format, sizeof format, pick(3) ? "%%d%%n" : "%%%dd%%n", 1 + pick(12));
            break;
        }
        case 1:
            // The shift of 0 to 31 bits varies the number of hex digits; a shift of 28 leaves a
            // single one.
            snprintf(input, sizeof input, "%s%x", lead, unsigned(random()) >> pick(32));
            snprintf(format, sizeof format, pick(3) ? "%%x%%n" : "%%%dx%%n", 1 + pick(10));
            break;
        case 2: {
            std::string word;
            for (int n = 1 + pick(30); n > 0; n--)
                word += char('!' + pick(94));
            snprintf(input, sizeof input, "%s%s%s", lead, word.c_str(), pick(2) ? " tail" : "");
            // Widths reach 40, beyond the longest word of 30, so both cut and whole words occur.
            // The result and its terminator still fit the 64-byte buffers.
            snprintf(format, sizeof format, "%%%ds%%n", 1 + pick(40));
            break;
        }
        default: {
            // Dividing by a power of two from 1 to 2^30 spreads the magnitudes without losing any
            // bits of the float.
            float value = float(random()) / float(1u << pick(31)) * (pick(2) ? 1 : -1);
            const char* styles[] = {"%s%.0f", "%s%.3f", "%s%.6f", "%s%.9g", "%s%e"};
            snprintf(input, sizeof input, styles[pick(5)], lead, double(value));
            snprintf(format, sizeof format, "%%f%%n");
            break;
        }
        }
        SCOPED_TRACE(testing::Message() << "format \"" << format << "\" over \"" << input << "\"");
        memory_stream m(input);
        // %n can never store -7, so a value still at -7 shows that the scan ended before reaching
        // it. Both scanners must agree on that too.
        int expected_n = -7, actual_n = -7;
        if (kind == 2) {
            char expected[64] = {}, actual[64] = {};
            int expected_result = sscanf(input, format, expected, &expected_n);
            ASSERT_EQ(data_scanf(m.s, format, actual, &actual_n), expected_result);
            ASSERT_STREQ(actual, expected);
        } else if (kind == 3) {
            float expected = 0, actual = 0;
            int expected_result = sscanf(input, format, &expected, &expected_n);
            ASSERT_EQ(data_scanf(m.s, format, &actual, &actual_n), expected_result);
            // The comparison has no tolerance: decimal conversion must round to the same float as
            // glibc.
            ASSERT_EQ(actual, expected);
        } else {
            int expected = 0, actual = 0;
            int expected_result = sscanf(input, format, &expected, &expected_n);
            ASSERT_EQ(data_scanf(m.s, format, &actual, &actual_n), expected_result);
            ASSERT_EQ(actual, expected);
        }
        ASSERT_EQ(actual_n, expected_n);
    }
}

TEST(data_scanf, helpers_read_ints_and_skip_comment_lines) {
    // In the third row the bare '#' ends the skipping, so data_read_int meets the '#' of "# two"
    // and returns INT_MIN, its result when no number is found. In the second row only a line break
    // precedes the 5, and the number is read.
    struct {
        std::string input;
        int value;  // data_read_int after data_skip_comments
    } cases[] = {
        {"  # one\n# two\n  34", 34},
        {"# one\n#\n5", 5},           // a bare '#' is eaten and ends the skipping
        {"# one\n#\n# two\n7", INT_MIN},
        {"x", INT_MIN},
        {"-12", -12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        memory_stream m(c.input);
        // The result is 0 even when the input has no comment, as with "x" and "-12".
        EXPECT_EQ(data_skip_comments(m.s), 0);
        EXPECT_EQ(data_read_int(m.s), c.value);
    }
}

TEST(data_stream, gets_keeps_newlines_and_respects_the_size) {
    memory_stream m("ab\ncdefg\nlast");
    char buffer[8];
    // The filler makes it visible that a size of 0 leaves the buffer untouched.
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(data_gets(m.s, buffer, 0), nullptr);
    EXPECT_EQ(buffer[0], 'x');
    // A size of 1 has room for the terminator only, so nothing is consumed and the next call still
    // returns the full "ab\n".
    ASSERT_EQ(data_gets(m.s, buffer, 1), buffer);
    EXPECT_STREQ(buffer, "");
    EXPECT_STREQ(data_gets(m.s, buffer, 8), "ab\n");
    // A size of 4 holds three characters and the terminator; the rest of the line waits for the
    // next call.
    EXPECT_STREQ(data_gets(m.s, buffer, 4), "cde");
    EXPECT_STREQ(data_gets(m.s, buffer, 8), "fg\n");
    EXPECT_STREQ(data_gets(m.s, buffer, 8), "last");
    EXPECT_EQ(data_gets(m.s, buffer, 8), nullptr);
    EXPECT_EQ(data_peek(m.s), -1);
}

// Runs body on a thread and fails (ending the process) if it does not finish within seconds.
template <class F>
void within_seconds(int seconds, F body) {
    auto done = std::async(std::launch::async, body);
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        fprintf(stderr, "timed out\n");
        // Returning or throwing here would hang, because the destructor of a future from
        // std::async waits for its task. _exit ends the process without running destructors.
        _exit(1);
    }
    // Rethrows an exception that body threw on the other thread.
    done.get();
}

std::string read_all(data_stream* s) {
    std::string out;
    char block[3000];
    int n;
    // Zero and negative results both end the loop, so a caller cannot tell a read error from the
    // normal end by the returned text alone.
    while ((n = data_read(s, block, sizeof block)) > 0)
        out.append(block, size_t(n));
    return out;
}

struct data_gzip : testing::Test {
    temp_dir dir;
    // Writes bytes as "<name>.gz" and opens "<name>" (the ".gz" retry).
    data_stream* open_gz(const std::string& bytes, const std::string& name = "f") {
        write_file(dir / (name + ".gz"), bytes);
        return data_open((dir / name).c_str(), "rb");
    }
};

TEST_F(data_gzip, header_flags) {
    const std::string text = "gzip header test\n" + std::string(300, 'z');
    // Flags are single bits, so 31 = 1 + 2 + 4 + 8 + 16 sets all the defined ones. The extra field
    // with a zero inside is built with an explicit length, as a plain literal would end at that
    // zero.
    struct {
        gzip_header_fields header;
        bool opens;
    } cases[] = {
        {{0, "", "", ""}, true},
        {{1, "", "", ""}, true},                                // FTEXT
        {{2, "", "", ""}, true},                                // FHCRC, not checked
        {{4, std::string("ab\0cd", 5), "", ""}, true},                         // FEXTRA with a zero inside
        {{8, "", "name.txt", ""}, true},                        // FNAME
        {{16, "", "", "a comment"}, true},                      // FCOMMENT
        {{31, std::string(5000, 'e'), "n", "c"}, true},         // all of them
        {{0x20, "", "", ""}, false},                            // reserved bits
        {{0x40, "", "", ""}, false},
        {{0x80 | 8, "", "n", ""}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.flags);
        data_stream* s = open_gz(gzip_bytes(text, c.header));
        ASSERT_EQ(s != nullptr, c.opens);
        if (s) {
            EXPECT_EQ(read_all(s), text);
            EXPECT_EQ(data_close(s), 0);
        }
    }
}

TEST_F(data_gzip, broken_headers_fail_to_open) {
    const std::string good = gzip_bytes("abc", {8 | 16 | 4, "xx", "name", "comment"});
    std::string wrong_method = good;
    // The third header byte is the compression method. Gzip defines 8, deflate, so 7 must be
    // refused.
    wrong_method[2] = 7;
    // The handmade headers are ten bytes long, 4 + 6 zeros, followed by an optional field that is
    // incomplete. In the FEXTRA case the length bytes ff 00 announce 255 bytes, low byte first,
    // but two follow. The literal is split before "ab" because those letters would otherwise be
    // read as part of the hex escape.
    const std::string cases[] = {
        "",
        good.substr(0, 1),
        good.substr(0, 9),                                  // the fixed part cut short
        wrong_method,
        std::string("\x1f\x8b\x08\x04", 4) + std::string(6, '\0') + std::string("\xff\x00" "ab", 4),  // FEXTRA past the end
        std::string("\x1f\x8b\x08\x08", 4) + std::string(6, '\0') + "unterminated",   // FNAME
        std::string("\x1f\x8b\x08\x10", 4) + std::string(6, '\0') + "unterminated",   // FCOMMENT
        std::string("\x1f\x8b\x08\x02", 4) + std::string(6, '\0') + "x",               // FHCRC
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        EXPECT_EQ(open_gz(bytes), nullptr);
    }
}

TEST_F(data_gzip, truncated_or_corrupt_data_ends_the_stream) {
    const std::string text = noise_bytes(40000) + std::string(40000, 'q');
    const std::string whole = gzip_bytes(text);
    std::string corrupt = whole;
    // The damage starts beyond the short header and spares the 8-byte trailer, so it hits
    // compressed data only. XOR with a nonzero value changes each byte it touches.
    for (size_t i = 200; i < corrupt.size() - 8; i += 97)
        corrupt[i] = char(corrupt[i] ^ 0x5a);
    std::string bad_trailer = whole;
    // The trailer holds the CRC in its first four bytes and the length in its last four. Offset 3
    // from the end damages the length, offset 7 the CRC.
    bad_trailer[bad_trailer.size() - 3] ^= 1;
    bad_trailer[bad_trailer.size() - 7] ^= 1;
    // A decoder that keeps retrying on bad data would never return, so the reads run under a time
    // limit. A failing ASSERT leaves only this lambda.
    within_seconds(20, [&] {
        data_stream* s = open_gz(whole.substr(0, whole.size() / 2), "cut");
        ASSERT_NE(s, nullptr);
        std::string got = read_all(s);
        EXPECT_LT(got.size(), text.size());
        // Whatever was decoded before the cut must be an exact prefix of the original.
        EXPECT_EQ(got, text.substr(0, got.size()));
        EXPECT_EQ(data_getc(s), -1);
        data_close(s);

        s = open_gz(corrupt, "corrupt");
        ASSERT_NE(s, nullptr);
        read_all(s);  // whatever comes out, the read ends
        EXPECT_EQ(data_getc(s), -1);
        data_close(s);

        s = open_gz(bad_trailer, "trailer");
        ASSERT_NE(s, nullptr);
        // A wrong checksum or length does not withhold data that decompressed correctly.
        EXPECT_EQ(read_all(s), text);
        data_close(s);
    });
}

TEST_F(data_gzip, reads_across_windows_in_order) {
    const std::string text = noise_bytes(70000, 7);
    data_stream* s = open_gz(gzip_bytes(text));
    ASSERT_NE(s, nullptr);
    std::string got;
    // The sizes lie on and around 1024 and end with one large block. They add up to 71617, more
    // than the 70000 bytes of text, so a read may ask for more than is left.
    const int pieces[] = {1, 7, 1023, 1, 1024, 1025, 3000, 65536};
    for (size_t k = 0; got.size() < text.size(); k++) {
        int kind = int(k % 10);
        if (kind == 8) {
            int c = data_peek(s);
            ASSERT_EQ(data_getc(s), c);
            got += char(c);
        } else if (kind == 9) {
            got += char(data_getc(s));
        } else {
            std::string block(size_t(pieces[kind]), '\0');
            int n = data_read(s, block.data(), pieces[kind]);
            // A short read is accepted, but zero or less before the end of the text is a failure.
            ASSERT_GT(n, 0);
            got.append(block, 0, size_t(n));
        }
        // Comparing after every step ties a lost or repeated byte to the read that caused it.
        ASSERT_EQ(got, text.substr(0, got.size()));
    }
    // The position counts decompressed bytes, not bytes of the file.
    EXPECT_EQ(s->position, int(text.size()));
    EXPECT_EQ(data_getc(s), -1);
    EXPECT_EQ(data_seek(s, 0), 0);  // gzip streams never seek
    data_close(s);
}

TEST(data_stream, seek_and_read_stay_inside_the_limit) {
    temp_dir dir;
    write_file(dir / "plain", "0123456789");
    data_stream* s = data_open((dir / "plain").c_str(), "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(data_getc(s), '0');
    EXPECT_EQ(data_peek(s), '1');
    EXPECT_EQ(data_seek(s, 7), 1);  // drops the pending character
    EXPECT_EQ(s->position, 7);
    EXPECT_EQ(data_getc(s), '7');
    EXPECT_EQ(data_seek(s, -1), 0);
    EXPECT_EQ(data_seek(s, INT_MAX), 0);
    data_close(s);

    // A member window: base 3, limit 4 over "0123456789" reads "3456" only.
    data_stream m{};
    m.file = fopen((dir / "plain").c_str(), "rb");
    m.base = 3;
    m.limit = 4;
    m.pushback = -1;
    // Position 0 of the window corresponds to file offset 3, so the file must be placed there by
    // hand before the first read.
    fseek(m.file, 3, SEEK_SET);
    char buffer[16] = {};
    EXPECT_EQ(data_read(&m, buffer, 16), 4);
    EXPECT_STREQ(buffer, "3456");
    EXPECT_EQ(data_getc(&m), -1);
    // The limit itself is no valid target, although the file has more bytes behind it.
    EXPECT_EQ(data_seek(&m, 4), 0);
    // Positions are relative to the base: 2 means file offset 3 + 2 = 5, the character '5'.
    EXPECT_EQ(data_seek(&m, 2), 1);
    EXPECT_EQ(data_peek(&m), '5');
    // Without clearing, the two bytes read next would leave the old "56" behind them and the
    // buffer would hold "5656".
    memset(buffer, 0, sizeof buffer);
    // The peeked '5' comes first and counts as one of the two bytes left in the window.
    EXPECT_EQ(data_read(&m, buffer, 16), 2);
    EXPECT_STREQ(buffer, "56");
    data_close_file(&m);
}

TEST(data_stream, writes_and_reports_failed_closes) {
    temp_dir dir;
    data_stream* s = data_open((dir / "out.txt").c_str(), "w");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(data_putc(s, 'a'), 1);
    EXPECT_GE(data_puts(s, "bc"), 0);
    EXPECT_EQ(data_write(s, "de", 2), 2);
    // The inserted "%s" is plain data and is not expanded again, so the output is the five
    // characters "42|%s".
    EXPECT_EQ(data_printf(s, "%d|%s", 42, "%s"), 5);
    EXPECT_EQ(data_flush(s), 0);
    EXPECT_EQ(data_close(s), 0);
    EXPECT_EQ(read_file(dir / "out.txt"), "abcde42|%s");

    // A file that may not grow (as on a full disk): the buffered write fails at the latest on
    // close, which must say so. Devices such as /dev/full are no data files and do not open.
    EXPECT_EQ(data_open("/dev/full", "w"), nullptr);
    rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // By default SIGXFSZ kills the process. When it is ignored, a write beyond the limit fails
    // with an error instead.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops to zero; keeping the hard limit lets the old value be restored
    // without privileges.
    rlimit no_growth = {0, old_limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &no_growth), 0);
    s = data_open((dir / "full.txt").c_str(), "w");
    // Nothing is asserted until the limit and the handler are back, since an early return would
    // leave the whole process unable to grow files.
    if (s)
        data_puts(s, "lost");
    const int closed = s ? data_close(s) : 0;
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(closed, EOF);
}

}  // namespace
