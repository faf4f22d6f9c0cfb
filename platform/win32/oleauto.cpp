// BSTR allocation: a 4-byte byte count, the characters, a zero character.
#include "platform/win32/oleauto.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/winnls.h"

namespace {

// Builds BSTRs on malloc and converts them to and from UTF-8. Callers hold a pointer to the
// characters; stepping back one 32-bit word gives the byte count, which is also the start of the
// block that free needs.
uint32_t* prefixOf(BSTR text) { return reinterpret_cast<uint32_t*>(text) - 1; }

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // Keeps the byte count within 32 bits: even at four bytes a character the limit gives
  // 0xFFFFFFC0.
  if (length > 0x3FFFFFF0u) return nullptr;
  const size_t bytes = size_t(length) * sizeof(OLECHAR);
  auto* block = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  block[0] = uint32_t(bytes);
  BSTR s = reinterpret_cast<BSTR>(block + 1);
  if (text)
    std::memcpy(s, text, bytes);
  else
    std::memset(s, 0, bytes);
  s[length] = 0;
  return s;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  UINT n = 0;
  while (text[n]) ++n;
  return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
  if (text) std::free(prefixOf(text));
}

UINT SysStringLen(BSTR text) { return text ? prefixOf(text)[0] / sizeof(OLECHAR) : 0; }
UINT SysStringByteLen(BSTR text) { return text ? prefixOf(text)[0] : 0; }

BSTR bstrFromUtf8(const char* text) {
  if (!text) return nullptr;
  // Empty text yields an empty BSTR, so null still signals failure.
  if (!*text) return SysAllocStringLen(nullptr, 0);
  // The length -1 includes the terminator in n: "abc" gives 4, hence n - 1 characters are
  // allocated.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (n <= 0) return nullptr;
  BSTR s = SysAllocStringLen(nullptr, UINT(n - 1));
  if (!s) return nullptr;
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, s, n) != n) {
    SysFreeString(s);
    return nullptr;
  }
  return s;
}

bool bstrToUtf8(BSTR text, char** out) {
  *out = nullptr;
  const UINT length = SysStringLen(text);
  if (length == 0) {
    *out = static_cast<char*>(std::calloc(1, 1));
    return *out != nullptr;
  }
  // Here the length is explicit, so n excludes the terminator and one byte is added for it.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  char* s = static_cast<char*>(std::malloc(size_t(n) + 1));
  if (!s) return false;
  if (WideCharToMultiByte(CP_UTF8, 0, text, int(length), s, n, nullptr, nullptr) != n) {
    std::free(s);
    return false;
  }
  s[n] = 0;
  *out = s;
  return true;
}
