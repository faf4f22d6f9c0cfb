// The byte stream every reader and writer of the system goes through, its four
// implementations, the copy/size/format helpers and the big-endian adaptors.
// Other components implement CVIOStreamInf too, so the order of its virtual
// functions is a contract: never reorder or insert.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "foundation/io/CVFilePath.h"
#include "foundation/support/CVStatus.h"

namespace Corvane {

enum CVIOSeekDir : int32_t {
  CVIO_SEEK_SET = 2,  // from the start
  CVIO_SEEK_CUR = 3,  // from the current position
  CVIO_SEEK_END = 4,  // from the end
};

class CVIOStreamInf {
 public:
  virtual ~CVIOStreamInf() {}
  virtual bool isEOF() = 0;
  virtual bool isOpen() = 0;
  virtual CV_STATUS open() = 0;
  virtual CV_STATUS close() = 0;
  virtual uint32_t read(uint8_t* dest, uint32_t count) = 0;
  virtual uint32_t write(const uint8_t* src, uint32_t count) = 0;
  virtual CV_STATUS seek(int64_t offset, CVIOSeekDir dir) = 0;
  virtual int64_t tell() = 0;
  virtual CVIOStreamInf* duplicate() = 0;
  virtual CV_STATUS getLastError() = 0;
  virtual const char* getID() = 0;
};

// A stream over a fixed block of memory; writes never grow it.
class CVIOMemStream : public CVIOStreamInf {
 public:
  static constexpr uint32_t CLOSED_POSITION = 0xFFFFFFFFu;

  CVIOMemStream() {}
  ~CVIOMemStream() override;
  CVIOMemStream(const CVIOMemStream&) = delete;
  CVIOMemStream& operator=(const CVIOMemStream&) = delete;

  bool isEOF() override { return m_eof; }
  bool isOpen() override { return m_open; }
  CV_STATUS open() override;
  CV_STATUS close() override;
  uint32_t read(uint8_t* dest, uint32_t count) override;
  uint32_t write(const uint8_t* src, uint32_t count) override;
  CV_STATUS seek(int64_t offset, CVIOSeekDir dir) override;
  int64_t tell() override { return (int64_t)m_position; }
  CVIOStreamInf* duplicate() override;
  CV_STATUS getLastError() override { return CV_FAILURE; }
  const char* getID() override { return "cv_memstream:"; }

  // Allocates and owns a block of size bytes.
  CV_STATUS initialize(uint32_t size);
  // Wraps the caller's block (never freed here); a null block allocates one.
  CV_STATUS initialize(uint8_t* block, uint32_t size);

  uint8_t* getBlock() const { return m_block; }
  uint32_t getSize() const { return m_size; }

 private:
  void releaseBlock();

  uint8_t* m_block = nullptr;
  uint32_t m_size = 0;
  uint32_t m_position = CLOSED_POSITION;
  bool m_ownsBlock = false;
  bool m_open = false;
  bool m_eof = false;
};

// A growing memory stream holding at most 2^31 - 1 bytes.
class CVIODynamicMemStream : public CVIOStreamInf {
 public:
  typedef void* (*AllocFn)(size_t);
  typedef void (*FreeFn)(void*);
  typedef void* (*ReallocFn)(void*, size_t);
  static constexpr uint32_t CLOSED_POSITION = 0xFFFFFFFFu;
  static constexpr uint64_t MAX_SIZE = 0x7FFFFFFFu;

  CVIODynamicMemStream() {}
  ~CVIODynamicMemStream() override;
  CVIODynamicMemStream(const CVIODynamicMemStream&) = delete;
  CVIODynamicMemStream& operator=(const CVIODynamicMemStream&) = delete;

  bool isEOF() override { return m_eof; }
  bool isOpen() override { return m_open; }
  CV_STATUS open() override;
  CV_STATUS close() override;
  uint32_t read(uint8_t* dest, uint32_t count) override;
  uint32_t write(const uint8_t* src, uint32_t count) override;
  CV_STATUS seek(int64_t offset, CVIOSeekDir dir) override;
  int64_t tell() override;
  CVIOStreamInf* duplicate() override;
  CV_STATUS getLastError() override { return m_lastStatus; }
  const char* getID() override { return "cv_dynamicmemstream:"; }

  // growth must lie in (1, 2].
  CV_STATUS initialize(uint32_t initialSize, float growth);
  // alloc and free are required; realloc may be null.
  CV_STATUS initialize(uint32_t initialSize, AllocFn alloc, FreeFn free, ReallocFn realloc, float growth);
  // Hands the buffer to the caller (free it with the stream's free callback)
  // and closes the stream. Take the length from tell or getStreamSize first.
  CV_STATUS detachBuffer(uint8_t*& out);

  const uint8_t* getBuffer() const { return m_buffer; }
  uint32_t getLength() const { return m_length; }
  uint32_t getCapacity() const { return m_capacity; }

 private:
  bool makeRoom(uint64_t needed);

  uint8_t* m_buffer = nullptr;
  uint32_t m_initialSize = 0;
  uint32_t m_capacity = 0;
  uint32_t m_length = 0;
  uint32_t m_position = CLOSED_POSITION;
  bool m_open = false;
  AllocFn m_alloc = &std::malloc;
  FreeFn m_free = &std::free;
  ReallocFn m_realloc = &std::realloc;
  CV_STATUS m_lastStatus = CV_FAILURE;
  bool m_eof = false;
  float m_growth = 0.0f;
};

// A window [start, end] onto another stream. It keeps no position of its own:
// every operation asks the base, so all users of one base share its position.
class CVIOSubStream : public CVIOStreamInf {
 public:
  CVIOSubStream() {}
  ~CVIOSubStream() override { reset(); }
  CVIOSubStream(const CVIOSubStream&) = delete;
  CVIOSubStream& operator=(const CVIOSubStream&) = delete;

  bool isEOF() override { return m_eof; }
  bool isOpen() override;
  CV_STATUS open() override;
  CV_STATUS close() override;  // closes the base
  uint32_t read(uint8_t* dest, uint32_t count) override;
  uint32_t write(const uint8_t* src, uint32_t count) override;
  CV_STATUS seek(int64_t offset, CVIOSeekDir dir) override;
  int64_t tell() override;
  CVIOStreamInf* duplicate() override;
  CV_STATUS getLastError() override { return CV_FAILURE; }
  const char* getID() override { return "cv_substream:"; }

  // 1 when end < start or start < 0 (the base is then kept but not owned).
  CV_STATUS initialize(CVIOStreamInf* base, int64_t start, int64_t end, bool ownsBase);
  // Closes the base, deletes it when owned and drops it.
  void reset();

  CVIOStreamInf* getBase() const { return m_base; }
  int64_t getStart() const { return m_start; }
  int64_t getEnd() const { return m_end; }

 private:
  CVIOStreamInf* m_base = nullptr;
  bool m_ownsBase = false;
  int64_t m_start = 0;
  int64_t m_end = 0;
  bool m_eof = false;
};

// A stream over a disk file (64-bit positions).
class CVIOFileStream : public CVIOStreamInf {
 public:
  CVIOFileStream() : m_fileSpec(static_cast<CVMutex*>(nullptr)) {}
  ~CVIOFileStream() override;
  CVIOFileStream(const CVIOFileStream&) = delete;
  CVIOFileStream& operator=(const CVIOFileStream&) = delete;

  bool isEOF() override;
  bool isOpen() override { return m_file != nullptr; }
  CV_STATUS open() override;
  CV_STATUS close() override;
  uint32_t read(uint8_t* dest, uint32_t count) override;
  uint32_t write(const uint8_t* src, uint32_t count) override;
  CV_STATUS seek(int64_t offset, CVIOSeekDir dir) override;
  int64_t tell() override;
  CVIOStreamInf* duplicate() override;
  CV_STATUS getLastError() override;
  const char* getID() override;

  // mode is an fopen mode ("rb", "wb", "r+b", ...). Nothing is opened yet.
  CV_STATUS initialize(const CVFileSpec& file, const char* mode);
  // A path in the system code page; 145011 when path or mode is null.
  CV_STATUS initialize(const char* path, const char* mode);

  const CVFileSpec& getFileSpec() const { return m_fileSpec; }
  FILE* getFile() const { return m_file; }

 private:
  enum : int32_t { OP_NONE = 1, OP_READ = 2, OP_WRITE = 3 };
  void release();

  FILE* m_file = nullptr;
  int32_t m_lastOperation = OP_NONE;
  CVFileSpec m_fileSpec;
  char* m_mode = nullptr;
  char* m_id = nullptr;
};

// Helpers.
CV_STATUS copyStream(CVIOStreamInf& dst, CVIOStreamInf& src);
CV_STATUS copyStreamBytes(CVIOStreamInf& dst, CVIOStreamInf& src, uint64_t count);
CVIOFileStream* openFileStream(const CVFileSpec& spec, const char* mode);
CVIOFileStream* openFileStreamForReading(const CVFileSpec& spec);  // "rb"
CVIOFileStream* openFileStreamForWriting(const CVFileSpec& spec);  // "wb"
CV_STATUS closeAndDeleteStream(CVIOStreamInf*& stream);
// Initial size 4096, growth 1.6, open.
CVIODynamicMemStream* openDynamicMemStream();
// 0xFFFFFFFFFFFFFFFF on failure; the position is kept.
uint64_t getStreamSize(CVIOStreamInf& stream);
CVIOStreamInf* duplicateStreamAtPosition(CVIOStreamInf& stream);
// The formatted length written, or -1.
int32_t streamVPrintf(CVIOStreamInf& stream, const char* format, va_list args);

// Big-endian numbers through any stream (most significant byte first). Each
// call is true only when every byte was transferred.
class CVIOBigEndianReader {
 public:
  explicit CVIOBigEndianReader(CVIOStreamInf* stream) : m_stream(stream) {}
  bool readUint8(uint8_t& v);
  bool readUint16(uint16_t& v);
  bool readUint32(uint32_t& v);
  bool readUint64(uint64_t& v);
  bool readUint32Array(uint32_t* values, uint32_t n);
  bool readBytes(void* dest, uint32_t n);
  bool seek(int64_t offset, CVIOSeekDir dir);
  CVIOStreamInf* getStream() const { return m_stream; }

 private:
  CVIOStreamInf* m_stream;
};

class CVIOBigEndianWriter {
 public:
  explicit CVIOBigEndianWriter(CVIOStreamInf* stream) : m_stream(stream) {}
  bool writeUint8(uint8_t v);
  bool writeUint16(uint16_t v);
  bool writeUint32(uint32_t v);
  bool writeUint64(uint64_t v);
  bool writeBytes(const void* src, uint32_t n);
  CVIOStreamInf* getStream() const { return m_stream; }

 private:
  CVIOStreamInf* m_stream;
};

}  // namespace Corvane
