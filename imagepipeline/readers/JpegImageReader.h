// JPEG files as image stages, decoded by libjpeg through the library's own
// byte stream in 4096-byte chunks (the stream is open only while a chunk is
// read). Scanlines decode in order; a strip above the current row restarts
// the decompressor from the file's start.
//
// Debian's libjpeg delivers 8-bit samples only: a 12-bit file is refused by
// libjpeg itself (7252).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/io/CVFilePath.h"
#include "imagepipeline/core/CVIImageReader.h"

struct jpeg_decompress_struct;

namespace Corvane {

class CVIOStreamInf;

enum : CV_STATUS {
  CV_JPEG_NO_FILE = 3,
  CV_JPEG_REWIND = 7011,
  CV_JPEG_OPEN = 7012,
  CV_JPEG_COMPONENTS = 7251,
  CV_JPEG_LIBJPEG = 7252,
  CV_JPEG_BUFFER = 50307,
  CV_JPEG_UNEXPECTED = 50304,
};

class JpegImageReader : public CVIGeoImageReader {
 public:
  static JpegImageReader* create();
  JpegImageReader() {}
  ~JpegImageReader() override;

  CV_STATUS initialize(const CVFileSpec& file, bool useWorldFile);

  CV_STATUS decodeBegin(const CVIScene&) override { return CV_OK; }
  CV_STATUS decodeStrip(CVISceneBuffer& stripBuffer, const CVIScene& stripScene) override;
  CV_STATUS decodeEnd() override { return CV_OK; }

  // libjpeg's last error message.
  const char* getLastMessage() const;

  struct ErrorManager;
  struct Source;

 private:
  // A fresh decompressor when the last one was destroyed by an error, else
  // the running one aborted; then the header is read and decompression
  // started from the file's first byte.
  CV_STATUS restart();
  CV_STATUS readRows(uint32_t count, uint32_t& got);

  CVIOStreamInf* m_stream = nullptr;
  bool m_ownsStream = false;
  uint64_t m_fileSize = 0;
  std::vector<uint8_t> m_rowBuffer;
  std::vector<uint8_t*> m_rowPointers;
  jpeg_decompress_struct* m_decompressor = nullptr;
  ErrorManager* m_errorManager = nullptr;
  bool m_alive = false;  // the decompressor exists (an error destroys it)
  uint32_t m_rowsPerRead = 1;
  uint16_t m_components = 0;
  bool m_invert = false;  // Adobe CMYK stores inverted values
};

}  // namespace Corvane
