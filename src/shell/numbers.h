// Number reading and writing that do not depend on the process's locale: the settings file and
// the command line read and write "%f" numbers with a '.' whatever LC_NUMERIC says.
#pragma once

#include <clocale>
#include <string>

// While alive, the calling thread formats and scans numbers as the "C" locale does; the thread's
// previous locale comes back at scope end.
struct c_numeric_scope {
    locale_t previous;
    c_numeric_scope();
    ~c_numeric_scope();
    c_numeric_scope(const c_numeric_scope&) = delete;
    c_numeric_scope& operator=(const c_numeric_scope&) = delete;
};

// "%d" from the start of the text (leading white space, a sign, digits; the rest ignored),
// saturated to the int range instead of overflowing; 1 when a number was read.
int scan_int(const char* text, int* out);

// atoi without undefined overflow: the number at the start of the text, or 0.
int scan_int_or_zero(const char* text);

// "%f" from the start of the text in the "C" locale; 1 when a number was read (it may be
// infinite or NaN: the callers decide).
int scan_float(const char* text, float* out);

// scan_float that also requires the number to be finite.
int scan_finite_float(const char* text, float* out);

// The "%f" text of a value in the "C" locale ("0.330000", "-0.062500").
std::string format_fixed6(double value);
