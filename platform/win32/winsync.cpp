/*
 * Builds Win32 locks, waits, atomic counters, timing and error reporting from standard C++
 * threading, atomic builtins and Linux calls. A mutex handle is a pointer to a heap object that
 * CreateMutexA makes, WaitForSingleObject acquires, ReleaseMutex gives back and CloseHandle
 * destroys, while a critical section keeps its lock inside the caller's record. Failures in the
 * mutex calls and in FormatMessageA leave a code in one per-thread variable that GetLastError
 * reads.
 */
#include "platform/win32/winsync.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <unistd.h>
#include <sys/syscall.h>

namespace {

static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::storage),
              "critical section record too small for the lock");

std::recursive_mutex* lockOf(CRITICAL_SECTION* cs) {
  // The lock was built by placement new in raw bytes, so launder is needed to get a valid pointer
  // to it from the array's address.
  return std::launder(reinterpret_cast<std::recursive_mutex*>(cs->storage));
}

// A mutex handle: owner bookkeeping is needed because ReleaseMutex by a
// thread that does not own the mutex fails on Windows instead of corrupting it.
struct MutexObject {
  std::recursive_mutex lock;
  std::mutex stateLock;
  std::thread::id owner;
  // Counts nested acquisitions by the owner; it is 0 exactly when owner holds the empty id. Both
  // are guarded by stateLock.
  unsigned depth = 0;
};

// Neither success nor a timed-out wait resets this, so it means something only straight after a
// failed call.
thread_local DWORD lastError = 0;

}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* cs) { new (cs->storage) std::recursive_mutex(); }
void EnterCriticalSection(CRITICAL_SECTION* cs) { lockOf(cs)->lock(); }
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) { return lockOf(cs)->try_lock() ? TRUE : FALSE; }
void LeaveCriticalSection(CRITICAL_SECTION* cs) { lockOf(cs)->unlock(); }
// Only the destructor runs, because the bytes belong to the caller. The lock must not be held at
// this point.
void DeleteCriticalSection(CRITICAL_SECTION* cs) { lockOf(cs)->~recursive_mutex(); }

HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCSTR name) {
  if (name != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  MutexObject* m = new (std::nothrow) MutexObject();
  if (m == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Going through the wait records owner and depth, without which the creator's ReleaseMutex would
  // be refused. It cannot block, since no other thread has the handle yet.
  if (initialOwner) WaitForSingleObject(m, INFINITE);
  return m;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  MutexObject* m = static_cast<MutexObject*>(handle);
  if (m == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  if (milliseconds == INFINITE) {
    m->lock.lock();
  } else {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    bool got = false;
    // The lock is tried before the clock is read, so a timeout of 0 still makes one attempt. A
    // thread that already owns the mutex gets it again at once.
    while (!(got = m->lock.try_lock()) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (!got) return WAIT_TIMEOUT;
  }
  std::lock_guard<std::mutex> g(m->stateLock);
  m->owner = std::this_thread::get_id();
  ++m->depth;
  return WAIT_OBJECT_0;
}

BOOL ReleaseMutex(HANDLE handle) {
  MutexObject* m = static_cast<MutexObject*>(handle);
  if (m == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(m->stateLock);
    if (m->depth == 0 || m->owner != std::this_thread::get_id()) {
      SetLastError(288);  // ERROR_NOT_OWNER
      return FALSE;
    }
    // The record is cleared while the lock is still held. If unlock came first, a new owner could
    // store its id and then have it wiped here. After two waits, the first release leaves depth 1
    // and keeps the owner.
    if (--m->depth == 0) m->owner = std::thread::id();
  }
  m->lock.unlock();
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  if (handle == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // There is no reference count: the object dies at once, so no thread may still hold it or wait
  // on it.
  delete static_cast<MutexObject*>(handle);
  return TRUE;
}

LONG InterlockedIncrement(volatile LONG* v) { return __atomic_add_fetch(v, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(volatile LONG* v) { return __atomic_sub_fetch(v, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(volatile LONG* t, LONG v) { return __atomic_exchange_n(t, v, __ATOMIC_SEQ_CST); }
// Returns the value before the addition, unlike InterlockedIncrement: from 5, adding 1 returns 5
// here and 6 there.
LONG InterlockedExchangeAdd(volatile LONG* t, LONG v) { return __atomic_fetch_add(t, v, __ATOMIC_SEQ_CST); }
LONG InterlockedCompareExchange(volatile LONG* t, LONG exchange, LONG comparand) {
  // On a mismatch the builtin writes the current value into comparand, so comparand ends up as the
  // old value either way. With comparand 5 and exchange 9, a target of 5 becomes 9 and 5 is
  // returned; a target of 7 stays and 7 is returned.
  __atomic_compare_exchange_n(t, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

ULONGLONG GetTickCount64() {
  using namespace std::chrono;
  return (ULONGLONG)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
// The cast keeps the low 32 bits. Unsigned subtraction of two readings still gives the right
// interval across one wrap.
DWORD GetTickCount() { return (DWORD)GetTickCount64(); }
void Sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

DWORD Win32ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC: return ERROR_DISK_FULL;
    case EROFS: return ERROR_WRITE_PROTECT;
    default: return ERROR_INVALID_FUNCTION;
  }
}

namespace {

// The errno whose text stands for a Win32 code; -1 for none.
int errnoOfWin32Error(DWORD code) {
  // Several codes share one errno, so this does not undo Win32ErrorFromErrno: ENOTDIR becomes
  // ERROR_PATH_NOT_FOUND there and comes back as ENOENT here.
  switch (code) {
    case ERROR_SUCCESS: return 0;
    case ERROR_INVALID_FUNCTION: return ENOSYS;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY: return ENOMEM;
    case ERROR_WRITE_PROTECT: return EROFS;
    case 17: return EXDEV;  // ERROR_NOT_SAME_DEVICE
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT: return EIO;
    case 32: return EBUSY;  // ERROR_SHARING_VIOLATION
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_INVALID_PARAMETER:
    case 123: return EINVAL;  // ERROR_INVALID_NAME
    case ERROR_DISK_FULL: return ENOSPC;
    case ERROR_INSUFFICIENT_BUFFER: return ERANGE;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case 206: return ENAMETOOLONG;  // ERROR_FILENAME_EXCED_RANGE
    case 288: return EPERM;         // ERROR_NOT_OWNER
    // Must be negative, because 0 is a real result that gives ERROR_SUCCESS its text.
    default: return -1;
  }
}

}  // namespace

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, va_list*) {
  int err = errnoOfWin32Error(messageId);
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || err < 0) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  char text[256];
  const char* message = strerror_r(err, text, sizeof text);  // the GNU form: may return a static text
  size_t n = std::strlen(message);
  // The 3 extra bytes are "\r\n" and the terminator: a text of 25 characters needs a size of at
  // least 28 and returns 27.
  if (buffer == nullptr || (size_t)size < n + 3) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, message, n);
  std::memcpy(buffer + n, "\r\n", 3);
  return (DWORD)(n + 2);
}

DWORD GetCurrentThreadId() { return (DWORD)syscall(SYS_gettid); }
DWORD GetCurrentProcessId() { return (DWORD)getpid(); }
