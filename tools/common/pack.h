// Writers of the game's container formats: ".saf" archives and reproducible gzip files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One archive member: its data name (relative to the data folder) and its stored bytes.
struct saf_member {
    std::string name;
    std::string bytes;
};

// A data name an archive may hold: not empty, '/' separated, no "//", "..", leading '/',
// '\' or control byte, and short enough for one header line.
bool saf_name_valid(std::string_view name);

// The archive's bytes: one "%d %s\n" header line per member, "-\n", then the members back to
// back, in the order given. Refuses (false, with a reason) bad names and names that differ only
// in case.
bool saf_archive(const std::vector<saf_member>& members, std::string* out, std::string* error);

// A single gzip member of content: header with no name, mtime 0, XFL 0 and OS 3, raw deflate at
// level 9, then CRC-32 and size. The same content always gives the same bytes.
std::string gzip_bytes(std::string_view content);

// Writes bytes to path (creating parent folders) through file_write_atomic (platform/files.h);
// false with a reason when any step fails.
bool write_output_file(const std::string& path, std::string_view bytes, std::string* error);
