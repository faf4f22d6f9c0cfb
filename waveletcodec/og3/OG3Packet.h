// The generation-3 container: an 8-byte signature ("ovrm" 3.0.26.x) and then
// self-describing packets back to back to the end of the file.
//
// Packet header (big-endian, 3 to 28 bytes):
//   kind byte  bits 3-0 kind, bit 6 version bytes present, bits 7, 5, 4 zero
//   size byte  bits 7-6 / 5-4 widths of key1 / key2 (0, 1, 2, 4 bytes),
//              bit 3 auxId, bit 2 imageId, bits 1-0 length width (1, 2, 4, 8)
//   key1, key2, auxId, imageId, [major, minor], bodyLength
// A body length of all ones runs to the end of the file.
//
// This file holds the packet descriptor and the packet classes; the lazy
// database that indexes a file is OG3PacketDB.h.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVStatus.h"
#include "waveletcodec/og3/OG3ImageInfo.h"

namespace Corvane {

enum : int32_t {
  OG3_PACKET_OPAQUE = 0,
  OG3_PACKET_HEADER = 1,
  OG3_PACKET_METADATA = 2,
  OG3_PACKET_PLANESET = 4,
  OG3_PACKET_SECURITY = 5,
  OG3_PACKET_OG2 = 7,
};

// Metadata packet keys: key1 the metadata kind, key2 the index.
enum : uint32_t {
  OG3_METADATA_CLASSICAL = 1,  // the image's metadata database, classical block
  OG3_METADATA_GEOPIXEL = 3,   // OG3GeoPixelRecord
};

constexpr uint64_t OG3_LENGTH_TO_END = 0xFFFFFFFFFFFFFFFFull;

// Stream helpers shared by the packet and plane code.
// Bytes from the current position to the end; -1 when unknown.
int64_t og3BytesLeft(CVIOStreamInf& stream);

// ---------------------------------------------------------------------------
// Descriptors
// ---------------------------------------------------------------------------

class DBObjectType {
 public:
  virtual ~DBObjectType() {}
  virtual DBObjectType* clone() const = 0;
  virtual bool matches(const DBObjectType& other) const = 0;
  virtual CV_STATUS readHeader(CVIOBigEndianReader& r, uint64_t& bodyLength) = 0;
  virtual CV_STATUS patchLength(CVIOBigEndianWriter& w, int64_t lengthPos, uint64_t length) = 0;
  virtual CV_STATUS writeHeader(CVIOBigEndianWriter& w, int64_t& lengthPos) = 0;
};

class OG3PacketType : public DBObjectType {
 public:
  static constexpr int32_t ANY = -1;

  OG3PacketType() {}
  OG3PacketType(int32_t kind_, uint32_t key1_, uint32_t key2_, int32_t imageId_)
      : kind(kind_), key1(key1_), key2(key2_), imageId(imageId_) {}

  DBObjectType* clone() const override;
  // kind, key1, key2 and imageId each equal or -1 on either side.
  bool matches(const DBObjectType& other) const override;
  // 2001 short read or negative position; 2006 when a forbidden kind bit is
  // set (after the whole header has been read).
  CV_STATUS readHeader(CVIOBigEndianReader& r, uint64_t& bodyLength) override;
  CV_STATUS patchLength(CVIOBigEndianWriter& w, int64_t lengthPos, uint64_t length) override;
  // Smallest key widths, ids only when non-zero, an 8-byte length placeholder.
  CV_STATUS writeHeader(CVIOBigEndianWriter& w, int64_t& lengthPos) override;
  // The length writeHeader produces.
  int64_t headerLength() const;

  int32_t kind = 0;
  uint32_t key1 = 0;
  uint32_t key2 = 0;
  int32_t imageId = 0;
  uint32_t auxId = 0;
  uint8_t majorVersion = 0;
  uint8_t minorVersion = 0;
  bool positionKnown = false;
  int64_t position = 0;
  int64_t storedHeaderLength = 0;  // as read
};

// ---------------------------------------------------------------------------
// Stored objects
// ---------------------------------------------------------------------------

class DBObject {
 public:
  explicit DBObject(DBObjectType* type) : m_type(type) {}
  virtual ~DBObject() { delete m_type; }
  DBObject(const DBObject&) = delete;
  DBObject& operator=(const DBObject&) = delete;

  virtual bool compare(const DBObject& other) const { return m_type->matches(*other.m_type); }
  virtual DBObject* clone() const = 0;
  // Positioned at the body's first byte.
  virtual CV_STATUS readBody(CVIOBigEndianReader& r, uint64_t bodyLength) = 0;
  virtual CV_STATUS writeBody(CVIOBigEndianWriter& w) = 0;

  DBObjectType* type() const { return m_type; }

 protected:
  DBObjectType* m_type;
};

class OG3Packet : public DBObject {
 public:
  explicit OG3Packet(OG3PacketType* type) : DBObject(type) {}
  virtual bool isEqual(const OG3Packet& other) const = 0;
  OG3PacketType& descriptor() const { return *static_cast<OG3PacketType*>(m_type); }
  int32_t kind() const { return descriptor().kind; }
};

// Kind 0: the body bytes as read.
class OG3UnknownPacket : public OG3Packet {
 public:
  using OG3Packet::OG3Packet;
  DBObject* clone() const override;
  CV_STATUS readBody(CVIOBigEndianReader& r, uint64_t bodyLength) override;
  CV_STATUS writeBody(CVIOBigEndianWriter&) override { return CV_OG3_INTERNAL; }
  bool isEqual(const OG3Packet& other) const override;
  std::vector<uint8_t> data;
};

// Kind 1: the image header.
class OG3HeaderPacket : public OG3Packet {
 public:
  static constexpr uint64_t DEFAULT_FLAGS = 0x6;
  static constexpr uint64_t FLAG_DISTORTION = 1ull << 2;
  static constexpr uint64_t FLAG_LOCKED = 1ull << 3;
  static constexpr uint64_t FLAG_KEY_BIT4 = 1ull << 4;
  static constexpr uint64_t FLAG_KEY_BIT5 = 1ull << 5;
  static constexpr uint64_t FLAG_EXTRACT = 1ull << 15;
  static constexpr uint64_t FLAG_BIT17 = 1ull << 17;
  static constexpr uint64_t FORBIDDEN_FLAGS = ~((1ull << 1) | (1ull << 2) | (1ull << 3) | (1ull << 4) |
                                                (1ull << 5) | (1ull << 7) | (1ull << 15) | (1ull << 16) |
                                                (1ull << 17));
  static constexpr uint32_t FIXED_SIZE = 40;
  static constexpr uint32_t EXTRACT_SIZE = 17;

  using OG3Packet::OG3Packet;
  DBObject* clone() const override;
  // 2001 non-zero version bytes, short read or format code outside 1-5;
  // 2005 geometry the image record cannot hold; 2006 forbidden flag bits.
  CV_STATUS readBody(CVIOBigEndianReader& r, uint64_t bodyLength) override;
  CV_STATUS writeBody(CVIOBigEndianWriter& w) override;
  bool isEqual(const OG3Packet& other) const override;

  // Sets the image record and the flag bits that follow from it (distortion
  // words, lock and key-index width, extract).
  void setImageInfo(const OG3ImageInfo& info);

  uint64_t flags = DEFAULT_FLAGS;
  uint8_t bit17Byte = 0;
  std::unique_ptr<OG3ImageInfo> info;
};

// Kind 2: one metadata block (uint32 n, n bytes).
class OG3MetadataPacket : public OG3Packet {
 public:
  using OG3Packet::OG3Packet;
  DBObject* clone() const override;
  // 2001 short read; 2005 when n does not fit the packet.
  CV_STATUS readBody(CVIOBigEndianReader& r, uint64_t bodyLength) override;
  CV_STATUS writeBody(CVIOBigEndianWriter& w) override;
  bool isEqual(const OG3Packet& other) const override;
  std::vector<uint8_t> data;
};

// Kind 4: planeset preamble; the plane data stays in the file.
class OG3PlanesetPacket : public OG3Packet {
 public:
  static constexpr uint32_t PREAMBLE_SIZE = 10;
  using OG3Packet::OG3Packet;
  DBObject* clone() const override;
  // 2006 for a version other than 0.0 or 0.1 (before reading), 2001 short
  // read, 2005 a body shorter than the preamble.
  CV_STATUS readBody(CVIOBigEndianReader& r, uint64_t bodyLength) override;
  CV_STATUS writeBody(CVIOBigEndianWriter&) override { return CV_OG3_INTERNAL; }
  virtual CV_STATUS writePlaneData(CVIOBigEndianWriter&, int64_t) { return CV_OG3_INTERNAL; }
  bool isEqual(const OG3Packet& other) const override;
  bool currentForm() const { return descriptor().minorVersion == 1; }

  int32_t ordering = 0;
  int32_t layout = 5;
  uint64_t chunkCount = 0;
  int64_t planeDataPos = 0;
  int64_t bodyEnd = 0;  // first byte after the body
};

// Kind 5: the lock of a locked image. A body read from a file is kept raw
// and written back unchanged; a packet made for writing writes its lock.
class CVLock;

class OG3SecurityPacket : public OG3Packet {
 public:
  using OG3Packet::OG3Packet;
  ~OG3SecurityPacket() override;
  DBObject* clone() const override;
  // 2001 short read; 2005 unknown lock kind, malformed key records or a lock
  // that cannot be prepared for unlocking.
  CV_STATUS readBody(CVIOBigEndianReader& r, uint64_t bodyLength) override;
  // The kept body, or the two leading bytes, the lock kind and the lock.
  CV_STATUS writeBody(CVIOBigEndianWriter& w) override;
  bool isEqual(const OG3Packet& other) const override;
  // Parses raw into a new lock of the stored kind, prepared for unlocking.
  CV_STATUS parse();
  // Prepares lock for locking (which asks its provider for every key unless
  // its provider type is 5) and, when that succeeds, makes it the packet's
  // lock, deleted with the packet when owns is set. False when preparing
  // fails (the packet keeps its old lock).
  bool attachLock(CVLock* lock, bool owns);
  CVLock* lock() const { return m_lock; }

  std::vector<uint8_t> raw;
  uint8_t lead[2] = {1, 1};
  uint8_t lockKind = 0;  // 1 image, 2 scale, 3 scene

 private:
  void dropLock();
  CVLock* m_lock = nullptr;
  bool m_ownsLock = false;
};

// Kind 7: a whole generation-2 file; only its extent is recorded.
class OG3OG2Packet : public OG3Packet {
 public:
  using OG3Packet::OG3Packet;
  DBObject* clone() const override;
  CV_STATUS readBody(CVIOBigEndianReader& r, uint64_t bodyLength) override;
  CV_STATUS writeBody(CVIOBigEndianWriter&) override { return CV_OG3_INTERNAL; }
  bool isEqual(const OG3Packet& other) const override;
  int64_t start = 0;
  int64_t end = 0;
};

// A new packet of the descriptor's kind holding a clone of it; null for a
// kind without a class or when out of memory.
OG3Packet* newOG3Packet(const OG3PacketType& type);

}  // namespace Corvane
