/*
 * Converts between UTF-8 and UTF-16. Both directions check code page, flags and arguments first,
 * then walk the source one character at a time, add each encoded length to a running total and
 * store units only when a target size was given, so the size query and the conversion share one
 * loop. A failure partway returns 0 and can leave the target partly filled.
 */
#include "platform/win32/winnls.h"

#include "platform/win32/winsync.h"

namespace {

bool isUtf8CodePage(UINT cp) {
  return cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP || cp == CP_UTF8;
}

// Decodes one UTF-8 character at s (n bytes available). Returns the bytes
// consumed; *cp is the code point or -1 for an ill-formed sequence, in which
// case the consumed length is its maximal valid prefix (at least 1 byte).
int decodeUtf8(const unsigned char* s, int n, long* cp) {
  unsigned char b = s[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  int extra;
  unsigned long v;
  // lo and hi bound only the second byte; later continuation bytes take the full 80 to BF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    extra = 1;
    v = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2;
    v = b & 0x0F;
    // E0 80 80 would be an overlong form, so the second byte must start at A0 here, and at 90
    // after F0.
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    extra = 3;
    v = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    *cp = -1;
    return 1;
  }
  int i = 1;
  for (; i <= extra; ++i) {
    if (i >= n) break;
    unsigned char c = s[i];
    unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (c < l || c > h) break;
    // E2 82 AC starts with v = 2, then becomes 0x82 and finally 0x20AC.
    v = (v << 6) | (c & 0x3F);
  }
  if (i <= extra) {
    *cp = -1;
    // i counts the lead byte and the continuation bytes accepted, so E2 82 41 consumes 2 bytes and
    // 41 is decoded next on its own.
    return i;
  }
  *cp = (long)v;
  return extra + 1;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcBytes, LPWSTR dst, int dstUnits) {
  if (!isUtf8CodePage(codePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((flags & ~(DWORD)MB_ERR_INVALID_CHARS) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (src == nullptr || srcBytes == 0 || srcBytes < -1 || dstUnits < 0 || (dstUnits > 0 && dst == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = srcBytes == -1 ? std::strlen(src) + 1 : (size_t)srcBytes;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  size_t out = 0;
  // Counts a unit even when nothing is stored, which is how a target size of 0 yields the size
  // needed.
  auto put = [&](char16_t u) -> bool {
    if (dstUnits > 0) {
      if (out >= (size_t)dstUnits) return false;
      dst[out] = u;
    }
    ++out;
    return true;
  };
  for (size_t i = 0; i < n;) {
    long cp;
    size_t left = n - i;
    // A character has at most 4 bytes, so a window of 8 is enough and the cast to int cannot
    // overflow on a long source.
    int used = decodeUtf8(s + i, left > 8 ? 8 : (int)left, &cp);
    i += used;
    if (cp < 0) {
      if (flags & MB_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      cp = 0xFFFD;
    }
    bool ok;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // U+1F600 leaves 0xF600 after the subtraction, which gives D83D and DE00.
      ok = put((char16_t)(0xD800 + (cp >> 10))) && put((char16_t)(0xDC00 + (cp & 0x3FF)));
    } else {
      ok = put((char16_t)cp);
    }
    if (!ok) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
  }
  // A size query has no target to stop it, so the count is checked before it is narrowed to int.
  if (out > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return (int)out;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcUnits, LPSTR dst, int dstBytes,
                        LPCSTR defaultChar, BOOL* usedDefaultChar) {
  if (!isUtf8CodePage(codePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((flags & ~(DWORD)WC_ERR_INVALID_CHARS) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // As for CP_UTF8 on Windows, there is no default character for UTF-8.
  if (defaultChar != nullptr || usedDefaultChar != nullptr || src == nullptr || srcUnits == 0 ||
      srcUnits < -1 || dstBytes < 0 || (dstBytes > 0 && dst == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = 0;
  if (srcUnits == -1) {
    while (src[n] != 0) ++n;
    ++n;
  } else {
    n = (size_t)srcUnits;
  }
  size_t out = 0;
  for (size_t i = 0; i < n;) {
    unsigned long cp = src[i++];
    // src[i] is read only when i < n, so a high surrogate at the end of the source falls to the
    // unpaired case below.
    if (cp >= 0xD800 && cp <= 0xDBFF && i < n && src[i] >= 0xDC00 && src[i] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i++] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (flags & WC_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      cp = 0xFFFD;
    }
    unsigned char buf[4];
    int len;
    if (cp < 0x80) {
      buf[0] = (unsigned char)cp;
      len = 1;
    } else if (cp < 0x800) {
      buf[0] = (unsigned char)(0xC0 | (cp >> 6));
      buf[1] = (unsigned char)(0x80 | (cp & 0x3F));
      len = 2;
    } else if (cp < 0x10000) {
      buf[0] = (unsigned char)(0xE0 | (cp >> 12));
      buf[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
      buf[2] = (unsigned char)(0x80 | (cp & 0x3F));
      len = 3;
    } else {
      buf[0] = (unsigned char)(0xF0 | (cp >> 18));
      buf[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
      buf[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
      buf[3] = (unsigned char)(0x80 | (cp & 0x3F));
      len = 4;
    }
    if (dstBytes > 0) {
      // Checked for the whole character before copying, so the target never ends in half a
      // sequence.
      if (out + (size_t)len > (size_t)dstBytes) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      std::memcpy(dst + out, buf, (size_t)len);
    }
    out += (size_t)len;
  }
  if (out > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return (int)out;
}

UINT GetOEMCP() { return CP_UTF8; }
