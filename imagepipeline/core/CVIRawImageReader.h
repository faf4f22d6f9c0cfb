// Uncompressed pixels in a byte stream: an optional header, the image
// interleaved by pixel, by band or by line, an optional trailer. Used to
// push single pixels through filter chains and to read callers' decode
// buffers as images.
#pragma once

#include <cstdint>
#include <vector>

#include "imagepipeline/core/CVIImageReader.h"

namespace Corvane {

class CVFileSpec;
class CVIOStreamInf;

class CVIRawImageReader : public CVIGeoImageReader {
 public:
  enum Layout : int32_t {
    LAYOUT_PIXEL_INTERLEAVED = 1,  // the samples of a pixel together
    LAYOUT_BAND_SEQUENTIAL = 2,    // one whole plane per band
    LAYOUT_LINE_INTERLEAVED = 3,   // one row of each band in turn
  };

  // A new reader (reference count 1), null when out of memory.
  static CVIRawImageReader* create();

  // Keeps the stream (open, positioned at the image data's start), measures
  // it and closes it again. 50025 when the stream does not hold header,
  // image and trailer exactly (a zero-length stream is not checked); 1 for
  // an unknown layout; 50003 for sizes that cannot describe a stored image
  // (row bytes shorter than a row, negative header or trailer, an extent
  // beyond 64-bit offsets or a row beyond 4 GB); stream statuses pass
  // through.
  CV_STATUS initialize(CVIOStreamInf* stream, const CVIPixel& pixelProps, uint32_t width, uint32_t height,
                       bool useWorldFile);

  CV_STATUS decodeBegin(const CVIScene&) override { return CV_OK; }
  // Reads the part of the strip that lies on the image into the buffer
  // window (opening, seeking and closing the stream once per strip).
  CV_STATUS decodeStrip(CVISceneBuffer& buffer, const CVIScene& strip) override;
  CV_STATUS decodeEnd() override { return CV_OK; }

  // The stored layout, set before initialize; the defaults describe a
  // packed pixel-interleaved image in this machine's byte order.
  void setLayout(int32_t layout) { m_layout = layout; }
  void setHeaderSize(int64_t bytes) { m_headerSize = bytes; }
  void setTrailerSize(int64_t bytes) { m_trailerSize = bytes; }
  // Bytes of one stored row of one band (of all bands when interleaved by
  // pixel); 0 computes the packed size.
  void setRowBytes(uint32_t bytes) { m_rowBytes = bytes; }
  // The byte-order code of needsByteSwap: 1 and 2 native, others swapped.
  void setByteOrder(int32_t order) { m_byteOrder = order; }
  // When set, the reader closes and deletes the stream at its end.
  void setOwnsStream(bool owns) { m_ownsStream = owns; }

  int32_t getLayout() const { return m_layout; }
  int64_t getHeaderSize() const { return m_headerSize; }
  int64_t getTrailerSize() const { return m_trailerSize; }
  // The stored row size in use (after initialize: the computed one when 0
  // was set).
  uint32_t getRowBytes() const { return m_effectiveRowBytes ? m_effectiveRowBytes : m_rowBytes; }
  int32_t getByteOrder() const { return m_byteOrder; }
  int64_t getDataSize() const { return m_dataSize; }
  CVIOStreamInf* getStream() const { return m_stream; }

 protected:
  CVIRawImageReader() {}
  ~CVIRawImageReader() override;
  // Names the source in the input-name tag instead of the stream's ID.
  CV_STATUS setFileSpec(const CVFileSpec& file);

 private:
  CV_STATUS readWindow(CVISceneBuffer& window, int64_t col, int64_t row);

  CVFileSpec* m_fileSpec = nullptr;
  CVIOStreamInf* m_stream = nullptr;
  bool m_ownsStream = false;
  int64_t m_dataSize = 0;
  uint32_t m_rowBytes = 0;           // as configured; 0 = packed
  uint32_t m_effectiveRowBytes = 0;  // what initialize settled on
  int32_t m_layout = LAYOUT_PIXEL_INTERLEAVED;
  int64_t m_headerSize = 0;
  int64_t m_trailerSize = 0;
  int32_t m_byteOrder = 1;
  uint8_t* m_rowBuffer = nullptr;  // one pixel-interleaved row of the image
  std::vector<uint8_t*> m_planes;       // per strip: the window row of each band
  std::vector<uint8_t*> m_rowPointers;
};

}  // namespace Corvane
