#include "imagepipeline/core/CVIRawImageReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/io/CVFilePath.h"
#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/core/CVISceneBuffer.h"

namespace Corvane {

namespace {

// The status of a stream call that failed: its last error, or a read error
// when the stream reports none (a file stream at its end reports 0).
CV_STATUS streamFailure(CVIOStreamInf* stream) {
  CV_STATUS s = stream->getLastError();
  return s != CV_OK ? s : CV_IMG_FILE_READ;
}

// Pixel-interleaved row (B samples per pixel) into the band planes.
template <class T>
void scatterRow(const uint8_t* src, uint8_t* const* dst, uint32_t bands, uint32_t cols) {
  const T* in = reinterpret_cast<const T*>(src);
  if (bands == 3) {
    T* d0 = reinterpret_cast<T*>(dst[0]);
    T* d1 = reinterpret_cast<T*>(dst[1]);
    T* d2 = reinterpret_cast<T*>(dst[2]);
    for (uint32_t k = 0; k < cols; ++k, in += 3) {
      d0[k] = in[0];
      d1[k] = in[1];
      d2[k] = in[2];
    }
    return;
  }
  for (uint32_t b = 0; b < bands; ++b) {
    T* d = reinterpret_cast<T*>(dst[b]);
    const T* s = in + b;
    for (uint32_t k = 0; k < cols; ++k, s += bands) d[k] = *s;
  }
}

struct U8x1 { uint8_t v; };
struct U8x2 { uint8_t v[2]; };
struct U8x4 { uint8_t v[4]; };
struct U8x8 { uint8_t v[8]; };

}  // namespace

CVIRawImageReader* CVIRawImageReader::create() { return new (std::nothrow) CVIRawImageReader(); }

CVIRawImageReader::~CVIRawImageReader() {
  if (m_ownsStream && m_stream != nullptr) {
    m_stream->close();
    delete m_stream;
  }
  delete m_fileSpec;
  std::free(m_rowBuffer);
}

CV_STATUS CVIRawImageReader::setFileSpec(const CVFileSpec& file) {
  CVFileSpec* copy = new (std::nothrow) CVFileSpec(file);
  if (copy == nullptr || (file.getPath() != nullptr && copy->getPath() == nullptr)) {
    delete copy;
    return CV_OUT_OF_MEMORY;
  }
  delete m_fileSpec;
  m_fileSpec = copy;
  return CV_OK;
}

CV_STATUS CVIRawImageReader::initialize(CVIOStreamInf* stream, const CVIPixel& pixelProps, uint32_t width,
                                        uint32_t height, bool useWorldFile) {
  if (stream == nullptr) return CV_UTIL_NULL_POINTER;
  if (m_ownsStream && m_stream != nullptr && m_stream != stream) {
    m_stream->close();
    delete m_stream;
  }
  m_stream = stream;
  CV_STATUS s = init(useWorldFile);
  if (s != CV_OK) return s;
  if ((s = setPixelProps(pixelProps)) != CV_OK) return s;
  if ((s = setDimensions(width, height)) != CV_OK) return s;
  if ((s = setDefaultGeoCoord()) != CV_OK) return s;

  // A closed stream has no position to measure from; open it (at its start).
  if (!stream->isOpen() && (s = stream->open()) != CV_OK) return s;
  const int64_t position = stream->tell();
  if (position < 0) return streamFailure(stream);
  if ((s = stream->seek(0, CVIO_SEEK_END)) != CV_OK) return s;
  const int64_t end = stream->tell();
  if (end < 0) return streamFailure(stream);
  if ((s = stream->seek(position, CVIO_SEEK_SET)) != CV_OK) return s;
  m_dataSize = end - position;
  if ((s = stream->close()) != CV_OK) return s;

  const char* name = m_fileSpec != nullptr ? m_fileSpec->getPath() : stream->getID();
  CVIMetadataWriteAccessor tags(metadataDatabase());
  if (name != nullptr && (s = tags.setInputName(name)) != CV_OK) return s;

  // Every size below comes from the caller's description of outside data:
  // checked in 64 bits before it sizes a buffer or a seek.
  const uint64_t bands = pixelProps.getNumBands();
  const uint64_t sampleBytes = (uint64_t)pixelProps.getMaxBytesPerSample();
  if (bands == 0 || sampleBytes == 0) return CV_IMG_INVALID_ARGUMENT;
  if (m_headerSize < 0 || m_trailerSize < 0) return CV_IMG_INVALID_ARGUMENT;
  uint64_t packed;  // bytes of one stored row without padding
  switch (m_layout) {
    case LAYOUT_PIXEL_INTERLEAVED: packed = (uint64_t)pixelProps.getNumBytes() * width; break;
    case LAYOUT_BAND_SEQUENTIAL:
    case LAYOUT_LINE_INTERLEAVED: packed = sampleBytes * width; break;
    default: return CV_FAILURE;
  }
  if (packed > UINT32_MAX) return CV_IMG_INVALID_ARGUMENT;
  // A row shorter than its pixels would make rows overlap and overrun the
  // row buffer.
  if (m_rowBytes != 0 && m_rowBytes < packed) return CV_IMG_INVALID_ARGUMENT;
  const uint64_t rowBytes = m_rowBytes != 0 ? m_rowBytes : packed;
  m_effectiveRowBytes = (uint32_t)rowBytes;

  uint64_t expected = 0, total = 0;
  bool overflow = __builtin_mul_overflow(rowBytes, (uint64_t)height, &expected);
  if (m_layout != LAYOUT_PIXEL_INTERLEAVED) overflow |= __builtin_mul_overflow(expected, bands, &expected);
  overflow |= __builtin_add_overflow(expected, (uint64_t)m_headerSize, &total);
  overflow |= __builtin_add_overflow(total, (uint64_t)m_trailerSize, &total);
  // Every seek offset lies below the total, so it is the one bound to check.
  if (overflow || total > (uint64_t)INT64_MAX) return CV_IMG_INVALID_ARGUMENT;
  if (m_dataSize != 0) {
    if (total != (uint64_t)m_dataSize) return CV_IMG_DATA_SIZE_MISMATCH;
    if ((s = tags.setInputFileSize((double)m_dataSize)) != CV_OK) return s;
  }

  try {
    m_planes.assign(bands, nullptr);
    m_rowPointers.assign(bands, nullptr);
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  std::free(m_rowBuffer);
  m_rowBuffer = nullptr;
  if (m_layout == LAYOUT_PIXEL_INTERLEAVED && packed != 0) {
    m_rowBuffer = static_cast<uint8_t*>(std::malloc((size_t)packed));
    if (m_rowBuffer == nullptr) return CV_OUT_OF_MEMORY;
  }
  return CV_OK;
}

CV_STATUS CVIRawImageReader::decodeStrip(CVISceneBuffer& buffer, const CVIScene& strip) {
  const CVIPixel& props = getPixelProps();
  const uint32_t bands = props.getNumBands();
  if (m_stream == nullptr || m_planes.size() != bands) return CV_IO_NOT_INITIALIZED;
  const uint32_t sampleBytes = (uint32_t)props.getMaxBytesPerSample();
  if (m_layout == LAYOUT_PIXEL_INTERLEAVED) {
    switch (props.getDataType()) {
      case CVIDataType::Uint8: case CVIDataType::Sint8:
      case CVIDataType::Uint16: case CVIDataType::Sint16:
      case CVIDataType::Uint32: case CVIDataType::Sint32: case CVIDataType::Float32:
      case CVIDataType::Float64: case CVIDataType::Uint64: case CVIDataType::Sint64: break;
      default: return CV_IMG_UNSUPPORTED_DATA_TYPE;
    }
  } else if (m_layout != LAYOUT_BAND_SEQUENTIAL && m_layout != LAYOUT_LINE_INTERLEAVED) {
    return CV_FAILURE;
  }
  // The buffer must hold this image's samples band for band.
  if (buffer.getNumBands() != bands) return CV_IMG_BAND_COUNT_MISMATCH;
  for (uint16_t b = 0; b < bands; ++b)
    if ((uint32_t)buffer.getBandBytes((uint16_t)b) != sampleBytes) return CV_IMG_DATA_TYPE_MISMATCH;

  // Only the part on the image is read: a validated scene may still reach
  // a pixel past the edge through the rounding of its far edge.
  const int64_t c = strip.getCol(), r = strip.getRow();
  const int64_t c0 = std::max<int64_t>(c, 0), r0 = std::max<int64_t>(r, 0);
  const int64_t c1 = std::min<int64_t>(c + strip.getNumCols(), getWidth());
  const int64_t r1 = std::min<int64_t>(r + strip.getNumRows(), getHeight());
  if (c1 <= c0 || r1 <= r0) return CV_OK;
  if (c1 - c > (int64_t)buffer.getNumCols() || r1 - r > (int64_t)buffer.getNumRows())
    return CV_IMG_SCENE_BUFFER_SIZE;

  CV_STATUS s;
  try {
    CVISceneBuffer window(buffer, (uint32_t)(c0 - c), (uint32_t)(r0 - r), (uint32_t)(c1 - c0), (uint32_t)(r1 - r0));
    if ((s = m_stream->open()) != CV_OK) return s;
    s = readWindow(window, c0, r0);
    // Closed on every path, or the next strip could not open it again.
    CV_STATUS closed = m_stream->close();
    if (s == CV_OK) s = closed;
    if (s == CV_OK && sampleBytes > 1 && needsByteSwap(props.getSample(0).getDataType(), m_byteOrder))
      s = window.byteSwap();
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  return s;
}

// The window's rows from the stream, the window's first pixel being image
// column col, row row. Offsets stay below the extent checked at
// initialisation.
CV_STATUS CVIRawImageReader::readWindow(CVISceneBuffer& window, int64_t col, int64_t row) {
  CVIOStreamInf* const stream = m_stream;
  const uint32_t bands = window.getNumBands();
  const uint32_t S = (uint32_t)getPixelProps().getMaxBytesPerSample();
  const int64_t R = getRowBytes();
  const int64_t H = m_headerSize;
  const uint32_t cols = window.getNumCols(), rows = window.getNumRows();
  const size_t planeRow = (size_t)window.getTotalNumCols() * S;  // between window rows
  uint8_t** const planes = m_planes.data();
  for (uint32_t b = 0; b < bands; ++b) planes[b] = static_cast<uint8_t*>(window.getWindowBandData((uint16_t)b));
  CV_STATUS s;

  if (m_layout == LAYOUT_PIXEL_INTERLEAVED) {
    const uint32_t rowLen = cols * S * bands;
    const int64_t skip = R - (int64_t)rowLen;
    if ((s = stream->seek(H + R * row + (int64_t)S * bands * col, CVIO_SEEK_SET)) != CV_OK) return s;
    uint8_t** const rowPtr = m_rowPointers.data();
    for (uint32_t y = 0; y < rows; ++y) {
      if (y > 0 && skip != 0 && (s = stream->seek(skip, CVIO_SEEK_CUR)) != CV_OK) return s;
      for (uint32_t b = 0; b < bands; ++b) rowPtr[b] = planes[b] + y * planeRow;
      if (bands == 1) {  // already in plane order
        if (stream->read(rowPtr[0], rowLen) != rowLen) return streamFailure(stream);
        continue;
      }
      if (stream->read(m_rowBuffer, rowLen) != rowLen) return streamFailure(stream);
      switch (S) {
        case 1: scatterRow<U8x1>(m_rowBuffer, rowPtr, bands, cols); break;
        case 2: scatterRow<U8x2>(m_rowBuffer, rowPtr, bands, cols); break;
        case 4: scatterRow<U8x4>(m_rowBuffer, rowPtr, bands, cols); break;
        default: scatterRow<U8x8>(m_rowBuffer, rowPtr, bands, cols); break;
      }
    }
    return CV_OK;
  }

  const uint32_t rowLen = cols * S;
  const int64_t skip = R - (int64_t)rowLen;
  if (m_layout == LAYOUT_BAND_SEQUENTIAL) {
    const int64_t plane = R * (int64_t)getHeight();
    for (uint32_t b = 0; b < bands; ++b) {
      if ((s = stream->seek(H + b * plane + R * row + (int64_t)S * col, CVIO_SEEK_SET)) != CV_OK) return s;
      for (uint32_t y = 0; y < rows; ++y) {
        if (y > 0 && skip != 0 && (s = stream->seek(skip, CVIO_SEEK_CUR)) != CV_OK) return s;
        if (stream->read(planes[b] + y * planeRow, rowLen) != rowLen) return streamFailure(stream);
      }
    }
    return CV_OK;
  }

  // Interleaved by line.
  if ((s = stream->seek(H + (int64_t)bands * R * row + (int64_t)S * col, CVIO_SEEK_SET)) != CV_OK) return s;
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t b = 0; b < bands; ++b) {
      if ((y > 0 || b > 0) && skip != 0 && (s = stream->seek(skip, CVIO_SEEK_CUR)) != CV_OK) return s;
      if (stream->read(planes[b] + y * planeRow, rowLen) != rowLen) return streamFailure(stream);
    }
  }
  return CV_OK;
}

}  // namespace Corvane
