/*
 * Turns box objects into boxes of a JP2/JPX file and back. Writing goes through openOutput, which
 * opens a box on the file target or inside a parent box; an association passes its own open box
 * down as the parent, so that what it holds lands inside it. Reading fills a box's data from an
 * opened input box, while an association is put together from outside with setFirstBox and
 * addChild. File failures come back as status codes, but the setters throw CVUtilException when
 * memory runs out, so code that builds boxes has to catch it.
 */
#include "jpeg2000/boxes/JPXBox.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "jpeg2000/boxes/Jpeg2000Status.h"

namespace Corvane {

using namespace jp2kit;

namespace {

// The stream's own failure code, never 0.
CV_STATUS lastErrorOf(CVIOStreamInf& stream) {
  const CV_STATUS s = stream.getLastError();
  return s != CV_OK ? s : CV_FAILURE;
}

// Runs one container operation and turns its failure into the exception the component uses. A
// length beyond what the container can hold counts as running out of memory too.
template <class Assign>
void copyOrThrow(Assign assign) {
  try {
    assign();
  } catch (const std::bad_alloc&) {
    throw CVUtilException(CV_OUT_OF_MEMORY);
  } catch (const std::length_error&) {
    throw CVUtilException(CV_OUT_OF_MEMORY);
  }
}

// A box's whole content; the length must be known or the box end at the
// end of its source. 50952 past 2^31 - 1 bytes, 50006 on a short read.
CV_STATUS readWholeContent(InputBox& box, std::vector<uint8_t>& out) {
  // A negative count means that the box's length is not known, which selects the piecewise loop
  // below.
  const int64_t length = box.getRemainingBytes();
  if (length > int64_t(CVIODynamicMemStream::MAX_SIZE)) return CV_J2K_NOT_JPEG2000;
  try {
    if (length >= 0) {
      out.resize(size_t(length));
      if (box.read(out.data(), length) != length) return CV_IMG_FILE_READ;
      return CV_OK;
    }
    out.clear();
    uint8_t piece[65536];
    int64_t got;
    while ((got = box.read(piece, sizeof piece)) > 0) {
      // Tested before the insert, so that the vector does not grow past the limit even by one
      // piece.
      if (out.size() + size_t(got) > CVIODynamicMemStream::MAX_SIZE) return CV_J2K_NOT_JPEG2000;
      out.insert(out.end(), piece, piece + got);
    }
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  return CV_OK;
}

}  // namespace

// ---------------------------------------------------------------- base

CV_STATUS JPXBox::openOutput(OutputBox& out, FamilyTarget* target, OutputBox* parent, uint32_t type) {
  // With both given, target wins and parent is ignored.
  if (target == nullptr && parent == nullptr) return CV_UTIL_NULL_POINTER;
  const bool opened = target != nullptr ? out.open(target, type) : out.open(parent, type);
  return opened ? CV_STATUS(CV_OK) : CV_STATUS(CV_IMG_FILE_WRITE);
}

CV_STATUS JPXBox::writeBytes(FamilyTarget* target, OutputBox* parent, uint32_t type, const uint8_t* data,
                             size_t length) {
  OutputBox out;
  CV_STATUS s = openOutput(out, target, parent, type);
  if (s != CV_OK) return s;
  const bool wrote = out.write(data, int64_t(length));
  // close comes first in the condition so that it runs even after a failed write; with the
  // operands swapped, a failed write would skip it. The other write methods here keep the same
  // order.
  return out.close() && wrote ? CV_STATUS(CV_OK) : CV_STATUS(CV_IMG_FILE_WRITE);
}

bool JPXBoxList::append(JPXBox* box) {
  if (box == nullptr) return false;
  try {
    m_boxes.emplace_back(box);
  } catch (const std::bad_alloc&) {
    // When the vector cannot grow, no unique_ptr has taken the box yet, so it has to be deleted by
    // hand to keep the promise that append takes ownership.
    delete box;
    throw CVUtilException(CV_OUT_OF_MEMORY);
  }
  return true;
}

// ---------------------------------------------------------------- XML

void JPXBoxXML::setData(const uint8_t* data, size_t length) {
  // Null data gives an empty range whatever the length says, so the content is then cleared.
  copyOrThrow([&] { m_data.assign(data, data + (data != nullptr ? length : 0)); });
}

void JPXBoxXML::setText(const char* text) {
  setData(reinterpret_cast<const uint8_t*>(text), text != nullptr ? std::strlen(text) : 0);
}

CV_STATUS JPXBoxXML::write(FamilyTarget* target, OutputBox* parent) {
  return writeBytes(target, parent, BOX_XML, m_data.data(), m_data.size());
}

CV_STATUS JPXBoxXML::read(InputBox& box) { return readWholeContent(box, m_data); }

// ---------------------------------------------------------------- uuid

void JPXBoxUUID::setId(const uint8_t id[16]) {
  // A null id takes the id away; write then puts out the data alone, which has to begin with the
  // 16 id bytes itself.
  m_hasId = id != nullptr;
  if (m_hasId) std::memcpy(m_id, id, 16);
}

void JPXBoxUUID::setData(const uint8_t* data, size_t length) {
  copyOrThrow([&] { m_data.assign(data, data + (data != nullptr ? length : 0)); });
}

CV_STATUS JPXBoxUUID::write(FamilyTarget* target, OutputBox* parent) {
  OutputBox out;
  CV_STATUS s = openOutput(out, target, parent, BOX_UUID);
  if (s != CV_OK) return s;
  bool wrote = !m_hasId || out.write(m_id, 16);
  wrote = wrote && out.write(m_data.data(), int64_t(m_data.size()));
  return out.close() && wrote ? CV_STATUS(CV_OK) : CV_STATUS(CV_IMG_FILE_WRITE);
}

CV_STATUS JPXBoxUUID::read(InputBox& box) {
  // The id stays in the data, so an id left from an earlier setId must be dropped or write would
  // put out two. A box of 20 content bytes is read as 20 data bytes and written as 20; with the
  // old id kept it would become 36.
  m_hasId = false;
  return readWholeContent(box, m_data);
}

// ---------------------------------------------------------------- label

void JPXBoxLabel::setText(const char* text) { copyOrThrow([&] { m_text.assign(text != nullptr ? text : ""); }); }

CV_STATUS JPXBoxLabel::write(FamilyTarget* target, OutputBox* parent) {
  return writeBytes(target, parent, BOX_LABEL, reinterpret_cast<const uint8_t*>(m_text.data()), m_text.size());
}

CV_STATUS JPXBoxLabel::read(InputBox& box) {
  // Read into a separate buffer first, so that a failed read leaves the old text in place. Zero
  // bytes inside the label are kept in m_text and written back, although getText appears to end at
  // the first of them.
  std::vector<uint8_t> bytes;
  CV_STATUS s = readWholeContent(box, bytes);
  if (s != CV_OK) return s;
  copyOrThrow([&] { m_text.assign(bytes.begin(), bytes.end()); });
  return CV_OK;
}

// ---------------------------------------------------------------- number list

JPXBoxNList::JPXBoxNList() {
  copyOrThrow([&] { m_numbers.reserve(16); });
}

void JPXBoxNList::add(uint32_t number) {
  copyOrThrow([&] { m_numbers.push_back(number); });
}

CV_STATUS JPXBoxNList::write(FamilyTarget* target, OutputBox* parent) {
  OutputBox out;
  CV_STATUS s = openOutput(out, target, parent, BOX_NUMBER_LIST);
  if (s != CV_OK) return s;
  bool wrote = true;
  // After the first failed write the remaining numbers are skipped, but the box is still closed
  // below.
  for (uint32_t n : m_numbers) wrote = wrote && out.write(n);
  return out.close() && wrote ? CV_STATUS(CV_OK) : CV_STATUS(CV_IMG_FILE_WRITE);
}

CV_STATUS JPXBoxNList::read(InputBox& box) {
  m_numbers.clear();
  uint32_t n;
  while (box.read(n)) add(n);
  return CV_OK;
}

// ---------------------------------------------------------------- association

JPXBoxAssoc::JPXBoxAssoc() {}

// The first box is a plain pointer and is deleted here; the children go with their list.
JPXBoxAssoc::~JPXBoxAssoc() { delete m_first; }

bool JPXBoxAssoc::setFirstBox(JPXBox* box) {
  if (m_first != nullptr || box == nullptr) return false;
  m_first = box;
  return true;
}

CV_STATUS JPXBoxAssoc::write(FamilyTarget* target, OutputBox* parent) {
  OutputBox out;
  CV_STATUS s = openOutput(out, target, parent, BOX_ASSOCIATION);
  if (s != CV_OK) return s;
  // A null target makes openOutput choose the parent, here the association's own box. The first
  // box goes before the children, since its place is what marks it when the file is read again.
  if (m_first != nullptr) s = m_first->write(nullptr, &out);
  for (uint32_t i = 0; s == CV_OK && i < m_children.getCount(); ++i) s = m_children.get(i)->write(nullptr, &out);
  const bool closed = out.close();
  // A failure inside a sub-box is reported ahead of one from closing, as it came first.
  if (s != CV_OK) return s;
  return closed ? CV_STATUS(CV_OK) : CV_STATUS(CV_IMG_FILE_WRITE);
}

CV_STATUS JPXBoxAssoc::read(InputBox&) { return 6; }

// ---------------------------------------------------------------- raw

void JPXBoxRaw::init(CVIOStreamInf* stream, bool single) {
  m_stream = stream;
  m_single = single;
}

CV_STATUS JPXBoxRaw::read(InputBox&) { return 6; }

// Content length by header form: LBox 20 gives 12, LBox 8 gives 0, LBox 1 with XLBox 40 gives 24,
// and LBox 0 in a stream of 100 bytes, read from its start, gives 92.
CV_STATUS readRawBoxHeader(CVIOStreamInf& stream, uint32_t& type, int64_t& contentLength) {
  CVIOBigEndianReader in(&stream);
  uint32_t lbox = 0;
  if (!in.readUint32(lbox) || !in.readUint32(type)) return lastErrorOf(stream);
  const uint64_t size = getStreamSize(stream);
  const int64_t position = stream.tell();
  if (lbox == 1) {
    uint64_t xl = 0;
    if (!in.readUint64(xl)) return lastErrorOf(stream);
    // The lower bound covers the 16 header bytes of this form and the upper one keeps the cast to
    // a signed length from turning negative.
    if (xl < 16 || xl > uint64_t(INT64_MAX)) return CV_J2K_NOT_JPEG2000;
    contentLength = int64_t(xl - 16);
  } else if (lbox == 0) {
    if (size == UINT64_MAX || position < 0) return CV_J2K_NOT_JPEG2000;
    contentLength = int64_t(size) - position;
  } else if (lbox < 8) {
    return CV_J2K_NOT_JPEG2000;
  } else {
    contentLength = int64_t(lbox) - 8;
  }
  // Asked again because an XLBox has moved the stream 8 bytes further. The content is compared
  // with the room left, not added to the position, so that a huge length cannot overflow; a stream
  // of unknown size skips the test.
  const int64_t at = stream.tell();
  if (size != UINT64_MAX && at >= 0 && (contentLength < 0 || uint64_t(contentLength) > size - uint64_t(at)))
    return CV_J2K_NOT_JPEG2000;
  return CV_OK;
}

// Copies box after box until the stream ends, or one box with m_single. The stream is left behind
// the last box copied, so a further call goes on from there; at the end of the stream nothing is
// written and the answer is CV_OK. Boxes written before a failure stay written.
CV_STATUS JPXBoxRaw::write(FamilyTarget* target, OutputBox* parent) {
  if (m_stream == nullptr) return CV_UTIL_NULL_POINTER;
  uint8_t buffer[4096];
  for (;;) {
    const uint64_t size = getStreamSize(*m_stream);
    const int64_t position = m_stream->tell();
    if (size == UINT64_MAX || position < 0) return lastErrorOf(*m_stream);
    if (uint64_t(position) >= size) return CV_OK;
    uint32_t type = 0;
    int64_t length = 0;
    CV_STATUS s = readRawBoxHeader(*m_stream, type, length);
    if (s != CV_OK) return s;
    OutputBox out;
    if ((s = openOutput(out, target, parent, type)) != CV_OK) return s;
    while (length > 0) {
      // A content of 10000 bytes goes through the buffer as 4096, 4096 and 1808.
      const uint32_t piece = uint32_t(length < int64_t(sizeof buffer) ? length : int64_t(sizeof buffer));
      if (m_stream->read(buffer, piece) != piece) {
        out.close();
        return lastErrorOf(*m_stream);
      }
      if (!out.write(buffer, piece)) {
        out.close();
        return CV_IMG_FILE_WRITE;
      }
      length -= piece;
    }
    if (!out.close()) return CV_IMG_FILE_WRITE;
    if (m_single) return CV_OK;
  }
}

}  // namespace Corvane
