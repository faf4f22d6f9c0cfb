// Bitmaps and cursors of Win32, as far as a command button needs them.
// A module's bitmap resources are registered under its module handle when it
// is attached (as its dialog templates and strings are, windlg.h);
// LoadBitmapA makes a bitmap object of one, which DeleteObject frees.
// Cursors: there is no pointer on screen here, so the cursor is a value of
// the thread that SetCursor replaces and GetCursor reads back.
#pragma once

#include "platform/win32/wintypes.h"

typedef struct CVBitmapObject* HBITMAP;
typedef void* HGDIOBJ;
typedef struct CVCursorObject* HCURSOR;

#define MAKEINTRESOURCEA(id) ((LPCSTR)(ULONG_PTR)(WORD)(id))
#define MAKEINTRESOURCE_ID(name) ((UINT)(ULONG_PTR)(name))

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;  // bytes per row, rounded up to an even count
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};

// Registers a module's bitmap: width x height pixels of bitsPerPixel,
// rows of (width * bitsPerPixel / 8) bytes rounded up to an even count,
// top row first (the bytes must outlive the registration). FALSE for a
// null module or bits; a second call for the same id replaces the first.
BOOL registerModuleBitmap(HINSTANCE module, UINT id, LONG width, LONG height, WORD bitsPerPixel, const BYTE* bits);
void unregisterModuleBitmaps(HINSTANCE module);

// A new bitmap object of the module's resource (name: MAKEINTRESOURCEA(id));
// null with ERROR_RESOURCE_NAME_NOT_FOUND when there is none.
HBITMAP LoadBitmapA(HINSTANCE module, LPCSTR name);
// Frees a bitmap; FALSE for null or an object that is not a live bitmap.
BOOL DeleteObject(HGDIOBJ object);
// The BITMAP description of a live bitmap: the bytes written (0 on failure).
int GetObjectA(HGDIOBJ object, int size, LPVOID out);
// Bitmaps made by LoadBitmapA and not yet deleted, in the process.
DWORD gdiLiveBitmapCount();

// The system cursors.
#define IDC_ARROW ((LPCSTR)(ULONG_PTR)32512)
#define IDC_IBEAM ((LPCSTR)(ULONG_PTR)32513)
#define IDC_WAIT ((LPCSTR)(ULONG_PTR)32514)
// A system cursor (module null); null for anything else.
HCURSOR LoadCursorA(HINSTANCE module, LPCSTR name);
// Makes cursor the thread's cursor; the one before (null at first).
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
