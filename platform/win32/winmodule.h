// What a shared module (our DLL) needs from the platform: exporting an entry
// point, and attach/detach code standing in for DllMain.
//
//   static BOOL attach(HMODULE self) { ...; return TRUE; }
//   static BOOL detach(HMODULE self) { ...; return TRUE; }
//   CV_DLL_MAIN(attach, detach)
//   STDAPI CV_DLL_EXPORT DllGetClassObject(REFCLSID, REFIID, LPVOID*);
//
// The attach function runs when the module is loaded (before dlopen returns),
// the detach function when it is unloaded or the process exits. Use the macro
// once per module. An attach failure cannot stop dlopen here; it is reported
// on stderr when CV_COM_DEBUG is set.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "platform/win32/combase.h"

#define CV_DLL_EXPORT __attribute__((visibility("default")))

#define CV_DLL_MAIN(attachFn, detachFn)                                               \
  namespace {                                                                         \
  char cvDllMainAnchor;                                                               \
  __attribute__((constructor)) void cvDllProcessAttach() {                            \
    if (!(attachFn)(moduleHandleOf(&cvDllMainAnchor)) && std::getenv("CV_COM_DEBUG")) \
      std::fprintf(stderr, "module attach failed\n");                                 \
  }                                                                                   \
  __attribute__((destructor)) void cvDllProcessDetach() {                             \
    (detachFn)(moduleHandleOf(&cvDllMainAnchor));                                     \
  }                                                                                   \
  }
