// Feeds arbitrary bytes to the sim_run script reader: a script it takes must hold only entries in
// range, sorted by tick, and read back the same when written out again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/sim_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr int riders = 3;
    std::vector<sim_script_entry> entries;
    std::string error;
    if (!sim_script_parse(reinterpret_cast<const char*>(data), size, riders, &entries, &error)) {
        if (error.empty() || !entries.empty())
            abort();
        for (char c : error)
            if (c < 32 || c > 126)
                abort();  // a message never carries the script's own control bytes
        return 0;
    }
    std::string text;
    for (size_t i = 0; i < entries.size(); i++) {
        const sim_script_entry& e = entries[i];
        const char* name = sim_control_name(e.control);
        if (e.tick < 0 || e.rider < -1 || e.rider >= riders || !name || (i > 0 && entries[i - 1].tick > e.tick))
            abort();
        char line[128];
        snprintf(line, sizeof line, "%d %s %s %.9g\n", e.tick, e.rider < 0 ? "*" : std::to_string(e.rider).c_str(),
                 name, double(e.value));
        text += line;
    }
    std::vector<sim_script_entry> again;
    if (!sim_script_parse(text.data(), text.size(), riders, &again, &error) || again.size() != entries.size())
        abort();
    for (size_t i = 0; i < again.size(); i++)
        if (again[i].tick != entries[i].tick || again[i].rider != entries[i].rider ||
            again[i].control != entries[i].control || again[i].value != entries[i].value)
            abort();
    return 0;
}
