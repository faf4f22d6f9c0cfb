/*
 * Converts the contents of JP2 and JPX header boxes between bytes and records, with numbers stored
 * most significant byte first. A parse resets its record, then checks lengths and ranges; where a
 * later field can still fail, the values gather in a local record that is assigned at the end, so
 * a refusal leaves the defaults behind. The serialisers write the fields as they stand, without
 * repeating those checks. The image header has an order of calls: its own parse comes first,
 * because the per-component depth list is checked against the component count found there. The
 * colour queries work on the stored code or on the signature inside an ICC profile.
 */
#include "platform/jp2kit/JP2KitHeaders.h"

#include <algorithm>

#include "platform/jp2kit/JP2KitBoxes.h"

namespace Corvane {
namespace jp2kit {

namespace {

void append16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

void append32(std::vector<uint8_t>& out, uint32_t v) {
  append16(out, uint16_t(v >> 16));
  append16(out, uint16_t(v));
}

// A mask of n bytes, big-endian.
uint64_t getMask(const uint8_t* p, uint8_t n) {
  // Eight bytes fill the 64-bit value exactly, and the caller lets no mask length above 8 through.
  uint64_t v = 0;
  for (uint8_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// The inverse of getMask: with n = 2 the value 0x1234 gives 0x12, then 0x34. Bits above the n
// bytes are dropped. The counter is signed so that the loop can end below zero.
void appendMask(std::vector<uint8_t>& out, uint64_t v, uint8_t n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

// ---------------------------------------------------------------- ftyp

bool FileType::parse(const uint8_t* data, size_t length) {
  *this = FileType();
  // Two 4-byte fields come first, then whole 4-byte codes. A length of 8 is accepted and means an
  // empty list, while 10 would leave half a code and is refused. The length test runs first, so
  // the subtraction cannot wrap.
  if (data == nullptr || length < 8 || (length - 8) % 4 != 0) return false;
  brand = getBE32(data);
  minorVersion = getBE32(data + 4);
  for (size_t at = 8; at < length; at += 4) compatibility.push_back(getBE32(data + at));
  return true;
}

std::vector<uint8_t> FileType::serialize() const {
  std::vector<uint8_t> out;
  append32(out, brand);
  append32(out, minorVersion);
  for (uint32_t c : compatibility) append32(out, c);
  return out;
}

// The brand counts as well as the list, so a file that names a code in just one of the two still
// matches.
bool FileType::isCompatibleWith(uint32_t code) const {
  return brand == code || std::find(compatibility.begin(), compatibility.end(), code) != compatibility.end();
}

bool FileType::isJP2Family() const {
  return isCompatibleWith(fourCC("jp2 ")) || isCompatibleWith(fourCC("jpx ")) || isCompatibleWith(fourCC("jpxb"));
}

// ---------------------------------------------------------------- rreq

bool ReaderRequirements::parse(const uint8_t* data, size_t length) {
  *this = ReaderRequirements();
  if (data == nullptr || length < 1) return false;
  const uint8_t ml = data[0];
  if (ml != 1 && ml != 2 && ml != 4 && ml != 8) return false;
  size_t at = 1;
  // Compares by subtraction so that a large n cannot overflow a sum. This relies on at never
  // passing length, which holds because at moves forward only over bytes that a call to need has
  // already confirmed.
  auto need = [&](size_t n) { return length - at >= n; };
  // Covers both masks and the 2-byte count of standard features: with 2-byte masks that is 6 bytes
  // after the length byte.
  if (!need(2u * ml + 2)) return false;
  ReaderRequirements r;
  r.maskLength = ml;
  r.fullyUnderstandMask = getMask(data + at, ml);
  r.displayMask = getMask(data + at + ml, ml);
  at += 2u * ml;
  const uint16_t nsf = getBE16(data + at);
  at += 2;
  for (uint16_t i = 0; i < nsf; ++i) {
    if (!need(2u + ml)) return false;
    Feature f;
    f.id = getBE16(data + at);
    f.mask = getMask(data + at + 2, ml);
    r.standardFeatures.push_back(f);
    at += 2u + ml;
  }
  // The vendor count sits behind a list of variable size, so it can be checked only now. It must
  // be present even when there are no vendor features.
  if (!need(2)) return false;
  const uint16_t nvf = getBE16(data + at);
  at += 2;
  for (uint16_t i = 0; i < nvf; ++i) {
    // A vendor entry is a 16-byte identifier followed by one mask, so it takes 18 bytes when masks
    // are 2 bytes long.
    if (!need(16u + ml)) return false;
    VendorFeature f;
    std::copy(data + at, data + at + 16, f.id);
    f.mask = getMask(data + at + 16, ml);
    r.vendorFeatures.push_back(f);
    at += 16u + ml;
  }
  *this = r;
  return true;
}

std::vector<uint8_t> ReaderRequirements::serialize() const {
  std::vector<uint8_t> out;
  out.push_back(maskLength);
  appendMask(out, fullyUnderstandMask, maskLength);
  appendMask(out, displayMask, maskLength);
  append16(out, uint16_t(standardFeatures.size()));
  for (const Feature& f : standardFeatures) {
    append16(out, f.id);
    appendMask(out, f.mask, maskLength);
  }
  append16(out, uint16_t(vendorFeatures.size()));
  for (const VendorFeature& f : vendorFeatures) {
    out.insert(out.end(), f.id, f.id + 16);
    appendMask(out, f.mask, maskLength);
  }
  return out;
}

// Keeps ids unique among the features added here: a known id keeps its place in the list and takes
// the new mask.
void ReaderRequirements::addStandardFeature(uint16_t id, uint64_t mask) {
  for (Feature& f : standardFeatures)
    if (f.id == id) {
      f.mask = mask;
      return;
    }
  Feature f;
  f.id = id;
  f.mask = mask;
  standardFeatures.push_back(f);
}

// The pointer refers into the vector, so it must not be held across a later addStandardFeature or
// parse. Of duplicate ids read from a file, the first is found.
const ReaderRequirements::Feature* ReaderRequirements::findStandardFeature(uint16_t id) const {
  for (const Feature& f : standardFeatures)
    if (f.id == id) return &f;
  return nullptr;
}

// ---------------------------------------------------------------- ihdr, bpcc

bool ImageHeader::parse(const uint8_t* data, size_t length) {
  *this = ImageHeader();
  if (data == nullptr || length < 14) return false;
  ImageHeader h;
  h.height = getBE32(data);
  h.width = getBE32(data + 4);
  h.numComponents = getBE16(data + 8);
  h.bitsPerComponent = data[10];
  h.compression = data[11];
  h.colourUnknown = data[12];
  h.intellectualProperty = data[13];
  if (h.numComponents == 0 || h.numComponents > 16384) return false;
  // The low seven bits hold depth - 1, so 37 is the limit for 38 bits. The value 255 needs its
  // exemption because its low bits are 127 and would fail the test.
  if (h.bitsPerComponent != 255 && (h.bitsPerComponent & 0x7F) > 37) return false;
  *this = h;
  return true;
}

// Needs numComponents from an earlier parse. Calling parse again clears this list, so the two
// cannot be swapped. On refusal the list stays empty, and the depth queries then answer 0 and
// false wherever bitsPerComponent is 255.
bool ImageHeader::parseComponentBits(const uint8_t* data, size_t length) {
  componentBits.clear();
  if (data == nullptr || length != numComponents) return false;
  for (size_t i = 0; i < length; ++i)
    if ((data[i] & 0x7F) > 37) return false;
  componentBits.assign(data, data + length);
  return true;
}

std::vector<uint8_t> ImageHeader::serialize() const {
  std::vector<uint8_t> out;
  append32(out, height);
  append32(out, width);
  append16(out, numComponents);
  out.push_back(bitsPerComponent);
  out.push_back(compression);
  out.push_back(colourUnknown);
  out.push_back(intellectualProperty);
  return out;
}

// With a common byte such as 0x87, each component in range gets 7 + 1 = 8 bits. With 255 the
// component's own byte decides, and a missing list gives 0.
int32_t ImageHeader::getBitDepth(uint16_t c) const {
  if (c >= numComponents) return 0;
  if (bitsPerComponent != 255) return (bitsPerComponent & 0x7F) + 1;
  return c < componentBits.size() ? (componentBits[c] & 0x7F) + 1 : 0;
}

bool ImageHeader::isSigned(uint16_t c) const {
  if (c >= numComponents) return false;
  if (bitsPerComponent != 255) return (bitsPerComponent & 0x80) != 0;
  return c < componentBits.size() && (componentBits[c] & 0x80) != 0;
}

// Depths are clamped to 1..38 and a missing sign entry counts as unsigned. A signed 12-bit
// component becomes 11 | 0x80 = 0x8B. The largest byte this can produce is 0xA5, so a shared depth
// byte can never be mistaken for the marker 255.
void ImageHeader::setComponentDepths(const std::vector<int32_t>& depths, const std::vector<bool>& isSigned) {
  componentBits.clear();
  numComponents = uint16_t(depths.size());
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < depths.size(); ++i) {
    const int32_t d = std::min(std::max(depths[i], 1), 38);
    bytes.push_back(uint8_t((d - 1) | (i < isSigned.size() && isSigned[i] ? 0x80 : 0)));
  }
  // For an empty list the predicate is not called, so bytes[0] is not touched.
  const bool same = std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == bytes[0]; });
  if (bytes.empty() || same) {
    bitsPerComponent = bytes.empty() ? 0 : bytes[0];
  } else {
    bitsPerComponent = 255;
    componentBits = bytes;
  }
}

// ---------------------------------------------------------------- colr

int32_t enumeratedSpaceColours(uint32_t space) {
  switch (space) {
    case 0:   // bi-level
    case 15:  // bi-level (2)
    case 17:  // greyscale
      return 1;
    case 1: case 3: case 4: case 9: case 11: case 14: case 16: case 18: case 19: case 20: case 21:
    case 22: case 23: case 24:
      return 3;
    case 12:  // CMYK
    case 13:  // YCCK
      return 4;
    default:
      return 0;
  }
}

namespace {
// The colour-space signature of an ICC profile header; 0 when too short.
uint32_t iccSpaceSignature(const std::vector<uint8_t>& profile) {
  // An ICC header is 128 bytes long and keeps its colour-space signature at offset 16.
  return profile.size() >= 128 ? getBE32(profile.data() + 16) : 0;
}
}  // namespace

bool ColourSpec::parse(const uint8_t* data, size_t length) {
  *this = ColourSpec();
  if (data == nullptr || length < 3) return false;
  ColourSpec c;
  c.method = data[0];
  c.precedence = int8_t(data[1]);
  c.approximation = data[2];
  // The enumerated method needs four more bytes for its code. Any other method keeps the rest of
  // the box unchanged, and that rest may be empty.
  if (c.method == 1) {
    if (length < 7) return false;
    c.enumeratedSpace = getBE32(data + 3);
  } else {
    c.profile.assign(data + 3, data + length);
  }
  *this = c;
  return true;
}

std::vector<uint8_t> ColourSpec::serialize() const {
  std::vector<uint8_t> out;
  out.push_back(method);
  out.push_back(uint8_t(precedence));
  out.push_back(approximation);
  if (method == 1)
    append32(out, enumeratedSpace);
  else
    out.insert(out.end(), profile.begin(), profile.end());
  return out;
}

// Names fewer profiles than getNumColours can count: a CMYK profile gives COLOUR_SPACE_NONE here
// but 4 colours there. A caller must not take the missing name to mean an unknown colour count.
int32_t ColourSpec::getSpace() const {
  if (method == 1) return enumeratedSpaceColours(enumeratedSpace) > 0 ? int32_t(enumeratedSpace) : COLOUR_SPACE_NONE;
  if (method == 2 || method == 3) {
    const uint32_t sig = iccSpaceSignature(profile);
    if (sig == fourCC("GRAY")) return COLOUR_SPACE_ICC_GREY;
    if (sig == fourCC("RGB ")) return COLOUR_SPACE_ICC_RGB;
  }
  return COLOUR_SPACE_NONE;
}

int32_t ColourSpec::getNumColours() const {
  if (method == 1) return enumeratedSpaceColours(enumeratedSpace);
  if (method == 2 || method == 3) {
    const uint32_t sig = iccSpaceSignature(profile);
    if (sig == fourCC("GRAY")) return 1;
    if (sig == fourCC("RGB ") || sig == fourCC("CMY ") || sig == fourCC("Lab ") || sig == fourCC("YCbr")) return 3;
    if (sig == fourCC("CMYK")) return 4;
  }
  return 0;
}

// ---------------------------------------------------------------- pclr

bool Palette::parse(const uint8_t* data, size_t length) {
  *this = Palette();
  if (data == nullptr || length < 3) return false;
  const uint16_t ne = getBE16(data);
  const uint8_t npc = data[2];
  if (ne == 0 || ne > 1024 || npc == 0 || length < 3u + npc) return false;
  Palette p;
  p.numEntries = ne;
  p.columnBits.assign(data + 3, data + 3 + npc);
  size_t rowBytes = 0;
  for (uint8_t b : p.columnBits) {
    if ((b & 0x7F) > 37) return false;
    // Rounds depth up to whole bytes: b = 7 gives 15 / 8 = 1 byte for 8 bits, and b = 11 gives 19
    // / 8 = 2 bytes for 12 bits.
    rowBytes += ((b & 0x7F) + 8) / 8;
  }
  size_t at = 3u + npc;
  // Dividing avoids multiplying the sizes. rowBytes cannot be zero, since there is at least one
  // column and a column takes at least one byte. After this check the loops below need no bounds
  // test.
  if ((length - at) / rowBytes < ne) return false;
  p.values.reserve(size_t(ne) * npc);
  for (uint16_t e = 0; e < ne; ++e)
    for (uint8_t b : p.columnBits) {
      const size_t n = ((b & 0x7F) + 8) / 8;
      uint64_t v = 0;
      for (size_t i = 0; i < n; ++i) v = (v << 8) | data[at + i];
      at += n;
      const int bits = (b & 0x7F) + 1;
      // Padding bits above the depth are masked off, then a set top bit of a signed column is
      // turned into a negative value. For b = 0x83 there are 4 bits: byte 0x0F gives 15, its bit 3
      // is set, and 15 - 16 = -1.
      int64_t value = int64_t(v & ((uint64_t(1) << bits) - 1));
      if ((b & 0x80) != 0 && (value >> (bits - 1)) != 0) value -= int64_t(1) << bits;
      p.values.push_back(value);
    }
  *this = p;
  return true;
}

std::vector<uint8_t> Palette::serialize() const {
  std::vector<uint8_t> out;
  append16(out, numEntries);
  out.push_back(getNumColumns());
  out.insert(out.end(), columnBits.begin(), columnBits.end());
  const size_t columns = columnBits.size();
  // Values run row by row, so the remainder picks the column and its byte width. The test for zero
  // columns keeps that remainder from dividing by zero.
  for (size_t i = 0; i < values.size() && columns != 0; ++i) {
    const uint8_t b = columnBits[i % columns];
    const size_t n = ((b & 0x7F) + 8) / 8;
    const uint64_t v = uint64_t(values[i]);
    // A negative value goes out as the low bytes of its two's complement form, so -1 in a 12-bit
    // column is written as 0xFF 0xFF. Parsing masks the extra bits away again.
    for (size_t k = n; k-- > 0;) out.push_back(uint8_t(v >> (8 * k)));
  }
  return out;
}

// ---------------------------------------------------------------- cmap

bool ComponentMapping::parse(const uint8_t* data, size_t length) {
  *this = ComponentMapping();
  // The box has no count of its own; its length gives it, at 4 bytes per channel.
  if (data == nullptr || length == 0 || length % 4 != 0) return false;
  ComponentMapping m;
  for (size_t at = 0; at < length; at += 4) {
    Entry e;
    e.component = getBE16(data + at);
    e.mappingType = data[at + 2];
    e.paletteColumn = data[at + 3];
    if (e.mappingType > 1) return false;
    m.channels.push_back(e);
  }
  *this = m;
  return true;
}

std::vector<uint8_t> ComponentMapping::serialize() const {
  std::vector<uint8_t> out;
  for (const Entry& e : channels) {
    append16(out, e.component);
    out.push_back(e.mappingType);
    out.push_back(e.paletteColumn);
  }
  return out;
}

// ---------------------------------------------------------------- cdef

bool ChannelDefinition::parse(const uint8_t* data, size_t length) {
  *this = ChannelDefinition();
  if (data == nullptr || length < 2) return false;
  const uint16_t n = getBE16(data);
  // The first test already guarantees two bytes, so the subtraction cannot wrap. Three entries
  // need 18 bytes after the count; bytes beyond the last entry are ignored.
  if (n == 0 || length - 2 < 6u * n) return false;
  ChannelDefinition d;
  for (uint16_t i = 0; i < n; ++i) {
    const uint8_t* p = data + 2 + 6u * i;
    Entry e;
    e.channel = getBE16(p);
    e.type = getBE16(p + 2);
    e.association = getBE16(p + 4);
    d.entries.push_back(e);
  }
  *this = d;
  return true;
}

std::vector<uint8_t> ChannelDefinition::serialize() const {
  std::vector<uint8_t> out;
  append16(out, uint16_t(entries.size()));
  for (const Entry& e : entries) {
    append16(out, e.channel);
    append16(out, e.type);
    append16(out, e.association);
  }
  return out;
}

}  // namespace jp2kit
}  // namespace Corvane
