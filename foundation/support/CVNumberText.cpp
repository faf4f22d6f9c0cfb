/*
 * Converts numbers to and from text with std::from_chars and std::to_chars, which ignore the
 * process locale. The lenient readers share one helper that skips white space and a sign, then
 * take the digits they can and stop; parseWholeInteger demands that the entire text be used. The
 * formatters write into stack buffers and copy the result into a string. Nothing is shared between
 * calls.
 */
#include "foundation/support/CVNumberText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace Corvane {

namespace {

bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Past leading white space and one sign, as the C library's readers skip.
const char* skipSpaceAndSign(const char* p, bool& negative) {
  while (isCSpace(*p)) ++p;
  negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  return p;
}

// Long enough for any double in fixed notation with the decimals asked.
constexpr size_t kFixedRoom = 400;

}  // namespace

bool parseLeadingDouble(const char* text, double& value, const char** end) {
  value = 0.0;
  // Set before any test, so each false return leaves end at the start of the text.
  if (end) *end = text;
  if (text == nullptr) return false;
  bool negative = false;
  // The sign is taken off first because from_chars does not accept a leading '+'. For " -1.5abc"
  // it then reads 1.5, end lands on 'a' and the value becomes -1.5.
  const char* p = skipSpaceAndSign(text, negative);
  // from_chars takes no sign of its own here: a second sign ("+-1") is no
  // number for strtod either.
  if (*p == '+' || *p == '-') return false;
  const char* last = p + std::strlen(p);
  double v = 0.0;
  std::from_chars_result r = std::from_chars(p, last, v, std::chars_format::general);
  if (r.ec == std::errc::invalid_argument) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: decide by the exponent's sign, as strtod does.
    const char* e = p;
    while (e < r.ptr && *e != 'e' && *e != 'E') ++e;
    // "1e-999" has '-' after the 'e' and gives 0; "1e999" gives HUGE_VAL.
    const bool tiny = e < r.ptr && e + 1 < r.ptr && e[1] == '-';
    v = tiny ? 0.0 : HUGE_VAL;
  }
  value = negative ? -v : v;
  if (end) *end = r.ptr;
  return true;
}

double leadingDouble(const char* text) {
  double v;
  parseLeadingDouble(text, v);
  return v;
}

int64_t leadingInteger(const char* text) {
  if (text == nullptr) return 0;
  bool negative = false;
  const char* p = skipSpaceAndSign(text, negative);
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const int digit = *p - '0';
    // Tested before multiplying, since signed overflow is undefined. With v at 922337203685477580
    // a digit 7 still fits and gives the int64 maximum, while 8 saturates. For negative text that
    // same 8 returns the minimum, which is the exact value.
    if (v > (std::numeric_limits<int64_t>::max() - digit) / 10)
      return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    v = v * 10 + digit;
  }
  return negative ? -v : v;
}

bool parseWholeInteger(const char* text, int64_t& value) {
  value = 0;
  if (text == nullptr || *text == '\0') return false;
  const char* last = text + std::strlen(text);
  const char* p = *text == '+' ? text + 1 : text;
  if (p == last || *p == '+') return false;
  int64_t v = 0;
  std::from_chars_result r = std::from_chars(p, last, v, 10);
  // Stopping short of the end rejects "12a" and "12 "; a number outside int64 is rejected too, and
  // value stays 0.
  if (r.ec != std::errc() || r.ptr != last) return false;
  value = v;
  return true;
}

std::string formatInteger(int64_t value) {
  // The longest int64 text, "-9223372036854775808", has 20 characters, so the conversion cannot
  // run out of room.
  char buf[24];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string formatFixed(double value, int decimals) {
  char buf[kFixedRoom];
  if (decimals < 0) decimals = 0;
  if (decimals > 100) decimals = 100;
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return std::string();
  return std::string(buf, r.ptr);
}

std::string formatShortest(double value) {
  char buf[64];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value);
  if (r.ec != std::errc()) return std::string();
  return std::string(buf, r.ptr);
}

std::string formatShortestFloat(float value) {
  char buf[32];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value);
  if (r.ec != std::errc()) return std::string();
  return std::string(buf, r.ptr);
}

std::string formatGeneral(double value, int precision) {
  char buf[64];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, precision);
  if (r.ec != std::errc()) return std::string();
  // to_chars writes the exponent, "inf" and "nan" in lower case, so 1.5e-07 becomes 1.5E-07 here.
  for (char* p = buf; p != r.ptr; ++p)
    if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
  return std::string(buf, r.ptr);
}

}  // namespace Corvane
