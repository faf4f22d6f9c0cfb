/*
 * Reads and writes the binary content of a world-file box, putting numbers together byte by byte
 * so that the machine's byte order does not matter. parse walks the buffer with one running
 * offset, makes a chunk object for each type it knows and lets that object read its own bytes.
 * serialize writes the layout back from the header fields and the chunk list, and
 * getSerializedSize has to count exactly what it writes.
 */
#include "jpeg2000/boxes/WorldFileBox.h"

#include <cstring>
#include <new>

namespace Corvane {

namespace {

const uint8_t kMagic[4] = {'O', 'V', 'W', 'F'};
const uint8_t kEndMarker[6] = {0xFF, 0, 0, 0, 0, 0};

uint16_t getLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t getLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t getLE64(const uint8_t* p) { return uint64_t(getLE32(p)) | (uint64_t(getLE32(p + 4)) << 32); }

void appendLE(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

double doubleFromBits(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

uint64_t bitsOfDouble(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

bool appendHeader(std::vector<uint8_t>& out, uint8_t type, uint8_t subtype, uint64_t length) {
  if (length > 0xFFFFFFFFu) return false;
  out.push_back(type);
  out.push_back(subtype);
  appendLE(out, length, 4);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- chunks

bool MDChunk::parse(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length < kHeaderBytes) return false;
  const uint32_t dataLength = getLE32(bytes + 2);
  // length is at least 6 here, so the subtraction cannot wrap; adding 6 to a dataLength near 4 GiB
  // could, where size_t has 32 bits.
  if (dataLength > length - kHeaderBytes) return false;
  m_type = bytes[0];
  m_subtype = bytes[1];
  m_data.assign(bytes + kHeaderBytes, bytes + kHeaderBytes + dataLength);
  return true;
}

bool MDChunk::serialize(std::vector<uint8_t>& out) const {
  if (!appendHeader(out, m_type, m_subtype, m_data.size())) return false;
  out.insert(out.end(), m_data.begin(), m_data.end());
  return true;
}

GeoMDChunk::GeoMDChunk(double xResolution, double xRotation, double yRotation, double yResolution, double x,
                       double y)
    : MDChunk(TYPE_GEO, 1) {
  m_values[0] = xResolution;
  m_values[1] = xRotation;
  m_values[2] = yRotation;
  m_values[3] = yResolution;
  m_values[4] = x;
  m_values[5] = y;
}

bool GeoMDChunk::parse(const uint8_t* bytes, size_t length) {
  // length may run on into later chunks, so it only has to reach 54, while the chunk's own length
  // field must be exactly 48. The values go to m_values and m_data stays empty.
  if (bytes == nullptr || length < kHeaderBytes + kDataBytes || getLE32(bytes + 2) != kDataBytes) return false;
  m_subtype = bytes[1];
  for (int i = 0; i < 6; ++i) m_values[i] = doubleFromBits(getLE64(bytes + kHeaderBytes + 8 * i));
  return true;
}

bool GeoMDChunk::serialize(std::vector<uint8_t>& out) const {
  appendHeader(out, m_type, m_subtype, kDataBytes);
  for (double v : m_values) appendLE(out, bitsOfDouble(v), 8);
  return true;
}

// ---------------------------------------------------------------- box

void WorldFileBox::setFlag(int n, bool on) {
  // Outside 1 to 64 the shift below would be undefined. Flag 3 gives the bit value 4.
  if (n < 1 || n > 64) return;
  const uint64_t bit = uint64_t(1) << (n - 1);
  m_flags = on ? (m_flags | bit) : (m_flags & ~bit);
}

// The cast relies on a type 0 chunk being a GeoMDChunk. parse keeps to this, and callers of
// addChunk must too.
const GeoMDChunk* WorldFileBox::findGeoChunk() const {
  for (const auto& c : m_chunks)
    if (c->getType() == MDChunk::TYPE_GEO) return static_cast<const GeoMDChunk*>(c.get());
  return nullptr;
}

int32_t WorldFileBox::parse(const uint8_t* bytes, size_t length) {
  m_chunks.clear();
  m_unknownChunk = false;
  if (bytes == nullptr || length < 4 || std::memcmp(bytes, kMagic, 4) != 0) return PARSE_NOT_WORLD_FILE;
  if (length < 14) return PARSE_BAD_LENGTH;
  m_version = getLE16(bytes + 4);
  m_flags = getLE64(bytes + 6);
  size_t at = 14;
  if (m_version == kVersionWithReserve) {
    if (length < 30) return PARSE_BAD_LENGTH;
    std::memcpy(m_reserve, bytes + 14, 16);
    at = 30;
  }
  // Each check from here on keeps at within length, so length - at cannot wrap.
  if (length - at < 2) return PARSE_BAD_LENGTH;
  const uint8_t count = bytes[at];
  m_spare = bytes[at + 1];
  at += 2;
  try {
    for (uint8_t i = 0; i < count; ++i) {
      if (length - at < MDChunk::kHeaderBytes) return PARSE_BAD_LENGTH;
      const uint32_t dataLength = getLE32(bytes + at + 2);
      if (dataLength > length - at - MDChunk::kHeaderBytes) return PARSE_BAD_LENGTH;
      std::unique_ptr<MDChunk> chunk;
      switch (bytes[at]) {
        case MDChunk::TYPE_GEO: chunk.reset(new GeoMDChunk()); break;
        case MDChunk::TYPE_USER: chunk.reset(new UserMDChunk()); break;
        case MDChunk::TYPE_COMMAND_LINE: chunk.reset(new CmdLineMDChunk()); break;
        // The skipped chunk is not stored, so a later serialize leaves it out.
        default: m_unknownChunk = true; break;
      }
      if (chunk) {
        if (!chunk->parse(bytes + at, length - at)) return PARSE_BAD_LENGTH;
        m_chunks.push_back(std::move(chunk));
      }
      // A georeferencing chunk at offset 16 moves at to 16 + 48 + 6 = 70.
      at += size_t(dataLength) + MDChunk::kHeaderBytes;
    }
  } catch (const std::bad_alloc&) {
    m_chunks.clear();
    return PARSE_NOT_WORLD_FILE;
  }
  // Exactly six bytes must remain, so a count byte lower than the number of chunks present ends
  // here.
  if (length - at != sizeof kEndMarker) return PARSE_BAD_LENGTH;
  return m_unknownChunk ? PARSE_UNKNOWN_CHUNK : PARSE_OK;
}

size_t WorldFileBox::getSerializedSize() const {
  // The 16 is magic 4, version 2, flags 8, count 1 and spare 1. With one georeferencing chunk and
  // no reserve the size is 16 + 6 + 54 = 76.
  size_t n = 16 + (m_version == kVersionWithReserve ? 16 : 0) + sizeof kEndMarker;
  for (const auto& c : m_chunks) n += MDChunk::kHeaderBytes + c->getDataLength();
  return n;
}

bool WorldFileBox::serialize(std::vector<uint8_t>& out) const {
  // The chunk count is stored in one byte.
  if (m_chunks.size() > 255) return false;
  out.clear();
  out.insert(out.end(), kMagic, kMagic + 4);
  appendLE(out, m_version, 2);
  appendLE(out, m_flags, 8);
  if (m_version == kVersionWithReserve) out.insert(out.end(), m_reserve, m_reserve + 16);
  out.push_back(uint8_t(m_chunks.size()));
  out.push_back(m_spare);
  for (const auto& c : m_chunks)
    if (!c->serialize(out)) return false;
  out.insert(out.end(), kEndMarker, kEndMarker + sizeof kEndMarker);
  return true;
}

}  // namespace Corvane
