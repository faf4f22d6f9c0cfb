// Bitmap resources and bitmap objects; the thread's cursor.
#include "platform/win32/wingdi.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "platform/win32/winsync.h"

#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

// A loaded bitmap with its own copy of the pixels. info.bmBits points into bits, so the vector
// must not be resized once LoadBitmapA has filled info.
struct CVBitmapObject {
  BITMAP info;
  std::vector<BYTE> bits;
};

struct CVCursorObject {
  int id;
};

namespace {

// bits is borrowed from the registering module and is read again at each LoadBitmapA.
struct BitmapResource {
  HINSTANCE module;
  UINT id;
  LONG width, height;
  WORD bitsPerPixel;
  const BYTE* bits;
};

// One mutex guards both containers. live owns the bitmap objects and is also the list against
// which handles are checked.
struct Gdi {
  std::mutex mutex;
  std::vector<BitmapResource> resources;
  std::set<CVBitmapObject*> live;
};

Gdi& gdi() {
  static Gdi* g = new Gdi;  // modules may unload during exit
  return *g;
}

// Rounds the bits of a row up to whole 16-bit words: 17 pixels of 8 bits are 136 bits, (136 + 15)
// / 16 = 9 words, 18 bytes.
LONG rowBytes(LONG width, WORD bitsPerPixel) { return ((width * bitsPerPixel + 15) / 16) * 2; }

CVCursorObject kArrow{32512}, kIBeam{32513}, kWait{32514};
thread_local HCURSOR tCursor = nullptr;

}  // namespace

BOOL registerModuleBitmap(HINSTANCE module, UINT id, LONG width, LONG height, WORD bitsPerPixel, const BYTE* bits) {
  if (!module || !bits || width <= 0 || height <= 0 || bitsPerPixel == 0) return FALSE;
  Gdi& g = gdi();
  std::lock_guard<std::mutex> guard(g.mutex);
  for (BitmapResource& r : g.resources)
    if (r.module == module && r.id == id) {
      // Replacing in place keeps one entry for each module and id. Bitmaps loaded earlier keep
      // their own copy.
      r = BitmapResource{module, id, width, height, bitsPerPixel, bits};
      return TRUE;
    }
  g.resources.push_back(BitmapResource{module, id, width, height, bitsPerPixel, bits});
  return TRUE;
}

void unregisterModuleBitmaps(HINSTANCE module) {
  Gdi& g = gdi();
  std::lock_guard<std::mutex> guard(g.mutex);
  // i moves on only when nothing was erased, because erase shifts the next entry into the same
  // place.
  for (size_t i = 0; i < g.resources.size();)
    if (g.resources[i].module == module)
      g.resources.erase(g.resources.begin() + long(i));
    else
      ++i;
}

HBITMAP LoadBitmapA(HINSTANCE module, LPCSTR name) {
  const UINT id = MAKEINTRESOURCE_ID(name);
  Gdi& g = gdi();
  std::lock_guard<std::mutex> guard(g.mutex);
  for (const BitmapResource& r : g.resources)
    if (r.module == module && r.id == id) {
      auto* b = new (std::nothrow) CVBitmapObject;
      if (!b) return nullptr;
      const LONG stride = rowBytes(r.width, r.bitsPerPixel);
      try {
        // Copied under the lock, so the resource cannot be unregistered meanwhile, and the bitmap
        // no longer needs the module's bytes.
        b->bits.assign(r.bits, r.bits + size_t(stride) * size_t(r.height));
      } catch (...) {
        delete b;
        return nullptr;
      }
      // Built after the copy, since bmBits must point at the vector's final storage.
      b->info = BITMAP{0, r.width, r.height, stride, 1, r.bitsPerPixel, b->bits.data()};
      g.live.insert(b);
      return b;
    }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

BOOL DeleteObject(HGDIOBJ object) {
  Gdi& g = gdi();
  std::lock_guard<std::mutex> guard(g.mutex);
  // The handle is looked up by its value and not dereferenced, so a null or foreign pointer just
  // gives FALSE.
  auto it = g.live.find(static_cast<CVBitmapObject*>(object));
  if (it == g.live.end()) return FALSE;
  delete *it;
  g.live.erase(it);
  return TRUE;
}

int GetObjectA(HGDIOBJ object, int size, LPVOID out) {
  Gdi& g = gdi();
  std::lock_guard<std::mutex> guard(g.mutex);
  auto it = g.live.find(static_cast<CVBitmapObject*>(object));
  if (it == g.live.end() || !out || size < int(sizeof(BITMAP))) return 0;
  // The copied bmBits still points at the object's own pixels, which last until DeleteObject.
  std::memcpy(out, &(*it)->info, sizeof(BITMAP));
  return int(sizeof(BITMAP));
}

DWORD gdiLiveBitmapCount() {
  Gdi& g = gdi();
  std::lock_guard<std::mutex> guard(g.mutex);
  return DWORD(g.live.size());
}

HCURSOR LoadCursorA(HINSTANCE module, LPCSTR name) {
  if (module) return nullptr;
  switch (MAKEINTRESOURCE_ID(name)) {
    // Cursors are static objects, so callers have nothing to free.
    case 32512: return &kArrow;
    case 32513: return &kIBeam;
    case 32514: return &kWait;
    default: return nullptr;
  }
}

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR before = tCursor;
  tCursor = cursor;
  return before;
}

HCURSOR GetCursor() { return tCursor; }
