// The vocabulary of the georasterMetadata document as typed codes: how the
// blocks are compressed, how the samples of raw blocks are interleaved, and
// the cell depths that name a sample data type. One home for each scheme:
// the decomposed image stores the codes, the metadata reader and writer
// turn them into and out of the document's texts here and nowhere else.
//
// Texts are compared whole and exactly (case and blanks count), as the
// document's schema spells them.
#pragma once

#include <cstdint>

#include "imagepipeline/core/CVIDataType.h"

namespace Corvane {

// The element compression/type.
enum class GeoRasterCompression : uint32_t {
  Unknown = 0,  // any other text; reading reports 53308
  None = 1,     // "NONE": raw samples
  OG2 = 2,      // "CV-OG2": blocks of a generation-2 wavelet image
  OG3 = 3,      // "CV-OG3": blocks of a generation-3 wavelet image
  JP2 = 4,      // "CV-JP2": a JPEG 2000 codestream in blocks
};

// The element interleaving: the sample layout inside a raw block.
enum class GeoRasterInterleaving : uint32_t {
  BSQ = 0,      // band-sequential
  BIL = 1,      // band-interleaved by line
  BIP = 2,      // band-interleaved by pixel
  Unknown = 3,  // any other text; reading reports 53307
};

// The code of a text; Unknown for any other text, null included.
GeoRasterCompression compressionFromString(const char* text);
GeoRasterInterleaving interleavingFromString(const char* text);
// The text of a code; "UNKNOWN" for Unknown and for values outside the enum.
const char* compressionToString(GeoRasterCompression code);
const char* interleavingToString(GeoRasterInterleaving code);

// Checked conversions of raw stored numbers (false, out unchanged, outside
// the enum).
bool compressionFromCode(uint32_t code, GeoRasterCompression& out);
bool interleavingFromCode(uint32_t code, GeoRasterInterleaving& out);

// Cell depths. Reading goes through the index of the text in the cell-depth
// list of the schema.
enum class GeoRasterCellDepth : int32_t {
  Unrecognised = -1,
  Bit1 = 0,         // "1BIT"
  Bit2 = 1,         // "2BIT"
  Bit4 = 2,         // "4BIT"
  Uint8 = 3,        // "8BIT_U"
  Sint8 = 4,        // "8BIT_S"
  Uint16 = 5,       // "16BIT_U"
  Sint16 = 6,       // "16BIT_S"
  Uint32 = 7,       // "32BIT_U"
  Sint32 = 8,       // "32BIT_S"
  Real32 = 9,       // "32BIT_REAL"
  Real64 = 10,      // "64BIT_REAL"
  Complex64 = 11,   // "64BIT_COMPLEX"
  Complex128 = 12,  // "128BIT_COMPLEX"
  Complex32 = 13,   // "32BIT_COMPLEX"
};

// The index of a cell-depth text; Unrecognised for any other text, null
// included (never read as 8-bit: a raw raster would decode with the wrong
// sample size).
GeoRasterCellDepth cellDepthFromString(const char* text);
// The sample data type of a cell depth: 8BIT_U 1, 8BIT_S 2, 16BIT_U 3,
// 16BIT_S 4, 32BIT_U 5, 32BIT_S 6, 32BIT_REAL 7, 64BIT_REAL 8,
// 32BIT_COMPLEX 11 and 64BIT_COMPLEX 12 (the two opaque types of 8 and 16
// bytes, as the writer names them); Invalid for the depths the imaging
// library has no sample type for (1, 2 and 4 bits, 128-bit complex) and for
// Unrecognised.
CVIDataType cellDepthIndexToDataType(GeoRasterCellDepth depth);
// The text the writer uses for a data type; "UNKNOWN" for Invalid, Uint64
// and Sint64.
const char* cellDepthToString(CVIDataType type);

}  // namespace Corvane
