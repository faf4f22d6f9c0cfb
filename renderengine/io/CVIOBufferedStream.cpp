/*
 * Serves reads of an inner stream from cached pages and sends writes straight through to it. A
 * read rounds the position down to a page start, fetches that page through getPage, which loads it
 * on a cache miss, and goes on page by page until the count is met or the data ends. A write goes
 * to the inner stream first and then patches the pages that are already cached. m_position is the
 * position callers see; the inner stream's own position moves with page loads, so code that uses
 * the inner stream must place it first. initialize must succeed before reads, writes or seeks do
 * anything.
 */
#include "renderengine/io/CVIOBufferedStream.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Corvane {

namespace {

char* copyText(const char* s) { return s != nullptr ? strdup(s) : nullptr; }

// The page file of the page at start in dir.
bool pageFileOf(const char* dir, uint64_t start, CVFileSpec& out) {
  // "page-" takes 5 characters, the largest 64-bit number 20 and the NUL 1, so 26 of the 32 bytes
  // are the most that is used.
  char name[32];
  std::snprintf(name, sizeof name, "page-%" PRIu64, start);
  try {
    out = CVFileSpec(CVFileSpec(dir), name);
    return out.getPath() != nullptr;
  } catch (const CVUtilException&) {
    return false;
  }
}

}  // namespace

// ------------------------------------------------------------------ CVIOBufPage

CVIOBufPage::~CVIOBufPage() {
  // m_pageDir is set only by a load that was given a directory, so pages of a stream without one
  // never touch the disk. An existing file is left as it is, which also spares pages that were
  // read from their file.
  if (m_buffer != nullptr && m_pageDir != nullptr) {
    CVFileSpec file;
    if (pageFileOf(m_pageDir, m_start, file) && !fileExists(file)) {
      CVIOStreamInf* out = openFileStream(file, "wb");
      if (out != nullptr) {
        out->write(m_buffer, m_dataLength);
        closeAndDeleteStream(out);
      }
    }
  }
  std::free(m_buffer);
  std::free(m_pageDir);
}

CV_STATUS CVIOBufPage::load(uint64_t start, uint32_t pageSize, CVIOStreamInf& inner, const char* pageDir) {
  m_start = start;
  // A buffer of the right size is kept for another load; otherwise it is replaced, and
  // m_bufferSize stays in step with what is really allocated.
  if (m_buffer == nullptr || m_bufferSize != pageSize) {
    std::free(m_buffer);
    // malloc(0) may return null, which would look like a lack of memory, so at least one byte is
    // requested.
    m_buffer = static_cast<uint8_t*>(std::malloc(pageSize != 0 ? pageSize : 1));
    m_bufferSize = m_buffer != nullptr ? pageSize : 0;
    if (m_buffer == nullptr) {
      m_dataLength = 0;
      return CV_IO_OUT_OF_MEMORY;
    }
  }
  // The old bytes stop being valid before anything is read, so a load that fails at the seek
  // leaves a page that read answers with 0.
  m_dataLength = 0;
  if (pageDir != nullptr) {
    std::free(m_pageDir);
    m_pageDir = copyText(pageDir);
    CVFileSpec file;
    if (m_pageDir != nullptr && pageFileOf(m_pageDir, start, file) && fileExists(file)) {
      CVIOStreamInf* in = openFileStream(file, "rb");
      if (in != nullptr) {
        // The inner stream is not touched on this path; the next load that needs it compares tell
        // with its own start and seeks.
        m_dataLength = in->read(m_buffer, m_bufferSize);
        closeAndDeleteStream(in);
        return CV_OK;
      }
    }
  }
  // seek takes a signed offset; a larger start would turn negative in the cast.
  if (start > (uint64_t)INT64_MAX) return CV_IO_INVALID_ARGS;
  // Sequential loads find the inner stream where the last one left it; a
  // seek would throw its own buffer away.
  if (inner.tell() != (int64_t)start) {
    CV_STATUS s = inner.seek((int64_t)start, CVIO_SEEK_SET);
    if (s != CV_OK) return s;
  }
  // Some streams answer in pieces: a page is short only at the end of the data.
  while (m_dataLength < m_bufferSize) {
    // With 1024-byte pages and an inner stream that answers 600 bytes, the second round asks for
    // the remaining 424.
    uint32_t n = inner.read(m_buffer + m_dataLength, m_bufferSize - m_dataLength);
    if (n == 0) break;
    m_dataLength += n;
  }
  return CV_OK;
}

uint32_t CVIOBufPage::read(uint8_t* dest, int64_t position, uint32_t count) const {
  if (position < 0 || (uint64_t)position < m_start) return 0;
  uint64_t offset = (uint64_t)position - m_start;
  if (offset >= m_dataLength) return 0;  // also every offset of 2^32 or more
  // In a full page of 1024 bytes starting at 1024, position 1500 has offset 476, so 548 bytes are
  // left to copy, or count if that is less.
  uint32_t n = m_dataLength - (uint32_t)offset;
  if (count < n) n = count;
  std::memcpy(dest, m_buffer + offset, n);
  return n;
}

// Clips the written range to the page and copies the overlap. For 100 bytes written at 1000 and a
// 1024-byte page starting at 1024, lo becomes 1024 and hi stays 1100, so from is 0, to is 76, and
// the copy takes 76 bytes beginning at src + 24.
void CVIOBufPage::update(int64_t position, const uint8_t* src, uint32_t count) {
  if (m_buffer == nullptr || position < 0 || count == 0) return;
  uint64_t lo = (uint64_t)position, hi = lo + count;
  // The limit is the buffer's size, not the valid length, so that the short last page can grow
  // when data is appended.
  uint64_t end = m_start + m_bufferSize;
  if (lo < m_start) lo = m_start;
  if (hi > end) hi = end;
  if (lo >= hi) return;
  uint32_t from = (uint32_t)(lo - m_start), to = (uint32_t)(hi - m_start);
  // A write past the valid bytes leaves zeros between, as files and memory
  // streams do.
  if (from > m_dataLength) std::memset(m_buffer + m_dataLength, 0, from - m_dataLength);
  std::memcpy(m_buffer + from, src + (lo - (uint64_t)position), to - from);
  if (to > m_dataLength) m_dataLength = to;
}

// ----------------------------------------------------------- CVIOBufferedStream

CVIOBufferedStream::~CVIOBufferedStream() {
  // The order is free of dependencies: a page's destructor uses its own buffer and its own copy of
  // the directory name, not the inner stream or m_pageDir.
  delete m_inner;
  m_inner = nullptr;
  std::free(m_pageDir);
  m_pageDir = nullptr;
  delete m_cache;  // each page still held may write its page file now
  m_cache = nullptr;
}

CV_STATUS CVIOBufferedStream::initialize(CVIOStreamInf* inner, uint32_t pageSize, uint32_t pageCount,
                                         const char* pageDir) {
  if (m_inner != nullptr) return 4;
  if (inner == nullptr) return CV_FAILURE;
  uint32_t size = pageSize != 0 ? pageSize : DEFAULT_PAGE_SIZE;
  uint32_t count = pageCount != 0 ? pageCount : DEFAULT_PAGE_COUNT;
  CVIOBufPageCache* cache = new (std::nothrow) CVIOBufPageCache();
  char* dir = copyText(pageDir);
  // Whatever can fail is done before the first member is set, so a failed call leaves the stream
  // uninitialised and may be repeated.
  if (cache == nullptr || (pageDir != nullptr && dir == nullptr) ||
      cache->initialize(HASH_BUCKETS, count, true) != CV_OK) {
    delete cache;
    std::free(dir);
    return CV_OUT_OF_MEMORY;
  }
  m_inner = inner;
  m_pageSize = size;
  m_pageCount = count;
  m_cache = cache;
  m_pageDir = dir;
  m_position = 0;
  m_eof = false;
  return CV_OK;
}

// Returns the cached page or loads and inserts it; null when memory runs out or the load fails.
// The cache owns the page, and a later insert may evict it, so the pointer must be used before the
// next getPage.
CVIOBufPage* CVIOBufferedStream::getPage(uint64_t start) {
  CVIOBufPage* page = m_cache->find(start);
  if (page != nullptr) return page;
  page = new (std::nothrow) CVIOBufPage();
  if (page == nullptr) return nullptr;
  if (page->load(start, m_pageSize, *m_inner, m_pageDir) != CV_OK) {
    delete page;
    return nullptr;
  }
  // No slot is ever locked here, so the insert always finds one (evicting
  // the least recently used page when the cache is full).
  if (!m_cache->insert(start, page)) {
    delete page;
    return nullptr;
  }
  return page;
}

// With 1024-byte pages, reading 1000 bytes at 1500 takes 548 bytes from the page at 1024 and the
// other 452 from the page at 2048.
uint32_t CVIOBufferedStream::read(uint8_t* dest, uint32_t count) {
  if (count == 0) return 0;
  if (m_inner == nullptr || m_position < 0) {
    m_eof = true;
    return 0;
  }
  uint64_t start = (uint64_t)m_position - (uint64_t)m_position % m_pageSize;
  CVIOBufPage* page = getPage(start);
  if (page == nullptr) {
    m_eof = true;
    return 0;
  }
  uint32_t done = page->read(dest, m_position, count);
  if (done == 0) {
    m_eof = true;
    return 0;
  }
  // After a short page the next one yields 0 bytes and ends the loop. A page that cannot be loaded
  // ends it too, and the bytes copied so far still count.
  while (done < count) {
    start += m_pageSize;
    page = getPage(start);
    if (page == nullptr) break;
    uint32_t n = page->read(dest + done, m_position + done, count - done);
    if (n == 0) break;
    done += n;
  }
  m_position += done;
  // A read that ends exactly at the last byte leaves m_eof false; the following read finds nothing
  // and sets it.
  m_eof = done < count;
  return done;
}

uint32_t CVIOBufferedStream::write(const uint8_t* src, uint32_t count) {
  m_eof = false;
  if (m_inner == nullptr || m_position < 0) return 0;
  // Page loads move the inner stream: the bytes go where tell says.
  if (m_inner->seek(m_position, CVIO_SEEK_SET) != CV_OK) return 0;
  // The inner stream may accept fewer bytes than offered; the position and the cached pages follow
  // n, not count.
  uint32_t n = m_inner->write(src, count);
  if (n == 0) return 0;
  uint64_t first = (uint64_t)m_position - (uint64_t)m_position % m_pageSize;
  // Pages that are not cached are skipped, since a later load gets the new bytes from the inner
  // stream. With 1024-byte pages, 100 bytes written at 1000 concern the pages at 0 and 1024.
  for (uint64_t start = first; start < (uint64_t)m_position + n; start += m_pageSize) {
    Corvane::CVIOBufPage* page = m_cache->find(start);
    if (page != nullptr) page->update(m_position, src, n);
  }
  m_position += n;
  return n;
}

CV_STATUS CVIOBufferedStream::seek(int64_t offset, CVIOSeekDir dir) {
  m_eof = false;
  if (m_inner == nullptr) return CV_IO_NOT_INITIALIZED;
  // A relative offset is resolved against m_position because page loads have moved the inner
  // stream elsewhere. A sum outside 64 bits is refused with the position unchanged.
  if (dir == CVIO_SEEK_CUR) {
    if (__builtin_add_overflow(offset, m_position, &offset)) return CV_IO_INVALID_ARGS;
    dir = CVIO_SEEK_SET;
  }
  CV_STATUS s = m_inner->seek(offset, dir);
  // For other directions only the inner stream can tell where the seek ended, so the position is
  // read back from it.
  m_position = m_inner->tell();
  return s;
}

bool CVIOBufferedStream::isOpen() { return m_inner != nullptr && m_inner->isOpen(); }
CV_STATUS CVIOBufferedStream::open() { return m_inner != nullptr ? m_inner->open() : CV_IO_NOT_INITIALIZED; }
CV_STATUS CVIOBufferedStream::close() { return m_inner != nullptr ? m_inner->close() : CV_OK; }
CV_STATUS CVIOBufferedStream::getLastError() {
  return m_inner != nullptr ? m_inner->getLastError() : CV_IO_NOT_INITIALIZED;
}
const char* CVIOBufferedStream::getID() { return m_inner != nullptr ? m_inner->getID() : nullptr; }

// The copy starts at position 0 with an empty cache of the same dimensions; neither position nor
// cached pages are carried over.
CVIOStreamInf* CVIOBufferedStream::duplicate() {
  if (m_inner == nullptr) return nullptr;
  CVIOBufferedStream* d = new (std::nothrow) CVIOBufferedStream();
  if (d == nullptr) return nullptr;
  CVIOStreamInf* inner = m_inner->duplicate();
  // initialize takes inner over only on success, so on failure d does not own it and both are
  // deleted separately without a double delete.
  if (inner == nullptr || d->initialize(inner, m_pageSize, m_pageCount, m_pageDir) != CV_OK) {
    delete inner;
    delete d;
    return nullptr;
  }
  return d;
}

}  // namespace Corvane
