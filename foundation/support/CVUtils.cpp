#include "foundation/support/CVUtils.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Corvane {

CVMutex::CVMutex() : m_handle(CreateMutexA(nullptr, FALSE, nullptr)) {}

CVMutex::~CVMutex() {
  // A failed close (3020) is not reported: there is nobody left to tell.
  if (m_handle) CloseHandle(m_handle);
}

CV_STATUS CVMutex::lock() {
  DWORD r = WaitForSingleObject(m_handle, INFINITE);
  return (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) ? CV_OK : CV_UTIL_MUTEX_LOCK;
}

CV_STATUS CVMutex::tryLock() {
  DWORD r = WaitForSingleObject(m_handle, 0);
  return (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) ? CV_OK : CV_UTIL_MUTEX_LOCK;
}

CV_STATUS CVMutex::unlock() { return ReleaseMutex(m_handle) ? CV_OK : CV_UTIL_MUTEX_UNLOCK; }

CVMutex& processMutex() {
  static CVMutex* mutex = new CVMutex();  // never destroyed: used until the very end
  return *mutex;
}

CVCriticalSection::~CVCriticalSection() {
  if (m_initialized) DeleteCriticalSection(&m_section);
}

CV_STATUS CVCriticalSection::initialize() {
  if (m_initialized) return CV_UTIL_CRITSEC_INIT;
  InitializeCriticalSection(&m_section);
  m_initialized = true;
  return CV_OK;
}

CV_STATUS CVCriticalSection::lock() {
  if (!m_initialized) return CV_UTIL_CRITSEC_INIT;
  EnterCriticalSection(&m_section);
  return CV_OK;
}

CV_STATUS CVCriticalSection::unlock() {
  if (!m_initialized) return CV_UTIL_CRITSEC_INIT;
  LeaveCriticalSection(&m_section);
  return CV_OK;
}

bool CVByteBuffer::resize(uint32_t n) {
  m_size = n;
  m_reallocated = false;
  if (m_capacity < n) {
    m_reallocated = true;
    void* p = std::realloc(m_data, n);
    if (p == nullptr) {
      std::free(m_data);
      m_data = nullptr;
      m_capacity = 0;
      m_size = 0;
    } else {
      m_data = static_cast<uint8_t*>(p);
      m_capacity = n;
    }
  }
  return m_data != nullptr;
}

void CVByteBuffer::fill(uint8_t value) {
  if (m_data) std::memset(m_data, value, m_size);
}

CVSharedArray::CVSharedArray(void* block) {
  if (block == nullptr) return;
  m_count = static_cast<int32_t*>(std::malloc(sizeof(int32_t)));
  if (m_count == nullptr) {
    std::free(block);
    throw CVUtilException(CV_OUT_OF_MEMORY);
  }
  *m_count = 1;
  m_block = block;
}

CVSharedArray::CVSharedArray(const CVSharedArray& other) { *this = other; }

CVSharedArray& CVSharedArray::operator=(const CVSharedArray& other) {
  if (m_block == other.m_block) return *this;
  release();
  if (other.m_block) {
    m_block = other.m_block;
    m_count = other.m_count;
    m_wipe = other.m_wipe;
    atomicIncrement(m_count);
  }
  return *this;
}

void CVSharedArray::reset(void* block, size_t wipeBytes) {
  if (block == m_block && block != nullptr) return;
  release();
  if (block == nullptr) return;
  int32_t* count = static_cast<int32_t*>(std::malloc(sizeof(int32_t)));
  if (count == nullptr) {
    secureWipe(block, wipeBytes);
    std::free(block);
    throw CVUtilException(CV_OUT_OF_MEMORY);
  }
  *count = 1;
  m_block = block;
  m_count = count;
  m_wipe = wipeBytes;
}

void CVSharedArray::release() {
  if (m_block != nullptr && atomicDecrement(m_count) == 0) {
    secureWipe(m_block, m_wipe);
    std::free(m_block);
    std::free(m_count);
  }
  m_block = nullptr;
  m_count = nullptr;
  m_wipe = 0;
}

uint8_t* CVSharedArray::getPtr(size_t offset) const {
  if (m_block == nullptr) throw CVUtilException(CV_UTIL_NULL_POINTER);
  return static_cast<uint8_t*>(m_block) + offset;
}

void secureWipe(void* p, size_t n) {
  if (p != nullptr && n != 0) explicit_bzero(p, n);
}

CVRandomGenerator::CVRandomGenerator(int32_t range) {
  setRange(range);
  seed((int32_t)GetTickCount());
}

void CVRandomGenerator::setRange(int32_t range) { m_range = range <= 0 ? 2147483647 : range; }

int32_t CVRandomGenerator::seed(int32_t s) {
  m_state = s % 2147483647;
  if (m_state <= 0) m_state = 1;
  next();
  return next();
}

int32_t CVRandomGenerator::next() {
  int32_t hi = m_state / 127773;
  int32_t lo = m_state % 127773;
  int32_t s = 16807 * lo - 2836 * hi;
  if (s <= 0) s += 2147483647;
  m_state = s;
  return m_state % m_range;
}

void bytesToHex(const uint8_t* begin, const uint8_t* end, char* out) {
  static const char digits[] = "0123456789ABCDEF";
  for (const uint8_t* p = begin; p < end; ++p) {
    *out++ = digits[*p >> 4];
    *out++ = digits[*p & 15];
  }
}

double levelOfMag(double mag) { return -std::log2(mag); }

int32_t nearestLevelOfMag(double mag) { return (int32_t)std::floor(-std::log2(mag) + 0.5); }

double magAtLevel(int32_t level) { return std::ldexp(1.0, -level); }

int32_t scaleDownCeil(int32_t value, int32_t shift) {
  if (shift <= 0) return (int32_t)((uint32_t)value << -shift);
  if (shift > 62) shift = 62;
  int64_t d = int64_t(1) << shift;
  int64_t v = value;
  if (v >= 0) return (int32_t)((v + d - 1) / d);
  return (int32_t)(-((-v + d - 1) / d));
}

int32_t scaleDownFloor(int32_t value, int32_t shift) {
  if (shift <= 0) return (int32_t)((uint32_t)value << -shift);
  if (shift >= 32) return value < 0 ? -1 : 0;
  return value >> shift;  // arithmetic shift: floor, also for negatives
}

bool scaleUpOverflows(int32_t value, int32_t shift) {
  if (shift >= 0) return false;
  int64_t mag = value < 0 ? -(int64_t)value : (int64_t)value;
  int32_t bits = 31 + shift;
  if (bits <= 0) return mag != 0;
  return mag >= (int64_t(1) << bits);
}

}  // namespace Corvane
