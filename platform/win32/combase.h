// The COM runtime subset the components call, and the module services that
// stand in for DllMain and GetModuleFileName. CoCreateInstance reads
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, loads that module once per
// process (dlopen RTLD_NOW | RTLD_LOCAL), calls its DllGetClassObject and the
// factory's CreateInstance.
#pragma once

#include "platform/win32/wintypes.h"

#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)

typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT (*LPFNCANUNLOADNOW)();

HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* ppv);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID serverInfo, REFIID iid, LPVOID* ppv);
// A program's own class objects (a host serving classes that the modules it
// loads create): CoGetClassObject and CoCreateInstance find a class
// registered here before the registry, in every thread of the process,
// until it is revoked. The object is held (AddRef) while registered.
#define REGCLS_SINGLEUSE 0u
#define REGCLS_MULTIPLEUSE 1u
#define CO_E_OBJNOTREG CV_HR(0x800401FB)
HRESULT CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN object, DWORD context, DWORD flags, DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);  // CO_E_OBJNOTREG for an unknown cookie
LPVOID CoTaskMemAlloc(SIZE_T size);
LPVOID CoTaskMemRealloc(LPVOID p, SIZE_T size);
void CoTaskMemFree(LPVOID p);
void CoFreeUnusedLibraries();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case). Returns the characters
// written including the terminator, or 0 when the buffer holds fewer than 39.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int size);
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);  // CO_E_CLASSSTRING when malformed
HRESULT IIDFromString(LPCOLESTR text, IID* iid);

// Module file name of a loaded module (dladdr); the handle of the module that
// contains an address (what DllMain receives on Windows).
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
HMODULE moduleHandleOf(const void* addressInModule);

// Narrow text forms for registry key names: guidToString writes the 38
// characters of "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case) and the
// terminator; stringToGuid accepts either case, braces required, and answers
// false (leaving *guid untouched) for anything else.
void guidToString(const GUID& guid, char out[39]);
bool stringToGuid(const char* text, GUID* guid);

// Diagnostics of the COM runtime: modules loaded now, and dlopen calls made
// since the process started.
DWORD comLoadedModuleCount();
DWORD comModuleLoadCount();
