// A second module over the same static library, and a module without
// DllGetClassObject or DllRegisterServer.
#include "counter.h"
#include "platform/win32/winmodule.h"

STDAPI CV_DLL_EXPORT DllCanUnloadNow() { return S_OK; }
extern "C" CV_DLL_EXPORT int cvtestCounterBump() { return cvtestCounterIncrement(); }
