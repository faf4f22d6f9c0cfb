// Rebuilds a raw raster (compression "NONE": every block holds plain
// samples in the raster's interleaving) as an image stage: a mosaic of one
// uncompressed-raster reader per level-0 block.
//
// initialize copies the raster's properties from its image (size, pixel
// properties, dynamic range, background and no-data pixels, geo
// coordinates, magnification range, lookup table) and chooses the sample
// layout from the interleaving. prepareForScene(scene) drops what the
// previous scene opened, then opens every level-0 block of the raster,
// whatever the scene, and builds the mosaic over them; reads of the stage
// go to that mosaic. prepareForScene(null) only drops the blocks. A read
// before a successful prepareForScene answers 4.
//
// Magnifications below 1 (rasters that declare pyramid levels) are served
// from the level-0 blocks: the mosaic takes the raster's magnification range
// and rescales each block (nearest neighbour).
//
// Contract: the image (held with a reference) and its delegate's logon
// stay valid while blocks are open, and the caller holds the logon from
// prepareForScene through the read. No lock of its own.
#pragma once

#include <cstdint>

#include "georaster/model/DecomposedImage.h"
#include "imagepipeline/core/CVIImageReader.h"

namespace Corvane {

class CVDBArrayImageStageManager;
class CVIMosaicFilter;

class RawRecomposer : public Recomposer, public CVIImageReader {
 public:
  // A new recomposer (reference count 1), null when out of memory.
  static RawRecomposer* create();

  // 53208 for an interleaving code above 3; the first failing copy's
  // status otherwise.
  CV_STATUS initialize(DecomposedImage* image);
  // 53203 when a level-0 block is not stored; 50025 when a block does not
  // hold exactly one block of samples; 8; the delegate's, the reader's and
  // the mosaic's statuses.
  CV_STATUS prepareForScene(const CVIScene* scene) override;

  // Stored as every reader stores it, and passed on to the mosaic (its
  // status) when there is one.
  CV_STATUS setStripHeight(int32_t height) override;
  // The mosaic's read; 4 without a mosaic.
  CV_STATUS decodeBegin(const CVIScene& scene) override;
  CV_STATUS decodeStrip(CVISceneBuffer& buffer, const CVIScene& strip) override;
  CV_STATUS decodeEnd() override;

  // CVIRawImageReader's layout code: 1 by pixel, 2 band-sequential (also
  // for an unknown interleaving), 3 by line.
  int32_t getLayout() const { return m_layout; }
  // What the last prepareForScene made (null before it and after a null
  // scene); no new references.
  CVIMosaicFilter* getMosaic() const { return m_mosaic; }
  CVDBArrayImageStageManager* getStageManager() const { return m_stageManager; }

 protected:
  RawRecomposer() {}
  ~RawRecomposer() override;

 private:
  void releaseScene();

  CVIMosaicFilter* m_mosaic = nullptr;                  // counted
  CVDBArrayImageStageManager* m_stageManager = nullptr;  // counted
  int32_t m_layout = 2;
};

}  // namespace Corvane
