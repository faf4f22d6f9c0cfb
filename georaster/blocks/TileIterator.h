// Walks every block of a blocked raster in a fixed order and names the
// block it stands on with a RasterBlockKey: the raw recomposer lists the
// blocks of pyramid level 0 with it.
//
// The order is an odometer: column fastest, then row, then band block, then
// level; each limit is inclusive. Use: first (or countTiles, then first),
// then next until isDone. The key returned by getTileKey stays valid for
// the iterator's life and changes with every step; copy what you keep.
//
// SimpleTileIterator derives each level's block counts from the raster's
// size (halved per level, rounding down) and block sizes, and each block's
// rectangle from its numbers: whole blocks with full tiles, else cut at the
// raster's right and bottom edge (level-0 size). A block size of 0, or a
// level that keeps no pixel in a direction, is refused with 50003 before
// anything is divided by it.
#pragma once

#include <cstdint>

#include "foundation/support/CVStatus.h"
#include "georaster/blocks/StreamDelegate.h"

namespace Corvane {

class TileIterator {
 public:
  // tile width, tile height, band block, width, height, bands, max level.
  TileIterator(uint32_t tileWidth, uint32_t tileHeight, uint16_t bandBlock, uint32_t width, uint32_t height,
               uint16_t bands, uint8_t maxLevel);
  virtual ~TileIterator() {}
  // Adds the blocks of levels 0 to max level to the tile count (not reset
  // first); leaves the position before the first block. Answers the status
  // of setupLevel.
  virtual CV_STATUS countTiles();
  virtual CV_STATUS first();
  virtual CV_STATUS next();
  virtual bool isDone();
  virtual const RasterBlockKey* getTileKey() { return &m_key; }
  virtual uint32_t getTileCount() { return m_tileCount; }
  // Sets the last column, row, band and level for the key's level.
  virtual CV_STATUS setupLevel() = 0;
  // Sets the key's rectangle from its numbers.
  virtual CV_STATUS setupTileRect() = 0;

 protected:
  void resetPosition();

  uint32_t m_width;
  uint32_t m_height;
  uint16_t m_bands;
  uint8_t m_maxLevel;
  uint32_t m_tileWidth;
  uint32_t m_tileHeight;
  uint16_t m_bandBlock;
  uint32_t m_lastColumn = 0;
  uint32_t m_lastRow = 0;
  uint16_t m_lastBand = 0;
  uint8_t m_lastLevel = 0;
  RasterBlockKey m_key;
  uint32_t m_tileCount = 0;
};

class SimpleTileIterator : public TileIterator {
 public:
  SimpleTileIterator(uint32_t tileWidth, uint32_t tileHeight, uint16_t bandBlock, uint32_t width, uint32_t height,
                     uint16_t bands, uint8_t maxLevel, bool fullTiles);
  CV_STATUS setupLevel() override;
  CV_STATUS setupTileRect() override;

 private:
  bool m_fullTiles;
};

}  // namespace Corvane
