/*
 * Translates between the metadata document's texts, stored numbers and typed codes by scanning
 * three constant tables. Readers turn a text into a code and, for cell depths, the code into a
 * sample data type; writers go from code or data type back to text. Input that matches no row
 * yields an unknown or invalid result rather than an error, so callers have to check for it.
 */
#include "georaster/model/GeoRasterCodes.h"

#include <cstring>

namespace Corvane {

namespace {

struct CompressionText {
  GeoRasterCompression code;
  const char* text;
};
// Used in both directions, so codes and texts must each stay unique. Unknown has no row: it is
// what a failed search returns.
const CompressionText kCompressions[] = {
    {GeoRasterCompression::None, "NONE"},
    {GeoRasterCompression::OG2, "CV-OG2"},
    {GeoRasterCompression::OG3, "CV-OG3"},
    {GeoRasterCompression::JP2, "CV-JP2"},
};

struct InterleavingText {
  GeoRasterInterleaving code;
  const char* text;
};
const InterleavingText kInterleavings[] = {
    {GeoRasterInterleaving::BSQ, "BSQ"},
    {GeoRasterInterleaving::BIL, "BIL"},
    {GeoRasterInterleaving::BIP, "BIP"},
};

// Each cell depth with its text and the data type both ways: read is what
// the text gives, written whether the writer names that data type by it.
struct CellDepthRow {
  GeoRasterCellDepth depth;
  const char* text;
  CVIDataType type;
  // False on the rows whose type is Invalid, so that writing Invalid does not find "1BIT", the
  // first of them.
  bool written;
};
// Lookups compare fields and not positions, so the order of rows carries no meaning. Among the
// written rows each data type occurs once, which makes the text for a type unambiguous.
const CellDepthRow kCellDepths[] = {
    {GeoRasterCellDepth::Bit1, "1BIT", CVIDataType::Invalid, false},
    {GeoRasterCellDepth::Bit2, "2BIT", CVIDataType::Invalid, false},
    {GeoRasterCellDepth::Bit4, "4BIT", CVIDataType::Invalid, false},
    {GeoRasterCellDepth::Uint8, "8BIT_U", CVIDataType::Uint8, true},
    {GeoRasterCellDepth::Sint8, "8BIT_S", CVIDataType::Sint8, true},
    {GeoRasterCellDepth::Uint16, "16BIT_U", CVIDataType::Uint16, true},
    {GeoRasterCellDepth::Sint16, "16BIT_S", CVIDataType::Sint16, true},
    {GeoRasterCellDepth::Uint32, "32BIT_U", CVIDataType::Uint32, true},
    {GeoRasterCellDepth::Sint32, "32BIT_S", CVIDataType::Sint32, true},
    {GeoRasterCellDepth::Real32, "32BIT_REAL", CVIDataType::Float32, true},
    {GeoRasterCellDepth::Real64, "64BIT_REAL", CVIDataType::Float64, true},
    {GeoRasterCellDepth::Complex64, "64BIT_COMPLEX", CVIDataType::Opaque16, true},
    {GeoRasterCellDepth::Complex128, "128BIT_COMPLEX", CVIDataType::Invalid, false},
    {GeoRasterCellDepth::Complex32, "32BIT_COMPLEX", CVIDataType::Opaque8, true},
};

}  // namespace

GeoRasterCompression compressionFromString(const char* text) {
  // Null is tested first because strcmp needs two valid strings.
  if (text != nullptr)
    for (const CompressionText& c : kCompressions)
      if (std::strcmp(text, c.text) == 0) return c.code;
  return GeoRasterCompression::Unknown;
}

GeoRasterInterleaving interleavingFromString(const char* text) {
  if (text != nullptr)
    for (const InterleavingText& i : kInterleavings)
      if (std::strcmp(text, i.text) == 0) return i.code;
  return GeoRasterInterleaving::Unknown;
}

const char* compressionToString(GeoRasterCompression code) {
  for (const CompressionText& c : kCompressions)
    if (c.code == code) return c.text;
  return "UNKNOWN";
}

const char* interleavingToString(GeoRasterInterleaving code) {
  for (const InterleavingText& i : kInterleavings)
    if (i.code == code) return i.text;
  return "UNKNOWN";
}

bool compressionFromCode(uint32_t code, GeoRasterCompression& out) {
  // The code is unsigned, so one upper bound is enough: 0 to 4 pass and 5 is refused. The check
  // relies on JP2 being the highest enumerator and must move when a higher one is added.
  if (code > static_cast<uint32_t>(GeoRasterCompression::JP2)) return false;
  out = static_cast<GeoRasterCompression>(code);
  return true;
}

bool interleavingFromCode(uint32_t code, GeoRasterInterleaving& out) {
  // Unknown is the highest value here, so a stored 3 is accepted and comes out as Unknown; callers
  // must still test for it.
  if (code > static_cast<uint32_t>(GeoRasterInterleaving::Unknown)) return false;
  out = static_cast<GeoRasterInterleaving>(code);
  return true;
}

GeoRasterCellDepth cellDepthFromString(const char* text) {
  if (text != nullptr)
    for (const CellDepthRow& r : kCellDepths)
      if (std::strcmp(text, r.text) == 0) return r.depth;
  return GeoRasterCellDepth::Unrecognised;
}

// Unrecognised has no row and ends at Invalid, the same answer as for depths without a sample
// type.
CVIDataType cellDepthIndexToDataType(GeoRasterCellDepth depth) {
  for (const CellDepthRow& r : kCellDepths)
    if (r.depth == depth) return r.type;
  return CVIDataType::Invalid;
}

const char* cellDepthToString(CVIDataType type) {
  // Sint16, for example, passes over the rows before it and gives "16BIT_S", which
  // cellDepthFromString and cellDepthIndexToDataType turn back into Sint16.
  for (const CellDepthRow& r : kCellDepths)
    if (r.written && r.type == type) return r.text;
  return "UNKNOWN";
}

}  // namespace Corvane
