// Small image files for the texture tests, written in the game's own formats.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// RGBA of a pixel.
struct rgba {
    unsigned char r, g, b, a;
};

// A K7 (predictive RGBA) file of a w x h image.
inline std::string k7_file(int w, int h, const std::function<rgba(int, int)>& pixel) {
    std::string out = "K7\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
    auto value = [&](int x, int y, int c) {
        rgba p = pixel(x, y);
        const unsigned char v[4] = {p.r, p.g, p.b, p.a};
        return int(v[c]);
    };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 4; c++) {
                int prediction = 0;
                if (y == 0 && x > 0)
                    prediction = value(x - 1, y, c);
                else if (x == 0 && y > 0)
                    prediction = value(x, y - 1, c);
                else if (x > 0 && y > 0) {
                    prediction = value(x - 1, y, c) + value(x, y - 1, c) - value(x - 1, y - 1, c);
                    prediction = prediction < 0 ? 0 : prediction > 255 ? 255 : prediction;
                }
                out += char((value(x, y, c) - prediction) & 0xff);
            }
    return out;
}

// A K7 file of one colour.
inline std::string k7_solid(int w, int h, rgba colour) {
    return k7_file(w, h, [=](int, int) { return colour; });
}

// A binary PPM ("P6") of a w x h RGB image.
inline std::string ppm_file(int w, int h, const std::function<rgba(int, int)>& pixel) {
    std::string out = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            rgba p = pixel(x, y);
            out += char(p.r);
            out += char(p.g);
            out += char(p.b);
        }
    return out;
}
