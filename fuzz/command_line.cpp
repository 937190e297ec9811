// Feeds arbitrary arguments (the input split at NUL bytes) to the command-line parser: it must
// end with one of its statuses and leave every number it read finite and in its range.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/command_line.h"

// Turns the input into an argument list, parses it over default options and aborts on an unknown
// status or an out-of-range value, which the fuzzer reports as a crash. The ranges are checked
// after a failed parse too, so even a rejected command line must leave sound options.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words(1, "ruttmore");
    words.emplace_back();
    // The bytes a, 0, b become two arguments after the program name, and empty input gives one
    // empty argument. Starting the 64th word ends the loop, so that word stays empty.
    for (size_t i = 0; i < size && words.size() < 64; i++) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back() += char(data[i]);
    }
    // Pointers are taken only once words is complete, since growing it can move the strings.
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    command_line_options o;
    command_line_defaults(&o, detail_settings, 0, 0, 1);
    FILE* sink = fopen("/dev/null", "w");
    const int status = parse_command_line(int(argv.size()), argv.data(), &o, sink);
    fclose(sink);
    if (status != command_line_run && status != command_line_failed && status != command_line_open_home)
        abort();
    // Negated comparisons such as !(d.erosion >= 0) also catch NaN.
    const detail_settings_record& d = o.detail;
    if (d.model_texture_detail < 0 || d.model_texture_detail > 10 || d.ground_texture_detail < 0 ||
        d.ground_texture_detail > 10 || d.roost_frequency < 0 || d.roost_frequency > 1000 || !(d.erosion >= 0) ||
        !(d.erosion <= 1) || !std::isfinite(d.ground_detail) || !std::isfinite(d.lod_bias) || !(d.lod_scale > 0) ||
        !std::isfinite(d.lod_scale) || !std::isfinite(o.lock_fps) || o.rotate_lineup < 0 || o.rotate_lineup > 39 ||
        o.depth < 8 || o.depth > 32 || o.server_address.size() > size_t(server_address_max))
        abort();
    for (float c : o.chase_center)
        if (!std::isfinite(c))
            abort();
    return 0;
}
