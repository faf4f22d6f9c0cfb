// The contents of the JP2/JPX header boxes, each as a record that parses
// from and serialises to the box content (header excluded):
//   ftyp  FileType               brand, minor version, compatibility list
//   rreq  ReaderRequirements     masks and the standard and vendor features
//   ihdr  ImageHeader            size, components, bit depth (with bpcc)
//   colr  ColourSpec             enumerated space or ICC profile
//   pclr  Palette                lookup tables of a palettised image
//   cmap  ComponentMapping       channels onto components or palette columns
//   cdef  ChannelDefinition      colour, opacity and premultiplied opacity
// parse is false for content that is too short or inconsistent; the record
// is then left empty. Nothing is read past the bytes handed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Corvane {
namespace jp2kit {

struct FileType {
  uint32_t brand = 0;
  uint32_t minorVersion = 0;
  std::vector<uint32_t> compatibility;

  bool parse(const uint8_t* data, size_t length);
  std::vector<uint8_t> serialize() const;
  bool isCompatibleWith(uint32_t code) const;
  // A JP2 or JPX reader can read the file: the brand or the list names
  // "jp2 ", "jpx " or "jpxb".
  bool isJP2Family() const;
};

struct ReaderRequirements {
  struct Feature {
    uint16_t id = 0;
    uint64_t mask = 0;
  };
  struct VendorFeature {
    uint8_t id[16] = {};
    uint64_t mask = 0;
  };
  uint8_t maskLength = 1;  // bytes per mask: 1, 2, 4 or 8
  uint64_t fullyUnderstandMask = 0;
  uint64_t displayMask = 0;
  std::vector<Feature> standardFeatures;
  std::vector<VendorFeature> vendorFeatures;

  bool parse(const uint8_t* data, size_t length);
  std::vector<uint8_t> serialize() const;
  // Adds the feature with its mask (or replaces the mask of one present).
  void addStandardFeature(uint16_t id, uint64_t mask);
  const Feature* findStandardFeature(uint16_t id) const;
};

struct ImageHeader {
  uint32_t height = 0;
  uint32_t width = 0;
  uint16_t numComponents = 0;
  uint8_t bitsPerComponent = 0;  // depth - 1, bit 7 signed; 255: see componentBits
  uint8_t compression = 7;       // 7: JPEG 2000
  uint8_t colourUnknown = 0;
  uint8_t intellectualProperty = 0;
  std::vector<uint8_t> componentBits;  // the bpcc box, one byte per component

  bool parse(const uint8_t* data, size_t length);
  // The bpcc content; false unless it has one byte per component.
  bool parseComponentBits(const uint8_t* data, size_t length);
  std::vector<uint8_t> serialize() const;
  // Depth and sign per component: 0 / false for an index out of range.
  int32_t getBitDepth(uint16_t component) const;
  bool isSigned(uint16_t component) const;
  // Sets the depth byte, or 255 with a bpcc list when components differ.
  void setComponentDepths(const std::vector<int32_t>& depths, const std::vector<bool>& isSigned);
};

// Pseudo colour-space codes for ICC profiles, next to the enumerated codes.
enum : int32_t {
  COLOUR_SPACE_NONE = -1,       // no colour box, or one this layer cannot name
  COLOUR_SPACE_ICC_GREY = 100,  // a greyscale ICC profile
  COLOUR_SPACE_ICC_RGB = 101,   // an RGB ICC profile
};

// Colours (channels of colour) of an enumerated colour space; 0 when the
// code is not one of ISO/IEC 15444-1 or 15444-2.
int32_t enumeratedSpaceColours(uint32_t space);

struct ColourSpec {
  uint8_t method = 1;  // 1 enumerated, 2 restricted ICC, 3 any ICC, 4 vendor
  int8_t precedence = 0;
  uint8_t approximation = 0;
  uint32_t enumeratedSpace = 0;
  std::vector<uint8_t> profile;  // ICC profile, or the vendor colour data

  bool parse(const uint8_t* data, size_t length);
  std::vector<uint8_t> serialize() const;
  // The enumerated code, COLOUR_SPACE_ICC_GREY or _RGB for those profiles,
  // else COLOUR_SPACE_NONE.
  int32_t getSpace() const;
  // Colours the space carries; 0 when not known.
  int32_t getNumColours() const;
};

struct Palette {
  uint16_t numEntries = 0;
  std::vector<uint8_t> columnBits;  // per column: depth - 1, bit 7 signed
  std::vector<int64_t> values;      // entry-major: values[e x columns + c]

  bool parse(const uint8_t* data, size_t length);
  std::vector<uint8_t> serialize() const;
  uint8_t getNumColumns() const { return uint8_t(columnBits.size()); }
};

struct ComponentMapping {
  struct Entry {
    uint16_t component = 0;
    uint8_t mappingType = 0;  // 0 direct, 1 through a palette column
    uint8_t paletteColumn = 0;
  };
  std::vector<Entry> channels;

  bool parse(const uint8_t* data, size_t length);
  std::vector<uint8_t> serialize() const;
};

struct ChannelDefinition {
  enum : uint16_t {
    TYPE_COLOUR = 0,
    TYPE_OPACITY = 1,
    TYPE_PREMULTIPLIED_OPACITY = 2,
    TYPE_UNSPECIFIED = 0xFFFF,
  };
  enum : uint16_t {
    ASSOC_WHOLE_IMAGE = 0,     // an opacity that applies to every colour
    ASSOC_UNASSOCIATED = 0xFFFF,
  };
  struct Entry {
    uint16_t channel = 0;
    uint16_t type = 0;
    uint16_t association = 0;  // colour number from 1, or one of the above
  };
  std::vector<Entry> entries;

  bool parse(const uint8_t* data, size_t length);
  std::vector<uint8_t> serialize() const;
};

}  // namespace jp2kit
}  // namespace Corvane
