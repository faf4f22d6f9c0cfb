// The class the COM runtime tests create from libcvtest_com.so.
#pragma once

#include "platform/win32/wintypes.h"

struct ICVTestThing : IUnknown {
  virtual int STDMETHODCALLTYPE Value() = 0;
};

// {6A1C3E52-9B0D-4F27-8E45-1D2C3B4A5F60}
constexpr IID IID_ICVTestThing = {0x6A1C3E52, 0x9B0D, 0x4F27, {0x8E, 0x45, 0x1D, 0x2C, 0x3B, 0x4A, 0x5F, 0x60}};
// {B3E0A9D1-7C42-4E8F-A1B2-C3D4E5F60718}
constexpr CLSID CLSID_CVTestThing = {0xB3E0A9D1, 0x7C42, 0x4E8F, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18}};

// Extra exports of the test modules.
typedef int (*CounterBumpFn)();          // cvtestCounterBump: the static library's counter, incremented
typedef HMODULE (*AttachedHandleFn)();   // cvtestAttachedHandle: what the attach code received
typedef int (*CreateFromModuleFn)();     // cvtestCreateFromModule: Value() or the failure HRESULT
