// A reference-counted pointer to a polymorphic object: the object plus a
// separately allocated use count shared by every holder. Counts change with
// interlocked operations, so copies may be released on different threads.
#pragma once

#include <cstdlib>

#include "foundation/support/CVStatus.h"
#include "foundation/support/CVUtils.h"

namespace Corvane {

template <class T>
class CVSharedPtr {
 public:
  CVSharedPtr() {}
  explicit CVSharedPtr(T* p) { reset(p); }
  CVSharedPtr(const CVSharedPtr& other) { *this = other; }
  ~CVSharedPtr() { release(); }

  CVSharedPtr& operator=(const CVSharedPtr& other) {
    if (m_object == other.m_object) return *this;
    release();
    if (other.m_object != nullptr) {
      m_object = other.m_object;
      m_count = other.m_count;
      atomicIncrement(m_count);
    }
    return *this;
  }

  void reset(T* p) {
    if (p == m_object) return;
    release();
    if (p == nullptr) return;
    int32_t* count = static_cast<int32_t*>(std::malloc(sizeof(int32_t)));
    if (count == nullptr) {
      delete p;
      throw CVUtilException(CV_OUT_OF_MEMORY);
    }
    *count = 1;
    m_object = p;
    m_count = count;
  }

  void release() {
    if (m_object != nullptr && atomicDecrement(m_count) == 0) {
      delete m_object;
      std::free(m_count);
    }
    m_object = nullptr;
    m_count = nullptr;
  }

  bool isNull() const { return m_object == nullptr; }
  T* get() const { return m_object; }
  T* operator->() const { return m_object; }
  T& operator*() const { return *m_object; }
  int32_t useCount() const { return m_count ? __atomic_load_n(m_count, __ATOMIC_SEQ_CST) : 0; }

 private:
  T* m_object = nullptr;
  int32_t* m_count = nullptr;
};

}  // namespace Corvane
