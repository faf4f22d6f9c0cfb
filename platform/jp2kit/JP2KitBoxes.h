// JP2-family boxes read from a compressed source and written to a compressed
// target.
//
// A box is LBox (4 bytes), TBox (4 bytes), an XLBox (8 bytes) when LBox is 1,
// then its content; LBox 0 means the content runs to the end of what holds
// the box (the file, or the enclosing super-box). Every number is big-endian.
//
// Reading: an InputBox is opened at the start of a family, on the next box of
// its level, or on the first sub-box of an open box. Every length is checked
// before it is used: LBox 2..7, an XLBox below 16, and a box that would end
// past its super-box or past the source's known end make the open fail with
// an error text (hasError), distinct from running out of boxes. Reads never
// leave the box's content.
//
// Writing: an OutputBox writes a placeholder header when it opens and
// back-patches the length through CompressedTarget::startRewrite when it
// closes, so content of any size streams straight to the target, sub-boxes
// included. No box is written with LBox 0. A box that may exceed 4 GiB must
// be opened with the 16-byte header; otherwise close refuses it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/jp2kit/JP2KitStreams.h"

namespace Corvane {
namespace jp2kit {

// Four characters as the big-endian code a box header holds.
constexpr uint32_t fourCC(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

enum : uint32_t {
  BOX_SIGNATURE = fourCC("jP  "),
  BOX_FILE_TYPE = fourCC("ftyp"),
  BOX_READER_REQUIREMENTS = fourCC("rreq"),
  BOX_HEADER = fourCC("jp2h"),
  BOX_IMAGE_HEADER = fourCC("ihdr"),
  BOX_BITS_PER_COMPONENT = fourCC("bpcc"),
  BOX_COLOUR = fourCC("colr"),
  BOX_PALETTE = fourCC("pclr"),
  BOX_COMPONENT_MAPPING = fourCC("cmap"),
  BOX_CHANNEL_DEFINITION = fourCC("cdef"),
  BOX_RESOLUTION = fourCC("res "),
  BOX_CODESTREAM = fourCC("jp2c"),
  BOX_CODESTREAM_HEADER = fourCC("jpch"),
  BOX_LAYER_HEADER = fourCC("jplh"),
  BOX_COLOUR_GROUP = fourCC("cgrp"),
  BOX_ASSOCIATION = fourCC("asoc"),
  BOX_LABEL = fourCC("lbl "),
  BOX_NUMBER_LIST = fourCC("nlst"),
  BOX_XML = fourCC("xml "),
  BOX_UUID = fourCC("uuid"),
  BOX_PLACEHOLDER = fourCC("phld"),
};

// The content of the signature box.
constexpr uint32_t SIGNATURE_CONTENT = 0x0D0A870Au;

// Big-endian numbers in byte arrays.
inline uint16_t getBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t getBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t getBE64(const uint8_t* p) { return (uint64_t(getBE32(p)) << 32) | getBE32(p + 4); }
inline void putBE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void putBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline void putBE64(uint8_t* p, uint64_t v) {
  putBE32(p, uint32_t(v >> 32));
  putBE32(p + 4, uint32_t(v));
}

// The type as four printable characters ("????" bytes outside 0x20-0x7E
// become '.').
std::string boxTypeName(uint32_t type);

// A JP2-family file on a compressed source; boxes read through it.
class FamilySource {
 public:
  FamilySource() {}
  FamilySource(const FamilySource&) = delete;
  FamilySource& operator=(const FamilySource&) = delete;

  // The family starts at position 0 of the source (not owned).
  bool open(CompressedSource* source);
  void close() { m_source = nullptr; }
  bool exists() const { return m_source != nullptr; }
  CompressedSource* getSource() const { return m_source; }
  // The source's length, -1 when unknown.
  int64_t getLength() const { return m_source ? m_source->getLength() : -1; }
  // Up to count bytes at an absolute position; the number read.
  int64_t readAt(int64_t position, uint8_t* buffer, int64_t count);

 private:
  CompressedSource* m_source = nullptr;
};

class InputBox {
 public:
  InputBox() {}
  ~InputBox() { close(); }
  InputBox(const InputBox&) = delete;
  InputBox& operator=(const InputBox&) = delete;

  // The first box of the family. False at the end of the boxes, or for a
  // malformed header (hasError).
  bool open(FamilySource* family);
  // The top-level box whose header starts at position.
  bool openAt(FamilySource* family, int64_t position);
  // The first sub-box of an open box, which stays open meanwhile.
  bool open(InputBox* parent);
  // Closes this box (if open) and opens the one after it on the same level.
  bool openNext();
  // Always true; the box remembers where the next one starts.
  bool close();

  bool exists() const { return m_open; }
  uint32_t getBoxType() const { return m_type; }
  // Absolute position of the header; its length (8 or 16).
  int64_t getLocator() const { return m_locator; }
  int32_t getHeaderLength() const { return m_headerLength; }
  // Absolute position of the content.
  int64_t getContentStart() const { return m_locator + m_headerLength; }
  // Content bytes, -1 when the box runs to an end nobody knows.
  int64_t getContentLength() const { return m_contentLength; }
  // Bytes left after the read position, -1 when unknown.
  int64_t getRemainingBytes() const { return m_contentLength < 0 ? -1 : m_contentLength - m_position; }
  int64_t getPosition() const { return m_position; }
  // Moves the read position within the content; false past its end.
  bool seek(int64_t offset);

  // Up to count content bytes; the number read.
  int64_t read(uint8_t* buffer, int64_t count);
  // Big-endian numbers; false when the content holds too few bytes.
  bool read(uint8_t& value);
  bool read(uint16_t& value);
  bool read(uint32_t& value);
  bool read(uint64_t& value);

  bool hasError() const { return !m_error.empty(); }
  const std::string& getError() const { return m_error; }

 private:
  // Opens the box at position within [start, end) (end -1: unknown).
  bool openBox(int64_t position, int64_t end);
  bool fail(const std::string& text);

  FamilySource* m_family = nullptr;
  InputBox* m_parent = nullptr;
  int64_t m_levelEnd = -1;    // end of what holds the box, -1 unknown
  int64_t m_next = -1;        // where the next box on this level starts, -1 none
  int64_t m_locator = 0;
  int64_t m_contentLength = 0;
  int64_t m_position = 0;
  int32_t m_headerLength = 0;
  uint32_t m_type = 0;
  bool m_open = false;
  std::string m_error;
};

// A JP2-family file written to a compressed target.
class FamilyTarget {
 public:
  FamilyTarget() {}
  FamilyTarget(const FamilyTarget&) = delete;
  FamilyTarget& operator=(const FamilyTarget&) = delete;

  bool open(CompressedTarget* target);
  void close() { m_target = nullptr; }
  bool exists() const { return m_target != nullptr; }
  CompressedTarget* getTarget() const { return m_target; }

 private:
  CompressedTarget* m_target = nullptr;
};

class OutputBox {
 public:
  OutputBox() {}
  // An open box is closed (and its length written).
  ~OutputBox() { close(); }
  OutputBox(const OutputBox&) = delete;
  OutputBox& operator=(const OutputBox&) = delete;

  // A top-level box; with extendedHeader the 16-byte header is used so that
  // the content may exceed 4 GiB.
  bool open(FamilyTarget* family, uint32_t type, bool extendedHeader = false);
  // A box inside an open parent; the parent takes no writes of its own until
  // this one is closed.
  bool open(OutputBox* parent, uint32_t type, bool extendedHeader = false);
  // Closes this box and opens a new one of the given type on the same level.
  bool openNext(uint32_t type, bool extendedHeader = false);
  // Writes the length into the header; false when that fails or the content
  // does not fit the header.
  bool close();

  bool exists() const { return m_open; }
  uint32_t getBoxType() const { return m_type; }
  int64_t getContentLength() const { return m_contentLength; }
  // The target the box writes to (null when it never opened); a writer that
  // must rewrite bytes of its own content goes through it.
  CompressedTarget* getTarget() const { return m_family != nullptr ? m_family->getTarget() : nullptr; }

  bool write(const uint8_t* data, int64_t count);
  bool write(uint8_t value) { return write(&value, 1); }
  bool write(uint16_t value);
  bool write(uint32_t value);
  bool write(uint64_t value);

 private:
  bool start(uint32_t type, bool extendedHeader);
  // Sends bytes to the target and counts them in this box and its parents.
  bool emit(const uint8_t* data, int64_t count);

  FamilyTarget* m_family = nullptr;
  OutputBox* m_parent = nullptr;
  OutputBox* m_openChild = nullptr;
  uint32_t m_type = 0;
  int32_t m_headerLength = 0;
  int64_t m_contentLength = 0;
  bool m_open = false;
};

}  // namespace jp2kit
}  // namespace Corvane
