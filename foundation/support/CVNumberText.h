// Numbers to and from text without the process locale.
//
// The C library's strtod, atof, printf("%f") and friends follow LC_NUMERIC,
// so a host that runs under a comma-decimal locale would write
// "500000,000000" into a file and read "0.9996" as 0. Everything that puts a
// number into a stored or exchanged text (XML, WKT, URNs) goes through these
// helpers, which use std::to_chars / std::from_chars and so always use '.'.
#pragma once

#include <cstdint>
#include <string>

namespace Corvane {

// Reads the leading number of text the way strtod does in the "C" locale:
// leading white space skipped, an optional sign, then a decimal or
// exponent form (also "inf" and "nan"). *end (when given) is set past the
// number, or to text when there is none. A value beyond the double range
// gives +-HUGE_VAL, one below it 0. False (value 0.0) when there is no
// number, text null included.
bool parseLeadingDouble(const char* text, double& value, const char** end = nullptr);
// The leading number, or 0.0 when there is none (strtod without the end).
double leadingDouble(const char* text);
// The leading decimal integer as atol reads it (white space, sign, digits up
// to the first other character); 0 when there are none; saturated at the
// int64 range instead of overflowing.
int64_t leadingInteger(const char* text);
// True when the whole text (no white space around it) is one decimal integer
// that fits int64.
bool parseWholeInteger(const char* text, int64_t& value);

// Decimal text of an integer.
std::string formatInteger(int64_t value);
// Fixed-point text with the given number of decimals ("%.*f" in the "C"
// locale).
std::string formatFixed(double value, int decimals);
// The shortest text that reads back to the same double.
std::string formatShortest(double value);
// The shortest text that reads back to the same float (as a float: 0.1f
// gives "0.1", not the digits of its double value).
std::string formatShortestFloat(float value);
// printf's "%.*G" in the "C" locale: the given number of significant
// digits, trailing zeros dropped, an upper-case exponent ("1.5E-07"), and
// "INF", "-INF" and "NAN"; a negative zero keeps its sign ("-0").
std::string formatGeneral(double value, int precision);

}  // namespace Corvane
