/*
 * Forwards byte-stream calls to a C FILE set once by initialize. Until a file is set, read and
 * write answer 0, seek fails and tell answers -1.
 */
#include "mirror/console/CVSTDIOStream.h"

#include <cstdint>
#include <new>

namespace Corvane {

uint32_t CVSTDIOStream::read(uint8_t* dest, uint32_t count) {
  if (m_file == nullptr || dest == nullptr) return 0;
  return (uint32_t)std::fread(dest, 1, count, m_file);
}

uint32_t CVSTDIOStream::write(const uint8_t* src, uint32_t count) {
  if (m_file == nullptr || src == nullptr) return 0;
  return (uint32_t)std::fwrite(src, 1, count, m_file);
}

// The range check precedes the cast to long, which can be 32 bits wide: 2147483648 is refused
// instead of being cut.
CV_STATUS CVSTDIOStream::seek(int64_t offset, CVIOSeekDir dir) {
  if (m_file == nullptr || offset > INT32_MAX || offset < INT32_MIN) return CV_FAILURE;
  int origin;
  switch (dir) {
    case CVIO_SEEK_SET: origin = SEEK_SET; break;
    case CVIO_SEEK_CUR: origin = SEEK_CUR; break;
    case CVIO_SEEK_END: origin = SEEK_END; break;
    default: return CV_FAILURE;
  }
  return (CV_STATUS)std::fseek(m_file, (long)offset, origin);
}

int64_t CVSTDIOStream::tell() { return m_file != nullptr ? (int64_t)std::ftell(m_file) : -1; }

// Both streams use the same FILE and so share one position: a seek through either moves both.
CVIOStreamInf* CVSTDIOStream::duplicate() {
  CVSTDIOStream* copy = new (std::nothrow) CVSTDIOStream();
  if (copy != nullptr) copy->m_file = m_file;
  return copy;
}

CV_STATUS CVSTDIOStream::initialize(FILE* file) {
  if (file == nullptr) return CV_FAILURE;
  m_file = file;
  return CV_OK;
}

}  // namespace Corvane
