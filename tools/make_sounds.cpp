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

// Four-strokes: a long header whose reflection comes back inverted from the open end, its
// sections spread over the header and mid-pipe so that only the low resonances survive (the
// thump), then a muffler of short, positive reflections that smooths the top away.
std::vector<pipe_line> four_stroke(float header, float reach, float gain, float muffler) {
    return {
        {header, reach, gain, 0, 9, "header and mid-pipe"},
        {0.45f, 0.3f, muffler, 10, 15, "muffler"},
    };
}

// Two-strokes: an expansion chamber. The belly and baffle cone return one strong, tightly
// bunched reflection that rings at the odd harmonics of its round trip (the ring), and the
// short stinger adds a faint, bright one near 2 kHz (the crispness).
std::vector<pipe_line> two_stroke(float chamber, float reach, float gain, float stinger, float stinger_gain) {
    return {
        {chamber, reach, gain, 0, 11, "diffuser, belly and baffle cone"},
        {stinger, 0.02f, stinger_gain, 12, 15, "stinger"},
    };
}

// Tuned with sound_check's spectra (full throttle, steady rpm). Against the built-in pipes the
// four-strokes keep 44-73% of their energy below 300 Hz at 6,000 rpm and 53-70% at 11,000
// (built-in: 26% and 35%), with spectral centroids of 220-285 and 410-480 Hz (built-in: 330 and
// 550). The two-strokes' centroids are 405-435 and 720-900 Hz, 1.4 to 2.2 times the
// four-strokes' at the same rpm, with 1-2% and 4-8% of their energy above 1.5 kHz (four-strokes
// and the built-in two-stroke pipe: under 1%). The two-strokes never clip; the four-strokes clip
// about 3% of their samples at 6,000 rpm and up to 6% at 2,000 (the built-in pipe: 0.4% and 9%).
// The models of one kind differ by a few percent in length, bunching and gain.
std::vector<exhaust> exhausts() {
    return {
        {"default250f", "four-stroke 250", four_stroke(5.5f, 1.0f, -0.55f, 0.25f)},
        {"crf250", "crf250", four_stroke(5.4f, 1.0f, -0.56f, 0.25f)},
        {"kx250f", "kx250f", four_stroke(5.7f, 1.1f, -0.54f, 0.24f)},
        {"rmz250", "rmz250", four_stroke(5.5f, 0.9f, -0.57f, 0.26f)},
        {"yz250f", "yz250f", four_stroke(5.3f, 1.0f, -0.55f, 0.25f)},
        {"yz250f_se", "yz250f special edition", four_stroke(5.2f, 0.95f, -0.58f, 0.22f)},
        {"default125", "two-stroke 125", two_stroke(1.75f, 0.06f, -0.58f, 0.15f, -0.37f)},
        {"cr125", "cr125", two_stroke(1.78f, 0.06f, -0.58f, 0.15f, -0.36f)},
        {"kx125", "kx125", two_stroke(1.7f, 0.07f, -0.57f, 0.14f, -0.37f)},
        {"rm125", "rm125", two_stroke(1.85f, 0.06f, -0.56f, 0.16f, -0.36f)},
        {"yz125", "yz125", two_stroke(1.66f, 0.05f, -0.59f, 0.15f, -0.36f)},
        {"125sx", "125sx", two_stroke(1.72f, 0.08f, -0.57f, 0.13f, -0.38f)},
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
