// Loading a 1024 x 1024 PNG as a texture (decode, mip chain, upload) against libpng's decode
// of the same file alone. Needs an X display (run under xvfb-run).
#include <SDL.h>
#include <SDL_opengl.h>
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/scratch.h"
#include "resources/data_stream.h"
#include "resources/texture.h"

#include "gl_context.h"

namespace {

// Times two ways of reading one generated picture, so that the gap between them shows what the
// game's own loader costs beyond decoding. setup writes the picture into a temporary data folder,
// points the environment at it and opens a GL context, and main runs it before the benchmarks
// because they depend on what it leaves behind. One benchmark opens the picture by the path in
// png_path, the other by its data name.
constexpr int side = 1024;
std::string png_path;

// Writes a terrain-like RGB picture: smooth shapes with some grain, as real textures have.
bool write_picture(const std::string& path) {
    std::vector<unsigned char> pixels(size_t(side) * side * 3);
    unsigned seed = 12345;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            // The fixed starting seed gives the same picture on every run. Unsigned overflow
            // wraps, and bits 16 to 19 give a grain of 0 to 15.
            seed = seed * 214013u + 2531011u;
            int grain = int((seed >> 16) & 15);
            unsigned char* p = &pixels[(size_t(y) * side + x) * 3];
            // The cast keeps the low 8 bits, so high values wrap round: at x = y = 1023 with grain
            // 15, (4092 >> 3) + 15 = 526 is stored as 14.
            p[0] = (unsigned char)(((x * 3 + y) >> 3) + grain);
            p[1] = (unsigned char)(((x ^ y) >> 2) + grain);
            p[2] = (unsigned char)(((x * y) >> 12) + grain);
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = side;
    image.height = side;
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

void setup() {
    // Removed when the benchmark ends, however it ends.
    const std::string root = scratch_folder_make("ruttmore-bench-texture");
    if (root.empty()) {
        fprintf(stderr, "bench setup failed: no temporary folder\n");
        exit(1);
    }
    std::filesystem::create_directories(root + "/Ruttmore");
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    setenv("VEXO_OPTIONS", "[message-box:no]", 1);
    png_path = root + "/Ruttmore/bench.png";
    if (!write_picture(png_path) || !bench_gl_context_open()) {
        fprintf(stderr, "bench setup failed: %s\n", SDL_GetError());
        exit(1);
    }
    data_reset_for_tests();
}

void libpng_decode_only(benchmark::State& state) {
    std::vector<unsigned char> pixels(size_t(side) * side * 3);
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, png_path.c_str()))
            state.SkipWithError("libpng open");
        // Set after the header is read, because that call fills in the file's own format; RGB asks
        // for 3 bytes a pixel, which is what the buffer holds.
        image.format = PNG_FORMAT_RGB;
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
            state.SkipWithError("libpng read");
        benchmark::DoNotOptimize(pixels.data());
    }
}

void texture_load_with_mips(benchmark::State& state) {
    for (auto _ : state) {
        GLuint id = texture_load("!@bench.png");
        if (!id)
            state.SkipWithError("texture_load");
        // GL may still be working when texture_load returns, so waiting here counts the unfinished
        // upload in the measured time.
        glFinish();
        state.PauseTiming();
        glDeleteTextures(1, &id);
        texture_reset_for_tests();
        state.ResumeTiming();
    }
}

BENCHMARK(libpng_decode_only)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(texture_load_with_mips)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    setup();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
