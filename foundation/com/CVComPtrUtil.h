// Small helpers for raw interface pointers that an object holds.
#pragma once

#include "platform/win32/wintypes.h"

namespace Corvane {

// Makes slot hold value: the new one gains a reference before the old one
// loses its own, so that re-setting the same object never frees it.
template <class T>
void replaceHeld(T*& slot, T* value) {
  if (value) value->AddRef();
  T* old = slot;
  slot = value;
  if (old) old->Release();
}

// The getter of a held pointer: *out gets it with a reference of its own
// (null stays null); E_INVALIDARG without out.
template <class T>
HRESULT handOutHeld(T* held, T** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = held;
  if (held) held->AddRef();
  return S_OK;
}

// One reference to an interface, released when the holder goes: for the
// local pointers of a routine that has many ways out.
//   CVComRef<ICVLockable> lockable;
//   if (SUCCEEDED(imp->QueryInterface(IID_ICVLockable, lockable.outVoid()))) ...
template <class T>
class CVComRef {
 public:
  CVComRef() {}
  explicit CVComRef(T* held) : m_p(held) {}  // takes that reference over
  ~CVComRef() { reset(); }
  CVComRef(const CVComRef&) = delete;
  CVComRef& operator=(const CVComRef&) = delete;
  CVComRef(CVComRef&& other) noexcept : m_p(other.detach()) {}
  CVComRef& operator=(CVComRef&& other) noexcept {
    if (this != &other) reset(other.detach());
    return *this;
  }

  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  // For out arguments: the old reference is released first.
  T** out() {
    reset();
    return &m_p;
  }
  void** outVoid() { return reinterpret_cast<void**>(out()); }
  // Hands the reference over to the caller.
  T* detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  void reset(T* held = nullptr) {
    T* old = m_p;
    m_p = held;
    if (old) old->Release();
  }

 private:
  T* m_p = nullptr;
};

}  // namespace Corvane
