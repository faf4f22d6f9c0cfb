// From coded tiles to float coefficients: the Huffman table of a band, the
// resumable entropy decoding of the part of a tile that a window needs, the
// dequantiser with its dither pattern, and the filling of the leaves of a
// reconstruction tree (OG2Wavelet.h) from every block and tile that meets
// them.
//
// Tile data: the marker FF A3, then bits taken most significant first; a
// byte 0xFF is followed by a stuffed 0x00 that is skipped. A tile whose first
// data byte is 0xFF followed by anything but 0x00 (the next item's marker)
// holds no data. Coefficients run row-major over the tile; the symbols:
//
//   0 .. 100   a run of that many zeros (0 changes nothing)
//   101 / 102  +m / -m, m the next 8 bits
//   103 / 104  +m / -m, m the next 16 bits
//   105 / 106  a run of n zeros, n the next 8 / 16 bits
//   107 .. 255 one coefficient, symbol - 180
//
// A tile cut by a strip boundary is continued in the next strip from a saved
// state (byte offset, current byte, bit phase, coefficients passed) instead
// of being decoded again from its start.
//
// Decoding never reads beyond the bytes a tile read hands out (the tile and
// the two bytes after it): a tile that would need more is 8022, as is a code
// that the table does not hold. Huffman tables whose counts do not describe
// a prefix code that fits the 256-node tree are refused with 8022 too.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "imagepipeline/core/CVIImageStage.h"
#include "waveletcodec/og2/OG2Types.h"

namespace Corvane {

class OG2DBInfo;
class OG2Subband;

// Canonical (JPEG) codes of a band as a binary tree: node 0 is the root; an
// entry is another node (1..255), a leaf (symbol + 256) or OG2_NO_CODE.
struct OG2HuffmanTable {
  static constexpr int16_t NO_CODE = 666;
  int16_t left[256];
  int16_t right[256];
  // counts[0..15]: codes of length 1..16; symbols in code order. Throws
  // CVUtilException(8022) for counts that no prefix code has, or that need
  // more nodes than the tree holds.
  void build(const uint8_t* counts, const uint8_t* symbols);
};

struct OG2TileState {
  uint32_t offset = 0;  // next coded byte, from the tile's first byte
  uint8_t byte = 0;     // the current byte
  uint8_t phase = 8;    // bits of it already used (8: none left)
  uint64_t count = 0;   // coefficients of the tile already passed
};

// Decodes the coefficients of need (inside tile) into out, row-major over
// need and zero-filled by the caller, from the tile's first byte or from
// state. data holds length bytes (tile plus the two after it). Returns the
// state to continue from, or null when the tile is finished or holds no data
// (out unchanged). Throws 8021 without the FF A3 marker, 8022 as above.
std::unique_ptr<OG2TileState> decodeTile(const OG2HuffmanTable& table, const uint8_t* data, uint32_t length,
                                         float* out, const OG2Rect& tile, const OG2Rect& need,
                                         const OG2TileState* state);

// The 128 x 128 dither pattern, values spread uniformly over [-0.25, 0.25]
// with six decimals. The first eight values of rows 0 and 1 are the format's
// own; the rest are the Park-Miller minimal standard generator seeded with
// 1 (CVRandomGenerator over 500001 values), entry by entry row-major: value
// / 10^6 - 0.25. Images decode with this pattern the same way wherever they
// were made, within a quarter step per coefficient of any other pattern.
const float* og2DitherRow(uint32_t row);

class OG2Dequantizer {
 public:
  // Coefficients are row-major over rect; ditherOffsets (ditherX, ditherY)
  // or null for no dither.
  OG2Dequantizer(const OG2Rect& rect, const uint8_t* ditherOffsets) : m_rect(rect), m_dither(ditherOffsets) {}
  // out may be in. With x the effective step: 0 stays 0; q > 0 gives
  // x/2 + x (q - 0.44), q < 0 gives x (q + 0.44) - x/2; with dither every
  // coefficient then loses x D[(ditherY + y) mod 128][(ditherX + x) mod 128].
  void dequantize(float* out, const float* in, float step) const;

 private:
  OG2Rect m_rect;
  const uint8_t* m_dither;
};

struct OG2TileKey {
  uint32_t band;
  int32_t block;
  int32_t subband;
  uint32_t tile;
  bool operator<(const OG2TileKey& o) const {
    if (subband != o.subband) return subband < o.subband;
    if (block != o.block) return block < o.block;
    if (band != o.band) return band < o.band;
    return tile < o.tile;
  }
};
// Saved states of the tiles that a decode has cut, owned by the strip
// decoder.
typedef std::map<OG2TileKey, std::unique_ptr<OG2TileState>> OG2TileStateList;

// The effective quantisation step of a band at the absolute decode level.
float og2EffectiveStep(float step, float gain, int32_t level);

// Fills one leaf's planes (zeros where no block or tile has data) from the
// blocks of its sub-band that meet its window. Throws the statuses of block
// and tile reads, 8018/8019, 8021, 8022 and 8040.
void fillSubbandLeaf(OG2Subband& leaf, OG2DBInfo& db, int32_t level, OG2TileStateList& states,
                     CVIInterruptDelegate* interrupt);
// Every leaf of a tree, in numbering order.
void fillSubbandTree(OG2Subband& tree, OG2DBInfo& db, int32_t level, OG2TileStateList& states,
                     CVIInterruptDelegate* interrupt);

}  // namespace Corvane
