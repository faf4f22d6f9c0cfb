// The generation-2 file layout and the image database that indexes it.
//
// A generation-2 file keeps an image as 3L + 1 wavelet sub-bands. Each
// sub-band is cut into rectangular blocks; each block carries one coded band
// per colour band; each coded band is cut into tiles of Huffman-coded,
// quantised coefficients (decoded in OG2TileDecoder.h).
//
//   header   "ovrm", version (3 bytes), bandCount, levelCount L, width,
//            height, 3L + 1 sub-band record offsets (0: absent), then the
//            optional records FF D0 (metadata offset), FF D2 (region and
//            level offset), FF D3 (start of data), in this order
//   sub-band FF AC, ditherX, ditherY, blockCount, block records of
//            (bandCount + 4) words: band offsets (0: absent), x0 y0 x1 y1
//   band     FF AA, 16 code-length counts, the symbols, quantisation step
//            (IEEE single), tileWidth, tileHeight, one offset per tile
//   tile     FF A3, coded bits
//
// Everything is big-endian; offsets are absolute. A tile ends where the next
// stored item begins: the next tile, the next present band, the next block's
// first band, the next present sub-band record, the metadata block, or two
// bytes before the end of the file. Tile reads hand out two bytes beyond the
// tile (the next item's marker) so that the entropy decoder can tell an empty
// tile.
//
// Sub-band numbering: 0 is the coarsest low-pass band; 3k + 1 .. 3k + 3 are
// the HL, LH and HH bands of level L - k (level 1 the finest).
//
// Every count, size and offset read from a file is checked before it sizes
// an allocation or indexes an array: a file that no encoder could have made
// gives 8101 (or the marker and version statuses), never an over-read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVUtils.h"
#include "waveletcodec/og2/OG2Types.h"

namespace Corvane {

class Encryption;
class OG2DBInfo;

// Limits of what a file can describe: sizes fit signed 32-bit coordinates,
// levels halve such a size down to at least two samples.
constexpr uint32_t OG2_MAX_LEVELS = 31;
constexpr uint32_t OG2_MAX_BANDS = 255;

struct OG2FileHeader {
  uint8_t version[3] = {0, 0, 0};
  uint32_t bandCount = 0;
  uint32_t levelCount = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> subbandOffsets;  // 3L + 1
  uint32_t metadataOffset = 0;           // FF D0 value, 0 without the record
  bool hasRegion = false;
  int32_t region[4] = {0, 0, 0, 0};      // x0 y0 x1 y1, inclusive
  int32_t levelOffset = 0;
  int64_t startOfDataPosition = -1;      // just behind FF D3, -1 without it

  // From the stream's position. 8101 short read, or a band count, level
  // count, size or region that no image can have; 8104 wrong magic; 8105 a
  // version other than 0.x, 1.0 or 1.1. The header ends after the first
  // marker that is not FF D0 or FF D2 (FF D3 normally).
  CV_STATUS read(CVIOStreamInf& stream);
};

// The header alone, from position 0: its metadataOffset.
CV_STATUS readMetadataOffset(CVIOStreamInf& stream, uint32_t& offset);

// Where the data of sub-band record i of a stream of size bytes ends: at the
// next present record, else at the metadata block, else two bytes before
// the end.
uint64_t subbandDataEnd(const OG2FileHeader& header, uint32_t i, uint64_t size);

struct OG2SubbandHeader {
  uint8_t ditherX = 0;
  uint8_t ditherY = 0;
  uint32_t blockCount = 0;
  // 8101 short read, 8106 when the marker is not FF AC.
  CV_STATUS read(CVIOStreamInf& stream);
};

struct OG2BlockRecord {
  std::vector<uint32_t> bandOffsets;
  OG2Rect rect;
  // 8101 short read, or a rectangle that is empty, negative or reaches the
  // end of the coordinate range.
  CV_STATUS read(CVIOStreamInf& stream, uint32_t bandCount);
  // The first non-zero band offset, 0 when every band is absent.
  uint32_t firstBandOffset() const;
};

struct OG2BandHeader {
  uint8_t counts[16] = {};
  std::vector<uint8_t> symbols;
  float step = 0.0f;
  uint32_t tileWidth = 0;
  uint32_t tileHeight = 0;
  std::vector<uint32_t> tileOffsets;

  // From the stream's position, which is the band's offset, for a block of
  // the given size; the band's bytes end at dataEnd. Counts and symbols are
  // deciphered with the cipher when one is given (a cipher without key
  // leaves them). 8101 short read, a tile size of 0, a step that is not
  // finite, or tile offsets that go backwards, start inside the header or
  // pass dataEnd; 8106 when the marker is not FF AA.
  CV_STATUS read(CVIOStreamInf& stream, uint32_t blockWidth, uint32_t blockHeight, uint32_t dataEnd,
                 Encryption* encryption);
  uint32_t symbolCount() const;
  // Tiles across and down a block of the given size.
  static uint64_t tileCountFor(uint32_t blockWidth, uint32_t blockHeight, uint32_t tileWidth,
                               uint32_t tileHeight);
};

// One coded band of one block.
class OG2Band {
 public:
  virtual ~OG2Band() {}
  virtual bool isEmpty() const = 0;
  virtual const uint8_t* codeLengthCounts() const = 0;  // 16 counts
  virtual const uint8_t* symbols() const = 0;
  virtual float quantizationStep() const = 0;
  virtual const uint32_t* tileSize() const = 0;  // tileWidth, tileHeight
  virtual uint32_t tileCount() const = 0;
  virtual uint32_t tileLength(uint32_t tile) const = 0;
  // The tile's bytes plus the two that follow, valid until the next read
  // through the same sub-band. 8101 for a tile number beyond the band.
  virtual CV_STATUS readTile(uint32_t tile, const uint8_t*& data) = 0;
  uint32_t symbolCount() const;
};

class OG2FileSubbandInfo;

class FileBand : public OG2Band {
 public:
  FileBand(OG2FileSubbandInfo* subband, uint32_t dataEnd) : m_subband(subband), m_dataEnd(dataEnd) {}
  OG2BandHeader& header() { return m_header; }
  uint32_t dataEnd() const { return m_dataEnd; }

  bool isEmpty() const override { return false; }
  const uint8_t* codeLengthCounts() const override { return m_header.counts; }
  const uint8_t* symbols() const override { return m_header.symbols.data(); }
  float quantizationStep() const override { return m_header.step; }
  const uint32_t* tileSize() const override { return m_tileSize; }
  uint32_t tileCount() const override { return (uint32_t)m_header.tileOffsets.size(); }
  uint32_t tileLength(uint32_t tile) const override;
  CV_STATUS readTile(uint32_t tile, const uint8_t*& data) override;
  // After the header was read.
  void headerDone() {
    m_tileSize[0] = m_header.tileWidth;
    m_tileSize[1] = m_header.tileHeight;
  }

 private:
  OG2BandHeader m_header;
  uint32_t m_tileSize[2] = {0, 0};
  OG2FileSubbandInfo* m_subband;
  uint32_t m_dataEnd;
};

// The bands of one block.
struct OG2BlockBands {
  uint32_t bandCount = 0;
  int32_t block = -1;
  OG2Rect rect;  // in the sub-band's coordinates
  std::vector<std::unique_ptr<OG2Band>> bands;  // null where absent
};

// findInterval over count + 1 sorted edges: 0 when v <= edges[0], count - 1
// when v >= edges[count], else i with edges[i] <= v < edges[i + 1].
uint32_t findInterval(uint32_t count, const uint32_t* edges, uint32_t v);
// The block rows and columns whose intervals cover r; false when the part of
// the grid they cover does not meet r (or the grid is empty).
bool findBlockRange(const uint32_t* rowEdges, uint32_t rowCount, const uint32_t* colEdges, uint32_t colCount,
                    const OG2Rect& r, uint32_t& rowStart, uint32_t& rowEnd, uint32_t& colStart, uint32_t& colEnd);

// One sub-band: its blocks on a grid made of the distinct block edges. Every
// grid cell that a block covers names it, so that a window meeting any part
// of a block finds it (blocks of different sizes do not share one grid).
class OG2SubbandInfo {
 public:
  OG2SubbandInfo(int32_t index, OG2DBInfo* db) : m_index(index), m_db(db) {}
  virtual ~OG2SubbandInfo() {}
  OG2SubbandInfo(const OG2SubbandInfo&) = delete;
  OG2SubbandInfo& operator=(const OG2SubbandInfo&) = delete;

  // The block covering the cell; false for a cell outside the grid or
  // covered by no block.
  virtual bool blockAt(uint32_t row, uint32_t col, int32_t& block) const;
  // The first cell (row by row) that names the block: its top-left cell.
  virtual bool findBlock(int32_t block, uint32_t& row, uint32_t& col) const;
  // The bands of block k; owned tells whether the caller must delete them.
  virtual CV_STATUS getBlockBands(int32_t block, OG2BlockBands*& bands, bool& owned) = 0;

  // Grid from the block rectangles (non-empty, non-negative). 8101 when the
  // distinct edges make a grid of far more cells than there are blocks
  // (rectangles no encoder cuts), which would be a runaway allocation.
  CV_STATUS buildBlockGrid(uint8_t ditherX, uint8_t ditherY, uint32_t blockCount, const OG2Rect* rects);

  int32_t index() const { return m_index; }
  OG2DBInfo* db() const { return m_db; }
  uint8_t ditherX() const { return m_dither[0]; }
  uint8_t ditherY() const { return m_dither[1]; }
  const uint8_t* ditherOffsets() const { return m_dither; }
  uint32_t blockCount() const { return m_blockCount; }
  const OG2Rect& extent() const { return m_extent; }
  uint32_t rowCount() const { return m_rowCount; }
  uint32_t colCount() const { return m_colCount; }
  const uint32_t* rowEdges() const { return m_rowEdges.data(); }
  const uint32_t* colEdges() const { return m_colEdges.data(); }
  // The grid cell of a block's top-left corner (valid after buildBlockGrid).
  uint32_t blockTopRow(int32_t block) const { return m_blockCells[2 * (size_t)block]; }
  uint32_t blockLeftCol(int32_t block) const { return m_blockCells[2 * (size_t)block + 1]; }

 protected:
  int32_t m_index;
  OG2DBInfo* m_db;
  uint8_t m_dither[2] = {0, 0};  // ditherX, ditherY
  uint32_t m_blockCount = 0;
  OG2Rect m_extent;
  uint32_t m_rowCount = 0;
  uint32_t m_colCount = 0;
  std::vector<uint32_t> m_rowEdges;
  std::vector<uint32_t> m_colEdges;
  std::vector<int32_t> m_grid;          // rowCount x colCount, block + 1 or 0
  std::vector<uint32_t> m_blockCells;   // per block: top row, left column
};

// The blocks of a sub-band that meet a rectangle, each once, row by row of
// the grid. A yielded set stays valid until the next call.
class OG2BlockIterator {
 public:
  explicit OG2BlockIterator(OG2SubbandInfo& subband) : m_subband(subband) {}
  ~OG2BlockIterator() { dropCurrent(); }
  OG2BlockIterator(const OG2BlockIterator&) = delete;
  OG2BlockIterator& operator=(const OG2BlockIterator&) = delete;

  void start(const OG2Rect& r);
  // The next block's bands, or null at the end; a failed block read returns
  // its status.
  CV_STATUS next(OG2BlockBands*& bands);

 private:
  void dropCurrent();

  OG2SubbandInfo& m_subband;
  bool m_active = false;
  uint32_t m_rowStart = 0, m_rowEnd = 0, m_colStart = 0, m_colEnd = 0;
  uint32_t m_row = 0, m_col = 0;
  OG2BlockBands* m_current = nullptr;
  bool m_currentOwned = false;
};

// A sub-band read from one stream.
class OG2FileSubbandInfo : public OG2SubbandInfo {
 public:
  OG2FileSubbandInfo(int32_t index, OG2DBInfo* db, CVIOStreamInf* stream, uint32_t baseOffset)
      : OG2SubbandInfo(index, db), m_stream(stream), m_baseOffset(baseOffset) {}
  ~OG2FileSubbandInfo() override;

  // Reads the header's block records (rectangles into rects) and builds the
  // grid; end closes the last block's data. 8101 when the records cannot all
  // lie in the stream or a record is short or malformed, 8103 a failed seek.
  CV_STATUS readBlockIndex(bool cacheBlocks, uint32_t end, const OG2SubbandHeader& header,
                           std::vector<OG2Rect>& rects);
  CV_STATUS getBlockBands(int32_t block, OG2BlockBands*& bands, bool& owned) override;

  // Reads length + 2 bytes at offset into the shared read buffer.
  CV_STATUS readBytes(uint32_t offset, uint32_t length, const uint8_t*& data);
  CVIOStreamInf* stream() const { return m_stream; }
  uint32_t baseOffset() const { return m_baseOffset; }
  // The first present band offset of each block, then the data end.
  const std::vector<uint32_t>& blockStarts() const { return m_blockStarts; }

 private:
  CVIOStreamInf* m_stream;
  uint32_t m_baseOffset;
  std::vector<uint32_t> m_blockStarts;
  std::vector<std::unique_ptr<OG2BlockBands>> m_blockCache;
  bool m_cacheBlocks = false;
  std::vector<uint8_t> m_readBuffer;
};

// The image database: geometry, region and the sub-band infos.
class OG2DBInfo {
 public:
  // The cipher is not owned; null means an image that is not locked.
  OG2DBInfo(Encryption* encryption, bool threadSafe, bool dither)
      : m_encryption(encryption), m_dither(dither), m_threadSafe(threadSafe) {}
  virtual ~OG2DBInfo();
  OG2DBInfo(const OG2DBInfo&) = delete;
  OG2DBInfo& operator=(const OG2DBInfo&) = delete;

  virtual CV_STATUS lock() { return m_threadSafe ? lockMutex() : CV_OK; }
  virtual CV_STATUS unlock() { return m_threadSafe ? unlockMutex() : CV_OK; }
  virtual CV_STATUS lockMutex() { return m_mutex.lock(); }
  virtual CV_STATUS unlockMutex() { return m_mutex.unlock(); }
  virtual OG2DBInfo* duplicate() = 0;
  // Open and close the data streams around every strip.
  virtual CV_STATUS beginAccess() { return CV_OK; }
  virtual CV_STATUS endAccess() { return CV_OK; }

  // Whole image as the region, a zeroed sub-band table. 8101 for a geometry
  // that OG2FileHeader::read would refuse.
  CV_STATUS setGeometry(uint32_t width, uint32_t height, uint32_t levelCount, uint32_t bandCount,
                        const uint8_t version[3]);
  void setRegion(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t levelOffset);
  // Takes ownership; replaces (and deletes) what was there.
  CV_STATUS setSubbandInfo(uint32_t index, OG2SubbandInfo* info);

  uint32_t width() const { return m_width; }
  uint32_t height() const { return m_height; }
  uint32_t levelCount() const { return m_levelCount; }
  uint32_t bandCount() const { return m_bandCount; }
  const uint8_t* version() const { return m_version; }
  bool hasRegion() const { return m_hasRegion; }
  OG2Rect region() const { return m_region; }
  int32_t levelOffset() const { return m_levelOffset; }
  Encryption* encryption() const { return m_encryption; }
  bool dither() const { return m_dither; }
  bool threadSafe() const { return m_threadSafe; }
  uint32_t subbandCount() const { return (uint32_t)m_subbands.size(); }
  // Null for an absent or empty sub-band, or an index beyond 3L.
  OG2SubbandInfo* subband(uint32_t i) const { return i < m_subbands.size() ? m_subbands[i].get() : nullptr; }

  // Size of the whole image at absolute level a (negative: enlarged),
  // saturated to the int32 range.
  int64_t widthAtLevel(int32_t a) const;
  int64_t heightAtLevel(int32_t a) const;
  // The file's region at level a relative to this file, clipped to the image.
  OG2Rect regionAtLevel(int32_t a) const;
  void dimsAtLevel(int32_t a, int32_t& width, int32_t& height) const;
  // The scene rectangle (relative to the region) moved into image
  // coordinates at the absolute level; 8117 unless it lies inside the region.
  CV_STATUS sceneRegion(const OG2Rect& scene, int32_t a, OG2Rect& out, int32_t& absoluteLevel) const;

 protected:
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  uint32_t m_levelCount = 0;
  uint32_t m_bandCount = 0;
  bool m_hasRegion = false;
  OG2Rect m_region;
  int32_t m_levelOffset = 0;
  Encryption* m_encryption;
  bool m_dither;
  bool m_threadSafe;
  uint8_t m_version[3] = {0, 0, 0};
  std::vector<std::unique_ptr<OG2SubbandInfo>> m_subbands;
  CVMutex m_mutex;
};

// The database of one generation-2 file.
class OG2FileDBInfo : public OG2DBInfo {
 public:
  // keepOpen: the stream stays open between strips (stream mode 2);
  // cacheBlocks: block band sets are kept for the database's life (memory
  // model 4). The stream is not owned (duplicates own theirs).
  OG2FileDBInfo(CVIOStreamInf* stream, Encryption* encryption, bool dither, bool keepOpen, bool cacheBlocks)
      : OG2DBInfo(encryption, false, dither), m_stream(stream), m_keepOpen(keepOpen), m_cacheBlocks(cacheBlocks) {}
  ~OG2FileDBInfo() override;

  // Reads the header and every sub-band's block index; the first failing
  // status (sub-bands stored before it stay and go with the database).
  CV_STATUS load();
  OG2DBInfo* duplicate() override;
  CV_STATUS beginAccess() override;  // opens the stream (8103)
  CV_STATUS endAccess() override;    // closes it unless keepOpen (8103)

  uint32_t metadataOffset() const { return m_metadataOffset; }
  CVIOStreamInf* stream() const { return m_stream; }
  bool keepOpen() const { return m_keepOpen; }
  bool cacheBlocks() const { return m_cacheBlocks; }

 private:
  CVIOStreamInf* m_stream;
  bool m_ownsStream = false;
  bool m_keepOpen;
  bool m_cacheBlocks;
  uint32_t m_metadataOffset = 0;
};

}  // namespace Corvane
