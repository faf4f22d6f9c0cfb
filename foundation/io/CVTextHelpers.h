// Text helpers next to the UTF-8/UTF-16 conversions of CVFilePath.h: casing
// into new strings, code-unit widening and narrowing, the OEM code page,
// UTF-32, the library's base64 variant, wide-string numbers, case-insensitive
// comparison and the decimal width that stored password keys depend on.
//
// "Wide" text is UTF-16 (char16_t) on every platform. Helpers that return a
// string take a null text as the empty text and throw CVUtilException(8)
// when out of memory; helpers that return a heap block (free it with free)
// answer null for null input and when out of memory.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/io/CVFilePath.h"

namespace Corvane {

// Every byte through tolower / toupper (only ASCII letters change in the
// C locale).
std::string toLowerString(const char* text);
std::string toUpperString(const char* text);
// Every UTF-16 unit through the C library's wide casing.
std::u16string toLowerWString(const char16_t* text);
std::u16string toUpperWString(const char16_t* text);

// One unit per byte, the byte sign-extended (0xE9 becomes 0xFFE9): a widening
// of 7-bit text, not a decoding.
std::u16string widenBytes(const char* text);
std::u16string widenBytes(const std::string& text);
// The low byte of every unit.
std::string narrowUnits(const char16_t* text);
std::string narrowUnits(const std::u16string& text);
void assignText(std::string& out, const char* text);
void assignText(std::u16string& out, const char16_t* text);
// The first occurrence of unit (the terminator for 0), null when absent.
const char16_t* findWideChar(const char16_t* text, char16_t unit);

// The OEM code page (UTF-8 here) to UTF-8 and back.
char* oemToUtf8(const char* text);
char* utf8ToOem(const char* text);

// UTF-32 conversions with the results and cursor rules of convertUtf16ToUtf8:
// 0 done, 1 the source ends inside a character, 2 the target is full (the
// source cursor stands at the first character not converted), 3 illegal
// input. Lenient mode writes U+FFFD for values that have no encoding.
int32_t convertUtf32ToUtf16(const uint32_t** src, const uint32_t* srcEnd, uint16_t** dst, uint16_t* dstEnd,
                            int32_t mode);
int32_t convertUtf32ToUtf8(const uint32_t** src, const uint32_t* srcEnd, char** dst, char* dstEnd, int32_t mode);
int32_t convertUtf16ToUtf32(const uint16_t** src, const uint16_t* srcEnd, uint32_t** dst, uint32_t* dstEnd,
                            int32_t mode);
int32_t convertUtf8ToUtf32(const uint8_t** src, const uint8_t* srcEnd, uint32_t** dst, uint32_t* dstEnd,
                           int32_t mode);
// The sequence that source's lead byte announces is complete and well formed.
bool isLegalUtf8Sequence(const uint8_t* source, const uint8_t* end);
// Strict conversions of a NUL-terminated UTF-32 text into new zero-filled
// blocks large enough for every character; illegal input ends the text.
char* utf32ToUtf8(const uint32_t* text);
char16_t* utf32ToUtf16(const uint32_t* text);

// Four characters per three bytes from A-Z a-z 0-9 '-' '.', the last group
// padded with '_'; no terminator. Answers the characters written.
uint32_t encodeBase64Variant(const uint8_t* begin, const uint8_t* end, char* out);
// Decodes that variant and standard base64 ('+' and '-' are 62, '/' and '.'
// 63, '=' and '_' pad). Trailing padding is dropped; decoding ends at the
// first character outside both alphabets. out needs 3 bytes per 4
// characters. Answers the bytes written.
uint32_t decodeBase64Variant(const char* begin, const char* end, uint8_t* out);

// Decimal text of value.
void intToWString(int32_t value, std::u16string& out);
// wcstol in base 10 (clamped to the 32-bit range, as on Windows) and wcstod
// in the C locale; the end position is not reported.
int32_t wstringToLong(const std::u16string& text);
double wstringToDouble(const std::u16string& text);
// strtod in the C locale ('.' as the decimal point whatever LC_NUMERIC the
// process runs under): numbers in files exchanged between hosts.
double parseDoubleC(const char* text, char** end);
// 1, plus one for each division by 10 while the value is greater than 10:
// the digit count, except one less for 10, 100-109, 1000-1099, ... Keys of
// stored passwords are sized with it, so the count must stay as it is.
uint32_t decimalWidth(uint32_t value);

// 0 when equal ignoring case, else the sign of the first difference.
int compareNoCase(const std::string& a, const std::string& b);
int compareNoCase(const std::u16string& a, const std::u16string& b);

}  // namespace Corvane
