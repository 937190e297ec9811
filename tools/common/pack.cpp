/*
 * Builds archive and gzip bytes in memory and puts finished bytes on disk. An archive gathers its
 * header lines and member bytes in two strings and joins them once every member has passed, so a
 * refused archive leaves the caller's output untouched. Compression and file writing stand apart
 * from that; callers chain them by handing the returned bytes on. No state is kept between calls.
 */
#include "pack.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <zlib.h>

#include "platform/files.h"

bool saf_name_valid(std::string_view name) {
    // The reader takes at most 1023 bytes per header line, the newline included.
    if (name.empty() || name.size() > 1000 || name.front() == '/' || name.back() == '/')
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '\\')
            return false;
    // Walks the segments between slashes: "a/b" gives 0..1 and 2..3, then start becomes 4, past
    // the size of 3, and the loop ends.
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        std::string_view segment = name.substr(start, end - start);
        if (segment.empty() || segment == "..")
            return false;
        start = end + 1;
    }
    return true;
}

bool saf_archive(const std::vector<saf_member>& members, std::string* out, std::string* error) {
    std::string header, body;
    std::set<std::string> folded;
    for (const auto& member : members) {
        if (!saf_name_valid(member.name)) {
            *error = "bad member name '" + member.name + "'";
            return false;
        }
        std::string lower = member.name;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        // The game finds members ignoring case, so such a pair would hide one of them.
        if (!folded.insert(lower).second) {
            *error = "member name '" + member.name + "' repeats another, ignoring case";
            return false;
        }
        // Testing the member alone first keeps the sum from wrapping even where size_t has 32
        // bits, since both terms are then at most 0x7fffffff.
        if (member.bytes.size() > 0x7fffffff || body.size() + member.bytes.size() > 0x7fffffff) {
            *error = "archive over 2 GiB";
            return false;
        }
        header += std::to_string(member.bytes.size()) + " " + member.name + "\n";
        body += member.bytes;
    }
    header += "-\n";
    *out = header + body;
    return true;
}

std::string gzip_bytes(std::string_view content) {
    std::string out = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
    z_stream z = {};
    // Raw deflate (negative window bits) so that the header above is the only one.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = uInt(content.size());
    unsigned char buffer[16384];
    int status;
    // Z_OK means the buffer filled before the stream was finished, so another round is needed;
    // Z_STREAM_END or an error ends the loop.
    do {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        status = deflate(&z, Z_FINISH);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - z.avail_out);
    } while (status == Z_OK);
    // Released before the status is tested, so the failing path frees zlib's state too.
    deflateEnd(&z);
    if (status != Z_STREAM_END)
        return {};
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(content.data()), uInt(content.size()));
    uint32_t size = uint32_t(content.size());
    for (int i = 0; i < 4; i++)
        out += char((crc >> (8 * i)) & 0xff);
    // Lowest byte first: a size of 300 (0x12c) goes out as 2c 01 00 00.
    for (int i = 0; i < 4; i++)
        out += char((size >> (8 * i)) & 0xff);
    return out;
}

bool write_output_file(const std::string& path, std::string_view bytes, std::string* error) {
    namespace fs = std::filesystem;
    // With an error_code, a folder that cannot be made does not throw; the write below then fails
    // and gives the reason.
    std::error_code ec;
    fs::path target(path);
    if (target.has_parent_path())
        fs::create_directories(target.parent_path(), ec);
    // A temporary of this writer's own, so that tools writing one folder at once never share one.
    if (!file_write_atomic(path.c_str(), bytes.data(), bytes.size())) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    return true;
}
