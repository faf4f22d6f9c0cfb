/*
 * Codes the wavelet coefficients of one subblock bit plane by bit plane, in both directions. Each
 * plane is a single raster pass in which a coefficient is either refined or tested for
 * significance, followed by its sign. A bordered array of state words tells each position about
 * its neighbours; tables turn those words into contexts for the MQ coder, while raw chunks store
 * the same decisions as plain bits. Encoder and decoder share the tables and the state updates, so
 * a change to either must be made to both. The encoder first measures the planes of each band,
 * then codes them and estimates the distortion each removes.
 */
#include "waveletcodec/og3/OG3Subblock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/support/CVUtils.h"

namespace Corvane {

namespace {

// Layout of a state word: bits 0-3 mark significant diagonal neighbours, 4-5 horizontal and 6-7
// vertical ones. Bits 8-11 say, for the neighbours of bits 4-7, that the sign is positive. The two
// flags here describe the coefficient itself.
enum : uint32_t {
  ST_REFINED = 0x1000,
  ST_SIG = 0x2000,
};

struct Tables {
  // Indexed by the low eight state bits; the values are contexts 0 to 8. The sign table uses 9 to
  // 13 and refinement 14 to 16, so the groups do not overlap.
  uint8_t sig[3][256];
  uint8_t sign[256];  // context | X << 7, indexed by state bits 0x10-0x800 >> 4
};

Tables makeTables() {
  Tables t{};
  for (int s = 0; s < 256; ++s) {
    const int d = ((s >> 0) & 1) + ((s >> 1) & 1) + ((s >> 2) & 1) + ((s >> 3) & 1);
    const int h = ((s >> 4) & 1) + ((s >> 5) & 1);
    const int v = ((s >> 6) & 1) + ((s >> 7) & 1);
    // The first argument's direction dominates, then the second, then the diagonals: one neighbour
    // in the first direction and nothing else gives 5, one in the second gives 3. Exchanging the
    // arguments gives the table for the other orientation.
    auto tableA = [d](int hh, int vv) -> uint8_t {
      if (hh == 2) return 8;
      if (hh == 1) return vv >= 1 ? 7 : (d >= 1 ? 6 : 5);
      if (vv == 2) return 4;
      if (vv == 1) return 3;
      return d >= 2 ? 2 : (d == 1 ? 1 : 0);
    };
    t.sig[0][s] = tableA(h, v);
    t.sig[1][s] = tableA(v, h);
    // Here the diagonal count decides first, and horizontal and vertical neighbours are merely
    // summed: two diagonals and one other neighbour give 7.
    const int hv = h + v;
    uint8_t c;
    if (d >= 3) c = 8;
    else if (d == 2) c = hv >= 1 ? 7 : 6;
    else if (d == 1) c = hv >= 2 ? 5 : (hv == 1 ? 4 : 3);
    else c = hv >= 2 ? 2 : (hv == 1 ? 1 : 0);
    t.sig[2][s] = c;
  }
  for (int s = 0; s < 256; ++s) {
    // A significant neighbour counts +1 or -1 by its sign, an insignificant one 0. Two neighbours
    // of opposite sign in one direction cancel, and two of the same sign count as one.
    auto contrib = [s](int sigBit, int posBit) { return ((s >> sigBit) & 1) ? (((s >> posBit) & 1) ? 1 : -1) : 0; };
    auto sgn = [](int x) { return x > 0 ? 1 : (x < 0 ? -1 : 0); };
    const int H = sgn(contrib(0, 4) + contrib(1, 5));
    const int V = sgn(contrib(2, 6) + contrib(3, 7));
    int ctx, x = 0;
    // X is the predicted sign. Flipping it lets a neighbourhood and its negative share one
    // context: H = V = 1 gives 13 with X = 0, H = V = -1 gives 13 with X = 1, stored as 0x8D.
    if (H == 0) {
      ctx = V == 0 ? 9 : 10;
      x = V < 0 ? 1 : 0;
    } else {
      ctx = 12 + (H * V);  // (+1,+1) and (-1,-1): 13; (+1,0): 12; opposite signs: 11
      if (V == 0) ctx = 12;
      x = H < 0 ? 1 : 0;
    }
    t.sign[s] = (uint8_t)(ctx | (x << 7));
  }
  return t;
}

const Tables kTables = makeTables();

// The first refinement of a coefficient uses 14 or 15, depending on whether a neighbour is
// significant; later ones use 16 regardless of the neighbours.
inline uint32_t refineContext(uint32_t s) { return (s & ST_REFINED) ? 16 : ((s & 0xFF) ? 15 : 14); }

// Writes into the surrounding cells without a bounds test and relies on the two-cell border around
// the state array. Each neighbour receives the bit for the side on which this coefficient lies, so
// the left neighbour gets a right-hand bit. Raw passes leave out the diagonals: they use no
// contexts, and the sign prediction they still need looks at horizontal and vertical neighbours
// only.
inline void markSignificant(uint32_t* st, int32_t ss, bool positive, bool diagonals) {
  st[0] |= ST_SIG;
  if (positive) {
    st[-1] |= 0x110;
    st[1] |= 0x220;
    st[-ss] |= 0x880;
    st[ss] |= 0x440;
  } else {
    st[-1] |= 0x10;
    st[1] |= 0x20;
    st[-ss] |= 0x80;
    st[ss] |= 0x40;
  }
  if (diagonals) {
    st[-ss - 1] |= 0x01;
    st[-ss + 1] |= 0x02;
    st[ss - 1] |= 0x04;
    st[ss + 1] |= 0x08;
  }
}

// Bits of a raw chunk, most significant first; decisions past the end of a
// short (damaged) chunk read as 0, never beyond its last byte.
struct RawBits {
  const uint8_t* p;
  uint64_t pos, count;  // bits taken into the word so far, bits of the chunk
  uint64_t word = 0;    // the next bits, most significant first
  int32_t left = 0;     // bits left in the word
  // The context argument is ignored; it lets decodePass treat this reader and the MQ decoder
  // alike.
  uint32_t decodeBit(unsigned) {
    if (left == 0 && !refill()) return 0;
    const uint32_t b = (uint32_t)(word >> 63);
    word <<= 1;
    --left;
    return b;
  }
  // Up to eight more bytes; false at the end of the chunk.
  bool refill() {
    if (pos >= count) return false;
    // Near the end fewer bytes are loaded: an 11-byte chunk fills the word with 8 bytes, then with
    // 3, and the third refill fails. Since count is a multiple of eight, pos stays on a byte
    // boundary.
    const uint64_t bytes = std::min<uint64_t>((count - pos) >> 3, 8);
    const uint8_t* q = p + (pos >> 3);
    word = 0;
    for (uint64_t i = 0; i < bytes; ++i) word |= (uint64_t)q[i] << (56 - 8 * i);
    left = (int32_t)(bytes * 8);
    pos += bytes * 8;
    return true;
  }
};

struct PlaneGeometry {
  // The window's first and last column and row, both inclusive and relative to the subblock.
  int32_t c0, c1, r0, r1;
  int32_t ss;  // state stride
  // Distance between coefficient rows, counted in coefficients rather than bytes.
  int64_t stride;
};

// Decodes one plane into sign-magnitude coefficients. Diagonals also selects the zero-run
// shortcut, which RawBits does not offer; the constexpr test keeps that call out of the raw
// instance. A coefficient that becomes significant here gets its sign at once and its first
// refinement in the next plane.
template <class Source, bool Diagonals>
void decodePass(Source& src, uint32_t* state, int32_t* origin, const PlaneGeometry& g, uint32_t bit,
                const uint8_t* sigTab) {
  const uint8_t* signTab = kTables.sign;
  const int32_t n = g.c1 - g.c0 + 1;
  for (int32_t r = g.r0; r <= g.r1; ++r) {
    // The offset of two rows and two columns skips the border of the state array.
    uint32_t* st = state + (int64_t)(r + 2) * g.ss + g.c0 + 2;
    uint32_t* cf = reinterpret_cast<uint32_t*>(origin + r * g.stride + g.c0);
    for (int32_t i = 0; i < n; ++i, ++st, ++cf) {
      const uint32_t s = *st;
      if constexpr (Diagonals) {
        // A run of coefficients with nothing significant around them codes
        // under context 0; while they all decode 0 nothing changes, so the
        // arithmetic decoder takes as many as it can in one step.
        if (s == 0) {
          const uint32_t limit = src.zeroRun(sigTab[0]);
          if (limit > 0) {
            // A run may not pass the end of the window row, because the state cells beyond it do
            // not belong to this row's window.
            const int32_t cap = (int32_t)std::min<uint32_t>(limit, (uint32_t)(n - i));
            int32_t run = 1;
            while (run < cap && st[run] == 0) ++run;
            src.takeZeros(sigTab[0], (uint32_t)run);
            // One step less than the run, as the loop header adds the last one.
            i += run - 1, st += run - 1, cf += run - 1;
            continue;
          }
        }
      }
      if (s & ST_SIG) {
        if (src.decodeBit(refineContext(s))) *cf |= bit;
        *st = s | ST_REFINED;
      } else if (src.decodeBit(sigTab[s & 0xFF])) {
        const uint32_t sc = signTab[(s >> 4) & 0xFF];
        // The coded bit says whether the prediction failed, so a decoded 0 means the predicted
        // sign. The encoder applies the same exclusive-or.
        const uint32_t neg = src.decodeBit(sc & 0x1F) ^ (sc >> 7);
        *cf |= bit | (neg << 31);
        markSignificant(st, g.ss, neg == 0, Diagonals);
      }
    }
  }
}

// For mag = 11 (binary 1011) and l = 3, top = 0 gives 1011000 and top = 1 gives 0110000. The
// 64-bit shift keeps the high bits of large magnitudes.
inline uint32_t bits7(uint32_t mag, int l, int top) {
  // The 7 magnitude bits from bit l - (6 - top)... : top = 0 gives bits l..l-6,
  // top = 1 gives bits l-1..l-7; positions below bit 0 read as 0 (the shift
  // l + 1 - top is at least 0 for every plane).
  return (uint32_t)(((uint64_t)mag << 7) >> (l + 1 - top)) & 0x7F;
}

}  // namespace

const uint8_t* significanceTable(uint32_t subband) {
  // Subband 0 needs its own test, since its low two bits would otherwise select the table used for
  // subbands 4, 8 and so on.
  if (subband == 0) return kTables.sig[0];
  switch (subband & 3) {
    case 1:
    case 3: return kTables.sig[0];
    case 2: return kTables.sig[1];
    default: return kTables.sig[2];
  }
}

// Entry 0 is a weight, 1-128 serve newly significant coefficients and 129-256 refinements. Values
// are the squared error before minus after, in units of the plane's squared step. With the
// magnitude at 1 + i/128 steps, the error falls from its square to the square of its distance from
// 1.5: i = 0 gives 1 - 0.25 = 0.75. Refinement compares the old midpoint with the new one and can
// be negative, as for i = 63.
void buildDistortionTables(float table[257]) {
  table[0] = 1.0f;
  for (int i = 0; i < 128; ++i) {
    table[1 + i] = (float)((double)((i + 128) * (i + 128) - (i - 64) * (i - 64)) / 16384.0);
    const int m = (i % 64) - 32;
    table[129 + i] = (float)((double)((i - 64) * (i - 64) - m * m) / 4096.0);
  }
}

// The weight falls by four for every step of g + k. Subband 7 has g = 1 and k = 1, hence 1/16;
// subband 5 has g = 1 and k = 0, hence 1/4.
float subbandWeight(uint32_t s) {
  if (s == 0) return 1.0f;
  const uint32_t g = (s - 1) / 4, m = (s - 1) % 4;
  const uint32_t k = m == 0 ? 0 : (m == 3 ? 2 : 1);
  return std::ldexp(1.0f, -2 * (int)(g + k));
}

SubblockDesc SubblockDesc::whole(uint16_t bands, uint8_t subband, uint16_t width, uint16_t height) {
  SubblockDesc d;
  d.bands = bands;
  d.subband = subband;
  d.width = width;
  d.height = height;
  d.firstCol = 0;
  d.lastCol = width - 1;
  d.firstRow = 0;
  d.lastRow = height - 1;
  // An empty window is written as first 1, last 0, so inclusive loops over it do not run.
  if (width == 0 || height == 0) d.firstCol = 1, d.lastCol = 0, d.firstRow = 1, d.lastRow = 0;
  return d;
}

// Turns the region of interest into the part of this subblock it touches: first as a range in the
// subband, then relative to the subblock's own corner.
SubblockDesc SubblockDesc::build(const OG3ImageInfo& info, uint32_t s, uint32_t i) {
  SubblockDesc d;
  d.bands = info.bands;
  d.subband = (uint8_t)s;
  d.index = i;
  uint32_t w = 0, h = 0;
  info.subblockSize(s, i, w, h);
  d.width = (uint16_t)w;
  d.height = (uint16_t)h;
  uint16_t row = 0, col = 0;
  info.subblockRowCol(s, i, row, col);
  // Subband 0 takes the flags and level of subband 1.
  const uint32_t sp = std::max<uint32_t>(s, 1);
  const int32_t hflag = (sp % 2 == 0) ? 1 : 0;
  const int32_t vflag = ((sp - 1) >> 1) & 1;
  // Number of resolution steps between the region's image and this subband. At 0 or below, the
  // region's range is used unscaled.
  const int32_t o = (int32_t)info.levels - (int32_t)((sp - 1) / 4) - info.removedLevels;
  int32_t W2 = 0, H2 = 0;
  dimsAtLevel((int32_t)info.width, (int32_t)info.height, info.removedLevels, W2, H2);
  auto range = [o](int32_t first, int32_t last, int32_t flag, int32_t size, int32_t& start, int32_t& end) {
    if (o <= 0) {
      start = first;
      end = last;
      return;
    }
    start = std::max(0, scaleDownFloor(first, o) - flag);
    if (last == 0) {
      end = 0;
      return;
    }
    // The early return guarantees o >= 1, which the shift by o - 1 needs. The minimum keeps the
    // range within the subband's last position.
    end = std::min(scaleDownFloor(last - 1, o) + 1, scaleDownFloor(size - (flag ? (1 << (o - 1)) : 0) - 1, o));
  };
  int32_t cs, ce, rs, re;
  range(info.region.x0, info.region.x1, hflag, W2, cs, ce);
  range(info.region.y0, info.region.y1, vflag, H2, rs, re);
  const int32_t S = info.blockSize;
  // With S = 64, a subblock in column 2 starts at 128: a range from 140 to 300 becomes columns 12
  // to 63 for a width of 64.
  d.firstCol = std::max(0, cs - col * S);
  d.lastCol = std::min(ce - col * S, (int32_t)w - 1);
  d.firstRow = std::max(0, rs - row * S);
  d.lastRow = std::min(re - row * S, (int32_t)h - 1);
  if (d.lastCol < d.firstCol || d.lastRow < d.firstRow) d.firstCol = 1, d.lastCol = 0, d.firstRow = 1, d.lastRow = 0;
  return d;
}

// ---------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------

SubblockDecode::SubblockDecode() {}
SubblockDecode::~SubblockDecode() {}

// First 32 with last 31 marks a band without data, which the later loops skip. The state array
// gets two border cells on every side.
CV_STATUS SubblockDecode::prepare(const SubblockDesc& desc) {
  try {
    m_state.resize((size_t)(desc.width + 4) * (desc.height + 4));
    m_first.assign(desc.bands, 32);
    m_last.assign(desc.bands, 31);
  } catch (const std::bad_alloc&) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  return CV_OK;
}

CV_STATUS SubblockDecode::decodeSubblock(const SubblockDesc& desc, const SubblockChunk* slots,
                                         uint32_t slotsPerBand, int32_t* const* origins, int64_t stride) {
  CV_STATUS st = prepare(desc);
  if (st) return st;
  // The full subblock is cleared, not just the window, so an empty window, a band without chunks
  // and a refused subblock all leave zeros.
  for (uint16_t b = 0; b < desc.bands; ++b)
    for (int32_t r = 0; r < desc.height; ++r) std::memset(origins[b] + r * stride, 0, desc.width * sizeof(int32_t));
  if (desc.windowEmpty()) return CV_OK;
  const uint32_t planes = std::min<uint32_t>(slotsPerBand, OG3_PLANES);
  // Plane runs first: data in plane 0 refuses the whole subblock before
  // anything is decoded.
  for (uint16_t b = 0; b < desc.bands; ++b) {
    const SubblockChunk* band = slots + (size_t)b * slotsPerBand;
    uint32_t p = 0;
    while (p < planes && !band[p].present()) ++p;
    if (p == planes) continue;
    if (p == 0) return CV_OG3_FORMAT;
    // One unbroken run of planes is used; chunks after a gap are ignored, because decoding them
    // would need the state the missing plane would have left.
    uint32_t q = p;
    while (q + 1 < planes && band[q + 1].present()) ++q;
    m_first[b] = (uint8_t)p;
    m_last[b] = (uint8_t)q;
  }
  PlaneGeometry g{desc.firstCol, desc.lastCol, desc.firstRow, desc.lastRow, desc.width + 4, stride};
  const uint8_t* sigTab = significanceTable(desc.subband);
  for (uint16_t b = 0; b < desc.bands; ++b) {
    if (m_first[b] > m_last[b]) continue;
    // State and contexts start afresh for each band but carry over from plane to plane within it,
    // so the planes must be decoded in ascending order.
    std::fill(m_state.begin(), m_state.end(), 0u);
    mqInitContexts(m_mq.contexts());
    const SubblockChunk* band = slots + (size_t)b * slotsPerBand;
    for (uint32_t p = m_first[b]; p <= m_last[b]; ++p) {
      const SubblockChunk& ch = band[p];
      // Plane 31 is the lowest bit. Plane 0 would fall on bit 31, which holds the sign, hence the
      // refusal above.
      const uint32_t bit = 1u << (31 - p);
      if (ch.fBit()) {
        RawBits raw{ch.payload(), 0, (uint64_t)ch.length() * 8};
        decodePass<RawBits, false>(raw, m_state.data(), origins[b], g, bit, sigTab);
      } else {
        try {
          m_mq.startSegment(ch.payload(), (int32_t)std::min<uint32_t>(ch.length(), 0x7FFFFFF0u));
        } catch (const CVUtilException&) {
          return CV_OG3_OUT_OF_MEMORY;
        }
        CVMQDecodePass pass(m_mq);
        decodePass<CVMQDecodePass, true>(pass, m_state.data(), origins[b], g, bit, sigTab);
      }
    }
  }
  // Two's complement and the reconstruction offset, away from zero: the
  // midpoint of the interval the missing planes leave, dithered by position.
  for (uint16_t b = 0; b < desc.bands; ++b) {
    if (m_first[b] > m_last[b]) continue;
    const uint32_t last = m_last[b];
    // If plane 28 is the last one, bits 2 to 0 are unknown and the offset is 4: a magnitude of 8
    // becomes 12 or 11. With plane 31 present the value is exact and nothing is added.
    const uint32_t off = last != 31 ? (1u << (30 - last)) : 0;
    for (int32_t r = desc.firstRow; r <= desc.lastRow; ++r) {
      uint32_t* cf = reinterpret_cast<uint32_t*>(origins[b] + r * stride);
      for (int32_t c = desc.firstCol; c <= desc.lastCol; ++c) {
        uint32_t v = cf[c];
        if (v == 0) continue;
        uint32_t mag = v & 0x7FFFFFFFu;
        // The parity comes from coordinates in the subblock, not in the window, so a coefficient
        // gets the same offset whichever window is decoded.
        if (off && mag) mag += ((r * desc.width + c) & 1) ? off : off - 1;
        cf[c] = (v & 0x80000000u) ? (uint32_t)0 - mag : mag;
      }
    }
  }
  return CV_OK;
}

// Works with a temporary decoder, so the state array is allocated on each call; a kept
// SubblockDecode can reuse its buffers.
CV_STATUS decodeSubblock(const SubblockDesc& desc, const SubblockChunk* slots, uint32_t slotsPerBand,
                         int32_t* const* origins, int64_t stride) {
  SubblockDecode d;
  return d.decodeSubblock(desc, slots, slotsPerBand, origins, stride);
}

// ---------------------------------------------------------------------------
// Encoding
// ---------------------------------------------------------------------------

SubblockEncode::SubblockEncode() {}
SubblockEncode::~SubblockEncode() {}

// The coefficients inside the window are changed in place to sign and magnitude and are not
// restored. A second call on the same data must therefore pass prepared as true. Slots are laid
// out with OG3_PLANES per band.
CV_STATUS SubblockEncode::encodeSubblock(const SubblockDesc& desc, int32_t* const* origins, int64_t stride,
                                         SubblockChunk* slots, const float* distortion, bool prepared,
                                         bool forceRaw) {
  // Old chunks go first, so planes that are not coded this time end up absent.
  for (size_t i = 0; i < (size_t)desc.bands * OG3_PLANES; ++i) slots[i].release();
  CV_STATUS st = measurePlanes(desc, origins, stride, prepared);
  if (st) return st;
  return encodeBands(desc, origins, stride, slots, distortion, forceRaw);
}

CV_STATUS SubblockEncode::measurePlanes(const SubblockDesc& desc, int32_t* const* origins, int64_t stride,
                                        bool prepared) {
  const int64_t count = desc.windowCount();
  try {
    // First 31 with last 0 marks a band with nothing to code; it stays so when every magnitude is
    // 0.
    m_first.assign(desc.bands, 31);
    m_last.assign(desc.bands, 0);
  } catch (const std::bad_alloc&) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  if (count == 0) return CV_OK;
  const int32_t c0 = desc.firstCol, c1 = desc.lastCol, r0 = desc.firstRow, r1 = desc.lastRow;
  for (uint16_t b = 0; b < desc.bands; ++b) {
    uint32_t m = 0;
    for (int32_t r = r0; r <= r1; ++r) {
      uint32_t* cf = reinterpret_cast<uint32_t*>(origins[b] + r * stride);
      for (int32_t c = c0; c <= c1; ++c) {
        uint32_t v = cf[c];
        // -5, or 0xFFFFFFFB, becomes 0x80000005; values without the top bit are the same in both
        // forms.
        if (!prepared && (v & 0x80000000u)) v = 0x80000000u | ((uint32_t)0 - v);
        cf[c] = v;
        m = std::max(m, v & 0x7FFFFFFFu);
      }
    }
    if (m > 0) {
      // The number of leading zeros is the first plane with a set bit: m = 5 gives 29, and planes
      // 29 to 31 carry bits 2 to 0. The test above is needed because the builtin is undefined for
      // 0.
      m_first[b] = (uint8_t)__builtin_clz(m);
      m_last[b] = 31;
    }
  }
  return CV_OK;
}

namespace {

struct PlaneCoding {
  const SubblockDesc& desc;
  int32_t* origin;
  int64_t stride;
  // Shared by the planes of a band and carried from one to the next; encodeBands clears it between
  // bands.
  uint32_t* state;
  const uint8_t* sigTab;
  const float* S;
  const float* R;
  // Needs room for two entries per window coefficient, one for significance and one for the sign.
  uint8_t* decisions;
};

// One plane of one band: the decisions in raster order (kept for a raw
// chunk), coded at once into the MQ segment when Mq, and the plane's
// distortion estimate. Returns the number of decisions.
template <bool Mq>
int32_t codePlane(const PlaneCoding& pc, uint32_t p, MQSegmentState* seg, float& distortion) {
  const SubblockDesc& d = pc.desc;
  const int l = (int)(31 - p);
  const bool last = p == 31;
  const int32_t ss = d.width + 4;
  const uint8_t* signTab = kTables.sign;
  uint8_t* dec = pc.decisions;
  int32_t n = 0;
  float t = 0.0f;
  uint32_t a = 0, c = 0, b = 0;
  uint8_t* out = nullptr;
  CVMQContext* cxs = nullptr;
  if (Mq) {
    // The coder's registers are held in locals during the loops and stored back at the end, before
    // the flush reads them. A raw pass has no segment, so seg is not touched there.
    a = seg->a, c = seg->c, b = seg->b, out = seg->out;
    cxs = seg->contexts;
  }
  for (int32_t r = d.firstRow; r <= d.lastRow; ++r) {
    uint32_t* st = pc.state + (int64_t)(r + 2) * ss + d.firstCol + 2;
    const uint32_t* cf = reinterpret_cast<const uint32_t*>(pc.origin + r * pc.stride) + d.firstCol;
    for (int32_t col = d.firstCol; col <= d.lastCol; ++col, ++st, ++cf) {
      const uint32_t v = *cf, mag = v & 0x7FFFFFFFu, bit = (mag >> l) & 1;
      const uint32_t s = *st;
      // Refinement of a significant coefficient, else its significance: one
      // decision either way, chosen without a branch.
      const bool sig = (s & ST_SIG) != 0;
      const uint32_t cx = sig ? refineContext(s) : pc.sigTab[s & 0xFF];
      dec[n++] = (uint8_t)bit;
      if (Mq) mqdetail::encode(a, c, b, out, cxs[cx], bit != 0);
      // Adding 0 leaves the sum exactly as it was.
      t += sig ? (last ? 0.25f : pc.R[bits7(mag, l, 0)]) : 0.0f;
      *st = s | (sig ? ST_REFINED : 0u);
      if (!sig) {
        if (bit) {
          const uint32_t sc = signTab[(s >> 4) & 0xFF];
          const uint32_t neg = v >> 31;
          // Codes whether the actual sign differs from the predicted one; decodePass reverses this
          // with the same table entry.
          const uint32_t sd = neg ^ (sc >> 7);
          dec[n++] = (uint8_t)sd;
          if (Mq) mqdetail::encode(a, c, b, out, cxs[sc & 0x1F], sd != 0);
          // At the last plane no lower bits exist to index the tables, so fixed values apply: a
          // new coefficient is exactly 1, and its error drops from 1 to 0.
          t += last ? 1.0f : pc.S[bits7(mag, l, 1)];
          markSignificant(st, ss, neg == 0, Mq);
        }
      }
    }
  }
  if (Mq) {
    seg->a = a, seg->c = c, seg->b = b, seg->out = out;
  }
  distortion = t;
  return n;
}

}  // namespace

CV_STATUS SubblockEncode::encodeBands(const SubblockDesc& desc, int32_t* const* origins, int64_t stride,
                                      SubblockChunk* slots, const float* distortion, bool forceRaw) {
  const int64_t count = desc.windowCount();
  // Relies on the plane ranges left by measurePlanes, which has to run first for the same
  // subblock.
  if (m_first.size() < desc.bands || m_last.size() < desc.bands) return CV_OG3_INTERNAL;
  // A plane holds at most two decisions per coefficient; one work buffer
  // takes the longest segment of any plane.
  const uint64_t workSize = 2 + mqWorstCaseBytes(2 * count) + CV_MQ_FLUSH_BYTES;
  try {
    m_state.resize((size_t)(desc.width + 4) * (desc.height + 4));
    m_decisions.resize((size_t)std::max<int64_t>(2 * count, 1));
    m_work.resize((size_t)workSize);
  } catch (const std::bad_alloc&) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  if (count == 0) return CV_OK;
  const float W = distortion[0];
  const double area = (double)desc.width * desc.height;
  for (uint16_t b = 0; b < desc.bands; ++b) {
    if (m_first[b] > m_last[b]) continue;
    std::fill(m_state.begin(), m_state.end(), 0u);
    // One encoder serves all planes of the band, matching the decoder, which initialises its
    // contexts once per band. The switch to raw also ends with the band.
    CVMQEncoder enc;
    bool raw = forceRaw;
    SubblockChunk* band = slots + (size_t)b * OG3_PLANES;
    const PlaneCoding pc{desc, origins[b], stride, m_state.data(), significanceTable(desc.subband),
                         distortion + 1, distortion + 129, m_decisions.data()};
    for (uint32_t p = m_first[b]; p <= m_last[b]; ++p) {
      float t = 0.0f;
      int32_t n;
      CVBacData bac;
      MQSegmentState seg;
      if (raw) {
        n = codePlane<false>(pc, p, nullptr, t);
      } else {
        mqInitSegmentState(&seg, &enc, m_work.data(), m_work.size(), &bac);
        n = codePlane<true>(pc, p, &seg, t);
      }
      const int l = (int)(31 - p);
      // A partial window is scaled up to the whole subblock: 32 columns of a 64 x 64 subblock
      // count double.
      if (count < (int64_t)desc.width * desc.height) t = (float)(t / (double)count * area);
      // The table values are relative to the plane's step 2^l, so the squared error needs the
      // factor 2^(2l).
      const float dv = W * t * std::ldexp(1.0f, 2 * l);
      uint32_t bits;
      std::memcpy(&bits, &dv, 4);
      const uint16_t word = (uint16_t)(bits >> 16);
      const uint32_t rawBytes = (uint32_t)((n + 7) / 8);
      if (!raw) {
        bool ok = true;
        try {
          mqFlushSegment(&seg);
        } catch (const CVUtilException&) {
          ok = false;
        }
        // On equal length the MQ segment is kept. An empty segment or a failed flush falls through
        // to raw, using the decisions codePlane has already recorded, so the plane is not coded
        // twice.
        if (ok && bac.length() > 0 && bac.length() <= rawBytes) {
          uint32_t len = 0;
          uint8_t* bytes = bac.release(&len);
          band[p].set(bytes, true, len, word, false);
          continue;
        }
        // A longer segment: this plane and the band's later ones go raw.
        raw = true;
      }
      // The bytes must start at zero, because the loop for the tail only sets bits. At least one
      // byte is requested, as calloc may return null for a size of 0.
      uint8_t* packed = (uint8_t*)std::calloc(rawBytes ? rawBytes : 1, 1);
      if (!packed) return CV_OG3_OUT_OF_MEMORY;
      const uint8_t* dec = m_decisions.data();
      int32_t i = 0;
      for (; i + 8 <= n; i += 8)
        packed[i >> 3] = (uint8_t)(dec[i] << 7 | dec[i + 1] << 6 | dec[i + 2] << 5 | dec[i + 3] << 4 |
                                   dec[i + 4] << 3 | dec[i + 5] << 2 | dec[i + 6] << 1 | dec[i + 7]);
      // Fewer than eight decisions remain and fill the last byte from its top bit: 13 decisions
      // take 2 bytes, with the low three bits left 0.
      for (; i < n; ++i)
        if (dec[i]) packed[i >> 3] |= (uint8_t)(0x80u >> (i & 7));
      band[p].set(packed, true, rawBytes, word, true);
    }
  }
  return CV_OK;
}

// Uses a temporary encoder and thus allocates its work buffers on each call; the coefficients are
// changed as described for the method.
CV_STATUS encodeSubblock(const SubblockDesc& desc, int32_t* const* origins, int64_t stride, SubblockChunk* slots,
                         const float* distortion, bool prepared, bool forceRaw) {
  SubblockEncode e;
  return e.encodeSubblock(desc, origins, stride, slots, distortion, prepared, forceRaw);
}

}  // namespace Corvane
