// Textures made from text: the bikes' number plates.
#include <cstdlib>
#include <cstring>

#include "resources/font.h"
#include "resources/image.h"
#include "resources/texture.h"
#include "resources/util.h"

uint32_t texture_from_text(const char* text, int width, int height) {
    if (width < 1 || height < 1)
        return 0;
    size_t bytes = mip_chain_size(width, height, 4);
    if (bytes == 0)
        return 0;
    auto* chain = static_cast<unsigned char*>(xmalloc(bytes));
    // Every level starts as white with zero alpha, so filtering at the edge of a letter blends
    // white with white and changes only the opacity.
    for (size_t i = 0; i + 3 < bytes; i += 4) {
        chain[i] = chain[i + 1] = chain[i + 2] = 255;
        chain[i + 3] = 0;
    }
    draw_text_to_image(chain, width, height, 1.0f, 1.0f, 1.0f, 1.0f, text);
    // The lower levels are built before the edges are cleared, because each level needs its own
    // clear rim.
    mip_chain_rgba(chain, width, height);
    // Clear the outer rows and columns of every level so that a clamped plate has no fringe.
    static const unsigned char clear[4] = {255, 255, 255, 0};
    unsigned char* level = chain;
    int w = width, h = height;
    // A level with a side of 2 or less ends up wholly transparent: for a 64 x 16 plate that is 8 x
    // 2 and everything below.
    for (;;) {
        for (int x = 0; x < w; x++) {
            memcpy(level + size_t(x) * 4, clear, 4);
            memcpy(level + (size_t(h - 1) * w + x) * 4, clear, 4);
        }
        for (int y = 0; y < h; y++) {
            memcpy(level + size_t(y) * w * 4, clear, 4);
            memcpy(level + (size_t(y) * w + (w - 1)) * 4, clear, 4);
        }
        if (w == 1 && h == 1)
            break;
        level += size_t(w) * h * 4;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    uint32_t id = texture_create(chain, width, height, 4, 0, 0);
    // The upload has copied the texels, so the chain is freed whether or not an id came back.
    free(chain);
    return id;
}
