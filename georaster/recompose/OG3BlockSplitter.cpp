/*
 * Cuts one generation-3 image into a small complete stream per raster block, moving coded chunks
 * without decoding them to pixels. A first pass scans the plane and files each chunk's location
 * under the block that OG3BlockGeometry names, together with its number in the whole image's chunk
 * sequence. A second pass takes the blocks in order, reads their chunks, marks the gaps between
 * them as absent and writes version, other packets and planeset to memory for the sink. Every
 * block thus describes the full sequence, with only its own chunks present.
 */
#include "georaster/recompose/OG3BlockSplitter.h"

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

#include "georaster/recompose/OG3BlockGeometry.h"
#include "waveletcodec/og3/OG3Container.h"
#include "waveletcodec/og3/OG3Ordering.h"
#include "waveletcodec/og3/OG3PlaneData.h"

namespace Corvane {

namespace {

constexpr uint32_t kAnyKey = 0xFFFFFFFFu;

// Holds locations only; payloads are read when the block is written, so the scan does not load the
// image's coded data into memory.
struct BlockChunks {
  std::vector<std::pair<uint64_t, OG3ChunkLocation>> chunks;  // sequence position, where it lies
};

// (level, row, column): the order the blocks are handed out in.
using BlockId = std::tuple<int32_t, int32_t, int32_t>;

// The position of a chunk in the plane's whole chunk sequence.
class SequenceNumbers {
 public:
  // Must succeed before of is called, and info must outlive this object, which keeps a pointer to
  // it. For sub-band ordering m_first holds running sums: sub-bands of 4, 4 and 6 subblocks start
  // at 0, 4 and 8.
  CV_STATUS init(const OG3ImageInfo& info, uint32_t ordering) {
    m_info = &info;
    m_perSubblock = (uint64_t)info.bands * info.slotsPerBand;
    if (ordering == OG3_ORDERING_PIPE) {
      m_pipe.reset(OrderingPipe::create(info.blockSize, info.levels, info.height, info.width));
      return m_pipe ? CV_OK : CV_OG3_OUT_OF_MEMORY;
    }
    if (ordering != OG3_ORDERING_SUBBAND) return CV_OG3_BAD_ARGUMENT;
    uint64_t sum = 0;
    for (uint32_t s = 0; s < info.subbandCount(); ++s) {
      m_first.push_back(sum);
      sum += info.subblocksInSubband(s);
    }
    return CV_OK;
  }
  uint64_t of(const OG3ChunkPos& p) {
    uint64_t subblock;
    if (m_pipe) {
      uint16_t row, col;
      m_info->subblockRowCol(p.subband, p.index, row, col);
      subblock = m_pipe->sequenceOf(p.subband, row, col);
    } else {
      subblock = m_first[p.subband] + p.index;
    }
    // Plane varies fastest, then band, then subblock. With 3 bands of 10 slots, subblock 2, band
    // 1, plane 4 gives 2 * 30 + 1 * 10 + 4 = 74.
    return subblock * m_perSubblock + (uint64_t)p.band * m_info->slotsPerBand + p.plane;
  }

 private:
  const OG3ImageInfo* m_info = nullptr;
  uint64_t m_perSubblock = 0;
  std::unique_ptr<OrderingPipe> m_pipe;
  std::vector<uint64_t> m_first;
};

// Entries whose type is not an OG3PacketType are copied too; only planesets are left out, because
// each block gets its own.
CV_STATUS copyOtherPackets(OG3PacketDB& db, CVIOBigEndianWriter& w) {
  for (size_t i = 0; i < db.size(); ++i) {
    DBObjectProxy* entry = db.entry(i);
    const OG3PacketType* type = dynamic_cast<const OG3PacketType*>(entry->type());
    if (type != nullptr && type->kind == OG3_PACKET_PLANESET) continue;
    CV_STATUS s = entry->write(w);
    if (s != CV_OK) return s;
  }
  return CV_OK;
}

}  // namespace

CV_STATUS splitOG3IntoBlocks(CVIOStreamInf& source, uint32_t blockWidth, uint32_t blockHeight,
                             const OG3BlockSink& sink, OG3SplitSummary& summary) {
  summary = OG3SplitSummary();
  OG3FileSimpleContainer container(&source, 1);
  CV_STATUS s = container.open();
  if (s != CV_OK) return s;
  if (container.imageList().empty()) return CV_OG3_BAD_CONTEXT;
  const int32_t imageId = container.imageList().front().imageId;
  OG3FileSimpleImageSource image(container, imageId);
  if ((s = image.open()) != CV_OK) return s;
  const OG3ImageInfo& info = image.info();
  DBObject* object = nullptr;
  if ((s = container.findPacket(OG3PacketType(OG3_PACKET_PLANESET, kAnyKey, kAnyKey, imageId), object)) != CV_OK)
    return s;
  OG3PlanesetPacket* planeset = dynamic_cast<OG3PlanesetPacket*>(object);
  if (planeset == nullptr) return CV_OG3_BAD_CONTEXT;

  const uint32_t side = info.blockSize;
  // The zero tests come before the remainders, which would otherwise divide by zero. A side of 64
  // fits blocks of 256 but not of 100, where a subblock could straddle two blocks. The upper limit
  // keeps the casts to int32_t exact.
  if (side == 0 || blockWidth == 0 || blockHeight == 0 || blockWidth % side != 0 || blockHeight % side != 0 ||
      blockWidth > 0x7FFFFFFFu || blockHeight > 0x7FFFFFFFu)
    return CV_OG3_BAD_ARGUMENT;
  summary.width = info.width;
  summary.height = info.height;
  summary.levels = image.levels();
  summary.subblockSide = side;
  const OG3BlockGeometry geometry((int32_t)info.width, (int32_t)info.height, (int32_t)info.levels,
                                  (int32_t)blockWidth, (int32_t)blockHeight);
  // The scan passes sub-band numbers straight to blockOf, which indexes its table unchecked, so
  // both sides must count the same records.
  if (geometry.getSubbandCount() != info.subbandCount()) return CV_OG3_BAD_CONTEXT;

  const OG3PlaneGeometry plane = OG3PlaneGeometry::of(info, *planeset);
  SequenceNumbers sequence;
  if ((s = sequence.init(info, plane.ordering)) != CV_OK) return s;
  std::map<BlockId, BlockChunks> blocks;
  // Naming the key creates an empty entry, so block (0, 0, 0) is written even if no chunk falls in
  // it. The map's order also makes it the first one handed out.
  blocks[BlockId(0, 0, 0)];  // the block that opens the image
  s = scanPlane(source, plane, [&](const OG3ChunkLocation& loc) -> CV_STATUS {
    const OG3Rect r = info.subblockRect(loc.pos.subband, loc.pos.index);
    int32_t level, row, column;
    geometry.blockOf(loc.pos.subband, r.x0, r.y0, level, row, column);
    blocks[BlockId(level, row, column)].chunks.emplace_back(sequence.of(loc.pos), loc);
    return CV_OK;
  });
  if (s != CV_OK) return s;

  const uint64_t total = info.totalSubblocks() * info.bands * info.slotsPerBand;
  OG3PacketType planesetType = planeset->descriptor();
  planesetType.minorVersion = 1;  // the written chunk headers are of the current form
  for (auto& [id, block] : blocks) {
    std::vector<OG3PlaneEntry> entries;
    uint64_t next = 0;
    // Gaps can only be measured between ascending positions, and the order in which the scan
    // reports chunks need not be the sequence order.
    std::sort(block.chunks.begin(), block.chunks.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [position, loc] : block.chunks) {
      // A position below next means two chunks claim the same slot; one at or past total lies
      // outside the image.
      if (position < next || position >= total) return CV_OG3_FORMAT;
      // With positions 2, 3 and 7 of 10, the entries are: absent 2, chunk, chunk, absent 3, chunk,
      // absent 2. The runs and chunks always add up to total.
      if (position > next) entries.push_back(OG3PlaneEntry::absent(position - next));
      SubblockChunk chunk;
      if ((s = readChunk(source, plane, loc, chunk)) != CV_OK) return s;
      OG3PlaneEntry e;
      e.data = true;
      // The bytes are copied because chunk lives only for this turn of the loop, while the entries
      // are written after it.
      e.payload.assign(chunk.payload(), chunk.payload() + chunk.length());
      e.word = chunk.word();
      e.keyIndex = chunk.keyIndex;
      e.f = loc.f;
      entries.push_back(std::move(e));
      next = position + 1;
    }
    if (next < total) entries.push_back(OG3PlaneEntry::absent(total - next));

    std::unique_ptr<CVIODynamicMemStream> out(openDynamicMemStream());
    if (!out) return CV_OG3_OUT_OF_MEMORY;
    CVIOBigEndianWriter w(out.get());
    if ((s = container.fileVersion().write(*out)) != CV_OK) return s;
    if ((s = copyOtherPackets(*container.database(), w)) != CV_OK) return s;
    // The body's length is unknown until it is written, so writeHeader reports where the length
    // field lies and patchLength fills it in afterwards.
    int64_t lengthPos = 0;
    if ((s = planesetType.writeHeader(w, lengthPos)) != CV_OK) return s;
    const int64_t bodyStart = out->tell();
    if ((s = writePlanesetBody(w, plane.ordering, OG3_LAYOUT_DATA_FIRST, plane.words, plane.keyWidth, entries)) !=
        CV_OK)
      return s;
    // Taken before the patch because it is also the stream's byte count, which the sink receives
    // below.
    const int64_t end = out->tell();
    if ((s = planesetType.patchLength(w, lengthPos, (uint64_t)(end - bodyStart))) != CV_OK) return s;

    const auto [level, row, column] = id;
    RasterBlockKey key;
    key.rowBlockNumber = row;
    key.columnBlockNumber = column;
    key.bandBlockNumber = 0;
    key.pyramidLevel = level;
    key.x0 = column * (int32_t)blockWidth;
    key.y0 = row * (int32_t)blockHeight;
    key.x1 = key.x0 + (int32_t)blockWidth - 1;
    key.y1 = key.y0 + (int32_t)blockHeight - 1;
    // The buffer belongs to out, which is destroyed at the end of this turn, so the sink must use
    // or copy the bytes before it returns. A failing sink stops the split, and blocks already
    // handed over are not taken back.
    if ((s = sink(key, out->getBuffer(), (uint32_t)end)) != CV_OK) return s;
    ++summary.blocks;
    summary.chunks += block.chunks.size();
  }
  return CV_OK;
}

}  // namespace Corvane
