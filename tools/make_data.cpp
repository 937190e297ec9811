// make_data OUTDIR: writes the game data folder that lies beside the program.
#include <cstdio>
#include <string>

#include "common/base_data.h"
#include "common/pack.h"
#include "resources/ripemd160.h"

namespace {

// The archive's members as stored: gzip items compressed and named with ".gz".
std::vector<saf_member> stored_members(const std::vector<data_item>& items) {
    std::vector<saf_member> members;
    for (const auto& item : items) {
        if (item.gzip)
            members.push_back({item.name + ".gz", gzip_bytes(item.content)});
        else
            members.push_back({item.name, item.content});
    }
    return members;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_data OUTDIR\n");
        return 2;
    }
    std::string folder = argv[1];
    std::string archive, error;
    if (!saf_archive(stored_members(base_archive_items()), &archive, &error) ||
        !write_output_file(folder + "/" + base_archive_name, archive, &error)) {
        fprintf(stderr, "make_data: %s\n", error.c_str());
        return 1;
    }
    // The digest the program checks at start-up.
    ripemd160_state state;
    ripemd160_init(&state);
    ripemd160_update(&state, archive.data(), archive.size() < (1u << 20) ? archive.size() : (1u << 20));
    ripemd160_final(&state);
    printf("%s: %zu bytes, first MiB RIPEMD-160 ", base_archive_name, archive.size());
    for (unsigned char byte : state.digest)
        printf("%02x", byte);
    printf("\n");
    return 0;
}
