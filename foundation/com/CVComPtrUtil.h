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

}  // namespace Corvane
