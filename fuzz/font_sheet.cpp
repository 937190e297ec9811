// Font sheets come from data files: any pixels and any character list must give cells inside
// the image, and measuring and compositing with them must stay inside both images.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "resources/font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    int w = 1 + data[0] % 64, h = 1 + data[1] % 64;
    size_t nchars = data[2] % 40;
    data += 3, size -= 3;
    if (size < nchars) return 0;
    std::string chars(reinterpret_cast<const char*>(data), nchars);
    chars = chars.c_str();  // up to the first zero byte
    data += nchars, size -= nchars;
    size_t bytes = static_cast<size_t>(w) * h * 4;
    auto* pixels = static_cast<unsigned char*>(calloc(bytes, 1));
    memcpy(pixels, data, size < bytes ? size : bytes);

    font_reset(&numbers_font);
    font_assign_cells(&numbers_font, pixels, w, h, chars.c_str());
    unsigned char image[16 * 16 * 4] = {};
    draw_text_to_image(image, 16, 16, 1, 1, 1, 1, chars.c_str());
    text_width_in(&numbers_font, chars.c_str());
    font_reset(&numbers_font);
    return 0;
}
