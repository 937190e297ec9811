// Fixture makers for the data-stream tests: gzip members with hand-made headers and ".saf"
// archives written byte by byte.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Raw deflate of the bytes (no header, no trailer).
inline std::string raw_deflate(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Optional header fields of a gzip member.
struct gzip_header_fields {
    int flags = 0;         // FLG byte as written
    std::string extra;     // FEXTRA data (written when flags & 4)
    std::string name;      // FNAME (written when flags & 8, zero added)
    std::string comment;   // FCOMMENT (written when flags & 16, zero added)
};

// A complete one-member gzip file: header, raw deflate, CRC-32 and size trailer.
inline std::string gzip_bytes(const std::string& data, const gzip_header_fields& h = {}) {
    std::string out = {'\x1f', '\x8b', 8, char(h.flags), 0, 0, 0, 0, 0, 3};
    if (h.flags & 4) {
        out += char(h.extra.size() & 0xff);
        out += char(h.extra.size() >> 8);
        out += h.extra;
    }
    if (h.flags & 8)
        out += h.name + '\0';
    if (h.flags & 16)
        out += h.comment + '\0';
    if (h.flags & 2)
        out += "\x12\x34";
    out += raw_deflate(data);
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    uint32_t size = uint32_t(data.size());
    for (int i = 0; i < 4; i++)
        out += char(crc >> (8 * i));
    for (int i = 0; i < 4; i++)
        out += char(size >> (8 * i));
    return out;
}

// A ".saf" archive: one "<size> <name>\n" line per member, "-\n", then the members' bytes.
inline std::string saf_bytes(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string header, body;
    for (const auto& [name, bytes] : members) {
        header += std::to_string(bytes.size()) + " " + name + "\n";
        body += bytes;
    }
    return header + "-\n" + body;
}

// Bytes that deflate poorly, from a fixed linear congruential sequence.
inline std::string noise_bytes(size_t count, uint32_t seed = 1) {
    std::string out(count, '\0');
    for (char& c : out) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 24);
    }
    return out;
}
