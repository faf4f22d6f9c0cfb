/*
 * Reads the index structures of a generation-2 image and answers where its blocks, bands and tiles
 * lie. OG2FileDBInfo::load reads the file header, sets the geometry, and builds for each sub-band
 * that has blocks a grid from their rectangles. OG2BlockIterator walks that grid for a region and
 * asks the sub-band for each block's bands, whose headers are read on demand; tile bytes follow
 * through readTile. These reads share one stream and seek before reading, so they depend on no
 * earlier position but must not overlap. Offsets are checked against the end of their enclosing
 * data before use.
 */
#include "waveletcodec/og2/OG2Database.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "waveletcodec/og2/OG2Cipher.h"

namespace Corvane {

namespace {

constexpr uint16_t MARKER_METADATA = 0xFFD0;
constexpr uint16_t MARKER_REGION = 0xFFD2;
constexpr uint16_t MARKER_START_OF_DATA = 0xFFD3;
constexpr uint16_t MARKER_SUBBAND = 0xFFAC;
constexpr uint16_t MARKER_BAND = 0xFFAA;

// Shifts on 64-bit values that saturate instead of overflowing; callers
// saturate the result to the int32 range.
constexpr int64_t SAT = int64_t(1) << 62;

// Expects s >= 0. Zero is handled first so that it stays zero at any shift, and multiplication is
// used because shifting a negative value left is not defined in older C++.
int64_t shiftLeft(int64_t v, int64_t s) {
  if (v == 0) return 0;
  if (s >= 32) return v > 0 ? SAT : -SAT;
  return v * (int64_t(1) << s);
}

int64_t shiftRight(int64_t v, int64_t s) {
  // A shift by 64 or more is undefined, so large shifts return what an arithmetic shift settles
  // at: 0 or, for negative values, -1.
  if (s >= 63) return v < 0 ? -1 : 0;
  return v >> s;
}

int32_t toInt32(int64_t v) {
  return (int32_t)std::max<int64_t>(std::numeric_limits<int32_t>::min(),
                                    std::min<int64_t>(std::numeric_limits<int32_t>::max(), v));
}

// Halves a times rounding up: size 5 gives (4 >> 1) + 1 = 3 at level 1, 2 at level 2 and 1 from
// level 3 on. A negative level doubles instead, so 5 becomes 10 at level -1, capped at the int32
// maximum.
int64_t sizeAtLevel(uint32_t size, int32_t a) {
  if (a < 0) return std::min<int64_t>(shiftLeft(size, -(int64_t)a), std::numeric_limits<int32_t>::max());
  return shiftRight((int64_t)size - 1, a) + 1;
}

// A geometry whose every level down to the coarsest still has two samples
// across, so that each synthesis has a high-pass half to work with.
bool geometryOk(uint32_t width, uint32_t height, uint32_t levels, uint32_t bands) {
  if (bands < 1 || bands > OG2_MAX_BANDS || levels > OG2_MAX_LEVELS) return false;
  if (width < 1 || height < 1 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return false;
  if (levels == 0) return true;
  // Level levels - 1 is the input of the last split. Width 5 allows 3 levels, since level 2 still
  // has 2 samples, but not 4, since level 3 has only 1.
  return sizeAtLevel(width, (int32_t)levels - 1) >= 2 && sizeAtLevel(height, (int32_t)levels - 1) >= 2;
}

bool readInt32(CVIOBigEndianReader& r, int32_t& v) {
  uint32_t u;
  if (!r.readUint32(u)) return false;
  v = (int32_t)u;
  return true;
}

}  // namespace

// ---- records ---------------------------------------------------------------

CV_STATUS OG2FileHeader::read(CVIOStreamInf& stream) {
  CVIOBigEndianReader r(&stream);
  uint8_t magic[4];
  if (!r.readBytes(magic, 4)) return CV_OG2_READ;
  if (std::memcmp(magic, "ovrm", 4) != 0) return CV_OG2_NOT_OG2;
  if (!r.readBytes(version, 3)) return CV_OG2_READ;
  // Accepts any version starting with 0, and 1.0 and 1.1; the third byte is not checked.
  if (!(version[0] == 0 || (version[0] == 1 && version[1] <= 1))) return CV_OG2_BAD_VERSION;
  if (!r.readUint32(bandCount) || !r.readUint32(levelCount) || !r.readUint32(width) || !r.readUint32(height))
    return CV_OG2_READ;
  // Must precede the offset table, whose size depends on levelCount; the check bounds that
  // allocation.
  if (!geometryOk(width, height, levelCount, bandCount)) return CV_OG2_READ;
  // Three sub-bands per level plus one: 5 levels make 16 offsets. An offset of 0 means that the
  // sub-band is absent.
  subbandOffsets.assign(3 * levelCount + 1, 0);
  if (!r.readUint32Array(subbandOffsets.data(), (uint32_t)subbandOffsets.size())) return CV_OG2_READ;

  // marker holds the next marker not yet handled. Each optional section reads its own fields and
  // then the following marker, so metadata is recognised only before the region.
  uint16_t marker;
  if (!r.readUint16(marker)) return CV_OG2_READ;
  metadataOffset = 0;
  if (marker == MARKER_METADATA) {
    if (!r.readUint32(metadataOffset) || !r.readUint16(marker)) return CV_OG2_READ;
  }
  hasRegion = false;
  // Without a region section the region is the whole image at level 0; corners are inclusive,
  // hence the - 1.
  region[0] = region[1] = 0;
  region[2] = (int32_t)width - 1;
  region[3] = (int32_t)height - 1;
  levelOffset = 0;
  if (marker == MARKER_REGION) {
    for (int i = 0; i < 4; ++i)
      if (!readInt32(r, region[i])) return CV_OG2_READ;
    if (!readInt32(r, levelOffset) || !r.readUint16(marker)) return CV_OG2_READ;
    // The region must be a rectangle that meets the image at its level.
    if (levelOffset < -(int32_t)OG2_MAX_LEVELS || levelOffset > (int32_t)OG2_MAX_LEVELS) return CV_OG2_READ;
    if (region[0] < 0 || region[1] < 0 || region[2] < region[0] || region[3] < region[1]) return CV_OG2_READ;
    if (region[0] >= sizeAtLevel(width, levelOffset) || region[1] >= sizeAtLevel(height, levelOffset))
      return CV_OG2_READ;
    hasRegion = true;
  }
  // Stays -1 when the next marker is a different one; the header is still accepted.
  startOfDataPosition = -1;
  if (marker == MARKER_START_OF_DATA) startOfDataPosition = stream.tell();
  return CV_OK;
}

// offset is 0 both on failure and when the file has no metadata, so the status tells the two
// apart. The stream is left wherever the header read stopped.
CV_STATUS readMetadataOffset(CVIOStreamInf& stream, uint32_t& offset) {
  offset = 0;
  if (stream.seek(0, CVIO_SEEK_SET) != CV_OK) return CV_OG2_IO;
  OG2FileHeader h;
  CV_STATUS s = h.read(stream);
  if (s == CV_OK) offset = h.metadataOffset;
  return s;
}

// Takes 8 bytes from the stream: marker, two dither bytes and the block count. The block records
// follow directly, which is why their positions are computed from the sub-band's offset plus 8.
CV_STATUS OG2SubbandHeader::read(CVIOStreamInf& stream) {
  CVIOBigEndianReader r(&stream);
  uint16_t marker;
  if (!r.readUint16(marker)) return CV_OG2_READ;
  if (marker != MARKER_SUBBAND) return CV_OG2_BAD_MARKER;
  if (!r.readUint8(ditherX) || !r.readUint8(ditherY) || !r.readUint32(blockCount)) return CV_OG2_READ;
  return CV_OK;
}

// A record is bandCount offsets followed by four coordinates, (bandCount + 4) * 4 bytes in all;
// the index code relies on this size to reach any record directly.
CV_STATUS OG2BlockRecord::read(CVIOStreamInf& stream, uint32_t bandCount) {
  CVIOBigEndianReader r(&stream);
  bandOffsets.assign(bandCount, 0);
  if (!r.readUint32Array(bandOffsets.data(), bandCount)) return CV_OG2_READ;
  if (!readInt32(r, rect.x0) || !readInt32(r, rect.y0) || !readInt32(r, rect.x1) || !readInt32(r, rect.y1))
    return CV_OG2_READ;
  // Edges x1 + 1 and y1 + 1 must stay representable.
  if (rect.x0 < 0 || rect.y0 < 0 || rect.x1 < rect.x0 || rect.y1 < rect.y0 ||
      rect.x1 == std::numeric_limits<int32_t>::max() || rect.y1 == std::numeric_limits<int32_t>::max())
    return CV_OG2_READ;
  return CV_OK;
}

// Searches in band order, and 0 means that the block has no band data at all.
uint32_t OG2BlockRecord::firstBandOffset() const {
  for (uint32_t o : bandOffsets)
    if (o != 0) return o;
  return 0;
}

uint64_t OG2BandHeader::tileCountFor(uint32_t blockWidth, uint32_t blockHeight, uint32_t tileWidth,
                                     uint32_t tileHeight) {
  if (tileWidth == 0 || tileHeight == 0) return 0;
  // Rounds up so that a partial tile counts. A 100 by 50 block with 32 by 32 tiles has 131 / 32 =
  // 4 across and 81 / 32 = 2 down, 8 tiles.
  uint64_t across = ((uint64_t)blockWidth + tileWidth - 1) / tileWidth;
  uint64_t down = ((uint64_t)blockHeight + tileHeight - 1) / tileHeight;
  return across * down;
}

uint32_t OG2BandHeader::symbolCount() const {
  uint32_t n = 0;
  for (uint8_t c : counts) n += c;
  return n;
}

CV_STATUS OG2BandHeader::read(CVIOStreamInf& stream, uint32_t blockWidth, uint32_t blockHeight, uint32_t dataEnd,
                              Encryption* encryption) {
  int64_t start = stream.tell();
  if (start < 0) return CV_OG2_IO;
  CVIOBigEndianReader r(&stream);
  uint16_t marker;
  if (!r.readUint16(marker)) return CV_OG2_READ;
  if (marker != MARKER_BAND) return CV_OG2_BAD_MARKER;
  if (!r.readBytes(counts, 16)) return CV_OG2_READ;
  // The counts must be plain before symbolCount adds them up, because the sum decides how many
  // bytes to read next. It is at most 16 * 255 = 4080.
  og2Decipher(encryption, counts, 16);
  uint32_t s = symbolCount();
  symbols.assign(s + 1, 0);  // never empty, so data() is a valid pointer
  symbols.resize(s);
  if (s > 0 && !r.readBytes(symbols.data(), s)) return CV_OG2_READ;
  og2Decipher(encryption, symbols.data(), s);
  uint32_t stepBits;
  if (!r.readUint32(stepBits) || !r.readUint32(tileWidth) || !r.readUint32(tileHeight)) return CV_OG2_READ;
  std::memcpy(&step, &stepBits, 4);
  if (!std::isfinite(step) || tileWidth == 0 || tileHeight == 0) return CV_OG2_READ;
  uint64_t tiles = tileCountFor(blockWidth, blockHeight, tileWidth, tileHeight);
  // The 30 fixed bytes are the marker (2), the counts (16), and the step and tile sizes (12). With
  // start 1000, 20 symbols and 8 tiles the header ends at 1082. Testing this before the table is
  // allocated keeps a huge tile count from asking for more memory than the data could fill.
  uint64_t headerEnd = (uint64_t)start + 30 + s + 4 * tiles;
  if (headerEnd > dataEnd) return CV_OG2_READ;
  tileOffsets.assign((size_t)tiles, 0);
  if (!r.readUint32Array(tileOffsets.data(), (uint32_t)tiles)) return CV_OG2_READ;
  uint64_t previous = headerEnd;
  for (uint32_t o : tileOffsets) {
    // Offsets may repeat, which makes an empty tile, but never go back. tileLength depends on this
    // order, since it subtracts neighbours as unsigned values.
    if (o < previous || o > dataEnd) return CV_OG2_READ;
    previous = o;
  }
  return CV_OK;
}

// ---- bands -----------------------------------------------------------------

uint32_t OG2Band::symbolCount() const {
  const uint8_t* c = codeLengthCounts();
  uint32_t n = 0;
  for (int i = 0; i < 16; ++i) n += c[i];
  return n;
}

uint32_t FileBand::tileLength(uint32_t tile) const {
  const std::vector<uint32_t>& o = m_header.tileOffsets;
  // A tile runs to the start of the next one, the last to the end of the band: offsets 100, 140,
  // 200 with end 260 give lengths 40, 60 and 60. An index out of range has length 0.
  if (tile >= o.size()) return 0;
  return (tile + 1 < o.size() ? o[tile + 1] : m_dataEnd) - o[tile];
}

// data points into the read buffer of the sub-band, which all its bands share, so it is valid only
// until the next tile is read from that sub-band.
CV_STATUS FileBand::readTile(uint32_t tile, const uint8_t*& data) {
  if (tile >= m_header.tileOffsets.size()) return CV_OG2_READ;
  return m_subband->readBytes(m_header.tileOffsets[tile], tileLength(tile), data);
}

// ---- block grid ------------------------------------------------------------

uint32_t findInterval(uint32_t count, const uint32_t* edges, uint32_t v) {
  // Expects count + 1 ascending edges. Values outside are clamped to the first or last interval:
  // with edges 0, 64, 128, the value 64 lies in interval 1, and so does 200.
  if (count == 0 || v <= edges[0]) return 0;
  if (v >= edges[count]) return count - 1;
  // edges[lo] <= v < edges[hi]
  uint32_t lo = 0, hi = count;
  while (hi - lo > 1) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (edges[mid] <= v)
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

// The returned row and column ends are inclusive cell indexes. They are meaningful only when the
// result is true.
bool findBlockRange(const uint32_t* rowEdges, uint32_t rowCount, const uint32_t* colEdges, uint32_t colCount,
                    const OG2Rect& r, uint32_t& rowStart, uint32_t& rowEnd, uint32_t& colStart, uint32_t& colEnd) {
  if (rowCount == 0 || colCount == 0 || r.isEmpty()) return false;
  auto clampU = [](int32_t v) { return v < 0 ? 0u : (uint32_t)v; };
  rowStart = findInterval(rowCount, rowEdges, clampU(r.y0));
  rowEnd = findInterval(rowCount, rowEdges, clampU(r.y1));
  colStart = findInterval(colCount, colEdges, clampU(r.x0));
  colEnd = findInterval(colCount, colEdges, clampU(r.x1));
  // Needed because findInterval clamps. With column edges 0, 64, 128, a rectangle at x 200 to 210
  // still yields column 1, but that covers 64 to 127 and does not meet it, so the result is false.
  OG2Rect covered((int32_t)colEdges[colStart], (int32_t)rowEdges[rowStart], (int32_t)colEdges[colEnd + 1] - 1,
                  (int32_t)rowEdges[rowEnd + 1] - 1);
  return !covered.intersect(r).isEmpty();
}

// Cuts the sub-band at each block edge and records which block owns each resulting cell. After a
// failure the grid may be half built and the object must be discarded.
CV_STATUS OG2SubbandInfo::buildBlockGrid(uint8_t ditherX, uint8_t ditherY, uint32_t blockCount,
                                         const OG2Rect* rects) {
  m_dither[0] = ditherX;
  m_dither[1] = ditherY;
  m_blockCount = blockCount;
  // Starting with edge 0 puts the grid's origin at the sub-band's origin even when no block begins
  // there; m_extent covers only the blocks themselves.
  m_colEdges.assign(1, 0);
  m_rowEdges.assign(1, 0);
  m_colEdges.reserve(2 * (size_t)blockCount + 1);
  m_rowEdges.reserve(2 * (size_t)blockCount + 1);
  m_extent = OG2Rect::empty();
  for (uint32_t k = 0; k < blockCount; ++k) {
    const OG2Rect& b = rects[k];
    if (b.isEmpty() || b.x0 < 0 || b.y0 < 0 || b.x1 == std::numeric_limits<int32_t>::max() ||
        b.y1 == std::numeric_limits<int32_t>::max())
      return CV_OG2_READ;
    m_colEdges.push_back((uint32_t)b.x0);
    // Edges are exclusive ends, so adjoining blocks produce the same value. Blocks at x 0 to 63
    // and 64 to 99 give 0, 0, 64, 64, 100, which the sort and unique below reduce to 0, 64, 100:
    // two columns.
    m_colEdges.push_back((uint32_t)b.x1 + 1);
    m_rowEdges.push_back((uint32_t)b.y0);
    m_rowEdges.push_back((uint32_t)b.y1 + 1);
    if (k == 0) {
      m_extent = b;
    } else {
      m_extent = OG2Rect(std::min(m_extent.x0, b.x0), std::min(m_extent.y0, b.y0), std::max(m_extent.x1, b.x1),
                         std::max(m_extent.y1, b.y1));
    }
  }
  for (std::vector<uint32_t>* e : {&m_colEdges, &m_rowEdges}) {
    std::sort(e->begin(), e->end());
    e->erase(std::unique(e->begin(), e->end()), e->end());
  }
  m_colCount = (uint32_t)m_colEdges.size() - 1;
  m_rowCount = (uint32_t)m_rowEdges.size() - 1;
  // A sub-band's blocks cut it along shared edges; blocks of a few sizes
  // multiply the cells by a small factor. Far more cells than blocks only
  // come from rectangles that no encoder writes.
  uint64_t cells = (uint64_t)m_rowCount * m_colCount;
  // Ten blocks may have up to 4256 cells. The test comes before m_grid is allocated, as rows times
  // columns can grow with the square of the block count.
  if (cells > 16 * (uint64_t)blockCount + 4096) return CV_OG2_READ;
  m_grid.assign((size_t)cells, 0);
  m_blockCells.assign(2 * (size_t)blockCount, 0);
  auto indexOf = [](const std::vector<uint32_t>& e, uint32_t v) {
    // Finds an exact match, because each block edge was put into the vectors above.
    return (uint32_t)(std::lower_bound(e.begin(), e.end(), v) - e.begin());
  };
  for (uint32_t k = 0; k < blockCount; ++k) {
    const OG2Rect& b = rects[k];
    uint32_t c0 = indexOf(m_colEdges, (uint32_t)b.x0), c1 = indexOf(m_colEdges, (uint32_t)b.x1 + 1);
    uint32_t r0 = indexOf(m_rowEdges, (uint32_t)b.y0), r1 = indexOf(m_rowEdges, (uint32_t)b.y1 + 1);
    // Remembers the top-left cell, so findBlock and the iterator need not search the grid for a
    // block.
    m_blockCells[2 * (size_t)k] = r0;
    m_blockCells[2 * (size_t)k + 1] = c0;
    for (uint32_t r = r0; r < r1; ++r)
      for (uint32_t c = c0; c < c1; ++c) {
        int32_t& cell = m_grid[(size_t)r * m_colCount + c];
        if (cell != 0) return CV_OG2_READ;  // overlapping blocks
        // Stored plus one, leaving 0 for cells that no block covers; blockAt subtracts it again.
        cell = (int32_t)k + 1;
      }
  }
  return CV_OK;
}

bool OG2SubbandInfo::blockAt(uint32_t row, uint32_t col, int32_t& block) const {
  if (row >= m_rowCount || col >= m_colCount) return false;
  int32_t cell = m_grid[(size_t)row * m_colCount + col];
  if (cell == 0) return false;
  block = cell - 1;
  return true;
}

bool OG2SubbandInfo::findBlock(int32_t block, uint32_t& row, uint32_t& col) const {
  // The size test covers a sub-band whose grid was not completed, where the top-left cells are not
  // there to read.
  if (block < 0 || (uint32_t)block >= m_blockCount || m_blockCells.size() < 2 * (size_t)m_blockCount) return false;
  row = blockTopRow(block);
  col = blockLeftCol(block);
  int32_t found;
  return blockAt(row, col, found) && found == block;
}

void OG2BlockIterator::start(const OG2Rect& r) {
  dropCurrent();
  m_active = findBlockRange(m_subband.rowEdges(), m_subband.rowCount(), m_subband.colEdges(),
                            m_subband.colCount(), r, m_rowStart, m_rowEnd, m_colStart, m_colEnd);
  m_row = m_rowStart;
  m_col = m_colStart;
}

void OG2BlockIterator::dropCurrent() {
  // Only a set handed over as owned is deleted; a cached one still belongs to the sub-band.
  if (m_current && m_currentOwned) delete m_current;
  m_current = nullptr;
  m_currentOwned = false;
}

// Ends with CV_OK and null bands, so callers must test both. The previous result is dropped on
// entry and must not be used after this call.
CV_STATUS OG2BlockIterator::next(OG2BlockBands*& bands) {
  dropCurrent();
  bands = nullptr;
  while (m_active) {
    if (m_row > m_rowEnd) {
      m_active = false;
      break;
    }
    uint32_t r = m_row, c = m_col;
    // The position moves on before the cell is examined, so the continue statements below cannot
    // visit the same cell twice.
    if (++m_col > m_colEnd) {
      m_col = m_colStart;
      ++m_row;
    }
    int32_t b;
    if (!m_subband.blockAt(r, c, b)) continue;
    // A block covers several cells: yield it at the first of them that
    // the range visits.
    if (r != std::max(m_subband.blockTopRow(b), m_rowStart) || c != std::max(m_subband.blockLeftCol(b), m_colStart))
      continue;
    CV_STATUS s = m_subband.getBlockBands(b, m_current, m_currentOwned);
    if (s != CV_OK) {
      m_current = nullptr;
      // An error ends the walk: later calls return null bands until start is called again.
      m_active = false;
      return s;
    }
    if (m_current) {
      bands = m_current;
      return CV_OK;
    }
  }
  return CV_OK;
}

// ---- file sub-band ---------------------------------------------------------

OG2FileSubbandInfo::~OG2FileSubbandInfo() {}

CV_STATUS OG2FileSubbandInfo::readBlockIndex(bool cacheBlocks, uint32_t end, const OG2SubbandHeader& header,
                                             std::vector<OG2Rect>& rects) {
  uint32_t bands = m_db->bandCount();
  uint64_t recordBytes = ((uint64_t)bands + 4) * 4;
  uint64_t size = getStreamSize(*m_stream);
  if (size == std::numeric_limits<uint64_t>::max()) return CV_OG2_IO;
  // Checks that the whole index fits in the stream before the arrays are sized by the block count.
  // With 3 bands a record takes 28 bytes, so 10 blocks need 288 bytes including the sub-band
  // header.
  if ((uint64_t)m_baseOffset + 8 + header.blockCount * recordBytes > size) return CV_OG2_READ;
  rects.assign(header.blockCount, OG2Rect::empty());
  std::vector<uint32_t> firsts(header.blockCount, 0);
  OG2BlockRecord record;
  for (uint32_t k = 0; k < header.blockCount; ++k) {
    if (m_stream->seek((int64_t)m_baseOffset + 8 + k * (int64_t)recordBytes, CVIO_SEEK_SET) != CV_OK)
      return CV_OG2_IO;
    CV_STATUS s = record.read(*m_stream, bands);
    if (s != CV_OK) return s;
    // No band may start beyond the sub-band's data.
    for (uint32_t o : record.bandOffsets)
      if (o > end) return CV_OG2_READ;
    rects[k] = record.rect;
    firsts[k] = record.firstBandOffset();
  }
  // A block without bands takes the next block's start, so that the block
  // before it still ends where data follows.
  m_blockStarts.assign((size_t)header.blockCount + 1, end);
  // Runs backwards so that a gap can copy a start already settled. First offsets 100, 0, 300 with
  // end 500 give starts 100, 300, 300, 500; the extra last entry is the end of the data.
  for (uint32_t k = header.blockCount; k-- > 0;) m_blockStarts[k] = firsts[k] ? firsts[k] : m_blockStarts[k + 1];
  CV_STATUS s = buildBlockGrid(header.ditherX, header.ditherY, header.blockCount, rects.data());
  if (s != CV_OK) return s;
  m_cacheBlocks = cacheBlocks;
  m_blockCache.clear();
  if (cacheBlocks) m_blockCache.resize(header.blockCount);
  return CV_OK;
}

CV_STATUS OG2FileSubbandInfo::getBlockBands(int32_t block, OG2BlockBands*& bands, bool& owned) {
  bands = nullptr;
  owned = false;
  if (block < 0 || (uint32_t)block >= m_blockCount) return CV_OG2_READ;
  // A cached set is lent out: owned stays false and the caller must not delete it.
  if (m_cacheBlocks && m_blockCache[block]) {
    bands = m_blockCache[block].get();
    return CV_OK;
  }
  uint32_t bandCount = m_db->bandCount();
  if (m_stream->seek((int64_t)m_baseOffset + 8 + (int64_t)block * ((int64_t)bandCount + 4) * 4, CVIO_SEEK_SET) !=
      CV_OK)
    return CV_OG2_IO;
  OG2BlockRecord record;
  CV_STATUS s = record.read(*m_stream, bandCount);
  if (s != CV_OK) return s;
  std::unique_ptr<OG2BlockBands> set(new OG2BlockBands);
  set->bandCount = bandCount;
  set->block = block;
  set->rect = record.rect;
  set->bands.resize(bandCount);
  uint32_t end = m_blockStarts.back();
  for (uint32_t j = 0; j < bandCount; ++j) {
    uint32_t offset = record.bandOffsets[j];
    // The slot stays null, which marks a band without data in this block.
    if (offset == 0) continue;
    uint32_t dataEnd = m_blockStarts[(size_t)block + 1];
    // A band ends at the next band of the block that has data, or else where the next block
    // starts. Offsets 100, 0, 180 with the next block at 250 give band 0 the end 180 and band 2
    // the end 250.
    for (uint32_t n = j + 1; n < bandCount; ++n)
      if (record.bandOffsets[n] != 0) {
        dataEnd = record.bandOffsets[n];
        break;
      }
    // Refuses bands stored out of order, so the length from offset to dataEnd cannot go below
    // zero.
    if (dataEnd > end || dataEnd < offset) return CV_OG2_READ;
    std::unique_ptr<FileBand> band(new FileBand(this, dataEnd));
    if (m_stream->seek(offset, CVIO_SEEK_SET) != CV_OK) return CV_OG2_IO;
    s = band->header().read(*m_stream, (uint32_t)record.rect.width(), (uint32_t)record.rect.height(), dataEnd,
                            m_db->encryption());
    if (s != CV_OK) return s;
    band->headerDone();
    set->bands[j] = std::move(band);
  }
  if (m_cacheBlocks) {
    // The cache takes ownership, so bands is fetched again from its slot; set is empty after the
    // move.
    m_blockCache[block] = std::move(set);
    bands = m_blockCache[block].get();
    return CV_OK;
  }
  // Without the cache the caller gets the only pointer and has to delete the set, as dropCurrent
  // does.
  bands = set.release();
  owned = true;
  return CV_OK;
}

CV_STATUS OG2FileSubbandInfo::readBytes(uint32_t offset, uint32_t length, const uint8_t*& data) {
  // Two bytes past the requested length are read as well and must exist, or the read fails. This
  // agrees with subbandDataEnd, which ends the data 2 bytes before the end of the stream.
  uint64_t n = (uint64_t)length + 2;
  if (n > 0xFFFFFFFFu) return CV_OG2_READ;
  // The buffer only grows and is reused between calls; growing it may move it, which invalidates
  // pointers from earlier calls.
  if (m_readBuffer.size() < n) m_readBuffer.resize((size_t)n);
  if (m_stream->seek(offset, CVIO_SEEK_SET) != CV_OK) return CV_OG2_IO;
  if (m_stream->read(m_readBuffer.data(), (uint32_t)n) != n) return CV_OG2_READ;
  data = m_readBuffer.data();
  return CV_OK;
}

// ---- database --------------------------------------------------------------

OG2DBInfo::~OG2DBInfo() {}

// Also resets the region to the whole image and discards existing sub-bands, so it must run before
// setRegion and setSubbandInfo.
CV_STATUS OG2DBInfo::setGeometry(uint32_t width, uint32_t height, uint32_t levelCount, uint32_t bandCount,
                                 const uint8_t version[3]) {
  if (!geometryOk(width, height, levelCount, bandCount)) return CV_OG2_READ;
  m_width = width;
  m_height = height;
  m_levelCount = levelCount;
  m_bandCount = bandCount;
  std::memcpy(m_version, version, 3);
  m_region = OG2Rect(0, 0, (int32_t)width - 1, (int32_t)height - 1);
  m_levelOffset = 0;
  m_hasRegion = false;
  m_subbands.clear();
  m_subbands.resize(3 * (size_t)levelCount + 1);
  return CV_OK;
}

void OG2DBInfo::setRegion(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t levelOffset) {
  m_region = OG2Rect(x0, y0, x1, y1);
  m_levelOffset = levelOffset;
  m_hasRegion = true;
}

CV_STATUS OG2DBInfo::setSubbandInfo(uint32_t index, OG2SubbandInfo* info) {
  if (index >= m_subbands.size()) {
    // Takes ownership of info whatever the outcome, so the caller must not delete it after a
    // failure.
    delete info;
    return CV_OG2_READ;
  }
  m_subbands[index].reset(info);
  return CV_OK;
}

int64_t OG2DBInfo::widthAtLevel(int32_t a) const { return sizeAtLevel(m_width, a); }
int64_t OG2DBInfo::heightAtLevel(int32_t a) const { return sizeAtLevel(m_height, a); }

OG2Rect OG2DBInfo::regionAtLevel(int32_t a) const {
  int64_t x0, y0, x1, y1;
  const OG2Rect& r = m_region;
  if (a < 0) {
    int64_t s = -(int64_t)a;
    x0 = shiftLeft(r.x0, s);
    y0 = shiftLeft(r.y0, s);
    // Scales the pixel count, not the inclusive corner. Region 10 to 19 at level -1 starts at 20
    // and has 10 * 2 = 20 pixels, so it ends at 39; doubling 19 would lose a pixel.
    x1 = x0 + shiftLeft((int64_t)r.x1 - r.x0 + 1, s) - 1;
    y1 = y0 + shiftLeft((int64_t)r.y1 - r.y0 + 1, s) - 1;
  } else {
    x0 = shiftRight(r.x0, a);
    y0 = shiftRight(r.y0, a);
    // Shifts the distance between corners and adds the new start: 10 to 19 at level 1 becomes 5
    // and (9 >> 1) + 5 = 9.
    x1 = shiftRight((int64_t)r.x1 - r.x0, a) + x0;
    y1 = shiftRight((int64_t)r.y1 - r.y0, a) + y0;
  }
  // Level a counts from the region's own level, while the image size is known from level 0, so the
  // offset is added before clipping.
  int64_t absolute = (int64_t)a + m_levelOffset;
  // The bound keeps the sum within int32. It changes no result, since sizes have settled at 1 or
  // at the int32 maximum long before such levels.
  int32_t aa = (int32_t)std::max<int64_t>(std::min<int64_t>(absolute, 1 << 20), -(1 << 20));
  x1 = std::min(x1, sizeAtLevel(m_width, aa) - 1);
  y1 = std::min(y1, sizeAtLevel(m_height, aa) - 1);
  return OG2Rect(toInt32(x0), toInt32(y0), toInt32(x1), toInt32(y1));
}

void OG2DBInfo::dimsAtLevel(int32_t a, int32_t& width, int32_t& height) const {
  OG2Rect r = regionAtLevel(a);
  // Clipping can leave the right edge before the left one; that counts as width 0.
  width = toInt32(std::max<int64_t>(0, (int64_t)r.x1 - r.x0 + 1));
  height = toInt32(std::max<int64_t>(0, (int64_t)r.y1 - r.y0 + 1));
}

// Moves a scene rectangle, measured from the region's top-left corner, into image coordinates at
// that level. If the region starts at 5, scene columns 0 to 3 become 5 to 8.
CV_STATUS OG2DBInfo::sceneRegion(const OG2Rect& scene, int32_t a, OG2Rect& out, int32_t& absoluteLevel) const {
  OG2Rect r = regionAtLevel(a);
  absoluteLevel = toInt32((int64_t)a + m_levelOffset);
  int64_t x0 = (int64_t)scene.x0 + r.x0, y0 = (int64_t)scene.y0 + r.y0;
  int64_t x1 = (int64_t)scene.x1 + r.x0, y1 = (int64_t)scene.y1 + r.y0;
  // The sums are made in 64 bits and compared with their saturated form, so a corner outside the
  // int32 range is refused rather than wrapped.
  if (x0 != toInt32(x0) || y0 != toInt32(y0) || x1 != toInt32(x1) || y1 != toInt32(y1))
    return CV_OG2_SUPPORT_TOO_LARGE;
  out = OG2Rect((int32_t)x0, (int32_t)y0, (int32_t)x1, (int32_t)y1);
  // The scene must lie entirely inside the region; partial overlap is an error, not clipped.
  if (out.isEmpty() || out.intersect(r) != out) return CV_OG2_SUPPORT_TOO_LARGE;
  return CV_OK;
}

// ---- file database ---------------------------------------------------------

OG2FileDBInfo::~OG2FileDBInfo() {
  m_subbands.clear();  // they read through the stream
  if (m_ownsStream) {
    if (m_stream->isOpen()) m_stream->close();
    delete m_stream;
  }
}

CV_STATUS OG2FileDBInfo::beginAccess() {
  if (!m_stream) return CV_OG2_IO;
  if (!m_stream->isOpen() && m_stream->open() != CV_OK) return CV_OG2_IO;
  return CV_OK;
}

CV_STATUS OG2FileDBInfo::endAccess() {
  // With m_keepOpen the stream stays open between accesses, and the destructor closes it if the
  // database owns it.
  if (m_keepOpen || !m_stream || !m_stream->isOpen()) return CV_OK;
  if (m_stream->close() != CV_OK) return CV_OG2_IO;
  return CV_OK;
}

uint64_t subbandDataEnd(const OG2FileHeader& header, uint32_t i, uint64_t size) {
  // Skips absent sub-bands: offsets 100, 0, 900 make sub-band 0 end at 900. After the last one the
  // data runs to the metadata, or else to 2 bytes before the end, so size must be at least 2.
  for (uint32_t n = i + 1; n < header.subbandOffsets.size(); ++n)
    if (header.subbandOffsets[n] != 0) return header.subbandOffsets[n];
  return header.metadataOffset != 0 ? header.metadataOffset : size - 2;
}

CV_STATUS OG2FileDBInfo::load() {
  CV_STATUS s = beginAccess();
  if (s != CV_OK) return s;
  // Error paths after beginAccess go through this, so the access is ended while the first error is
  // the one reported.
  auto fail = [this](CV_STATUS status) {
    endAccess();
    return status;
  };
  if (m_stream->seek(0, CVIO_SEEK_SET) != CV_OK) return fail(CV_OG2_IO);
  OG2FileHeader header;
  s = header.read(*m_stream);
  if (s != CV_OK) return fail(s);
  m_metadataOffset = header.metadataOffset;
  s = setGeometry(header.width, header.height, header.levelCount, header.bandCount, header.version);
  if (s != CV_OK) return fail(s);
  if (header.hasRegion)
    setRegion(header.region[0], header.region[1], header.region[2], header.region[3], header.levelOffset);
  uint64_t size = getStreamSize(*m_stream);
  if (size == std::numeric_limits<uint64_t>::max()) return fail(CV_OG2_IO);
  if (size < 2 || (uint64_t)m_metadataOffset > size) return fail(CV_OG2_READ);
  const std::vector<uint32_t>& offsets = header.subbandOffsets;
  for (uint32_t i = 0; i < offsets.size(); ++i) {
    if (offsets[i] == 0) continue;
    if (m_stream->seek(offsets[i], CVIO_SEEK_SET) != CV_OK) return fail(CV_OG2_IO);
    OG2SubbandHeader sub;
    s = sub.read(*m_stream);
    if (s != CV_OK) return fail(s);
    // A sub-band without blocks is left as a null entry, just like one whose offset is 0.
    if (sub.blockCount == 0) continue;
    const uint64_t end = subbandDataEnd(header, i, size);
    if (end > size || end < (uint64_t)offsets[i] + 8) return fail(CV_OG2_READ);
    // Held by a unique_ptr until its index is complete, so a failed sub-band is freed and never
    // enters the database.
    std::unique_ptr<OG2FileSubbandInfo> info(new OG2FileSubbandInfo((int32_t)i, this, m_stream, offsets[i]));
    std::vector<OG2Rect> rects;
    s = info->readBlockIndex(m_cacheBlocks, (uint32_t)end, sub, rects);
    if (s != CV_OK) return fail(s);
    setSubbandInfo(i, info.release());
  }
  return endAccess();
}

OG2DBInfo* OG2FileDBInfo::duplicate() {
  if (!m_stream) return nullptr;
  CVIOStreamInf* copy = m_stream->duplicate();
  if (!copy) return nullptr;
  std::unique_ptr<OG2FileDBInfo> db(new OG2FileDBInfo(copy, m_encryption, m_dither, m_keepOpen, m_cacheBlocks));
  // Set before load, so that a failed load still closes and deletes the copied stream when db is
  // destroyed.
  db->m_ownsStream = true;
  // The duplicate reads the index again from its own stream, which gives it separate sub-bands,
  // read buffers and caches.
  if (db->load() != CV_OK) return nullptr;
  return db.release();
}

}  // namespace Corvane
