// track_gen OUTDIR [--seed S] [--depth N] [--spacing L] [--folder NAME] [--title TEXT]:
// writes the shared track pieces (start gate, roost, default sky) into OUTDIR and one generated
// track, "rabbithill" unless told otherwise, into OUTDIR/NAME.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/trackgen.h"

// Turns the command line into generator parameters, builds one track and the shared pieces in
// memory, then writes both sets under the output folder. Nothing is written until the options have
// parsed and the track has generated. Bad usage returns 2, a failed generation or write returns 1,
// and errors go to stderr.
int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: track_gen OUTDIR [--seed S] [--depth N] [--spacing L] [--folder NAME] [--title TEXT]\n");
        return 2;
    }
    std::string out = argv[1];
    trackgen_params params;
    // Options are read as key and value pairs, so a repeated option keeps its last value, and a
    // lone last argument is left for the check below.
    for (int i = 2; i + 1 < argc; i += 2) {
        const char* key = argv[i];
        const char* value = argv[i + 1];
        if (!strcmp(key, "--seed"))
            params.seed = uint32_t(strtoul(value, nullptr, 10));
        else if (!strcmp(key, "--depth"))
            params.depth = atoi(value);
        else if (!strcmp(key, "--spacing"))
            params.spacing = strtof(value, nullptr);
        else if (!strcmp(key, "--folder"))
            params.folder = value;
        else if (!strcmp(key, "--title"))
            params.title = value;
        else {
            fprintf(stderr, "track_gen: unknown option '%s'\n", key);
            return 2;
        }
    }
    // With "OUTDIR --seed 7 --depth", argc is 5: the loop stops at index 4, and (5 - 2) % 2 = 1
    // reports argv[4], "--depth".
    if ((argc - 2) % 2) {
        fprintf(stderr, "track_gen: option '%s' needs a value\n", argv[argc - 1]);
        return 2;
    }
    std::string error;
    trackgen_summary summary;
    std::vector<trackgen_file> files = generate_track(rabbithill_course(), params, &error, &summary);
    // An empty list is the failure signal; error then holds the text to print.
    if (files.empty()) {
        fprintf(stderr, "track_gen: %s\n", error.c_str());
        return 1;
    }
    std::vector<trackgen_file> shared = generate_global_pieces();
    // The shared pieces go first, and if they fail the || skips the track's files.
    if (!write_trackgen_files(out, shared, &error) || !write_trackgen_files(out, files, &error)) {
        fprintf(stderr, "track_gen: %s\n", error.c_str());
        return 1;
    }
    printf("%s: lap %.0f ft over ground from %.0f to %.0f ft, start straight %.0f ft, %d checkpoints, %d tiles, "
           "%d statues, %d billboards, heights %.0f..%.0f ft\n",
           params.folder.c_str(), summary.lap_length, summary.ground_low, summary.ground_high, summary.start_length,
           summary.checkpoints, summary.tiles, summary.statues, summary.billboards, summary.height_low,
           summary.height_high);
    return 0;
}
