// Test helper: an image of the test-only generation-2 writer cut into the
// block streams of a "CV-OG2" raster. Pyramid level p < L holds the three
// high-pass sub-bands of its level (file sub-bands 3(L - 1 - p) + 1 to + 3),
// level L the low-pass sub-band 0; the blocks of a level are the cells of
// blockSize (the writer's block size, so that every writer block is one
// cell) over the level's largest sub-band. Each stream is a generation-2
// file of its own carrying only its cell's blocks; the header block (L, 0,
// 0) also carries the metadata and, behind FF D3, the block-grid table
// (withGrids false: no FF D3 section in it).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "georaster/recompose/OG2BlockSource.h"
#include "og2/writer/OG2TestWriter.h"

namespace cvtest {

using OG2BlockId = std::tuple<int64_t, int64_t, int64_t>;  // level, row, column

struct OG2CutImage {
  std::map<OG2BlockId, std::vector<uint8_t>> blocks;
  std::vector<Corvane::OG2BlockGrid> grids;  // index 0 the coarsest level
};

inline OG2CutImage cutOG2Image(const Corvane::og2test::Image& image, uint32_t blockSize, bool withGrids = true) {
  using namespace Corvane;
  OG2CutImage out;
  const uint32_t levels = image.levelCount;
  std::map<OG2BlockId, std::map<uint32_t, std::vector<og2test::Block>>> cells;
  for (int64_t p = levels; p >= 0; --p) {
    std::vector<uint32_t> subbands;
    if (p == (int64_t)levels)
      subbands = {0};
    else
      for (uint32_t j = 1; j <= 3; ++j) subbands.push_back(3 * (levels - 1 - (uint32_t)p) + j);
    uint32_t gw = 0, gh = 0;
    for (uint32_t s : subbands) {
      uint32_t w, h;
      og2test::subbandSize(image.width, image.height, levels, s, w, h);
      gw = std::max(gw, w);
      gh = std::max(gh, h);
    }
    OG2BlockGrid g;
    for (uint32_t e = 0; e < gh; e += blockSize) g.rowEdges.push_back(e);
    g.rowEdges.push_back(gh);
    for (uint32_t e = 0; e < gw; e += blockSize) g.colEdges.push_back(e);
    g.colEdges.push_back(gw);
    g.rowCount = (uint32_t)g.rowEdges.size() - 1;
    g.colCount = (uint32_t)g.colEdges.size() - 1;
    out.grids.push_back(g);
    for (uint32_t s : subbands)
      for (const og2test::Block& b : image.subbands[s].blocks)
        cells[OG2BlockId(p, b.rect.y0 / blockSize, b.rect.x0 / blockSize)][s].push_back(b);
  }
  const std::vector<uint8_t> table = blockGridTable(out.grids);
  for (const auto& [id, bySubband] : cells) {
    og2test::Image part = image;
    for (uint32_t s = 0; s < part.subbands.size(); ++s) {
      const auto found = bySubband.find(s);
      part.subbands[s].present = found != bySubband.end();
      part.subbands[s].blocks = found != bySubband.end() ? found->second : std::vector<og2test::Block>();
    }
    const bool header = id == OG2BlockId(levels, 0, 0);
    if (!header) part.metadata = nullptr;
    part.afterStartOfData = header && withGrids ? table : std::vector<uint8_t>();
    if (header && !withGrids) part.startOfData = false;  // no grid section at all
    out.blocks[id] = og2test::write(part);
  }
  return out;
}

// The cut blocks as the files georaster-load --og2-blocks stores: folder
// (made here) holding LEVEL_ROW_COLUMN.og2 per block; false when a file
// could not be written.
inline bool writeCutBlocks(const OG2CutImage& cut, const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return false;
  for (const auto& [key, bytes] : cut.blocks) {
    const auto [level, row, column] = key;
    if (!Corvane::og2test::writeFile(folder + "/" + std::to_string(level) + "_" + std::to_string(row) + "_" +
                                         std::to_string(column) + ".og2",
                                     bytes))
      return false;
  }
  return true;
}

}  // namespace cvtest
