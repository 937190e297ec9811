// make_sounds OUTDIR: writes the exhaust descriptions the engine sound reads, "default125.pipeinfo"
// and "default250f.pipeinfo" for the two engine kinds and one ".pipeinfo" per bike graphics
// stem, so that each model has a voice of its own. Every line is "pipe a b c first last": a pipe
// of length a feet whose sections reach down to a - min(a, b), sharing the reflection gain c.
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct pipe_line {
    float a, b, c;
    int first, last;
    const char* what;
};

struct exhaust {
    const char* name;
    const char* title;
    std::vector<pipe_line> lines;
};

// Four-strokes: a long header into a muffler. The long, strongly inverting reflection sets a
// low resonance under the firing pulses (the thump); the muffler's short sections soften the top.
std::vector<pipe_line> four_stroke(float header, float spread, float gain, float muffler) {
    return {
        {header, spread, gain, 0, 11, "header and mid-pipe"},
        {muffler, 0.25f, -0.12f, 12, 15, "muffler chambers"},
    };
}

// Two-strokes: an expansion chamber. Its body returns a strong, spread reflection a short way
// down the pipe (the ring); the stinger adds a faint, higher one.
std::vector<pipe_line> two_stroke(float chamber, float spread, float gain, float stinger) {
    return {
        {chamber, spread, gain, 0, 12, "diffuser, belly and baffle cone"},
        {stinger, 0.15f, -0.1f, 13, 15, "stinger"},
    };
}

std::vector<exhaust> exhausts() {
    return {
        {"default250f", "four-stroke 250", four_stroke(5.0f, 0.92f, -0.78f, 1.3f)},
        {"crf250", "crf250", four_stroke(4.9f, 0.9f, -0.8f, 1.25f)},
        {"kx250f", "kx250f", four_stroke(5.3f, 1.0f, -0.76f, 1.4f)},
        {"rmz250", "rmz250", four_stroke(5.1f, 0.85f, -0.79f, 1.2f)},
        {"yz250f", "yz250f", four_stroke(4.7f, 0.95f, -0.77f, 1.35f)},
        {"yz250f_se", "yz250f special edition", four_stroke(4.6f, 1.05f, -0.8f, 1.1f)},
        {"default125", "two-stroke 125", two_stroke(1.75f, 0.3f, -0.7f, 0.6f)},
        {"cr125", "cr125", two_stroke(1.8f, 0.32f, -0.72f, 0.6f)},
        {"kx125", "kx125", two_stroke(1.7f, 0.28f, -0.7f, 0.55f)},
        {"rm125", "rm125", two_stroke(1.85f, 0.35f, -0.68f, 0.65f)},
        {"yz125", "yz125", two_stroke(1.65f, 0.3f, -0.73f, 0.5f)},
        {"125sx", "125sx", two_stroke(1.75f, 0.26f, -0.71f, 0.62f)},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_sounds OUTDIR\n");
        return 2;
    }
    const std::string out = argv[1];
    for (const exhaust& e : exhausts()) {
        const std::string path = out + "/" + e.name + ".pipeinfo";
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) {
            fprintf(stderr, "make_sounds: can't write %s\n", path.c_str());
            return 1;
        }
        fprintf(f, "# Exhaust of the %s: pipe length, reach, reflection gain, first and last section\n", e.title);
        for (const pipe_line& l : e.lines)
            fprintf(f, "pipe %g %g %g %d %d # %s\n", double(l.a), double(l.b), double(l.c), l.first, l.last, l.what);
        if (fclose(f) != 0) {
            fprintf(stderr, "make_sounds: can't write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
