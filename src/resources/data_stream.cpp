// Reading an open data stream: plain bytes, archive-member windows and gzip members through
// raw inflate, with one character of push-back; the game's own scanf; the plain writers.
#include "resources/data_stream.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstring>

namespace {

// Serves characters and blocks from a data_stream, whose bytes come either straight from its FILE
// or from a deflate member that gz_fill inflates into a window. next_char and data_read both draw
// on either source; peek_char parks one character in pushback, which lets the scanner look before
// it consumes. position counts the bytes taken from the source, the parked one included, and limit
// bounds it. A gzip stream can be read only after gz_open has accepted its header, set up the
// inflate state and taken limit over as the compressed size. The writers go straight to the FILE.
constexpr int input_buffer_size = int(sizeof(data_stream::input_buffer));
constexpr int window_size = int(sizeof(data_stream::window));
constexpr int default_width = 1000000;
// Exponent digits beyond this change nothing (the value is already 0 or infinite), so the
// exponent saturates here and a long run of digits costs no more than a short one.
constexpr int exponent_cap = 10000;

// Restarts the decompressed window at its start.
void window_restart(data_stream* stream) {
    stream->inflate_state.next_out = stream->window;
    stream->inflate_state.avail_out = window_size;
    stream->read_pointer = stream->window;
}

// Inflates into the window until it is full or the compressed data ends. Running out of
// input, a read that delivers nothing and every inflate error all end the stream, so a
// truncated or corrupt member cannot loop.
void gz_fill(data_stream* stream) {
    z_stream& z = stream->inflate_state;
    for (;;) {
        if (z.avail_in == 0) {
            // compressed_read already includes the block gz_open read, so left is the true rest of
            // the member and the read cannot run on into the next one of an archive.
            int left = stream->compressed_size - stream->compressed_read;
            size_t got = 0;
            if (left > 0)
                got = fread_unlocked(stream->input_buffer, 1, size_t(std::min(left, input_buffer_size)), stream->file);
            if (got == 0) {
                stream->at_end = 1;
                return;
            }
            stream->compressed_read += int(got);
            z.next_in = stream->input_buffer;
            z.avail_in = unsigned(got);
        }
        int result = inflate(&z, Z_NO_FLUSH);
        if (result != Z_OK) {  // Z_STREAM_END, or corrupt data: deliver what came out
            stream->at_end = 1;
            return;
        }
        // Unused input may remain in avail_in here; the next call carries on with it before it
        // reads the file again.
        if (z.avail_out == 0)
            return;
    }
}

// Delivers up to count decompressed bytes; the stream's position is the caller's business.
int gz_read(data_stream* stream, unsigned char* buffer, int count) {
    // Alternates between copying what the window holds and refilling it. With 4 bytes available, a
    // request for 10 copies 4, refills and copies the other 6. Fewer than count come back only
    // when at_end is set and the window is drained.
    int total = 0;
    for (;;) {
        int available = int(stream->inflate_state.next_out - stream->read_pointer);
        if (count <= available) {
            memcpy(buffer + total, stream->read_pointer, size_t(count));
            stream->read_pointer += count;
            return total + count;
        }
        memcpy(buffer + total, stream->read_pointer, size_t(available));
        stream->read_pointer += available;
        total += available;
        count -= available;
        if (stream->at_end)
            return total;
        // The reader has caught up with next_out, so restarting a full window loses nothing. A
        // window with room left is simply filled further.
        if (stream->inflate_state.avail_out == 0)
            window_restart(stream);
        gz_fill(stream);
    }
}

// data_getc without the call overhead, for the scanner.
inline int next_char(data_stream* stream) {
    // A parked character was counted in position when it was first read, so it is handed out
    // without touching position or testing limit.
    int c = stream->pushback;
    if (c >= 0) {
        stream->pushback = -1;
        return c;
    }
    // For an uncompressed archive member limit is its size, which ends the stream there although
    // the file goes on.
    if (stream->position >= stream->limit)
        return -1;
    if (stream->gzip) {
        if (stream->read_pointer < stream->inflate_state.next_out) {
            c = *stream->read_pointer++;
        } else {
            unsigned char byte;
            if (gz_read(stream, &byte, 1) != 1)
                return -1;
            c = byte;
        }
    } else {
        c = getc_unlocked(stream->file);
        if (c == EOF)
            return -1;
    }
    stream->position++;
    return c;
}

inline int peek_char(data_stream* stream) {
    // At the end of input this stores -1, which is the same as an empty pushback, so the next peek
    // asks the source again.
    if (stream->pushback < 0)
        stream->pushback = next_char(stream);
    return stream->pushback;
}

// Consumes the pending (peeked) character.
inline void take_char(data_stream* stream) { stream->pushback = -1; }

inline bool is_space(int c) { return c >= 0 && isspace(c); }

// Skips white space; false when the input ended.
bool skip_space(data_stream* stream) {
    int c;
    while (is_space(c = peek_char(stream)))
        take_char(stream);
    // The first character that is not white space stays parked for the conversion that follows.
    return c >= 0;
}

// Characters consumed so far, counting a pending push-back as not yet consumed.
inline int32_t consumed(const data_stream* stream) {
    // After five characters are read and the sixth is peeked, position is 6 and the result is 5.
    return stream->position - (stream->pushback >= 0 ? 1 : 0);
}

inline int digit_value(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // 99 lies above the bases used here (8, 10 and 16), so the caller's test d >= base ends the
    // number at any other character and at the end mark -1.
    return 99;
}

// Bits that data_vscanf combines for data_scan_int. Without scan_short an int is stored, whatever
// l modifiers the format has.
enum : int { scan_suppress = 1, scan_short = 2 };

// One integer conversion: -1 at the end of input, 0 without digits, 1 on success (stored into
// target unless suppressed).
int data_scan_int(data_stream* stream, int base, int width, int flags, void* target) {
    // Width 0 means that the format gave none. Sign, prefix and digits count against a given
    // width: "%3d" on "-1234" stores -12 and leaves "34".
    if (width == 0)
        width = default_width;
    int c = peek_char(stream);
    if (c < 0)
        return -1;
    bool negative = false;
    // The sign is gone once taken, even if no digit follows, because pushback holds just one
    // character.
    if (c == '-' || c == '+') {
        negative = c == '-';
        take_char(stream);
        width--;
    }
    int digits = 0;
    // Base 0, from %i, takes the base from the prefix: "12" is decimal 12, "012" octal 10 and
    // "0x12" hexadecimal 18.
    if (base == 0) {
        c = width > 0 ? peek_char(stream) : -1;
        if (c >= '1' && c <= '9') {
            base = 10;
        } else if (c == '0') {
            base = 8;
            take_char(stream);
            width--;
            // The leading 0 is a digit in its own right, so a plain "0" succeeds.
            digits = 1;
            if (width > 0) {
                c = peek_char(stream);
                if (c == 'x' || c == 'X') {
                    take_char(stream);
                    width--;
                    base = 16;
                    // After the x the 0 was mere prefix, so at least one hexadecimal digit must
                    // follow for the conversion to succeed.
                    digits = 0;
                }
            }
        } else {
            return 0;
        }
    }
    uint32_t value = 0;  // wraps like the 32-bit machine it was made for
    while (width > 0) {
        int d = digit_value(peek_char(stream));
        if (d >= base)
            break;
        take_char(stream);
        width--;
        value = value * uint32_t(base) + uint32_t(d);
        digits++;
    }
    if (digits == 0)
        return 0;
    // Unsigned negation cannot overflow: "-2147483648" comes out as exactly INT_MIN.
    if (negative)
        value = 0u - value;
    if (flags & scan_suppress)
        return 1;
    // A short keeps the low 16 bits, so 65537 is stored as 1.
    if (flags & scan_short)
        *static_cast<short*>(target) = short(int16_t(uint16_t(value)));
    else
        *static_cast<int*>(target) = int(int32_t(value));
    return 1;
}

// 10^exponent in extended precision from the bits of the exponent.
long double power_of_ten(int exponent) {
    // Each entry belongs to one bit of the exponent, the highest first: 21 is 16 + 4 + 1 and
    // multiplies 1e16, 1e4 and 1e1.
    static constexpr long double factors[] = {1e2048L, 1e1024L, 1e512L, 1e256L, 1e128L, 1e64L, 1e32L,
                                              1e16L,   1e8L,    1e4L,   1e2L,   1e1L};
    long double scale = 1.0L;
    // The table's twelve bits reach 4095, so larger exponents first give up whole steps of 4096.
    // The scale may become infinite; its reciprocal is then 0.
    while (exponent > 4095) {
        scale *= 1e4096L;
        exponent -= 4096;
    }
    for (int bit = 11; bit >= 0; bit--)
        if (exponent & (1 << bit))
            scale *= factors[11 - bit];
    return scale;
}

// The floating-point conversion: -1 at the end of input at the sign, 0 when no number was
// seen, 1 when one was (stored unless suppressed).
int data_scan_float(data_stream* stream, int width, int size, bool suppress, void* target) {
    if (width == 0)
        width = default_width;
    int c = peek_char(stream);
    if (c < 0)
        return -1;
    bool negative = false;
    if (c == '-' || c == '+') {
        negative = c == '-';
        take_char(stream);
        width--;
    }
    long double value = 0.0L;
    int exponent = 0;
    bool seen = false, dot = false, width_ran_out = true;
    while (width > 0) {
        c = peek_char(stream);
        if (c >= '0' && c <= '9') {
            // Digits after the dot join the same number and each lowers the exponent by one.
            // "12.34e1" gathers 1234 with exponent -2, the e1 makes it -1, and the result is
            // 123.4.
            value = value * 10.0L + (c - '0');
            if (dot)
                exponent--;
        } else if (c == '.' && !dot) {
            dot = true;
        } else {
            width_ran_out = false;
            break;
        }
        // Set by a dot as well as by a digit, so a lone "." reads as 0.
        seen = true;
        take_char(stream);
        width--;
    }
    // An exponent is looked for only if the digits stopped at a character, which is still parked,
    // and not if the width ran out: "%4f" on "1.50e3" stores 1.5 and leaves "e3".
    if (!width_ran_out && (c == 'e' || c == 'E')) {
        // The e cannot be given back once the next character is peeked, so "3em" reads as 3 and
        // leaves "m".
        take_char(stream);
        width--;
        bool exponent_negative = false;
        if (width > 0) {
            c = peek_char(stream);
            if (c == '-' || c == '+') {
                exponent_negative = c == '-';
                take_char(stream);
                width--;
            }
        }
        int e = 0;
        while (width > 0) {
            c = peek_char(stream);
            if (c < '0' || c > '9')
                break;
            take_char(stream);
            width--;
            e = std::min(e * 10 + (c - '0'), exponent_cap);
        }
        exponent += exponent_negative ? -e : e;
    }
    if (!seen)
        return 0;
    // A zero mantissa stays zero: scaling it by an infinite power would make a NaN.
    if (value != 0.0L && exponent != 0) {
        long double scale = power_of_ten(exponent < 0 ? -exponent : exponent);
        value *= exponent < 0 ? 1.0L / scale : scale;
    }
    if (negative)
        value = -value;
    if (suppress)
        return 1;
    if (size == 2)
        *static_cast<long double*>(target) = value;
    else if (size == 1)
        *static_cast<double*>(target) = double(value);
    else
        *static_cast<float*>(target) = float(value);
    return 1;
}

// The scanner proper (see data_scanf).
int data_vscanf(data_stream* stream, const char* format, va_list args) {
    // %n counts from here. A character parked by an earlier call is left out of start because this
    // call has yet to consume it.
    const int32_t start = consumed(stream);
    int assigned = 0;
    // Unsigned bytes keep isspace defined for characters above 127 and can index member[]
    // directly.
    const unsigned char* f = reinterpret_cast<const unsigned char*>(format);
    // The end of input where a conversion needs a character.
    auto input_ended = [&] { return assigned ? assigned : -1; };
    while (*f) {
        int fc = *f++;
        // White space in the format matches any run of it in the input, even an empty one, and
        // cannot fail.
        if (isspace(fc)) {
            skip_space(stream);
            continue;
        }
        // A literal that does not match returns -1 even after values were stored, whereas a failed
        // conversion returns the count of those stored.
        if (fc != '%') {
            // Compared before it is consumed: a caller may retry another format on it.
            if (peek_char(stream) != fc)
                return -1;
            take_char(stream);
            continue;
        }
        int width = 0, longs = 0;
        bool suppress = false, is_short = false, long_long = false;
        // Width digits and modifiers may come in any order. The width is capped at each digit so
        // that a long run of them cannot overflow the int.
        for (;; f++) {
            if (*f >= '0' && *f <= '9')
                width = std::min(width * 10 + (*f - '0'), default_width);
            else if (*f == '*')
                suppress = true;
            else if (*f == 'h')
                is_short = true;
            else if (*f == 'l')
                longs++;
            else if (*f == 'L' || *f == 'q')
                long_long = true;
            else
                break;
        }
        // If the format ends after the %, conversion is 0 and f stays on the terminator; the
        // default case then returns.
        int conversion = *f;
        if (conversion)
            f++;
        switch (conversion) {
        case '%':
            if (peek_char(stream) != '%')
                return -1;
            take_char(stream);
            break;
        case 'd':
        case 'i':
        case 'o':
        case 'x':
        case 'X': {
            if (!skip_space(stream))
                return input_ended();
            int base = conversion == 'd' ? 10 : conversion == 'i' ? 0 : conversion == 'o' ? 8 : 16;
            int flags = (suppress ? scan_suppress : 0) | (is_short ? scan_short : 0);
            // A suppressed conversion takes no argument, so the caller must not pass a pointer for
            // it.
            void* target = suppress ? nullptr : va_arg(args, void*);
            int result = data_scan_int(stream, base, width, flags, target);
            if (result < 0)
                return input_ended();
            if (result == 0)
                return assigned;
            assigned += !suppress;
            break;
        }
        case 'f': {
            if (!skip_space(stream))
                return input_ended();
            // No l selects float, one l double, and two l, L or q long double; the argument's type
            // must agree.
            int size = (long_long || longs >= 2) ? 2 : longs == 1 ? 1 : 0;
            void* target = suppress ? nullptr : va_arg(args, void*);
            int result = data_scan_float(stream, width, size, suppress, target);
            if (result < 0)
                return input_ended();
            if (result == 0)
                return assigned;
            assigned += !suppress;
            break;
        }
        case 's': {
            if (!skip_space(stream))
                return input_ended();
            char* out = suppress ? nullptr : va_arg(args, char*);
            // The width bounds the characters but not the terminator: "%7s" needs a buffer of 8
            // bytes.
            int limit = width ? width : default_width;
            int taken = 0, c;
            while (taken < limit && (c = peek_char(stream)) >= 0 && !is_space(c)) {
                take_char(stream);
                if (out)
                    out[taken] = char(c);
                taken++;
            }
            if (out)
                out[taken] = 0;
            assigned += !suppress;
            break;
        }
        case 'c': {
            char* out = suppress ? nullptr : va_arg(args, char*);
            // Takes exactly count characters, white space included, and adds no terminator. If the
            // input ends part-way, those already stored stay but are not counted as an assignment.
            int count = width ? width : 1;
            for (int i = 0; i < count; i++) {
                int c = peek_char(stream);
                if (c < 0)
                    return input_ended();
                take_char(stream);
                if (out)
                    out[i] = char(c);
            }
            assigned += !suppress;
            break;
        }
        case '[': {
            bool negate = false;
            if (*f == '^') {
                negate = true;
                f++;
            }
            bool member[256] = {};
            // A ']' right after "[" or "[^" is a member and does not close the set, so "[]a]"
            // accepts ']' and 'a'.
            const unsigned char* first = f;
            while (*f && (*f != ']' || f == first)) {
                // A '-' forms a range only between two characters; just before the closing ']' it
                // stands for itself.
                if (f[1] == '-' && f[2] && f[2] != ']') {
                    // Bounds compare as signed bytes, so 0x80 to 0xff sort below 0. A range whose
                    // first bound is the greater, such as z-a, adds nothing.
                    signed char low = static_cast<signed char>(f[0]), high = static_cast<signed char>(f[2]);
                    for (int c = 0; c < 256; c++) {
                        signed char s = static_cast<signed char>(c);
                        if (s >= low && s <= high)
                            member[c] = true;
                    }
                    f += 3;
                } else {
                    member[*f++] = true;
                }
            }
            // A set without its closing ']' ends the scan before an argument is taken.
            if (!*f)
                return assigned;
            f++;  // the closing ']'
            char* out = suppress ? nullptr : va_arg(args, char*);
            int c = peek_char(stream);
            if (c < 0)
                return input_ended();
            int limit = width ? width : default_width;
            int taken = 0;
            // A plain set accepts marked bytes and a negated one unmarked bytes. The test c >= 0
            // must come first, as -1 is no index.
            while (taken < limit && (c = peek_char(stream)) >= 0 && member[c] != negate) {
                take_char(stream);
                if (out)
                    out[taken] = char(c);
                taken++;
            }
            // A set must match at least one character; otherwise the target is left untouched,
            // without even a terminator.
            if (taken == 0)
                return assigned;
            if (out)
                out[taken] = 0;
            assigned += !suppress;
            break;
        }
        case 'n':
            if (!suppress) {
                // Stored without raising assigned, and reached only when everything before it in
                // the format has matched, which data_skip_comments relies on.
                int32_t count = consumed(stream) - start;
                if (is_short)
                    *va_arg(args, short*) = short(count);
                else
                    *va_arg(args, int*) = int(count);
            }
            break;
        default:
            return assigned;
        }
    }
    return assigned;
}

}  // namespace

int data_getc_slow(data_stream* stream) { return next_char(stream); }

int data_peek(data_stream* stream) { return peek_char(stream); }

char* data_gets(data_stream* stream, char* buffer, int size) {
    // NULL means a size below 1 or an input that ended before any character, and leaves the buffer
    // as it was. A last line without a newline is still returned, and a newline that was read is
    // kept.
    if (size < 1)
        return nullptr;
    int n = 0;
    while (n < size - 1) {
        int c = next_char(stream);
        if (c < 0) {
            if (n == 0)
                return nullptr;
            break;
        }
        buffer[n++] = char(c);
        if (c == '\n')
            break;
    }
    buffer[n] = 0;
    return buffer;
}

int data_read(data_stream* stream, void* buffer, int count) {
    if (count <= 0)
        return 0;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    int total = 0;
    if (stream->pushback >= 0) {  // already counted in position
        out[total++] = static_cast<unsigned char>(stream->pushback);
        stream->pushback = -1;
        count--;
    }
    // Clipped to what the stream has left: asking for 100 with limit 60 and position 20 reads 40.
    int want = std::min(count, stream->limit - stream->position);
    if (want > 0) {
        int got = stream->gzip ? gz_read(stream, out + total, want)
                               : int(fread_unlocked(out + total, 1, size_t(want), stream->file));
        stream->position += got;
        total += got;
    }
    return total;
}

// The writers leave position and limit alone, and their results differ: 1 or 0 here, the stdio
// value from data_puts and data_printf, and the number of bytes from data_write.
int data_putc(data_stream* stream, int byte) { return fputc(byte, stream->file) == EOF ? 0 : 1; }

int data_puts(data_stream* stream, const char* text) { return fputs(text, stream->file); }

int data_write(data_stream* stream, const void* buffer, int count) {
    if (count <= 0)
        return 0;
    return int(fwrite(buffer, 1, size_t(count), stream->file));
}

int data_printf(data_stream* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = vfprintf(stream->file, format, args);
    va_end(args);
    return result;
}

int data_flush(data_stream* stream) { return fflush(stream->file); }

int data_seek(data_stream* stream, int32_t position) {
    // A gzip stream cannot seek, since its inflate state only moves forward. A position equal to
    // limit is refused too.
    if (stream->gzip || position < 0 || position >= stream->limit)
        return 0;
    stream->pushback = -1;
    // Positions count from the member's start: 10 in a member at file offset 500 seeks to byte
    // 510.
    int result = fseeko(stream->file, off_t(stream->base) + position, SEEK_SET);
    stream->position = position;
    return result == 0 ? 1 : 0;
}

int data_scanf(data_stream* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = data_vscanf(stream, format, args);
    va_end(args);
    return result;
}

int data_read_int(data_stream* stream) {
    int value = 0;
    // INT_MIN reports a failure, so the same number in the data cannot be told from one.
    return data_scanf(stream, "%d", &value) == 1 ? value : INT_MIN;
}

int data_skip_comments(data_stream* stream) {
    int count;
    do {
        count = 0;
        // Each pass skips white space and one comment. On "# a" before a line "5", %n stores 3;
        // the next pass skips the newline and stops at the 5, which stays unread, with count still
        // 0.
        data_scanf(stream, " #%*[^\n]%n", &count);
    } while (count > 0);
    return count;
}

int gz_open(data_stream* stream) {
    // On entry the file stands at the member's first byte and limit is its compressed size,
    // INT_MAX for a loose file. The decompressed length is unknown, so limit then stops bounding
    // it.
    stream->compressed_size = stream->limit;
    stream->limit = INT_MAX;
    stream->compressed_read = 0;
    stream->at_end = 0;
    // Stays 0 until inflateInit2 succeeds, so that data_close_file calls inflateEnd only on an
    // initialised state.
    stream->inflate_ready = 0;
    // Null allocator fields make zlib use its own. This must come before window_restart, which
    // sets next_out and avail_out in the same struct.
    memset(&stream->inflate_state, 0, sizeof stream->inflate_state);
    window_restart(stream);

    // The whole header must lie in the first block; its bytes count as read from the member.
    int want = std::clamp(stream->compressed_size, 0, input_buffer_size);
    const unsigned char* b = stream->input_buffer;
    int n = int(fread_unlocked(stream->input_buffer, 1, size_t(want), stream->file));
    stream->compressed_read = n;
    // The fixed gzip header is 10 bytes: two magic bytes, method 8 for deflate, then the flags,
    // whose top three bits are reserved and must be 0.
    if (n < 10 || b[0] != 0x1f || b[1] != 0x8b || b[2] != 8 || (b[3] & 0xe0))
        return 0;
    int flags = b[3];
    int i = 10;
    if (flags & 4) {
        if (n - i < 2)
            return 0;
        // The length is little-endian: the bytes 05 01 mean 261.
        int extra = b[i] | b[i + 1] << 8;
        i += 2;
        if (n - i < extra)
            return 0;
        i += extra;
    }
    for (int field : {8, 16}) {  // file name, then comment: zero-terminated
        if (!(flags & field))
            continue;
        const void* zero = memchr(b + i, 0, size_t(n - i));
        if (!zero)
            return 0;
        i = int(static_cast<const unsigned char*>(zero) - b) + 1;
    }
    if (flags & 2) {  // header CRC, not checked
        if (n - i < 2)
            return 0;
        i += 2;
    }
    // Negative window bits select raw deflate, because the gzip header has been parsed here
    // already.
    if (inflateInit2(&stream->inflate_state, -15) != Z_OK)
        return 0;
    stream->inflate_ready = 1;
    // What follows the header in this block is already compressed data; gz_fill reads more once it
    // is used up.
    stream->inflate_state.next_in = stream->input_buffer + i;
    stream->inflate_state.avail_in = unsigned(n - i);
    return 1;
}
