/*
 * Builds, adjusts and measures a decode request: its scene, pixel layout, sample map and buffer.
 * The init functions reset the record and copy in a scene and a layout; the setters change layout
 * fields and go through update, which computes row bytes before the sample map because band
 * offsets are built from row bytes. alloc turns the finished layout into a zeroed buffer, and
 * sample pointers then follow from map, stride and row bytes. check compares a request with a
 * content's native layout and, while the request has no buffer, uses the same setters to adapt it.
 */
#include "foundation/com/CVvDecodeBufConfig.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/com/CVvNavigator.h"
#include "foundation/support/CVLogger.h"

namespace Corvane {

namespace {

constexpr int32_t kCsRGB = 0, kCsCMYK = 2, kCsGray = 3, kCsRGBK = 4, kCsYIQ = 10, kCsYIQK = 11, kCsMulti = 3000;
constexpr int64_t kMaxBytes = 0x7FFFFFFF;  // interleaving steps are int32 byte counts

// floor(v + 0.5) as a whole count: 0 for a negative or non-finite value and
// held at the int32 range.
int64_t wholePixels(double v) {
  const double r = std::floor(v + 0.5);
  // The negated comparison also catches NaN, for which every comparison is false. 0.4 gives 0 and
  // 2.5 gives 3.
  if (!(r > 0.0)) return 0;
  // The cap must precede the cast, because converting a double outside the int64 range is
  // undefined. Positive infinity ends here too.
  if (r > 2147483647.0) return 2147483647;
  return (int64_t)r;
}

// The sample count a colour space implies; 0 when the content says it.
int32_t impliedSamples(int32_t colorSpace) {
  switch (colorSpace) {
    case kCsRGB:
    case kCsYIQ:
      return 3;
    case kCsCMYK:
    case kCsRGBK:
    case kCsYIQK:
      return 4;
    case kCsGray:
      return 1;
    default:
      return 0;
  }
}

bool isIntegerType(int32_t dataType) { return dataType == 0 || dataType == 1 || dataType == 2 || dataType == 3; }
// Meaningful only for codes that isIntegerType accepts, so callers test that first; 16 then stands
// for codes 2 and 3.
int32_t integerBits(int32_t dataType) { return dataType <= 1 ? 8 : 16; }

// Saturates instead of wrapping, so an oversized offset cannot turn into a small or negative one.
int32_t toInt32(int64_t v) { return v > kMaxBytes ? (int32_t)kMaxBytes : (v < -kMaxBytes ? (int32_t)-kMaxBytes : (int32_t)v); }

}  // namespace

// ---------------------------------------------------------------------------
// Pixel layout
// ---------------------------------------------------------------------------

int CVvPixelLayout::sampleCount() const {
  // Loops over sampleMap and the 256-entry position arrays use this bounded count instead of the
  // raw field, which a caller may have filled with anything.
  if (samples < 0) return 0;
  return samples > CVV_MAX_SAMPLES ? CVV_MAX_SAMPLES : samples;
}

// Works from the offsets alone, without order, data type or width. A 16-bit RGB map 0, 2, 4 has
// step 2 and gives 0, 1, 2; a line-order map 0, 100, 200 has step 100 and gives the same.
bool CVvPixelLayout::getSampleOrder(uint8_t positions[CVV_MAX_SAMPLES]) const {
  const int n = sampleCount();
  // There is no second offset to derive a step from. Zero samples succeed with nothing written, so
  // callers may read only as many positions as there are samples.
  if (n <= 1) {
    if (n == 1) {
      if (sampleMap[0] < 0) return false;
      positions[0] = 0;
    }
    return true;
  }
  int64_t step = 0;
  for (int i = 0; i < n; ++i) {
    if (sampleMap[i] < 0) return false;
    if (i == 0) continue;
    // Distances are taken from sample 0 only. Two later samples on one offset are caught by seen
    // below: 0, 1, 1 passes here and fails there.
    const int64_t d = std::llabs((int64_t)sampleMap[i] - sampleMap[0]);
    if (d == 0) return false;  // two samples on one offset
    if (step == 0 || d < step) step = d;
  }
  uint8_t found[CVV_MAX_SAMPLES];
  bool seen[CVV_MAX_SAMPLES] = {};
  for (int i = 0; i < n; ++i) {
    // With two or more samples the step is at least 1 by now. The division truncates, so a map 0,
    // 2, 3 gives 0, 1, 1 and is refused as a repeat. The range test must come first, as p indexes
    // seen.
    const int64_t p = sampleMap[i] / step;
    if (p >= CVV_MAX_SAMPLES || seen[p]) return false;
    seen[p] = true;
    found[i] = (uint8_t)p;
  }
  // Copied out only after every sample has passed, which is what leaves the caller's array
  // untouched on failure.
  std::memcpy(positions, found, (size_t)n);
  return true;
}

// Each rank counts the samples at smaller positions. Positions are distinct, so ranks have no gaps
// or repeats: 4, 0, 2 gives 2, 0, 1.
bool CVvPixelLayout::getSampleRanks(uint16_t ranks[CVV_MAX_SAMPLES]) const {
  const int n = sampleCount();
  uint8_t positions[CVV_MAX_SAMPLES];
  if (!getSampleOrder(positions)) return false;
  for (int i = 0; i < n; ++i) {
    uint16_t rank = 0;
    for (int j = 0; j < n; ++j)
      if (positions[j] < positions[i]) ++rank;
    ranks[i] = rank;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Record life
// ---------------------------------------------------------------------------

CVvDecodeBufConfig::CVvDecodeBufConfig() {
  // Also clears the padding and the unused map entries, and leaves buffer null and ownsBuffer 0,
  // which dealloc relies on later.
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  size = sizeof(CVvDecodeBufConfig);
}

CVvDecodeBufConfig::CVvDecodeBufConfig(const CVvDecodeBufConfig& other) {
  std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(*this));
  // Only the source may free the shared buffer; two owners would free it twice. The copied pointer
  // is valid only while the source keeps its buffer.
  ownsBuffer = 0;
}

CVvDecodeBufConfig& CVvDecodeBufConfig::operator=(const CVvDecodeBufConfig& other) {
  // Without this exit, self-assignment would free the buffer and lose the pointer.
  if (this == &other) return *this;
  // An own buffer has to go before the copy overwrites the pointer to it.
  dealloc();
  std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(*this));
  ownsBuffer = 0;
  return *this;
}

CVvDecodeBufConfig::~CVvDecodeBufConfig() { dealloc(); }

void CVvDecodeBufConfig::reset() {
  // Must precede the memset, which wipes the pointer and the ownership flag.
  dealloc();
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  size = sizeof(CVvDecodeBufConfig);
}

void CVvDecodeBufConfig::init(const CVvSceneRecord& scene, const CVvRasterProps& props, bool display) {
  reset();
  x = scene.x;
  y = scene.y;
  width = scene.width;
  height = scene.height;
  mag = scene.mag;
  CVvPixelLayout& l = layout;
  // Multi-channel content with a single sample is displayed as gray too.
  const bool gray = props.colorSpace == kCsGray || (props.colorSpace == kCsMulti && props.samples == 1);
  if (display) {
    l.colorSpace = gray ? kCsGray : kCsRGB;
    l.samples = gray ? 1 : 3;
    l.dataType = engineDataTypeCode(CVvDataType::Uint8);
    l.alignment = 4;
    l.bitsPerSample = 8;
  } else {
    l.colorSpace = props.colorSpace;
    const int32_t implied = impliedSamples(props.colorSpace);
    // The count implied by the colour space wins over the content's own; props.samples counts only
    // where nothing is implied, as for kCsMulti.
    l.samples = implied ? implied : props.samples;
    // Content with 12 bits gets a 16-bit type, while bitsPerSample stays 12.
    l.dataType = engineDataTypeCode(props.bitsPerSample <= 8 ? CVvDataType::Uint8 : CVvDataType::Uint16);
    l.alignment = 1;
    l.bitsPerSample = props.bitsPerSample;
  }
  l.stride = l.samples;
  l.order = engineOrderCode(CVvOrder::Pixel);
  state = CVV_STATE_INITIALIZED;
  // Comes last because row bytes and map depend on the width and the layout fields set above.
  update(display);
}

void CVvDecodeBufConfig::initWholeImage(const CVvRasterProps& props, bool display) {
  init({0.0, 0.0, (double)props.width, (double)props.height, 1.0}, props, display);
}

void CVvDecodeBufConfig::initFromNavigator(const CVvNavigator& navigator, bool display) {
  CVvSceneRecord scene;
  navigator.getScene(scene, CVV_SPACE_MAG, true);
  init(scene, navigator.getProps(), display);
}

bool CVvDecodeBufConfig::initFromLayout(const CVvSceneRecord& scene, const CVvPixelLayout& from) {
  // Positions are carried over rather than byte offsets, since the new scene may have another
  // width. An 8-bit line-order map 0, 100, 200 made for width 100 becomes 0, 50, 100 at width 50.
  uint8_t positions[CVV_MAX_SAMPLES];
  const bool valid = from.getSampleOrder(positions);
  reset();
  x = scene.x;
  y = scene.y;
  width = scene.width;
  height = scene.height;
  mag = scene.mag;
  layout = from;
  state = CVV_STATE_INITIALIZED;
  // Replaces the row bytes copied with the layout, and must precede setSampleMap, which uses them
  // in band order.
  layout.rowBytes = computeRowBytes();
  setSampleMap(valid ? positions : nullptr);
  return valid;
}

void CVvDecodeBufConfig::update(bool display) {
  layout.rowBytes = computeRowBytes();
  setSampleMap(nullptr);
  // Swaps the first and third samples; further samples keep their own positions. The setters pass
  // false, so changing a field after a display init turns positions 2, 1, 0 back into 0, 1, 2.
  if (display && layout.colorSpace == kCsRGB && layout.sampleCount() >= 3) {
    const uint8_t bgr[3] = {2, 1, 0};
    uint8_t positions[CVV_MAX_SAMPLES];
    for (int i = 0; i < CVV_MAX_SAMPLES; ++i) positions[i] = (uint8_t)i;
    std::memcpy(positions, bgr, 3);
    setSampleMap(positions);
  }
}

// ---------------------------------------------------------------------------
// Setters
// ---------------------------------------------------------------------------

void CVvDecodeBufConfig::setColorSpace(int32_t colorSpace) {
  if (colorSpace == layout.colorSpace) return;
  layout.colorSpace = colorSpace;
  // In pixel order, going from gray with stride 1 to RGB sets samples to 3, and setStride(3) then
  // refreshes row bytes and map.
  const int32_t implied = impliedSamples(colorSpace);
  if (implied) layout.samples = implied;
  setStride(layout.samples);
}

void CVvDecodeBufConfig::setStride(int32_t stride) {
  // A stride below the sample count would make neighbouring pixels overlap. A larger one leaves
  // unused slots, such as 3 samples at stride 4.
  if (stride == layout.stride || layout.order != engineOrderCode(CVvOrder::Pixel) || stride < layout.samples) return;
  layout.stride = stride;
  update(false);
}

void CVvDecodeBufConfig::setDataType(int32_t dataType) {
  if (dataType == layout.dataType) return;
  layout.dataType = dataType;
  // Narrowing from a 16-bit to an 8-bit type lowers 12 bits to 8; widening leaves the bits as they
  // are.
  if (isIntegerType(dataType) && layout.bitsPerSample > integerBits(dataType))
    layout.bitsPerSample = integerBits(dataType);
  update(false);
}

void CVvDecodeBufConfig::setBitsPerSample(int32_t bits) {
  if (bits == layout.bitsPerSample) return;
  // Too many bits are ignored, not clamped, so a wider data type has to be set before its bits.
  if (isIntegerType(layout.dataType) && bits > integerBits(layout.dataType)) return;
  layout.bitsPerSample = bits;
  update(false);
}

void CVvDecodeBufConfig::setOrder(int32_t order) {
  if (order == layout.order) return;
  layout.order = order;
  if (layout.samples <= 1) return;
  if (order == engineOrderCode(CVvOrder::Line)) {
    // A band's samples are adjacent within a row here, and computeSamplePtr multiplies the column
    // by the stride.
    layout.stride = 1;
  } else if (order == engineOrderCode(CVvOrder::Band)) {
    layout.stride = 1;
    layout.alignment = 1;
  } else if (order == engineOrderCode(CVvOrder::Pixel)) {
    // Coming from line or band order the stride is 1; three samples need at least 3.
    if (layout.stride < layout.samples) layout.stride = layout.samples;
  }
  update(false);
}

void CVvDecodeBufConfig::setAlignment(int32_t alignment) {
  if (alignment == layout.alignment || alignment < 1 || layout.order == engineOrderCode(CVvOrder::Band)) return;
  layout.alignment = alignment;
  update(false);
}

// ---------------------------------------------------------------------------
// Sizes and the sample map
// ---------------------------------------------------------------------------

int32_t CVvDecodeBufConfig::computeRowBytes(const CVvPixelLayout& l, double width) {
  const int64_t W = wholePixels(width);
  const int64_t s = getSampleSize(l.dataType);
  int64_t bytes;
  switch (l.order) {
    case 0:
      // Counts slots, not samples: 100 pixels of 8-bit data at stride 4 take 400 bytes even with 3
      // samples.
      bytes = s * W * (l.stride > 0 ? l.stride : 0);
      break;
    case 1:
      bytes = s * W * l.sampleCount();
      break;
    case 2:
      bytes = s * W;  // planes are not padded
      return bytes > kMaxBytes ? 0 : (int32_t)bytes;
    default:
      return 0;
  }
  // Rounds up to the next multiple: 101 pixels of 8-bit RGB take 303 bytes, and alignment 4 makes
  // that (303 + 3) / 4 * 4 = 304.
  if (l.alignment > 1) bytes = (bytes + l.alignment - 1) / l.alignment * l.alignment;
  // A row over the limit yields 0, which makes getBufferSize return 0 and alloc refuse.
  return bytes > kMaxBytes ? 0 : (int32_t)bytes;
}

// For 8-bit RGB at 100 x 50 without padding, positions 0, 1, 2 give 0, 1, 2 in pixel order, 0,
// 100, 200 in line order and 0, 5000, 10000 in band order. A non-null positions needs one entry
// per sample; map entries past the sample count stay unchanged.
void CVvDecodeBufConfig::setSampleMap(const uint8_t* positions) {
  const int n = layout.sampleCount();
  const int64_t s = getSampleSize(layout.dataType);
  const int64_t W = wholePixels(width), H = wholePixels(height);
  for (int i = 0; i < n; ++i) {
    const int64_t p = positions ? positions[i] : i;
    int64_t offset = 0;
    switch (layout.order) {
      case 0:
        offset = s * p;
        break;
      case 1:
        // Uses the unpadded run of one sample; row padding follows the last sample's run.
        offset = W * s * p;
        break;
      case 2:
        // Reads the stored row bytes, so these must be up to date before the call.
        offset = H * (int64_t)layout.rowBytes * p;
        break;
      default:
        break;
    }
    // Too large a map belongs to a buffer that alloc refuses.
    layout.sampleMap[i] = toInt32(offset);
  }
}

// Uses the stored row bytes without recomputing them. In line order a row already holds all
// samples; in band order it holds one, hence the factor.
uint64_t CVvDecodeBufConfig::getBufferSize() const {
  const int64_t H = wholePixels(height);
  const int64_t rb = layout.rowBytes > 0 ? layout.rowBytes : 0;
  switch (layout.order) {
    case 0:
    case 1:
      return (uint64_t)(H * rb);
    case 2:
      return (uint64_t)(H * rb) * (uint64_t)layout.sampleCount();
    default:
      return 0;
  }
}

uint64_t CVvDecodeBufConfig::alloc(CVIOLogWriterInf* writer) {
  // A borrowed buffer counts as well; dealloc has to let go of it first.
  if (buffer != nullptr) return 0;
  uint8_t positions[CVV_MAX_SAMPLES];
  CVLogger logger(writer);
  // Read before setSampleMap rewrites the map, so the order survives a width changed since: 8-bit
  // line offsets 0, 100, 200 become 0, 120, 240 at width 120.
  if (!layout.getSampleOrder(positions)) {
    logger.error("CVvDecodeBufConfig::alloc() refused a sample map without distinct sample positions");
    return 0;
  }
  layout.rowBytes = computeRowBytes();
  const uint64_t bytes = getBufferSize();
  if (bytes == 0) {
    logger.log(CV_LOG_WARNING, "attempt to allocate 0 bytes in CVvDecodeBufConfig::alloc()");
    return 0;
  }
  // Within this limit the offsets of the map fit int32 and are not clipped by toInt32.
  if (bytes > (uint64_t)kMaxBytes) {
    logger.error("CVvDecodeBufConfig::alloc() refused %llu bytes (more than 2 GB)", (unsigned long long)bytes);
    return 0;
  }
  // Pairs with free in dealloc. Zero filling also gives row padding and unused slots a defined
  // value.
  buffer = static_cast<uint8_t*>(std::calloc(1, (size_t)bytes));
  if (buffer == nullptr) return 0;
  ownsBuffer = 1;
  setSampleMap(positions);
  return bytes;
}

void CVvDecodeBufConfig::dealloc() {
  // Clearing both fields afterwards makes a repeated call harmless; scene and layout are kept.
  if (buffer != nullptr && ownsBuffer) std::free(buffer);
  buffer = nullptr;
  ownsBuffer = 0;
}

// Only buffer and band are checked, so column and row must lie inside the image. With an 8-bit BGR
// map, stride 3 and 304 row bytes, band 0 at column 5, row 2 is at 2 + 15 + 608 = 625.
uint8_t* CVvDecodeBufConfig::computeSamplePtr(int band, int64_t column, int64_t row) const {
  if (buffer == nullptr || band < 0 || band >= layout.sampleCount()) return nullptr;
  const int64_t s = getSampleSize(layout.dataType);
  return buffer + layout.sampleMap[band] + column * layout.stride * s + row * (int64_t)layout.rowBytes;
}

uint8_t* CVvDecodeBufConfig::getSamplePtr(int band, int64_t column, int64_t row) const {
  switch (layout.dataType) {
    case 0:
    case 1:
    case 2:
    case 10:
      return computeSamplePtr(band, column, row);
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Logging and compatibility
// ---------------------------------------------------------------------------

void CVvDecodeBufConfig::dump(const char* heading, const CVLogger& logger) const {
  CVIOLogWriterInf* writer = logger.writer();
  // Tested before formatting, so no text is built when debug output is off.
  if (writer == nullptr || writer->getLevel() < CV_LOG_DEBUG) return;
  char text[512];
  std::snprintf(text, sizeof text,
                "ul:%f,%f wh:%f,%f mag:%f spp:%d stride:%d type:%d order:%d align:%d rowbytes:%d smap:%d,%d,%d bps:%d",
                x, y, width, height, mag, layout.samples, layout.stride, layout.dataType, layout.order,
                layout.alignment, layout.rowBytes, layout.sampleMap[0], layout.sampleMap[1], layout.sampleMap[2],
                layout.bitsPerSample);
  logger.log(CV_LOG_DEBUG, "%s %s", heading ? heading : "", text);
}

uint32_t CVvDecodeBufConfig::checkScene(const CVvRasterProps& props, const CVLogger& logger) const {
  uint32_t reasons = 0;
  const uint32_t caps = props.caps;
  // The negated test includes NaN. The reason is set whatever the capabilities say.
  if (!(mag > 0.0) || !std::isfinite(mag)) {
    reasons |= CVV_CAP_ANY_MAG;  // no content serves it
  } else if (mag != 1.0) {
    const double level = -std::log2(mag);
    // Adding 0.1 before floor lets a level just below a whole number reach it: 1.99999999 is
    // matched with 2, not 1. Magnification 0.5 is level 1 and 2 is level -1, both octaves; 0.3 is
    // about level 1.74 and is not.
    if (std::fabs(level - std::floor(level + 0.1)) < 1e-7) {
      if (level != std::floor(level))
        logger.log(CV_LOG_DEBUG, "CVvDecodeBufConfig::checkScene - treating level/mag %f/%f as octave level", level,
                   mag);
      // An octave level needs its own flag; CVV_CAP_ANY_MAG alone does not cover it.
      if (!(caps & CVV_CAP_OCTAVE_MAG)) reasons |= CVV_CAP_OCTAVE_MAG;
    } else if (!(caps & CVV_CAP_ANY_MAG)) {
      reasons |= CVV_CAP_ANY_MAG;
    }
  }
  CVvNavigator navigator;
  navigator.init(props);
  navigator.setMag(mag, CVV_SPACE_SCENE, 0.5);
  const CVvRect r = navigator.rectToNormalized({x, y, width, height}, CVV_SPACE_MAG);
  // In normalized coordinates the whole image is exactly 0, 0, 1, 1. The two tests are
  // independent: x -0.1 with width 1.2 gives both reasons when neither capability is set.
  if (!(caps & CVV_CAP_SUBSCENE) && !(r.x == 0.0 && r.y == 0.0 && r.width == 1.0 && r.height == 1.0))
    reasons |= CVV_CAP_SUBSCENE;
  if (!(caps & CVV_CAP_BEYOND_IMAGE) && (r.x < 0.0 || r.y < 0.0 || r.x + r.width > 1.0 || r.y + r.height > 1.0))
    reasons |= CVV_CAP_BEYOND_IMAGE;
  return reasons;
}

uint32_t CVvDecodeBufConfig::check(const CVvPixelLayout& native, const CVvRasterProps& props,
                                   const CVLogger& logger) {
  uint32_t reasons = checkScene(props, logger);
  const uint32_t caps = props.caps;
  const CVvPixelLayout& l = layout;
  if (!(caps & CVV_CAP_COLOR_SPACE) && l.colorSpace != native.colorSpace) reasons |= CVV_CAP_COLOR_SPACE;
  if (!(caps & CVV_CAP_STRIDE) && l.stride != native.stride) reasons |= CVV_CAP_STRIDE;
  if (!(caps & CVV_CAP_DATA_TYPE) && l.dataType != native.dataType) reasons |= CVV_CAP_DATA_TYPE;
  // With a single sample the order makes no difference to where it lies.
  if (!(caps & CVV_CAP_ORDER) && l.samples > 1 && l.order != native.order) reasons |= CVV_CAP_ORDER;
  if (!(caps & CVV_CAP_BITS) && l.bitsPerSample != native.bitsPerSample) reasons |= CVV_CAP_BITS;
  if (!(caps & CVV_CAP_SAMPLE_MAP)) {
    // Bounds the memcmp to the map. It covers slots, not samples: at native stride 4 with 3
    // samples the fourth entry is compared too.
    const int n = native.stride < 0 ? 0 : (native.stride > CVV_MAX_SAMPLES ? CVV_MAX_SAMPLES : native.stride);
    if (std::memcmp(l.sampleMap, native.sampleMap, (size_t)n * sizeof(int32_t)) != 0) reasons |= CVV_CAP_SAMPLE_MAP;
  }
  // With a buffer the request stays as it is, since its layout describes the caller's memory.
  // Without one it is adapted below, yet the reasons are still returned, so a non-zero result then
  // tells what differed.
  if (reasons == 0 || buffer != nullptr) return reasons;

  // Bring the unallocated request to what the content serves.
  if (reasons & CVV_CAP_COLOR_SPACE) setColorSpace(native.colorSpace);
  if (reasons & CVV_CAP_STRIDE) setStride(native.stride);
  // Must precede setBitsPerSample, which would ignore 12 bits while the type is still 8-bit. The
  // setters also reset the map to the identity order, so the map step comes after them.
  if (reasons & CVV_CAP_DATA_TYPE) setDataType(native.dataType);
  if (reasons & CVV_CAP_ORDER) setOrder(native.order);
  if (reasons & CVV_CAP_BITS) setBitsPerSample(native.bitsPerSample);
  if (reasons & CVV_CAP_SAMPLE_MAP) {
    // The native map holds byte offsets: its sample positions are what
    // carries over to the request's own order and sizes.
    uint8_t positions[CVV_MAX_SAMPLES];
    // Samples the native layout does not have keep their own position: 4 requested samples against
    // a native BGR map give 2, 1, 0, 3.
    for (int i = 0; i < CVV_MAX_SAMPLES; ++i) positions[i] = (uint8_t)i;
    CVvPixelLayout nativeCount = native;
    // l refers to this record's layout, so the count is the one left by the setters above.
    nativeCount.samples = l.samples < native.samples ? l.samples : native.samples;
    if (nativeCount.getSampleOrder(positions))
      setSampleMap(positions);
    else
      setSampleMap(nullptr);
  }
  CVvNavigator navigator;
  navigator.init(props);
  navigator.setMag(mag, CVV_SPACE_NORMALIZED, 0.5);
  // The navigator takes the scene before the fields below are overwritten.
  navigator.setRect({x, y, width, height}, CVV_SPACE_MAG);
  // Changes the width after row bytes and map were computed; alloc recomputes both for the new
  // scene.
  if (reasons & CVV_CAP_SUBSCENE) {
    CVvSceneRecord s;
    navigator.getScene(s, CVV_SPACE_MAG, true);
    x = s.x;
    y = s.y;
    width = s.width;
    height = s.height;
    mag = s.mag;
  }
  if (reasons & (CVV_CAP_OCTAVE_MAG | CVV_CAP_ANY_MAG)) mag = navigator.getMag();
  return reasons;
}

}  // namespace Corvane
