// The texture cache: data names turned into OpenGL textures once and kept by name until a track
// change collects them, the upload with detail reduction and wrap modes taken from the name, and
// animated textures (".seq" files) stepped by the race tick.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

struct data_stream;

// One loaded file.
struct texture_record {
    uint32_t id;         // GL texture name
    int32_t generation;  // texture_generation at load or last reuse; 0 for start-up textures
    int32_t bytes;       // what its upload added to texture_memory
    std::string name;    // the data name asked for, without a leading '!'
};

// Frees a mip chain the image readers allocated.
struct mip_chain_free {
    void operator()(unsigned char* chain) const { free(chain); }
};
// A mip chain owned by its holder.
using mip_chain_ptr = std::unique_ptr<unsigned char, mip_chain_free>;

// One decoded image of an animation.
struct texture_anim_image {
    int width;
    int height;
    int channels;
    mip_chain_ptr chain;
};

// One animated texture.
struct texture_anim {
    uint32_t id;          // GL texture name
    int frame_count;      // frames in the sequence
    int current_image;    // index of the image uploaded now
    int ticks_per_frame;  // race ticks each frame shows, > 0
    int loop;             // nonzero: starts over after the last frame; else holds it
    int start_tick;       // race tick of frame 0
    int paused;           // nonzero: textures_animate leaves it alone
    std::vector<texture_anim_image> images;
    std::vector<int> sequence;  // image index per frame
};

// Bumped by the race reset when the track changes; textures remember the generation that used them.
extern int texture_generation;
// Bytes of texture levels uploaded (reset to 0 on a track change).
extern int texture_memory;
// Texture detail reduction: top mip levels to skip, 0..4.
extern int texture_detail_skip;

// The registry in load order.
extern std::vector<std::unique_ptr<texture_record>> texture_registry;
// The animated textures in load order.
extern std::vector<std::unique_ptr<texture_anim>> texture_anims;

// Largest frame and image counts a ".seq" may declare.
inline constexpr int seq_max_frames = 65536;
inline constexpr int seq_max_images = 1024;

// ---- parts that need no GL ----

// The wrap flags a data name asks for: "-hrepeat." repeats s, "-vrepeat." t, "-repeat." both.
void texture_repeat_from_name(const char* name, int* repeat_s, int* repeat_t);
// 1 when n is a power of 2 (n > 0).
int is_power_of_2(int n);
// The smallest power of 2 >= n (n >= 1).
int next_power_of_2(int n);
// Top levels of a power-of-2 chain dropped for a skip: each needs both sides above 128.
int texture_levels_skipped(int width, int height, int skip);
// Bytes of one chain level after another down to 1 x 1 for the given base size.
size_t mip_chain_bytes(int width, int height, int channels);
// A new chain of new_width x new_height whose level 0 samples the source's level 0 nearest
// (lower levels are left for the caller to build).
unsigned char* texture_resample(const unsigned char* source, int width, int height, int channels,
                                int new_width, int new_height);
// The commonest edge colour of an RGB level 0, quantised to 8 levels per channel, as 0..1 values.
void texture_border_colour(const unsigned char* pixels, int width, int height, float colour[4]);
// The image an animation shows at a tick.
int texture_anim_image_at(const texture_anim& anim, int tick);
// Reads a ".seq" after its "ANIM1" token into anim (images decoded, nothing uploaded); 1 on
// success, 0 with a console message on failure.
int seq_read(data_stream* stream, texture_anim* anim);
// The registered data name of a GL texture, or NULL.
const char* texture_name(uint32_t id);

// ---- the GL side ----

// Loads a data name once (a leading '!': no detail reduction); the GL id, 0 on failure.
uint32_t texture_load(const char* name);
// Uploads a whole chain (channels 3 or 4); the GL id, 0 when the driver refuses it.
uint32_t texture_create(const unsigned char* chain, int width, int height, int channels,
                        int repeat_s, int repeat_t);
// texture_create with the repeat flags in bit 16 of the sizes.
uint32_t texture_create_packed(const unsigned char* chain, int packed_width, int packed_height,
                               int channels);
// Uploads after dropping up to skip top levels; other than power-of-2 sizes are resampled first.
uint32_t texture_create_scaled(const unsigned char* chain, int packed_width, int packed_height,
                               int channels, int skip);
// A clamped RGBA texture of the given size with the text composited in white (number plates).
uint32_t texture_from_text(const char* text, int width, int height);
// Shows every running animation's frame for a race tick (ticks below 0 do nothing).
void textures_animate(int tick);
// Runs the animation of a texture from a tick on.
void texture_anim_start(uint32_t id, int tick);
// Pauses the animation of a texture; the animation, or NULL.
texture_anim* texture_anim_stop(uint32_t id);
// After a track change: deletes what neither start-up nor the current track used.
void textures_collect();

// Test seam: forgets every record and animation without touching GL.
void texture_reset_for_tests();
