// Reading through data streams against zlib's own gzread and the C library's strtof.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/scratch.h"
#include "resources/data_stream.h"

namespace {

// Compares data streams with zlib on a 16 MiB gzip member, read in blocks and a byte at a time,
// and data_scanf with strtof on 1 MiB of float text. The first call to data() writes both inputs
// to a scratch folder, and every benchmark takes its input from there. Opening and closing are
// timed along with the reading, except for strtof, which parses the text in memory. main points
// the data folders at the scratch folder before the runs and deletes it afterwards.
constexpr size_t member_size = 16u << 20;
constexpr size_t float_text_size = 1u << 20;

struct fixture {
    std::string folder;
    std::string gz_path;     // folder + "/member.gz"
    std::string text;        // the float text, also in folder + "/floats.txt"
};

void write(const std::string& path, const std::string& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        abort();
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

// Text-like data that compresses about as well as the game's own files.
std::string member_bytes() {
    std::string out;
    out.reserve(member_size);
    uint32_t seed = 1;
    char line[64];
    while (out.size() < member_size) {
        // A fixed seed and arithmetic that wraps at 32 bits give the same bytes on every run. The
        // first seed is 1103527590, which makes the line "1052 228 3941.4286".
        seed = seed * 1103515245u + 12345u;
        int n = snprintf(line, sizeof line, "%u %d %.4f\n", seed >> 20, int(seed % 977), double(seed % 100000) / 7.0);
        out.append(line, size_t(n));
    }
    // The last line usually runs past the end, so it is cut to make the size exact; the readers
    // compare their totals with member_size.
    out.resize(member_size);
    return out;
}

const fixture& data() {
    // Built once, on the first call, and kept for the life of the process, so the returned
    // reference stays valid.
    static fixture* f = [] {
        fixture* made = new fixture;
        made->folder = scratch_folder_make("bench-data");  // removed when the benchmark ends
        if (made->folder.empty())
            abort();
        made->gz_path = made->folder + "/member.gz";
        // Compression level 6.
        gzFile gz = gzopen(made->gz_path.c_str(), "wb6");
        std::string bytes = member_bytes();
        gzwrite(gz, bytes.data(), unsigned(bytes.size()));
        gzclose(gz);
        uint32_t seed = 7;
        char number[32];
        while (made->text.size() < float_text_size) {
            seed = seed * 1103515245u + 12345u;
            // The top 24 bits of the seed give values from -7812.5 to about 8571.5. The trailing
            // space keeps neighbouring numbers apart.
            int n = snprintf(number, sizeof number, "%.6f ", (double(seed >> 8) - 8e6) / 1024.0);
            made->text.append(number, size_t(n));
        }
        write(made->folder + "/floats.txt", made->text);
        return made;
    }();
    return *f;
}

void data_read_blocks(benchmark::State& state) {
    std::string path = data().folder + "/member";  // the ".gz" retry finds it
    std::string block(65536, '\0');
    for (auto _ : state) {
        data_stream* s = data_open(path.c_str(), "rb");
        size_t total = 0;
        // Zero or a negative count ends the loop, so an error part way shows up as a short total
        // below.
        for (int n; (n = data_read(s, block.data(), int(block.size()))) > 0;)
            total += size_t(n);
        data_close(s);
        if (total != member_size)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(member_size));
}

void data_getc_loop(benchmark::State& state) {
    std::string path = data().folder + "/member";
    for (auto _ : state) {
        data_stream* s = data_open(path.c_str(), "rb");
        size_t total = 0;
        unsigned sum = 0;
        for (int c; (c = data_getc(s)) >= 0; total++)
            sum += unsigned(c);
        data_close(s);
        // Using the sum keeps the compiler from dropping the work on each byte.
        benchmark::DoNotOptimize(sum);
        if (total != member_size)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(member_size));
}

void zlib_gzread_blocks(benchmark::State& state) {
    std::string block(65536, '\0');
    for (auto _ : state) {
        gzFile gz = gzopen(data().gz_path.c_str(), "rb");
        size_t total = 0;
        for (int n; (n = gzread(gz, block.data(), unsigned(block.size()))) > 0;)
            total += size_t(n);
        gzclose(gz);
        if (total != member_size)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(member_size));
}

void zlib_gzgetc_loop(benchmark::State& state) {
    for (auto _ : state) {
        gzFile gz = gzopen(data().gz_path.c_str(), "rb");
        size_t total = 0;
        unsigned sum = 0;
        for (int c; (c = gzgetc(gz)) >= 0; total++)
            sum += unsigned(c);
        gzclose(gz);
        benchmark::DoNotOptimize(sum);
        if (total != member_size)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(member_size));
}

void data_scanf_floats(benchmark::State& state) {
    std::string path = data().folder + "/floats.txt";
    for (auto _ : state) {
        data_stream* s = data_open(path.c_str(), "rb");
        float value, sum = 0;
        // Stops at the first call that doesn't convert exactly one value, which includes the end
        // of the text.
        while (data_scanf(s, "%f", &value) == 1)
            sum += value;
        data_close(s);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data().text.size()));
}

void libc_strtof_floats(benchmark::State& state) {
    const char* text = data().text.c_str();
    for (auto _ : state) {
        const char* p = text;
        float sum = 0;
        for (;;) {
            char* end;
            float value = strtof(p, &end);
            // strtof leaves end at p when it finds no number, as happens at the string's
            // terminating null after the last space.
            if (end == p)
                break;
            sum += value;
            p = end;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data().text.size()));
}

}  // namespace

BENCHMARK(data_read_blocks)->Unit(benchmark::kMillisecond);
BENCHMARK(data_getc_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(zlib_gzread_blocks)->Unit(benchmark::kMillisecond);
BENCHMARK(zlib_gzgetc_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(data_scanf_floats)->Unit(benchmark::kMillisecond);
BENCHMARK(libc_strtof_floats)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The data folders are the bench's own folder, so nothing outside it is scanned.
    setenv("XDG_DATA_HOME", data().folder.c_str(), 1);
    // Calling data() here also builds the inputs before any benchmark is timed.
    setenv("QZ_HOME", data().folder.c_str(), 1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::string folder = data().folder;
    // rmdir only removes an empty folder, so both files have to go first.
    unlink((folder + "/member.gz").c_str());
    unlink((folder + "/floats.txt").c_str());
    rmdir(folder.c_str());
    return 0;
}
