// Extract messages of a generation-2 image, and the extractor core that
// builds them from the image database.
//
// A client first gets an image-info message (image properties, selected
// metadata, the block grid of every sub-band), then asks per sub-band for the
// band headers of some blocks and for some tiles of some blocks, and gets
// them in a block reply. A message is a sequence of sections, each the byte
// 0xFF, a type byte and a body (all numbers big-endian):
//
//   1  Header      u32 7, "pintle\0", byte 3, u32 0
//   2  Trailer     -
//   3  ImgProps    width, height, bandCount, levelCount, u32 3 + version
//                  bytes, u32 L + 1, L + 1 pairs (tileWidth, tileHeight)
//   4  Metadata    u32 record count, records
//   5  Subband     number, ditherX, ditherY, colCount + widths,
//                  rowCount + heights
//   6  Index       sub-band number of the sections that follow
//   7  Index       block whose band headers the receiver holds
//   8  BlksNeed    value: sub-band; list: blocks whose headers are needed
//   9  BlksNeed    value: block; list: tiles needed from it
//   10 BigBlkData  block, absent byte, per band: empty byte, u32 16, counts,
//                  u32 S, symbols, step (counts and symbols enciphered)
//   11 RecData     tile, per band: u32 n, n bytes (the tile and 2 more)
//
// Block numbers are grid cells of the sub-band: row x colCount + column.
// BlksNeed lists travel as inclusive runs (first, last), each entry in the
// narrowest of 1, 2 or 4 bytes that holds the larger of the entry count and
// the largest entry.
//
// Everything read from a message is checked before it sizes an allocation:
// lists, texts and byte runs grow only as their bytes arrive, and a run list
// that would expand beyond OG2_MSG_MAX_LIST numbers is refused (32015).
// Requests that name a sub-band, a block cell or a tile the image does not
// have are refused (32002) instead of being read out of bounds.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "waveletcodec/og2/OG2Types.h"

namespace Corvane {

class Encryption;
class OG2DBInfo;

constexpr uint32_t OG2_MSG_MAX_LIST = 1u << 22;

enum OG2MsgType : uint8_t {
  OG2MSG_HEADER = 1,
  OG2MSG_TRAILER = 2,
  OG2MSG_IMGPROPS = 3,
  OG2MSG_METADATA = 4,
  OG2MSG_SUBBAND = 5,
  OG2MSG_SUBBAND_INDEX = 6,
  OG2MSG_BLOCK_INDEX = 7,
  OG2MSG_BLOCKS_NEEDED = 8,
  OG2MSG_TILES_NEEDED = 9,
  OG2MSG_BIGBLKDATA = 10,
  OG2MSG_RECDATA = 11,
};

class OG2MsgSec {
 public:
  virtual ~OG2MsgSec() {}
  virtual uint8_t type() const = 0;
  // Bytes the section takes when written; -1 when it cannot be written.
  virtual int64_t size() const;
  // 0xFF, the type byte and the body; false on a short write or content the
  // format cannot carry.
  virtual bool write(CVIOStreamInf& stream) const = 0;
  // The body (after 0xFF and the type byte). False on a short read; throws
  // CVUtilException(32015) for content out of range.
  virtual bool read(CVIOStreamInf& stream) = 0;

 protected:
  bool writeMark(CVIOBigEndianWriter& w) const { return w.writeUint8(0xFF) && w.writeUint8(type()); }
};

class OG2MsgHeader : public OG2MsgSec {
 public:
  uint8_t version = 3;
  uint32_t value = 0;
  uint8_t type() const override { return OG2MSG_HEADER; }
  int64_t size() const override { return 18; }
  bool write(CVIOStreamInf& stream) const override;
  bool read(CVIOStreamInf& stream) override;  // throws 32014 unless "pintle"
};

class OG2MsgTrailer : public OG2MsgSec {
 public:
  uint8_t type() const override { return OG2MSG_TRAILER; }
  int64_t size() const override { return 2; }
  bool write(CVIOStreamInf& stream) const override;
  bool read(CVIOStreamInf&) override { return true; }
};

class OG2MsgImgProps : public OG2MsgSec {
 public:
  uint32_t width = 0, height = 0, bandCount = 0, levelCount = 0;
  uint8_t version[3] = {0, 0, 0};
  std::vector<uint32_t> tileSizes;  // levelCount + 1 pairs, width then height
  uint32_t* bandCountOut = nullptr;  // read stores bandCount here
  uint8_t type() const override { return OG2MSG_IMGPROPS; }
  int64_t size() const override { return 37 + 8 * (int64_t)levelCount; }
  bool write(CVIOStreamInf& stream) const override;
  bool read(CVIOStreamInf& stream) override;
};

class OG2MsgMetadata : public OG2MsgSec {
 public:
  CVIMetadataDatabase database;
  uint8_t type() const override { return OG2MSG_METADATA; }
  bool write(CVIOStreamInf& stream) const override;
  bool read(CVIOStreamInf& stream) override;
};

// Whether a record can travel in a Metadata section: element types with a
// code (not the 64-bit integers), at most two dimensions, ASCII only as a
// scalar.
bool og2MsgCanCarry(const CVIMetadataRecord& record);

class OG2MsgSubband : public OG2MsgSec {
 public:
  uint32_t index = 0, ditherX = 0, ditherY = 0;
  std::vector<uint32_t> colWidths, rowHeights;
  uint8_t type() const override { return OG2MSG_SUBBAND; }
  int64_t size() const override { return 22 + 4 * ((int64_t)colWidths.size() + (int64_t)rowHeights.size()); }
  bool write(CVIOStreamInf& stream) const override;
  bool read(CVIOStreamInf& stream) override;
};

class OG2MsgIndex : public OG2MsgSec {
 public:
  // kind 1: sub-band index (type 6); kind 2: block index (type 7).
  explicit OG2MsgIndex(int kind = 1, uint32_t value = 0) : kind(kind), value(value) {}
  int kind;
  uint32_t value;
  uint8_t type() const override { return kind == 2 ? OG2MSG_BLOCK_INDEX : OG2MSG_SUBBAND_INDEX; }
  int64_t size() const override { return 6; }
  bool write(CVIOStreamInf& stream) const override;
  bool read(CVIOStreamInf& stream) override;
};

class OG2MsgBlksNeed : public OG2MsgSec {
 public:
  // kind 2: blocks of a sub-band (type 8); kind 1: tiles of a block (type 9).
  explicit OG2MsgBlksNeed(int kind = 2, uint32_t value = 0) : kind(kind), value(value) {}
  int kind;
  uint32_t value;
  std::vector<uint32_t> list;
  uint8_t type() const override { return kind == 1 ? OG2MSG_TILES_NEEDED : OG2MSG_BLOCKS_NEEDED; }
  bool write(CVIOStreamInf& stream) const override;
  bool read(CVIOStreamInf& stream) override;
};

class OG2MsgBigBlkData : public OG2MsgSec {
 public:
  struct Band {
    bool empty = true;
    uint8_t counts[16] = {};
    std::vector<uint8_t> symbols;
    float step = 0.0f;
  };
  explicit OG2MsgBigBlkData(uint32_t bandCount = 0) : bandCount(bandCount) {}
  uint32_t bandCount;  // records a read expects
  uint32_t block = 0;
  bool absent = true;
  std::vector<Band> bands;
  uint8_t type() const override { return OG2MSG_BIGBLKDATA; }
  bool write(CVIOStreamInf& stream) const override;
  bool read(CVIOStreamInf& stream) override;
};

class OG2MsgRecData : public OG2MsgSec {
 public:
  explicit OG2MsgRecData(uint32_t bandCount = 0) : bandCount(bandCount) {}
  uint32_t bandCount;
  uint32_t tile = 0;
  std::vector<std::vector<uint8_t>> bands;  // empty: no data
  uint8_t type() const override { return OG2MSG_RECDATA; }
  bool write(CVIOStreamInf& stream) const override;
  bool read(CVIOStreamInf& stream) override;
};

class OG2Msg {
 public:
  void add(std::unique_ptr<OG2MsgSec> section) { m_sections.push_back(std::move(section)); }
  const std::vector<std::unique_ptr<OG2MsgSec>>& sections() const { return m_sections; }
  void clear() { m_sections.clear(); }

  // Header, the sections while they fit maxBytes (-1: no limit), Trailer.
  // False on a failed write, or when a section cannot be written (it and the
  // sections after it are left out; the Trailer still ends the message).
  bool write(CVIOStreamInf& stream, int64_t maxBytes = -1) const;
  // Replaces the sections with those of the message at the stream's
  // position. False, with no sections kept, for anything but a complete
  // message; lastStatus() then tells why (32014, 32015, 32016, 32017, or
  // 32002 for a short read).
  bool read(CVIOStreamInf& stream);
  CV_STATUS lastStatus() const { return m_lastStatus; }

  // Bands of BigBlkData and RecData sections to read; set by an ImgProps
  // section read, or by the caller for a reply to an earlier info message.
  uint32_t bandCount() const { return m_bandCount; }
  void setBandCount(uint32_t n) { m_bandCount = n; }

 private:
  std::vector<std::unique_ptr<OG2MsgSec>> m_sections;
  uint32_t m_bandCount = 0;
  CV_STATUS m_lastStatus = CV_OK;
};

// What an extractor serves of one image: a copy of its metadata (with the
// image-property tags written in), its cipher, the database.
class OG2ExtractorCore {
 public:
  // brief leaves the second group of tags out of image-info messages. The
  // cipher and database are not owned.
  OG2ExtractorCore(const CVIMetadataDatabase& metadata, Encryption* encryption, bool brief, OG2DBInfo* db)
      : m_metadata(metadata), m_encryption(encryption), m_brief(brief), m_db(db) {}

  // The image-info message. The status of a failing database read, or
  // 32002 when the message cannot be built or written.
  CV_STATUS writeImageInfo(CVIOStreamInf& stream);
  // The block reply to the request at the request stream's position. 32002
  // for a request whose groups do not open with a type-8 section, that names
  // a sub-band, block cell or tile beyond the image, or when a read or the
  // write fails. An unreadable request is answered with an empty reply.
  CV_STATUS answerRequest(CVIOStreamInf& request, CVIOStreamInf& reply);

  const CVIMetadataDatabase& metadata() const { return m_metadata; }

 private:
  CVIMetadataDatabase m_metadata;
  Encryption* m_encryption;
  bool m_brief;
  OG2DBInfo* m_db;
};

}  // namespace Corvane
