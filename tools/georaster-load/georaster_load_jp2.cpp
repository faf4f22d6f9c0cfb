/*
 * Cuts a JP2 file into JPEG 2000 data-bins and writes each bin as one block of the raster data
 * table. The bins wait in memory in g_bins between the calls, so splitJp2ForLoad has to succeed
 * before the tile size is asked for or the blocks are stored. Once all of them are written the
 * list is emptied, and jp2TileSize then gives 0 x 0.
 */
#include "georaster_load_jp2.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "georaster/blocks/RasterDataTableDelegate.h"
#include "platform/jp2kit/JP2KitAssembler.h"

using namespace Corvane;
using namespace Corvane::jp2kit;

namespace {

std::vector<DataBin> g_bins;

}  // namespace

bool splitJp2ForLoad(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  g_bins.clear();
  if (!splitJP2File(file.data(), file.size(), g_bins, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

void jp2TileSize(int32_t& width, int32_t& height) {
  width = height = 0;
  for (const DataBin& bin : g_bins)
    if (bin.cls == BIN_MAIN_HEADER && bin.stream == 0) {
      // The size is read from the codestream's main header; if that cannot be parsed, both values
      // stay 0.
      CodestreamLayout layout;
      std::string error;
      if (layout.parseMainHeader(bin.bytes.data(), bin.bytes.size(), error)) {
        width = layout.getSize().tileWidth;
        height = layout.getSize().tileHeight;
      }
    }
}

bool storeJp2Blocks(RasterDataTableDelegate& delegate, Jp2BlockCount& count, std::string& error) {
  static const uint8_t kVersion[2] = {0, 3};
  for (const DataBin& bin : g_bins) {
    // Band 2 x class; precincts, tile and main headers by (id, codestream),
    // metadata by (id, 0).
    RasterBlockKey key{};
    key.bandBlockNumber = 2 * bin.cls;
    key.rowBlockNumber = bin.id;
    key.columnBlockNumber = bin.cls == BIN_METADATA ? 0 : bin.stream;
    CVIOStreamInf* stream = nullptr;
    CV_STATUS s = delegate.createTileStream(key, &stream);
    if (s != 0) {
      error = "creating a block failed with status " + std::to_string(s);
      return false;
    }
    bool ok = true;
    // These two bytes precede the bin's own data and are not included in count.bytes.
    if (bin.cls == BIN_METADATA && bin.id == 0) ok = stream->write(kVersion, 2) == 2;
    size_t at = 0;
    while (ok && at < bin.bytes.size()) {
      // One write takes a 32-bit length, so large bins go out in pieces of at most 1 GiB: 1.5 GiB
      // takes two writes.
      const uint32_t n = uint32_t(std::min<size_t>(bin.bytes.size() - at, size_t(1) << 30));
      ok = stream->write(bin.bytes.data() + at, n) == n;
      at += n;
    }
    s = delegate.closeStream(&stream);
    if (!ok || s != 0) {
      error = "writing a block of class " + std::to_string(bin.cls) + " stopped short";
      return false;
    }
    ++count.blocks;
    count.bytes += bin.bytes.size();
  }
  g_bins.clear();
  return true;
}
