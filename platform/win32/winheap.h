// The process heap of Win32 over the C library's allocator: what a module
// allocates there, another module (or the host program) frees with
// HeapFree, as they share one heap in a process.
#pragma once

#include "platform/win32/wintypes.h"

#define HEAP_ZERO_MEMORY 0x00000008u

HANDLE GetProcessHeap();
// size bytes (at least one), zero-filled with HEAP_ZERO_MEMORY; null when
// memory is short or the heap is not the process heap.
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size);
// FALSE for a heap other than the process heap; null blocks are accepted.
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);
