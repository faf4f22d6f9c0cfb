// The content of the world-file uuid box: the magic "OVWF", a version word,
// eight flag bytes, a list of chunks and an end marker. Unlike the rest of a
// JP2 file, every integer and double in it is little-endian.
//
//   0   4  "OVWF"
//   4   2  version word W: major W >> 12, minor (W >> 8) & 0xF, revision W & 0xFF
//   6   8  flags (bit n-1 of the little-endian 64-bit value is flag n)
//  14  16  only in version 1.0.50: 16 bytes the reader skips (kept as they are)
//  14/30 1 chunk count N, then one spare byte
//  16/32   N chunks: type (1), subtype (1), data length L (4), L data bytes
//  end  6  FF 00 00 00 00 00
//
// Chunk type 0 is the georeferencing: six doubles, x resolution, x rotation,
// y rotation, y resolution, upper-left x, upper-left y, each as the image's
// geo coordinates hold it (the y resolution is negative for a north-up
// image; readers take it as stored). Types 1 (user data) and 2 (a command
// line) are kept byte for byte; other types are skipped and reported.
//
// parse checks every chunk length against the bytes handed in before it
// reads the chunk, so a corrupt box never reads past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Corvane {

class MDChunk {
 public:
  enum : uint8_t { TYPE_GEO = 0, TYPE_USER = 1, TYPE_COMMAND_LINE = 2 };
  static constexpr size_t kHeaderBytes = 6;

  MDChunk(uint8_t type, uint8_t subtype) : m_type(type), m_subtype(subtype) {}
  virtual ~MDChunk() {}
  MDChunk(const MDChunk&) = delete;
  MDChunk& operator=(const MDChunk&) = delete;

  // bytes start at the chunk's type byte; length is what is there from it.
  // False when the chunk runs past length or its data does not suit it.
  virtual bool parse(const uint8_t* bytes, size_t length);
  // Appends header and data; false when the data is 4 GiB or more.
  virtual bool serialize(std::vector<uint8_t>& out) const;
  virtual bool isValid() const { return true; }

  uint8_t getType() const { return m_type; }
  uint8_t getSubtype() const { return m_subtype; }
  virtual uint32_t getDataLength() const { return uint32_t(m_data.size()); }
  const std::vector<uint8_t>& getData() const { return m_data; }
  void setData(const uint8_t* data, size_t length) { m_data.assign(data, data + length); }

 protected:
  uint8_t m_type;
  uint8_t m_subtype;
  std::vector<uint8_t> m_data;
};

class GeoMDChunk : public MDChunk {
 public:
  static constexpr uint32_t kDataBytes = 48;
  // Subtype 1, the six values zero or given.
  GeoMDChunk() : MDChunk(TYPE_GEO, 1) {}
  GeoMDChunk(double xResolution, double xRotation, double yRotation, double yResolution, double x, double y);
  // Refuses any data length other than 48.
  bool parse(const uint8_t* bytes, size_t length) override;
  bool serialize(std::vector<uint8_t>& out) const override;
  uint32_t getDataLength() const override { return kDataBytes; }

  double getXResolution() const { return m_values[0]; }
  double getXRotation() const { return m_values[1]; }
  double getYRotation() const { return m_values[2]; }
  double getYResolution() const { return m_values[3]; }
  double getX() const { return m_values[4]; }
  double getY() const { return m_values[5]; }

 private:
  double m_values[6] = {};
};

class UserMDChunk : public MDChunk {
 public:
  explicit UserMDChunk(uint8_t subtype = 0) : MDChunk(TYPE_USER, subtype) {}
};

class CmdLineMDChunk : public MDChunk {
 public:
  explicit CmdLineMDChunk(uint8_t subtype = 0) : MDChunk(TYPE_COMMAND_LINE, subtype) {}
};

class WorldFileBox {
 public:
  enum ParseResult : int32_t {
    PARSE_NOT_WORLD_FILE = -1,  // no magic, or out of memory
    PARSE_OK = 0,
    PARSE_UNKNOWN_CHUNK = 1,    // parsed, but a chunk of another type was skipped
    PARSE_BAD_LENGTH = 2,       // a length that does not fit the box
  };
  static constexpr uint16_t kVersionWithReserve = 0x1032;  // 1.0.50

  // Version 1.4.7, flag 1 set, spare byte 0, no chunks.
  WorldFileBox() {}
  WorldFileBox(const WorldFileBox&) = delete;
  WorldFileBox& operator=(const WorldFileBox&) = delete;

  int32_t parse(const uint8_t* bytes, size_t length);
  // The whole content; false for more than 255 chunks or a chunk that does
  // not serialise.
  bool serialize(std::vector<uint8_t>& out) const;
  // What serialize gives: header, chunks and end marker.
  size_t getSerializedSize() const;

  uint16_t getVersionWord() const { return m_version; }
  void setVersion(uint8_t major, uint8_t minor, uint8_t revision) {
    m_version = uint16_t(((major & 0xF) << 12) | ((minor & 0xF) << 8) | revision);
  }
  uint8_t getMajor() const { return uint8_t(m_version >> 12); }
  uint8_t getMinor() const { return uint8_t((m_version >> 8) & 0xF); }
  uint8_t getRevision() const { return uint8_t(m_version & 0xFF); }
  uint64_t getFlags() const { return m_flags; }
  void setFlags(uint64_t flags) { m_flags = flags; }
  // Flag n (1 to 64) is bit n - 1.
  bool hasFlag(int n) const { return n >= 1 && n <= 64 && ((m_flags >> (n - 1)) & 1) != 0; }
  void setFlag(int n, bool on);
  uint8_t getSpare() const { return m_spare; }
  void setSpare(uint8_t spare) { m_spare = spare; }

  // Takes ownership.
  void addChunk(std::unique_ptr<MDChunk> chunk) { m_chunks.push_back(std::move(chunk)); }
  size_t getChunkCount() const { return m_chunks.size(); }
  const MDChunk* getChunk(size_t i) const { return i < m_chunks.size() ? m_chunks[i].get() : nullptr; }
  // The first georeferencing chunk, or null.
  const GeoMDChunk* findGeoChunk() const;
  bool hasUnknownChunk() const { return m_unknownChunk; }

 private:
  uint16_t m_version = 0x1407;
  uint64_t m_flags = 1;
  uint8_t m_reserve[16] = {};  // the version 1.0.50 bytes
  uint8_t m_spare = 0;
  bool m_unknownChunk = false;
  std::vector<std::unique_ptr<MDChunk>> m_chunks;
};

}  // namespace Corvane
