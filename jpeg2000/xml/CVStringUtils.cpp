/*
 * Compares C strings without regard to ASCII case and converts between numbers and text through
 * the number helpers.
 */
#include "jpeg2000/xml/CVStringUtils.h"

#include "foundation/support/CVNumberText.h"

namespace Corvane {

namespace {

// Bytes outside A to Z pass unchanged, so the result does not depend on the locale.
unsigned char lowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + ('a' - 'A')) : c; }

}  // namespace

// Null counts as empty. A zero difference at a zero byte means both strings ended together; "GML"
// against "gmlx" gives 0 - 120 = -120.
int CVStringUtils::compare_no_case(const char* a, const char* b) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a ? a : "");
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b ? b : "");
  for (;; ++p, ++q) {
    const int d = int(lowerAscii(*p)) - int(lowerAscii(*q));
    if (d != 0 || *p == 0) return d;
  }
}

std::string intToString(int32_t value) { return formatInteger(value); }

void intToString(int32_t value, std::string& out) { out = formatInteger(value); }

long stringToLong(const std::string& text) { return long(leadingInteger(text.c_str())); }

double stringToDouble(const std::string& text) { return leadingDouble(text.c_str()); }

}  // namespace Corvane
