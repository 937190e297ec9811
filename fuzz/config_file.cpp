// Feeds arbitrary bytes to the settings file reader as "@config": nothing it reads may crash it,
// and what it then writes must read back to the same text once numbers have settled (a second
// save of a save is byte for byte the first).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "scratch_folder.h"
#include "resources/data_stream.h"
#include "shell/bindings.h"
#include "shell/settings.h"

namespace {

std::string load_and_save(const std::string& config_path, const uint8_t* data, size_t size) {
    FILE* file = fopen(config_path.c_str(), "wb");
    if (!file)
        abort();
    fwrite(data, 1, size, file);
    fclose(file);
    settings_reset();
    bindings_reset();
    load_config();
    return settings_text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string config_path;
    if (config_path.empty()) {
        fuzz_scratch_folder();
        data_reset_for_tests();
        const char* home = data_folder(0);
        if (!home)
            abort();
        std::string folder = home;
        folder.pop_back();
        mkdir(folder.c_str(), 0755);
        config_path = folder + "/config";
    }
    const std::string first = load_and_save(config_path, data, size);
    const std::string second = load_and_save(config_path, reinterpret_cast<const uint8_t*>(first.data()), first.size());
    const std::string third = load_and_save(config_path, reinterpret_cast<const uint8_t*>(second.data()), second.size());
    if (second != third)
        abort();
    return 0;
}
