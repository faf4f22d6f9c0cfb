// The generation-2 image database of a raster stored as "CV-OG2" blocks.
//
// Every block of such a raster holds a small stream in the generation-2 file
// layout: a complete file header and the records of the sub-bands whose
// coefficient blocks it carries (the low-pass band in the blocks of the
// coarsest pyramid level L, the three high-pass bands of a level in that
// level's blocks). The header block (row 0, column 0, band 0, level L) also
// carries, right behind its FF D3 marker, the block-grid table: a record
// count N, then per record (record 0 the coarsest level, record i level
// L - i) the row count r, r + 1 row edges, the column count c and c + 1
// column edges, all big-endian uint32, in the coordinates of the level's
// sub-bands.
//
// OG2RasterBlockDBInfo loads the sub-band records of every block stream it
// is given and joins the fragments of each sub-band into one
// OG2RasterBlockSubbandInfo, numbering a sub-band's blocks as if they lay in
// one file (the blocks of the first fragment first).
//
// Statuses: 8101 a table or record that ends early, or whose counts do not
// fit the stream; 8103 a failed seek or a stream that does not open or
// close; 8115 a block stream whose header disagrees with the first one in
// width, height, levels or bands; those of the generation-2 header, sub-band
// and block-index readers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "waveletcodec/og2/OG2Database.h"

namespace Corvane {

struct OG2BlockGrid {
  std::vector<uint32_t> rowEdges;  // rowCount + 1: block row i covers rows edge[i] to edge[i + 1] - 1
  uint32_t rowCount = 0;
  std::vector<uint32_t> colEdges;  // colCount + 1
  uint32_t colCount = 0;
};

// The block-grid table of the header block. No FF D3 section: no grids and
// status 0. Counts are checked against the bytes the stream holds before
// anything is allocated.
CV_STATUS readBlockGrids(CVIOStreamInf& header, std::vector<OG2BlockGrid>& grids);

// The bytes of a block-grid table (for the writers of such rasters).
std::vector<uint8_t> blockGridTable(const std::vector<OG2BlockGrid>& grids);

class OG2RasterBlockSubbandInfo : public OG2SubbandInfo {
 public:
  OG2RasterBlockSubbandInfo(int32_t index, OG2DBInfo* db) : OG2SubbandInfo(index, db) {}

  // Takes the fragments (each one block stream's part of this sub-band), in
  // order, and builds the joined block grid over their rectangles with the
  // first fragment's dither offsets.
  CV_STATUS join(std::vector<std::unique_ptr<OG2FileSubbandInfo>> fragments,
                 const std::vector<std::vector<OG2Rect>>& rects);
  // Block b of the joined numbering, from the fragment that holds it; its
  // block number becomes b.
  CV_STATUS getBlockBands(int32_t block, OG2BlockBands*& bands, bool& owned) override;

  uint32_t fragmentCount() const { return (uint32_t)m_fragments.size(); }
  const std::vector<uint32_t>& firstBlocks() const { return m_firstBlocks; }

 private:
  std::vector<std::unique_ptr<OG2FileSubbandInfo>> m_fragments;
  std::vector<uint32_t> m_firstBlocks;  // fragment count + 1; the last is the total
};

class OG2RasterBlockDBInfo : public OG2DBInfo {
 public:
  // The streams stay the caller's (they are not closed or deleted here).
  // keepOpen: the data streams stay open between strips; cacheBlocks: every
  // fragment keeps the blocks it has read.
  OG2RasterBlockDBInfo(CVIOStreamInf* const* streams, uint32_t count, Encryption* encryption, bool dither,
                       bool keepOpen, bool cacheBlocks);

  // Without streams: neither geometry nor sub-bands, status 0.
  CV_STATUS load();
  // Not duplicated: null.
  OG2DBInfo* duplicate() override { return nullptr; }
  // Opens every stream that is not open; closes them unless keepOpen (8103).
  CV_STATUS beginAccess() override;
  CV_STATUS endAccess() override;

 private:
  std::vector<CVIOStreamInf*> m_streams;
  bool m_keepOpen;
  bool m_cacheBlocks;
};

}  // namespace Corvane
