// The block readers of one scene of a raw raster, as the images of a stage
// manager: the raw recomposer adds every level-0 block of the raster here,
// and the mosaic over this manager places them side by side.
//
// Each block added opens its stream through the stream delegate and an
// uncompressed-raster reader over it, placed at the block's position in a
// pixel grid of the raster's own (upper-left x = first column, y = raster
// height - first row, resolutions 1 and -1). Usually a block holds every
// band and its reader is one image of the manager. A raster whose band
// blocks hold fewer bands than it has is read too: the blocks of one block
// row and column are stacked into one image by a band-select filter (band b
// of the raster is band b mod bandBlockSize of band block b / bandBlockSize;
// the padding bands of the last band block are read and dropped).
//
// Contract: set the delegate and the band block size, add the blocks
// (addTile, in the tile iterator's order, band block 0 of every position
// before the other band blocks), then finish; then the manager hands out
// the images. Streams are closed through the delegate when the manager
// goes, so the delegate (and the logon it uses) must outlive it. One
// thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "georaster/blocks/StreamDelegate.h"
#include "imagepipeline/readers/CVIImageStageManager.h"

namespace Corvane {

class CVIPixel;
class CVIRawImageReader;

class CVDBArrayImageStageManager : public CVIImageStageManager {
 public:
  // Blocks are kept in an array that grows by this many entries.
  static constexpr size_t kGrowth = 32;

  // A manager with no blocks (reference count 1); null when out of memory.
  static CVDBArrayImageStageManager* create();

  // Not owned.
  void setStreamDelegate(StreamDelegate* delegate) { m_delegate = delegate; }
  // Bands per stored block (0, the default: every block holds all bands).
  void setBandBlockSize(uint16_t bands) { m_bandBlockSize = bands; }

  // Opens the block of the key (the delegate's status, 53203 when it is not
  // stored) and a reader of the key's rectangle over it with the layout
  // (CVIRawImageReader's codes) and the raster's pixel properties (the
  // reader's status: 50025 when the stream does not hold exactly one block
  // of that size). 8 when out of memory; 50203 for a band block that has no
  // band block 0 before it.
  CV_STATUS addTile(const RasterBlockKey& key, int32_t layout, double imageHeight, const CVIPixel& pixelProps);
  // Makes the stacked images of rasters with several band blocks; 0 when
  // nothing is to stack. Before it, the manager has no images.
  CV_STATUS finish(const CVIPixel& pixelProps);

  // The image's stage, retained for the caller; 50203 for an index out of
  // range or an image not made.
  CV_STATUS createImageStage(int32_t index, CVIImageStage*& stage) override;

  // Blocks added (the failed last one included).
  size_t getNumBlocks() const { return m_blocks.size(); }
  // Blocks whose stream is open.
  size_t getNumOpenStreams() const;
  size_t getBlockCapacity() const { return m_blocks.capacity(); }
  // The reader of block i, or null (no new reference).
  CVIRawImageReader* getBlockReader(size_t i) const { return i < m_blocks.size() ? m_blocks[i].reader : nullptr; }

 protected:
  CVDBArrayImageStageManager() {}
  ~CVDBArrayImageStageManager() override;

 private:
  struct Block {
    CVIOStreamInf* stream = nullptr;     // closed through the delegate
    CVIRawImageReader* reader = nullptr;  // counted
    int32_t image = -1;                   // the image it belongs to
    uint16_t bandBlock = 0;
  };
  struct Image {
    CVIImageStage* stage = nullptr;  // counted: the block's reader or the stack
    std::vector<size_t> blocks;      // in band block order
  };

  StreamDelegate* m_delegate = nullptr;
  uint16_t m_bandBlockSize = 0;
  std::vector<Block> m_blocks;
  std::vector<Image> m_images;
  std::map<std::pair<int64_t, int64_t>, int32_t> m_positions;  // (row, column) block -> image
};

}  // namespace Corvane
