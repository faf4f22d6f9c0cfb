// The subset of Win32 and COM types and error codes the components use.
// Sizes follow 32-bit Windows: LONG and DWORD are 32 bits even on LP64, and
// WCHAR is UTF-16 (char16_t); wchar_t never crosses a boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Corvane {}  // the foundation's namespace; Win32 names stay global

// Gives code written against Win32 and COM the integer, string and handle types, result codes and
// base interfaces it needs, without the Windows headers. Failure travels in two forms: plain Win32
// codes, where 0 is success, and HRESULTs, where the sign bit marks failure; HRESULT_FROM_WIN32
// turns the first into the second. GUIDs name interfaces and classes and are compared byte by
// byte. Objects are reached through IUnknown, whose three methods come first in every interface
// derived from it.
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int32_t HRESULT;
typedef char16_t WCHAR;
typedef char CHAR;
typedef WCHAR OLECHAR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* LPWSTR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;
typedef void* HMODULE;
typedef HMODULE HINSTANCE;
typedef void* HWND;
// Wide enough for a pointer on any target, unlike ULONG, which would cut a 64-bit address in half.
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef ULONG_PTR SIZE_T;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define STDMETHODCALLTYPE
#define STDAPI extern "C" HRESULT
#define WINAPI

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
// The members add up to 4 + 2 + 2 + 8 = 16 bytes, so this also proves there is no padding, which
// the memcmp below relies on: padding bytes could differ between equal GUIDs.
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes in memory order");
typedef GUID IID;
typedef GUID CLSID;
typedef GUID CATID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

// HRESULT helpers
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
// Nothing is masked, so a code above 0xFFFF would spill into the facility bits. Severity 1,
// facility 7 and code 5 give 0x80070005, which is E_ACCESSDENIED.
#define MAKE_HRESULT(sev, fac, code) \
  ((HRESULT)(((uint32_t)(sev) << 31) | ((uint32_t)(fac) << 16) | ((uint32_t)(code))))
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)
#define FACILITY_WIN32 7
// Zero stays S_OK, and a value with the top bit set is taken for an HRESULT already and passes
// unchanged, so converting twice does no harm. ERROR_FILE_NOT_FOUND (2) becomes 0x80070002; only
// the low 16 bits of a positive code survive.
inline HRESULT HRESULT_FROM_WIN32(uint32_t x) {
  return (HRESULT)x <= 0 ? (HRESULT)x : (HRESULT)((x & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// The constants with the top bit set don't fit a signed 32-bit integer as written; the casts make
// them negative HRESULTs, which FAILED depends on.
#define CV_HR(x) ((HRESULT)(uint32_t)(x))
#define S_OK CV_HR(0x00000000)
// Positive, so SUCCEEDED accepts it; a caller that must tell it from S_OK has to compare the value
// itself.
#define S_FALSE CV_HR(0x00000001)
#define E_UNEXPECTED CV_HR(0x8000FFFF)
#define E_NOTIMPL CV_HR(0x80004001)
#define E_NOINTERFACE CV_HR(0x80004002)
#define E_POINTER CV_HR(0x80004003)
#define E_ABORT CV_HR(0x80004004)
#define E_FAIL CV_HR(0x80004005)
// This code and the next three have the form HRESULT_FROM_WIN32 produces: 0x57 is 87, so
// E_INVALIDARG equals the converted ERROR_INVALID_PARAMETER.
#define E_ACCESSDENIED CV_HR(0x80070005)
#define E_HANDLE CV_HR(0x80070006)
#define E_OUTOFMEMORY CV_HR(0x8007000E)
#define E_INVALIDARG CV_HR(0x80070057)
#define CLASS_E_NOAGGREGATION CV_HR(0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE CV_HR(0x80040111)
#define REGDB_E_READREGDB CV_HR(0x80040150)
#define REGDB_E_WRITEREGDB CV_HR(0x80040151)
#define REGDB_E_KEYMISSING CV_HR(0x80040152)
#define REGDB_E_INVALIDVALUE CV_HR(0x80040153)
#define REGDB_E_CLASSNOTREG CV_HR(0x80040154)
#define CO_E_NOTINITIALIZED CV_HR(0x800401F0)
#define CO_E_DLLNOTFOUND CV_HR(0x800401F8)
#define CO_E_ERRORINDLL CV_HR(0x800401F9)
#define CO_E_CLASSSTRING CV_HR(0x800401F3)
#define SELFREG_E_TYPELIB CV_HR(0x80040200)
#define SELFREG_E_CLASS CV_HR(0x80040201)
#define RPC_E_CHANGED_MODE CV_HR(0x80010106)

// Win32 error codes (GetLastError, registry results)
#define ERROR_SUCCESS 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_BADKEY 1010L
#define ERROR_KEY_DELETED 1018L

// Same bits as WAIT_FAILED, but this is a timeout passed to a wait, while WAIT_FAILED is a result
// returned from one.
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAX_PATH 260

// COM base interfaces. Interfaces are abstract classes without destructors;
// all components are built by one compiler, so the slot order is the contract.
struct IUnknown {
  // By COM's rules a successful call hands the caller a reference of its own, to be given back
  // with Release.
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : IUnknown {
  // outer is non-null only when the new object is to be aggregated; a class that can't do that
  // answers CLASS_E_NOAGGREGATION.
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};

// {00000000-0000-0000-C000-000000000046}
constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000001-0000-0000-C000-000000000046}
constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define CLSID_NULL GUID_NULL
#define IID_NULL GUID_NULL
