// A test-only writer of generation-2 files (the system itself has no
// generation-2 encoder), for fixtures of the decoder, the extract messages
// and the block sources built on them.
//
// Two levels of use:
//   - describe a file item by item (Image: sub-bands, blocks, bands with
//     their quantised coefficients) and write it: every record, marker and
//     offset as the reader expects them, tiles entropy-coded with a Huffman
//     code of the band's own symbol frequencies;
//   - or encode float planes (encodeImage): forward 9/7 lifting, sub-band
//     gains, dead-zone quantisation, cut into blocks and tiles.
//
// What the files assume where the format leaves a choice:
//   - items follow each other as: header and its records (FF D0, FF D2,
//     FF D3 and the bytes put behind FF D3), then per sub-band its record
//     directly followed by the data of its blocks (per block, per present
//     band: the band header, then its tiles in tile order), then the
//     classical metadata block (FF D1 ... FF D2) when there is metadata, else
//     the two bytes FF D9;
//   - Huffman code lengths are those of JPEG's Annex K (frequencies with one
//     reserved code, limited to 16 bits), symbols in code-length order;
//   - every tile codes all its coefficients, trailing zeros as runs; the last
//     byte is padded with 1 bits and any 0xFF byte is followed by 0x00;
//   - an all-zero tile is coded as runs unless it is marked empty, when it is
//     written as the bare marker FF A3;
//   - counts and symbols are enciphered as two pieces, each one call of the
//     cipher (when a keyed cipher is given);
//   - with dither, encodeImage adds the decoder's dither pattern (OG2TileDecoder.h)
//     to band 0 before quantising, so that the decoder's subtraction undoes it;
//   - the version written is 1.1.0 unless set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "waveletcodec/og2/OG2Types.h"

namespace Corvane {

class Encryption;

namespace og2test {

struct Band {
  bool present = true;
  float step = 1.0f;
  uint32_t tileWidth = 16;
  uint32_t tileHeight = 16;
  std::vector<int32_t> coefficients;  // quantised, row-major over the block
  std::vector<uint32_t> emptyTiles;   // tile numbers written as the bare marker
  // When set, these counts and symbols are written and used instead of a
  // code from the frequencies (every symbol the tiles need must be there).
  bool customCode = false;
  uint8_t counts[16] = {};
  std::vector<uint8_t> symbols;
};

struct Block {
  OG2Rect rect;  // in the sub-band's coordinates
  std::vector<Band> bands;  // bandCount entries
};

struct Subband {
  bool present = true;  // false: offset 0 in the header
  uint8_t ditherX = 0;
  uint8_t ditherY = 0;
  std::vector<Block> blocks;  // none: a record with block count 0
};

struct Image {
  uint8_t version[3] = {1, 1, 0};
  uint32_t bandCount = 1;
  uint32_t levelCount = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<Subband> subbands;  // 3L + 1
  bool hasRegion = false;
  int32_t region[4] = {0, 0, 0, 0};
  int32_t levelOffset = 0;
  const CVIMetadataDatabase* metadata = nullptr;  // classical block behind FF D0
  bool startOfData = true;                        // FF D3
  std::vector<uint8_t> afterStartOfData;          // bytes right behind FF D3
  Encryption* cipher = nullptr;                   // enciphers counts and symbols
  uint32_t nullSymbolEvery = 0;                   // a symbol 0 before every n-th item
};

// Sub-band sizes of level l (1 the finest) of an image: low-pass rounds up.
uint32_t lowSize(uint32_t full, uint32_t level);
// Size of sub-band s (numbered as in the file) of a width x height image of L
// levels.
void subbandSize(uint32_t width, uint32_t height, uint32_t levels, uint32_t s, uint32_t& w, uint32_t& h);
// The decoder's gain of sub-band s: the factor its coefficients carry.
double subbandGain(uint32_t levels, uint32_t s);

// The whole file.
std::vector<uint8_t> write(const Image& image);

struct EncodeOptions {
  uint32_t levels = 3;
  float step = 1.0f;            // quantisation step of every band
  uint32_t blockSize = 64;      // blocks of at most blockSize x blockSize
  uint32_t tileWidth = 16;
  uint32_t tileHeight = 16;
  bool dither = false;          // add the dither pattern to band 0
};

// planes: bandCount planes of width x height samples in the file's colour
// space (gray, YIQ or YIQK). Sub-band s gets dither offsets (37 s, 91 s)
// mod 256.
Image encodeImage(const std::vector<std::vector<float>>& planes, uint32_t width, uint32_t height,
                  const EncodeOptions& options);

// Forward 9/7 lifting of one signal in place into its low half (first
// ceil(n / 2)) and high half, whole-sample symmetric, no scaling.
void analyze1D(std::vector<double>& x);

// RGB to YIQ, the inverse of the decoder's YIQ to RGB table.
void rgbToYiq(double r, double g, double b, double& y, double& i, double& q);

// Writes bytes to a file; false on failure.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace og2test
}  // namespace Corvane
