/*
 * Produces complete og2 streams in memory, so that the decoder can be tested against data whose
 * contents are known. encodeImage transforms sample planes, quantises them and returns an Image of
 * sub-bands, blocks and bands; write turns such an Image, or one filled in by hand, into bytes.
 * For each band, writeBand gathers the symbols of its tiles first, derives one Huffman code from
 * them and then emits the tiles. Offsets are unknown when their fields are reached, so zeros are
 * written and patched later, and a zero that remains marks an absent part. The lifting constants,
 * dither pattern and colour matrix come from the decoder's headers, which keeps both directions on
 * the same numbers.
 */
#include "tests/og2/writer/OG2TestWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/readers/CVIMetadataClassical.h"
#include "waveletcodec/keys/CVEncryption.h"
#include "waveletcodec/og2/OG2Decoder.h"
#include "waveletcodec/og2/OG2TileDecoder.h"
#include "waveletcodec/og2/OG2Wavelet.h"

namespace Corvane {
namespace og2test {

namespace {

// ---- entropy coding --------------------------------------------------------

struct Code {
  // The code is right-aligned in bits and is sent from its highest bit down. A length of 0 means
  // the symbol has no code.
  uint32_t bits = 0;
  int length = 0;
};

// One coded item: a symbol and the extra bits that follow it.
struct Item {
  uint8_t symbol;
  uint32_t extra;
  int extraBits;
};

// Appends the symbols for c to out. Symbols 1 to 100 are zero runs, 101 to 104 are larger values
// by sign and width, 105 and 106 are longer runs, and 107 to 255 are the values -73 to 75. Value 0
// would map to 180, but zeros always leave as runs, so that symbol is not produced.
void itemsOf(const std::vector<int32_t>& c, uint32_t nullEvery, std::vector<Item>& out) {
  uint32_t emitted = 0;
  auto push = [&](Item it) {
    // Counts the real items and not the inserted ones: with nullEvery = 3 the items a, b, c, d
    // become a, b, 0, c, d.
    if (nullEvery && ++emitted % nullEvery == 0) out.push_back({0, 0, 0});
    out.push_back(it);
  };
  size_t i = 0;
  while (i < c.size()) {
    if (c[i] == 0) {
      size_t j = i;
      while (j < c.size() && c[j] == 0) ++j;
      size_t run = j - i;
      while (run > 0) {
        if (run <= 100) {
          push({(uint8_t)run, 0, 0});
          run = 0;
        } else if (run <= 255) {
          push({105, (uint32_t)run, 8});
          run = 0;
        } else {
          // Runs beyond 16 bits are split: 65540 zeros become symbol 106 with 65535, and then the
          // plain run symbol 5.
          size_t n = std::min<size_t>(run, 65535);
          push({106, (uint32_t)n, 16});
          run -= n;
        }
      }
      i = j;
      continue;
    }
    int32_t v = c[i++];
    if (v >= -73 && v <= 75) {
      push({(uint8_t)(v + 180), 0, 0});
    } else {
      // The sign lives in the symbol, so the extra bits hold a magnitude: -200 becomes symbol 102
      // with 200 in 8 bits. Magnitudes above 65535 are clamped and do not survive a round trip.
      uint32_t m = (uint32_t)std::min(std::abs(v), 65535);
      if (m <= 255)
        push({(uint8_t)(v > 0 ? 101 : 102), m, 8});
      else
        push({(uint8_t)(v > 0 ? 103 : 104), m, 16});
    }
  }
}

// Code lengths of JPEG's Annex K.2 with the 16-bit limit of K.3.
void huffmanCode(const uint32_t freqIn[256], uint8_t counts[16], std::vector<uint8_t>& symbols) {
  long freq[257];
  int codesize[257], others[257];
  for (int i = 0; i < 256; ++i) freq[i] = freqIn[i];
  freq[256] = 1;  // reserved, so that no code is all ones
  for (int i = 0; i < 257; ++i) {
    codesize[i] = 0;
    others[i] = -1;
  }
  // Each round merges the two rarest trees and adds one bit to every symbol in both. others links
  // the members of a tree, so the first while loop also finds the end of c1's chain, where c2's
  // chain is attached. Because of <=, ties go to the higher index, which puts the reserved entry
  // 256 among the first merged and gives it a longest code.
  for (;;) {
    int c1 = -1, c2 = -1;
    long v = 0x7FFFFFFFFFFFL;
    for (int i = 0; i <= 256; ++i)
      if (freq[i] && freq[i] <= v) {
        v = freq[i];
        c1 = i;
      }
    v = 0x7FFFFFFFFFFFL;
    for (int i = 0; i <= 256; ++i)
      if (freq[i] && freq[i] <= v && i != c1) {
        v = freq[i];
        c2 = i;
      }
    // One tree is left. If no symbol was counted, the reserved entry is alone from the start, so
    // each length stays 0 and the resulting code is empty.
    if (c2 < 0) break;
    freq[c1] += freq[c2];
    freq[c2] = 0;
    ++codesize[c1];
    while (others[c1] >= 0) {
      c1 = others[c1];
      ++codesize[c1];
    }
    others[c1] = c2;
    ++codesize[c2];
    while (others[c2] >= 0) {
      c2 = others[c2];
      ++codesize[c2];
    }
  }
  int bits[65] = {};
  for (int i = 0; i <= 256; ++i)
    if (codesize[i]) ++bits[codesize[i]];
  // Shortens codes above 16 bits without changing their number or overfilling the code. Two codes
  // of length i go: one becomes their prefix at i - 1, the other pairs up with a shorter code
  // moved down to j + 1. For example, two codes of 17 bits and one of 15 become three of 16.
  for (int i = 64; i > 16; --i)
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      bits[i - 1] += 1;
      bits[j + 1] += 2;
      bits[j] -= 1;
    }
  // The reserved entry has one of the longest codes, so one is removed from the greatest length in
  // use. With a single real symbol, two one-bit codes become one, the code 0.
  int i = 16;
  while (i > 0 && bits[i] == 0) --i;
  if (i > 0) --bits[i];  // drop the reserved code
  for (int l = 1; l <= 16; ++l) counts[l - 1] = (uint8_t)bits[l];
  symbols.clear();
  // Sorts by the lengths from before the limit, hence up to 64. Only the counts were adjusted, and
  // the k-th symbol here takes the k-th length they describe.
  for (int l = 1; l <= 64; ++l)
    for (int s = 0; s < 256; ++s)
      if (codesize[s] == l) symbols.push_back((uint8_t)s);
}

// Canonical codes of counts and symbols, indexed by symbol.
void codesOf(const uint8_t counts[16], const std::vector<uint8_t>& symbols, Code table[256]) {
  // Codes of one length are consecutive, and the next length continues from the doubled value. Two
  // codes of 2 bits and three of 3 bits give 00, 01, 100, 101, 110. The check on k stops a custom
  // code whose counts promise more symbols than it lists.
  uint32_t code = 0;
  size_t k = 0;
  for (int l = 1; l <= 16; ++l) {
    for (int n = 0; n < counts[l - 1] && k < symbols.size(); ++n, ++k) {
      table[symbols[k]].bits = code++;
      table[symbols[k]].length = l;
    }
    code <<= 1;
  }
}

// Packs codes into bytes, highest bit first. The bytes are complete only after flush, because up
// to seven bits may still wait in m_acc.
class BitWriter {
 public:
  void put(uint32_t bits, int length) {
    for (int i = length - 1; i >= 0; --i) {
      m_acc = (m_acc << 1) | ((bits >> i) & 1u);
      if (++m_n == 8) emit();
    }
  }
  void flush() {
    if (m_n == 0) return;
    // Padding with ones cannot be read as another symbol under a code from huffmanCode, whose
    // all-ones code is reserved. The final bits 010 become 01011111, or 0x5F.
    while (m_n < 8) {
      m_acc = (m_acc << 1) | 1u;
      ++m_n;
    }
    emit();
  }
  std::vector<uint8_t>& bytes() { return m_out; }

 private:
  void emit() {
    uint8_t b = (uint8_t)m_acc;
    m_out.push_back(b);
    // A zero byte after each 0xFF keeps coded data from looking like a marker such as FF A3. The
    // padded last byte passes through here as well.
    if (b == 0xFF) m_out.push_back(0x00);
    m_acc = 0;
    m_n = 0;
  }
  std::vector<uint8_t> m_out;
  uint32_t m_acc = 0;
  int m_n = 0;
};

// ---- stream helpers --------------------------------------------------------

class Out {
 public:
  Out() : m_stream(openDynamicMemStream()), m_w(m_stream.get()) {
    if (!m_stream) throw std::runtime_error("no memory stream");
  }
  uint32_t pos() { return (uint32_t)m_stream->tell(); }
  void u8(uint8_t v) { check(m_w.writeUint8(v)); }
  void u16(uint16_t v) { check(m_w.writeUint16(v)); }
  void u32(uint32_t v) { check(m_w.writeUint32(v)); }
  void bytes(const void* p, size_t n) {
    if (n) check(m_w.writeBytes(p, (uint32_t)n));
  }
  // Overwrites a 32-bit placeholder at an absolute position, then returns to where writing had
  // stopped, so that later output is appended and does not land after the patched field.
  void patch(uint32_t at, uint32_t v) {
    int64_t here = m_stream->tell();
    check(m_stream->seek(at, CVIO_SEEK_SET) == CV_OK);
    u32(v);
    check(m_stream->seek(here, CVIO_SEEK_SET) == CV_OK);
  }
  CVIOStreamInf& stream() { return *m_stream; }
  std::vector<uint8_t> take() {
    const uint8_t* b = m_stream->getBuffer();
    return std::vector<uint8_t>(b, b + m_stream->getLength());
  }

 private:
  static void check(bool ok) {
    if (!ok) throw std::runtime_error("write failed");
  }
  // Must stay declared before m_w, whose initialiser uses the pointer it holds.
  std::unique_ptr<CVIODynamicMemStream> m_stream;
  CVIOBigEndianWriter m_w;
};

// Enciphers in place and leaves the data as it is when there is no cipher, no key or nothing to
// encipher. The callers store the same number of bytes afterwards.
void encipher(Encryption* cipher, uint8_t* data, size_t n) {
  if (cipher && cipher->hasKey() && n > 0 && cipher->encrypt(data, (int64_t)n) != CV_OK)
    throw std::runtime_error("encipher failed");
}

void writeBand(Out& out, const Image& image, const Block& block, const Band& band) {
  const uint32_t bw = (uint32_t)block.rect.width(), bh = (uint32_t)block.rect.height();
  if (band.coefficients.size() != (size_t)bw * bh) throw std::runtime_error("band size differs from its block");
  const uint32_t tw = band.tileWidth, th = band.tileHeight;
  // Rounds up, so a partial tile counts: a block 70 wide with tiles of 32 has 3 across. Tile sizes
  // must not be zero.
  const uint32_t across = (bw + tw - 1) / tw, down = (bh + th - 1) / th;
  std::vector<std::vector<Item>> tiles(across * down);
  uint32_t freq[256] = {};
  for (uint32_t t = 0; t < tiles.size(); ++t) {
    // Tiles are numbered row by row. One listed as empty gets no items, so its coefficients are
    // dropped and do not influence the code.
    if (std::find(band.emptyTiles.begin(), band.emptyTiles.end(), t) != band.emptyTiles.end()) continue;
    uint32_t x0 = (t % across) * tw, y0 = (t / across) * th;
    // Tiles at the right and bottom edges are cut to the block and not padded.
    uint32_t x1 = std::min(x0 + tw, bw), y1 = std::min(y0 + th, bh);
    std::vector<int32_t> seq;
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x) seq.push_back(band.coefficients[(size_t)y * bw + x]);
    itemsOf(seq, image.nullSymbolEvery, tiles[t]);
    for (const Item& it : tiles[t]) ++freq[it.symbol];
  }
  uint8_t counts[16];
  std::vector<uint8_t> symbols;
  // A custom code is used as given, even if it lacks a symbol the tiles need; that shows up below
  // as an exception when the symbol is written.
  if (band.customCode) {
    std::memcpy(counts, band.counts, 16);
    symbols = band.symbols;
  } else {
    huffmanCode(freq, counts, symbols);
  }
  Code table[256];
  codesOf(counts, symbols, table);
  // Only the stored copies are enciphered. The codes were already made from the plain counts and
  // symbols, which is what a reader has after deciphering.
  uint8_t storedCounts[16];
  std::memcpy(storedCounts, counts, 16);
  std::vector<uint8_t> storedSymbols = symbols;
  encipher(image.cipher, storedCounts, 16);
  encipher(image.cipher, storedSymbols.data(), storedSymbols.size());
  out.u16(0xFFAA);
  out.bytes(storedCounts, 16);
  out.bytes(storedSymbols.data(), storedSymbols.size());
  uint32_t stepBits;
  std::memcpy(&stepBits, &band.step, 4);
  out.u32(stepBits);
  out.u32(tw);
  out.u32(th);
  uint32_t offsetsAt = out.pos();
  for (size_t t = 0; t < tiles.size(); ++t) out.u32(0);
  for (uint32_t t = 0; t < tiles.size(); ++t) {
    out.patch(offsetsAt + 4 * t, out.pos());
    out.u16(0xFFA3);
    if (tiles[t].empty()) continue;  // an empty tile: the next item's marker follows
    // A fresh writer per tile makes each tile start on a byte boundary, so its offset is enough to
    // find and decode it alone.
    BitWriter bits;
    for (const Item& it : tiles[t]) {
      const Code& c = table[it.symbol];
      if (c.length == 0) throw std::runtime_error("symbol without a code");
      bits.put(c.bits, c.length);
      if (it.extraBits) bits.put(it.extra, it.extraBits);
    }
    bits.flush();
    out.bytes(bits.bytes().data(), bits.bytes().size());
  }
}

constexpr double K2 = (double)OG2_K2;

}  // namespace

// Size of the low-pass part after level halvings, rounding up each time: 349 gives 175, then 88.
// full must be at least 1. Levels from 32 on are handled apart because shifting a 32-bit value
// that far is undefined.
uint32_t lowSize(uint32_t full, uint32_t level) { return level >= 32 ? 1 : ((full - 1) >> level) + 1; }

// Sub-band 0 is the final low-pass part; after it come groups of three from the coarsest level to
// the finest, with j = 0 high-pass in x, 1 in y and 2 in both. With 4 levels, s = 5 means k = 1, j
// = 1 and level 3, so a width of 349 has a parent of 88 and w = 44. A high-pass side is 0 when the
// parent's side is 1.
void subbandSize(uint32_t width, uint32_t height, uint32_t levels, uint32_t s, uint32_t& w, uint32_t& h) {
  if (s == 0) {
    w = lowSize(width, levels);
    h = lowSize(height, levels);
    return;
  }
  uint32_t k = (s - 1) / 3, j = (s - 1) % 3;
  uint32_t level = levels - k;
  uint32_t pw = lowSize(width, level - 1), ph = lowSize(height, level - 1);
  w = (j == 0 || j == 2) ? pw / 2 : (pw + 1) / 2;
  h = (j == 1 || j == 2) ? ph / 2 : (ph + 1) / 2;
}

// Factor applied to a sub-band's coefficients before quantising. With 2 levels it is K2 squared
// for s = 0, K2 for s = 1 and 2, 1 for s = 3 to 5 and 1 / K2 for s = 6.
double subbandGain(uint32_t levels, uint32_t s) {
  if (s == 0) return std::pow(K2, (double)levels);
  uint32_t k = (s - 1) / 3, j = (s - 1) % 3;
  uint32_t level = levels - k;
  double parent = std::pow(K2, (double)level - 1);
  return j == 2 ? parent / K2 : parent;
}

std::vector<uint8_t> write(const Image& image) {
  const uint32_t count = 3 * image.levelCount + 1;
  Out out;
  out.bytes("ovrm", 4);
  out.bytes(image.version, 3);
  out.u32(image.bandCount);
  out.u32(image.levelCount);
  out.u32(image.width);
  out.u32(image.height);
  uint32_t offsetsAt = out.pos();
  for (uint32_t i = 0; i < count; ++i) out.u32(0);
  uint32_t metaAt = 0;
  if (image.metadata) {
    out.u16(0xFFD0);
    metaAt = out.pos();
    out.u32(0);
  }
  if (image.hasRegion) {
    out.u16(0xFFD2);
    for (int i = 0; i < 4; ++i) out.u32((uint32_t)image.region[i]);
    out.u32((uint32_t)image.levelOffset);
  }
  if (image.startOfData) {
    out.u16(0xFFD3);
    out.bytes(image.afterStartOfData.data(), image.afterStartOfData.size());
  }
  // Sub-bands missing from the list keep offset 0, like those marked as not present, and surplus
  // entries are ignored.
  for (uint32_t i = 0; i < count && i < image.subbands.size(); ++i) {
    const Subband& sb = image.subbands[i];
    if (!sb.present) continue;
    out.patch(offsetsAt + 4 * i, out.pos());
    uint32_t base = out.pos();
    out.u16(0xFFAC);
    out.u8(sb.ditherX);
    out.u8(sb.ditherY);
    out.u32((uint32_t)sb.blocks.size());
    // A block record is one offset per band followed by the four rectangle fields. The records
    // start 8 bytes after the marker's position: 2 for the marker, 2 for the dither offsets and 4
    // for the count. With 3 bands a record takes 28 bytes, so block 1 is at base + 36.
    const uint32_t record = (image.bandCount + 4) * 4;
    for (size_t k = 0; k < sb.blocks.size() * (image.bandCount + 4); ++k) out.u32(0);
    for (uint32_t k = 0; k < sb.blocks.size(); ++k) {
      const Block& b = sb.blocks[k];
      uint32_t at = base + 8 + k * record;
      for (uint32_t j = 0; j < image.bandCount && j < b.bands.size(); ++j) {
        if (!b.bands[j].present) continue;
        out.patch(at + 4 * j, out.pos());
        writeBand(out, image, b, b.bands[j]);
      }
      out.patch(at + 4 * image.bandCount, (uint32_t)b.rect.x0);
      out.patch(at + 4 * image.bandCount + 4, (uint32_t)b.rect.y0);
      out.patch(at + 4 * image.bandCount + 8, (uint32_t)b.rect.x1);
      out.patch(at + 4 * image.bandCount + 12, (uint32_t)b.rect.y1);
    }
  }
  // The metadata goes last and its offset is filled in now that the position is known. FF D9 is
  // written only when there is no metadata.
  if (image.metadata) {
    out.patch(metaAt, out.pos());
    // The image is const, so the metadata writer gets a private copy to work on.
    CVIMetadataDatabase copy(*image.metadata);
    if (CVIMetadataClassicalWriter(&copy, &out.stream(), true).write() != CV_OK)
      throw std::runtime_error("metadata block");
  } else {
    out.u16(0xFFD9);
  }
  return out.take();
}

// ---- encoding --------------------------------------------------------------

void analyze1D(std::vector<double>& x) {
  // Splits a signal into low-pass samples followed by high-pass samples, in place, by lifting. A
  // signal shorter than two samples is left unchanged, and an odd length gives the low part the
  // extra sample.
  const int32_t n = (int32_t)x.size();
  if (n < 2) return;
  const int32_t nl = (n + 1) / 2, nh = n / 2;
  // Mirrors about the first and last sample without repeating them: for n = 5, -1 becomes 1 and 5
  // becomes 3. Both reflections keep a position odd or even, so S and D stay inside their own
  // arrays. The loop handles very short signals that need more than one reflection.
  auto reflect = [n](int32_t p) {
    while (p < 0 || p >= n) {
      if (p < 0) p = -p;
      if (p >= n) p = 2 * (n - 1) - p;
    }
    return p;
  };
  std::vector<double> s(nl), d(nh);
  for (int32_t k = 0; k < nl; ++k) s[k] = x[2 * k];
  for (int32_t k = 0; k < nh; ++k) d[k] = x[2 * k + 1];
  auto S = [&](int32_t k) { return s[reflect(2 * k) / 2]; };
  auto D = [&](int32_t k) { return d[(reflect(2 * k + 1) - 1) / 2]; };
  const double a = OG2_ALPHA, b = OG2_BETA, g = OG2_GAMMA, dl = OG2_DELTA;
  std::vector<double> t(nh);
  // The four steps alternate between d and s, and each needs the other array as the previous step
  // left it. S and D read s and d by reference, so the assignment after each loop is what passes
  // the new values on. Reordering the steps would break the inversion of the synthesis.
  for (int32_t k = 0; k < nh; ++k) t[k] = d[k] - a * (S(k) + S(k + 1));
  d = t;
  t.assign(nl, 0);
  for (int32_t k = 0; k < nl; ++k) t[k] = s[k] - b * (D(k - 1) + D(k));
  s = t;
  t.assign(nh, 0);
  for (int32_t k = 0; k < nh; ++k) t[k] = d[k] + g * (S(k) + S(k + 1));
  d = t;
  t.assign(nl, 0);
  for (int32_t k = 0; k < nl; ++k) t[k] = s[k] + dl * (D(k - 1) + D(k));
  s = t;
  for (int32_t k = 0; k < nl; ++k) x[k] = s[k];
  for (int32_t k = 0; k < nh; ++k) x[nl + k] = d[k];
}

Image encodeImage(const std::vector<std::vector<float>>& planes, uint32_t width, uint32_t height,
                  const EncodeOptions& o) {
  Image img;
  img.bandCount = (uint32_t)planes.size();
  img.levelCount = o.levels;
  img.width = width;
  img.height = height;
  const uint32_t count = 3 * o.levels + 1;
  img.subbands.resize(count);
  // Mallat layout per band: each level's quadrants in place.
  std::vector<std::vector<double>> work;
  for (const std::vector<float>& p : planes) {
    std::vector<double> a(p.begin(), p.end());
    // Each level transforms the top-left corner that holds the previous level's low-pass part,
    // first rows and then columns. The row stride remains the full width although w and h shrink.
    for (uint32_t l = 1; l <= o.levels; ++l) {
      uint32_t w = lowSize(width, l - 1), h = lowSize(height, l - 1);
      std::vector<double> line;
      for (uint32_t y = 0; y < h; ++y) {
        line.assign(a.begin() + (size_t)y * width, a.begin() + (size_t)y * width + w);
        analyze1D(line);
        std::copy(line.begin(), line.end(), a.begin() + (size_t)y * width);
      }
      for (uint32_t x = 0; x < w; ++x) {
        line.resize(h);
        for (uint32_t y = 0; y < h; ++y) line[y] = a[(size_t)y * width + x];
        analyze1D(line);
        for (uint32_t y = 0; y < h; ++y) a[(size_t)y * width + x] = line[y];
      }
    }
    work.push_back(std::move(a));
  }
  for (uint32_t s = 0; s < count; ++s) {
    uint32_t sw, sh, ox = 0, oy = 0;
    subbandSize(width, height, o.levels, s, sw, sh);
    if (s > 0) {
      uint32_t k = (s - 1) / 3, j = (s - 1) % 3, level = o.levels - k;
      uint32_t pw = lowSize(width, level - 1), ph = lowSize(height, level - 1);
      // A high-pass quadrant begins right after the low-pass samples of its parent: with pw = 175,
      // ox is 88.
      if (j == 0 || j == 2) ox = (pw + 1) / 2;
      if (j == 1 || j == 2) oy = (ph + 1) / 2;
    }
    Subband& sb = img.subbands[s];
    // Gives the sub-bands different dither offsets, wrapping at 256: s = 7 gets 259 - 256 = 3 for
    // ditherX.
    sb.ditherX = (uint8_t)(37 * s);
    sb.ditherY = (uint8_t)(91 * s);
    if (sw == 0 || sh == 0) {
      sb.present = false;
      continue;
    }
    const double gain = subbandGain(o.levels, s);
    // Blocks tile the sub-band in row order, and the last ones are cut to its edge. Rectangles are
    // inclusive, hence the - 1. blockSize must not be zero or the loops would not advance.
    for (uint32_t by = 0; by < sh; by += o.blockSize)
      for (uint32_t bx = 0; bx < sw; bx += o.blockSize) {
        Block blk;
        blk.rect = OG2Rect((int32_t)bx, (int32_t)by, (int32_t)std::min(bx + o.blockSize, sw) - 1,
                           (int32_t)std::min(by + o.blockSize, sh) - 1);
        for (uint32_t b = 0; b < img.bandCount; ++b) {
          Band band;
          band.step = o.step;
          band.tileWidth = o.tileWidth;
          band.tileHeight = o.tileHeight;
          for (int32_t y = blk.rect.y0; y <= blk.rect.y1; ++y)
            for (int32_t x = blk.rect.x0; x <= blk.rect.x1; ++x) {
              double v = work[b][(size_t)(oy + y) * width + ox + x] * gain / o.step;
              // Added here in units of the step for band 0, and subtracted again by the
              // dequantiser. The pattern is indexed by position in the sub-band and not in the
              // block, so it runs on across block borders.
              if (o.dither && b == 0) v += og2DitherRow((uint32_t)(sb.ditherY + y))[(sb.ditherX + x) & 127];
              // Rounds up from a fraction of 0.56: 1.5 gives 1 and 1.6 gives 2. The level q thus
              // covers q - 0.44 to q + 0.56, whose middle, q + 0.06, is what the dequantiser
              // returns in steps. Magnitudes below 0.56 become 0.
              double m = std::floor(std::fabs(v) + 0.44);
              m = std::min(m, 65535.0);
              band.coefficients.push_back((int32_t)(v < 0 ? -m : m));
            }
          blk.bands.push_back(std::move(band));
        }
        sb.blocks.push_back(std::move(blk));
      }
  }
  return img;
}

// Inverts the YIQ to RGB matrix built from the decoder's constants. A grey input r = g = b = v
// equals v times the first column, so it gives y = v and i and q of zero, up to rounding.
void rgbToYiq(double r, double g, double b, double& y, double& i, double& q) {
  // [r g b] = M [y i q], M = [1 a b; 1 c d; 1 e f]; solved by Cramer's rule.
  const double m[3][3] = {{1, OG2_YIQ_RGB[0][0], OG2_YIQ_RGB[0][1]},
                          {1, OG2_YIQ_RGB[1][0], OG2_YIQ_RGB[1][1]},
                          {1, OG2_YIQ_RGB[2][0], OG2_YIQ_RGB[2][1]}};
  auto det = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double rhs[3] = {r, g, b};
  double d = det(m), out[3];
  for (int c = 0; c < 3; ++c) {
    // Works on a fresh copy for each unknown, because one column is replaced by the right-hand
    // side and the other two must be the originals.
    double t[3][3];
    std::memcpy(t, m, sizeof t);
    for (int row = 0; row < 3; ++row) t[row][c] = rhs[row];
    out[c] = det(t) / d;
  }
  y = out[0];
  i = out[1];
  q = out[2];
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the condition so that the file is closed after a short write too, and so
  // that an error reported on closing also counts as failure. A file left by a failed write is not
  // removed.
  return std::fclose(f) == 0 && ok;
}

}  // namespace og2test
}  // namespace Corvane
