// Byte streams as COM objects. A stream wrapper answers ICVStream and holds
// one CVIOStreamInf, to which every stream operation is passed; its own
// CVIOStreamInf part sits directly behind the ICVStream pointer, so callers
// in other components read the stream through streamOf(ICVStream*). Data
// sources hand out their content this way. The file and memory stream
// classes make their own stream through an initializer interface.
//
// Without a held stream: isEOF true, isOpen false, open and seek 145003,
// close 0, read and write 0 bytes, tell -1, duplicate and getID null.
#pragma once

#include <cstdint>

#include "foundation/com/CVComUnknown.h"
#include "foundation/com/CVInterfaces.h"
#include "foundation/io/CVIOStream.h"

namespace Corvane {

class CVvStreamWrapper : public CVComUnknown, public ICVStream, public CVIOStreamInf {
 public:
  CVvStreamWrapper() {}
  // Takes stream over.
  explicit CVvStreamWrapper(CVIOStreamInf* stream) : m_stream(stream) {}
  ~CVvStreamWrapper() override { delete m_stream; }
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  bool isEOF() override { return m_stream == nullptr || m_stream->isEOF(); }
  bool isOpen() override { return m_stream != nullptr && m_stream->isOpen(); }
  CV_STATUS open() override { return m_stream != nullptr ? m_stream->open() : CV_IO_NOT_INITIALIZED; }
  CV_STATUS close() override { return m_stream != nullptr ? m_stream->close() : CV_OK; }
  uint32_t read(uint8_t* dest, uint32_t count) override { return m_stream != nullptr ? m_stream->read(dest, count) : 0; }
  uint32_t write(const uint8_t* src, uint32_t count) override {
    return m_stream != nullptr ? m_stream->write(src, count) : 0;
  }
  CV_STATUS seek(int64_t offset, CVIOSeekDir dir) override {
    return m_stream != nullptr ? m_stream->seek(offset, dir) : CV_IO_NOT_INITIALIZED;
  }
  int64_t tell() override { return m_stream != nullptr ? m_stream->tell() : -1; }
  CVIOStreamInf* duplicate() override { return m_stream != nullptr ? m_stream->duplicate() : nullptr; }
  // The wrapper's own last error when set, else the held stream's.
  CV_STATUS getLastError() override;
  const char* getID() override { return m_stream != nullptr ? m_stream->getID() : nullptr; }

  // Takes stream over: 0, or 1 (stream stays the caller's) when one is held.
  CV_STATUS setStream(CVIOStreamInf* stream);
  // The own last error becomes 0 with a held stream, else 145003; answered.
  CV_STATUS checkStream();
  CVIOStreamInf* heldStream() const { return m_stream; }

  // A new wrapper of stream (taken over) as ICVStream with one reference;
  // the stream is deleted when the wrapper cannot be made.
  static HRESULT create(CVIOStreamInf* stream, ICVStream** out);

 private:
  CV_STATUS m_lastError = CV_IO_NOT_INITIALIZED;
  CVIOStreamInf* m_stream = nullptr;
};

// CLSID_CVFileStream: a wrapper that makes its own file stream.
class CVvFileStream : public CVvStreamWrapper, public ICVFileStreamInitializer {
 public:
  CVvFileStream() {}
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  HRESULT STDMETHODCALLTYPE InitializeA(const char* path, const char* mode) override;
  HRESULT STDMETHODCALLTYPE InitializeUtf8(const char* path, const char* mode) override;
  HRESULT STDMETHODCALLTYPE InitializeW(const WCHAR* path, const WCHAR* mode) override;

 private:
  HRESULT initializeWith(const CVFileSpec& spec, const char* mode);
};

// CLSID_CVMemStream: a wrapper that makes its own growing memory stream.
class CVvMemStream : public CVvStreamWrapper, public ICVMemStreamInitializer {
 public:
  CVvMemStream() {}
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // Growth factor 2.
  HRESULT STDMETHODCALLTYPE Initialize(uint32_t initialSize) override;
};

}  // namespace Corvane
