// UTF-8 <-> UTF-16 and UTF-32 conversion after the Unicode Consortium's
// reference converter, and the heap-text wrappers over it and the code-page
// calls.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/io/CVFilePath.h"
#include "foundation/io/CVTextHelpers.h"
#include "platform/win32/winnls.h"

namespace Corvane {

namespace {

// Both ranges are inclusive and adjoin, so one test from SUR_HIGH_START to SUR_LOW_END catches a
// surrogate of either half.
const uint32_t SUR_HIGH_START = 0xD800, SUR_HIGH_END = 0xDBFF;
const uint32_t SUR_LOW_START = 0xDC00, SUR_LOW_END = 0xDFFF;
const uint32_t MAX_BMP = 0xFFFF, MAX_UTF16 = 0x10FFFF, REPLACEMENT = 0xFFFD;

// How many bytes follow the lead, judged by the lead alone. A stray continuation byte (0x80 to
// 0xBF) also gives 0, and leads from 0xF8 up give 4 or 5; isLegalUtf8 then refuses both kinds, so
// callers must run it before they decode.
int trailingBytes(uint8_t lead) {
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  if (lead < 0xF8) return 3;
  if (lead < 0xFC) return 4;
  return 5;
}

// Indexed by the number of trailing bytes. Each entry is the sum that the marker bits of lead and
// continuation bytes leave behind when takeUtf8 adds the raw bytes: for two bytes (0xC0 << 6) +
// 0x80 = 0x3080. Subtracting it once replaces masking every byte.
const uint32_t offsetsFromUtf8[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                                     0x03C82080u, 0xFA082080u, 0x82082080u};
// Indexed by the total length of the sequence, unlike offsetsFromUtf8, and ORed into the lead
// byte.
const uint8_t firstByteMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};

// Bytes of the UTF-8 form of a value up to U+10FFFF.
int utf8Length(uint32_t ch) { return ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4; }

// Writes the n-byte UTF-8 form of ch at t; the end of what was written.
char* putUtf8(char* t, uint32_t ch, int n) {
  // Fills from the last byte backwards, since the low six bits belong at the end. U+20AC with n =
  // 3 writes 0xAC, then 0x82, then 0x02 | 0xE0 = 0xE2, giving E2 82 AC. The caller must have
  // checked that n bytes fit.
  t += n;
  switch (n) {
    case 4: *--t = (char)((ch | 0x80) & 0xBF); ch >>= 6; [[fallthrough]];
    case 3: *--t = (char)((ch | 0x80) & 0xBF); ch >>= 6; [[fallthrough]];
    case 2: *--t = (char)((ch | 0x80) & 0xBF); ch >>= 6; [[fallthrough]];
    case 1: *--t = (char)(ch | firstByteMark[n]);
  }
  // The writes have moved t back to the start of the sequence, so n is added again.
  return t + n;
}

// The value of the well-formed sequence of extra + 1 bytes at s, which
// moves past it.
uint32_t takeUtf8(const uint8_t*& s, int extra) {
  // Example: C3 A9 sums to (0xC3 << 6) + 0xA9 = 0x3169, and less 0x3080 that is U+00E9. The
  // arithmetic is unsigned, so wrapping in the sum cancels out in the subtraction.
  uint32_t ch = 0;
  for (int i = extra; i > 0; --i) {
    ch += *s++;
    ch <<= 6;
  }
  ch += *s++;
  return ch - offsetsFromUtf8[extra];
}

}  // namespace

// Checks the bytes from last to first, each case falling through to the next shorter one. The
// length has to be the one the lead byte implies, because a mismatch between the two is not
// detected, and all length bytes must be readable.
bool isLegalUtf8(const uint8_t* seq, int32_t length) {
  if (length < 1 || length > 4) return false;
  const uint8_t* p = seq + length;
  uint8_t a;
  switch (length) {
    case 4:
      if ((a = *--p) < 0x80 || a > 0xBF) return false;
      [[fallthrough]];
    case 3:
      if ((a = *--p) < 0x80 || a > 0xBF) return false;
      [[fallthrough]];
    case 2:
      if ((a = *--p) > 0xBF) return false;
      // The second byte has a narrower range after four leads: E0 and F0 would otherwise allow
      // overlong forms, ED would reach the surrogates (ED A0 is U+D800 upwards), and F4 would pass
      // U+10FFFF. After other leads the plain lower bound of 0x80 applies.
      switch (*seq) {
        case 0xE0: if (a < 0xA0) return false; break;
        case 0xED: if (a > 0x9F) return false; break;
        case 0xF0: if (a < 0x90) return false; break;
        case 0xF4: if (a > 0x8F) return false; break;
        default: if (a < 0x80) return false;
      }
      [[fallthrough]];
    case 1:
      // Continuation bytes cannot lead, and C0 and C1 could only start overlong forms of ASCII.
      if (*seq >= 0x80 && *seq < 0xC2) return false;
  }
  return *seq <= 0xF4;
}

// Converts until the source ends or something stops it, then stores both positions back: *src at
// the first unit not converted, *dst after the last byte written. A caller can therefore resume
// after CV_TARGET_EXHAUSTED with a fresh buffer. No terminator is added beyond what the source
// range holds. Outside strict mode an unpaired surrogate is encoded as three bytes like any other
// value, except a high one at the very end.
int32_t convertUtf16ToUtf8(const uint16_t** src, const uint16_t* srcEnd, char** dst, char* dstEnd,
                           int32_t mode) {
  int32_t result = CV_CONVERSION_OK;
  const uint16_t* s = *src;
  char* t = *dst;
  while (s < srcEnd) {
    const uint16_t* old = s;
    uint32_t ch = *s++;
    if (ch >= SUR_HIGH_START && ch <= SUR_HIGH_END) {
      if (s < srcEnd) {
        uint32_t ch2 = *s;
        if (ch2 >= SUR_LOW_START && ch2 <= SUR_LOW_END) {
          // Example: D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = U+1F600.
          ch = ((ch - SUR_HIGH_START) << 10) + (ch2 - SUR_LOW_START) + 0x10000;
          ++s;
        } else if (mode == CV_STRICT_CONVERSION) {
          --s;
          result = CV_SOURCE_ILLEGAL;
          break;
        }
      } else {
        // The low half may arrive with the next block, so a high surrogate at the end counts as
        // incomplete in both modes and stays unread.
        --s;
        result = CV_SOURCE_EXHAUSTED;
        break;
      }
    } else if (mode == CV_STRICT_CONVERSION && ch >= SUR_LOW_START && ch <= SUR_LOW_END) {
      --s;
      result = CV_SOURCE_ILLEGAL;
      break;
    }
    int n = utf8Length(ch);
    if (dstEnd - t < n) {
      // Going back to old rather than one unit matters for a pair, where two units have been
      // consumed.
      s = old;
      result = CV_TARGET_EXHAUSTED;
      break;
    }
    t = putUtf8(t, ch, n);
  }
  *src = s;
  *dst = t;
  return result;
}

// Same position and resume rules as convertUtf16ToUtf8. Malformed bytes stop the conversion in
// either mode, with *src left on the lead byte of the bad sequence.
int32_t convertUtf8ToUtf16(const uint8_t** src, const uint8_t* srcEnd, uint16_t** dst, uint16_t* dstEnd,
                           int32_t mode) {
  int32_t result = CV_CONVERSION_OK;
  const uint8_t* s = *src;
  uint16_t* t = *dst;
  while (s < srcEnd) {
    int extra = trailingBytes(*s);
    // This must come before isLegalUtf8, which reads all extra + 1 bytes. With E2 82 at the end,
    // extra is 2 and two bytes remain, so the sequence is reported as cut off.
    if (extra >= srcEnd - s) {
      result = CV_SOURCE_EXHAUSTED;
      break;
    }
    if (!isLegalUtf8(s, extra + 1)) {
      result = CV_SOURCE_ILLEGAL;
      break;
    }
    uint32_t ch = takeUtf8(s, extra);
    if (t >= dstEnd) {
      // takeUtf8 has already moved past the sequence, so it is stepped back to be converted again
      // on the next call.
      s -= extra + 1;
      result = CV_TARGET_EXHAUSTED;
      break;
    }
    if (ch <= MAX_BMP) {
      if (ch >= SUR_HIGH_START && ch <= SUR_LOW_END) {
        if (mode == CV_STRICT_CONVERSION) {
          s -= extra + 1;
          result = CV_SOURCE_ILLEGAL;
          break;
        }
        *t++ = (uint16_t)REPLACEMENT;
      } else {
        *t++ = (uint16_t)ch;
      }
    } else if (ch > MAX_UTF16) {
      if (mode == CV_STRICT_CONVERSION) {
        s -= extra + 1;
        result = CV_SOURCE_ILLEGAL;
        break;
      }
      *t++ = (uint16_t)REPLACEMENT;
    } else {
      // A pair is written whole or not at all, so the output never ends in half a character.
      if (t + 1 >= dstEnd) {
        s -= extra + 1;
        result = CV_TARGET_EXHAUSTED;
        break;
      }
      // The 20 bits left are split in halves of ten: U+1F600 leaves 0xF600, giving 0x3D and 0x200,
      // hence D83D DE00.
      ch -= 0x10000;
      *t++ = (uint16_t)((ch >> 10) + SUR_HIGH_START);
      *t++ = (uint16_t)((ch & 0x3FF) + SUR_LOW_START);
    }
  }
  *src = s;
  *dst = t;
  return result;
}

// Returns a zero-terminated calloc block that the caller must free, or null for null text or when
// memory runs out.
char* utf16ToUtf8(const char16_t* text) {
  if (text == nullptr) return nullptr;
  size_t n = 0;
  while (text[n] != 0) ++n;
  // 3 bytes per unit bound every character (a pair of units gives 4 bytes).
  char* out = static_cast<char*>(std::calloc(3 * n + 1, 1));
  if (out == nullptr) return nullptr;
  const uint16_t* s = reinterpret_cast<const uint16_t*>(text);
  char* t = out;
  // The range includes the terminator. The result code is dropped: at an unpaired surrogate the
  // conversion stops and the caller gets the text before it, still terminated because calloc
  // zeroed the block.
  convertUtf16ToUtf8(&s, s + n + 1, &t, out + 3 * n + 1, CV_STRICT_CONVERSION);
  return out;
}

char16_t* utf8ToUtf16(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text);
  // One unit per byte is enough: sequences of one to three bytes give one unit, and four bytes
  // give two.
  uint16_t* out = static_cast<uint16_t*>(std::calloc(n + 1, sizeof(uint16_t)));
  if (out == nullptr) return nullptr;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  uint16_t* t = out;
  // As in utf16ToUtf8, malformed input yields the text before the first bad sequence, ended by the
  // zeroed memory.
  convertUtf8ToUtf16(&s, s + n + 1, &t, out + n + 1, CV_STRICT_CONVERSION);
  return reinterpret_cast<char16_t*>(out);
}

namespace {

// Through UTF-16, as the system's code-page calls go.
char* codePageToUtf8(UINT codePage, const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text);
  // The call below takes its size as an int, and n + 1 must still fit.
  if (n >= 0x7FFFFFFF) return nullptr;
  char16_t* wide = static_cast<char16_t*>(std::calloc(n + 1, sizeof(char16_t)));
  if (wide == nullptr) return nullptr;
  char* out = nullptr;
  // A length of -1 makes the call convert the terminator too, which utf16ToUtf8 relies on to find
  // the end. If the call fails, out stays null.
  if (MultiByteToWideChar(codePage, 0, text, -1, wide, (int)(n + 1)) > 0) out = utf16ToUtf8(wide);
  std::free(wide);
  return out;
}

// Null text needs no test of its own, since utf8ToUtf16 answers it with null.
char* utf8ToCodePage(UINT codePage, const char* text) {
  char16_t* wide = utf8ToUtf16(text);
  if (wide == nullptr) return nullptr;
  size_t n = 0;
  while (wide[n] != 0) ++n;
  // The code pages are UTF-8 here: a unit can take 3 bytes, not 2.
  size_t size = 3 * n + 1;
  char* out = size < 0x7FFFFFFF ? static_cast<char*>(std::calloc(size, 1)) : nullptr;
  // The last two arguments, the default character and its flag, have to be null when the code page
  // is UTF-8, or the call fails.
  if (out != nullptr && WideCharToMultiByte(codePage, 0, wide, -1, out, (int)size, nullptr, nullptr) <= 0) {
    std::free(out);
    out = nullptr;
  }
  std::free(wide);
  return out;
}

}  // namespace

// All four return a block for the caller to free, or null on failure. The OEM pair asks for the
// current code page on each call.
char* ansiToUtf8(const char* text) { return codePageToUtf8(CP_ACP, text); }
char* utf8ToAnsi(const char* text) { return utf8ToCodePage(CP_ACP, text); }
char* oemToUtf8(const char* text) { return codePageToUtf8(GetOEMCP(), text); }
char* utf8ToOem(const char* text) { return utf8ToCodePage(GetOEMCP(), text); }

}  // namespace Corvane

// ------------------------------------------------------------------- UTF-32

namespace Corvane {

// Position rules are those of the converters above. A surrogate value stops strict mode, while one
// above U+10FFFF does not; its CV_SOURCE_ILLEGAL can still be replaced by a later stop such as
// CV_TARGET_EXHAUSTED.
int32_t convertUtf32ToUtf16(const uint32_t** src, const uint32_t* srcEnd, uint16_t** dst, uint16_t* dstEnd,
                            int32_t mode) {
  int32_t result = CV_CONVERSION_OK;
  const uint32_t* s = *src;
  uint16_t* t = *dst;
  while (s < srcEnd) {
    if (t >= dstEnd) {
      result = CV_TARGET_EXHAUSTED;
      break;
    }
    uint32_t ch = *s++;
    if (ch <= MAX_BMP) {
      if (ch >= SUR_HIGH_START && ch <= SUR_LOW_END) {
        if (mode == CV_STRICT_CONVERSION) {
          --s;
          result = CV_SOURCE_ILLEGAL;
          break;
        }
        *t++ = (uint16_t)REPLACEMENT;
      } else {
        *t++ = (uint16_t)ch;
      }
    } else if (ch > MAX_UTF16) {
      // Strict mode passes over the value and reports it at the end.
      if (mode == CV_STRICT_CONVERSION) result = CV_SOURCE_ILLEGAL;
      else *t++ = (uint16_t)REPLACEMENT;
    } else {
      // The test at the top of the loop assures one free unit, and a pair needs two.
      if (t + 1 >= dstEnd) {
        --s;
        result = CV_TARGET_EXHAUSTED;
        break;
      }
      ch -= 0x10000;
      *t++ = (uint16_t)((ch >> 10) + SUR_HIGH_START);
      *t++ = (uint16_t)((ch & 0x3FF) + SUR_LOW_START);
    }
  }
  *src = s;
  *dst = t;
  return result;
}

// Values above U+10FFFF become U+FFFD in both modes and conversion goes on, unlike
// convertUtf32ToUtf16, which drops them in strict mode.
int32_t convertUtf32ToUtf8(const uint32_t** src, const uint32_t* srcEnd, char** dst, char* dstEnd, int32_t mode) {
  int32_t result = CV_CONVERSION_OK;
  const uint32_t* s = *src;
  char* t = *dst;
  while (s < srcEnd) {
    uint32_t ch = *s++;
    if (ch >= SUR_HIGH_START && ch <= SUR_LOW_END) {
      if (mode == CV_STRICT_CONVERSION) {
        --s;
        result = CV_SOURCE_ILLEGAL;
        break;
      }
      ch = REPLACEMENT;  // a lone surrogate has no UTF-8 form
    }
    if (ch > MAX_UTF16) {
      ch = REPLACEMENT;  // written, and reported at the end
      result = CV_SOURCE_ILLEGAL;
    }
    int n = utf8Length(ch);
    if (dstEnd - t < n) {
      // The value is read again on the next call, including one that had just been replaced.
      --s;
      result = CV_TARGET_EXHAUSTED;
      break;
    }
    t = putUtf8(t, ch, n);
  }
  *src = s;
  *dst = t;
  return result;
}

// Joins pairs into single values. Outside strict mode an unpaired surrogate is passed through
// unchanged, but a high one as the last unit ends with CV_SOURCE_EXHAUSTED in both modes.
int32_t convertUtf16ToUtf32(const uint16_t** src, const uint16_t* srcEnd, uint32_t** dst, uint32_t* dstEnd,
                            int32_t mode) {
  int32_t result = CV_CONVERSION_OK;
  const uint16_t* s = *src;
  uint32_t* t = *dst;
  while (s < srcEnd) {
    const uint16_t* old = s;
    uint32_t ch = *s++;
    if (ch >= SUR_HIGH_START && ch <= SUR_HIGH_END) {
      if (s >= srcEnd) {
        s = old;
        result = CV_SOURCE_EXHAUSTED;
        break;
      }
      uint32_t ch2 = *s;
      if (ch2 >= SUR_LOW_START && ch2 <= SUR_LOW_END) {
        ch = ((ch - SUR_HIGH_START) << 10) + (ch2 - SUR_LOW_START) + 0x10000;
        ++s;
      } else if (mode == CV_STRICT_CONVERSION) {
        s = old;
        result = CV_SOURCE_ILLEGAL;
        break;
      }
    } else if (mode == CV_STRICT_CONVERSION && ch >= SUR_LOW_START && ch <= SUR_LOW_END) {
      s = old;
      result = CV_SOURCE_ILLEGAL;
      break;
    }
    if (t >= dstEnd) {
      s = old;
      result = CV_TARGET_EXHAUSTED;
      break;
    }
    *t++ = ch;
  }
  *src = s;
  *dst = t;
  return result;
}

// Follows convertUtf8ToUtf16, with one target element per character whatever its size.
int32_t convertUtf8ToUtf32(const uint8_t** src, const uint8_t* srcEnd, uint32_t** dst, uint32_t* dstEnd,
                           int32_t mode) {
  int32_t result = CV_CONVERSION_OK;
  const uint8_t* s = *src;
  uint32_t* t = *dst;
  while (s < srcEnd) {
    int extra = trailingBytes(*s);
    if (extra >= srcEnd - s) {
      result = CV_SOURCE_EXHAUSTED;
      break;
    }
    if (!isLegalUtf8(s, extra + 1)) {
      result = CV_SOURCE_ILLEGAL;
      break;
    }
    // Tested before takeUtf8 moves s, so nothing has to be stepped back here.
    if (t >= dstEnd) {
      result = CV_TARGET_EXHAUSTED;
      break;
    }
    uint32_t ch = takeUtf8(s, extra);
    if (ch > MAX_UTF16) {
      *t++ = REPLACEMENT;
      result = CV_SOURCE_ILLEGAL;
    } else if (ch >= SUR_HIGH_START && ch <= SUR_LOW_END) {
      if (mode == CV_STRICT_CONVERSION) {
        s -= extra + 1;
        result = CV_SOURCE_ILLEGAL;
        break;
      }
      *t++ = REPLACEMENT;
    } else {
      *t++ = ch;
    }
  }
  *src = s;
  *dst = t;
  return result;
}

// Judges the first sequence alone and ignores what follows it. An empty range, or a sequence that
// runs past end, is false.
bool isLegalUtf8Sequence(const uint8_t* source, const uint8_t* end) {
  if (source == nullptr || source >= end) return false;
  int length = trailingBytes(*source) + 1;
  if (length > end - source) return false;
  return isLegalUtf8(source, length);
}

namespace {
size_t utf32Length(const uint32_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}
}  // namespace

// Four bytes and two units per value hold every character whole.
char* utf32ToUtf8(const uint32_t* text) {
  if (text == nullptr) return nullptr;
  size_t n = utf32Length(text);
  // Beyond this 4 * n + 1 would wrap and the block would be too small.
  if (n > (SIZE_MAX - 1) / 4) return nullptr;
  char* out = static_cast<char*>(std::calloc(4 * n + 1, 1));
  if (out == nullptr) return nullptr;
  const uint32_t* s = text;
  char* t = out;
  // A surrogate value cuts the text short there; a value above U+10FFFF becomes U+FFFD and the
  // rest follows.
  convertUtf32ToUtf8(&s, text + n + 1, &t, out + 4 * n + 1, CV_STRICT_CONVERSION);
  return out;
}

char16_t* utf32ToUtf16(const uint32_t* text) {
  if (text == nullptr) return nullptr;
  size_t n = utf32Length(text);
  // Keeps 2 * n + 1 units of two bytes within size_t.
  if (n > (SIZE_MAX / 2 - 1) / 2) return nullptr;
  uint16_t* out = static_cast<uint16_t*>(std::calloc(2 * n + 1, sizeof(uint16_t)));
  if (out == nullptr) return nullptr;
  const uint32_t* s = text;
  uint16_t* t = out;
  // Here a value above U+10FFFF is left out, not replaced, and the text after it is kept.
  convertUtf32ToUtf16(&s, text + n + 1, &t, out + 2 * n + 1, CV_STRICT_CONVERSION);
  return reinterpret_cast<char16_t*>(out);
}

}  // namespace Corvane
