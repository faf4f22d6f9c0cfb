/*
 * Implements byte streams over four kinds of storage: a fixed memory block, a growing heap buffer,
 * a window on another stream and a stdio file. A stream is set up with initialize and then opened;
 * read and write return the number of bytes moved, so a caller detects trouble by a short count
 * and then asks for the end-of-file flag or the last error. The window keeps no position of its
 * own but works through that of its base stream, which other users may move. The helpers after the
 * classes copy, measure, duplicate and print through the common stream interface. The big-endian
 * adaptors at the end swap bytes on their way to or from such a stream.
 */
#include "foundation/io/CVIOStream.h"

#include <cstring>
#include <new>
#include <sys/types.h>

namespace Corvane {

namespace {
// The memory streams take seek offsets in the 32-bit range only.
bool fitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
}  // namespace

// ---------------------------------------------------------------- CVIOMemStream

CVIOMemStream::~CVIOMemStream() {
  close();
  releaseBlock();
}

// Frees the block only when initialize allocated it; a block handed in by a caller is just
// forgotten. Clearing m_size with it makes later reads and writes stop at their range check before
// they touch the null block.
void CVIOMemStream::releaseBlock() {
  if (m_ownsBlock) std::free(m_block);
  m_block = nullptr;
  m_ownsBlock = false;
  m_size = 0;
}

// Refused while open. The old block goes before the new one is allocated, so a failed allocation
// leaves an empty stream, not the former contents.
CV_STATUS CVIOMemStream::initialize(uint32_t size) {
  if (m_open) return CV_IO_INVALID_STATE;
  releaseBlock();
  // malloc(0) may return null, which would look like a failed allocation, so an empty stream still
  // gets one byte.
  uint8_t* block = static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1));
  if (block == nullptr) return CV_IO_OUT_OF_MEMORY;
  m_block = block;
  m_ownsBlock = true;
  m_size = size;
  m_position = 0;
  m_eof = size == 0;
  return CV_OK;
}

// Works directly on the caller's block, which must stay alive as long as the stream uses it.
// releaseBlock has cleared m_ownsBlock, so this block is not freed here. A null block falls back
// to allocating one of that size.
CV_STATUS CVIOMemStream::initialize(uint8_t* block, uint32_t size) {
  if (m_open) return CV_IO_INVALID_STATE;
  if (block == nullptr) return initialize(size);
  releaseBlock();
  m_block = block;
  m_size = size;
  m_position = 0;
  m_eof = size == 0;
  return CV_OK;
}

// Opening an already open stream succeeds and keeps its position; only a closed one starts again
// at 0.
CV_STATUS CVIOMemStream::open() {
  if (!m_open) {
    m_open = true;
    m_position = 0;
  }
  return CV_OK;
}

// The block and its contents survive closing, so the stream can be opened again over the same
// data.
CV_STATUS CVIOMemStream::close() {
  if (m_open) {
    m_position = CLOSED_POSITION;
    m_open = false;
  }
  return CV_OK;
}

// The end flag is set only by a read that starts at or past the end. With size 10 and position 8,
// a read of 4 returns 2 and leaves the flag false; the next read returns 0 and sets it.
uint32_t CVIOMemStream::read(uint8_t* dest, uint32_t count) {
  if (count == 0) {
    m_eof = false;
    return 0;
  }
  if (m_position >= m_size) {
    m_eof = true;
    return 0;
  }
  uint32_t n = count < m_size - m_position ? count : m_size - m_position;
  std::memcpy(dest, m_block + m_position, n);
  m_position += n;
  m_eof = false;
  return n;
}

// The block has a fixed size, so a write is cut at its end: with size 10 and position 8, writing 4
// bytes stores 2 and returns 2.
uint32_t CVIOMemStream::write(const uint8_t* src, uint32_t count) {
  if (count == 0) {
    m_eof = false;
    return 0;
  }
  if (m_position >= m_size) {
    m_eof = true;
    return 0;
  }
  uint32_t n = count < m_size - m_position ? count : m_size - m_position;
  std::memcpy(m_block + m_position, src, n);
  m_position += n;
  m_eof = false;
  return n;
}

CV_STATUS CVIOMemStream::seek(int64_t offset, CVIOSeekDir dir) {
  if (!fitsInt32(offset)) return CV_IO_INVALID_ARGS;
  // A negative offset becomes its 32-bit two's complement, and the unsigned additions below wrap
  // to the right place: from position 10, offset -4 is added as 0xFFFFFFFC and gives 6.
  uint32_t off = (uint32_t)(int32_t)offset;
  switch (dir) {
    case CVIO_SEEK_SET: m_position = off; break;
    case CVIO_SEEK_CUR: m_position += off; break;
    case CVIO_SEEK_END: m_position = m_size + off; break;
    default: return 3;
  }
  // Compared unsigned: a target before the start counts as past the end.
  m_eof = m_position > m_size;
  return CV_OK;
}

// The copy borrows this stream's block: both see each other's writes, each has its own position,
// and the copy must not be used after the block is freed. It is returned unopened. An empty stream
// gives null.
CVIOStreamInf* CVIOMemStream::duplicate() {
  if (m_block == nullptr || m_size == 0) return nullptr;
  CVIOMemStream* d = new (std::nothrow) CVIOMemStream();
  if (d == nullptr) return nullptr;
  d->initialize(m_block, m_size);
  return d;
}

// --------------------------------------------------------- CVIODynamicMemStream

CVIODynamicMemStream::~CVIODynamicMemStream() {
  close();
  // The buffer has to go back through the free callback that belongs to the allocator it came
  // from.
  if (m_buffer != nullptr) m_free(m_buffer);
  m_buffer = nullptr;
}

CV_STATUS CVIODynamicMemStream::initialize(uint32_t initialSize, float growth) {
  if (m_open) return CV_IO_INVALID_STATE;
  // Written as a negated range test so that NaN is refused too. A factor of exactly 1 is refused
  // because the buffer would not grow ahead of need.
  if (!(growth > 1.0f && growth <= 2.0f)) return CV_IO_INVALID_ARGS;
  m_initialSize = initialSize;
  if (m_buffer != nullptr) m_free(m_buffer);
  m_buffer = nullptr;
  m_capacity = 0;
  m_length = 0;
  uint8_t* b = static_cast<uint8_t*>(m_alloc(initialSize != 0 ? initialSize : 1));
  if (b == nullptr) return CV_IO_OUT_OF_MEMORY;
  m_buffer = b;
  m_capacity = initialSize;
  m_position = 0;
  m_eof = false;
  m_growth = growth;
  return CV_OK;
}

// Switches the allocator as well. alloc and free are required; realloc may be null, in which case
// makeRoom allocates, copies and frees instead.
CV_STATUS CVIODynamicMemStream::initialize(uint32_t initialSize, AllocFn alloc, FreeFn free, ReallocFn realloc,
                                           float growth) {
  if (m_open) return CV_IO_INVALID_STATE;
  if (alloc == nullptr || free == nullptr) return CV_IO_INVALID_ARGS;
  // The old buffer belongs to the old free callback.
  if (m_buffer != nullptr) m_free(m_buffer);
  // Must be null before the call below, which would otherwise free the old buffer a second time,
  // and with the new callback.
  m_buffer = nullptr;
  m_capacity = m_length = 0;
  m_alloc = alloc;
  m_free = free;
  m_realloc = realloc;
  return initialize(initialSize, growth);
}

// Only position and end flag are reset; data written before a close is still there to be read
// after reopening.
CV_STATUS CVIODynamicMemStream::open() {
  if (!m_open) {
    m_position = 0;
    m_eof = false;
    m_open = true;
  }
  return CV_OK;
}

CV_STATUS CVIODynamicMemStream::close() {
  if (m_open) {
    m_position = CLOSED_POSITION;
    m_open = false;
  }
  return CV_OK;
}

uint32_t CVIODynamicMemStream::read(uint8_t* dest, uint32_t count) {
  m_lastStatus = CV_FAILURE;
  if (!m_open) return 0;
  // A position that a seek left past the end is pulled back to the end here, so a write that
  // follows this read appends without a gap.
  if (m_position >= m_length) {
    m_position = m_length;
    m_eof = true;
    return 0;
  }
  uint32_t avail = m_length - m_position;
  uint32_t n = count < avail ? count : avail;
  std::memcpy(dest, m_buffer + m_position, n);
  m_position += n;
  // Here a short read already sets the end flag, unlike in the fixed memory stream: with length 10
  // and position 8, a read of 4 returns 2 and sets it.
  m_eof = n < count;
  return n;
}

// Sizes are 64-bit here: a position near 2^32 plus a count must not wrap.
bool CVIODynamicMemStream::makeRoom(uint64_t needed) {
  if (needed > MAX_SIZE) return false;
  if (needed <= m_capacity) return true;
  // Grows by the factor or to the exact need, whichever is more. From capacity 4096 with factor
  // 1.6, a need of 5000 gives 6553 and a need of 10000 gives 10000. A factor of 0, as set in
  // duplicates, makes the need win each time.
  uint64_t grown = (uint64_t)((double)m_growth * (double)m_capacity);
  uint64_t cap = grown > needed ? grown : needed;
  if (cap > MAX_SIZE) cap = MAX_SIZE;  // never more than the stream can hold
  uint8_t* b;
  // m_buffer and m_capacity are replaced only after the new block is there, so when an allocation
  // fails the stream keeps its old buffer and capacity.
  if (m_realloc != nullptr) {
    b = static_cast<uint8_t*>(m_realloc(m_buffer, (size_t)cap));
    if (b == nullptr) return false;
  } else {
    b = static_cast<uint8_t*>(m_alloc((size_t)cap));
    if (b == nullptr) return false;
    if (m_buffer != nullptr) {
      std::memcpy(b, m_buffer, m_capacity);
      m_free(m_buffer);
    }
  }
  m_buffer = b;
  m_capacity = (uint32_t)cap;
  return true;
}

// Writes the whole count or nothing. If makeRoom refuses, position and length stay as they were.
uint32_t CVIODynamicMemStream::write(const uint8_t* src, uint32_t count) {
  m_lastStatus = CV_FAILURE;
  if (!m_open) return 0;
  m_eof = false;
  uint64_t needed = (uint64_t)m_position + count;
  if (!makeRoom(needed)) {
    m_lastStatus = CV_IO_OUT_OF_MEMORY;
    return 0;
  }
  // A seek may have left a gap behind the data, which must read as zeros. With length 10 and
  // position 15, writing 3 bytes clears bytes 10 to 14, fills 15 to 17 and makes the length 18. A
  // write of 0 bytes at position 15 also extends the length, to 15.
  if (m_position > m_length) std::memset(m_buffer + m_length, 0, m_position - m_length);
  if (count != 0) std::memcpy(m_buffer + m_position, src, count);
  m_position += count;
  if (m_position > m_length) m_length = m_position;
  return count;
}

CV_STATUS CVIODynamicMemStream::seek(int64_t offset, CVIOSeekDir dir) {
  if (!fitsInt32(offset)) return CV_IO_INVALID_ARGS;
  uint32_t off = (uint32_t)(int32_t)offset;
  uint32_t target;
  switch (dir) {
    case CVIO_SEEK_SET: target = off; break;
    case CVIO_SEEK_CUR: target = m_position + off; break;
    case CVIO_SEEK_END: target = m_length + off; break;
    default: return CV_FAILURE;
  }
  m_eof = false;
  // This value marks a closed stream, so it can't serve as a position; the old position is kept.
  if (target == CLOSED_POSITION) return CV_FAILURE;
  // A target beyond 2^31 - 1 is kept; the next write refuses it with 145013.
  m_position = target;
  return CV_OK;
}

int64_t CVIODynamicMemStream::tell() {
  m_lastStatus = CV_FAILURE;
  return (int64_t)m_position;
}

// A deep copy with its own buffer, so later writes to one stream don't show in the other. Position
// and open state are not carried over.
CVIOStreamInf* CVIODynamicMemStream::duplicate() {
  CVIODynamicMemStream* d = new (std::nothrow) CVIODynamicMemStream();
  if (d == nullptr) {
    m_lastStatus = CV_IO_OUT_OF_MEMORY;
    return nullptr;
  }
  // The callbacks are copied before the buffer is allocated, because the copy's destructor frees
  // that buffer with its own m_free.
  d->m_alloc = m_alloc;
  d->m_free = m_free;
  d->m_realloc = m_realloc;
  d->m_initialSize = m_initialSize;
  d->m_buffer = static_cast<uint8_t*>(m_alloc(m_capacity != 0 ? m_capacity : 1));
  if (d->m_buffer == nullptr) {
    delete d;
    return nullptr;
  }
  if (m_length != 0) std::memcpy(d->m_buffer, m_buffer, m_length);
  d->m_capacity = m_capacity;
  d->m_length = m_length;
  d->m_lastStatus = CV_FAILURE;
  d->m_growth = 0.0f;  // the copy grows to exactly what it needs
  return d;
}

// Hands the buffer to the caller, who must release it with the function matching the stream's
// allocator. The length is cleared here, so it has to be fetched before this call. The stream ends
// up closed and without a buffer.
CV_STATUS CVIODynamicMemStream::detachBuffer(uint8_t*& out) {
  out = m_buffer;
  m_buffer = nullptr;
  m_capacity = 0;
  m_length = 0;
  return close();
}

// ---------------------------------------------------------------- CVIOSubStream

CV_STATUS CVIOSubStream::initialize(CVIOStreamInf* base, int64_t start, int64_t end, bool ownsBase) {
  // Lets go of the previous base first, which closes it and, if it was owned, deletes it.
  reset();
  m_base = base;
  m_start = start;
  m_end = end;
  m_eof = false;
  if (end < start || start < 0) return CV_FAILURE;
  // Ownership passes only once the range is accepted: after CV_FAILURE the caller still has to
  // delete the base.
  m_ownsBase = ownsBase;
  return CV_OK;
}

// The base is closed even when it is not owned; ownership decides only whether it is deleted as
// well.
void CVIOSubStream::reset() {
  if (m_base != nullptr) {
    close();
    if (m_ownsBase) delete m_base;
    m_base = nullptr;
  }
  m_ownsBase = false;
  m_start = m_end = 0;
}

bool CVIOSubStream::isOpen() { return m_base != nullptr && m_base->isOpen(); }

// There is no open state apart from the base's, so closing the window closes the base for its
// other users too.
CV_STATUS CVIOSubStream::close() { return m_base != nullptr ? m_base->close() : CV_OK; }

CV_STATUS CVIOSubStream::open() {
  m_eof = false;
  if (m_base == nullptr) return CV_FAILURE;
  if (!m_base->isOpen()) {
    CV_STATUS s = m_base->open();
    if (s != CV_OK) return s;
  }
  // Done also when the base was already open, since its position may then lie anywhere.
  return m_base->seek(m_start, CVIO_SEEK_SET);
}

// The base's position is shared with other users and may lie anywhere: only
// bytes between p and the window's end, with p inside the window, are moved.
uint32_t CVIOSubStream::read(uint8_t* dest, uint32_t count) {
  if (m_base == nullptr) return 0;
  int64_t p = m_base->tell();
  if (p < 0 || p < m_start) {
    m_eof = false;
    return 0;
  }
  if (p >= m_end) {
    // Reading nothing at the window's end is not an attempt to go past it, so a zero count leaves
    // the flag false.
    m_eof = count != 0;
    return 0;
  }
  // Clips the request to the window: with a window from 100 to 150 and the base at 140, a read of
  // 20 asks the base for 10 bytes and sets the end flag.
  int64_t avail = m_end - p;
  if ((int64_t)count <= avail) {
    uint32_t n = m_base->read(dest, count);
    m_eof = n != count;
    return n;
  }
  m_eof = true;
  return m_base->read(dest, (uint32_t)avail);
}

// Bytes that would fall past the window's end are not written, so the base's data behind it stays
// intact; the caller sees this as a short count.
uint32_t CVIOSubStream::write(const uint8_t* src, uint32_t count) {
  m_eof = false;
  if (m_base == nullptr) return 0;
  int64_t p = m_base->tell();
  if (p < 0 || p < m_start || p >= m_end) return 0;
  int64_t avail = m_end - p;
  if ((int64_t)count > avail) count = (uint32_t)avail;
  return m_base->write(src, count);
}

// Offsets are relative to the window, but the base is moved by absolute position. In a window from
// 100 to 150, offset -10 from the end goes to 140. The end itself is a valid target; anything
// outside leaves the base where it is.
CV_STATUS CVIOSubStream::seek(int64_t offset, CVIOSeekDir dir) {
  if (m_base == nullptr) return CV_FAILURE;
  int64_t from;
  switch (dir) {
    case CVIO_SEEK_SET: from = m_start; break;
    case CVIO_SEEK_CUR:
      from = m_base->tell();
      if (from < 0) return m_base->getLastError();
      break;
    case CVIO_SEEK_END: from = m_end; break;
    default: return CV_FAILURE;
  }
  m_eof = false;
  int64_t target;
  if (__builtin_add_overflow(from, offset, &target)) return CV_IO_INVALID_ARGS;
  if (target < m_start || target > m_end) return CV_IO_INVALID_ARGS;
  return m_base->seek(target, CVIO_SEEK_SET);
}

// Position relative to the window's start. It is negative when another user has moved the base in
// front of the window, for example -10 with the base at 90 and the start at 100.
int64_t CVIOSubStream::tell() {
  if (m_base == nullptr) return -1;
  int64_t p = m_base->tell();
  return p < 0 ? p : p - m_start;
}

// The copy shares the base without owning it, and thus shares the position as well: reading
// through one moves the other. It must not be used after the base is deleted.
CVIOStreamInf* CVIOSubStream::duplicate() {
  CVIOSubStream* d = new (std::nothrow) CVIOSubStream();
  if (d == nullptr) return nullptr;
  d->initialize(m_base, m_start, m_end, false);
  return d;
}

// --------------------------------------------------------------- CVIOFileStream

CVIOFileStream::~CVIOFileStream() { release(); }

// Returns the stream to its uninitialized state except for m_fileSpec, which initialize
// overwrites.
void CVIOFileStream::release() {
  if (m_file != nullptr) std::fclose(m_file);
  m_file = nullptr;
  std::free(m_mode);
  m_mode = nullptr;
  std::free(m_id);
  m_id = nullptr;
  m_lastOperation = OP_NONE;
}

// Closes a file that is still open, where the memory streams refuse. Nothing is opened yet, so a
// missing file shows up only in open.
CV_STATUS CVIOFileStream::initialize(const CVFileSpec& file, const char* mode) {
  if (file.getPath() == nullptr || mode == nullptr) return CV_IO_INVALID_ARGS;
  char* modeCopy = strdup(mode);  // before release: mode may be our own text
  release();
  m_fileSpec = file;
  m_mode = modeCopy;
  if (m_fileSpec.getPath() == nullptr || m_mode == nullptr) return CV_OUT_OF_MEMORY;
  const char* path = m_fileSpec.getPath();
  bool absolute = m_fileSpec.isAbsolute();
  size_t n = std::strlen(path) + (absolute ? 7 : 0) + 1;
  m_id = static_cast<char*>(std::malloc(n));
  if (m_id == nullptr) return CV_OUT_OF_MEMORY;
  std::snprintf(m_id, n, "%s%s", absolute ? "file://" : "", path);
  // Only the id gets forward slashes; m_fileSpec, which open uses, keeps the path as given.
  backslashesToSlashes(m_id);
  return CV_OK;
}

// Takes the path in the ANSI code page. Building the spec can throw, and the catch turns that into
// a status like the other failures.
CV_STATUS CVIOFileStream::initialize(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return CV_IO_INVALID_ARGS;
  try {
    CVFileSpec spec(path);
    return initialize(spec, mode);
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
}

CV_STATUS CVIOFileStream::open() {
  if (m_file != nullptr) return CV_IO_INVALID_STATE;
  if (m_fileSpec.getPath() == nullptr || m_mode == nullptr) return CV_IO_NOT_INITIALIZED;
  m_file = openFile(m_fileSpec, m_mode);
  if (m_file == nullptr) return CV_FAILURE;
  m_lastOperation = OP_NONE;
  return CV_OK;
}

CV_STATUS CVIOFileStream::close() {
  if (m_file == nullptr) return CV_OK;
  // The handle is gone after fclose whatever it returns; never close it twice.
  int r = std::fclose(m_file);
  m_file = nullptr;
  m_lastOperation = OP_NONE;
  return r != 0 ? CV_FAILURE : CV_OK;
}

uint32_t CVIOFileStream::read(uint8_t* dest, uint32_t count) {
  if (m_file == nullptr) return 0;
  // On a file opened for update, the C standard demands a repositioning call between a write and a
  // following read. Seeking by 0 meets that and leaves the position alone; write does the same for
  // the other direction.
  if (m_lastOperation == OP_WRITE) fseeko(m_file, 0, SEEK_CUR);
  m_lastOperation = OP_READ;
  return (uint32_t)std::fread(dest, 1, count, m_file);
}

uint32_t CVIOFileStream::write(const uint8_t* src, uint32_t count) {
  if (m_file == nullptr) return 0;
  if (m_lastOperation == OP_READ) fseeko(m_file, 0, SEEK_CUR);
  m_lastOperation = OP_WRITE;
  return (uint32_t)std::fwrite(src, 1, count, m_file);
}

CV_STATUS CVIOFileStream::seek(int64_t offset, CVIOSeekDir dir) {
  int whence;
  switch (dir) {
    case CVIO_SEEK_SET: whence = SEEK_SET; break;
    case CVIO_SEEK_CUR: whence = SEEK_CUR; break;
    case CVIO_SEEK_END: whence = SEEK_END; break;
    default: return CV_IO_INVALID_ARGS;
  }
  // The seek is itself the repositioning that C asks for, so the next read or write needs no extra
  // one.
  m_lastOperation = OP_NONE;
  if (m_file == nullptr) return CV_FAILURE;
  static_assert(sizeof(off_t) == 8, "64-bit file positions");
  return fseeko(m_file, (off_t)offset, whence) != 0 ? CV_FAILURE : CV_OK;
}

int64_t CVIOFileStream::tell() { return m_file != nullptr ? (int64_t)ftello(m_file) : -1; }

// stdio sets its end flag only after a read has hit the end, so being exactly at the end is not
// yet reported. Without an open file the answer is true, which stops read loops.
bool CVIOFileStream::isEOF() { return m_file == nullptr || std::feof(m_file) != 0; }

CV_STATUS CVIOFileStream::getLastError() {
  return m_file == nullptr ? CV_FAILURE : (CV_STATUS)std::ferror(m_file);
}

const char* CVIOFileStream::getID() { return m_id != nullptr ? m_id : m_fileSpec.getPath(); }

// The copy has the same path and mode but no open file; once opened it gets its own handle and
// position.
CVIOStreamInf* CVIOFileStream::duplicate() {
  CVIOFileStream* d = new (std::nothrow) CVIOFileStream();
  if (d == nullptr) return nullptr;
  if (d->initialize(m_fileSpec, m_mode) != CV_OK) {
    delete d;
    return nullptr;
  }
  return d;
}

// ---------------------------------------------------------------------- helpers

namespace {
constexpr uint32_t COPY_CHUNK = 65536;
}

// Copies from the current position of src to that of dst until a read returns 0 bytes. Neither
// stream is rewound.
CV_STATUS copyStream(CVIOStreamInf& dst, CVIOStreamInf& src) {
  CVMallocBlock buf(std::malloc(COPY_CHUNK));
  if (buf.block == nullptr) return CV_OUT_OF_MEMORY;
  uint8_t* b = static_cast<uint8_t*>(buf.block);
  for (;;) {
    uint32_t n = src.read(b, COPY_CHUNK);
    if (n == 0) return CV_OK;
    if (dst.write(b, n) < n) return CV_FAILURE;
  }
}

CV_STATUS copyStreamBytes(CVIOStreamInf& dst, CVIOStreamInf& src, uint64_t count) {
  CVMallocBlock buf(std::malloc(COPY_CHUNK));
  if (buf.block == nullptr) return CV_OUT_OF_MEMORY;
  uint8_t* b = static_cast<uint8_t*>(buf.block);
  CV_STATUS status = CV_OK;
  uint64_t remaining = count;
  do {
    // A count of 150000 is moved as 65536, 65536 and 18928 bytes.
    uint32_t want = remaining < COPY_CHUNK ? (uint32_t)remaining : COPY_CHUNK;
    uint32_t n = src.read(b, want);
    // A short read is accepted only if the source reports its end. A source that ends early is
    // then no error: what it had is written, and the next read of 0 bytes leaves the loop.
    if (n < want && !src.isEOF()) return src.getLastError();
    if (n == 0) break;
    uint32_t done = 0;
    while (done < n) {
      // A partial write continues behind the bytes already taken, so none are repeated or skipped.
      done += dst.write(b + done, n - done);
      if (done < n) {
        CV_STATUS e = dst.getLastError();
        if (e != 11 && e != 4) return e;  // try again / interrupted: retry
        status = e;
      }
    }
    remaining -= n;
  } while (remaining > 0);
  return status;
}

// Gives an open stream that the caller must delete, or null when any step fails; the cause is not
// passed on.
CVIOFileStream* openFileStream(const CVFileSpec& spec, const char* mode) {
  CVIOFileStream* s = new (std::nothrow) CVIOFileStream();
  if (s == nullptr) return nullptr;
  if (s->initialize(spec, mode) != CV_OK || s->open() != CV_OK) {
    delete s;
    return nullptr;
  }
  return s;
}

CVIOFileStream* openFileStreamForReading(const CVFileSpec& spec) { return openFileStream(spec, "rb"); }
CVIOFileStream* openFileStreamForWriting(const CVFileSpec& spec) { return openFileStream(spec, "wb"); }

// The stream is deleted and the caller's pointer set to null even if closing fails; the status of
// the close is still returned.
CV_STATUS closeAndDeleteStream(CVIOStreamInf*& stream) {
  if (stream == nullptr) return CV_OK;
  CV_STATUS s = stream->close();
  delete stream;
  stream = nullptr;
  return s;
}

CVIODynamicMemStream* openDynamicMemStream() {
  CVIODynamicMemStream* s = new (std::nothrow) CVIODynamicMemStream();
  if (s == nullptr) return nullptr;
  if (s->initialize(4096, 1.6f) != CV_OK) {
    delete s;
    return nullptr;
  }
  // The result needs no check: open on this class returns CV_OK in every case.
  s->open();
  return s;
}

// Measures by seeking to the end and back, so the position is the same afterwards if the seeks
// succeed. For a sub-stream the result is the window's size, as its tell is relative: 50 for a
// window from 100 to 150. All bits set means failure.
uint64_t getStreamSize(CVIOStreamInf& stream) {
  const uint64_t failed = 0xFFFFFFFFFFFFFFFFull;
  int64_t here = stream.tell();
  if (here < 0) return failed;
  if (stream.seek(0, CVIO_SEEK_END) != CV_OK) {
    stream.seek(here, CVIO_SEEK_SET);
    return failed;
  }
  int64_t size = stream.tell();
  if (stream.seek(here, CVIO_SEEK_SET) != CV_OK || size < 0) return failed;
  return (uint64_t)size;
}

CVIOStreamInf* duplicateStreamAtPosition(CVIOStreamInf& stream) {
  if (!stream.isOpen()) return stream.duplicate();
  // Taken before the copy is opened, because opening a sub-stream's copy moves the shared base to
  // the window's start; the seek to p then brings it back.
  int64_t p = stream.tell();
  if (p < 0) return nullptr;
  CVIOStreamInf* d = stream.duplicate();
  if (d == nullptr) return nullptr;
  if (d->open() != CV_OK || d->seek(p, CVIO_SEEK_SET) != CV_OK) {
    delete d;
    return nullptr;
  }
  return d;
}

int32_t streamVPrintf(CVIOStreamInf& stream, const char* format, va_list args) {
  const size_t maxSize = 33554432;  // 32 MiB
  // Formats into 1024 bytes first and doubles the buffer until the text fits. Text too long for
  // the largest buffer gives -1 with nothing written.
  for (size_t size = 1024; size <= maxSize; size *= 2) {
    CVMallocBlock buf(std::malloc(size));
    if (buf.block == nullptr) return -1;
    char* text = static_cast<char*>(buf.block);
    va_list copy;
    va_copy(copy, args);  // a va_list is consumed by each attempt
    int r = std::vsnprintf(text, size, format, copy);
    va_end(copy);
    // vsnprintf returns the length the whole text needs, without terminator. One byte is kept
    // spare, so the first round takes up to 1022 characters and 1023 already moves on to 2048
    // bytes.
    if (r < 0 || (size_t)r + 1 >= size) continue;
    if (r == 0) return 0;
    return stream.write(reinterpret_cast<const uint8_t*>(text), (uint32_t)r) == (uint32_t)r ? r : -1;
  }
  return -1;
}

// ----------------------------------------------------------- big-endian adaptors

namespace {
// if constexpr compiles just the branch for the size of T, so one template serves all four widths;
// a single byte has no order to swap.
template <class T>
T byteSwap(T v) {
  if constexpr (sizeof(T) == 1) return v;
  else if constexpr (sizeof(T) == 2) return (T)__builtin_bswap16(v);
  else if constexpr (sizeof(T) == 4) return (T)__builtin_bswap32(v);
  else return (T)__builtin_bswap64(v);
}
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the adaptors swap on a little-endian host");

// The bytes 00 00 01 02 load on this host as 0x02010000 and swap to 0x00000102, which is 258. The
// swap also runs after a short read, so v has meaning only when the result is true.
template <class T>
bool readValue(CVIOStreamInf* s, T& v) {
  bool ok = s->read(reinterpret_cast<uint8_t*>(&v), sizeof(T)) == sizeof(T);
  v = byteSwap(v);
  return ok;
}

template <class T>
bool writeValue(CVIOStreamInf* s, T v) {
  T be = byteSwap(v);
  return s->write(reinterpret_cast<const uint8_t*>(&be), sizeof(T)) == sizeof(T);
}
}  // namespace

bool CVIOBigEndianReader::readUint8(uint8_t& v) { return readValue(m_stream, v); }
bool CVIOBigEndianReader::readUint16(uint16_t& v) { return readValue(m_stream, v); }
bool CVIOBigEndianReader::readUint32(uint32_t& v) { return readValue(m_stream, v); }
bool CVIOBigEndianReader::readUint64(uint64_t& v) { return readValue(m_stream, v); }

bool CVIOBigEndianReader::readUint32Array(uint32_t* values, uint32_t n) {
  // 4n bytes may exceed one 32-bit read count: read in pieces.
  bool ok = true;
  uint64_t done = 0;
  while (ok && done < n) {
    uint64_t k = n - done;
    // 0x10000000 values are 0x40000000 bytes, which fits the 32-bit count with room to spare.
    if (k > 0x10000000u) k = 0x10000000u;
    uint32_t bytes = (uint32_t)(k * 4);
    ok = m_stream->read(reinterpret_cast<uint8_t*>(values + done), bytes) == bytes;
    done += k;
  }
  // Swaps in place after all pieces are read. This covers all n values even when a read fell
  // short, so the array is usable only when true is returned.
  for (uint32_t i = 0; i < n; ++i) values[i] = byteSwap(values[i]);
  return ok;
}

// Raw bytes keep their stream order; only the integer readers swap.
bool CVIOBigEndianReader::readBytes(void* dest, uint32_t n) {
  return m_stream->read(static_cast<uint8_t*>(dest), n) == n;
}

bool CVIOBigEndianReader::seek(int64_t offset, CVIOSeekDir dir) { return m_stream->seek(offset, dir) == CV_OK; }

bool CVIOBigEndianWriter::writeUint8(uint8_t v) { return writeValue(m_stream, v); }
bool CVIOBigEndianWriter::writeUint16(uint16_t v) { return writeValue(m_stream, v); }
bool CVIOBigEndianWriter::writeUint32(uint32_t v) { return writeValue(m_stream, v); }
bool CVIOBigEndianWriter::writeUint64(uint64_t v) { return writeValue(m_stream, v); }

// Nothing is swapped here, so multi-byte integers must go through the typed writers to end up
// big-endian.
bool CVIOBigEndianWriter::writeBytes(const void* src, uint32_t n) {
  return m_stream->write(static_cast<const uint8_t*>(src), n) == n;
}

}  // namespace Corvane
