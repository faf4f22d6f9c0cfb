// TIFF and GeoTIFF files as image stages: libtiff decodes strips and tiles
// through the library's own byte stream; GeoTIFF tags become metadata and
// geo coordinates through the georeferencing code.
//
// Blocks that a sparse file never wrote (offset and byte count both 0) read
// as zeros. A file whose block tables hold fewer entries than the image has
// blocks is refused at open, and a block that starts at the file's header at
// its read (7014): neither is ever filled from bytes that are not its own.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/io/CVFilePath.h"
#include "imagepipeline/core/CVIImageReader.h"

struct tiff;

namespace Corvane {

class CVIOStreamInf;

enum : CV_STATUS {
  CV_TIFF_OPEN = 7012,           // file cannot be opened
  CV_TIFF_FORMAT = 7014,         // missing colour map, a zero block size or a damaged block table
  CV_TIFF_PHOTOMETRIC = 7339,    // unsupported photometric interpretation
  CV_TIFF_PLANAR = 7340,         // planar configuration other than 1 or 2
  CV_TIFF_BITS = 7341,           // more than 16 bits per sample
  CV_TIFF_SAMPLE_FORMAT = 7346,  // unsupported sample format or bit depth
  CV_TIFF_LIBTIFF = 7349,        // an error reported by libtiff
};

class TIFFXImageReader : public CVIGeoImageReader {
 public:
  static TIFFXImageReader* create();
  TIFFXImageReader() {}
  ~TIFFXImageReader() override;

  CV_STATUS initialize(const CVFileSpec& file, bool useWorldFile);

  bool isSelective() const override { return m_selective; }
  CV_STATUS decodeBegin(const CVIScene& scene) override;
  CV_STATUS decodeStrip(CVISceneBuffer& stripBuffer, const CVIScene& stripScene) override;
  CV_STATUS decodeEnd() override;

  // libtiff's report for this file's handle (called by its error handler).
  void recordLibtiffError(const char* module, const char* text);
  // The pending libtiff error (0 when none) and its text; taking it clears it.
  CV_STATUS takeLibtiffError();
  const std::string& getLastLibtiffMessage() const { return m_lastMessage; }
  CVIOStreamInf* getStream() const { return m_stream; }

 protected:
  int32_t m_geoTiffMode = 3;

 private:
  CV_STATUS decodeBlock(uint32_t index, uint32_t rows, uint8_t*& data);
  CV_STATUS expandBlock(const uint8_t* packed, uint32_t rows, uint8_t* out) const;

  CVFileSpec m_fileSpec;
  bool m_useWorldFileFlag = false;
  struct tiff* m_tiff = nullptr;
  CVIOStreamInf* m_stream = nullptr;
  uint16_t m_compression = 1;
  bool m_tiled = false;
  bool m_interleaved = false;
  uint16_t m_samplesPerPixel = 1;
  uint16_t m_bitsPerSample = 8;
  uint32_t m_blockWidth = 0, m_blockHeight = 0;
  uint32_t m_blocksAcross = 0, m_blocksDown = 0;
  uint8_t* m_blockBuffer = nullptr;
  uint32_t m_blockBufferSize = 0;
  uint32_t m_unpackOffset = 0;

  // Beyond the stored layout: how samples are delivered.
  uint16_t m_photometric = 1;
  bool m_palette = false;        // samples are colour-map indexes
  bool m_paletteRGB = false;     // indexes are expanded to red, green and blue
  bool m_selective = false;
  uint32_t m_packedBytes = 0;    // of one full block as libtiff delivers it
  uint32_t m_packedRowBytes = 0;
  uint8_t* m_packedBuffer = nullptr;  // sub-byte and 12-bit blocks land here first
  CV_STATUS m_pendingError = 0;
  std::string m_lastMessage;
};

// The same reader without GeoTIFF tags.
class TIFFImageReader : public TIFFXImageReader {
 public:
  static TIFFImageReader* create();
  TIFFImageReader() { m_geoTiffMode = 1; }
};

}  // namespace Corvane
