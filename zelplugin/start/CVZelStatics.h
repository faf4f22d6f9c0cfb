// The plug-in's process-wide values live in static storage and are never
// destroyed: the module's detach runs after static destructors when the
// process exits, and must find them intact. They hold no heap memory once
// the plug-in is detached, so nothing is left behind when the host unloads
// the module.
#pragma once

#include <new>

namespace Corvane {

// The one instance of T: give each value a type of its own.
template <class T>
T& zelStatic() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* instance = new (storage) T();
  return *instance;
}

}  // namespace Corvane
