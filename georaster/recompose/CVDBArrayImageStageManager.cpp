/*
 * Collects block readers into images and hands out one stage for each image. addTile appends a
 * block and ties it to an image, finding the image of a later band block through m_positions;
 * finish then gives the images their stages and publishes their number, which createImageStage
 * checks. Blocks and images refer to each other by index, because growing the vectors moves their
 * elements. A block that fails halfway stays in the list, so the destructor releases whatever it
 * had acquired.
 */
#include "georaster/recompose/CVDBArrayImageStageManager.h"

#include <new>

#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIRawImageReader.h"
#include "imagepipeline/filters/CVIBandSelectFilter.h"
#include "imagepipeline/filters/CVIMultiResFilter.h"

namespace Corvane {

CVDBArrayImageStageManager* CVDBArrayImageStageManager::create() {
  return new (std::nothrow) CVDBArrayImageStageManager();
}

CVDBArrayImageStageManager::~CVDBArrayImageStageManager() {
  // Stages go before the blocks because a stage holds, or is, a reader that works on a block's
  // stream.
  for (Image& image : m_images)
    if (image.stage != nullptr) image.stage->release();
  for (Block& block : m_blocks) {
    // The reader goes first: it may still refer to its stream.
    if (block.reader != nullptr) block.reader->release();
    block.reader = nullptr;
    if (block.stream != nullptr && m_delegate != nullptr) m_delegate->closeStream(&block.stream);
  }
}

size_t CVDBArrayImageStageManager::getNumOpenStreams() const {
  size_t n = 0;
  for (const Block& block : m_blocks)
    if (block.stream != nullptr) ++n;
  return n;
}

CV_STATUS CVDBArrayImageStageManager::addTile(const RasterBlockKey& key, int32_t layout, double imageHeight,
                                              const CVIPixel& pixelProps) {
  if (m_delegate == nullptr) return CV_FILTER_INVALID_ARGUMENT;
  const uint16_t bands = pixelProps.getNumBands();
  // With 3 bands, a band block size of 2 stacks, while 0 or 3 does not. finish repeats this test,
  // so both calls need the same band count.
  const bool stacked = m_bandBlockSize != 0 && m_bandBlockSize != bands;
  try {
    // At sizes 0, 32, 64 and so on, room for the next 32 blocks is reserved.
    if (m_blocks.size() % kGrowth == 0) m_blocks.reserve(m_blocks.size() + kGrowth);
    m_blocks.emplace_back();
    Block& block = m_blocks.back();
    block.bandBlock = (uint16_t)key.bandBlockNumber;

    const std::pair<int64_t, int64_t> position(key.rowBlockNumber, key.columnBlockNumber);
    // Band block 0 starts a new image. If a position comes twice, the map points to the newer
    // image and later band blocks join that one.
    if (key.bandBlockNumber == 0) {
      block.image = (int32_t)m_images.size();
      m_images.emplace_back();
      m_positions[position] = block.image;
    } else {
      auto it = m_positions.find(position);
      if (!stacked || it == m_positions.end()) return CV_FILTER_INVALID_ARGUMENT;
      block.image = it->second;
    }
    // finish looks blocks up here by band block number, so they must arrive as 0, 1, 2 without
    // gaps.
    m_images[(size_t)block.image].blocks.push_back(m_blocks.size() - 1);

    CV_STATUS s = m_delegate->openTileStream(key, &block.stream);
    if (s != CV_OK) return s;
    block.reader = CVIRawImageReader::create();
    if (block.reader == nullptr) return CV_OUT_OF_MEMORY;
    block.reader->setLayout(layout);
    // The key's corners are inclusive: x0 = 256 and x1 = 511 give a width of 256. Widening to 64
    // bits comes before the subtraction so that it cannot overflow.
    const int64_t width = (int64_t)key.x1 - key.x0 + 1, height = (int64_t)key.y1 - key.y0 + 1;
    if (width <= 0 || height <= 0) return CV_FILTER_INVALID_ARGUMENT;
    // A band block holds its own bands only, as a multispectral pixel of the
    // raster's sample type.
    const CVIPixel blockProps =
        stacked ? CVIPixel(CVIColorSpace::Multispectral, m_bandBlockSize, pixelProps.getDataType()) : pixelProps;
    s = block.reader->initialize(block.stream, blockProps, (uint32_t)width, (uint32_t)height, false);
    if (s != CV_OK) return s;
    // Ground y runs upwards: with an image height of 1000, a block whose first row is 256 is
    // placed at y = 744.
    return block.reader->setGeoCoord(CVIGeoCoord(key.x0, imageHeight - key.y0, 1.0, -1.0, 0.0, 0.0, nullptr));
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
}

CV_STATUS CVDBArrayImageStageManager::finish(const CVIPixel& pixelProps) {
  const uint16_t bands = pixelProps.getNumBands();
  const bool stacked = m_bandBlockSize != 0 && m_bandBlockSize != bands;
  try {
    std::vector<CVIImageStage*> sources(bands);
    std::vector<int32_t> sourceBands(bands);
    for (Image& image : m_images) {
      // Images that already have a stage are kept, so finish can run again after more tiles or a
      // failure.
      if (image.stage != nullptr) continue;
      if (!stacked) {
        if (image.blocks.size() != 1) return CV_FILTER_INVALID_ARGUMENT;
        image.stage = m_blocks[image.blocks[0]].reader;
        // The image's reference is separate from the block's own; the destructor releases both.
        image.stage->retain();
        continue;
      }
      for (uint16_t b = 0; b < bands; ++b) {
        // With 5 bands in blocks of 2, band 3 is band 1 of band block 1, and band 4 is band 0 of
        // band block 2.
        const size_t bandBlock = b / m_bandBlockSize;
        if (bandBlock >= image.blocks.size()) return CV_FILTER_INVALID_ARGUMENT;
        sources[b] = m_blocks[image.blocks[bandBlock]].reader;
        sourceBands[b] = b % m_bandBlockSize;
      }
      CVIBandSelectFilter* stack = CVIBandSelectFilter::create();
      if (stack == nullptr) return CV_OUT_OF_MEMORY;
      const CV_STATUS s = stack->initialize(sources.data(), sourceBands.data(), bands, pixelProps.getColorSpace());
      if (s != CV_OK) {
        stack->release();
        return s;
      }
      image.stage = stack;
    }
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  // Reached only when no image failed; after an error the earlier count stands.
  m_numberOfImages = (int32_t)m_images.size();
  return CV_OK;
}

CV_STATUS CVDBArrayImageStageManager::createImageStage(int32_t index, CVIImageStage*& stage) {
  stage = nullptr;
  if (index < 0 || index >= m_numberOfImages || m_images[(size_t)index].stage == nullptr)
    return CV_FILTER_INVALID_ARGUMENT;
  stage = m_images[(size_t)index].stage;
  // The caller must release this reference, and should do so before the manager goes, since the
  // streams close with it.
  stage->retain();
  return CV_OK;
}

}  // namespace Corvane
