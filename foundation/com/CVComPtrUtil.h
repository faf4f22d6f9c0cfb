// Small helpers for raw interface pointers that an object holds.
#pragma once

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

}  // namespace Corvane
