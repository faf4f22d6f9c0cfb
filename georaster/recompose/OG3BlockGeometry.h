// Where the wavelet sub-bands of a generation-3 raster lie in the blocks of
// its raster data table, and which blocks a scene needs.
//
// Sub-band records follow the codec's numbering (4L + 1 of them): record 0
// is the coarsest low-pass band (kind 0, pyramid level L); for each wavelet
// step e = 0 (finest) to L - 1, records 4(L - e), 4(L - e) - 1 and
// 4(L - e) - 2 are the step's three high-pass bands (kinds 3, 2, 1; pyramid
// level e) and record 4(L - e) - 3 its low-pass correction band (kind 4,
// pyramid level e + 1, the size of the level e + 1 image).
//
// Blocks of pyramid level p are cells of blockWidth x blockHeight in the
// coordinates of level p + 1: the high-pass bands of step p are cut there
// directly, while the bands of kinds 0 and 4 at level p (which are the size
// of the level p image) are cut at half their coordinates. listBlocks walks
// a scene's support down the levels, widened by the 5/3 synthesis filter,
// and names every cell of each level that the scene needs, so that a
// splitter placing every subblock by blockOf stores all that the scene's
// decode reads in the blocks listBlocks names. A subblock side that divides
// both block sizes keeps every subblock inside one cell.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/support/CVStatus.h"
#include "georaster/blocks/StreamDelegate.h"
#include "imagepipeline/core/CVIScene.h"

namespace Corvane {

class OG3BlockGeometry;

struct OG3BlockSubband {
  int32_t index = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t level = 0;
  const OG3BlockGeometry* geometry = nullptr;
  // 0 the coarsest low-pass band, 1 to 3 the high-pass bands of a step, 4
  // the low-pass correction band that the next step divides again.
  int32_t kind = 0;
};

class OG3BlockGeometry {
 public:
  // The records of an image of width x height with levels levels, stored
  // in blocks of blockWidth x blockHeight (both above 0; levels at most 63).
  // Throws CVUtilException(8) when out of memory.
  OG3BlockGeometry(int32_t width, int32_t height, int32_t levels, int32_t blockWidth, int32_t blockHeight);

  // The keys of the blocks the scene needs (its magnification picks the
  // level; its columns and rows are those of that level), coarsest level
  // last, row-major within a level. A scene finer than level 0 or coarser
  // than level L names nothing. 8 when out of memory.
  CV_STATUS listBlocks(const CVIScene& scene, std::vector<RasterBlockKey>& keys) const;

  // The block that holds the subblock of record subband whose rectangle
  // (in the record's coordinates) starts at (x0, y0): its pyramid level,
  // block row and block column.
  void blockOf(int32_t subband, int32_t x0, int32_t y0, int32_t& level, int32_t& row, int32_t& column) const;

  int32_t getWidth() const { return m_width; }
  int32_t getHeight() const { return m_height; }
  int32_t getLevels() const { return m_levels; }
  int32_t getSubbandCount() const { return m_subbandCount; }
  int32_t getBlockWidth() const { return m_blockWidth; }
  int32_t getBlockHeight() const { return m_blockHeight; }
  const OG3BlockSubband& getSubband(int32_t i) const { return m_subbands[(size_t)i]; }

 private:
  int32_t m_width, m_height, m_levels, m_subbandCount, m_blockWidth, m_blockHeight;
  std::vector<OG3BlockSubband> m_subbands;
};

}  // namespace Corvane
