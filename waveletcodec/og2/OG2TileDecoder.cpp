/*
 * Turns coded tiles into float coefficients in the planes of a tree leaf. For each block that the
 * iterator yields, fillSubbandLeaf builds the Huffman tree of a band, then takes the tiles under
 * the window through decodeTile, OG2Dequantizer and pasteInto, in that order. The bit reader can
 * be frozen into an OG2TileState and started again later; the caller's state list carries these
 * from strip to strip. Decoding only moves forward through a tile, so strips must come from top to
 * bottom with the same list. Bad data and interrupts leave as exceptions that carry a status.
 */
#include "waveletcodec/og2/OG2TileDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/support/CVUtils.h"
#include "waveletcodec/og2/OG2Database.h"
#include "waveletcodec/og2/OG2Wavelet.h"

namespace Corvane {

namespace {

[[noreturn]] void fail(CV_STATUS s) { throw CVUtilException(s); }

// ---- bits ------------------------------------------------------------------

class BitReader {
 public:
  // A phase of 8 means that no bit of byte is left, so the next bit() loads from offset.
  // decodeTile starts a new tile this way with offset 2, just past the marker.
  BitReader(const uint8_t* data, uint32_t length, uint32_t offset, uint8_t byte, uint8_t phase)
      : m_data(data), m_length(length), m_offset(offset), m_byte(byte), m_phase(phase) {}

  uint32_t bit() {
    if (m_phase >= 8) load();
    // The phase counts used bits from the top: of the byte 0xA0, phases 0, 1 and 2 give 1, 0 and
    // 1.
    return (m_byte >> (7 - m_phase++)) & 1u;
  }
  uint32_t bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }
  // The reader knows only bytes and bits, so the caller adds how many coefficients they stood for.
  OG2TileState state(uint64_t count) const {
    OG2TileState s;
    s.offset = m_offset;
    s.byte = m_byte;
    s.phase = m_phase;
    s.count = count;
    return s;
  }

 private:
  void load() {
    if (m_offset >= m_length) fail(CV_OG2D_DECODE);
    m_byte = m_data[m_offset++];
    // The stuffed zero is skipped together with its 0xFF and not at the next load, so a saved
    // m_offset already points at the next real byte and a resumed reader need not look back.
    if (m_byte == 0xFF && m_offset < m_length && m_data[m_offset] == 0x00) ++m_offset;
    m_phase = 0;
  }

  const uint8_t* m_data;
  uint32_t m_length;
  uint32_t m_offset;
  uint8_t m_byte;
  uint8_t m_phase;
};

// Takes one bit per tree level. Entries below 256 are further nodes, 256 to 511 are leaves, and
// NO_CODE (666) lands in the refused range from 512 up. The walk ends because build numbers a
// child higher than its parent.
inline uint32_t decodeSymbol(const OG2HuffmanTable& t, BitReader& br) {
  int32_t node = 0;
  for (;;) {
    int32_t e = br.bit() ? t.right[node] : t.left[node];
    if (e >= 256) {
      if (e >= 512) fail(CV_OG2D_DECODE);
      return (uint32_t)(e - 256);
    }
    node = e;
  }
}

// One coded item: a coefficient (isValue) or a run of zeros.
struct Item {
  bool isValue;
  int32_t value;
  uint32_t run;
};

// A value takes up one position of the tile even when it is zero: symbol 180 yields the
// coefficient 0, while 107 and 255 yield -73 and 75. A run of length 0 passes no position, so
// callers loop on positions, not on items.
inline Item decodeItem(const OG2HuffmanTable& t, BitReader& br) {
  uint32_t s = decodeSymbol(t, br);
  if (s <= 100) return {false, 0, s};
  switch (s) {
    case 101: return {true, (int32_t)br.bits(8), 0};
    case 102: return {true, -(int32_t)br.bits(8), 0};
    case 103: return {true, (int32_t)br.bits(16), 0};
    case 104: return {true, -(int32_t)br.bits(16), 0};
    case 105: return {false, 0, br.bits(8)};
    case 106: return {false, 0, br.bits(16)};
    default: return {true, (int32_t)s - 180, 0};
  }
}

// ---- dither ----------------------------------------------------------------

struct DitherTable {
  float v[128][128];
  DitherTable() {
    CVRandomGenerator g(500001);
    g.seed(1);
    for (int r = 0; r < 128; ++r)
      for (int c = 0; c < 128; ++c) v[r][c] = (float)((double)g.next() / 1e6 - 0.25);
    static const float row0[8] = {-0.164586f, 0.124951f, -0.201814f, 0.185233f,
                                  0.038652f,  0.1429f,   0.096097f,  -0.065617f};
    static const float row1[8] = {0.178876f, 0.144467f, 0.039238f, -0.200255f,
                                  0.164084f, 0.123598f, 0.204186f, 0.006071f};
    // Overwritten only after the loop, so the generator also draws a number for these sixteen
    // entries; leaving them out would shift every later value of the pattern.
    std::memcpy(v[0], row0, sizeof row0);
    std::memcpy(v[1], row1, sizeof row1);
  }
};

const DitherTable& ditherTable() {
  static const DitherTable table;
  return table;
}

}  // namespace

// ---- Huffman table ---------------------------------------------------------

void OG2HuffmanTable::build(const uint8_t* counts, const uint8_t* symbols) {
  // One place more than the 256 possible codes, for the zero that ends the list.
  uint8_t sizes[257];
  int n = 0;
  for (int l = 1; l <= 16 && n < 256; ++l)
    for (int i = 0; i < counts[l - 1] && n < 256; ++i) sizes[n++] = (uint8_t)l;
  sizes[n] = 0;
  uint32_t codes[256];
  uint32_t code = 0;
  int k = 0;
  int si = sizes[0];
  // Canonical numbering: codes of one length count upwards, and each step to a longer length
  // appends a zero bit. Lengths 2, 2, 3 give 00 and 01; the counter, now 2, doubles to 4, so the
  // third code is 100.
  while (sizes[k] != 0) {
    while (sizes[k] == si) {
      codes[k++] = code++;
    }
    // Codes of length si must fit in si bits, or the set is no prefix code.
    if (code > (1u << si)) fail(CV_OG2D_DECODE);
    if (sizes[k] == 0) break;
    do {
      code <<= 1;
      ++si;
    } while (sizes[k] != si);
  }
  // The table object is reused from band to band, so old entries must go first. With no codes at
  // all, both arrays stay like this and the first decoded symbol fails.
  for (int i = 0; i < 256; ++i) left[i] = right[i] = NO_CODE;
  int next = 1;
  for (int s = 0; s < n; ++s) {
    uint32_t c = codes[s];
    int len = sizes[s];
    int node = 0;
    // All bits but the last lead through inner nodes, made on demand; the last bit picks the side
    // that holds the leaf.
    for (int b = len - 1; b >= 1; --b) {
      int16_t& e = ((c >> b) & 1u) ? right[node] : left[node];
      if (e == NO_CODE) {
        if (next >= 256) fail(CV_OG2D_DECODE);
        e = (int16_t)next++;
      } else if (e >= 256) {
        fail(CV_OG2D_DECODE);  // a shorter code is a prefix of this one
      }
      node = e;
    }
    int16_t& leaf = (c & 1u) ? right[node] : left[node];
    // A taken slot holds another leaf or an inner node; in the second case this code would be a
    // prefix of an earlier one.
    if (leaf != NO_CODE) fail(CV_OG2D_DECODE);
    leaf = (int16_t)(symbols[s] + 256);
  }
}

// ---- tiles -----------------------------------------------------------------

std::unique_ptr<OG2TileState> decodeTile(const OG2HuffmanTable& table, const uint8_t* data, uint32_t length,
                                         float* out, const OG2Rect& tile, const OG2Rect& need,
                                         const OG2TileState* state) {
  if (need.isEmpty() || tile.intersect(need) != need) fail(CV_OG2D_DECODE);
  uint64_t pos = 0;
  BitReader br(data, length, 2, 0, 8);
  if (state) {
    // The marker was checked when the tile was begun, so a resumed tile skips that test. A need
    // that reaches back before the saved count gets zeros there.
    br = BitReader(data, length, state->offset, state->byte, state->phase);
    pos = state->count;
  } else {
    if (length < 2 || data[0] != 0xFF || data[1] != 0xA3) fail(CV_OG2D_NO_TILE_MARKER);
    if (length >= 4 && data[2] == 0xFF && data[3] != 0x00) return nullptr;
  }
  const int64_t tw = tile.width();
  const int64_t n = need.width();
  const int64_t outEnd = n * need.height();
  // p, start and stop are positions in the whole tile, q is an index into out. For a tile 64 wide
  // at the origin and a need of (10, 2, 19, 5), start is 138, stop 148 and outEnd 40.
  int64_t start = (int64_t)(need.y0 - tile.y0) * tw + (need.x0 - tile.x0);
  int64_t stop = start + n;
  int64_t q = 0;
  int64_t p = (int64_t)std::min<uint64_t>(pos, (uint64_t)1 << 62);
  while (q < outEnd) {
    while (p < start) {  // skip what this window does not need
      Item it = decodeItem(table, br);
      p += it.isValue ? 1 : it.run;
    }
    while (p > stop && q < outEnd) {  // a run passed whole needed rows
      start += tw;
      stop += tw;
      q += n;
    }
    if (q >= outEnd) break;
    // The run may have ended left of the window in a later row; the coefficients up to start must
    // then be skipped first.
    if (p < start) continue;
    q += p - start;
    if (q >= outEnd) break;
    while (p < stop) {
      Item it = decodeItem(table, br);
      if (it.isValue) {
        if (q >= outEnd) fail(CV_OG2D_DECODE);
        out[q++] = (float)it.value;
        ++p;
      } else {
        // Only the part of the run inside the row moves q; the zeros are already in out. With
        // start 138, stop 148 and p 140, a run of 100 adds 8 to q and takes p to 240. The loop
        // below then passes the row 202 to 212 whole and stops at 266.
        q += std::min<int64_t>(stop - p, it.run);
        p += it.run;
      }
    }
    start += tw;
    stop += tw;
    while (stop < p && q < outEnd) {  // the run went on into later rows
      start += tw;
      stop += tw;
      q += n;
    }
  }
  // Only a window that reaches the tile's last corner finishes it. The saved p may lie beyond the
  // window when a run crossed its end, and the next call begins from there.
  if (need.x1 == tile.x1 && need.y1 == tile.y1) return nullptr;
  return std::unique_ptr<OG2TileState>(new OG2TileState(br.state((uint64_t)p)));
}

// ---- dequantisation --------------------------------------------------------

const float* og2DitherRow(uint32_t row) { return ditherTable().v[row & 127]; }

// Inputs are expected to be whole numbers, as decodeTile writes them, since the table index drops
// any fraction. With a step of 2, the value 1 becomes 1 + 2 x 0.56 = 2.12 and -1 becomes -2.12.
void OG2Dequantizer::dequantize(float* out, const float* in, float x) const {
  const size_t count = (size_t)m_rect.width() * (size_t)m_rect.height();
  if (x == 0.0f) {
    std::fill(out, out + count, 0.0f);
    return;
  }
  const float half = x * 0.5f;
  const float c = 0.44f;
  float table[91];
  for (int q = -45; q <= 45; ++q) {
    float fq = (float)q;
    table[q + 45] = q == 0 ? 0.0f : q > 0 ? half + x * (fq - c) : x * (fq + c) - half;
  }
  for (size_t i = 0; i < count; ++i) {
    float v = in[i];
    if (v == 0.0f) {
      out[i] = 0.0f;
    } else if (v >= -45.0f && v <= 45.0f) {
      out[i] = table[(int)v + 45];
    } else {
      out[i] = v > 0.0f ? half + x * (v - c) : x * (v + c) - half;
    }
  }
  if (!m_dither) return;
  const int32_t w = m_rect.width();
  for (int32_t r = 0; r < m_rect.height(); ++r) {
    // Offsets are added to absolute sub-band coordinates, so a coefficient gets the same dither
    // value however strips or tiles cut the rectangle.
    const float* d = og2DitherRow((uint32_t)(m_dither[1] + (int64_t)m_rect.y0 + r));
    float* o = out + (size_t)r * w;
    for (int32_t col = 0; col < w; ++col) o[col] = o[col] - x * d[(m_dither[0] + (int64_t)m_rect.x0 + col) & 127];
  }
}

// At level 0 this is step / gain; each further level divides by another 1.5133. A leaf's gain thus
// reaches its coefficients through the step.
float og2EffectiveStep(float step, float gain, int32_t level) {
  float p = (float)std::pow(1.5133281569763917, (double)level);
  return step / (gain * p);
}

// ---- leaves ----------------------------------------------------------------

void fillSubbandLeaf(OG2Subband& leaf, OG2DBInfo& db, int32_t level, OG2TileStateList& states,
                     CVIInterruptDelegate* interrupt) {
  const OG2Rect w = leaf.window();
  if (w.isEmpty()) return;
  leaf.allocatePlanes();
  leaf.clearPlanes();
  // A leaf that the database does not know keeps its cleared planes, so it counts as zeros and not
  // as an error.
  if (leaf.subband() < 0 || (uint32_t)leaf.subband() >= db.subbandCount()) return;
  OG2SubbandInfo* info = db.subband((uint32_t)leaf.subband());
  if (!info) return;
  if ((int32_t)db.bandCount() != leaf.bandCount()) fail(CV_OG2D_PLANE_COUNT);
  auto checkInterrupt = [interrupt]() {
    if (interrupt && interrupt->check() != CV_OK) fail(CV_OG2D_INTERRUPT);
  };
  OG2BlockIterator it(*info);
  it.start(w);
  OG2HuffmanTable table;
  std::vector<float> out;
  for (;;) {
    OG2BlockBands* block = nullptr;
    CV_STATUS s = it.next(block);
    if (s != CV_OK) fail(s);
    if (!block) break;
    const OG2Rect& br = block->rect;
    for (uint32_t j = 0; j < block->bandCount && j < block->bands.size(); ++j) {
      OG2Band* band = block->bands[j].get();
      if (!band || band->isEmpty()) continue;
      table.build(band->codeLengthCounts(), band->symbols());
      float x = og2EffectiveStep(band->quantizationStep(), leaf.gain(), level);
      const uint32_t tw = band->tileSize()[0], th = band->tileSize()[1];
      if (tw == 0 || th == 0) fail(CV_OG2_READ);
      // Tile counts round up: a block 130 wide with tiles of 64 has (130 + 63) / 64 = 3 across.
      // The product must match the stored count, because t below is computed from across.
      const int64_t across = ((int64_t)br.width() + tw - 1) / tw;
      const int64_t down = ((int64_t)br.height() + th - 1) / th;
      if ((uint64_t)(across * down) != band->tileCount()) fail(CV_OG2_READ);
      OG2Rect inBlock = br.intersect(w);
      if (inBlock.isEmpty()) continue;
      // Only the tiles that meet the window, in tile-number order.
      int64_t r0 = (inBlock.y0 - br.y0) / th, r1 = (inBlock.y1 - br.y0) / th;
      int64_t c0 = (inBlock.x0 - br.x0) / tw, c1 = (inBlock.x1 - br.x0) / tw;
      for (int64_t r = r0; r <= r1; ++r)
        for (int64_t c = c0; c <= c1; ++c) {
          uint32_t t = (uint32_t)(r * across + c);
          OG2Rect tile((int32_t)(br.x0 + c * tw), (int32_t)(br.y0 + r * th),
                       (int32_t)std::min<int64_t>(br.x0 + (c + 1) * tw - 1, br.x1),
                       (int32_t)std::min<int64_t>(br.y0 + (r + 1) * th - 1, br.y1));
          OG2Rect need = tile.intersect(w);
          if (need.isEmpty()) continue;
          uint32_t length = band->tileLength(t);
          // An empty tile leaves exact zeros in the plane; not even dither is applied.
          if (length == 0) continue;
          const uint8_t* data = nullptr;
          s = band->readTile(t, data);
          if (s != CV_OK) fail(s);
          out.assign((size_t)need.width() * (size_t)need.height(), 0.0f);
          checkInterrupt();
          OG2TileKey key{j, block->block, leaf.subband(), t};
          auto saved = states.find(key);
          std::unique_ptr<OG2TileState> next =
              decodeTile(table, data, length + 2, out.data(), tile, need,
                         saved != states.end() ? saved->second.get() : nullptr);
          // The list keeps only tiles that are still cut: a new state replaces the old one, and a
          // finished tile is erased.
          if (saved != states.end()) {
            if (next)
              saved->second = std::move(next);
            else
              states.erase(saved);
          } else if (next) {
            states.emplace(key, std::move(next));
          }
          checkInterrupt();
          // Only the first band of a block is dithered, and only if the database asks for it.
          OG2Dequantizer dq(need, (db.dither() && j == 0) ? info->ditherOffsets() : nullptr);
          dq.dequantize(out.data(), out.data(), x);
          pasteInto(out.data(), need.width(), need.height(), leaf, (int32_t)j, need.x0 - w.x0, need.y0 - w.y0);
        }
    }
  }
}

void fillSubbandTree(OG2Subband& tree, OG2DBInfo& db, int32_t level, OG2TileStateList& states,
                     CVIInterruptDelegate* interrupt) {
  // All leaves get the same level; what differs between them is their gain.
  tree.forEachLeaf([&](OG2Subband& leaf) { fillSubbandLeaf(leaf, db, level, states, interrupt); });
}

}  // namespace Corvane
