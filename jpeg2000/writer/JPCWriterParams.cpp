/*
 * Builds the coding choices for one codestream: a fixed set of defaults, then values derived from
 * an image stage, then changes made by setters that clamp or reject. initFromImage begins with
 * setDefaults, so it has to run before any setter whose value should survive. The tile size and
 * maximum level count it stores are what setCodeBlockSize and setLevels check against later.
 */
#include "jpeg2000/writer/JPCWriterParams.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "imagepipeline/core/CVIImageStage.h"
#include "imagepipeline/core/CVIScene.h"
#include "jpeg2000/boxes/Jpeg2000Status.h"
#include "waveletcodec/og3/OG3ImageInfo.h"
#include "waveletcodec/og3writer/OG3EncoderTool.h"

namespace Corvane {

namespace {

// v & (v - 1) clears the lowest set bit: 64 & 63 is 0, but 48 & 47 leaves 32. Testing v > 0 first
// rejects 0 and keeps v - 1 from overflowing.
bool isPowerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// Unset gives -1 and text without a leading number gives 0; fragmentTiles turns both into the full
// tile count.
int32_t fragmentFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::atoi(text) : -1;
}

}  // namespace

// Capped before the cast, because 256 would otherwise narrow to 0. The codec takes width first,
// the reverse of this signature.
uint8_t defaultLevelCount(uint32_t height, uint32_t width) {
  return uint8_t(std::min<uint32_t>(og3DefaultLevelCount(width, height), 255));
}

uint8_t maxLevelCount(uint32_t height, uint32_t width) {
  return uint8_t(std::min<uint32_t>(OG3ImageInfo::maxLevelCount(width, height), 255));
}

int32_t fragmentTiles(int32_t value, int32_t tileCount) {
  return value < 1 || value > tileCount ? tileCount : value;
}

void JPCWriterParams::setDefaults() {
  static_cast<UUIDBoxParams&>(*this) = UUIDBoxParams();
  m_roiScene.reset();
  image = nullptr;
  compressionRatio = 0.0f;
  levels = 5;
  maximumLevels = 99;
  qualityLayers = 20;
  tileWidth = tileHeight = 0;
  flushPeriod = INT32_MAX;
  precinctWidths.clear();
  precinctHeights.clear();
  precinctCount = 0;
  progressionOrder = 1;
  blockWidth = blockHeight = 64;
  blockMinWidth = blockMinHeight = 4;
  blockMaxWidth = blockMaxHeight = 4096;
  tilePartDivision = 0;
  generatePLT = false;
  tlmCount = 0;
  lossy = false;
  ycc = true;
  roiLevels = roiShift = 0;
  fragmentWidth = fragmentHeight = -1;
}

CV_STATUS JPCWriterParams::initFromImage(CVIImageStage* stage) {
  setDefaults();
  if (stage == nullptr) return CV_UTIL_NULL_POINTER;
  image = stage;
  const CVIPixel& pixel = stage->getPixelProps();
  if (pixel.getNumBands() == 0) return CV_J2K_BAD_COLOR_SPACE;
  precision = pixel.getSample(0).getBitsPerSample();
  storageBits = 8 * pixel.getSample(0).getBytesPerSample();
  const uint32_t width = stage->getWidth(), height = stage->getHeight();
  // A 3000 by 700 image gets 1024 by 700 tiles.
  tileWidth = int32_t(std::min<uint32_t>(width, kDefaultTileSize));
  tileHeight = int32_t(std::min<uint32_t>(height, kDefaultTileSize));
  flushPeriod = 0;
  levels = defaultLevelCount(height, width);
  maximumLevels = maxLevelCount(height, width);
  if (colorSpaceWithoutAlpha(stage->getColorSpace()) == CVIColorSpace::RGB) ycc = true;
  fragmentWidth = fragmentFromEnvironment("CV_J2K_FRAG_WIDTH");
  fragmentHeight = fragmentFromEnvironment("CV_J2K_FRAG_HEIGHT");
  return CV_OK;
}

void JPCWriterParams::setLevels(uint8_t request) { levels = std::min(request, maximumLevels); }

uint8_t JPCWriterParams::getMaxLevels() const {
  return image != nullptr ? maxLevelCount(image->getHeight(), image->getWidth()) : maximumLevels;
}

CV_STATUS JPCWriterParams::setCodeBlockSize(int32_t width, int32_t height) {
  if (width < blockMinWidth || width > blockMaxWidth || height < blockMinHeight || height > blockMaxHeight)
    return CV_J2K_BAD_CODE_BLOCK;
  if ((tileWidth > 0 && width > tileWidth) || (tileHeight > 0 && height > tileHeight)) return CV_J2K_BAD_CODE_BLOCK;
  // 1024 by 4 just fits the area limit at 4096 samples, while 128 by 64 fails at 8192.
  if (!isPowerOfTwo(width) || !isPowerOfTwo(height) || int64_t(width) * height > 4096) return CV_J2K_BAD_CODE_BLOCK;
  blockWidth = width;
  blockHeight = height;
  return CV_OK;
}

// For 1000 by 800 pixels, 3 one-byte bands and ratio 0, 2400000 / 2 gives 1200000. The product is
// taken in double so that large scenes do not overflow.
int64_t JPCWriterParams::getTargetBytes(const CVIScene& scene) const {
  if (image == nullptr) return 0;
  const CVIPixel& pixel = image->getPixelProps();
  const double bytes = double(scene.getNumCols()) * double(scene.getNumRows()) * pixel.getNumBands() *
                       (pixel.getNumBands() > 0 ? pixel.getSample(0).getBytesPerSample() : 0);
  const double ratio = compressionRatio != 0.0f ? double(compressionRatio) : 2.0;
  return int64_t(bytes / ratio);
}

void JPCWriterParams::setROIRectangle(const CVIScene* scene) {
  // The copy is made before reset deletes the old scene, so passing the current roiRectangle works
  // too.
  m_roiScene.reset(scene != nullptr ? new CVIScene(*scene) : nullptr);
  roiRectangle = m_roiScene.get();
}

}  // namespace Corvane
