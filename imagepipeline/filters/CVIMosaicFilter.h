// All images of a stage manager as one georeferenced image. Each image
// becomes a tile: its stage, rescaled by a multi-resolution filter when its
// resolution or magnification range differs from the mosaic's, placed by
// an embedded image at its position. An R-tree of the images' ground
// bounds finds the tiles of each strip; tiles open when a strip first needs
// them and close when the read has passed them, so a mosaic of many images
// holds few open at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "imagepipeline/core/CVIImageReader.h"
#include "imagepipeline/filters/CVIRTree.h"

namespace Corvane {

class CVIBandBufferSet;
class CVIEmbeddedImage;
class CVIImageStageManager;

enum : CV_STATUS {
  CV_MOSAIC_X_RESOLUTIONS = 50206,           // "incompatible X resolutions"
  CV_MOSAIC_Y_RESOLUTIONS = 50207,           // "incompatible Y resolutions"
  CV_MOSAIC_X_NOT_SCALABLE = 50212,          // "incompatible X resolutions - not scalable"
  CV_MOSAIC_Y_NOT_SCALABLE = 50213,          // "incompatible Y resolutions - not scalable"
};

class CVIMosaicFilter : public CVIImageReaderStack {
 public:
  // Merge mode 0, closing of unused tiles on; null when out of memory.
  static CVIMosaicFilter* create();

  void setMergeMethod(int32_t method) { m_mergeMethod = method; }
  int32_t getMergeMethod() const { return m_mergeMethod; }
  void setCloseUnusedTiles(bool close) { m_closeUnusedTiles = close; }
  bool getCloseUnusedTiles() const { return m_closeUnusedTiles; }

  // Set-up over every image of the manager: 50203 without images or for a
  // stage the manager cannot make; 50016-50018 for an image whose pixels
  // differ from the first; 50206, 50207, 50212, 50213 for resolutions the
  // flags do not allow. anyScale admits images of any resolution whose
  // pixels keep their shape; finestResolution makes the finest resolution
  // the mosaic's and admits power-of-two multiples of it. A failed set-up
  // leaves the mosaic unusable.
  CV_STATUS initialize(CVIImageStageManager* manager, const CVIPixel* background, bool anyScale,
                       bool finestResolution);

  // The tile of an image (its stage made first when needed); no new
  // references.
  CV_STATUS openTile(int32_t image, CVIEmbeddedImage*& tile, CVIImageStage*& source);
  // Ends a tile's read whose last strip was passed (countdown 0); releases
  // a tile not in use (countdown below 0) when closing is on.
  CV_STATUS closeTileIfUnused(int32_t image);

  // The ground box of the scene's pixel area under the geo coordinates.
  static CVIRTree::Rectangle sceneBounds(const CVIScene& scene, const CVIGeoCoord& geo);

  CV_STATUS getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override {
    return dimsAtMag(getWidth(), getHeight(), mag, width, height);
  }
  int64_t getReadCost(const CVIScene& scene) const override;
  bool getClippedScene(const CVIScene&, CVIScene&) const override { return false; }
  CVIMaskSource* getPixelMask() const override { return nullptr; }

  CV_STATUS decodeBegin(const CVIScene&) override { return CV_OK; }
  CV_STATUS decodeStrip(CVISceneBuffer& stripBuffer, const CVIScene& stripScene) override;
  CV_STATUS decodeEnd() override;

  int32_t getNumImages() const { return (int32_t)m_tiles.size(); }
  // Tiles open right now (for callers watching the memory a read holds).
  int32_t getNumOpenTiles() const { return (int32_t)m_open.size(); }
  const CVIRTree* getTree() const { return m_tree; }

 protected:
  CVIMosaicFilter() {}
  ~CVIMosaicFilter() override;

 private:
  // Images whose bounds meet the box with area, ascending.
  CV_STATUS findImages(const CVIRTree::Rectangle& box, std::vector<int32_t>& out) const;
  void releaseTile(int32_t image);

  CVIImageStageManager* m_manager = nullptr;  // counted
  CVIRTree* m_tree = nullptr;
  std::vector<CVIImageStage*> m_stages;     // counted or null
  std::vector<CVIEmbeddedImage*> m_tiles;   // counted or null
  std::vector<int32_t> m_countdowns;
  std::vector<int32_t> m_open;              // images with a stage or tile, in opening order
  int32_t m_mergeMethod = 0;
  bool m_closeUnusedTiles = true;
  CVIPixel* m_defaultPixel = nullptr;
  CVIBandBufferSet* m_stripBuffers = nullptr;
  mutable std::vector<int32_t> m_searchResults;
  bool m_ready = false;
};

}  // namespace Corvane
