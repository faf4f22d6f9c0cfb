// The OLE automation types that host interfaces pass: length-prefixed wide
// strings (BSTR), the automation boolean and window or bitmap handles as
// integers. A BSTR points at its first character; the four bytes before it
// hold its length in bytes and a terminating zero follows it, so it reads
// as a plain wide C string too. Whoever receives a BSTR as a result frees it
// with SysFreeString.
#pragma once

#include "platform/win32/wintypes.h"

typedef OLECHAR* BSTR;
typedef int16_t VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)
// A window or bitmap handle passed as an integer. Pointer-sized here: the
// handles this platform hands out are tokens and addresses.
typedef LONG_PTR OLE_HANDLE;

// A copy of text (null: null); null when memory is short.
BSTR SysAllocString(const OLECHAR* text);
// length characters of text (null text: that many zeros), then a zero.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);  // null is allowed
UINT SysStringLen(BSTR text);   // characters; 0 for null
UINT SysStringByteLen(BSTR text);

// UTF-8 to and from a BSTR (the code page conversion of winnls.h): null
// when the text is null, not UTF-8 or memory is short.
BSTR bstrFromUtf8(const char* text);
// "" for a null BSTR; false when the text is not UTF-16.
bool bstrToUtf8(BSTR text, char** out);  // *out malloc'd
