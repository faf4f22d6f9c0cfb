/*
 * Serves the Win32 heap calls from malloc, calloc and free, accepting as heap only the address of
 * one static byte.
 */
#include "platform/win32/winheap.h"

#include <cstdlib>

#include "platform/win32/winsync.h"

namespace {
char processHeapTag;
}

HANDLE GetProcessHeap() { return &processHeapTag; }

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  if (heap != GetProcessHeap()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // malloc(0) may return null, which would read as a failed allocation.
  if (size == 0) size = 1;
  void* p = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, size) : std::malloc(size);
  if (p == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

BOOL HeapFree(HANDLE heap, DWORD, LPVOID block) {
  if (heap != GetProcessHeap()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::free(block);
  return TRUE;
}
