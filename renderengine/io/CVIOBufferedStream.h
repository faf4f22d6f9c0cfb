// A byte stream that serves reads from a cache of fixed-size pages of another
// stream. Decoders read image files in many small scattered requests; the
// local file data source puts this stream in front of its file stream when
// the host asks for a page cache. Pages may also be kept as files in a page
// directory ("page-" and the page's start offset in decimal, the raw bytes),
// so that a later stream on the same directory reads them from there.
//
// Contract: the stream owns its inner stream from a successful initialize
// on; one thread uses it at a time (a duplicate shares nothing but the page
// directory and may go to another thread). A page directory names pages by
// offset only: it must serve one unchanging image. Pages start at exact
// multiples of the page size, whatever the size and however far into the
// stream; a short read from the inner stream is completed before a page is
// taken as shorter than the page size.
#pragma once

#include <cstdint>

#include "foundation/io/CVIOStream.h"
#include "renderengine/cache/CVDataCache.h"

namespace Corvane {

// One page: up to page-size bytes of the inner stream from a start offset.
class CVIOBufPage {
 public:
  CVIOBufPage() {}
  // With a page directory, writes the page file unless it exists already
  // (failures are ignored).
  ~CVIOBufPage();
  CVIOBufPage(const CVIOBufPage&) = delete;
  CVIOBufPage& operator=(const CVIOBufPage&) = delete;

  // Fills the page from its page file when there is one, else from inner at
  // start. 0; 145013 when the buffer cannot be allocated; the inner seek's
  // status when it fails.
  CV_STATUS load(uint64_t start, uint32_t pageSize, CVIOStreamInf& inner, const char* pageDir);
  // Copies up to count valid bytes from position on; 0 when position lies
  // outside the valid bytes.
  uint32_t read(uint8_t* dest, int64_t position, uint32_t count) const;
  // Takes over the bytes written at position that fall inside the page.
  void update(int64_t position, const uint8_t* src, uint32_t count);

  uint32_t dataLength() const { return m_dataLength; }
  uint32_t bufferSize() const { return m_bufferSize; }
  uint64_t start() const { return m_start; }

 private:
  uint32_t m_dataLength = 0;
  uint8_t* m_buffer = nullptr;
  uint32_t m_bufferSize = 0;
  uint64_t m_start = 0;
  char* m_pageDir = nullptr;
};

// Destroys pages (a page may write its file first); a page counts its
// buffer's bytes.
class CVIOBufPageDataOps : public CVDataCacheDataOps<uint64_t, CVIOBufPage*> {
 public:
  uint64_t valueSize(CVIOBufPage* const& page) const { return page->bufferSize(); }
};

class CVIOBufPageCache
    : public CVDataCache<uint64_t, uint32_t, CVIOBufPage*, uint32_t, CVHashTableKeyOps<uint64_t>, CVIOBufPageDataOps> {
};

class CVIOBufferedStream : public CVIOStreamInf {
 public:
  static constexpr uint32_t DEFAULT_PAGE_SIZE = 1024;
  static constexpr uint32_t DEFAULT_PAGE_COUNT = 10;
  static constexpr uint32_t HASH_BUCKETS = 9887;

  CVIOBufferedStream() {}
  ~CVIOBufferedStream() override;
  CVIOBufferedStream(const CVIOBufferedStream&) = delete;
  CVIOBufferedStream& operator=(const CVIOBufferedStream&) = delete;

  bool isEOF() override { return m_eof; }
  bool isOpen() override;
  CV_STATUS open() override;
  CV_STATUS close() override;
  uint32_t read(uint8_t* dest, uint32_t count) override;
  // Writes at the buffered position and refreshes the cached pages it covers.
  uint32_t write(const uint8_t* src, uint32_t count) override;
  CV_STATUS seek(int64_t offset, CVIOSeekDir dir) override;
  int64_t tell() override { return m_position; }
  CVIOStreamInf* duplicate() override;
  CV_STATUS getLastError() override;
  const char* getID() override;

  // Takes inner over, with pages of pageSize bytes (1024 for 0), at most
  // pageCount of them cached (10 for 0) and the page directory when given.
  // 0; 4 when initialised already, 1 for a null inner stream, 8 when the
  // cache cannot be made. On failure inner stays the caller's.
  virtual CV_STATUS initialize(CVIOStreamInf* inner, uint32_t pageSize, uint32_t pageCount, const char* pageDir);

  uint32_t pageSize() const { return m_pageSize; }
  uint32_t pageCount() const { return m_pageCount; }
  const CVIOBufPageCache* pageCache() const { return m_cache; }

 private:
  CVIOBufPage* getPage(uint64_t start);

  uint32_t m_pageSize = 0;
  uint32_t m_pageCount = 0;
  CVIOBufPageCache* m_cache = nullptr;
  CVIOStreamInf* m_inner = nullptr;
  int64_t m_position = 0;
  bool m_eof = true;
  char* m_pageDir = nullptr;
};

}  // namespace Corvane
