// The module zel: the plug-in that the raster host loads. Loading it
// attaches the plug-in (DllMain with reason 1), unloading detaches it.
#include "platform/win32/winmodule.h"
#include "zelplugin/start/CVZelPlugin.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return Corvane::zelDllMain(module, reason, reserved);
}

namespace {
BOOL attachModule(HMODULE self) { return DllMain(self, 1, nullptr); }
BOOL detachModule(HMODULE self) { return DllMain(self, 0, nullptr); }
}  // namespace

CV_DLL_MAIN(attachModule, detachModule)
