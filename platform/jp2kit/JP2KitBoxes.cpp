/*
 * Reads and writes the nested boxes of a JP2-family file. On the input side openBox parses and
 * checks one header and works out where the next box starts; the open methods differ only in the
 * position and level end they pass it, and content reads go through the family by absolute
 * position. On the output side start emits a provisional header, write appends content, and close
 * goes back to fill in the length. Byte counts travel up the parent chain, so sub-boxes must close
 * before the box that holds them.
 */
#include "platform/jp2kit/JP2KitBoxes.h"

#include <algorithm>
#include <limits>

namespace Corvane {
namespace jp2kit {

std::string boxTypeName(uint32_t type) {
  std::string s(4, '.');
  for (int i = 0; i < 4; ++i) {
    const char c = char((type >> (24 - 8 * i)) & 0xFF);
    // Type 0x6A50201A gives "jP .": the last byte, 0x1A, is below 0x20 and keeps its dot. Bytes
    // from 0x80 up fail the test whether char is signed or not.
    if (c >= 0x20 && c <= 0x7E) s[size_t(i)] = c;
  }
  return s;
}

// ---------------------------------------------------------------- family source

bool FamilySource::open(CompressedSource* source) {
  m_source = source;
  return source != nullptr;
}

int64_t FamilySource::readAt(int64_t position, uint8_t* buffer, int64_t count) {
  if (m_source == nullptr || position < 0 || count <= 0) return 0;
  // Seeks only when the source is elsewhere, so reading straight through needs no seek.
  if (m_source->getPosition() != position && !m_source->seek(position)) return 0;
  int64_t done = 0;
  while (done < count) {
    // The source counts in int32_t, so larger requests go out in pieces.
    const int32_t piece = int32_t(std::min<int64_t>(count - done, std::numeric_limits<int32_t>::max()));
    const int32_t got = m_source->read(buffer + done, piece);
    if (got <= 0) break;
    done += got;
    if (got < piece) break;
  }
  return done;
}

// ---------------------------------------------------------------- input box

bool InputBox::fail(const std::string& text) {
  m_open = false;
  // With no next position, openNext returns false after a failure instead of resuming from a
  // header that was not accepted.
  m_next = -1;
  m_error = text;
  return false;
}

bool InputBox::open(FamilySource* family) { return openAt(family, 0); }

bool InputBox::openAt(FamilySource* family, int64_t position) {
  close();
  m_error.clear();
  m_family = family;
  m_parent = nullptr;
  if (family == nullptr || !family->exists()) return fail("no family source");
  m_levelEnd = family->getLength();
  return openBox(position, m_levelEnd);
}

bool InputBox::open(InputBox* parent) {
  close();
  m_error.clear();
  if (parent == nullptr || !parent->m_open) return fail("no open super-box");
  m_family = parent->m_family;
  m_parent = parent;
  // A super-box of unknown length passes -1 on, which turns off the end checks for its sub-boxes.
  m_levelEnd = parent->m_contentLength < 0 ? -1 : parent->getContentStart() + parent->m_contentLength;
  return openBox(parent->getContentStart(), m_levelEnd);
}

bool InputBox::openNext() {
  close();
  m_error.clear();
  if (m_family == nullptr || m_next < 0) return false;
  // A sub-box's siblings can be reached only while the super-box is open. At top level m_parent is
  // null and the test is skipped.
  if (m_parent != nullptr && !m_parent->m_open) return fail("super-box closed");
  return openBox(m_next, m_levelEnd);
}

bool InputBox::close() {
  m_open = false;
  return true;
}

bool InputBox::openBox(int64_t position, int64_t end) {
  m_open = false;
  // Cleared before parsing, so a false return at the end of a level also makes later openNext
  // calls return false.
  m_next = -1;
  if (end >= 0 && position >= end) return false;  // the level holds no more boxes
  uint8_t h[16];
  const int64_t got = m_family->readAt(position, h, 8);
  if (got < 8) {
    // Inside a super-box every byte belongs to a box; a few stray bytes after
    // the last top-level box are not one.
    if (m_parent != nullptr && (end < 0 ? got > 0 : true)) return fail("truncated box header in super-box");
    return false;
  }
  const uint32_t lbox = getBE32(h);
  const uint32_t type = getBE32(h + 4);
  int32_t header = 8;
  int64_t content;
  if (lbox == 1) {
    if (m_family->readAt(position + 8, h + 8, 8) < 8) return fail("truncated extended box length");
    const uint64_t xl = getBE64(h + 8);
    if (xl < 16) return fail("extended box length below 16 in box " + boxTypeName(type));
    // Compared as unsigned before the cast, since a larger value would not fit the signed lengths
    // used from here on.
    if (xl > uint64_t(std::numeric_limits<int64_t>::max())) return fail("extended box length out of range");
    header = 16;
    content = int64_t(xl - 16);
  } else if (lbox == 0) {
    content = end < 0 ? -1 : end - position - 8;
    if (end >= 0 && content < 0) return fail("box header runs past its end");
  } else if (lbox < 8) {
    return fail("box length " + std::to_string(lbox) + " below 8 in box " + boxTypeName(type));
  } else {
    content = int64_t(lbox) - 8;
  }
  // Also catches a header that crosses the end: at position 100 with end 105, an LBox of 8 gives
  // content 0, which is greater than 105 - 100 - 8 = -3.
  if (end >= 0 && content > end - position - header)
    return fail("box " + boxTypeName(type) + " runs past the end of " +
                std::string(m_parent != nullptr ? "its super-box" : "the file"));
  // Without a known end nothing else bounds the sum for m_next. Subtracting from the maximum tests
  // it without overflowing.
  if (end < 0 && content >= 0 && position > std::numeric_limits<int64_t>::max() - header - content)
    return fail("box length out of range");
  m_locator = position;
  m_headerLength = header;
  m_contentLength = content;
  m_position = 0;
  m_type = type;
  m_next = content < 0 ? -1 : position + header + content;
  m_open = true;
  return true;
}

bool InputBox::seek(int64_t offset) {
  // An offset equal to the content length is accepted and leaves nothing to read.
  if (!m_open || offset < 0 || (m_contentLength >= 0 && offset > m_contentLength)) return false;
  m_position = offset;
  return true;
}

int64_t InputBox::read(uint8_t* buffer, int64_t count) {
  if (!m_open || buffer == nullptr || count <= 0) return 0;
  if (m_contentLength >= 0) count = std::min(count, m_contentLength - m_position);
  if (count <= 0) return 0;
  // The position is passed on each read because other boxes of the family, sub-boxes included,
  // move the same source.
  const int64_t got = m_family->readAt(getContentStart() + m_position, buffer, count);
  m_position += got;
  return got;
}

bool InputBox::read(uint8_t& value) { return read(&value, 1) == 1; }

bool InputBox::read(uint16_t& value) {
  uint8_t b[2];
  // On a short read value stays untouched, but the bytes that were read are consumed.
  if (read(b, 2) != 2) return false;
  value = getBE16(b);
  return true;
}

bool InputBox::read(uint32_t& value) {
  uint8_t b[4];
  if (read(b, 4) != 4) return false;
  value = getBE32(b);
  return true;
}

bool InputBox::read(uint64_t& value) {
  uint8_t b[8];
  if (read(b, 8) != 8) return false;
  value = getBE64(b);
  return true;
}

// ---------------------------------------------------------------- output side

bool FamilyTarget::open(CompressedTarget* target) {
  m_target = target;
  return target != nullptr;
}

bool OutputBox::open(FamilyTarget* family, uint32_t type, bool extendedHeader) {
  if (m_open || family == nullptr || !family->exists()) return false;
  m_family = family;
  m_parent = nullptr;
  return start(type, extendedHeader);
}

bool OutputBox::open(OutputBox* parent, uint32_t type, bool extendedHeader) {
  // One open child at a time keeps the bytes of siblings from interleaving in the target.
  if (m_open || parent == nullptr || !parent->m_open || parent->m_openChild != nullptr) return false;
  m_family = parent->m_family;
  m_parent = parent;
  parent->m_openChild = this;
  return start(type, extendedHeader);
}

bool OutputBox::openNext(uint32_t type, bool extendedHeader) {
  OutputBox* parent = m_parent;
  FamilyTarget* family = m_family;
  const bool closed = close();
  // The new box is opened even if closing the old one failed; the result is then still false.
  if (parent != nullptr) return open(parent, type, extendedHeader) && closed;
  return open(family, type, extendedHeader) && closed;
}

bool OutputBox::start(uint32_t type, bool extendedHeader) {
  m_type = type;
  m_headerLength = extendedHeader ? 16 : 8;
  m_contentLength = 0;
  m_open = true;
  uint8_t h[16] = {};
  putBE32(h, extendedHeader ? 1u : 0u);  // the length is written by close
  putBE32(h + 4, type);
  if (!emit(h, m_headerLength)) {
    m_open = false;
    // Unlinks the box that failed to open, or the parent would refuse further writes.
    if (m_parent != nullptr) m_parent->m_openChild = nullptr;
    return false;
  }
  return true;
}

bool OutputBox::emit(const uint8_t* data, int64_t count) {
  CompressedTarget* target = m_family != nullptr ? m_family->getTarget() : nullptr;
  if (target == nullptr) return false;
  int64_t done = 0;
  while (done < count) {
    const int32_t piece = int32_t(std::min<int64_t>(count - done, std::numeric_limits<int32_t>::max()));
    if (!target->write(data + done, piece)) return false;
    done += piece;
  }
  // Only the ancestors are counted here; write adds to the box's own content, so its header stays
  // out. A child with an 8-byte header and 10 content bytes adds 18 to its parent.
  for (OutputBox* p = m_parent; p != nullptr; p = p->m_parent) p->m_contentLength += count;
  return true;
}

bool OutputBox::write(const uint8_t* data, int64_t count) {
  if (!m_open || m_openChild != nullptr || count < 0 || (data == nullptr && count > 0)) return false;
  if (!emit(data, count)) return false;
  m_contentLength += count;
  return true;
}

bool OutputBox::write(uint16_t value) {
  uint8_t b[2];
  putBE16(b, value);
  return write(b, 2);
}

bool OutputBox::write(uint32_t value) {
  uint8_t b[4];
  putBE32(b, value);
  return write(b, 4);
}

bool OutputBox::write(uint64_t value) {
  uint8_t b[8];
  putBE64(b, value);
  return write(b, 8);
}

bool OutputBox::close() {
  if (!m_open) return true;
  bool ok = true;
  // The child's length must be written while its last byte is still the last one in the target.
  if (m_openChild != nullptr) ok = m_openChild->close();
  m_open = false;
  if (m_parent != nullptr) m_parent->m_openChild = nullptr;
  const int64_t total = m_headerLength + m_contentLength;
  uint8_t h[16];
  if (m_headerLength == 8) {
    // An 8-byte header therefore allows at most 4294967287 content bytes.
    if (total > int64_t(0xFFFFFFFFu)) return false;
    putBE32(h, uint32_t(total));
    putBE32(h + 4, m_type);
  } else {
    putBE32(h, 1);
    putBE32(h + 4, m_type);
    putBE64(h + 8, uint64_t(total));
  }
  CompressedTarget* target = m_family != nullptr ? m_family->getTarget() : nullptr;
  // The box reaches to the end of what has been written, so total is the distance back to its
  // header.
  if (target == nullptr || !target->startRewrite(total)) return false;
  ok = target->write(h, m_headerLength) && ok;
  // endRewrite comes first in the expression so that it runs even after a failed write.
  return target->endRewrite() && ok;
}

}  // namespace jp2kit
}  // namespace Corvane
