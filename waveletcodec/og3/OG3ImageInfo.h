// The record that describes one generation-3 image (geometry, coding
// parameters, extract window) and what is derived from it: the subband table,
// the subblock grid of every subband and the mapping of rectangles between
// resolution levels. Also the file version record and the georeferencing and
// pixel record that an image keeps in a metadata packet.
//
// Subband numbering: a plane set of L levels has 4L + 1 subbands. Subband 0 is
// the coarsest low-pass band; level g = 0 (coarsest) to L - 1 owns subbands
// 4g + 1 (low-pass correction band, the size of the level's low-pass input),
// 4g + 2 (high-pass across columns), 4g + 3 (high-pass across rows) and
// 4g + 4 (high-pass both ways). Subblocks of a subband are numbered row by row.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIDataType.h"
#include "imagepipeline/core/CVIPixel.h"

namespace Corvane {

// ---------------------------------------------------------------------------
// Sample-type and colour-model codes of the container
// ---------------------------------------------------------------------------

// Sample-type codes 1-14: storage bits, precision bits, signedness. Code 0 and
// codes above 14 are unknown (0 bits, unsigned).
uint32_t sampleTypeStorageBits(uint32_t code);
uint32_t sampleTypeStorageBytes(uint32_t code);  // (bits + 7) / 8
uint32_t sampleTypePrecision(uint32_t code);
bool isSignedSampleType(uint32_t code);
// 7 -> 6, 8 -> 5, 15 -> 8, 16 -> 7, 24 -> 13, 31 -> 10, 32 -> 9, 48 -> 14,
// 63 -> 12, 64 -> 11, anything else 0.
uint32_t sampleTypeFromPrecision(uint32_t bits);
// uint8..sint32 <-> codes 5..10; 0 / Invalid for everything else.
uint32_t sampleTypeFromDataType(CVIDataType type);
CVIDataType dataTypeFromSampleType(uint32_t code);
// 1 grayscale, 5 multispectral, 10 RGB, 11 CMYK; Invalid for other codes.
CVIColorSpace colorSpaceFromColorModel(uint32_t code);
uint32_t colorModelFromColorSpace(CVIColorSpace cs);

// ---------------------------------------------------------------------------
// Rectangles and level arithmetic
// ---------------------------------------------------------------------------

// Inclusive pixel rectangle.
struct OG3Rect {
  int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  int32_t width() const { return x1 - x0 + 1; }
  int32_t height() const { return y1 - y0 + 1; }
  bool operator==(const OG3Rect& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
  bool operator!=(const OG3Rect& o) const { return !(*this == o); }
};

// n = 0 copies; otherwise origin scaleDownFloor, size scaleDownCeil.
void scaleRect(int32_t n, const OG3Rect& in, OG3Rect& out);
// The same with plain arithmetic shifts of the origin (left for n < 0).
void scaleRectShift(int32_t n, const OG3Rect& in, OG3Rect& out);
// 1 when inner is not inside outer; else 0 and out = inner scaled by n.
int32_t rectInside(const OG3Rect& inner, const OG3Rect& outer, int32_t n, OG3Rect& out);
// Both sizes scaled down n times; 2020 when n < 0 and a size would overflow.
CV_STATUS dimsAtLevel(int32_t width, int32_t height, int32_t n, int32_t& outWidth, int32_t& outHeight);

// ---------------------------------------------------------------------------
// OG3ImageInfo
// ---------------------------------------------------------------------------

struct OG3SubbandInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t rows = 0;  // subblock rows: ceil(height / S)
  uint16_t cols = 0;  // subblock columns: ceil(width / S)
};

// The five header values that follow the band transform code. Only three
// reach the file; the slots are mapped once here so that every writer and
// reader agrees (the decoder requires slots 0 and 2 to be 0):
//   slot 0: reserved 32-bit value (header offset 34), writer 0
//   slot 1: format code 1-5      (header offset 39), writer 4
//   slot 2: reserved byte        (header offset 38), writer 0
//   slots 3, 4: kept in memory and compared, never stored, writer 0
enum : uint32_t {
  OG3_HV_RESERVED_WORD = 0,
  OG3_HV_FORMAT_CODE = 1,
  OG3_HV_RESERVED_BYTE = 2,
  OG3_HEADER_VALUE_COUNT = 5,
};

class OG3ImageInfo {
 public:
  static constexpr uint8_t MAX_LEVELS = 63;  // 4L + 1 subbands fit one byte
  static constexpr uint8_t DEFAULT_SLOTS = 32;

  // The writer's header values: 0, 4, 0, 0, 0.
  static void defaultHeaderValues(uint32_t values[OG3_HEADER_VALUE_COUNT]);

  // 0 when a record with these parameters can be built: L at most 63, S not
  // 0, width and height below 2^31 and every subband's subblock rows and
  // columns within 16 bits; else 2005. Readers check stored headers with it
  // before constructing.
  static CV_STATUS checkGeometry(uint8_t levels, uint32_t width, uint32_t height, uint16_t blockSize);

  // Stores the fields, sets the region to the whole image, derives the
  // precision and builds the subband table. Throws CVUtilException: 8 when
  // the table cannot be allocated, 2005 when checkGeometry refuses.
  // headerValues may be null for the writer's defaults.
  OG3ImageInfo(uint32_t kind, uint8_t levels, uint32_t width, uint32_t height, uint16_t blockSize,
               uint16_t bands, uint8_t slotsPerBand, uint32_t sampleType, int32_t rangeMin, int32_t rangeMax,
               uint32_t colorModel, uint32_t colorCode2, uint32_t bandTransform,
               const uint32_t* headerValues = nullptr);
  OG3ImageInfo(const OG3ImageInfo& other);
  OG3ImageInfo& operator=(const OG3ImageInfo&) = delete;
  ~OG3ImageInfo();

  // Rebuilds the table from the stored fields; 2012 when out of memory.
  CV_STATUS buildSubbandTable();

  // Stored fields.
  uint32_t kind;
  uint8_t levels;
  uint32_t width, height;
  uint16_t blockSize;
  uint16_t bands;
  uint8_t slotsPerBand;
  uint8_t precision;  // derived from sampleType
  uint32_t sampleType;
  int32_t rangeMin, rangeMax;
  uint32_t colorModel;
  uint32_t colorCode2;
  uint32_t bandTransform;
  uint32_t headerValues[OG3_HEADER_VALUE_COUNT];
  OG3Rect region;          // extract rectangle (valid region)
  int8_t removedLevels = 0;
  uint8_t extract = 0;
  uint8_t locked = 0;
  uint8_t keyWidth = 0;    // 0, 1, 2 or 4 bytes of key index per chunk
  uint32_t distortionRecords = 0;
  uint32_t ordering = 0;   // 1 pipe, 5 subband (from the planeset)
  uint32_t layout = 5;     // 0, 2, 3 (from the planeset)

  uint32_t reservedWord() const { return headerValues[OG3_HV_RESERVED_WORD]; }
  uint32_t formatCode() const { return headerValues[OG3_HV_FORMAT_CODE]; }
  uint32_t reservedByte() const { return headerValues[OG3_HV_RESERVED_BYTE]; }

  // Derived.
  uint8_t subbandCount() const { return m_subbandCount; }
  const OG3SubbandInfo& subband(uint32_t s) const { return m_subbands[s]; }
  uint64_t totalSubblocks() const { return m_totalSubblocks; }
  uint64_t subblocksInSubband(uint32_t s) const {
    return (uint64_t)m_subbands[s].rows * m_subbands[s].cols;
  }

  uint32_t subblockIndex(uint32_t s, uint32_t row, uint32_t col) const { return col + row * m_subbands[s].cols; }
  void subblockRowCol(uint32_t s, uint32_t index, uint16_t& row, uint16_t& col) const;
  void subblockSize(uint32_t s, uint32_t index, uint32_t& w, uint32_t& h) const;
  OG3Rect subblockRect(uint32_t s, uint32_t index) const;

  uint32_t dynamicRangeBits() const;
  static uint32_t maxLevelCount(uint32_t width, uint32_t height);
  // The image's extent at level n; levelFlag counts n from the unextracted
  // image, regionFlag gives the valid region instead of the whole image.
  void rectAtLevel(int32_t n, bool levelFlag, bool regionFlag, OG3Rect& out) const;

  bool equals(const OG3ImageInfo& other) const;

 private:
  uint8_t m_subbandCount = 0;
  std::unique_ptr<OG3SubbandInfo[]> m_subbands;
  uint64_t m_totalSubblocks = 0;
};

// ---------------------------------------------------------------------------
// File version ("ovrm" 3.0.26.x)
// ---------------------------------------------------------------------------

struct OG3FileVersion {
  uint8_t bytes[4] = {3, 0, 26, 116};

  OG3FileVersion() {}
  OG3FileVersion(uint8_t a, uint8_t b, uint8_t c, uint8_t d) : bytes{a, b, c, d} {}
  static OG3FileVersion v113() { return OG3FileVersion(3, 0, 26, 113); }
  static OG3FileVersion v114() { return OG3FileVersion(3, 0, 26, 114); }
  static OG3FileVersion v115() { return OG3FileVersion(3, 0, 26, 115); }

  // 3.0.26 and a revision that is at most 116 as a signed byte.
  static bool isCompatible(const uint8_t v[4]);
  // 8 bytes; 2001 short read, 2006 bad magic or incompatible version.
  CV_STATUS read(CVIOStreamInf& stream);
  // "ovrm" and the four bytes; 2002 on a short write.
  CV_STATUS write(CVIOStreamInf& stream) const;
};

// ---------------------------------------------------------------------------
// Georeferencing and pixel record (metadata kind 3, index 0)
// ---------------------------------------------------------------------------

class OG3GeoPixelRecord {
 public:
  OG3GeoPixelRecord() {}
  // Deep copy; throws CVUtilException(8) when a pixel cannot be copied.
  OG3GeoPixelRecord(const OG3GeoPixelRecord& other);
  OG3GeoPixelRecord& operator=(const OG3GeoPixelRecord&) = delete;

  void clear();
  void setGeo(double ulx, double uly, double lrx, double lry, double xres, double yres);
  // Copies (null clears); 2012 when the copy cannot be allocated.
  CV_STATUS setNoDataPixel(const CVIPixel* p);
  CV_STATUS setBackgroundPixel(const CVIPixel* p);

  CV_STATUS write(CVIOStreamInf& stream) const;
  // 2001 short read, 2005 bad flags or a pixel that the colour model cannot
  // carry, 2012 out of memory.
  CV_STATUS read(CVIOStreamInf& stream, uint32_t colorModel);

  uint8_t geoPresent = 0;
  double geo[6] = {0, 0, 0, 0, 0, 0};  // ulx, uly, lrx, lry, xres, yres (pixel centres)
  std::unique_ptr<CVIPixel> noData;
  std::unique_ptr<CVIPixel> background;
  uint8_t extraPresent = 0;
  uint32_t extraValue = 0;
};

}  // namespace Corvane
