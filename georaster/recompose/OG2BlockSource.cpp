/*
 * Reads and builds the block-grid table and turns a set of block streams into one sub-band
 * database. load reads each stream's file header and block indexes into fragments, sorts these by
 * sub-band number and gives each group to join, which keeps running block totals. getBlockBands
 * later uses those totals to send a joined block number to the fragment that holds it. The
 * fragments are built on the caller's stream pointers, so the streams must outlive the use of the
 * database.
 */
#include "georaster/recompose/OG2BlockSource.h"

#include <algorithm>
#include <limits>

#include "waveletcodec/og2/OG2Types.h"

namespace Corvane {

namespace {

// Reads n big-endian uint32 edges that must not go backwards.
bool readEdges(CVIOBigEndianReader& r, uint32_t n, std::vector<uint32_t>& out) {
  // n is the edge count, one more than the number of rows or columns. Equal neighbours pass and
  // describe an empty row or column: 0, 64, 64 is accepted, 0, 64, 32 is not.
  out.resize(n);
  if (!r.readUint32Array(out.data(), n)) return false;
  for (uint32_t i = 1; i < n; ++i)
    if (out[i] < out[i - 1]) return false;
  return true;
}

}  // namespace

// grids is emptied first and filled only by the move at the end, so a failure midway leaves it
// empty rather than half read.
CV_STATUS readBlockGrids(CVIOStreamInf& header, std::vector<OG2BlockGrid>& grids) {
  grids.clear();
  if (header.seek(0, CVIO_SEEK_SET) != CV_OK) return CV_OG2_IO;
  OG2FileHeader h;
  CV_STATUS s = h.read(header);
  if (s != CV_OK) return s;
  if (h.startOfDataPosition < 0) return CV_OK;
  const uint64_t size = getStreamSize(header);
  // The largest uint64 is how getStreamSize reports failure here. Testing the start against the
  // size also keeps the subtraction below from wrapping.
  if (size == std::numeric_limits<uint64_t>::max() || (uint64_t)h.startOfDataPosition > size) return CV_OG2_IO;
  if (header.seek(h.startOfDataPosition, CVIO_SEEK_SET) != CV_OK) return CV_OG2_IO;
  // left counts the bytes not yet consumed. Each count is checked against it before a vector is
  // sized, so a corrupt count cannot cause a huge allocation.
  uint64_t left = size - (uint64_t)h.startOfDataPosition;
  CVIOBigEndianReader r(&header);
  uint32_t n = 0;
  if (left < 4 || !r.readUint32(n)) return CV_OG2_READ;
  left -= 4;
  // Every record takes at least its two counts and two edges.
  if ((uint64_t)n * 16 > left) return CV_OG2_READ;
  std::vector<OG2BlockGrid> out(n);
  for (OG2BlockGrid& g : out) {
    for (int axis = 0; axis < 2; ++axis) {
      uint32_t count = 0;
      if (left < 4 || !r.readUint32(count)) return CV_OG2_READ;
      left -= 4;
      // The sum is done in 64 bits: in 32 bits a count of 0xFFFFFFFF plus one would wrap to 0 and
      // pass the test.
      if (((uint64_t)count + 1) * 4 > left) return CV_OG2_READ;
      std::vector<uint32_t>& edges = axis == 0 ? g.rowEdges : g.colEdges;
      if (!readEdges(r, count + 1, edges)) return CV_OG2_READ;
      left -= ((uint64_t)count + 1) * 4;
      (axis == 0 ? g.rowCount : g.colCount) = count;
    }
  }
  grids = std::move(out);
  return CV_OK;
}

// The counts come from rowCount and colCount but the edges from the vectors, so each vector must
// hold its count plus one entries, or readBlockGrids will lose its place in the table.
std::vector<uint8_t> blockGridTable(const std::vector<OG2BlockGrid>& grids) {
  std::vector<uint8_t> out;
  auto put = [&](uint32_t v) {
    // Highest byte first, whatever the host's byte order: 320 becomes 00 00 01 40.
    for (int i = 3; i >= 0; --i) out.push_back((uint8_t)(v >> (8 * i)));
  };
  put((uint32_t)grids.size());
  for (const OG2BlockGrid& g : grids) {
    put(g.rowCount);
    for (uint32_t e : g.rowEdges) put(e);
    put(g.colCount);
    for (uint32_t e : g.colEdges) put(e);
  }
  return out;
}

CV_STATUS OG2RasterBlockSubbandInfo::join(std::vector<std::unique_ptr<OG2FileSubbandInfo>> fragments,
                                          const std::vector<std::vector<OG2Rect>>& rects) {
  m_fragments = std::move(fragments);
  // The running totals start at 0, so fragments of 3 and 5 blocks give 0, 3, 8. Entry j is the
  // joined number of fragment j's first block.
  m_firstBlocks.assign(1, 0);
  std::vector<OG2Rect> joined;
  for (size_t j = 0; j < m_fragments.size(); ++j) {
    const uint64_t total = (uint64_t)m_firstBlocks.back() + m_fragments[j]->blockCount();
    // Joined block numbers travel as int32_t in getBlockBands, so a larger total could not be
    // addressed.
    if (total > (uint64_t)std::numeric_limits<int32_t>::max()) return CV_OG2_READ;
    m_firstBlocks.push_back((uint32_t)total);
    // Rectangles are appended in fragment order so that a rectangle's position equals its joined
    // block number. rects[j] must hold one rectangle per block of fragment j, because the grid is
    // built for the full total.
    joined.insert(joined.end(), rects[j].begin(), rects[j].end());
  }
  if (m_fragments.empty()) return CV_OK;
  const OG2FileSubbandInfo& first = *m_fragments.front();
  return buildBlockGrid(first.ditherX(), first.ditherY(), m_firstBlocks.back(), joined.data());
}

CV_STATUS OG2RasterBlockSubbandInfo::getBlockBands(int32_t block, OG2BlockBands*& bands, bool& owned) {
  bands = nullptr;
  owned = false;
  if (m_fragments.empty() || block < 0 || (uint32_t)block >= m_firstBlocks.back()) return CV_OG2_READ;
  // With totals 0, 3, 8, block 4 falls in fragment 1 and is asked for there as block 1.
  const uint32_t j = findInterval((uint32_t)m_fragments.size(), m_firstBlocks.data(), (uint32_t)block);
  CV_STATUS s = m_fragments[j]->getBlockBands(block - (int32_t)m_firstBlocks[j], bands, owned);
  if (s != CV_OK) return s;
  // The fragment knows only its own numbering, so the joined number is written back for the
  // caller. Success without bands is allowed for, hence the null test.
  if (bands != nullptr) bands->block = block;
  return CV_OK;
}

OG2RasterBlockDBInfo::OG2RasterBlockDBInfo(CVIOStreamInf* const* streams, uint32_t count, Encryption* encryption,
                                           bool dither, bool keepOpen, bool cacheBlocks)
    : OG2DBInfo(encryption, false, dither), m_keepOpen(keepOpen), m_cacheBlocks(cacheBlocks) {
  // The pointer array is copied, so the caller may drop the array itself but not the streams.
  if (streams != nullptr) m_streams.assign(streams, streams + count);
}

CV_STATUS OG2RasterBlockDBInfo::beginAccess() {
  // Streams that are already open are left alone, so a repeated call opens nothing twice.
  for (CVIOStreamInf* s : m_streams)
    if (s != nullptr && !s->isOpen() && s->open() != CV_OK) return CV_OG2_IO;
  return CV_OK;
}

CV_STATUS OG2RasterBlockDBInfo::endAccess() {
  if (m_keepOpen) return CV_OK;
  for (CVIOStreamInf* s : m_streams)
    if (s != nullptr && s->isOpen() && s->close() != CV_OK) return CV_OG2_IO;
  return CV_OK;
}

CV_STATUS OG2RasterBlockDBInfo::load() {
  if (m_streams.empty()) return CV_OK;
  CV_STATUS s = beginAccess();
  if (s != CV_OK) return s;
  struct Fragment {
    std::unique_ptr<OG2FileSubbandInfo> info;
    std::vector<OG2Rect> rects;
  };
  // Any number of sub-band records per block stream.
  std::vector<Fragment> fragments;
  for (size_t j = 0; j < m_streams.size(); ++j) {
    CVIOStreamInf& stream = *m_streams[j];
    if (stream.seek(0, CVIO_SEEK_SET) != CV_OK) return CV_OG2_IO;
    OG2FileHeader h;
    if ((s = h.read(stream)) != CV_OK) return s;
    // The first stream sets the geometry and the optional region of the whole database; the later
    // ones are only compared with its width, height, levels and bands.
    if (j == 0) {
      if ((s = setGeometry(h.width, h.height, h.levelCount, h.bandCount, h.version)) != CV_OK) return s;
      if (h.hasRegion) setRegion(h.region[0], h.region[1], h.region[2], h.region[3], h.levelOffset);
    } else if (h.width != width() || h.height != height() || h.levelCount != levelCount() ||
               h.bandCount != bandCount()) {
      return CV_OG2_RASTER_BLOCK;
    }
    const uint64_t size = getStreamSize(stream);
    if (size == std::numeric_limits<uint64_t>::max()) return CV_OG2_IO;
    if (size < 2 || (uint64_t)h.metadataOffset > size) return CV_OG2_READ;
    const std::vector<uint32_t>& offsets = h.subbandOffsets;
    for (uint32_t i = 0; i < offsets.size(); ++i) {
      // Offset 0 marks a sub-band that this stream does not carry, which is normal since a block
      // holds only part of the image.
      if (offsets[i] == 0) continue;
      if (stream.seek(offsets[i], CVIO_SEEK_SET) != CV_OK) return CV_OG2_IO;
      OG2SubbandHeader sub;
      if ((s = sub.read(stream)) != CV_OK) return s;
      if (sub.blockCount == 0) continue;
      const uint64_t end = subbandDataEnd(h, i, size);
      if (end > size || end < (uint64_t)offsets[i] + 8) return CV_OG2_READ;
      Fragment f;
      f.info.reset(new OG2FileSubbandInfo((int32_t)i, this, &stream, offsets[i]));
      if ((s = f.info->readBlockIndex(m_cacheBlocks, (uint32_t)end, sub, f.rects)) != CV_OK) return s;
      fragments.push_back(std::move(f));
    }
  }
  // Fragments of one sub-band keep the order of their streams.
  std::stable_sort(fragments.begin(), fragments.end(),
                   [](const Fragment& a, const Fragment& b) { return a.info->index() < b.info->index(); });
  // Sorting has put equal sub-band numbers side by side, so each turn takes one run from a up to
  // b. Numbers 0, 1, 1, 3 give the runs 0 to 0, 1 to 2 and 3 to 3.
  for (size_t a = 0; a < fragments.size();) {
    size_t b = a;
    // The number is saved first because moving fragments[a].info out below leaves a null pointer
    // there.
    const int32_t index = fragments[a].info->index();
    std::vector<std::unique_ptr<OG2FileSubbandInfo>> run;
    std::vector<std::vector<OG2Rect>> rects;
    for (; b < fragments.size() && fragments[b].info->index() == index; ++b) {
      run.push_back(std::move(fragments[b].info));
      rects.push_back(std::move(fragments[b].rects));
    }
    std::unique_ptr<OG2RasterBlockSubbandInfo> joined(new OG2RasterBlockSubbandInfo(index, this));
    if ((s = joined->join(std::move(run), rects)) != CV_OK) return s;
    // release gives up ownership, so the unique_ptr no longer deletes the joined sub-band.
    if ((s = setSubbandInfo((uint32_t)index, joined.release())) != CV_OK) return s;
    a = b;
  }
  // Unless the streams are kept open this closes them again, so later block reads need a
  // beginAccess first.
  return endAccess();
}

}  // namespace Corvane
