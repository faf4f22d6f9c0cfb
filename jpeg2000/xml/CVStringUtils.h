// Text helpers of the component: the ASCII case-insensitive comparison that
// the coordinate-system readers use for WKT keywords, number-text
// conversions (never through the process locale) and a power-of-two test.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace Corvane {

struct CVStringUtils {
  // 0 when the texts are equal ignoring ASCII case, else negative or
  // positive by the order of the lower-cased bytes. Null counts as "".
  static int compare_no_case(const char* a, const char* b);
  // The exact comparison (strcmp); null counts as "".
  static int cmp(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : ""); }
};

// Decimal text of value ('-' first for negatives).
std::string intToString(int32_t value);
void intToString(int32_t value, std::string& out);
// The leading integer as atol reads it (white space, sign, digits), 0 when
// there is none; saturated instead of overflowing.
long stringToLong(const std::string& text);
// The leading number as strtod reads it in the "C" locale, 0.0 when there
// is none.
double stringToDouble(const std::string& text);
// True for 2^0 .. 2^31, false otherwise (0 included).
inline bool isPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace Corvane
