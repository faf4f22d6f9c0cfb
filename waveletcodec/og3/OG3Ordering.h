// The two orders in which the subblocks of a plane set are stored, the
// iterators that walk them (by subblock and by chunk) and the subblock
// locators that relate a region of the image to subblocks.
//
// Subband order (ordering code 5): every subblock of subband 0, then of
// subband 1, ...; row by row inside a subband.
// Pipe order (ordering code 1): the order in which a wavelet transform that
// consumes the image from top to bottom produces block rows; the partial last
// block rows of subbands whose height is not a multiple of the block size
// follow all full rows, in subband order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/support/CVStatus.h"
#include "waveletcodec/og3/OG3ImageInfo.h"

namespace Corvane {

enum : uint32_t {
  OG3_ORDERING_PIPE = 1,
  OG3_ORDERING_SUBBAND = 5,
};

// Position of one chunk: subblock index inside its subband, band, subband
// and bit plane. All fields at their maximum mark an invalid position (the
// end of a walk).
struct OG3ChunkPos {
  uint32_t index = 0;
  uint16_t band = 0;
  uint8_t subband = 0;
  uint8_t plane = 0;

  static OG3ChunkPos invalid() {
    OG3ChunkPos p;
    p.index = 0xFFFFFFFFu;
    p.band = 0xFFFF;
    p.subband = 0xFF;
    p.plane = 0xFF;
    return p;
  }
  bool isInvalid() const { return index == 0xFFFFFFFFu || band == 0xFFFF || subband == 0xFF || plane == 0xFF; }
  bool operator==(const OG3ChunkPos& o) const {
    return index == o.index && band == o.band && subband == o.subband && plane == o.plane;
  }
};

// ---------------------------------------------------------------------------
// Orderings: subblock (subband, block row, block column) <-> sequence number
// ---------------------------------------------------------------------------

class Ordering {
 public:
  Ordering(uint16_t blockSize, uint8_t levels, uint32_t height, uint32_t width)
      : m_blockSize(blockSize), m_levels(levels), m_height(height), m_width(width) {}
  virtual ~Ordering() {}
  virtual uint64_t sequenceOf(uint32_t subband, uint32_t row, uint32_t col) = 0;
  // False for a sequence number beyond the last subblock.
  virtual bool positionOf(uint64_t seq, uint32_t& subband, uint32_t& row, uint32_t& col) = 0;

 protected:
  uint16_t m_blockSize;
  uint8_t m_levels;
  uint32_t m_height;
  uint32_t m_width;
};

class OrderingPipe : public Ordering {
 public:
  // Null when a table cannot be allocated or the geometry is refused by
  // OG3ImageInfo::checkGeometry.
  static OrderingPipe* create(uint16_t blockSize, uint8_t levels, uint32_t height, uint32_t width);

  uint64_t sequenceOf(uint32_t subband, uint32_t row, uint32_t col) override;
  bool positionOf(uint64_t seq, uint32_t& subband, uint32_t& row, uint32_t& col) override;
  uint64_t totalSubblocks() const { return m_total; }

 private:
  OrderingPipe(uint16_t blockSize, uint8_t levels, uint32_t height, uint32_t width)
      : Ordering(blockSize, levels, height, width) {}
  bool build();
  uint64_t rowStart(uint32_t s, uint32_t r) { return sequenceOf(s, r, 0); }

  std::vector<uint32_t> m_rows;       // coefficient rows per subband
  std::vector<uint32_t> m_cols;       // block columns per subband
  std::vector<uint32_t> m_fullRows;   // full block rows per subband
  std::vector<uint64_t> m_levelCols;  // per level 1..L (index 0 unused)
  std::vector<uint64_t> m_tailStart;  // per subband
  uint64_t m_fullCount = 0;
  uint64_t m_total = 0;
  // Lookup cache: the block row found last, so that a walk in sequence order
  // searches once per block row.
  bool m_cacheValid = false;
  uint32_t m_cacheSubband = 0, m_cacheRow = 0;
  uint64_t m_cacheStart = 0, m_cacheEnd = 0;
};

// ---------------------------------------------------------------------------
// Subblock iterators
// ---------------------------------------------------------------------------

class OG3SubblockIter {
 public:
  virtual ~OG3SubblockIter() {}
  virtual bool init(const OG3ImageInfo& info) = 0;
  virtual void reset() = 0;
  // Steps n subblocks forward; the new index, or -1 at the end (the position
  // is then invalid).
  virtual int64_t advance(uint64_t n) = 0;

  OG3ChunkPos pos;
};

// Subband order. The template argument is the only variant the container
// knows (0).
template <int Variant>
class SBCPSubblockIter : public OG3SubblockIter {
 public:
  bool init(const OG3ImageInfo& info) override {
    m_info = &info;
    m_subbandCount = info.subbandCount();
    return true;
  }
  void reset() override;
  int64_t advance(uint64_t n) override;

 private:
  const OG3ImageInfo* m_info = nullptr;
  uint32_t m_subbandCount = 0;
};

class PipeSubblockIter : public OG3SubblockIter {
 public:
  bool init(const OG3ImageInfo& info) override;
  void reset() override;
  int64_t advance(uint64_t n) override;
  uint64_t sequence() const { return m_seq; }

 private:
  uint64_t m_seq = 0;
  const OG3ImageInfo* m_info = nullptr;
  std::unique_ptr<OrderingPipe> m_pipe;
};

// 1: pipe order, 5: subband order, anything else null.
OG3SubblockIter* makeSubblockIter(uint32_t orderingCode);

// Walks every chunk position of a plane: subblocks in the ordering, inside a
// subblock every band, inside a band every bit plane.
class OG3PlaneDescIter {
 public:
  // False when the ordering code has no iterator or it cannot be set up.
  bool init(const OG3ImageInfo& info, uint32_t orderingCode);
  void reset();
  void next();
  void skip(uint64_t n);
  bool atEnd() const { return m_iter->pos.isInvalid(); }
  const OG3ChunkPos& pos() const { return m_iter->pos; }

 private:
  std::unique_ptr<OG3SubblockIter> m_iter;
  uint16_t m_bands = 0;
  uint8_t m_planes = 0;
};

// ---------------------------------------------------------------------------
// Subblock locators
// ---------------------------------------------------------------------------

// Resolution distance of a subband: 0 for the finest level's bands.
uint32_t resolutionDistance(uint32_t levels, uint32_t subband);

class OG3SubblockLocator {
 public:
  explicit OG3SubblockLocator(const OG3ImageInfo& info);
  virtual ~OG3SubblockLocator() {}
  virtual bool covers(const OG3ChunkPos& p) = 0;
  virtual bool straddles(const OG3ChunkPos& p) = 0;
  virtual float weight(const OG3ChunkPos& p) = 0;
  virtual CV_STATUS clearOutside(const OG3ChunkPos& p, int32_t** blocks) = 0;
  // Copies rectangle x0..x1, y0..y1 of every band's block (row by row with
  // the subblock's own width) from src to dst.
  virtual CV_STATUS copyRegion(const OG3ChunkPos& p, int32_t** dst, int32_t* const* src, uint32_t bands,
                               const OG3Rect& rect);

  // The region in full-resolution pixels and the range of resolution
  // distances it applies to.
  const OG3Rect& region() const { return m_region; }
  uint8_t firstLevel() const { return m_firstLevel; }
  uint8_t endLevel() const { return m_endLevel; }

 protected:
  bool inDistanceRange(uint32_t subband) const;

  const OG3ImageInfo& m_info;
  OG3Rect m_region;
  uint8_t m_firstLevel;
  uint8_t m_endLevel;
};

class OG3SubblockRectLocator : public OG3SubblockLocator {
 public:
  explicit OG3SubblockRectLocator(const OG3ImageInfo& info) : OG3SubblockLocator(info) {}
  // Region at level a (in that level's image coordinates), applied to the
  // resolution distances [removed levels + a, removed levels + b).
  // 2009 for a bad region or level range, 2012 when out of memory.
  CV_STATUS setup(const OG3Rect& region, uint32_t firstLevel, uint32_t endLevel);

  bool covers(const OG3ChunkPos& p) override;
  bool straddles(const OG3ChunkPos& p) override;
  float weight(const OG3ChunkPos& p) override;
  CV_STATUS clearOutside(const OG3ChunkPos&, int32_t**) override { return CV_OK; }

  const OG3Rect& subbandRect(uint32_t s) const { return m_subbandRects[s]; }

 private:
  bool intersects(const OG3ChunkPos& p, bool& inside) const;
  std::unique_ptr<OG3Rect[]> m_subbandRects;
};

}  // namespace Corvane
