// Demo files: the header, recording, playback and seeking.
#include "race/demo.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "race/save_file.h"
#include "resources/util.h"
#include "sim/physics.h"
#include "sim/rider_state.h"
#include "sim/world.h"
#include "track/track.h"

namespace {

// Characters of a "namedemo" name.
constexpr size_t save_name_limit = 1016;
constexpr const char* demo_suffix = ".qzdemo";

// True when the text holds no control byte, a zero byte included; an empty text passes. Callers
// that go on to use c_str() need this, since a zero byte would hide whatever follows it.
bool plain_text(const std::string& s) {
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative, compare
    // below 0x20 and be refused, so accented names would fail.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

// An absent texture or a safe "@" data name (with no byte the C text would stop at).
bool texture_name_ok(const std::string& s) {
    return s.empty() || (plain_text(s) && s[0] == '@' && data_name_safe(s.c_str() + 1));
}

// A name as it may go into a message: cut, with anything unprintable shown as '?'.
std::string shown(const std::string& s) {
    std::string out = s.substr(0, 100);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

// Reads one header line: at most demo_line_max bytes ending in a line feed, which is dropped
// with a carriage return before it (files made on other systems). false without the line feed.
bool read_line(data_stream* in, std::string* line, int64_t* consumed) {
    line->clear();
    // The limit counts the line feed, so 1022 characters and a line feed pass, while 1023
    // characters without one fail. This also stops a file with no line ends from being read whole
    // into memory.
    for (int n = 0; n < demo_line_max; n++) {
        const int c = data_getc(in);
        if (c < 0)
            return false;
        (*consumed)++;
        if (c == '\n') {
            // The carriage return is dropped from the text but stays counted in *consumed, because
            // the count becomes the byte offset of frame 0.
            if (!line->empty() && line->back() == '\r')
                line->pop_back();
            return true;
        }
        line->push_back(char(c));
    }
    return false;
}

// The numbers of the first line "QZ%d %d %d %d %d", as the scanner reads them (white space
// before each); a number beyond the int range is marked rather than wrapped.
int header_numbers(const std::string& line, long long out[5], bool* huge) {
    *huge = false;
    // Returns how many numbers were read, at most 5, and stops at the first thing that is not a
    // number. "QZ05 8 0 5" gives 5, 8, 0, 5 and a count of 4; the leading zero of the version is
    // just a digit.
    if (line.compare(0, 2, "QZ") != 0)
        return 0;
    size_t p = 2;
    int count = 0;
    while (count < 5) {
        size_t q = p;
        while (q < line.size() && std::isspace(static_cast<unsigned char>(line[q])))
            q++;
        bool negative = false;
        if (q < line.size() && (line[q] == '-' || line[q] == '+'))
            negative = line[q++] == '-';
        long long v = 0;
        size_t digits = 0;
        while (q < line.size() && line[q] >= '0' && line[q] <= '9') {
            // Accumulation stops at 12 digits, which keeps v far from overflowing. Only longer
            // values set *huge; a value such as 5000000000 passes unmarked and is refused by the
            // range checks of demo_header_read, which compare as long long before anything is
            // narrowed to int.
            if (v < 100000000000LL)
                v = v * 10 + (line[q] - '0');
            else
                *huge = true;
            q++;
            digits++;
        }
        if (!digits)
            break;
        out[count++] = negative ? -v : v;
        p = q;
    }
    return count;
}

// Splits "bike|riding gear|bike texture|wheel texture|helmet": missing trailing fields stay
// empty, anything after the fifth field is ignored.
void split_rider_line(const std::string& line, demo_rider_info* r) {
    std::string* fields[5] = {&r->bike, &r->body_texture, &r->bike_texture, &r->wheel_texture, &r->head_texture};
    for (std::string* f : fields)
        f->clear();
    int k = 0;
    for (char c : line) {
        if (c == '|') {
            // Leaving at the fifth '|' keeps k at 4 or less whenever fields[k] is used.
            if (++k == 5)
                break;
            continue;
        }
        fields[k]->push_back(c);
    }
}

// A text as a header line (lines: no control bytes) or a field of the rider line (no '|').
std::string line_text(const std::string& s, bool field) {
    std::string out;
    // Replacing a byte instead of dropping it keeps the text's length, and makes sure that a name
    // can add neither a line nor a field to the header.
    for (char c : s)
        out.push_back((field && c == '|') || static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '_' : c);
    return out;
}

// Applies the same test as the reader, so a header written here is not refused at playback for a
// texture name; a name that fails becomes an empty field.
std::string texture_field(const std::string& s) { return texture_name_ok(s) ? s : std::string(); }

// Bytes of the stream from its start, -1 when it cannot seek.
int64_t stream_size(data_stream* s) {
    // A gzip stream has no size to offer here, so it gets -1, which makes both seek functions
    // refuse it while frame-by-frame playback still works.
    if (s->gzip)
        return -1;
    // A limit other than INT_MAX is taken as the stream's length. Otherwise the length is that of
    // the file on disk, less the offset base at which the stream starts in it.
    if (s->limit != INT_MAX)
        return s->limit;
    struct stat info;
    if (fstat(fileno(s->file), &info) != 0)
        return -1;
    return int64_t(info.st_size) - s->base;
}

// Bytes of one frame: 8 riders in version 5 make 8 x 39 = 312, in version 4 they make 8 x 26 =
// 208.
int64_t frame_bytes(const demo_playback& p) { return int64_t(p.header.rider_count) * p.record_size; }

// Writes one frame's records and flushes; a failure drops the recording (said once).
int write_frame(demo_recording* rec, const uint8_t* bytes, int size) {
    if (!rec->file || rec->failed)
        return 0;
    if (data_write(rec->file, bytes, size) != size || data_flush(rec->file) != 0) {
        // Once this is set, later frames return at the top without writing, so the message appears
        // once and no frame lands after a torn one. The file stays open until demo_record_close
        // drops it.
        rec->failed = 1;
        console_printf("Demo recording failed: %s", strerror(errno));
        return 0;
    }
    return 1;
}

}  // namespace

int demo_record_size(int version) { return rider_state_record_size(version); }

std::string demo_playback_path(const char* requested, int time_trial, const char* track_dir) {
    if (requested && requested[0])
        return requested;
    // Without a track folder a time trial falls back to the default demo, in demo_record_path as
    // well.
    if (time_trial && track_dir)
        return std::string("@") + track_dir + "/fastlap.qzdemo";
    return demo_default_path;
}

std::string demo_record_path(int time_trial, const char* track_dir) {
    if (time_trial && track_dir)
        return std::string("@") + track_dir + "/lastlap.qzdemo";
    return demo_default_path;
}

int demo_rider_recorded(int control_kind, int online, int spectating) {
    if (!online)
        return control_kind == 0 || control_kind == 2;
    if (spectating)
        return control_kind == 1 || control_kind == 2;
    return control_kind >= 0 && control_kind <= 2;
}

demo_rider_info demo_rider_of(const rider* r) {
    // Turns a missing name into "" before the check, since a std::string cannot be built from a
    // null pointer.
    auto name = [](const char* s) { return texture_field(s ? s : ""); };
    demo_rider_info info;
    info.bike = rider_bike_name(r);
    info.number = rider_number(r);
    info.body_texture = name(rider_body_texture_name(r));
    info.bike_texture = name(rider_bike_texture_name(r));
    info.wheel_texture = name(rider_wheel_texture_name(r));
    info.head_texture = name(rider_head_texture_name(r));
    return info;
}

const char* demo_rider_bike(const char* bike) {
    // The comparison is exact, so a name that already carries its year passes through unchanged.
    // The result is either one of these static strings or the caller's own pointer, which then
    // lives only as long as the caller's text; null comes back as null.
    static const char* const renamed[][2] = {{"crf250", "crf250(2008)"},
                                             {"kx250f", "kx250f(2008)"},
                                             {"rmz250", "rmz250(2008)"},
                                             {"yz250f", "yz250f(2008)"}};
    for (const auto& pair : renamed)
        if (bike && strcmp(bike, pair[0]) == 0)
            return pair[1];
    return bike;
}

std::string demo_header_text(const demo_header* h) {
    // The same clamp as in demo_record_open. The two must agree, because the count written here
    // tells playback how many records make up a frame.
    const int count = std::min(std::max(h->rider_count, 0), demo_rider_max);
    char first[96];
    // Laps of -1, meaning not given, are written as 0, since the reader refuses a negative count.
    snprintf(first, sizeof first, "QZ05 %d %d %d %d\n", count, h->time_limit, std::max(h->laps, 0), h->gate_drop);
    std::string text = first;
    text += line_text(h->track, false) + "\n";
    for (int i = 0; i < count; i++) {
        const demo_rider_info& r = h->riders[i];
        text += line_text(r.bike, true) + "|" + texture_field(r.body_texture) + "|" + texture_field(r.bike_texture) + "|" +
                texture_field(r.wheel_texture) + "|" + texture_field(r.head_texture) + "\n";
        text += line_text(r.number, false) + "\n";
    }
    return text;
}

int demo_header_read(data_stream* in, demo_header* h, int64_t* size, std::string* why) {
    *h = demo_header();
    *size = 0;
    std::string line;
    if (!read_line(in, &line, size)) {
        *why = "the first line has no line end";
        return 0;
    }
    long long v[5] = {};
    bool huge = false;
    const int numbers = header_numbers(line, v, &huge);
    // Three numbers are the least accepted: version, rider count and time limit. Laps and gate
    // drop may be absent and then get their defaults further down.
    if (numbers < 3) {
        *why = "not a demo header";
        return 0;
    }
    if (huge) {
        *why = "a number of the header is out of range";
        return 0;
    }
    if (v[0] != 4 && v[0] != 5) {
        *why = "version " + std::to_string(v[0]) + " is not 4 or 5";
        return 0;
    }
    // This bound is what keeps the rider loop below inside the fixed riders array.
    if (v[1] < 1 || v[1] > demo_rider_max) {
        *why = "rider count " + std::to_string(v[1]) + " is outside 1.." + std::to_string(demo_rider_max);
        return 0;
    }
    // Laps and gate drop are tested only when the line really held them; v is zero-filled, so the
    // numbers count, not the value, tells an absent field from a written 0.
    if (v[2] < 0 || v[2] > demo_tick_limit || (numbers >= 4 && (v[3] < 0 || v[3] > demo_lap_limit)) ||
        (numbers >= 5 && (v[4] < 0 || v[4] > demo_tick_limit))) {
        *why = "the time limit, laps or gate drop is out of range";
        return 0;
    }
    h->version = int(v[0]);
    h->rider_count = int(v[1]);
    h->time_limit = int(v[2]);
    h->laps = numbers >= 4 ? int(v[3]) : -1;
    h->gate_drop = numbers >= 5 ? int(v[4]) : demo_default_gate_drop;

    if (!read_line(in, &h->track, size)) {
        *why = "the track line has no line end";
        return 0;
    }
    // The plain-text test comes first because track_dir_valid sees only the C string, which would
    // end at an embedded zero byte.
    if (!plain_text(h->track) || !track_dir_valid(h->track.c_str())) {
        *why = "track '" + shown(h->track) + "' is not one of the tracks";
        return 0;
    }
    for (int i = 0; i < h->rider_count; i++) {
        demo_rider_info& r = h->riders[i];
        std::string plate;
        if (!read_line(in, &line, size) || !read_line(in, &plate, size)) {
            *why = "rider " + std::to_string(i + 1) + "'s lines have no line end";
            return 0;
        }
        split_rider_line(line, &r);
        // A longer plate is cut to its first 3 bytes rather than refused, and only those bytes are
        // checked.
        r.number = plate.substr(0, 3);
        if (!plain_text(r.bike) || !plain_text(r.number)) {
            *why = "rider " + std::to_string(i + 1) + "'s bike or number is not plain text";
            return 0;
        }
        for (const std::string* t : {&r.body_texture, &r.bike_texture, &r.wheel_texture, &r.head_texture}) {
            if (!texture_name_ok(*t)) {
                *why = "texture name '" + shown(*t) + "' is not a data name";
                return 0;
            }
        }
    }
    return 1;
}

// ---- recording ----

int demo_record_open(demo_state* d, const char* path, const demo_header* h) {
    // Closing first puts a recording under way in its place before its fields are reused. It also
    // clears the save name, so a name given for one recording never carries over to the next.
    demo_record_close(d);
    demo_recording& rec = d->recording;
    rec.path = path;
    rec.failed = 0;
    rec.rider_count = std::min(std::max(h->rider_count, 0), demo_rider_max);
    const std::string text = demo_header_text(h);
    // Written as a save of its own (a fresh temporary beside the demo), so that a demo being
    // played back, or another process's recording, is never cut short meanwhile.
    data_stream* out = home_path_of(rec.path.c_str()).empty() ? nullptr : data_create(rec.path.c_str());
    if (!out || data_write(out, text.data(), int(text.size())) != int(text.size())) {
        console_printf("Can't record demo '%.900s': %s", path[0] == '@' ? path + 1 : path, strerror(errno));
        if (out)
            data_close(out);
        // rec.file is still null here, so demo_recording_open reports 0 and later frame calls do
        // nothing.
        rec.path.clear();
        return 0;
    }
    rec.file = out;
    return 1;
}

int demo_record_frame(demo_state* d, const rider* const* riders, int count) {
    demo_recording& rec = d->recording;
    // Zero-filled, so a null rider or a slot beyond count leaves an all-zero record. The frame
    // written has rec.rider_count records whatever count is, since playback finds frame k by
    // multiplication and one short frame would shift every later one.
    uint8_t frame[demo_rider_max * rider_state_size] = {};
    for (int i = 0; i < rec.rider_count && i < count; i++)
        if (riders[i])
            pack_rider_state(riders[i], frame + i * rider_state_size);
    return write_frame(&rec, frame, rec.rider_count * rider_state_size);
}

int demo_record_states(demo_state* d, const uint8_t* states, int count) {
    demo_recording& rec = d->recording;
    uint8_t frame[demo_rider_max * rider_state_size] = {};
    // Bounds the copy on both sides: a negative count copies nothing, and states beyond the
    // header's riders are left out.
    const int n = std::min(std::max(count, 0), rec.rider_count);
    if (n > 0)
        memcpy(frame, states, size_t(n) * rider_state_size);
    return write_frame(&rec, frame, rec.rider_count * rider_state_size);
}

void demo_record_close(demo_state* d) {
    demo_recording& rec = d->recording;
    // Taken and cleared before the check for an open file, so the name is gone even when nothing
    // was being recorded.
    const std::string save_name = rec.save_name;
    rec.save_name.clear();
    if (!rec.file)
        return;
    data_stream* out = rec.file;
    rec.file = nullptr;
    // A copy is needed because rec.path is cleared next, while shown_path, which skips the leading
    // '@', must stay valid for the messages below.
    const std::string path = rec.path;
    rec.path.clear();
    const char* shown_path = path.c_str() + 1;
    // Nothing is renamed until data_finish has succeeded; a recording that already failed skips
    // that step and is closed without a commit.
    if (rec.failed || !data_finish(out)) {
        data_close(out);
        console_printf("Demo recording failed; %.900s stays as it was", shown_path);
        return;
    }
    // The save name counts only for the default demo, so a time trial's last lap ignores it. On
    // success the temporary goes straight to the named file and data_commit is never reached,
    // which leaves the previous default demo untouched.
    if (!save_name.empty() && path == demo_default_path && out->replace) {
        const std::string target = std::string("@demos/") + save_name;
        int exists = 0;
        if (rename_path_new(out->replace->temporary.c_str(), target.c_str(), &exists)) {
            out->replace->temporary.clear();  // it is the named demo now
            data_close(out);
            return;
        }
        // Both cases fall through to the commit below, so a recording that could not get its name
        // is still kept under its own path.
        if (exists)
            console_printf("Demo '%.900s' already exists; the recording is %.900s", save_name.c_str(), shown_path);
        else
            console_printf("Can't save demo as '%.900s'; the recording is %.900s", save_name.c_str(), shown_path);
    }
    if (!data_commit(out))
        console_printf("Can't save demo '%.900s': %s", shown_path, strerror(errno));
}

int demo_recording_open(const demo_state* d) { return d->recording.file != nullptr; }

void demo_namedemo(demo_state* d, const char* arguments) {
    if (!d->recording.file || d->playback.file) {
        console_print("Not currently recording a demo");
        return;
    }
    const char* p = arguments ? arguments : "";
    while (*p == ' ' || *p == '\t')
        p++;
    const char* end = p;
    // The name ends at the first white space: "namedemo first run" names the demo "first".
    while (*end && !std::isspace(static_cast<unsigned char>(*end)))
        end++;
    std::string name(p, end);
    if (name.size() > save_name_limit) {
        console_print("Name too long");
        return;
    }
    const size_t suffix = strlen(demo_suffix);
    // "lap" becomes "lap.qzdemo", while "lap.qzdemo" is kept as typed. An empty argument becomes
    // the bare suffix, which the length test below refuses.
    if (name.size() < suffix || name.compare(name.size() - suffix, suffix, demo_suffix) != 0)
        name += demo_suffix;
    const std::string data_name = "@demos/" + name;
    // A plain file name in the demos folder, whose whole path the data layer can open.
    if (name.size() == suffix || name.find('/') != std::string::npos || !data_name_safe(data_name.c_str() + 1)) {
        console_print("Bad demo name");
        return;
    }
    if (home_path_of(data_name.c_str()).empty()) {
        console_print("Name too long");
        return;
    }
    // Only remembered here; the file gets its name in demo_record_close, which is also where an
    // existing demo of that name is noticed. Repeating the command replaces the earlier choice.
    d->recording.save_name = name;
    console_print("Demo name updated");
}

// ---- playback ----

int demo_playback_open(demo_state* d, const char* path) {
    // The old demo is closed before the new one is tried, so a failed open leaves nothing playing.
    demo_playback_close(d);
    data_stream* in = data_open(path, "rb");
    if (!in)
        return 0;
    demo_playback& p = d->playback;
    int64_t size = 0;
    std::string why;
    if (!demo_header_read(in, &p.header, &size, &why)) {
        const std::string name = path[0] == '@' ? path + 1 : path;
        console_printf("Demo '%.900s' refused: %s", shown(name).c_str(), why.c_str());
        data_close(in);
        // demo_header_read may have filled part of the header before it failed, so the whole
        // playback state is reset.
        p = demo_playback();
        return 0;
    }
    // The stream now stands just after the header, so the first demo_playback_frame reads frame 0
    // without a seek.
    p.file = in;
    p.header_size = size;
    p.record_size = demo_record_size(p.header.version);
    p.file_size = stream_size(in);
    return 1;
}

void demo_playback_close(demo_state* d) {
    if (d->playback.file)
        data_close(d->playback.file);
    d->playback = demo_playback();
}

int demo_playing(const demo_state* d) { return d->playback.file != nullptr; }

int demo_playback_frame(demo_state* d, rider* const* replayed, int count, float* gains) {
    demo_playback& p = d->playback;
    if (!p.file)
        return 0;
    int applied = 0;
    uint8_t record[rider_state_size];
    for (int i = 0; i < p.header.rider_count; i++) {
        // Every record of the frame is read, even those without a slot, so that the stream ends on
        // a frame boundary. The buffer has the size of the current format's record, and the
        // shorter version 4 record fits in it.
        const bool complete = data_read(p.file, record, p.record_size) == p.record_size;
        if (i >= count)
            continue;  // a demo rider without a replayed slot: skipped
        if (complete && replayed[i]) {
            unpack_rider_state(replayed[i], record, p.header.version, 1);
            applied++;
        }
        // The gain follows the record and not the rider: an empty slot with a complete record
        // still gets 1. Entries from the demo's rider count up are not touched.
        if (gains)
            gains[i] = complete ? 1.0f : 0.0f;
    }
    return applied;
}

int demo_playback_seek_frame(demo_state* d, int64_t frame) {
    demo_playback& p = d->playback;
    if (!p.file || p.file_size < 0 || frame < 0 || frame > INT32_MAX)
        return 0;
    // With a 200-byte header and 2 riders in version 5, frame 10 starts at 200 + 10 x 78 = 980 and
    // ends at 1058, so a file of 1057 bytes refuses it. The 64-bit product cannot overflow for the
    // frame numbers let through above.
    const int64_t position = p.header_size + frame * frame_bytes(p);
    // The whole frame must be present, not just its start, and the position must fit the 32-bit
    // offset that data_seek is given.
    if (position + frame_bytes(p) > p.file_size || position > INT32_MAX)
        return 0;
    return data_seek(p.file, int32_t(position));
}

int demo_unpass_gates(rider* r, int tick) {
    int lost = 0;
    // Works back from the last gate and stops at the first one passed at or before the tick. With
    // gate ticks 100, 250, -1, 400 and tick 260, the 400 and the -1 are taken back and two gates
    // remain.
    for (int g = rider_gates_passed(r); g > 0; g--) {
        const int t = rider_gate_tick(r, g - 1);
        if (t >= 0 && t <= tick)
            break;
        rider_set_gates_passed(r, g - 1);
        lost = 1;
    }
    return lost;
}

int demo_seek(demo_state* d, race_world* w, rider* const* riders, int count, float seconds, int* gates_lost,
              float* gains) {
    *gates_lost = 0;
    // Refused while recording because frame k of a recording must be tick k, and a jump of the
    // clock would break that.
    if (!d->playback.file || d->recording.file || !std::isfinite(seconds))
        return 0;
    const int now = w->race.current_tick;
    // At 128 ticks a second, -10 s from tick 2000 gives 2000 - 1280 = 720. Truncation drops a part
    // of a tick towards zero in both directions.
    double target = double(now) + std::trunc(double(seconds) / double(tick_length));
    // Clamped while still a double, since converting an out-of-range value to an integer is
    // undefined; the upper bound leaves room for tick + 1.
    target = std::clamp(target, 0.0, double(INT32_MAX - 1));
    const int64_t t = int64_t(target);
    const int64_t first = t > 0 ? t - 1 : 0;
    // Frame t must be in the file; a skip past the end would leave the bikes frozen.
    const demo_playback& p = d->playback;
    if (p.file_size < 0 || p.header_size + (t + 1) * frame_bytes(p) > p.file_size)
        return 0;
    // The last step that can fail. Gates and the world's tick are changed only after it, so a
    // refused seek leaves the race as it was.
    if (!demo_playback_seek_frame(d, first))
        return 0;
    // Only a move back can leave gates that lie ahead of the new tick; a gate passed exactly at t
    // is kept.
    if (t < now)
        for (int i = 0; i < count; i++)
            if (riders[i] && demo_unpass_gates(riders[i], int(t)))
                *gates_lost = 1;
    w->race.current_tick = int(t);
    // For target 720 this applies frames 719 and 720 and leaves the stream at 721; for target 0 it
    // applies frame 0 alone. The gains end up as those of frame t.
    for (int64_t f = first; f <= t; f++)
        demo_playback_frame(d, riders, count, gains);
    return 1;
}
