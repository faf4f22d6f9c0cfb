// Cuts a generation-3 container into the blocks of a raster data table, as
// the generation-3 recomposer reads them back.
//
// Every block is a complete container: the source's signature and every
// packet but the planeset, copied, then a planeset in the data-first layout
// holding the chunks of the subblocks that the block geometry places in
// that block (its index stream runs through the whole chunk sequence; the
// chunks of other blocks are skip runs). The planeset comes last, so the
// block ends with its plane data. Block (row 0, column 0, level 0) is always
// made, since it opens the image; other blocks only when they hold chunks.
//
// Contract: the source holds one image; the block sizes are multiples of its
// subblock side (2009 otherwise), so that every subblock lies in one block.
// Statuses of the container, the plane scan and the sink pass through.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "georaster/blocks/StreamDelegate.h"

namespace Corvane {

struct OG3SplitSummary {
  uint32_t width = 0, height = 0;
  uint32_t levels = 0;
  uint32_t subblockSide = 0;
  uint64_t blocks = 0;
  uint64_t chunks = 0;
};

// Called once per block, levels from 0 upward, row-major within a level.
using OG3BlockSink = std::function<CV_STATUS(const RasterBlockKey& key, const uint8_t* bytes, uint32_t length)>;

CV_STATUS splitOG3IntoBlocks(CVIOStreamInf& source, uint32_t blockWidth, uint32_t blockHeight,
                             const OG3BlockSink& sink, OG3SplitSummary& summary);

}  // namespace Corvane
