// The coding choices of one codestream that the JPX writer manager writes:
// the defaults, what an image stage implies (initFromImage), the checked
// setters, and the output estimate. The uuid boxes read their part through
// the UUIDBoxParams base.
//
// Tiles: initFromImage gives tiles of at most kDefaultTileSize square
// instead of one tile per image, so that the encoder holds one row of tiles
// and never the whole image.
//
// Fragments: the environment variables CV_J2K_FRAG_WIDTH and
// CV_J2K_FRAG_HEIGHT, read with atoi, give how many tiles across and down
// are encoded as one group; a value below 1 or above the tile count means
// all tiles of that direction (fragmentTiles).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/support/CVStatus.h"
#include "jpeg2000/boxes/JP2UUIDBoxes.h"

namespace Corvane {

class CVIImageStage;
class CVIScene;

// The wavelet codec's level counts, in the order the writer asks them:
// how often the smaller side can be halved while it is at least 32, and
// ceil(log2 of the smaller side) - 2, at least 0.
uint8_t defaultLevelCount(uint32_t height, uint32_t width);
uint8_t maxLevelCount(uint32_t height, uint32_t width);
// The tiles of one fragment in a direction of tileCount tiles.
int32_t fragmentTiles(int32_t value, int32_t tileCount);

class JPCWriterParams : public UUIDBoxParams {
 public:
  static constexpr int32_t kDefaultTileSize = 1024;

  JPCWriterParams() { setDefaults(); }
  JPCWriterParams(const JPCWriterParams&) = delete;
  JPCWriterParams& operator=(const JPCWriterParams&) = delete;

  void setDefaults();
  // Defaults, then what the stage implies (precision, storage bits, tiles,
  // levels, colour transform, fragments). The stage is kept, not retained.
  CV_STATUS initFromImage(CVIImageStage* stage);

  // levels = min(request, maximum levels).
  void setLevels(uint8_t levels);
  // With an image: maxLevelCount of its height and width; else the stored
  // maximum.
  uint8_t getMaxLevels() const;
  // Each side within its minimum and maximum, not above the tile's side
  // (when tiles are set), a power of two, and at most 4096 samples; else
  // 50921 and nothing changes.
  CV_STATUS setCodeBlockSize(int32_t width, int32_t height);
  // Uncompressed bytes of the scene over the compression ratio (2 when it
  // is 0); 0 without an image.
  int64_t getTargetBytes(const CVIScene& scene) const;
  // The region of interest as a rectangle (a copy is kept), or none.
  void setROIRectangle(const CVIScene* scene);

  CVIImageStage* image = nullptr;  // not owned
  float compressionRatio = 0.0f;
  uint8_t levels = 5;
  uint8_t maximumLevels = 99;
  int32_t qualityLayers = 20;
  int32_t tileWidth = 0;
  int32_t tileHeight = 0;
  int32_t flushPeriod = 0;
  std::vector<int32_t> precinctWidths;
  std::vector<int32_t> precinctHeights;
  int32_t precinctCount = 0;
  int32_t progressionOrder = 1;  // 1 LRCP, 2 RLCP, 3 RPCL, 4 PCRL, 5 CPRL
  int32_t blockWidth = 64;
  int32_t blockHeight = 64;
  int32_t blockMinWidth = 4;
  int32_t blockMinHeight = 4;
  int32_t blockMaxWidth = 4096;
  int32_t blockMaxHeight = 4096;
  int32_t tilePartDivision = 0;  // 0, or one of 1 resolution, 2 layer, 4 component
  bool generatePLT = false;
  uint8_t tlmCount = 0;
  bool lossy = false;
  bool ycc = true;
  uint8_t roiLevels = 0;
  uint8_t roiShift = 0;
  int32_t fragmentWidth = -1;
  int32_t fragmentHeight = -1;

 private:
  std::unique_ptr<CVIScene> m_roiScene;
};

}  // namespace Corvane
