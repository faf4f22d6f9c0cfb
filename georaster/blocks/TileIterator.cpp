/*
 * Steps a block key through columns, rows, band blocks and levels, and lets a subclass supply the
 * limits and the rectangle. The base class does the counting; setupLevel sets the last numbers for
 * the key's level and setupTileRect fills the rectangle from the block numbers. first() runs both,
 * next() runs setupLevel only when the level changes, and isDone() compares the key with the
 * limits last set, so first() has to come before the loop.
 */
#include "georaster/blocks/TileIterator.h"

#include <algorithm>
#include <cmath>

namespace Corvane {

namespace {

// Highest block number along one direction: the number of blocks, rounded
// up, minus one. The caller made sure both are above 0.
uint32_t lastBlock(uint32_t size, uint32_t block) { return size / block - (size % block == 0 ? 1 : 0); }

}  // namespace

TileIterator::TileIterator(uint32_t tileWidth, uint32_t tileHeight, uint16_t bandBlock, uint32_t width, uint32_t height,
                           uint16_t bands, uint8_t maxLevel)
    : m_width(width),
      m_height(height),
      m_bands(bands),
      m_maxLevel(maxLevel),
      m_tileWidth(tileWidth),
      m_tileHeight(tileHeight),
      m_bandBlock(bandBlock) {
  m_key.rowBlockNumber = m_key.columnBlockNumber = m_key.bandBlockNumber = m_key.pyramidLevel = 0;
  m_key.x0 = CV_NO_RECT_X0;
  m_key.y0 = CV_NO_RECT_Y0;
  m_key.x1 = CV_NO_RECT_X1;
  m_key.y1 = CV_NO_RECT_Y1;
}

void TileIterator::resetPosition() {
  m_key.x0 = 0;
  m_key.y0 = 0;
  // Last edge before first edge: an empty rectangle until setupTileRect fills it.
  m_key.x1 = -1;
  m_key.y1 = -1;
  m_key.rowBlockNumber = m_key.columnBlockNumber = m_key.bandBlockNumber = m_key.pyramidLevel = 0;
}

CV_STATUS TileIterator::countTiles() {
  resetPosition();
  for (uint32_t level = 0; level <= m_maxLevel; ++level) {
    m_key.pyramidLevel = level;
    const CV_STATUS status = setupLevel();
    if (status != CV_OK) return status;
    m_tileCount += ((uint32_t)m_lastBand + 1) * (m_lastRow + 1) * (m_lastColumn + 1);
  }
  resetPosition();
  // The loop left the limits of the highest level behind; this puts those of level 0 back.
  return setupLevel();
}

CV_STATUS TileIterator::first() {
  resetPosition();
  const CV_STATUS status = setupLevel();
  if (status != CV_OK) return status;
  return setupTileRect();
}

CV_STATUS TileIterator::next() {
  bool levelAdvanced = false;
  if (++m_key.columnBlockNumber > (int64_t)m_lastColumn) {
    m_key.columnBlockNumber = 0;
    if (++m_key.rowBlockNumber > (int64_t)m_lastRow) {
      m_key.rowBlockNumber = 0;
      if (++m_key.bandBlockNumber > (int64_t)m_lastBand) {
        m_key.bandBlockNumber = 0;
        ++m_key.pyramidLevel;
        levelAdvanced = true;
      }
    }
  }
  // Past the last level the limits stay as they are, since setupLevel could refuse a level that
  // has no pixels; isDone() then answers true through the level alone.
  if (levelAdvanced && m_key.pyramidLevel <= (int64_t)m_lastLevel) {
    const CV_STATUS status = setupLevel();
    if (status != CV_OK) return status;
  }
  return setupTileRect();
}

bool TileIterator::isDone() {
  return m_key.pyramidLevel > (int64_t)m_lastLevel || m_key.bandBlockNumber > (int64_t)m_lastBand ||
         m_key.rowBlockNumber > (int64_t)m_lastRow || m_key.columnBlockNumber > (int64_t)m_lastColumn;
}

SimpleTileIterator::SimpleTileIterator(uint32_t tileWidth, uint32_t tileHeight, uint16_t bandBlock, uint32_t width,
                                       uint32_t height, uint16_t bands, uint8_t maxLevel, bool fullTiles)
    : TileIterator(tileWidth, tileHeight, bandBlock, width, height, bands, maxLevel), m_fullTiles(fullTiles) {}

CV_STATUS SimpleTileIterator::setupLevel() {
  if (m_tileWidth == 0 || m_tileHeight == 0 || m_bandBlock == 0 || m_bands == 0) return CV_IMG_INVALID_ARGUMENT;
  // 2^31 is the largest power of two that fits the 32-bit scale, so level 31 is the last one
  // allowed.
  if (m_key.pyramidLevel < 0 || m_key.pyramidLevel > 31) return CV_IMG_INVALID_ARGUMENT;
  const uint32_t scale = (uint32_t)std::pow(2.0, (double)m_key.pyramidLevel);
  const uint32_t levelWidth = m_width / scale;
  const uint32_t levelHeight = m_height / scale;
  // A level without a pixel would count 0xFFFFFFFF blocks.
  if (levelWidth == 0 || levelHeight == 0) return CV_IMG_INVALID_ARGUMENT;
  // For a width of 1000 and blocks of 256, 1000 / 256 is 3 with a rest, so the last column is 3;
  // for 1024 it is 4 without a rest, so again 3.
  m_lastColumn = lastBlock(levelWidth, m_tileWidth);
  m_lastRow = lastBlock(levelHeight, m_tileHeight);
  m_lastBand = (uint16_t)lastBlock(m_bands, m_bandBlock);
  m_lastLevel = m_maxLevel;
  return CV_OK;
}

CV_STATUS SimpleTileIterator::setupTileRect() {
  const int64_t firstColumn = m_key.columnBlockNumber * (int64_t)m_tileWidth;
  const int64_t firstRow = m_key.rowBlockNumber * (int64_t)m_tileHeight;
  int64_t lastColumn, lastRow;
  if (m_fullTiles) {
    lastColumn = firstColumn + m_tileWidth - 1;
    lastRow = firstRow + m_tileHeight - 1;
  } else {
    // With a width of 1000 and blocks of 256, column 3 starts at 768 and ends at 999 here, against
    // 1023 with full tiles.
    lastColumn = std::min<int64_t>(firstColumn + m_tileWidth, m_width) - 1;
    lastRow = std::min<int64_t>(firstRow + m_tileHeight, m_height) - 1;
  }
  m_key.x0 = (int32_t)firstColumn;
  m_key.y0 = (int32_t)firstRow;
  m_key.x1 = (int32_t)lastColumn;
  m_key.y1 = (int32_t)lastRow;
  return CV_OK;
}

}  // namespace Corvane
