/*
 * Converts case, widens and narrows text, encodes and decodes a base64 variant, and turns text
 * into numbers and back. The case, widening, narrowing and assignment helpers do their work inside
 * one wrapper that reports exhausted memory as a CVUtilException, and they take null text as
 * empty. Numbers in UTF-16 text are first reduced to ASCII bytes and then parsed under a shared C
 * locale, made on first use, while case conversion follows the locale of the process. The base64
 * functions write to a caller's buffer and return the byte count without adding a terminator.
 */
#include "foundation/io/CVTextHelpers.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <new>
#include <strings.h>


namespace Corvane {

namespace {

// Runs f and passes on its result, void included. Exceptions other than std::bad_alloc go through
// unchanged.
template <class F>
auto orOutOfMemory(F f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    throw CVUtilException(CV_OUT_OF_MEMORY);
  }
}

std::string caseBytes(const char* text, bool upper) {
  return orOutOfMemory([&] {
    std::string s(text != nullptr ? text : "");
    // The cast to unsigned char is required: a negative char is not a valid argument to toupper or
    // tolower. Working byte by byte, this does not fold multi-byte characters as a whole.
    for (char& c : s) c = (char)(upper ? std::toupper((unsigned char)c) : std::tolower((unsigned char)c));
    return s;
  });
}

std::u16string caseUnits(const char16_t* text, bool upper) {
  return orOutOfMemory([&] {
    std::u16string s(text != nullptr ? text : u"");
    for (char16_t& c : s) {
      wint_t w = upper ? std::towupper((wint_t)c) : std::towlower((wint_t)c);
      // A result that does not fit one unit is dropped and the original unit stays.
      if (w <= 0xFFFF) c = (char16_t)w;
    }
    return s;
  });
}

char16_t lowerUnit(char16_t c) {
  wint_t w = std::towlower((wint_t)c);
  return w <= 0xFFFF ? (char16_t)w : c;
}

// The C locale for number parsing, whatever the process's locale is.
locale_t cLocale() {
  // The static is initialized once, even with several threads. If newlocale fails it holds 0, and
  // the callers fall back to the parsers that use the process's locale.
  static locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  return c;
}

// ASCII digits, signs and the like; any other unit stops the C parsers.
std::string asciiForParsing(const std::u16string& text) {
  return orOutOfMemory([&] {
    std::string s;
    s.reserve(text.size());
    // Plain truncation would be wrong: U+0131 would become 0x31, the digit 1, and be parsed as
    // part of the number.
    for (char16_t c : text) s.push_back(c < 0x80 ? (char)c : '\x01');
    return s;
  });
}

// A character's position is its digit value, so the order is part of the format.
const char BASE64_VARIANT[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.";
const char BASE64_VARIANT_PAD = '_';

// Digit values of both alphabets, -1 for every other byte.
struct Base64Digits {
  int8_t value[256];
  Base64Digits() {
    std::memset(value, -1, sizeof value);
    for (int i = 0; i < 64; ++i) value[(unsigned char)BASE64_VARIANT[i]] = (int8_t)i;
    // The standard alphabet differs from this one in digits 62 and 63 alone, so adding these two
    // entries lets one table read both.
    value[(unsigned char)'+'] = 62;
    value[(unsigned char)'/'] = 63;
  }
};

}  // namespace

std::string toLowerString(const char* text) { return caseBytes(text, false); }
std::string toUpperString(const char* text) { return caseBytes(text, true); }
std::u16string toLowerWString(const char16_t* text) { return caseUnits(text, false); }
std::u16string toUpperWString(const char16_t* text) { return caseUnits(text, true); }

std::u16string widenBytes(const char* text) {
  return orOutOfMemory([&] {
    std::u16string w;
    if (text == nullptr) return w;
    // The casts sign-extend whatever the platform's char is: byte 0xE9 becomes 0xFFE9, not 0x00E9.
    // narrowUnits keeps the low byte and so restores it.
    for (const char* p = text; *p; ++p) w.push_back((char16_t)(int16_t)(int8_t)*p);
    return w;
  });
}

// Going through c_str ends the text at the first zero byte inside it; narrowUnits has the same
// limit.
std::u16string widenBytes(const std::string& text) { return widenBytes(text.c_str()); }

std::string narrowUnits(const char16_t* text) {
  return orOutOfMemory([&] {
    std::string s;
    if (text == nullptr) return s;
    for (const char16_t* p = text; *p; ++p) s.push_back((char)(*p & 0xFF));
    return s;
  });
}

std::string narrowUnits(const std::u16string& text) { return narrowUnits(text.c_str()); }

void assignText(std::string& out, const char* text) {
  orOutOfMemory([&] { out.assign(text != nullptr ? text : ""); });
}

void assignText(std::u16string& out, const char16_t* text) {
  orOutOfMemory([&] { out.assign(text != nullptr ? text : u""); });
}

const char16_t* findWideChar(const char16_t* text, char16_t unit) {
  if (text == nullptr) return nullptr;
  for (;; ++text) {
    // Testing for a match before the end means that a search for 0 finds the terminator.
    if (*text == unit) return text;
    if (*text == 0) return nullptr;
  }
}

// The buffer needs four characters for every started group of three bytes.
uint32_t encodeBase64Variant(const uint8_t* begin, const uint8_t* end, char* out) {
  uint32_t written = 0;
  const uint8_t* p = begin;
  for (; end - p >= 3; p += 3) {
    uint32_t v = ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
    out[written++] = BASE64_VARIANT[(v >> 18) & 63];
    out[written++] = BASE64_VARIANT[(v >> 12) & 63];
    out[written++] = BASE64_VARIANT[(v >> 6) & 63];
    out[written++] = BASE64_VARIANT[v & 63];
  }
  if (p < end) {
    // Bytes 4D 61 give v = 0x4D6100 and the digits 19, 22 and 4, so "TWE" and one pad. A single
    // byte gives two digits and two pads.
    bool two = end - p == 2;
    uint32_t v = ((uint32_t)p[0] << 16) | (two ? (uint32_t)p[1] << 8 : 0);
    out[written++] = BASE64_VARIANT[(v >> 18) & 63];
    out[written++] = BASE64_VARIANT[(v >> 12) & 63];
    out[written++] = two ? BASE64_VARIANT[(v >> 6) & 63] : BASE64_VARIANT_PAD;
    out[written++] = BASE64_VARIANT_PAD;
  }
  return written;
}

uint32_t decodeBase64Variant(const char* begin, const char* end, uint8_t* out) {
  static const Base64Digits digits;
  if (begin == nullptr || end <= begin) return 0;
  while (end > begin && (end[-1] == '=' || end[-1] == '_')) --end;
  // Only digits are decoded: anything else ends the text.
  const char* stop = begin;
  while (stop < end && digits.value[(unsigned char)*stop] >= 0) ++stop;
  uint32_t written = 0;
  const char* p = begin;
  for (; stop - p >= 4; p += 4) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 6) | (uint32_t)digits.value[(unsigned char)p[i]];
    out[written++] = (uint8_t)(v >> 16);
    out[written++] = (uint8_t)(v >> 8);
    out[written++] = (uint8_t)v;
  }
  ptrdiff_t rest = stop - p;
  // Two digits carry one byte and three carry two: "TWE" rebuilds 0x4D6100 and yields 4D 61. A
  // lone digit has just six bits and is ignored.
  if (rest >= 2) {
    uint32_t v = ((uint32_t)digits.value[(unsigned char)p[0]] << 18) | ((uint32_t)digits.value[(unsigned char)p[1]] << 12);
    if (rest == 3) v |= (uint32_t)digits.value[(unsigned char)p[2]] << 6;
    out[written++] = (uint8_t)(v >> 16);
    if (rest == 3) out[written++] = (uint8_t)(v >> 8);
  }
  return written;
}

void intToWString(int32_t value, std::u16string& out) {
  // The longest value, -2147483648, takes 11 characters and a terminator.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", value);
  out = widenBytes(digits);
}

int32_t wstringToLong(const std::u16string& text) {
  std::string s = asciiForParsing(text);
  locale_t c = cLocale();
  long v = c != (locale_t)0 ? strtol_l(s.c_str(), nullptr, 10, c) : std::strtol(s.c_str(), nullptr, 10);
  // long can be wider than 32 bits, so the result is clamped to the int32_t range. Text without a
  // leading number gives 0, and "12abc" gives 12.
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return (int32_t)v;
}

double wstringToDouble(const std::u16string& text) {
  std::string s = asciiForParsing(text);
  locale_t c = cLocale();
  return c != (locale_t)0 ? strtod_l(s.c_str(), nullptr, c) : std::strtod(s.c_str(), nullptr);
}

// text goes straight to the parser and must not be null; end, when given, receives the place where
// parsing stopped.
double parseDoubleC(const char* text, char** end) {
  locale_t c = cLocale();
  return c != (locale_t)0 ? strtod_l(text, end, c) : std::strtod(text, end);
}

uint32_t decimalWidth(uint32_t value) {
  uint32_t width = 1;
  while (value > 10) {
    value /= 10;
    ++width;
  }
  return width;
}

// Compares up to the first zero byte, as strcasecmp does.
int compareNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()); }

int compareNoCase(const std::u16string& a, const std::u16string& b) {
  const char16_t* p = a.c_str();
  const char16_t* q = b.c_str();
  for (;; ++p, ++q) {
    // The terminator takes part in the comparison, so a prefix sorts first: "ab" against "ABC"
    // compares 0 with 'c' and gives -1. It also stops the loop before either string is overrun.
    char16_t x = lowerUnit(*p), y = lowerUnit(*q);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

}  // namespace Corvane
