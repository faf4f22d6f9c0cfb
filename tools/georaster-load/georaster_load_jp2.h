// georaster-load's JPEG 2000 side: a JP2 file stored as data-bin blocks
// (compression "CV-JP2"), one block per data-bin, keyed as the GeoRaster
// component's database sources read them.
#pragma once

#include <cstdint>
#include <string>

namespace Corvane {
class RasterDataTableDelegate;
}

struct Jp2BlockCount {
  uint64_t blocks = 0;
  uint64_t bytes = 0;
  int32_t tileWidth = 0, tileHeight = 0;
};

// The file's data-bins; false with a reason in error when the file cannot
// be read or split (it must be a JP2 file whose codestreams are in RPCL
// order with PLT markers).
bool splitJp2ForLoad(const std::string& path, std::string& error);
// The tile size of the first codestream of the last split file.
void jp2TileSize(int32_t& width, int32_t& height);
// Writes the data-bins of the last split file through the delegate; false
// with a reason.
bool storeJp2Blocks(Corvane::RasterDataTableDelegate& delegate, Jp2BlockCount& count, std::string& error);
