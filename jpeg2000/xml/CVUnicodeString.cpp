/*
 * Holds a text as UTF-8, UTF-16 or both, each form in its own malloc block. A setter frees both
 * forms and stores a copy of the new one; a getter returns its form or converts the other and
 * stores the result beside it. The lock covers the replacing and the converting.
 */
#include "jpeg2000/xml/CVUnicodeString.h"

#include <cstdlib>
#include <cstring>

#include "foundation/io/CVFilePath.h"

namespace Corvane {

namespace {

template <class Char>
Char* copyOf(const Char* text) {
  size_t n = 0;
  while (text[n]) ++n;
  Char* copy = static_cast<Char*>(std::malloc((n + 1) * sizeof(Char)));
  if (copy) std::memcpy(copy, text, (n + 1) * sizeof(Char));
  return copy;
}

}  // namespace

CVUnicodeString::CVUnicodeString(const char* utf8) {
  setUtf8(utf8);
  m_guard = &processMutex();
}

CVUnicodeString::CVUnicodeString(const char16_t* utf16) {
  setUtf16(utf16);
  m_guard = &processMutex();
}

CVUnicodeString::~CVUnicodeString() { clear(); }

void CVUnicodeString::clear() {
  std::free(m_utf8.exchange(nullptr));
  std::free(m_utf16.exchange(nullptr));
}

void CVUnicodeString::setUtf8(const char* text) {
  char* copy = nullptr;
  {
    CVMutexLock hold(m_guard);
    // Both forms are freed before text is copied, so text must not point into a form of this same
    // holder.
    clear();
    if (text == nullptr) return;
    copy = copyOf(text);
    if (copy) m_utf8.store(copy, std::memory_order_release);
  }
  // Thrown once the lock is released; the old forms are already gone, so the holder is left empty.
  if (copy == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
}

void CVUnicodeString::setUtf16(const char16_t* text) {
  char16_t* copy = nullptr;
  {
    CVMutexLock hold(m_guard);
    clear();
    if (text == nullptr) return;
    copy = copyOf(text);
    if (copy) m_utf16.store(copy, std::memory_order_release);
  }
  if (copy == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
}

const char* CVUnicodeString::getUtf8() {
  if (char* s = m_utf8.load(std::memory_order_acquire)) return s;
  CVMutexLock hold(m_guard);
  if (char* s = m_utf8.load(std::memory_order_acquire)) return s;
  const char16_t* other = m_utf16.load(std::memory_order_acquire);
  if (other == nullptr) return nullptr;
  char* made = utf16ToUtf8(other);
  // The release store pairs with the acquire load at the top: a thread that sees the pointer
  // without the lock also sees the finished text. clear later releases it with free.
  if (made) m_utf8.store(made, std::memory_order_release);
  return made;
}

const char16_t* CVUnicodeString::getUtf16() {
  if (char16_t* s = m_utf16.load(std::memory_order_acquire)) return s;
  CVMutexLock hold(m_guard);
  if (char16_t* s = m_utf16.load(std::memory_order_acquire)) return s;
  const char* other = m_utf8.load(std::memory_order_acquire);
  if (other == nullptr) return nullptr;
  char16_t* made = utf8ToUtf16(other);
  if (made) m_utf16.store(made, std::memory_order_release);
  return made;
}

}  // namespace Corvane
