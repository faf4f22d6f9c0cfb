/*
 * Moves bytes between callers and one Oracle BLOB through OCI LOB calls, with a common base for
 * opening and closing and two streams on top of it. OCIStream sends each request to Oracle at a
 * 32-bit position and, while Oracle's buffering is on, tracks the length itself and flushes at
 * window ends. OCIStream2 keeps one buffer that serves either reading or writing, and the last
 * operation decides what its bytes mean. In both, initialize stores the connection and locator
 * that the later OCI calls use, and open must come before read or write. Failures in read and
 * write show as a short count plus the last error.
 */
#include "georaster/db/OCIStream.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace Corvane {

namespace {

// What a stream records for "failure" of a read or write call: Oracle
// answered neither success nor "more data".
bool readFailed(sword rc) { return rc != OCI_SUCCESS && rc != OCI_NEED_DATA; }

// Both bounds are inclusive: 0 and 4294967295 pass, -1 and 4294967296 do not. OCIStream::seek also
// refuses 4294967295, because that value is its closed marker.
bool fitsPosition(int64_t v) { return v >= 0 && v <= (int64_t)0xFFFFFFFFu; }

}  // namespace

// ---------------------------------------------------------------- shared

OCILobStreamBase::~OCILobStreamBase() {
  // A stream made by duplicate does not own the locator and stops here, so the owning stream must
  // outlive its copies.
  if (!m_ownsLocator || m_locator == nullptr) return;
  boolean temporary = 0;
  // The temporary BLOB has to be freed while the descriptor still exists, since the locator is
  // what names it; the descriptor goes last.
  if (m_cnx != nullptr && OCILobIsTemporary(m_cnx->getEnvH(), err(), m_locator, &temporary) == OCI_SUCCESS && temporary)
    OCILobFreeTemporary(svc(), err(), m_locator);  // else it would live until the logoff
  OCIDescriptorFree(m_locator, OCI_DTYPE_LOB);
  m_locator = nullptr;
}

void OCILobStreamBase::storeSettings(CVOCIConnection* cnx, OCILobLocator* locator, uint8_t openMode, bool ownsLocator) {
  m_cnx = cnx;
  m_locator = locator;
  m_openMode = openMode;
  m_ownsLocator = ownsLocator;
}

// The mode is stored only after a successful open, so a failure in mode 2 leaves the previous
// mode, 1 by default, and the destructor does not try to close a BLOB that was not opened here.
CV_STATUS OCILobStreamBase::finishInitialize(int32_t lobMode) {
  if (lobMode == 2) {
    if (OCILobOpen(svc(), err(), m_locator, m_openMode) != OCI_SUCCESS) return CV_OCI_LOB_OPEN;
    // Opening the BLOB in Oracle does not open the stream: in mode 2 the caller still has to call
    // open, which then makes no OCI call.
    m_open = false;
  }
  m_lobMode = lobMode;
  if (isOpen()) return CV_IO_INVALID_STATE;
  return CV_OK;
}

// In mode 0 Oracle's answer replaces the flag, so an open made through other code on the same
// locator counts too. If the query itself fails, the last known flag stands.
bool OCILobStreamBase::isOpen() {
  if (m_lobMode == 0) {
    boolean flag = 0;
    if (OCILobIsOpen(svc(), err(), m_locator, &flag) == OCI_SUCCESS) m_open = flag == 1;
  }
  return m_open;
}

CV_STATUS OCILobStreamBase::openInOracle() {
  if (m_lobMode == 0 && OCILobOpen(svc(), err(), m_locator, m_openMode) != OCI_SUCCESS) return CV_OCI_LOB_OPEN;
  return CV_OK;
}

CV_STATUS OCILobStreamBase::closeInOracle() {
  if (m_lobMode == 0 && OCILobClose(svc(), err(), m_locator) != OCI_SUCCESS) return CV_OCI_LOB_CLOSE;
  return CV_OK;
}

bool OCILobStreamBase::prepareDuplicate() {
  if (m_lobMode == 1) return true;
  // The copy shares the locator, so neither stream may open or close the
  // BLOB in Oracle any more: this one goes on in LOB mode 1.
  const int64_t position = tell();
  if (!fitsPosition(position)) return false;
  // Mode 0 for a moment makes close really call OCILobClose, also for a stream that was in mode 2.
  // Mode 1 must be set before open, or the BLOB would be opened in Oracle again.
  m_lobMode = 0;
  if (close() != CV_OK) return false;
  m_lobMode = 1;
  if (open() != CV_OK) return false;
  // open has put the position back to 0, so the saved one is restored last.
  return seek(position, CVIO_SEEK_SET) == CV_OK;
}

// ---------------------------------------------------------------- OCIStream

CV_STATUS OCIStream::initialize(CVOCIConnection* cnx, OCILobLocator* locator, uint8_t openMode, bool ownsLocator,
                                int32_t lobMode) {
  // The settings come first because svc() and err() return null until the connection is stored.
  storeSettings(cnx, locator, openMode, ownsLocator);
  ub4 chunk = 0;
  if (OCILobGetChunkSize(svc(), err(), m_locator, &chunk) != OCI_SUCCESS) return CV_OCI_LOB_CHUNK_SIZE;
  // The window is four chunks: a chunk size of 8132 bytes gives a window of 32528.
  m_window = 4 * chunk;
  const CV_STATUS status = finishInitialize(lobMode);
  if (status != CV_OK) return status;
  m_position = 0;
  m_eof = false;
  return CV_OK;
}

OCIStream::~OCIStream() {
  if (m_buffering) setBuffering(false);  // flushes
  // Mode 2 turns into mode 0 so that isOpen asks Oracle and close calls OCILobClose; in mode 2
  // both would rely on the stream's own flag and the BLOB would stay open.
  if (m_lobMode == 2) m_lobMode = 0;
  close();
  if (m_edge) OCILobTrim(svc(), err(), m_locator, m_length);
}

CV_STATUS OCIStream::open() {
  if (isOpen()) return CV_IO_INVALID_STATE;
  const CV_STATUS status = openInOracle();
  if (status != CV_OK) return status;
  m_open = true;
  m_eof = false;
  m_position = 0;
  return CV_OK;
}

CV_STATUS OCIStream::close() {
  if (!isOpen()) return CV_IO_INVALID_STATE;
  const CV_STATUS status = closeInOracle();
  if (status != CV_OK) return status;
  m_open = false;
  m_eof = false;
  m_position = CLOSED_POSITION;
  return CV_OK;
}

// Without buffering Oracle is asked on each call. With buffering the recorded length only grows,
// to the position when that lies beyond it.
CV_STATUS OCIStream::refreshLength() {
  if (!m_buffering) {
    ub4 length = 0;
    if (OCILobGetLength(svc(), err(), m_locator, &length) != OCI_SUCCESS) return CV_OCI_LOB_LENGTH;
    m_length = length;
  } else if (m_position != CLOSED_POSITION && m_position > m_length) {
    m_length = m_position;  // Oracle's length does not show buffered writes
  }
  return CV_OK;
}

sword OCIStream::flush(bool freeBuffer) {
  if (!m_dirty || !m_buffering) return OCI_SUCCESS;
  const sword rc = OCILobFlushBuffer(svc(), err(), m_locator, freeBuffer ? OCI_LOB_BUFFER_FREE : OCI_DEFAULT);
  // The dirty flag stays set after a failure, so a later flush tries the same bytes again.
  if (rc != OCI_SUCCESS) return rc;
  m_dirty = false;
  return OCI_SUCCESS;
}

CV_STATUS OCIStream::setBuffering(bool on) {
  if (on) {
    // The length must be fetched before m_buffering becomes true, because from then on
    // refreshLength no longer asks Oracle.
    const CV_STATUS status = refreshLength();
    if (status != CV_OK) return status;
    if (OCILobEnableBuffering(svc(), err(), m_locator) != OCI_SUCCESS) return CV_OCI_SET_BUFFERING;
  } else {
    // Unflushed bytes go to Oracle before buffering ends; if that fails, buffering stays on and
    // m_buffering still says so.
    if (flush(true) != OCI_SUCCESS) return CV_OCI_SET_BUFFERING;
    if (OCILobDisableBuffering(svc(), err(), m_locator) != OCI_SUCCESS) return CV_OCI_SET_BUFFERING;
  }
  m_buffering = on;
  return CV_OK;
}

void OCIStream::updateEdge() {
  // Positions count from 0, so with a window of 32528 the edge positions are 32527, 65055 and so
  // on. Without buffering there is no edge.
  m_edge = m_buffering && m_window != 0 && m_position != CLOSED_POSITION && m_position % m_window == m_window - 1;
}

uint32_t OCIStream::read(uint8_t* dest, uint32_t count) {
  m_lastError = 2;
  if (!m_open || m_eof) return 0;
  CV_STATUS status = refreshLength();
  if (status != CV_OK) {
    m_lastError = status;
    return 0;
  }
  // End of data is noticed only by a read that starts at or past the end; one that stops exactly
  // there leaves isEOF false. A position that a seek put beyond the end is pulled back to it.
  if (m_position >= m_length) {
    m_position = m_length;
    m_eof = true;
    return 0;
  }
  // The sum is taken in 64 bits so that it cannot wrap. At position 100 of a 120-byte BLOB, a
  // request for 50 becomes 20.
  if ((uint64_t)m_position + count >= m_length) count = m_length - m_position;
  // On the last byte of a window Oracle's buffering is switched off around
  // the call.
  const bool edge = m_edge;
  if (edge && (status = setBuffering(false)) != CV_OK) {
    m_lastError = status;
    return 0;
  }
  ub4 amount = count;
  const sword rc =
      OCILobRead(svc(), err(), m_locator, &amount, m_position + 1, dest, count, nullptr, nullptr, 0, SQLCS_IMPLICIT);
  m_position += amount;
  // The bytes have already been delivered and the position moved, so their count is returned even
  // when buffering cannot be switched on again.
  if (edge && (status = setBuffering(true)) != CV_OK) {
    m_lastError = status;
    updateEdge();
    return amount;
  }
  updateEdge();
  if (readFailed(rc)) m_lastError = CV_OCI_LOB_READ;
  return amount;
}

bool OCIStream::writeAtPosition(const uint8_t* src, uint32_t n, uint32_t* taken) {
  ub4 amount = n;
  const sword rc = OCILobWrite(svc(), err(), m_locator, &amount, m_position + 1, const_cast<uint8_t*>(src), n,
                               OCI_ONE_PIECE, nullptr, nullptr, 0, SQLCS_IMPLICIT);
  // After a failed call the in/out amount still may hold the requested size, so it is zeroed
  // before the position and length move by it.
  if (rc != OCI_SUCCESS) amount = 0;
  m_position += amount;
  if (m_position > m_length) m_length = m_position;
  *taken = amount;
  if (rc != OCI_SUCCESS || amount == 0) {
    m_lastError = CV_OCI_LOB_WRITE;
    return false;
  }
  return true;
}

uint32_t OCIStream::write(const uint8_t* src, uint32_t count) {
  m_lastError = CV_OK;
  m_eof = false;
  if (!m_open) {
    m_lastError = CV_OCI_NOT_PREPARED;
    return 0;
  }
  uint32_t written = 0;
  CV_STATUS status;
  if (m_buffering && m_window != 0) {
    // Oracle buffers at most a window: each crossing of a window end is
    // written up to that end and flushed.
    while ((uint64_t)m_position / m_window < ((uint64_t)m_position + count) / m_window) {
      const uint32_t part = m_window - m_position % m_window;
      const bool edge = m_edge;
      if (edge && (status = setBuffering(false)) != CV_OK) {
        m_lastError = status;
        return written;
      }
      uint32_t amount = 0;
      if (!writeAtPosition(src, part, &amount)) return written;
      src += amount;
      count -= amount;
      written += amount;
      if (edge) {
        if ((status = setBuffering(true)) != CV_OK) {
          m_lastError = status;
          return written;
        }
        // On an edge the part is a single byte, which brings the position to the start of the next
        // window. It was written with buffering off, so there is nothing to flush.
        m_edge = false;
      } else {
        m_dirty = true;
        if (flush(true) != OCI_SUCCESS) {
          m_lastError = CV_OCI_LOB_FLUSH;
          return written;
        }
      }
    }
  }
  if (count > 0) {
    const bool edge = m_edge;
    if (edge && (status = setBuffering(false)) != CV_OK) {
      m_lastError = status;
      return written;
    }
    uint32_t amount = 0;
    writeAtPosition(src, count, &amount);  // a failure is recorded as the last error
    written += amount;
    if (edge) {
      if ((status = setBuffering(true)) != CV_OK) m_lastError = status;
    } else {
      m_dirty = true;
    }
  }
  updateEdge();
  return written;
}

CV_STATUS OCIStream::seek(int64_t offset, CVIOSeekDir dir) {
  m_lastError = 2;
  if (offset < INT32_MIN || offset > INT32_MAX) return CV_IO_INVALID_ARGS;
  int64_t target;
  switch (dir) {
    case CVIO_SEEK_SET:
      target = offset;
      break;
    case CVIO_SEEK_CUR:
      target = (int64_t)m_position + offset;
      break;
    case CVIO_SEEK_END: {
      // The length is refreshed first so that the end includes buffered writes and, without
      // buffering, growth made elsewhere.
      const CV_STATUS status = refreshLength();
      if (status != CV_OK) return status;
      target = (int64_t)m_length + offset;
      break;
    }
    default:
      return CV_IO_INVALID_ARGS;
  }
  // A negative target, or one past 32 bits, has no BLOB offset.
  if (!fitsPosition(target) || target == CLOSED_POSITION) return CV_IO_INVALID_ARGS;
  m_eof = false;
  // Buffered writes belong to the window being left, so they are flushed before the position
  // moves; on failure the position stays. A target within the same window costs no flush.
  if (m_window != 0 && (uint64_t)target / m_window != (uint64_t)m_position / m_window && flush(false) != OCI_SUCCESS) {
    m_lastError = CV_OCI_STREAM_SEEK;
    return CV_OCI_STREAM_SEEK;
  }
  m_position = (uint32_t)target;
  const CV_STATUS status = refreshLength();
  updateEdge();
  return status;
}

int64_t OCIStream::tell() {
  m_lastError = 2;
  return (int64_t)(uint64_t)m_position;
}

// The copy starts closed: its user must call open, which puts it at 0 whatever the position of
// this stream. The buffering state is copied because it is set on the shared locator.
CVIOStreamInf* OCIStream::duplicate() {
  if (!prepareDuplicate()) return nullptr;
  OCIStream* copy = new (std::nothrow) OCIStream;
  if (copy == nullptr) return nullptr;
  copy->storeSettings(m_cnx, m_locator, m_openMode, false);
  copy->m_lobMode = m_lobMode;
  copy->m_length = m_length;
  copy->m_window = m_window;
  copy->m_buffering = m_buffering;
  return copy;
}

// ---------------------------------------------------------------- OCIStream2

OCIStream2::OCIStream2(int32_t exponent) {
  // A setting or a table row gives the exponent: beyond 24 the buffer would
  // not be allocated (or the shift would overflow); below 0 it means 1 byte.
  if (exponent < 0) exponent = 0;
  if (exponent > MAX_EXPONENT) exponent = MAX_EXPONENT;
  // The default exponent 15 gives 32768 bytes.
  m_bufferSize = 1u << exponent;
}

OCIStream2::~OCIStream2() {
  if (m_lobMode == 2) m_lobMode = 0;
  close();
  releaseBuffer();  // also when close could not send the pending bytes
}

CV_STATUS OCIStream2::initialize(CVOCIConnection* cnx, OCILobLocator* locator, uint8_t openMode, bool ownsLocator,
                                 int32_t lobMode) {
  storeSettings(cnx, locator, openMode, ownsLocator);
  const CV_STATUS status = finishInitialize(lobMode);
  if (status != CV_OK) return status;
  m_windowStart = 0;
  m_eof = false;
  return CV_OK;
}

void OCIStream2::releaseBuffer() {
  std::free(m_buffer);
  m_buffer = m_cursor = m_writtenEnd = m_readEnd = nullptr;
}

CV_STATUS OCIStream2::open() {
  if (isOpen()) return CV_IO_INVALID_STATE;
  CV_STATUS status = openInOracle();
  if (status != CV_OK) return status;
  releaseBuffer();
  m_buffer = static_cast<uint8_t*>(std::malloc(m_bufferSize));
  if (m_buffer == nullptr) {
    // Oracle's open is undone when the buffer cannot be allocated, so that a later open does not
    // find the BLOB already open.
    closeInOracle();
    return CV_OUT_OF_MEMORY;
  }
  m_cursor = m_writtenEnd = m_readEnd = m_buffer;
  m_open = true;
  m_eof = false;
  m_windowStart = 0;
  m_lastOperation = NONE;
  m_length = -1;
  return CV_OK;
}

// Asks Oracle and keeps the answer. Until the first such call m_length is -1 and lengthAtLeast
// leaves it so, because a write alone does not tell where the BLOB ends.
bool OCIStream2::learnLength(int64_t* length) {
  ub4 n = 0;
  if (OCILobGetLength(svc(), err(), m_locator, &n) != OCI_SUCCESS) return false;
  m_length = n;
  *length = n;
  return true;
}

// On success the window start moves past the sent bytes but the cursor and written end do not, so
// the caller must reset them or position() would count those bytes twice.
bool OCIStream2::sendPending() {
  const uint32_t pending = (uint32_t)(m_writtenEnd - m_buffer);
  if (pending == 0) return true;  // nothing waits: no call, no failure
  ub4 amount = pending;
  const sword rc = OCILobWrite(svc(), err(), m_locator, &amount, (ub4)(m_windowStart + 1), m_buffer, pending,
                               OCI_ONE_PIECE, nullptr, nullptr, 0, SQLCS_IMPLICIT);
  if (rc == OCI_SUCCESS) m_windowStart += amount;
  lengthAtLeast(m_windowStart);
  return rc == OCI_SUCCESS && amount == pending;
}

CV_STATUS OCIStream2::close() {
  if (!isOpen()) return CV_IO_INVALID_STATE;
  if (m_lastOperation == WRITING && m_buffer != nullptr) {
    // Pending bytes go out before OCILobClose. When that fails the stream stays open and keeps its
    // buffer, so close can be called again.
    if (!sendPending()) {
      m_lastError = CV_OCI_LOB_WRITE;
      return CV_OCI_LOB_WRITE;
    }
    m_writtenEnd = m_cursor = m_buffer;
  }
  const CV_STATUS status = closeInOracle();
  if (status != CV_OK) return status;
  m_open = false;
  m_eof = false;
  m_windowStart = -1;
  m_lastOperation = NONE;
  releaseBuffer();
  return CV_OK;
}

uint32_t OCIStream2::read(uint8_t* dest, uint32_t count) {
  if (!m_open || m_buffer == nullptr) {
    m_lastError = CV_OCI_NOT_PREPARED;  // no buffer before open
    return 0;
  }
  if (m_lastOperation != READING) {
    // The position is taken before sending, since sendPending moves the window start. With the
    // start at 100, 50 bytes pending and the cursor seeked back to 20, reading must go on at 120,
    // not at 150.
    const int64_t here = position();
    if (m_lastOperation == WRITING && !sendPending()) {
      m_lastError = CV_OCI_LOB_WRITE;
      return 0;
    }
    m_windowStart = here;
    m_cursor = m_readEnd = m_writtenEnd = m_buffer;
    m_lastOperation = READING;
  }
  m_lastError = CV_OK;
  const int64_t here = position();
  // Oracle is asked only when the length is not known or the read reaches
  // past it (the BLOB may have grown through another locator).
  int64_t length = m_length;
  if ((length < 0 || here + (int64_t)count > length) && !learnLength(&length)) {
    m_lastError = CV_OCI_LOB_LENGTH;
    return 0;
  }
  // Unlike OCIStream, the flag is set by the read that asks for too much: at position 90 of 100
  // bytes, a count of 10 leaves it false, while 11 sets it and delivers 10.
  m_eof = here + (int64_t)count > length;
  if (m_eof) count = here < length ? (uint32_t)(length - here) : 0;
  uint32_t copied = 0;
  // Each round first empties the buffer, then refills it or reads straight into dest. With 32768
  // bytes held and the cursor at 10, a read of 40000 copies 32758, refills, and copies the other
  // 7242, ending at position 40010.
  while (count > 0) {
    const uint32_t held = (uint32_t)(m_readEnd - m_cursor);
    const uint32_t n = held < count ? held : count;
    if (n > 0) std::memcpy(dest, m_cursor, n);
    m_cursor += n;
    dest += n;
    count -= n;
    copied += n;
    if (count == 0) break;
    m_windowStart += m_readEnd - m_buffer;  // past what the buffer held
    m_cursor = m_readEnd = m_buffer;
    ub4 amount;
    sword rc;
    if (count >= m_bufferSize) {
      amount = count;
      rc = OCILobRead(svc(), err(), m_locator, &amount, (ub4)(m_windowStart + 1), dest, count, nullptr, nullptr, 0,
                      SQLCS_IMPLICIT);
      m_windowStart += amount;
      dest += amount;
      count -= amount;
      copied += amount;
    } else {
      const int64_t left = length - m_windowStart;
      // Only bytes up to the known end are requested: with a length of 100000 and the window at
      // 98304, that is 1696.
      const uint32_t want = left < (int64_t)m_bufferSize ? (uint32_t)(left > 0 ? left : 0) : m_bufferSize;
      amount = want;
      rc = want == 0 ? OCI_SUCCESS
                     : OCILobRead(svc(), err(), m_locator, &amount, (ub4)(m_windowStart + 1), m_buffer, want, nullptr,
                                  nullptr, 0, SQLCS_IMPLICIT);
      if (rc != OCI_SUCCESS) amount = 0;
      m_readEnd = m_buffer + amount;
    }
    if (readFailed(rc)) {
      m_lastError = CV_OCI_LOB_READ;
      return copied;
    }
    if (amount == 0) break;  // the BLOB got shorter under us: no endless loop
  }
  return copied;
}

uint32_t OCIStream2::write(const uint8_t* src, uint32_t count) {
  if (!m_open || m_buffer == nullptr) {
    m_lastError = CV_OCI_NOT_PREPARED;
    return 0;
  }
  if (m_lastOperation != WRITING) {
    // The window moves to the current position and the bytes that were read are dropped, so the
    // buffer holds nothing but bytes to be written.
    m_windowStart = position();
    m_cursor = m_writtenEnd = m_buffer;
    m_readEnd = m_buffer + m_bufferSize;
    m_lastOperation = WRITING;
  }
  uint8_t* const end = m_buffer + m_bufferSize;
  uint32_t taken = 0;
  // With an empty 32768-byte buffer, a write of 100000 copies 32768 and sends them, then passes
  // the other 67232 directly to Oracle. A write of exactly 32768 only fills the buffer; the next
  // write, a seek away, a read or close sends it.
  while (true) {
    const uint32_t room = (uint32_t)(end - m_cursor);
    const uint32_t n = room < count ? room : count;
    if (n > 0) std::memcpy(m_cursor, src, n);
    m_cursor += n;
    // After a seek back into the pending bytes the cursor may lie before
    // the written end: the bytes after it are still pending.
    if (m_cursor > m_writtenEnd) m_writtenEnd = m_cursor;
    src += n;
    count -= n;
    taken += n;
    if (count == 0) return taken;
    if (!sendPending()) {
      m_lastError = CV_OCI_LOB_WRITE;
      return taken;
    }
    m_cursor = m_writtenEnd = m_buffer;
    if (count >= m_bufferSize) {
      ub4 amount = count;
      const sword rc =
          OCILobWrite(svc(), err(), m_locator, &amount, (ub4)(m_windowStart + 1), const_cast<uint8_t*>(src), count,
                      OCI_ONE_PIECE, nullptr, nullptr, 0, SQLCS_IMPLICIT);
      if (rc != OCI_SUCCESS) amount = 0;
      m_windowStart += amount;
      lengthAtLeast(m_windowStart);
      if (amount != count) m_lastError = CV_OCI_LOB_WRITE;
      return taken + amount;
    }
  }
}

CV_STATUS OCIStream2::seek(int64_t offset, CVIOSeekDir dir) {
  m_lastError = 2;
  int64_t target;
  switch (dir) {
    case CVIO_SEEK_SET:
      target = offset;
      break;
    case CVIO_SEEK_CUR:
      target = position() + offset;
      break;
    case CVIO_SEEK_END: {
      int64_t end = 0;
      if (!learnLength(&end)) return CV_OCI_LOB_LENGTH;
      // Pending bytes are not in Oracle's length yet. With 1000 bytes stored, the window at 990
      // and 30 pending, the end is 1020.
      if (m_lastOperation == WRITING && m_windowStart + (m_writtenEnd - m_buffer) > end)
        end = m_windowStart + (m_writtenEnd - m_buffer);
      target = end + offset;
      break;
    }
    default:
      return CV_IO_INVALID_ARGS;
  }
  if (!fitsPosition(target)) return CV_IO_INVALID_ARGS;  // no BLOB offset for it
  if (m_lastOperation == WRITING) {
    // The upper bound is included: it is the place right after the last pending byte, where the
    // next write appends. Inside this range nothing is sent.
    if (target >= m_windowStart && target <= m_windowStart + (m_writtenEnd - m_buffer)) {
      m_cursor = m_buffer + (target - m_windowStart);
      m_eof = false;
      return CV_OK;
    }
    if (!sendPending()) {
      m_lastError = CV_OCI_LOB_WRITE;
      return CV_OCI_LOB_WRITE;
    }
    m_cursor = m_writtenEnd = m_buffer;
    m_lastOperation = NONE;
  } else if (m_lastOperation == READING) {
    if (target >= m_windowStart && target <= m_windowStart + (m_readEnd - m_buffer)) {
      m_cursor = m_buffer + (target - m_windowStart);
      m_eof = false;
      return CV_OK;
    }
    // The buffer is emptied because its bytes belong to the old window; the operation stays
    // READING and the next read fills it from the target.
    m_cursor = m_readEnd = m_buffer;
  }
  m_windowStart = target;
  m_eof = false;
  return CV_OK;
}

int64_t OCIStream2::tell() { return (int64_t)(int32_t)(uint32_t)position(); }

// The copy gets the buffer size but no buffer and no pending bytes; open allocates its own and
// starts it at 0.
CVIOStreamInf* OCIStream2::duplicate() {
  if (!prepareDuplicate()) return nullptr;
  OCIStream2* copy = new (std::nothrow) OCIStream2;
  if (copy == nullptr) return nullptr;
  copy->storeSettings(m_cnx, m_locator, m_openMode, false);
  copy->m_lobMode = m_lobMode;
  copy->m_bufferSize = m_bufferSize;
  return copy;
}

}  // namespace Corvane
