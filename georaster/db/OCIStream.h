// Byte streams over one Oracle BLOB, through its LOB locator and the
// handles of a CVOCIConnection: every byte a codec reads from or writes to a
// stored raster goes through one of them.
//
// - OCIStream ("ocilobstream:") passes each read and write to Oracle at
//   once and can switch on Oracle's LOB buffering (setBuffering), flushing
//   each time a write crosses a window of four LOB chunks or a seek leaves
//   the window.
// - OCIStream2 ("ocilobstream2:") keeps a transfer buffer of 2^n bytes: it
//   fills the buffer with whole-buffer reads, collects writes in it, and
//   moves requests of a buffer or more straight between the caller and
//   Oracle. Exponents outside 0..24 are clamped into that range (24: 16 MB).
//   It keeps the BLOB's length: Oracle is asked when the stream opens its
//   first read, on a seek from the end and whenever a read reaches past the
//   length known, so reads served from the buffer cost no round trip.
//
// LOB mode (initialize): 0, the stream opens the BLOB in Oracle in open and
// closes it in close; 1, it never opens or closes it (each call opens it
// implicitly); 2, initialize opens it once and the destructor closes it.
// Positions are 0-based and 32-bit; Oracle's offsets count from 1.
//
// Calling order: construct, initialize, (OCIStream: setBuffering), open,
// reads, writes and seeks, close, destruction; every call runs while the
// connection is logged on. A short read means the end of the data (isEOF)
// or a failure (getLastError). A stream that owns its locator frees it when
// destroyed, and with it the temporary BLOB it names. Streams never log.
#pragma once

#include "foundation/io/CVIOStream.h"
#include "georaster/db/CVOCIConnection.h"

namespace Corvane {

// What both streams keep of their BLOB, and slot 12, initialize.
class OCILobStreamBase : public CVIOStreamInf {
 public:
  ~OCILobStreamBase() override;
  // connection (not owned), locator, open mode (OCI_LOB_READONLY or
  // OCI_LOB_READWRITE, for OCILobOpen), owns locator, LOB mode.
  virtual CV_STATUS initialize(CVOCIConnection* cnx, OCILobLocator* locator, uint8_t openMode = OCI_LOB_READONLY,
                               bool ownsLocator = false, int32_t lobMode = 1) = 0;
  bool isOpen() override;
  CV_STATUS getLastError() override { return m_lastError; }
  int32_t getLobMode() const { return m_lobMode; }
  OCILobLocator* getLocator() const { return m_locator; }
  bool ownsLocator() const { return m_ownsLocator; }

 protected:
  OCILobStreamBase() {}
  OCISvcCtx* svc() const { return m_cnx ? m_cnx->getSvcCtxH() : nullptr; }
  OCIError* err() const { return m_cnx ? m_cnx->getErrorH() : nullptr; }
  void storeSettings(CVOCIConnection* cnx, OCILobLocator* locator, uint8_t openMode, bool ownsLocator);
  // Steps of initialize both share: LOB mode 2 opens the BLOB; then the
  // mode is stored; 145012 when the BLOB is already open in LOB mode 0.
  CV_STATUS finishInitialize(int32_t lobMode);
  // LOB mode 0: OCILobOpen / OCILobClose (53305 / 53304); else nothing.
  CV_STATUS openInOracle();
  CV_STATUS closeInOracle();
  // The position duplicate hands on: reopens this stream in LOB mode 1 at
  // its position when it was in another mode; false when that fails.
  bool prepareDuplicate();

  CVOCIConnection* m_cnx = nullptr;
  OCILobLocator* m_locator = nullptr;
  uint8_t m_openMode = OCI_LOB_READONLY;
  bool m_ownsLocator = false;
  int32_t m_lobMode = 1;
  CV_STATUS m_lastError = 2;
  bool m_eof = false;
  bool m_open = false;
};

class OCIStream : public OCILobStreamBase {
 public:
  static constexpr uint32_t CLOSED_POSITION = 0xFFFFFFFFu;

  OCIStream() {}
  ~OCIStream() override;
  OCIStream(const OCIStream&) = delete;
  OCIStream& operator=(const OCIStream&) = delete;

  bool isEOF() override { return m_eof; }
  CV_STATUS open() override;
  CV_STATUS close() override;
  uint32_t read(uint8_t* dest, uint32_t count) override;
  uint32_t write(const uint8_t* src, uint32_t count) override;
  CV_STATUS seek(int64_t offset, CVIOSeekDir dir) override;
  int64_t tell() override;
  CVIOStreamInf* duplicate() override;
  const char* getID() override { return "ocilobstream:"; }
  CV_STATUS initialize(CVOCIConnection* cnx, OCILobLocator* locator, uint8_t openMode = OCI_LOB_READONLY,
                       bool ownsLocator = false, int32_t lobMode = 1) override;

  // Oracle's LOB buffering on or off (off flushes first). 53327, 53328.
  CV_STATUS setBuffering(bool on);
  bool isBuffering() const { return m_buffering; }
  uint32_t getWindow() const { return m_window; }

 private:
  CV_STATUS refreshLength();
  sword flush(bool freeBuffer);
  void updateEdge();
  // One Oracle write of n bytes at the position, which (with the recorded
  // length) follows what Oracle took; false, with 53302 recorded, when the
  // call fails or takes nothing.
  bool writeAtPosition(const uint8_t* src, uint32_t n, uint32_t* taken);

  uint32_t m_position = CLOSED_POSITION;
  uint32_t m_length = 0;
  uint32_t m_window = 0;
  bool m_buffering = false;
  bool m_dirty = false;
  bool m_edge = false;
};

class OCIStream2 : public OCILobStreamBase {
 public:
  static constexpr int32_t MAX_EXPONENT = 24;

  explicit OCIStream2(int32_t exponent = 15);
  ~OCIStream2() override;
  OCIStream2(const OCIStream2&) = delete;
  OCIStream2& operator=(const OCIStream2&) = delete;

  bool isEOF() override { return m_eof; }
  CV_STATUS open() override;
  CV_STATUS close() override;
  uint32_t read(uint8_t* dest, uint32_t count) override;
  uint32_t write(const uint8_t* src, uint32_t count) override;
  CV_STATUS seek(int64_t offset, CVIOSeekDir dir) override;
  int64_t tell() override;
  CVIOStreamInf* duplicate() override;
  const char* getID() override { return "ocilobstream2:"; }
  CV_STATUS initialize(CVOCIConnection* cnx, OCILobLocator* locator, uint8_t openMode = OCI_LOB_READONLY,
                       bool ownsLocator = false, int32_t lobMode = 1) override;

  uint32_t getBufferSize() const { return m_bufferSize; }

 private:
  enum Operation : int32_t { NONE = 0, READING = 1, WRITING = 2 };
  int64_t position() const { return m_windowStart + (m_cursor - m_buffer); }
  // The BLOB length as last learnt: asked of Oracle when unknown, when a
  // read reaches past it and on a seek from the end; raised by writes.
  bool learnLength(int64_t* length);
  void lengthAtLeast(int64_t end) {
    if (m_length >= 0 && end > m_length) m_length = end;
  }
  // Sends the bytes written into the buffer and not yet sent; the window
  // start grows by what Oracle took. True when all of them went.
  bool sendPending();
  void releaseBuffer();

  int32_t m_lastOperation = NONE;
  uint8_t* m_buffer = nullptr;
  uint32_t m_bufferSize;
  int64_t m_windowStart = -1;
  uint8_t* m_cursor = nullptr;
  uint8_t* m_writtenEnd = nullptr;
  uint8_t* m_readEnd = nullptr;
  int64_t m_length = -1;
};

}  // namespace Corvane
