// Feeds arbitrary bytes to demo playback: a header it takes must be a sane one (1..40 riders of
// a listed track, data names only) that its own writer writes back the same; every frame is
// applied to replayed riders, which must stay finite, and seeking back and forth stays inside
// the file.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "objects_folder.h"
#include "race/demo.h"
#include "sim/world.h"
#include "track/track.h"

namespace {

struct fuzz_race {
    race_world* world = nullptr;
    rider* riders[demo_rider_max] = {};
};

fuzz_race& race() {
    static fuzz_race r;
    if (!r.world) {
        const std::string folder = fuzz_data_folder();
        if (FILE* f = fopen((folder + "/t/terrain.hf").c_str(), "wb")) {
            fputs("a track", f);
            fclose(f);
        }
        data_reset_for_tests();
        track_list_build();
        r.world = race_world_create();
        if (!r.world)
            abort();
        for (int i = 0; i < demo_rider_max; i++)
            r.riders[i] = create_rider(r.world, "crf250(2009)", i, "1", nullptr, nullptr, nullptr, nullptr);
    }
    return r;
}

bool finite_riders(const fuzz_race& r, int count) {
    for (int i = 0; i < count; i++)
        for (dBodyID body : r.riders[i]->bodies) {
            const dReal* p = dBodyGetPosition(body);
            const dReal* v = dBodyGetLinearVel(body);
            for (int k = 0; k < 3; k++)
                if (!std::isfinite(p[k]) || !std::isfinite(v[k]))
                    return false;
        }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_race& r = race();
    const std::string path = fuzz_data_folder() + "/in.qzdemo";
    if (!fuzz_write_file("in.qzdemo", data, size))
        return 0;
    demo_state d;
    if (!demo_playback_open(&d, path.c_str()))
        return 0;
    const demo_header& h = d.playback.header;
    if (h.rider_count < 1 || h.rider_count > demo_rider_max || (h.version != 4 && h.version != 5) ||
        !track_dir_valid(h.track.c_str()) || h.time_limit < 0 || h.gate_drop < 0 || h.laps < -1)
        abort();
    for (int i = 0; i < h.rider_count; i++)
        for (const std::string* t : {&h.riders[i].body_texture, &h.riders[i].bike_texture, &h.riders[i].wheel_texture,
                                     &h.riders[i].head_texture})
            if (!t->empty() && ((*t)[0] != '@' || !data_name_safe(t->c_str() + 1)))
                abort();

    // The writer's text of the header reads back as the same header.
    const std::string text = demo_header_text(&h);
    if (fuzz_write_file("again.qzdemo", reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
        data_stream* in = data_open((fuzz_data_folder() + "/again.qzdemo").c_str(), "rb");
        demo_header again;
        int64_t bytes = 0;
        std::string why;
        if (!in || !demo_header_read(in, &again, &bytes, &why) || bytes != int64_t(text.size()) ||
            again.rider_count != h.rider_count || again.track != h.track || again.time_limit != h.time_limit)
            abort();
        for (int i = 0; i < h.rider_count; i++)
            if (again.riders[i].bike != h.riders[i].bike || again.riders[i].number != h.riders[i].number ||
                again.riders[i].head_texture != h.riders[i].head_texture)
                abort();
        data_close(in);
    }

    // Every frame to fewer, as many or more replayed riders than the demo has.
    const int count = 1 + int(size % demo_rider_max);
    float gains[demo_rider_max];
    r.world->race.current_tick = 0;
    while (demo_playback_frame(&d, r.riders, count, gains) > 0)
        r.world->race.current_tick++;
    if (!finite_riders(r, count))
        abort();
    for (float seconds : {-1.0f, -0.5f, 0.0f, 1.0f, -1000.0f}) {
        int lost = 0;
        const int before = r.world->race.current_tick;
        if (!demo_seek(&d, r.world, r.riders, count, seconds, &lost, gains) && r.world->race.current_tick != before)
            abort();
        if (r.world->race.current_tick < 0)
            abort();
    }
    if (!finite_riders(r, count))
        abort();
    demo_playback_close(&d);
    return 0;
}
