// Rebuilds a generation-2 wavelet raster (compression "CV-OG2") from the
// blocks of its raster data table as an image stage: the generation-2
// reader over a database joined from the blocks that each scene needs.
//
// initialize opens the header block (row 0, column 0, band 0, pyramid level
// L, the raster's coarsest), reads its block-grid table, and reads the image
// from the header block as from a file (size, levels, metadata; the
// georeferencing is the GeoRaster image's). prepareForScene(scene) gives back
// what the previous scene opened, picks the scene's level (clamped to 0..L,
// the scene scaled to match) and walks the levels from there to L: at each,
// the high-pass supports of the scene's rectangle name the block rows and
// columns of that level's grid, whose stored blocks are opened (missing ones
// are skipped); the reader then decodes from the database joined over them.
// prepareForScene(null) only gives the blocks back.
//
// Statuses: 53203 when the header block is missing or none of a scene's
// blocks is stored; 8101 when the grid table has no record for a level the
// scene needs; 8103 when the header stream cannot be rewound; 8; the
// delegate's, the reader's and the block source's statuses.
//
// Contract: as the generation-3 recomposer's.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "georaster/model/DecomposedImage.h"
#include "georaster/recompose/OG2BlockSource.h"
#include "waveletcodec/component/OrvixImageReaders.h"

namespace Corvane {

class OG2Recomposer : public Recomposer, public OG2ImageReader {
 public:
  static OG2Recomposer* create();

  CV_STATUS initialize(DecomposedImage* image, int32_t memoryModel, int32_t streamMode);
  CV_STATUS prepareForScene(const CVIScene* scene) override;

  const std::vector<OG2BlockGrid>& getBlockGrids() const { return m_grids; }
  const std::vector<RasterBlockKey>& getOpenedKeys() const { return m_openedKeys; }
  // Null before a scene is prepared.
  const OG2RasterBlockDBInfo* getBlockDatabase() const { return m_blockDb.get(); }

 protected:
  OG2Recomposer() {}
  ~OG2Recomposer() override;

 private:
  void releaseStreams();

  std::vector<CVIOStreamInf*> m_streams;  // given back through the delegate
  std::vector<OG2BlockGrid> m_grids;       // index 0 the coarsest level
  std::unique_ptr<OG2RasterBlockDBInfo> m_blockDb;
  std::vector<RasterBlockKey> m_openedKeys;
  int32_t m_memoryModel = 0, m_streamMode = 0;
};

}  // namespace Corvane
