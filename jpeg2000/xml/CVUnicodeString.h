// One text carried across the border between this component's UTF-8 code
// and the XML layer's UTF-16: built from either form, it hands out the
// other, converting once and keeping the result.
//
// Each form is made on first request under the process-wide mutex; the
// getters test the wanted form again after taking it, so two threads asking
// for the same form convert it once. A form that exists is read without the
// lock (the form pointers are atomic, so that unlocked read is race-free).
// Changing a holder while another thread reads it is not supported.
//
// The pointers handed out belong to the holder and stay valid until it is
// set again or destroyed. Text that is not valid UTF-8 or UTF-16 converts up
// to its first invalid sequence.
#pragma once

#include <atomic>

#include "foundation/support/CVUtils.h"

namespace Corvane {

class CVUnicodeString {
 public:
  // A null text gives an empty holder. Throw CVUtilException(8) when the
  // copy cannot be made.
  explicit CVUnicodeString(const char* utf8);
  explicit CVUnicodeString(const char16_t* utf16);
  ~CVUnicodeString();
  CVUnicodeString(const CVUnicodeString&) = delete;
  CVUnicodeString& operator=(const CVUnicodeString&) = delete;

  // Drops both forms and keeps a copy of text as the only one (null: the
  // holder becomes empty). CVUtilException(8) when the copy fails.
  void setUtf8(const char* text);
  void setUtf16(const char16_t* text);

  // Null for an empty holder, and when the conversion cannot allocate (a
  // later call tries again).
  const char* getUtf8();
  const char16_t* getUtf16();

 private:
  void clear();

  CVMutex* m_guard = nullptr;  // none while the constructor fills the text
  std::atomic<char*> m_utf8{nullptr};
  std::atomic<char16_t*> m_utf16{nullptr};
};

}  // namespace Corvane
