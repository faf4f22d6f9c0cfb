// Small building blocks of the utilities library: locks, atomic counters,
// scratch and shared buffers, the Park-Miller generator, hex text, the
// arithmetic between magnifications and resolution levels, and two owners.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "foundation/support/CVStatus.h"
#include "platform/win32/winsync.h"

namespace Corvane {

// Interlocked (full-barrier) increment and decrement; they return the new
// value. Every reference count of the system goes through them.
inline int32_t atomicIncrement(int32_t* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
inline int32_t atomicDecrement(int32_t* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }

// An unnamed operating-system mutex, recursive for its owner.
class CVMutex {
 public:
  CVMutex();
  ~CVMutex();
  CVMutex(const CVMutex&) = delete;
  CVMutex& operator=(const CVMutex&) = delete;
  CV_STATUS lock();    // 3021 when the wait fails
  CV_STATUS unlock();  // 3022 when the release fails
  // Takes the mutex only when it is free: 0 when it was taken (unlock it
  // then), 3021 when another thread holds it or the wait fails.
  CV_STATUS tryLock();

 private:
  HANDLE m_handle;
};

// The process-wide mutex: constructed on first use, so that static
// initialisation order never matters. CVFileSpec uses it as its guard.
CVMutex& processMutex();

// Holds a CVMutex for a scope.
class CVMutexLock {
 public:
  explicit CVMutexLock(CVMutex* m) : m_mutex(m) {
    if (m_mutex) m_mutex->lock();
  }
  ~CVMutexLock() {
    if (m_mutex) m_mutex->unlock();
  }
  CVMutexLock(const CVMutexLock&) = delete;
  CVMutexLock& operator=(const CVMutexLock&) = delete;

 private:
  CVMutex* m_mutex;
};

// A critical section that must be initialised explicitly before use.
class CVCriticalSection {
 public:
  CVCriticalSection() {}
  ~CVCriticalSection();
  CVCriticalSection(const CVCriticalSection&) = delete;
  CVCriticalSection& operator=(const CVCriticalSection&) = delete;
  CV_STATUS initialize();  // 3010 when already initialised
  CV_STATUS lock();        // 3010 when not initialised
  CV_STATUS unlock();      // 3010 when not initialised
  bool isInitialized() const { return m_initialized; }

 private:
  bool m_initialized = false;
  CRITICAL_SECTION m_section;
};

// A growable scratch buffer that grows to the exact size asked and never
// shrinks; a failed growth frees it and leaves it empty.
class CVByteBuffer {
 public:
  CVByteBuffer() { resize(0); }
  ~CVByteBuffer() { std::free(m_data); }
  CVByteBuffer(const CVByteBuffer&) = delete;
  CVByteBuffer& operator=(const CVByteBuffer&) = delete;

  bool resize(uint32_t n);
  void fill(uint8_t value);
  bool wasReallocated() const { return m_reallocated; }
  uint8_t* data() const { return m_data; }
  uint32_t size() const { return m_size; }
  uint32_t capacity() const { return m_capacity; }

 private:
  uint32_t m_capacity = 0;
  uint32_t m_size = 0;
  uint8_t* m_data = nullptr;
  bool m_reallocated = false;
};

// A heap block (freed with free) shared by counted holders.
class CVSharedArray {
 public:
  CVSharedArray() {}
  // Takes ownership of a malloc'ed block; throws CVUtilException(8) when the
  // count cannot be allocated (the block is then freed).
  explicit CVSharedArray(void* block);
  CVSharedArray(const CVSharedArray& other);
  CVSharedArray& operator=(const CVSharedArray& other);
  ~CVSharedArray() { release(); }

  // Holds block with a new count of 1 (nothing happens when it is the block
  // already held). wipeBytes > 0 makes the last holder overwrite that many
  // bytes before freeing them, for blocks that hold secrets. Throws
  // CVUtilException(8) when the count cannot be allocated (block freed).
  void reset(void* block, size_t wipeBytes = 0);
  // Decrements; at zero frees block and count. Forgets both in every case.
  void release();
  void* get() const { return m_block; }
  // Address of the byte at offset; CVUtilException(3001) without a block.
  uint8_t* getPtr(size_t offset) const;

 private:
  void* m_block = nullptr;
  int32_t* m_count = nullptr;
  size_t m_wipe = 0;
};

// Overwrites n bytes in a way the compiler may not drop (for secrets).
void secureWipe(void* p, size_t n);

// The minimal standard generator of Park and Miller (Schrage's method).
class CVRandomGenerator {
 public:
  explicit CVRandomGenerator(int32_t range);  // seeded from the tick count
  void setRange(int32_t range);
  int32_t seed(int32_t s);
  int32_t next();
  int32_t state() const { return m_state; }

 private:
  int32_t m_state = 1;
  int32_t m_range = 2147483647;
};

// Two upper-case hex digits per byte, no terminator.
void bytesToHex(const uint8_t* begin, const uint8_t* end, char* out);

// A level n means magnification 2^-n: level 0 is full resolution, 1 half.
double levelOfMag(double mag);
int32_t nearestLevelOfMag(double mag);
double magAtLevel(int32_t level);
int32_t scaleDownCeil(int32_t value, int32_t shift);   // sizes at a lower resolution
int32_t scaleDownFloor(int32_t value, int32_t shift);  // origins at a lower resolution
bool scaleUpOverflows(int32_t value, int32_t shift);   // callers report 2020

// Owners whose destructors free a malloc'ed block or delete an object.
struct CVMallocBlock {
  void* block = nullptr;
  CVMallocBlock() {}
  explicit CVMallocBlock(void* p) : block(p) {}
  ~CVMallocBlock() {
    std::free(block);
    block = nullptr;
  }
  CVMallocBlock(const CVMallocBlock&) = delete;
  CVMallocBlock& operator=(const CVMallocBlock&) = delete;
};

template <class T>
struct CVOwnedPtr {
  T* object = nullptr;
  CVOwnedPtr() {}
  explicit CVOwnedPtr(T* p) : object(p) {}
  ~CVOwnedPtr() {
    delete object;
    object = nullptr;
  }
  CVOwnedPtr(const CVOwnedPtr&) = delete;
  CVOwnedPtr& operator=(const CVOwnedPtr&) = delete;
};

}  // namespace Corvane
