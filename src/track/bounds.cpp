// The ranges of track values: clamping with one warning per file.
#include "track/bounds.h"

#include <cstdio>

#include "resources/util.h"

namespace {

void note(range_report* report, const char* what, float value, const track_range& range) {
    // Only the first value out of range is put into words; later ones just raise the count. The
    // name is cut at 60 characters so the numbers after it still fit in the buffer.
    if (report->count++ == 0)
        snprintf(report->first, sizeof report->first, "%.60s %g%s outside %g to %g%s", what, double(value),
                 range.unit, double(range.low), double(range.high), range.unit);
}

}  // namespace

range_report range_report_start(const char* file) { return {.file = file, .count = 0, .first = {}}; }

float range_clamp(range_report* report, const char* what, float value, const track_range& range) {
    // Written as a negated comparison so that NaN, which fails every comparison, also lands here
    // and becomes the low end. For tile_friction_range NaN and -1 both give 0, while 5 goes on to
    // range_clamp_high and gives 4.
    if (!(value >= range.low)) {
        note(report, what, value, range);
        return range.low;
    }
    return range_clamp_high(report, what, value, range);
}

float range_clamp_high(range_report* report, const char* what, float value, const track_range& range) {
    // NaN fails this test and is returned unchanged, so a caller that comes here directly must
    // have ruled it out.
    if (value > range.high) {
        note(report, what, value, range);
        return range.high;
    }
    return value;
}

void range_report_finish(const range_report* report) {
    // A count of 0 prints nothing; a count of 3 prints the first value "and 2 more values".
    if (report->count == 1)
        console_printf("Warning: %.900s: %s, clamped", report->file, report->first);
    else if (report->count > 1)
        console_printf("Warning: %.900s: %s, clamped (and %d more value%s)", report->file, report->first,
                       report->count - 1, report->count > 2 ? "s" : "");
}

void object_limit_warning(const char* file, const char* kind, int64_t limit) {
    console_printf("Warning: %.900s: more than %lld %s; the rest are left out", file, (long long)limit, kind);
}
