/*
 * Reads, writes, clones and compares the packets of the generation-3 container. To read,
 * readHeader fills a descriptor and yields the body length, newOG3Packet picks the packet class by
 * kind, and readBody must then start with the stream on the body's first byte. To write,
 * writeHeader leaves a length placeholder, writeBody follows, and patchLength fills in the real
 * length once it is known. A packet owns its descriptor, and several readBody methods consult its
 * version bytes or image id. Bodies are either copied into memory or, for plane data and embedded
 * files, recorded as file positions.
 */
#include "waveletcodec/og3/OG3Packet.h"

#include "waveletcodec/og3/OG3Lock.h"

#include <cstring>
#include <new>

namespace Corvane {

// A size above the signed 64-bit range turns negative in the cast and so also gives -1, as does a
// position past the end.
int64_t og3BytesLeft(CVIOStreamInf& stream) {
  int64_t pos = stream.tell();
  if (pos < 0) return -1;
  uint64_t size = getStreamSize(stream);
  if (size == 0xFFFFFFFFFFFFFFFFull || (int64_t)size < pos) return -1;
  return (int64_t)size - pos;
}

namespace {

// Two-bit width codes 0, 1 and 2 are their own byte counts; code 3 means 4 bytes.
uint32_t widthOfCode(uint32_t code) { return code == 3 ? 4 : code; }

// Picks the narrowest code that holds v. Zero takes no bytes at all, and 300 gives code 2, two
// bytes.
uint32_t codeForValue(uint32_t v) { return v == 0 ? 0 : v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : 3; }

// Big-endian, one byte at a time: 01 2C gives (1 << 8) | 0x2C = 300. Width 0 reads nothing and
// succeeds with 0, which is how an omitted key comes back as zero.
bool readUnsigned(CVIOBigEndianReader& r, uint32_t width, uint64_t& v) {
  v = 0;
  for (uint32_t i = 0; i < width; ++i) {
    uint8_t b;
    if (!r.readUint8(b)) return false;
    v = (v << 8) | b;
  }
  return true;
}

// The loop tests i before decrementing it, so the unsigned counter runs from width - 1 down to 0,
// highest byte first. Width 0 writes nothing, matching readUnsigned.
bool writeUnsigned(CVIOBigEndianWriter& w, uint32_t width, uint64_t v) {
  for (uint32_t i = width; i-- > 0;)
    if (!w.writeUint8((uint8_t)(v >> (8 * i)))) return false;
  return true;
}

// Makes a packet of the same class with its own copy of the descriptor. Body fields keep their
// defaults, so the caller has to copy them. The new packet owns the descriptor copy; it is deleted
// here only when the packet itself could not be allocated.
template <class P>
P* clonePacket(const P& p) {
  DBObjectType* t = p.type()->clone();
  if (!t) return nullptr;
  P* c = new (std::nothrow) P(static_cast<OG3PacketType*>(t));
  if (!c) delete t;
  return c;
}

// Packets whose body is one byte block: a copy with its bytes, and equality
// byte for byte.
template <class P>
DBObject* cloneWithData(const P& p) {
  P* c = clonePacket(p);
  if (!c) return nullptr;
  try {
    // The vector copy can throw when memory runs out; the half-filled clone is then deleted and
    // the caller gets null.
    c->data = p.data;
  } catch (...) {
    delete c;
    return nullptr;
  }
  return c;
}

// The cast gives null for a packet of another class, which makes the two unequal. Descriptors are
// not compared, so equal bytes under different keys still count as equal.
template <class P>
bool sameData(const P& p, const OG3Packet& o) {
  const P* q = dynamic_cast<const P*>(&o);
  return q && q->data == p.data;
}

// Body bytes that the stream can still deliver: bodyLength, or the rest of
// the stream for a body that runs to the end. -1 when the body cannot fit.
int64_t availableBody(CVIOBigEndianReader& r, uint64_t bodyLength) {
  // When the stream cannot tell how much is left, a stated length passes unchecked, while a body
  // that runs to the end yields -1. A length too large for int64_t can come out negative, so
  // callers must test for n < 0.
  int64_t left = og3BytesLeft(*r.getStream());
  if (bodyLength == OG3_LENGTH_TO_END) return left;
  if (left >= 0 && bodyLength > (uint64_t)left) return -1;
  return (int64_t)bodyLength;
}

}  // namespace

// ---------------------------------------------------------------------------
// OG3PacketType
// ---------------------------------------------------------------------------

DBObjectType* OG3PacketType::clone() const {
  // The copy keeps its file position only if the position came from a header that was read;
  // otherwise both position fields are zeroed.
  OG3PacketType* t = new (std::nothrow) OG3PacketType(*this);
  if (t && !positionKnown) t->position = t->storedHeaderLength = 0;
  return t;
}

bool OG3PacketType::matches(const DBObjectType& o) const {
  const OG3PacketType* p = dynamic_cast<const OG3PacketType*>(&o);
  if (!p) return false;
  // The keys are cast to signed so that 0xFFFFFFFF equals -1 and acts as a wildcard. auxId and the
  // version bytes play no part in matching.
  auto eq = [](int64_t a, int64_t b) { return a == b || a == -1 || b == -1; };
  return eq(kind, p->kind) && eq((int32_t)key1, (int32_t)p->key1) && eq((int32_t)key2, (int32_t)p->key2) &&
         eq(imageId, p->imageId);
}

// Size byte 0x96, for example, is binary 10 01 0 1 10: a 2-byte key1, a 1-byte key2, no auxId, an
// imageId and a 4-byte length, so 13 bytes in all without version bytes. On a short read kind may
// already have changed while keys, ids and position keep their old values.
CV_STATUS OG3PacketType::readHeader(CVIOBigEndianReader& r, uint64_t& bodyLength) {
  int64_t pos = r.getStream()->tell();
  if (pos < 0) return CV_OG3_READ;
  uint8_t kb, sb;
  if (!r.readUint8(kb) || !r.readUint8(sb)) return CV_OG3_READ;
  // Mask 0xB0 covers bits 7, 5 and 4. The result is only remembered here, so that a refused header
  // still leaves all fields set and the stream at the body.
  bool forbidden = (kb & 0xB0) != 0;
  kind = kb & 0x0F;
  uint64_t k1, k2, aux = 0, img = 0;
  if (!readUnsigned(r, widthOfCode(sb >> 6), k1) || !readUnsigned(r, widthOfCode((sb >> 4) & 3), k2))
    return CV_OG3_READ;
  if ((sb & 0x08) && !readUnsigned(r, 4, aux)) return CV_OG3_READ;
  if ((sb & 0x04) && !readUnsigned(r, 4, img)) return CV_OG3_READ;
  // Cleared first because a header without version bytes means 0.0, and the descriptor may hold
  // values from earlier use.
  majorVersion = minorVersion = 0;
  if ((kb & 0x40) && (!r.readUint8(majorVersion) || !r.readUint8(minorVersion))) return CV_OG3_READ;
  static const uint32_t lengthWidths[4] = {1, 2, 4, 8};
  if (!readUnsigned(r, lengthWidths[sb & 3], bodyLength)) return CV_OG3_READ;
  key1 = (uint32_t)k1;
  key2 = (uint32_t)k2;
  auxId = (uint32_t)aux;
  imageId = (int32_t)(uint32_t)img;
  position = pos;
  // Kept apart from headerLength(), since a stored header may use wider keys or a narrower length
  // field than writeHeader would choose.
  storedHeaderLength = r.getStream()->tell() - pos;
  positionKnown = true;
  return forbidden ? CV_OG3_BAD_VERSION : CV_OK;
}

// Must follow the same choices as writeHeader. With key1 = 1, key2 = 300, imageId = 7 and no auxId
// or version, it is 2 + 1 + 2 + 4 + 8 = 17 bytes.
int64_t OG3PacketType::headerLength() const {
  return 2 + widthOfCode(codeForValue(key1)) + widthOfCode(codeForValue(key2)) + (imageId ? 4 : 0) +
         (auxId ? 4 : 0) + ((majorVersion || minorVersion) ? 2 : 0) + 8;
}

CV_STATUS OG3PacketType::writeHeader(CVIOBigEndianWriter& w, int64_t& lengthPos) {
  bool versions = majorVersion || minorVersion;
  uint8_t kb = (uint8_t)((kind & 0x0F) | (versions ? 0x40 : 0));
  uint32_t c1 = codeForValue(key1), c2 = codeForValue(key2);
  // The low bits are fixed at 3, an 8-byte length, so that patchLength can later store any value
  // without moving the body. Key1 = 1 and key2 = 300 with neither id give 0x40 | 0x20 | 3 = 0x63.
  uint8_t sb = (uint8_t)((c1 << 6) | (c2 << 4) | (auxId ? 0x08 : 0) | (imageId ? 0x04 : 0) | 3);
  if (!w.writeUint8(kb) || !w.writeUint8(sb) || !writeUnsigned(w, widthOfCode(c1), key1) ||
      !writeUnsigned(w, widthOfCode(c2), key2))
    return CV_OG3_WRITE;
  if (auxId && !w.writeUint32(auxId)) return CV_OG3_WRITE;
  if (imageId && !w.writeUint32((uint32_t)imageId)) return CV_OG3_WRITE;
  if (versions && (!w.writeUint8(majorVersion) || !w.writeUint8(minorVersion))) return CV_OG3_WRITE;
  // Taken just before the length is written; the caller hands this position to patchLength.
  lengthPos = w.getStream()->tell();
  if (lengthPos < 0) return CV_OG3_WRITE;
  return w.writeUint64(0x00000000FFFFFFFFull) ? CV_OK : CV_OG3_WRITE;
}

// Needs a seekable stream and a length field 8 bytes wide. On success the stream returns to where
// it was, so writing can go on; after a failure its position is not restored.
CV_STATUS OG3PacketType::patchLength(CVIOBigEndianWriter& w, int64_t lengthPos, uint64_t length) {
  CVIOStreamInf* s = w.getStream();
  int64_t here = s->tell();
  if (here < 0 || s->seek(lengthPos, CVIO_SEEK_SET) != CV_OK) return CV_OG3_WRITE;
  if (!w.writeUint64(length)) return CV_OG3_WRITE;
  return s->seek(here, CVIO_SEEK_SET) == CV_OK ? CV_OK : CV_OG3_WRITE;
}

// ---------------------------------------------------------------------------
// Kind 0
// ---------------------------------------------------------------------------

DBObject* OG3UnknownPacket::clone() const { return cloneWithData(*this); }

CV_STATUS OG3UnknownPacket::readBody(CVIOBigEndianReader& r, uint64_t bodyLength) {
  int64_t n = availableBody(r, bodyLength);
  // The upper limit keeps the size within the 32-bit count that readBytes takes.
  if (n < 0 || n > 0x7FFFFFFF) return CV_OG3_READ;
  try {
    data.resize((size_t)n);
  } catch (...) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  return (n == 0 || r.readBytes(data.data(), (uint32_t)n)) ? CV_OK : CV_OG3_READ;
}

bool OG3UnknownPacket::isEqual(const OG3Packet& o) const { return sameData(*this, o); }

// ---------------------------------------------------------------------------
// Kind 1
// ---------------------------------------------------------------------------

DBObject* OG3HeaderPacket::clone() const {
  OG3HeaderPacket* c = clonePacket(*this);
  if (!c) return nullptr;
  c->flags = flags;
  c->bit17Byte = bit17Byte;
  try {
    // The image record is held by a unique_ptr, so the clone needs a deep copy. Two packets never
    // share one record.
    if (info) c->info.reset(new OG3ImageInfo(*info));
  } catch (...) {
    delete c;
    return nullptr;
  }
  return c;
}

void OG3HeaderPacket::setImageInfo(const OG3ImageInfo& i) {
  info.reset(new OG3ImageInfo(i));
  // Clears just the bits that are derived from the record; others, such as bit 1 of the defaults,
  // survive.
  flags &= ~(FLAG_DISTORTION | FLAG_LOCKED | FLAG_KEY_BIT4 | FLAG_KEY_BIT5 | FLAG_EXTRACT);
  if (i.distortionRecords) flags |= FLAG_DISTORTION;
  if (i.locked) {
    flags |= FLAG_LOCKED;
    // Key widths 1, 2 and 4 become bit 5, bit 4 and both bits; another width sets neither.
    // readBody decodes the same table, so the two must change together.
    if (i.keyWidth == 1) flags |= FLAG_KEY_BIT5;
    if (i.keyWidth == 2) flags |= FLAG_KEY_BIT4;
    if (i.keyWidth == 4) flags |= FLAG_KEY_BIT4 | FLAG_KEY_BIT5;
  }
  if (i.extract) flags |= FLAG_EXTRACT;
}

CV_STATUS OG3HeaderPacket::readBody(CVIOBigEndianReader& r, uint64_t) {
  const OG3PacketType& d = descriptor();
  if (d.majorVersion != 0 || d.minorVersion != 0) return CV_OG3_READ;
  uint64_t f;
  if (!r.readUint64(f)) return CV_OG3_READ;
  if (f & FORBIDDEN_FLAGS & ~FLAG_BIT17) return CV_OG3_BAD_VERSION;
  uint32_t width, height, rmin, rmax, reservedWord;
  uint8_t levels, planes, precisionBits, color, color2, transform, reservedByte, format;
  uint16_t bands, blockSize;
  // The || chain fixes the read order, which must match writeBody. These fields take 32 bytes and
  // the flags 8, together FIXED_SIZE.
  if (!r.readUint32(width) || !r.readUint32(height) || !r.readUint8(levels) || !r.readUint16(bands) ||
      !r.readUint8(planes) || !r.readUint16(blockSize) || !r.readUint8(precisionBits) || !r.readUint32(rmin) ||
      !r.readUint32(rmax) || !r.readUint8(color) || !r.readUint8(color2) || !r.readUint8(transform) ||
      !r.readUint32(reservedWord) || !r.readUint8(reservedByte) || !r.readUint8(format))
    return CV_OG3_READ;
  if (format < 1 || format > 5) return CV_OG3_READ;
  // Geometry is checked before the record is built from it, and a refusal is reported as a format
  // error whatever the check returned.
  if (OG3ImageInfo::checkGeometry(levels, width, height, blockSize) != CV_OK) return CV_OG3_FORMAT;
  uint32_t hv[OG3_HEADER_VALUE_COUNT] = {0, 0, 0, 0, 0};
  hv[OG3_HV_RESERVED_WORD] = reservedWord;
  hv[OG3_HV_FORMAT_CODE] = format;
  hv[OG3_HV_RESERVED_BYTE] = reservedByte;
  // Everything is collected in this local record and moved into info only at the end, so a failed
  // read leaves flags and info as they were.
  std::unique_ptr<OG3ImageInfo> rec;
  try {
    rec.reset(new OG3ImageInfo((uint32_t)d.imageId, levels, width, height, blockSize, bands, planes,
                               sampleTypeFromPrecision(precisionBits), (int32_t)rmin, (int32_t)rmax, color, color2,
                               transform, hv));
  } catch (const CVUtilException& e) {
    return e.getStatus() == CV_OUT_OF_MEMORY ? CV_OG3_OUT_OF_MEMORY : e.getStatus();
  } catch (...) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  // The header body stores neither value; the planeset packet carries its own ordering and layout.
  rec->ordering = 0;
  rec->layout = 5;
  // The optional section is four 32-bit corners and one byte, 17 bytes in all (EXTRACT_SIZE).
  if (f & FLAG_EXTRACT) {
    uint32_t x0, y0, x1, y1;
    uint8_t removed;
    if (!r.readUint32(x0) || !r.readUint32(y0) || !r.readUint32(x1) || !r.readUint32(y1) || !r.readUint8(removed))
      return CV_OG3_READ;
    // The rectangle feeds the level arithmetic in 32-bit signed values.
    if (x0 > x1 || y0 > y1 || x1 > (uint32_t)INT32_MAX || y1 > (uint32_t)INT32_MAX || removed > 63)
      return CV_OG3_FORMAT;
    rec->region = OG3Rect{(int32_t)x0, (int32_t)y0, (int32_t)x1, (int32_t)y1};
    rec->removedLevels = (int8_t)removed;
    rec->extract = 1;
  }
  rec->distortionRecords = (f & FLAG_DISTORTION) ? 1 : 0;
  rec->locked = (f & FLAG_LOCKED) ? 1 : 0;
  rec->keyWidth = 0;
  if (f & FLAG_LOCKED) {
    bool b4 = (f & FLAG_KEY_BIT4) != 0, b5 = (f & FLAG_KEY_BIT5) != 0;
    // Inverse of the mapping in setImageInfo. A locked image with neither bit set gets width 0.
    rec->keyWidth = b4 && b5 ? 4 : b4 ? 2 : b5 ? 1 : 0;
  }
  // Tested last, so short reads and bad geometry are reported in preference to this, and nothing
  // has been stored yet.
  if (f & FLAG_BIT17) return CV_OG3_BAD_VERSION;
  flags = f;
  info = std::move(rec);
  return CV_OK;
}

CV_STATUS OG3HeaderPacket::writeBody(CVIOBigEndianWriter& w) {
  if (!info) return CV_OG3_INTERNAL;
  const OG3ImageInfo& i = *info;
  // The distortion bit follows the record both ways, but the lock bit is only ever added. The key
  // width and extract bits come from flags alone, so after changing those fields in info, call
  // setImageInfo before writing.
  uint64_t f = flags & ~FLAG_DISTORTION;
  if (i.distortionRecords) f |= FLAG_DISTORTION;
  if (i.locked) f |= FLAG_LOCKED;
  if (!w.writeUint64(f) || !w.writeUint32(i.width) || !w.writeUint32(i.height) || !w.writeUint8(i.levels) ||
      !w.writeUint16(i.bands) || !w.writeUint8(i.slotsPerBand) || !w.writeUint16(i.blockSize) ||
      !w.writeUint8(i.precision) || !w.writeUint32((uint32_t)i.rangeMin) || !w.writeUint32((uint32_t)i.rangeMax) ||
      !w.writeUint8((uint8_t)i.colorModel) || !w.writeUint8((uint8_t)i.colorCode2) ||
      !w.writeUint8((uint8_t)i.bandTransform) || !w.writeUint32(i.reservedWord()) ||
      !w.writeUint8((uint8_t)i.reservedByte()) || !w.writeUint8((uint8_t)i.formatCode()))
    return CV_OG3_WRITE;
  if (f & FLAG_EXTRACT) {
    if (!w.writeUint32((uint32_t)i.region.x0) || !w.writeUint32((uint32_t)i.region.y0) ||
        !w.writeUint32((uint32_t)i.region.x1) || !w.writeUint32((uint32_t)i.region.y1) ||
        !w.writeUint8((uint8_t)i.removedLevels))
      return CV_OG3_WRITE;
  }
  if (f & FLAG_BIT17) {
    if (!w.writeUint8(bit17Byte)) return CV_OG3_WRITE;
    return CV_OG3_INTERNAL;
  }
  return CV_OK;
}

bool OG3HeaderPacket::isEqual(const OG3Packet& o) const {
  const OG3HeaderPacket* p = dynamic_cast<const OG3HeaderPacket*>(&o);
  if (!p || p->flags != flags || p->bit17Byte != bit17Byte) return false;
  // Two packets without a record are equal; one with and one without are not.
  if (!info || !p->info) return !info && !p->info;
  return info->equals(*p->info);
}

// ---------------------------------------------------------------------------
// Kind 2
// ---------------------------------------------------------------------------

DBObject* OG3MetadataPacket::clone() const { return cloneWithData(*this); }

CV_STATUS OG3MetadataPacket::readBody(CVIOBigEndianReader& r, uint64_t bodyLength) {
  data.clear();
  // The count itself needs 4 bytes. With a body length of 10, n may be at most 6; a smaller n is
  // accepted and leaves the remaining body bytes unread.
  if (bodyLength != OG3_LENGTH_TO_END && bodyLength < 4) return CV_OG3_FORMAT;
  uint32_t n;
  if (!r.readUint32(n)) return CV_OG3_READ;
  // The block must lie inside its packet, and the packet inside the file.
  if (bodyLength != OG3_LENGTH_TO_END && n > bodyLength - 4) return CV_OG3_FORMAT;
  // Checked before the resize, so that a count larger than the rest of the file fails without
  // allocating memory for it.
  int64_t left = og3BytesLeft(*r.getStream());
  if (left >= 0 && n > (uint64_t)left) return CV_OG3_READ;
  try {
    data.resize(n);
  } catch (...) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  if (n && !r.readBytes(data.data(), n)) {
    data.clear();
    return CV_OG3_READ;
  }
  return CV_OK;
}

// The 32-bit count comes first, so the body is data.size() + 4 bytes long and larger blocks than
// the count can express are refused.
CV_STATUS OG3MetadataPacket::writeBody(CVIOBigEndianWriter& w) {
  if (data.size() > UINT32_MAX) return CV_OG3_WRITE;
  if (!w.writeUint32((uint32_t)data.size())) return CV_OG3_WRITE;
  return (data.empty() || w.writeBytes(data.data(), (uint32_t)data.size())) ? CV_OK : CV_OG3_WRITE;
}

bool OG3MetadataPacket::isEqual(const OG3Packet& o) const {
  // Blocks are binary: compared byte for byte over their whole length.
  return sameData(*this, o);
}

// ---------------------------------------------------------------------------
// Kind 4
// ---------------------------------------------------------------------------

DBObject* OG3PlanesetPacket::clone() const {
  // The clone refers to the same range of the file; no plane data is copied.
  OG3PlanesetPacket* c = clonePacket(*this);
  if (!c) return nullptr;
  c->ordering = ordering;
  c->layout = layout;
  c->chunkCount = chunkCount;
  c->planeDataPos = planeDataPos;
  c->bodyEnd = bodyEnd;
  return c;
}

CV_STATUS OG3PlanesetPacket::readBody(CVIOBigEndianReader& r, uint64_t bodyLength) {
  const OG3PacketType& d = descriptor();
  if (d.majorVersion != 0 || d.minorVersion > 1) return CV_OG3_BAD_VERSION;
  int64_t start = r.getStream()->tell();
  if (start < 0) return CV_OG3_READ;
  // Must come before the preamble is read, because the length is measured from the current
  // position.
  int64_t n = availableBody(r, bodyLength);
  if (n < 0) return CV_OG3_READ;
  if (n < (int64_t)PREAMBLE_SIZE) return CV_OG3_FORMAT;
  uint8_t o, l;
  if (!r.readUint8(o) || !r.readUint8(l) || !r.readUint64(chunkCount)) return CV_OG3_READ;
  ordering = o;
  layout = l;
  // Both positions are absolute. A body of 50 bytes at 100 has its plane data from 110 up to, but
  // not including, 150.
  planeDataPos = start + PREAMBLE_SIZE;
  bodyEnd = start + n;
  return CV_OK;
}

// The data position takes part, so identical preambles at different places in a file are unequal.
bool OG3PlanesetPacket::isEqual(const OG3Packet& o) const {
  const OG3PlanesetPacket* p = dynamic_cast<const OG3PlanesetPacket*>(&o);
  return p && p->ordering == ordering && p->layout == layout && p->chunkCount == chunkCount &&
         p->planeDataPos == planeDataPos;
}

// ---------------------------------------------------------------------------
// Kind 5
// ---------------------------------------------------------------------------

OG3SecurityPacket::~OG3SecurityPacket() { dropLock(); }

// Deletes the lock only if the packet owns it, and clears the pointer so that a second call does
// nothing.
void OG3SecurityPacket::dropLock() {
  if (m_ownsLock) delete m_lock;
  m_lock = nullptr;
  m_ownsLock = false;
}

DBObject* OG3SecurityPacket::clone() const {
  OG3SecurityPacket* c = clonePacket(*this);
  if (!c) return nullptr;
  try {
    c->raw = raw;
  } catch (...) {
    delete c;
    return nullptr;
  }
  // The lock is rebuilt from the raw bytes instead of being shared, so each packet owns its own. A
  // packet with an attached lock but empty raw therefore cannot be cloned and gives null.
  if (c->parse() != CV_OK) {
    delete c;
    return nullptr;
  }
  return c;
}

CV_STATUS OG3SecurityPacket::readBody(CVIOBigEndianReader& r, uint64_t bodyLength) {
  CVIOStreamInf* s = r.getStream();
  int64_t start = s->tell();
  if (start < 0) return CV_OG3_READ;
  int64_t n = availableBody(r, bodyLength);
  if (n < 0 || n >= ((int64_t)1 << 31)) return CV_OG3_READ;
  try {
    raw.resize((size_t)n);
  } catch (...) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  if (n && !r.readBytes(raw.data(), (uint32_t)n)) return CV_OG3_READ;
  // On success the stream stands at the start of the body again, not after it; parse works on the
  // copy in raw.
  if (s->seek(start, CVIO_SEEK_SET) != CV_OK) return CV_OG3_READ;
  return parse();
}

CV_STATUS OG3SecurityPacket::parse() {
  CVIOMemStream m;
  if (m.initialize(raw.empty() ? nullptr : raw.data(), (uint32_t)raw.size()) != CV_OK || m.open() != CV_OK) {
    if (raw.empty()) return CV_OG3_READ;
    return CV_OG3_OUT_OF_MEMORY;
  }
  CVIOBigEndianReader r(&m);
  // From here on the old lock is gone, even if parsing then fails.
  dropLock();
  if (!r.readUint8(lead[0]) || !r.readUint8(lead[1]) || !r.readUint8(lockKind)) return CV_OG3_READ;
  CVLock* lk = createLock(lockKind);
  // Kinds 1 to 3 exist, so null for one of them is taken as lack of memory; for other values the
  // kind is unknown.
  if (!lk) return lockKind >= 1 && lockKind <= 3 ? CV_OG3_OUT_OF_MEMORY : CV_OG3_FORMAT;
  // A fresh lock has provider type 5: attaching asks nothing.
  if (!attachLock(lk, true)) {
    delete lk;
    return CV_OG3_FORMAT;
  }
  // A non-zero major version selects the other form of the lock's stored data, so the descriptor
  // must be filled before parse is called.
  const bool early = descriptor().majorVersion != 0;
  if (!m_lock->readFrom(r, early) || !m_lock->prepare(OG3_LOCK_MODE_UNLOCKING)) {
    dropLock();
    return CV_OG3_FORMAT;
  }
  return CV_OK;
}

bool OG3SecurityPacket::attachLock(CVLock* lk, bool owns) {
  // Preparing comes before the old lock is touched, which is what lets the packet keep it on
  // failure.
  if (!lk || !lk->prepare(OG3_LOCK_MODE_LOCKING)) return false;
  // Attaching the current lock again must not delete it; only the ownership flag and the kind are
  // then refreshed.
  if (lk != m_lock) dropLock();
  m_lock = lk;
  m_ownsLock = owns;
  lockKind = (uint8_t)lk->kind();
  return true;
}

CV_STATUS OG3SecurityPacket::writeBody(CVIOBigEndianWriter& w) {
  // Raw bytes take precedence: a lock attached to a packet that still holds raw is not written.
  if (!raw.empty()) return w.writeBytes(raw.data(), (uint32_t)raw.size()) ? CV_OK : CV_OG3_WRITE;
  if (!m_lock) return CV_OG3_INTERNAL;
  if (!w.writeUint8(lead[0]) || !w.writeUint8(lead[1]) || !w.writeUint8((uint8_t)m_lock->kind()) ||
      !m_lock->writeTo(w))
    return CV_OG3_WRITE;
  return CV_OK;
}

bool OG3SecurityPacket::isEqual(const OG3Packet& o) const {
  const OG3SecurityPacket* p = dynamic_cast<const OG3SecurityPacket*>(&o);
  return p && p->lead[0] == lead[0] && p->lead[1] == lead[1];
}

// ---------------------------------------------------------------------------
// Kind 7
// ---------------------------------------------------------------------------

DBObject* OG3OG2Packet::clone() const {
  OG3OG2Packet* c = clonePacket(*this);
  if (!c) return nullptr;
  c->start = start;
  c->end = end;
  return c;
}

// Only the extent is noted: the stream is not moved past the body, and end is the first byte after
// it.
CV_STATUS OG3OG2Packet::readBody(CVIOBigEndianReader& r, uint64_t bodyLength) {
  start = r.getStream()->tell();
  if (start < 0) return CV_OG3_READ;
  int64_t n = availableBody(r, bodyLength);
  if (n < 0) return CV_OG3_READ;
  end = start + n;
  return CV_OK;
}

bool OG3OG2Packet::isEqual(const OG3Packet& o) const {
  const OG3OG2Packet* p = dynamic_cast<const OG3OG2Packet*>(&o);
  return p && p->start == start && p->end == end;
}

// ---------------------------------------------------------------------------

OG3Packet* newOG3Packet(const OG3PacketType& type) {
  // The packet deletes its descriptor, so it gets a clone and the caller keeps the original. The
  // body is still unread at this point.
  OG3PacketType* t = static_cast<OG3PacketType*>(type.clone());
  if (!t) return nullptr;
  OG3Packet* p = nullptr;
  switch (type.kind) {
    case OG3_PACKET_OPAQUE: p = new (std::nothrow) OG3UnknownPacket(t); break;
    case OG3_PACKET_HEADER: p = new (std::nothrow) OG3HeaderPacket(t); break;
    case OG3_PACKET_METADATA: p = new (std::nothrow) OG3MetadataPacket(t); break;
    case OG3_PACKET_PLANESET: p = new (std::nothrow) OG3PlanesetPacket(t); break;
    case OG3_PACKET_SECURITY: p = new (std::nothrow) OG3SecurityPacket(t); break;
    case OG3_PACKET_OG2: p = new (std::nothrow) OG3OG2Packet(t); break;
    default: break;
  }
  // Covers both an unknown kind and a failed allocation; in either case no packet has taken over
  // the clone.
  if (!p) delete t;
  return p;
}

}  // namespace Corvane
