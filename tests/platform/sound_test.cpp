// The software mixer and the readback driver, against values worked out by hand.
#include "platform/sound.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core.h"
#include "support/test_support.h"

namespace {

using bytes = std::vector<uint8_t>;

struct block_deleter {
    void operator()(mix_block* b) const { mix_block_free(b); }
};
using block_ptr = std::unique_ptr<mix_block, block_deleter>;

block_ptr make_block(int32_t frames, int stereo = 1, int32_t budget = 16, int sixteen = 0, int32_t rate = 8000) {
    return block_ptr(mix_block_create(rate, frames, stereo, sixteen, budget));
}

mixer_voice* make_voice(mix_block* b, const bytes& data, int loop = 0) {
    mixer_voice* v = mixer_sound_create(b, int32_t(data.size()), data.data(), 0);
    mixer_set_loop(v, loop);
    return v;
}

bytes mix_bytes(mix_block* b) {
    mixer_mix(b);
    const auto* out = static_cast<const uint8_t*>(b->output);
    return bytes(out, out + b->frames * (b->stereo ? 2 : 1));
}

// Every other byte from start (one channel of interleaved stereo).
bytes channel(const bytes& frames, int which) {
    bytes out;
    for (size_t i = size_t(which); i < frames.size(); i += 2)
        out.push_back(frames[i]);
    return out;
}

// A volume whose left level at pan -0x8000 is exactly level.
int32_t volume_for_level(int level) { return level * 1024 + 512; }

TEST(mixer, level_tables_scale_signed_samples_and_map_plus_minus_one_to_zero) {
    struct { int level, byte, value; } cases[] = {
        {31, 255, 122}, {31, 0, -123}, {31, 129, 0}, {31, 127, 0}, {31, 128, 0},
        {31, 200, 68},  {31, 60, -64}, {31, 250, 117}, {31, 10, -113},
        {15, 255, 59},  {15, 0, -59},  {15, 192, 29},  {15, 64, -29}, {15, 56, -33},
        {16, 192, 31},  {16, 64, -31}, {1, 255, 3},    {1, 130, 0},   {0, 255, 0},
    };
    for (auto c : cases)
        EXPECT_EQ(mixer_level_table(c.level)[c.byte], c.value) << "level " << c.level << " byte " << c.byte;
}

TEST(mixer, volume_and_pan_give_the_levels_of_each_side) {
    auto stereo = make_block(8);
    auto mono = make_block(8, 0);
    struct { int stereo; int32_t volume, pan; int left, right; int32_t kept_volume, kept_pan; } cases[] = {
        {1, 0x7fff, 0, 15, 15, 0x7fff, 0},
        {1, 0x7fff, -0x8000, 31, 0, 0x7fff, -0x8000},
        {1, 0x7fff, 0x7fff, 0, 31, 0x7fff, 0x7fff},
        {1, 0x4000, 0, 7, 8, 0x4000, 0},               // the two halves of the law differ by one
        {1, 40000, 0x9000, 0, 31, 0x7fff, 0x7fff},      // both clamped
        {1, -5, -0x9000, 0, 0, 0, -0x8000},
        {0, 0x7fff, 0, 31, 0, 0x7fff, -0x8000},         // mono: always fully left
        {0, 0x7fff, 0x7fff, 31, 0, 0x7fff, -0x8000},
    };
    for (auto c : cases) {
        mixer_voice* v = make_voice(c.stereo ? stereo.get() : mono.get(), bytes(4, 129));
        mixer_set_pan(v, c.pan);
        mixer_set_volume(v, c.volume);
        EXPECT_EQ(v->left.level, c.left) << c.volume << " " << c.pan;
        EXPECT_EQ(v->right.level, c.right) << c.volume << " " << c.pan;
        EXPECT_EQ(v->volume, c.kept_volume);
        EXPECT_EQ(v->pan, c.kept_pan);
        mixer_sound_free(v);
    }
    // A new voice on mono output already has the whole volume on its one channel.
    mixer_voice* v = make_voice(mono.get(), bytes(4, 129));
    EXPECT_EQ(v->left.level, 31);
    mixer_sound_free(v);
}

TEST(mixer, a_block_of_known_voices_mixes_to_the_bytes_worked_out_by_hand) {
    auto b = make_block(8);
    // A: fully left at level 31. B: fully right at volume 0x4000, level 15. C: constant 129,
    // which is silent at every level.
    mixer_voice* a = make_voice(b.get(), {255, 200, 128, 0, 60, 129, 250, 10});
    mixer_set_pan(a, -0x8000);
    mixer_voice* c = make_voice(b.get(), bytes(8, 129));
    mixer_set_pan(c, -0x8000);
    mixer_voice* bv = make_voice(b.get(), {255, 255, 0, 0, 128, 192, 64, 129});
    mixer_set_pan(bv, 0x7fff);
    mixer_set_volume(bv, 0x4000);
    for (mixer_voice* v : {a, bv, c})
        mixer_sound_play(v);
    bytes out = mix_bytes(b.get());
    EXPECT_EQ(channel(out, 0), (bytes{250, 196, 128, 5, 64, 128, 245, 15}));
    EXPECT_EQ(channel(out, 1), (bytes{187, 187, 69, 69, 128, 157, 99, 128}));
    // Sums clamp to the byte range. (The one-shot A ended with the first block and plays again
    // from its start.)
    mixer_voice* loud = make_voice(b.get(), {255, 0, 255, 0, 255, 0, 255, 0});
    mixer_set_pan(loud, -0x8000);
    mixer_sound_play(loud);
    mixer_sound_play(a);
    out = mix_bytes(b.get());
    EXPECT_EQ(channel(out, 0), (bytes{255, 73, 250, 0, 186, 5, 255, 0}));
    for (mixer_voice* v : {a, bv, c, loud})
        mixer_sound_free(v);
}

TEST(mixer, constant_129_is_silent_at_every_volume) {
    auto b = make_block(16);
    mixer_voice* v = make_voice(b.get(), bytes(64, 129), 1);
    mixer_sound_play(v);
    for (int32_t volume = 0; volume <= 0x7fff; volume += 0x400) {
        for (int32_t pan : {-0x8000, 0, 0x7fff}) {
            mixer_set_pan(v, pan);
            mixer_set_volume(v, volume);
            EXPECT_EQ(mix_bytes(b.get()), bytes(32, 128)) << volume << " " << pan;
        }
    }
    mixer_sound_free(v);
}

TEST(mixer, a_new_level_waits_for_the_samples_to_change_sign) {
    auto b = make_block(4, 0);
    // Positive for six samples, then negative for six.
    bytes square(12, 56);
    for (int i = 0; i < 6; i++)
        square[size_t(i)] = 200;
    mixer_voice* v = make_voice(b.get(), square, 1);
    mixer_sound_play(v);
    EXPECT_EQ(mix_bytes(b.get()), (bytes{196, 196, 196, 196}));
    // Volume halved (level 15) while playing: samples 4 and 5 keep level 31; the drop to 15
    // comes with the first negative sample.
    mixer_set_volume(v, 0x4000);
    EXPECT_EQ(v->left.level, 15);
    EXPECT_EQ(mix_bytes(b.get()), (bytes{196, 196, 95, 95}));
    // A voice that stays on one side of zero keeps its old level for the whole block.
    mixer_set_volume(v, 0x7fff);
    EXPECT_EQ(mix_bytes(b.get()), (bytes{95, 95, 95, 95}));
    EXPECT_EQ(mix_bytes(b.get()), (bytes{196, 196, 196, 196}));
    mixer_sound_free(v);
}

TEST(mixer, play_on_a_playing_voice_restarts_it_at_the_next_zero_crossing) {
    auto b = make_block(4, 0);
    bytes data = {200, 210, 220, 230, 240, 250, 56, 56, 56, 56, 56, 56};
    mixer_voice* v = make_voice(b.get(), data, 1);
    mixer_sound_play(v);
    EXPECT_EQ(mixer_sound_position(v), 0);  // restart pending: not yet playing
    mix_bytes(b.get());
    EXPECT_EQ(mixer_sound_position(v), 4);
    mixer_sound_play(v);
    EXPECT_EQ(mixer_sound_position(v), 0);
    const int8_t* t = mixer_level_table(31);
    bytes expected = {uint8_t(128 + t[240]), uint8_t(128 + t[250]), uint8_t(128 + t[200]), uint8_t(128 + t[210])};
    EXPECT_EQ(mix_bytes(b.get()), expected);
    EXPECT_EQ(mixer_sound_position(v), 2);
    mixer_sound_free(v);
}

TEST(mixer, one_shot_voices_end_and_looping_voices_wrap) {
    auto b = make_block(8, 0);
    const int8_t* t = mixer_level_table(31);
    bytes data = {255, 0, 200, 60, 250};
    auto heard = [&](std::initializer_list<int> indices) {
        bytes out;
        for (int i : indices)
            out.push_back(i < 0 ? 128 : uint8_t(128 + t[data[size_t(i)]]));
        return out;
    };
    mixer_voice* once = make_voice(b.get(), data);
    mixer_sound_play(once);
    EXPECT_EQ(mix_bytes(b.get()), heard({0, 1, 2, 3, 4, -1, -1, -1}));
    EXPECT_FALSE(once->flags & voice_playing);  // retired by the block that ended it
    EXPECT_EQ(mixer_sound_position(once), 0);
    EXPECT_EQ(mix_bytes(b.get()), bytes(8, 128));

    mixer_voice* loop = make_voice(b.get(), data, 1);
    mixer_sound_play(loop);
    EXPECT_EQ(mix_bytes(b.get()), heard({0, 1, 2, 3, 4, 0, 1, 2}));
    EXPECT_EQ(mixer_sound_position(loop), 3);
    EXPECT_TRUE(loop->flags & voice_playing);

    // Stop: the block after it still plays out to the next zero crossing, then the voice retires.
    bytes held(16, 200);
    mixer_voice* steady = make_voice(b.get(), held, 1);
    mixer_sound_free(loop);
    mixer_sound_play(steady);
    mix_bytes(b.get());
    mixer_sound_stop(steady);
    EXPECT_EQ(mix_bytes(b.get()), bytes(8, 196));
    EXPECT_FALSE(steady->flags & voice_playing);
    EXPECT_EQ(mix_bytes(b.get()), bytes(8, 128));
    mixer_sound_free(once);
    mixer_sound_free(steady);
}

TEST(mixer, playback_rate_steps_through_the_data_from_the_next_block) {
    auto b = make_block(8, 0);
    bytes data(32);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(160 + i);
    const int8_t* t = mixer_level_table(31);
    auto heard = [&](std::initializer_list<int> indices) {
        bytes out;
        for (int i : indices)
            out.push_back(uint8_t(128 + t[data[size_t(i)]]));
        return out;
    };
    mixer_voice* v = make_voice(b.get(), data, 1);
    mixer_sound_play(v);
    mixer_set_rate(v, 12000);  // 1.5 bytes a frame
    EXPECT_EQ(mix_bytes(b.get()), heard({0, 1, 3, 4, 6, 7, 9, 10}));
    mixer_set_rate(v, 4000);   // half a byte a frame
    EXPECT_EQ(mix_bytes(b.get()), heard({12, 12, 13, 13, 14, 14, 15, 15}));
    mixer_set_rate(v, 0);      // ignored
    EXPECT_EQ(v->rate, 4000);
    // Rate 1.5 again: 16 .. 26, then across the loop's end at 32 the half byte carries on.
    mixer_set_rate(v, 12000);
    mix_bytes(b.get());
    EXPECT_EQ(mixer_sound_position(v), 28);
    EXPECT_EQ(mix_bytes(b.get()), heard({28, 29, 31, 0, 2, 3, 5, 6}));
    mixer_sound_free(v);
}

TEST(mixer, silent_voices_keep_the_same_time_as_heard_ones) {
    // One voice heard, one at volume 0, one beyond the budget: all move 1.5 bytes a frame.
    auto b = make_block(5, 0, 1);
    bytes data(100, 160);
    mixer_voice* heard = make_voice(b.get(), data, 1);
    mixer_voice* mute = make_voice(b.get(), data, 1);
    mixer_voice* cut = make_voice(b.get(), data, 1);
    mixer_set_volume(mute, 0);
    mixer_set_volume(cut, 0x1000);  // level 3, beyond the budget of one node
    for (mixer_voice* v : {heard, mute, cut}) {
        mixer_set_rate(v, 12000);
        mixer_sound_play(v);
    }
    for (int i = 0; i < 7; i++)
        mix_bytes(b.get());
    // 35 frames x 1.5 = 52.5 bytes.
    for (mixer_voice* v : {heard, mute, cut}) {
        EXPECT_EQ(mixer_sound_position(v), 52);
        mixer_sound_free(v);
    }
    // A very slow silent voice still moves (0.78 bytes a block at 100 Hz on 88,320 Hz).
    auto slow_block = make_block(690, 1, 16, 0, 88320);
    mixer_voice* slow = mixer_sound_create(slow_block.get(), 64, nullptr, 0);
    mixer_set_volume(slow, 0);
    mixer_set_rate(slow, 100);
    mixer_set_loop(slow, 1);
    mixer_sound_play(slow);
    for (int i = 0; i < 10; i++)
        mixer_mix(slow_block.get());
    EXPECT_EQ(mixer_sound_position(slow), 7);  // 6,900 x 100 / 88,320 = 7.8
    mixer_sound_free(slow);
}

TEST(mixer, the_voice_budget_keeps_the_loudest_nodes_left_before_right) {
    // 20 left-only voices at levels 31 down to 12, each a constant 136 (7 L / 32 per sample).
    auto mono = make_block(4, 0, 16);
    std::vector<mixer_voice*> voices;
    for (int level = 31; level >= 12; level--) {
        mixer_voice* v = make_voice(mono.get(), bytes(4, 136), 1);
        mixer_set_volume(v, volume_for_level(level));
        ASSERT_EQ(v->left.level, level);
        mixer_sound_play(v);
        voices.push_back(v);
    }
    // Heard: levels 31..16 = 6 x 4 + 5 x 5 + 4 x 4 + 3 x 3 = 74 (all 20 would give 84).
    EXPECT_EQ(mix_bytes(mono.get()), bytes(4, 128 + 74));
    for (mixer_voice* v : voices)
        mixer_sound_free(v);

    // 20 centred stereo voices at level 15 (3 per sample each): with a budget of 16 nodes,
    // 8 voices on each side; with 15, the right side of the eighth voice is cut.
    for (int budget : {16, 15}) {
        auto b = make_block(4, 1, budget);
        std::vector<mixer_voice*> centred;
        for (int i = 0; i < 20; i++) {
            mixer_voice* v = make_voice(b.get(), bytes(4, 136), 1);
            mixer_sound_play(v);
            centred.push_back(v);
        }
        bytes out = mix_bytes(b.get());
        EXPECT_EQ(channel(out, 0), bytes(4, 128 + 24)) << budget;
        EXPECT_EQ(channel(out, 1), bytes(4, budget == 16 ? 128 + 24 : 128 + 21)) << budget;
        for (mixer_voice* v : centred)
            mixer_sound_free(v);
    }
}

TEST(mixer, clones_share_the_data_and_start_stopped) {
    auto b = make_block(4, 0);
    mixer_voice* v = make_voice(b.get(), {200, 200, 200, 200}, 1);
    mixer_sound_play(v);
    mixer_sound_write(v, 4, bytes{250, 250, 250, 250}.data(), 0);
    mixer_voice* c = mixer_sound_clone(v);
    EXPECT_EQ(c->data, v->data);
    EXPECT_EQ(v->data->users, 2);
    EXPECT_FALSE(c->flags & voice_playing);
    EXPECT_TRUE(c->flags & voice_loop);
    EXPECT_EQ(mixer_sound_position(c), 0);
    mixer_sound_stop(v);
    mix_bytes(b.get());
    // The original goes; the clone still plays the shared bytes.
    mixer_sound_free(v);
    EXPECT_EQ(c->data->users, 1);
    mixer_sound_play(c);
    EXPECT_EQ(mix_bytes(b.get()), bytes(4, 245));
    mixer_sound_free(c);
}

TEST(mixer, writes_go_into_the_data_as_a_ring) {
    auto b = make_block(4, 0, 16, 0, 22050);
    mixer_voice* v = mixer_sound_create(b.get(), 32768, nullptr, 0);
    ASSERT_NE(v, nullptr);
    const uint8_t* data = v->data->bytes;
    // 40,000 bytes at 100: the last 32,768 go in from (100 + 7,232) mod 32,768.
    bytes big(40000);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = uint8_t(i * 7 + i / 256);
    mixer_sound_write(v, int32_t(big.size()), big.data(), 100);
    EXPECT_EQ(data[7332], big[7232]);
    EXPECT_EQ(data[32767], big[7232 + 32767 - 7332]);
    EXPECT_EQ(data[0], big[7232 + 32768 - 7332]);
    EXPECT_EQ(data[7331], big[39999]);
    // 100 bytes at c - 40: 40 at the end, the next 60 from the start.
    bytes hundred(100);
    for (size_t i = 0; i < hundred.size(); i++)
        hundred[i] = uint8_t(i + 1);
    mixer_sound_write(v, 100, hundred.data(), 32768 - 40);
    EXPECT_EQ(data[32728], 1);
    EXPECT_EQ(data[32767], 40);
    EXPECT_EQ(data[0], 41);
    EXPECT_EQ(data[59], 100);
    // A negative position counts back from the end.
    mixer_sound_write(v, 2, bytes{9, 8}.data(), -1);
    EXPECT_EQ(data[32767], 9);
    EXPECT_EQ(data[0], 8);
    mixer_sound_free(v);
}

TEST(mixer, sounds_are_stored_resampled_to_the_output_rate) {
    auto b = make_block(4, 0, 16, 0, 22050);
    bytes data = {10, 20, 30, 40, 50};
    mixer_voice* doubled = mixer_sound_create(b.get(), 5, data.data(), 11025);
    ASSERT_EQ(doubled->data->length, 10);
    EXPECT_EQ(bytes(doubled->data->bytes, doubled->data->bytes + 10), (bytes{10, 10, 20, 20, 30, 30, 40, 40, 50, 50}));
    EXPECT_EQ(doubled->data_rate, 22050);
    EXPECT_EQ(doubled->rate, 22050);
    // 5 bytes at 33,075 Hz become 3: bytes floor(k x 5 / 3) = 0, 1, 3.
    mixer_voice* shrunk = mixer_sound_create(b.get(), 5, data.data(), 33075);
    ASSERT_EQ(shrunk->data->length, 3);
    EXPECT_EQ(bytes(shrunk->data->bytes, shrunk->data->bytes + 3), (bytes{10, 20, 40}));
    // Nothing stored, or more than the mixer takes: no sound.
    EXPECT_EQ(mixer_sound_create(b.get(), 1, data.data(), 1000000), nullptr);
    EXPECT_EQ(mixer_sound_create(b.get(), 0, data.data(), 0), nullptr);
    EXPECT_EQ(mixer_sound_create(b.get(), 0x7fffffff, nullptr, 1), nullptr);
    mixer_sound_free(doubled);
    mixer_sound_free(shrunk);
}

TEST(mixer, sixteen_bit_output_is_the_clamped_sum_times_256) {
    auto b = make_block(3, 1, 16, 1);
    mixer_voice* l1 = make_voice(b.get(), {255, 0, 128}, 1);
    mixer_voice* l2 = make_voice(b.get(), {255, 128, 128}, 1);
    mixer_voice* r = make_voice(b.get(), {0, 255, 128}, 1);
    mixer_set_pan(l1, -0x8000);
    mixer_set_pan(l2, -0x8000);
    mixer_set_pan(r, 0x7fff);
    mixer_sound_play(l1);
    mixer_sound_play(r);
    mixer_mix(b.get());
    const auto* out = static_cast<const int16_t*>(b->output);
    EXPECT_EQ(std::vector<int16_t>(out, out + 6), (std::vector<int16_t>{31232, -31488, -31488, 31232, 0, 0}));
    mixer_sound_play(l2);
    mixer_sound_play(l1);
    mixer_mix(b.get());
    EXPECT_EQ(out[0], 127 * 256);
    for (mixer_voice* v : {l1, l2, r})
        mixer_sound_free(v);
}

TEST(mixer, voices_outlive_their_mixer_harmlessly) {
    mix_block* b = mix_block_create(8000, 4, 1, 0, 16);
    mixer_voice* v = make_voice(b, {200, 200}, 1);
    mixer_voice* c = mixer_sound_clone(v);
    mixer_sound_play(v);
    mix_block_free(b);
    EXPECT_EQ(mixer_sound_play(c), 0);
    EXPECT_EQ(mixer_set_volume(v, 100), 1);
    EXPECT_EQ(mixer_sound_position(v), 0);
    mixer_sound_free(v);
    mixer_sound_free(c);
}

// ---- the readback driver and the dispatchers ----

struct readback : testing::Test {
    temp_dir dir;
    std::string log_path;
    void SetUp() override {
        log_reset_for_tests();
        options_reset_for_tests();
        log_path = dir / "log.txt";
        setenv("VEXO_LOGFILE", log_path.c_str(), 1);
    }
    void TearDown() override {
        if (audio_current_device())
            audio_close(audio_current_device());
        unsetenv("VEXO_LOGFILE");
        setenv("VEXO_OPTIONS", "[message-box:no]", 1);
        log_reset_for_tests();
        options_reset_for_tests();
    }
};

TEST_F(readback, hands_back_each_mixed_block_and_is_the_only_driver_while_open) {
    audio_device* d = audio_open_readback(nullptr, 88320, 690);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(audio_current_device(), d);
    EXPECT_EQ(audio_open(nullptr), nullptr);
    EXPECT_EQ(audio_open_readback(nullptr, 88320, 690), nullptr);
    EXPECT_EQ(audio_update(d), 1);
    const uint8_t* block = audio_readback(d);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(bytes(block, block + 1380), bytes(1380, 128));

    // The engine sound's way: a 32,768-byte looping sound at the driver's rate, played at
    // 44,100 Hz (half a byte a frame). 128 blocks are one second: 44,100 bytes less the part of
    // a byte that the 32-bit step fraction drops, so the position is 44,099 - 32,768.
    sound_handle s = sound_create(d, 32768, nullptr, 0);
    ASSERT_NE(s, nullptr);
    sound_set_loop(s, 1);
    sound_set_rate(s, 44100);
    bytes wave(32768);
    for (size_t i = 0; i < wave.size(); i++)
        wave[i] = (i / 50) % 2 ? 60 : 200;
    sound_write(s, 32768, wave.data(), 0);
    sound_set_pan(s, 0x7fff);
    sound_play(s);
    bool right_heard = false, left_heard = false;
    for (int i = 0; i < 128; i++) {
        block = audio_readback(d);
        for (int f = 0; f < 690; f++) {
            left_heard |= block[2 * f] != 128;
            right_heard |= block[2 * f + 1] != 128;
        }
    }
    EXPECT_EQ(sound_position(s), 11331);
    EXPECT_TRUE(right_heard);
    EXPECT_FALSE(left_heard);
    sound_free(s);
    audio_close(d);
    EXPECT_EQ(audio_current_device(), nullptr);
    std::string log = read_file(log_path);
    EXPECT_NE(log.find("] Opening readback audio...\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] Audio opened!\n"), std::string::npos) << log;
}

TEST_F(readback, takes_the_voice_budget_from_sound_channels_and_refuses_bad_formats) {
    setenv("VEXO_OPTIONS", "[sound-channels:1]", 1);
    audio_device* d = audio_open_readback(nullptr, 8000, 4);
    ASSERT_NE(d, nullptr);
    sound_handle a = sound_create(d, 4, bytes(4, 136).data(), 0);
    sound_handle b = sound_create(d, 4, bytes(4, 136).data(), 0);
    for (sound_handle s : {a, b}) {
        sound_set_pan(s, -0x8000);
        sound_set_loop(s, 1);
        sound_play(s);
    }
    const uint8_t* block = audio_readback(d);
    EXPECT_EQ(block[0], 128 + 6);  // one voice of two heard
    EXPECT_EQ(block[1], 128);
    sound_free(a);
    audio_close(d);
    // A sound freed after its driver closed goes quietly.
    sound_free(b);

    for (auto [rate, frames] : {std::pair{0, 690}, {88320, 0}, {-1, 10}, {2000000, 10}, {8000, 1 << 21}})
        EXPECT_EQ(audio_open_readback(nullptr, rate, frames), nullptr) << rate << " " << frames;
    EXPECT_EQ(audio_current_device(), nullptr);
}

TEST_F(readback, without_a_driver_the_sound_calls_do_nothing) {
    EXPECT_EQ(audio_current_device(), nullptr);
    EXPECT_EQ(sound_create(nullptr, 100, nullptr, 0), nullptr);
    EXPECT_EQ(audio_readback(nullptr), nullptr);
    EXPECT_EQ(sound_position(nullptr), 0);
    EXPECT_EQ(sound_write(nullptr, 1, nullptr, 0), 0);
    // The DirectSound-style driver is not here: with only it allowed, nothing opens.
    setenv("VEXO_OPTIONS", "[waveout:no]", 1);
    options_reset_for_tests();
    EXPECT_EQ(audio_open(nullptr), nullptr);
    EXPECT_EQ(dsound_driver()->open(0, nullptr), nullptr);
}

}  // namespace
