/*
 * Passes writes on to a byte stream and lets earlier bytes be patched: startRewrite remembers the
 * position and seeks back, endRewrite returns to it.
 */
#include "jpeg2000/boxes/J2KCompressedTarget.h"

namespace Corvane {

bool J2KCompressedTarget::startRewrite(int64_t backtrack) {
  // A saved position of 0 or more means a rewrite is open; rewrites cannot nest.
  if (m_stream == nullptr || m_savedPosition >= 0) return false;
  const int64_t at = m_stream->tell();
  if (backtrack < 0 || at < 0 || backtrack > at) return false;
  if (m_stream->seek(at - backtrack, CVIO_SEEK_SET) != CV_OK) return false;
  m_savedPosition = at;
  return true;
}

bool J2KCompressedTarget::endRewrite() {
  if (m_stream == nullptr || m_savedPosition < 0) return false;
  const bool ok = m_stream->seek(m_savedPosition, CVIO_SEEK_SET) == CV_OK;
  // Cleared even after a failed seek.
  m_savedPosition = -1;
  return ok;
}

bool J2KCompressedTarget::write(const uint8_t* buffer, int32_t count) {
  if (m_stream == nullptr || count < 0 || (buffer == nullptr && count > 0)) return false;
  return count == 0 || m_stream->write(buffer, uint32_t(count)) == uint32_t(count);
}

}  // namespace Corvane
