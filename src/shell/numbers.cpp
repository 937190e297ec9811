/*
 * Integers are parsed as long long and clamped to int. Floats are parsed through one shared "C"
 * locale object, which also serves the scope that format_fixed6 holds around snprintf. A scanner
 * that finds no number returns 0 and leaves *out alone.
 */
#include "shell/numbers.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The "C" locale object, made on first use and kept for the run.
locale_t c_locale() {
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

c_numeric_scope::c_numeric_scope() : previous(nullptr) {
    if (locale_t c = c_locale())
        previous = uselocale(c);
}

c_numeric_scope::~c_numeric_scope() {
    // A null previous means no switch took place, so there is nothing to restore.
    if (previous)
        uselocale(previous);
}

int scan_int(const char* text, int* out) {
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    const char* digits = p;
    if (*digits == '+' || *digits == '-')
        digits++;
    if (!isdigit(static_cast<unsigned char>(*digits)))
        return 0;
    errno = 0;
    // strtoll saturates at the long long range, so digit runs of any length reach the clamps;
    // "3000000000" gives INT_MAX.
    long long v = strtoll(p, nullptr, 10);
    if (v > INT_MAX)
        v = INT_MAX;
    if (v < INT_MIN)
        v = INT_MIN;
    *out = static_cast<int>(v);
    return 1;
}

int scan_int_or_zero(const char* text) {
    int v = 0;
    return scan_int(text, &v) ? v : 0;
}

int scan_float(const char* text, float* out) {
    locale_t c = c_locale();
    char* end = nullptr;
    const float v = c ? strtof_l(text, &end, c) : strtof(text, &end);
    if (end == text)
        return 0;
    *out = v;
    return 1;
}

int scan_finite_float(const char* text, float* out) {
    float v;
    if (!scan_float(text, &v) || !std::isfinite(v))
        return 0;
    *out = v;
    return 1;
}

std::string format_fixed6(double value) {
    c_numeric_scope scope;
    // -DBL_MAX needs the most room: a sign, 309 digits, a point and 6 decimals, 317 characters
    // plus the terminator.
    char text[400];
    snprintf(text, sizeof text, "%f", value);
    return text;
}
