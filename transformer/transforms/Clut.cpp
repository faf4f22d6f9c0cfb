/*
 * Owns the byte block behind a colour table. Assignment and refilling both build the new block
 * before freeing the old one, so a failed allocation leaves the old entries in place.
 */
#include "transformer/transforms/Clut.h"

#include <cstdlib>
#include <cstring>

#include "foundation/support/CVStatus.h"

namespace Corvane {

namespace {

// Null means nothing to copy, never a failed allocation, which throws; the caller releases the
// block with free.
uint8_t* copyBytes(const void* src, size_t n) {
  if (src == nullptr || n == 0) return nullptr;
  uint8_t* p = static_cast<uint8_t*>(std::malloc(n));
  if (p == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
  std::memcpy(p, src, n);
  return p;
}

}  // namespace

Clut::Clut() = default;

// The member initializers have already run, so the assignment frees a null m_table.
Clut::Clut(const Clut& other) { *this = other; }

Clut& Clut::operator=(const Clut& other) {
  if (this == &other) return *this;
  uint8_t* table = copyBytes(other.m_table, other.m_tableBytes);
  try {
    std::unique_ptr<ClutMatcher> matcher(other.m_matcher ? other.m_matcher->clone(*this) : nullptr);
    m_info = other.m_info;
    m_matcher = std::move(matcher);
  } catch (...) {
    std::free(table);
    throw;
  }
  std::free(m_table);
  m_table = table;
  m_tableBytes = table ? other.m_tableBytes : 0;
  m_numEntries = other.m_numEntries;
  return *this;
}

Clut::~Clut() { std::free(m_table); }

void Clut::setEntries(int count, const void* samples) {
  size_t bytes = 0;
  // Sized by the current description, so setInfo comes first: 256 entries of three one-byte
  // samples take 768 bytes.
  if (count > 0 && samples != nullptr && m_info.getSamplesPerPixel() > 0)
    bytes = (size_t)count * (size_t)m_info.getSamplesPerPixel() * (size_t)m_info.bytesPerSample();
  uint8_t* table = copyBytes(samples, bytes);
  std::free(m_table);
  m_table = table;
  m_tableBytes = table ? bytes : 0;
  m_numEntries = table ? count : 0;
}

}  // namespace Corvane
