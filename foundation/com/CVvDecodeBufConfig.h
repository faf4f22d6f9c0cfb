// The decode request that a caller fills and hands to a content's Decode: a
// scene, the caller's pixel buffer and its pixel layout. The records are
// passed by pointer between components, so their layouts are contract and
// are pinned below.
//
// Layout on x86-64 (pointers are 8 bytes; fields after the buffer pointer
// move as natural alignment requires, the record keeps its 1120 bytes and
// its field order):
//   CVvPixelLayout (1056 bytes, no pointers, as on 32-bit hosts)
//     0 colorSpace, 4 samples, 8 stride, 12 dataType, 16 order,
//     20 alignment, 24 rowBytes, 28 sampleMap[256], 1052 bitsPerSample
//   CVvDecodeBufConfig (1120 bytes)
//     0 x, 8 y, 16 width, 24 height, 32 mag (doubles)
//     40 size (1120), 44 reserved (0)
//     48 buffer (8-byte pointer; 32-bit hosts: 48-51)
//     56 layout (32-bit hosts: 52)
//     1112 state (32-bit hosts: 1108)
//     1116 decoded byte (32-bit hosts: 1112)
//     1117 ownsBuffer: set by alloc, this record's own use of padding,
//          0 in every record that another component filled
//     1118-1119 padding, 0
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/com/CVvCodes.h"
#include "foundation/com/CVvRasterProps.h"

namespace Corvane {

class CVLogger;
class CVIOLogWriterInf;
class CVvNavigator;

// Capability flags of CVvRasterProps: a set bit means the content can serve a
// request that differs from its native form in that respect. The same bits
// name the reasons that check() finds.
enum : uint32_t {
  CVV_CAP_SUBSCENE = 0x1,
  CVV_CAP_OCTAVE_MAG = 0x2,
  CVV_CAP_ANY_MAG = 0x4,
  CVV_CAP_WAVELET = 0x8,  // set by the wavelet decoders, tested nowhere here
  CVV_CAP_BEYOND_IMAGE = 0x20,
  CVV_CAP_COLOR_SPACE = 0x100,
  CVV_CAP_STRIDE = 0x200,
  CVV_CAP_DATA_TYPE = 0x400,
  CVV_CAP_ORDER = 0x800,
  CVV_CAP_SAMPLE_MAP = 0x4000,
  CVV_CAP_BITS = 0x8000,
};

// The quality argument of Decode: what hosts pass; 1 is the trial decode of
// a locked image.
constexpr int32_t CVV_BEST_QUALITY = 2;

// States of a request.
constexpr int32_t CVV_STATE_INITIALIZED = 1;
constexpr int32_t CVV_STATE_DECODED = 3;

constexpr int CVV_MAX_SAMPLES = 256;

struct CVvPixelLayout {
  int32_t colorSpace;  // CVvColorSpace code
  int32_t samples;     // samples per pixel
  int32_t stride;      // sample slots per pixel in a pixel-interleaved buffer
  int32_t dataType;    // CVvDataType code
  int32_t order;       // CVvOrder code
  int32_t alignment;   // rows are padded to a multiple of it (1 or 4)
  int32_t rowBytes;
  // Per sample its byte offset: within the pixel (pixel order), within the
  // row (line order), from the buffer start (band order).
  int32_t sampleMap[CVV_MAX_SAMPLES];
  int32_t bitsPerSample;

  // The sample count that indexes the sample map: samples held to 0..256.
  int sampleCount() const;

  // Positions of the samples (offset / smallest distance from the first
  // sample's offset), one per sample; one sample gives position 0. False
  // when the map cannot describe distinct samples (two samples on one
  // offset, a negative offset, a position above 255): positions then untouched.
  bool getSampleOrder(uint8_t positions[CVV_MAX_SAMPLES]) const;
  // Dense ranks of the samples in buffer order: rank k is the k-th sample
  // met in memory (an RGBX map 0, 1, 3 gives 0, 1, 2; a BGR map gives 2, 1,
  // 0). False, ranks untouched, where getSampleOrder is.
  bool getSampleRanks(uint16_t ranks[CVV_MAX_SAMPLES]) const;
};

static_assert(sizeof(CVvPixelLayout) == 1056, "CVvPixelLayout is 1056 bytes");
static_assert(offsetof(CVvPixelLayout, colorSpace) == 0, "layout");
static_assert(offsetof(CVvPixelLayout, samples) == 4, "layout");
static_assert(offsetof(CVvPixelLayout, stride) == 8, "layout");
static_assert(offsetof(CVvPixelLayout, dataType) == 12, "layout");
static_assert(offsetof(CVvPixelLayout, order) == 16, "layout");
static_assert(offsetof(CVvPixelLayout, alignment) == 20, "layout");
static_assert(offsetof(CVvPixelLayout, rowBytes) == 24, "layout");
static_assert(offsetof(CVvPixelLayout, sampleMap) == 28, "layout");
static_assert(offsetof(CVvPixelLayout, bitsPerSample) == 1052, "layout");

// A scene as the first five doubles of the request: a rectangle in pixels at
// the magnification, and the magnification.
struct CVvSceneRecord {
  double x;
  double y;
  double width;
  double height;
  double mag;
};
static_assert(sizeof(CVvSceneRecord) == 40, "five doubles");

struct CVvDecodeBufConfig {
  double x;       // upper-left, in pixels at the scene's magnification
  double y;
  double width;   // in pixels at that magnification
  double height;
  double mag;     // 1 full resolution, 0.5 half ...
  uint32_t size;  // record size, 1120
  uint32_t reserved;
  uint8_t* buffer;  // the pixels; null when none
  CVvPixelLayout layout;
  int32_t state;
  uint8_t decoded;     // set by a successful decode
  uint8_t ownsBuffer;  // the buffer came from alloc and is freed with the record
  uint8_t padding[2];

  // A reset record (all zero but the size).
  CVvDecodeBufConfig();
  // Copies every field; the copy borrows the buffer (it never frees it) and
  // calls alloc after dealloc, or sets buffer null first, for its own.
  CVvDecodeBufConfig(const CVvDecodeBufConfig& other);
  CVvDecodeBufConfig& operator=(const CVvDecodeBufConfig& other);
  // Frees a buffer that alloc made.
  ~CVvDecodeBufConfig();

  // Zero all 1120 bytes (an own buffer freed first) and set the size.
  void reset();
  // reset, the scene, the layout from the content's properties (display:
  // 8-bit gray or BGR with rows aligned to 4), state 1, then row bytes and
  // sample map.
  void init(const CVvSceneRecord& scene, const CVvRasterProps& props, bool display);
  // init for the scene (0, 0, width, height) at magnification 1.
  void initWholeImage(const CVvRasterProps& props, bool display);
  // init with the navigator's scene in pixels at its magnification, snapped,
  // and its copy of the raster properties.
  void initFromNavigator(const CVvNavigator& navigator, bool display);
  // reset, the scene and a copy of the layout, state 1, then row bytes and
  // the sample map for the layout's own sample positions. False when the
  // given sample map names no valid order (the identity order is used then).
  bool initFromLayout(const CVvSceneRecord& scene, const CVvPixelLayout& layout);

  CVvSceneRecord getScene() const { return {x, y, width, height, mag}; }

  // Setters; each is ignored when the value is unchanged, and otherwise
  // recomputes row bytes and resets the sample map to the identity order.
  void setColorSpace(int32_t colorSpace);  // and the sample count it implies
  void setStride(int32_t stride);          // pixel order only, >= samples
  void setDataType(int32_t dataType);      // caps bits at the type's width
  void setBitsPerSample(int32_t bits);     // at most the integer type's width
  void setOrder(int32_t order);
  void setAlignment(int32_t alignment);    // >= 1, not for band order

  // Bytes of one row of layout at width pixels (rounded to whole pixels);
  // 0 for an unknown order or data type, a negative width, or a row that
  // does not fit 31 bits.
  static int32_t computeRowBytes(const CVvPixelLayout& layout, double width);
  int32_t computeRowBytes() const { return computeRowBytes(layout, width); }
  // Byte offsets of the samples at the given positions (null: 0, 1, 2 ...)
  // for the record's order, width, height and row bytes.
  void setSampleMap(const uint8_t* positions);
  bool getSampleOrder(uint8_t positions[CVV_MAX_SAMPLES]) const { return layout.getSampleOrder(positions); }
  // Rows x row bytes (x samples for band order); 0 for an unknown order.
  uint64_t getBufferSize() const;
  // Allocates the buffer (zero-filled) for the current layout after
  // recomputing row bytes; the sample map is rebuilt for the new row bytes
  // from its positions. Returns the bytes allocated; 0 when a buffer exists
  // already, when the size is 0 (logged at level 4 to writer), when it is
  // above 2^31 - 1 bytes, when the sample map names no valid order, or when
  // memory is short.
  uint64_t alloc(CVIOLogWriterInf* writer = nullptr);
  // Frees an own buffer; a borrowed buffer is only let go. Buffer null.
  void dealloc();

  // Bytes per sample of a data type code.
  static int32_t getSampleSize(int32_t dataType) { return Corvane::getSampleSize(dataType); }
  // buffer + the band's sample-map offset + column x stride x bytes per
  // sample + row x row bytes; null without a buffer or for a band outside
  // the samples.
  uint8_t* computeSamplePtr(int band, int64_t column, int64_t row) const;
  // computeSamplePtr for data types 0, 1, 2 and 10; null for others.
  uint8_t* getSamplePtr(int band, int64_t column, int64_t row) const;
  uint8_t* getBandPtr(int band) const { return getSamplePtr(band, 0, 0); }
  uint8_t* getPixelPtr(int64_t column, int64_t row) const { return getSamplePtr(0, column, row); }

  // At level 7: "<heading> ul:... wh:... mag:... spp:... ...".
  void dump(const char* heading, const CVLogger& logger) const;

  // Compatibility of the request's scene with the content (reasons 0x1, 0x2,
  // 0x4, 0x20).
  uint32_t checkScene(const CVvRasterProps& props, const CVLogger& logger) const;
  // All reasons; a request without a buffer is brought to the native form
  // for every reason found.
  uint32_t check(const CVvPixelLayout& native, const CVvRasterProps& props, const CVLogger& logger);

 private:
  // Row bytes, identity sample map, and BGR for a displayed RGB layout.
  void update(bool display);
};

static_assert(sizeof(void*) == 8, "the offsets below are those of 8-byte pointers");
static_assert(sizeof(CVvDecodeBufConfig) == 1120, "CVvDecodeBufConfig is 1120 bytes");
static_assert(offsetof(CVvDecodeBufConfig, x) == 0, "layout");
static_assert(offsetof(CVvDecodeBufConfig, y) == 8, "layout");
static_assert(offsetof(CVvDecodeBufConfig, width) == 16, "layout");
static_assert(offsetof(CVvDecodeBufConfig, height) == 24, "layout");
static_assert(offsetof(CVvDecodeBufConfig, mag) == 32, "layout");
static_assert(offsetof(CVvDecodeBufConfig, size) == 40, "layout");
static_assert(offsetof(CVvDecodeBufConfig, reserved) == 44, "layout");
static_assert(offsetof(CVvDecodeBufConfig, buffer) == 48, "layout");
static_assert(offsetof(CVvDecodeBufConfig, layout) == 56, "layout");
static_assert(offsetof(CVvDecodeBufConfig, state) == 1112, "layout");
static_assert(offsetof(CVvDecodeBufConfig, decoded) == 1116, "layout");
static_assert(offsetof(CVvDecodeBufConfig, ownsBuffer) == 1117, "layout");

}  // namespace Corvane
