/*
 * Turns the sections of an extract message into big-endian bytes and back, and builds the two
 * messages an extractor sends from the image database. The helpers at the top move single values,
 * texts and metadata records; the section classes are built on them, and OG2Msg frames sections
 * between a header and a trailer. Readers keep two failures apart: a stream that ends early
 * returns false, while content that breaks the format throws a status, which OG2Msg::read catches
 * and stores. Band counts are not part of the block sections, so a reader must know the count
 * before it reaches them. OG2ExtractorCore assembles a whole message in memory before it writes
 * any of it.
 */
#include "waveletcodec/og2/OG2Msg.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "imagepipeline/core/CVICodeMaps.h"
#include "waveletcodec/og2/OG2Cipher.h"
#include "waveletcodec/og2/OG2Database.h"

namespace Corvane {

namespace {

// Since this never returns, callers can end a branch with it and leave variables such as numDims
// unset on that path.
[[noreturn]] void bad() { throw CVUtilException(CV_OG2MSG_BAD_SECTION); }

constexpr uint32_t MAX_TEXT = 1u << 24;
// Sixteen one-byte counts add up to at most 16 x 255 = 4080 symbols. The reader checks against
// this bound and not the actual sum, because the counts it holds are still enciphered.
constexpr uint32_t MAX_SYMBOLS = 16 * 255;

// Gives a width code, not a byte count: 3 stands for four bytes. So 255 gives 1, 256 gives 2 and
// 65536 gives 3.
int widthFor(uint64_t v) { return v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : 3; }

// The casts drop high bits, so the width must come from widthFor of a value at least as large as
// v.
bool writeWide(CVIOBigEndianWriter& w, int width, uint32_t v) {
  if (width == 1) return w.writeUint8((uint8_t)v);
  if (width == 2) return w.writeUint16((uint16_t)v);
  return w.writeUint32(v);
}

// Any width other than 1 or 2 reads four bytes, so the width must have passed readWidthCode first.
// On a short read v keeps its old value.
bool readWide(CVIOBigEndianReader& r, int width, uint32_t& v) {
  if (width == 1) {
    uint8_t b;
    if (!r.readUint8(b)) return false;
    v = b;
    return true;
  }
  if (width == 2) {
    uint16_t s;
    if (!r.readUint16(s)) return false;
    v = s;
    return true;
  }
  return r.readUint32(v);
}

bool readWidthCode(CVIOBigEndianReader& r, int& width) {
  uint8_t b;
  if (!r.readUint8(b)) return false;
  if (b < 1 || b > 3) bad();
  width = b;
  return true;
}

// n bytes, growing the output only as they arrive.
bool readGrowing(CVIOBigEndianReader& r, uint64_t n, std::vector<uint8_t>& out) {
  out.clear();
  // A declared length is not believed in advance: the output is never more than one 65536-byte
  // chunk ahead of the data received. A length of 150000 is read as 65536, 65536 and 18928 bytes.
  while (n > 0) {
    uint32_t chunk = (uint32_t)std::min<uint64_t>(n, 65536);
    size_t at = out.size();
    out.resize(at + chunk);
    // The resize may have moved the storage, so the target address is taken anew on each pass.
    if (!r.readBytes(out.data() + at, chunk)) return false;
    n -= chunk;
  }
  return true;
}

// Reads the values only; the caller has already read n. Nothing is reserved for n, so a large
// count over a short stream fails before it costs much memory.
bool readU32s(CVIOBigEndianReader& r, uint32_t n, std::vector<uint32_t>& out) {
  out.clear();
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t v;
    if (!r.readUint32(v)) return false;
    out.push_back(v);
  }
  return true;
}

// Puts the element count in front of the values, which readU32s leaves to its caller.
bool writeU32s(CVIOBigEndianWriter& w, const std::vector<uint32_t>& v) {
  if (!w.writeUint32((uint32_t)v.size())) return false;
  for (uint32_t x : v)
    if (!w.writeUint32(x)) return false;
  return true;
}

// u32 L, then L bytes ending in 0.
bool writeText(CVIOBigEndianWriter& w, const char* s) {
  // The length includes the closing zero: "ab" travels as 3 followed by three bytes, and an empty
  // text as 1 followed by a single zero.
  uint32_t n = (uint32_t)std::strlen(s) + 1;
  return w.writeUint32(n) && w.writeBytes(s, n);
}

bool readText(CVIOBigEndianReader& r, std::string& out) {
  uint32_t n;
  if (!r.readUint32(n)) return false;
  // A length of 0 has no room for the closing zero, and it would make the back() below read from
  // an empty vector.
  if (n == 0 || n > MAX_TEXT) bad();
  std::vector<uint8_t> bytes;
  if (!readGrowing(r, n, bytes)) return false;
  if (bytes.back() != 0) bad();
  out.assign((const char*)bytes.data(), n - 1);
  // A zero inside the text would cut it short for users of c_str(), such as the record name in
  // readRecord.
  if (out.find('\0') != std::string::npos) bad();
  return true;
}

// The bit pattern is copied, not converted, so every value including NaN arrives unchanged and the
// integer writer takes care of byte order.
bool writeFloat(CVIOBigEndianWriter& w, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return w.writeUint32(u);
}

bool readFloat(CVIOBigEndianReader& r, float& f) {
  uint32_t u;
  if (!r.readUint32(u)) return false;
  std::memcpy(&f, &u, 4);
  return true;
}

// ---- metadata records ------------------------------------------------------

struct Shape {
  // rows and rowLength say how the elements are grouped in the stream; d0 and d1 are the
  // dimensions written after the record's name.
  uint32_t rows, rowLength, d0, d1;
  // 1 for a scalar, 2 for one dimension, 3 for two.
  uint8_t code;
};

// Reads sizes[0] as the length of a row and sizes[1] as the number of rows: sizes {4, 2} give 2
// rows of 4, d0 = 4, d1 = 2 and code 3. It looks at no more than two dimensions, so og2MsgCanCarry
// must have accepted the record.
Shape shapeOf(const CVIMetadataRecord& rec) {
  uint32_t nd;
  const uint32_t* sizes;
  rec.getArrayData(nd, sizes);
  if (nd == 0 || rec.isScalar()) return {1, 1, 1, 1, 1};
  if (nd == 1) return {1, sizes[0], sizes[0], 1, 2};
  return {sizes[1], sizes[0], sizes[0], sizes[1], 3};
}

// Signed and floating-point elements are fetched as unsigned integers of the same width, which
// keeps their bits. The index counts elements, not bytes, and for text it selects a pointer.
bool writeElement(CVIOBigEndianWriter& w, CVIMetadataDataType type, const void* data, uint64_t i) {
  switch (type) {
    case CVIMetadataDataType::Uint8:
    case CVIMetadataDataType::Sint8: return w.writeUint8(static_cast<const uint8_t*>(data)[i]);
    case CVIMetadataDataType::Uint16:
    case CVIMetadataDataType::Sint16: return w.writeUint16(static_cast<const uint16_t*>(data)[i]);
    case CVIMetadataDataType::Uint32:
    case CVIMetadataDataType::Sint32:
    case CVIMetadataDataType::Float32: return w.writeUint32(static_cast<const uint32_t*>(data)[i]);
    case CVIMetadataDataType::Float64: return w.writeUint64(static_cast<const uint64_t*>(data)[i]);
    case CVIMetadataDataType::Ascii: return writeText(w, static_cast<const char* const*>(data)[i]);
    default: return false;
  }
}

bool writeRecord(CVIOBigEndianWriter& w, const CVIMetadataRecord& rec) {
  // Checked before the first byte goes out, so a refused record leaves nothing of itself in the
  // stream.
  if (!og2MsgCanCarry(rec)) return false;
  Shape s = shapeOf(rec);
  CVIMetadataDataType type = rec.getDataType();
  uint8_t code = (uint8_t)classicalTypeCode(classicalTypeFromMetadataType(type));
  uint32_t nd;
  const uint32_t* sizes;
  const void* data = rec.getArrayData(nd, sizes);
  if (!w.writeUint32(s.rows)) return false;
  // i runs on across rows, so the elements leave in the order in which they lie in memory.
  uint64_t i = 0;
  for (uint32_t r = 0; r < s.rows; ++r) {
    if (!w.writeUint32(s.rowLength)) return false;
    // The type code is repeated before each element, and readRecord insists on finding the same
    // one every time.
    for (uint32_t e = 0; e < s.rowLength; ++e, ++i)
      if (!w.writeUint8(code) || !writeElement(w, type, data, i)) return false;
  }
  return writeText(w, rec.getTagName()) && w.writeUint8(s.code) && w.writeUint32(s.d0) && w.writeUint32(s.d1);
}

// One element of the given type, appended natively to bytes (or to strings).
bool readElement(CVIOBigEndianReader& r, CVIMetadataDataType type, std::vector<uint8_t>& bytes,
                 std::vector<std::string>& strings) {
  // The values have already been converted from big-endian, so appending their native bytes builds
  // the plain array that CVIMetadataRecord::create is given.
  auto append = [&bytes](const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  };
  switch (type) {
    case CVIMetadataDataType::Uint8:
    case CVIMetadataDataType::Sint8: {
      uint8_t v;
      if (!r.readUint8(v)) return false;
      append(&v, 1);
      return true;
    }
    case CVIMetadataDataType::Uint16:
    case CVIMetadataDataType::Sint16: {
      uint16_t v;
      if (!r.readUint16(v)) return false;
      append(&v, 2);
      return true;
    }
    case CVIMetadataDataType::Uint32:
    case CVIMetadataDataType::Sint32:
    case CVIMetadataDataType::Float32: {
      uint32_t v;
      if (!r.readUint32(v)) return false;
      append(&v, 4);
      return true;
    }
    case CVIMetadataDataType::Float64: {
      uint64_t v;
      if (!r.readUint64(v)) return false;
      append(&v, 8);
      return true;
    }
    case CVIMetadataDataType::Ascii: {
      std::string s;
      if (!readText(r, s)) return false;
      strings.push_back(s);
      return true;
    }
    default: bad();
  }
}

// The type must be known before any element can be read, so the first row's length and the first
// element's code are read ahead of the loops, which then skip them at that position.
bool readRecord(CVIOBigEndianReader& r, CVIMetadataDatabase& db) {
  uint32_t rows, rowLength;
  if (!r.readUint32(rows) || !r.readUint32(rowLength)) return false;
  if (rows == 0 || rowLength == 0) bad();
  uint8_t code;
  if (!r.readUint8(code)) return false;
  CVIMetadataDataType type = metadataTypeFromClassicalType(code);
  if (type == CVIMetadataDataType::Invalid) bad();
  if (type == CVIMetadataDataType::Ascii && (rows != 1 || rowLength != 1)) bad();
  std::vector<uint8_t> bytes;
  std::vector<std::string> strings;
  for (uint32_t row = 0; row < rows; ++row) {
    // Later rows repeat the row length. A different one is refused, since the result has to be a
    // full rectangle.
    if (row > 0) {
      uint32_t n;
      if (!r.readUint32(n)) return false;
      if (n != rowLength) bad();
    }
    for (uint32_t e = 0; e < rowLength; ++e) {
      if (row > 0 || e > 0) {
        uint8_t c;
        if (!r.readUint8(c)) return false;
        if (c != code) bad();
      }
      if (!readElement(r, type, bytes, strings)) return false;
    }
  }
  std::string name;
  uint8_t shape;
  uint32_t d0, d1;
  if (!readText(r, name) || !r.readUint8(shape) || !r.readUint32(d0) || !r.readUint32(d1)) return false;
  // The dimensions come from the rows actually read, in the order shapeOf uses: row length first.
  // d0 and d1 are read only to move past them.
  uint32_t sizes[2] = {rowLength, rows};
  uint32_t numDims;
  if (shape == 1) {
    if (rows != 1 || rowLength != 1) bad();
    numDims = 1;
  } else if (shape == 2) {
    if (rows != 1) bad();
    numDims = 1;
  } else if (shape == 3) {
    numDims = 2;
  } else {
    bad();
  }
  std::vector<const char*> pointers;
  // These pointers refer into strings, which must not change until create has been called.
  for (const std::string& s : strings) pointers.push_back(s.c_str());
  const void* values = type == CVIMetadataDataType::Ascii ? (const void*)pointers.data() : (const void*)bytes.data();
  // Widened before multiplying, because the product of two 32-bit counts can exceed 32 bits.
  uint64_t count = (uint64_t)rows * rowLength;
  CVIMetadataRecord* rec = nullptr;
  CV_STATUS s = CVIMetadataRecord::create(name.c_str(), type, values, count, numDims, sizes, rec);
  if (s != CV_OK) bad();
  // Holds the record from here on, so it is freed on return and also when bad() throws after a
  // failed add.
  std::unique_ptr<CVIMetadataRecord> owned(rec);
  if (db.add(*owned) != CV_OK) bad();
  return true;
}

}  // namespace

bool og2MsgCanCarry(const CVIMetadataRecord& record) {
  if (classicalTypeFromMetadataType(record.getDataType()) == CVIClassicalType::Invalid) return false;
  uint32_t nd;
  const uint32_t* sizes;
  record.getArrayData(nd, sizes);
  // These limits mirror the reader: readRecord refuses zero rows or zero-length rows, and the
  // format has no shape code beyond two dimensions.
  if (nd > 2 || record.getElementCount() == 0 || record.getElementCount() > 0xFFFFFFFFu) return false;
  if (record.getDataType() == CVIMetadataDataType::Ascii && !(nd == 0 || record.isScalar())) return false;
  return true;
}

// ---- sections --------------------------------------------------------------

int64_t OG2MsgSec::size() const {
  // Measures by writing the section into a memory stream and taking the end position, so it costs
  // a full write. Sections of predictable length override it with a formula that must stay in step
  // with their write.
  std::unique_ptr<CVIODynamicMemStream> s(openDynamicMemStream());
  if (!s || !write(*s)) return -1;
  return s->tell();
}

bool OG2MsgHeader::write(CVIOStreamInf& stream) const {
  CVIOBigEndianWriter w(&stream);
  // Mark 2, length 4, text 7, version 1 and value 4 bytes make the 18 that size() returns.
  return writeMark(w) && writeText(w, "pintle") && w.writeUint8(version) && w.writeUint32(value);
}

bool OG2MsgHeader::read(CVIOStreamInf& stream) {
  CVIOBigEndianReader r(&stream);
  uint32_t n;
  if (!r.readUint32(n)) return false;
  // The buffer below holds exactly seven bytes, so any other length is refused before the text is
  // read.
  if (n != 7) throw CVUtilException(CV_OG2MSG_BAD_HEADER);
  char text[7];
  if (!r.readBytes(text, 7)) return false;
  // Seven bytes are compared, so the closing zero has to match too.
  if (std::memcmp(text, "pintle", 7) != 0) throw CVUtilException(CV_OG2MSG_BAD_HEADER);
  return r.readUint8(version) && r.readUint32(value);
}

bool OG2MsgTrailer::write(CVIOStreamInf& stream) const {
  CVIOBigEndianWriter w(&stream);
  return writeMark(w);
}

bool OG2MsgImgProps::write(CVIOStreamInf& stream) const {
  CVIOBigEndianWriter w(&stream);
  // The fixed part is 2 + 16 + 4 + 3 + 4 = 29 bytes and each pair adds 8. With levelCount + 1
  // pairs that is the 37 + 8 x levelCount of size().
  if (!writeMark(w) || !w.writeUint32(width) || !w.writeUint32(height) || !w.writeUint32(bandCount) ||
      !w.writeUint32(levelCount) || !w.writeUint32(3) || !w.writeBytes(version, 3) || !w.writeUint32(levelCount + 1))
    return false;
  // Writes exactly the announced number of entries whatever tileSizes holds: absent ones become 0
  // and surplus ones are dropped.
  for (uint64_t i = 0; i < 2 * ((uint64_t)levelCount + 1); ++i)
    if (!w.writeUint32(i < tileSizes.size() ? tileSizes[i] : 0)) return false;
  return true;
}

bool OG2MsgImgProps::read(CVIOStreamInf& stream) {
  CVIOBigEndianReader r(&stream);
  uint32_t versionCount, pairs;
  if (!r.readUint32(width) || !r.readUint32(height) || !r.readUint32(bandCount) || !r.readUint32(levelCount) ||
      !r.readUint32(versionCount))
    return false;
  // The level limit keeps the pair list at 64 numbers or fewer, and the band limit is the one the
  // block sections check again.
  if (versionCount != 3 || levelCount > 31 || bandCount > 255) bad();
  if (!r.readBytes(version, 3) || !r.readUint32(pairs)) return false;
  if (pairs != levelCount + 1) bad();
  if (!readU32s(r, 2 * pairs, tileSizes)) return false;
  // Hands the count to OG2Msg::read, which needs it to construct any block sections that follow.
  if (bandCountOut) *bandCountOut = bandCount;
  return true;
}

bool OG2MsgMetadata::write(CVIOStreamInf& stream) const {
  CVIOBigEndianWriter w(&stream);
  // The record count goes out first, so a record that cannot be written has to fail the whole
  // section; skipping it would leave the count wrong.
  if (!writeMark(w) || !w.writeUint32(database.getRecordCount())) return false;
  for (uint32_t i = 0; i < database.getRecordCount(); ++i) {
    const CVIMetadataRecord* rec = nullptr;
    if (database.getRecordByIndex(i, rec) != CV_OK || !rec || !writeRecord(w, *rec)) return false;
  }
  return true;
}

bool OG2MsgMetadata::read(CVIOStreamInf& stream) {
  CVIOBigEndianReader r(&stream);
  // Old records go first, so after a failed read the database holds just the records that were
  // read before the failure.
  database.removeAll();
  uint32_t n;
  if (!r.readUint32(n)) return false;
  for (uint32_t i = 0; i < n; ++i)
    if (!readRecord(r, database)) return false;
  return true;
}

bool OG2MsgSubband::write(CVIOStreamInf& stream) const {
  CVIOBigEndianWriter w(&stream);
  // Two mark bytes, three numbers and two list counts make the fixed 22 bytes of size(); each
  // width or height adds 4.
  return writeMark(w) && w.writeUint32(index) && w.writeUint32(ditherX) && w.writeUint32(ditherY) &&
         writeU32s(w, colWidths) && writeU32s(w, rowHeights);
}

bool OG2MsgSubband::read(CVIOStreamInf& stream) {
  CVIOBigEndianReader r(&stream);
  uint32_t cols, rows;
  // The order of the conditions matters: each count is read just before the list it governs.
  if (!r.readUint32(index) || !r.readUint32(ditherX) || !r.readUint32(ditherY) || !r.readUint32(cols) ||
      !readU32s(r, cols, colWidths) || !r.readUint32(rows) || !readU32s(r, rows, rowHeights))
    return false;
  return true;
}

bool OG2MsgIndex::write(CVIOStreamInf& stream) const {
  CVIOBigEndianWriter w(&stream);
  // The kind is not in the body. It travels as the type byte, from which OG2Msg::read picks the
  // constructor argument.
  return writeMark(w) && w.writeUint32(value);
}

bool OG2MsgIndex::read(CVIOStreamInf& stream) {
  CVIOBigEndianReader r(&stream);
  return r.readUint32(value);
}

bool OG2MsgBlksNeed::write(CVIOStreamInf& stream) const {
  std::vector<uint32_t> entries;
  for (uint32_t x : list) {
    // Extends the last run when x follows it directly: {3, 4, 5, 9} becomes 3, 5, 9, 9. Order and
    // duplicates are kept, so {5, 5} becomes two runs. The test for the largest number stops
    // back() + 1 from wrapping to 0 and joining a 0 to that run.
    if (!entries.empty() && entries.back() != std::numeric_limits<uint32_t>::max() && x == entries.back() + 1)
      entries.back() = x;
    else {
      entries.push_back(x);
      entries.push_back(x);
    }
  }
  uint32_t largest = entries.empty() ? 0 : *std::max_element(entries.begin(), entries.end());
  // All entries share one width, so a single large number widens the whole list. The count itself
  // always takes four bytes.
  int vw = widthFor(std::max<uint64_t>(entries.size(), largest));
  int w1 = widthFor(value);
  CVIOBigEndianWriter w(&stream);
  if (!writeMark(w) || !w.writeUint8((uint8_t)w1) || !writeWide(w, w1, value) || !w.writeUint8((uint8_t)vw) ||
      !w.writeUint32((uint32_t)entries.size()))
    return false;
  for (uint32_t e : entries)
    if (!writeWide(w, vw, e)) return false;
  return true;
}

bool OG2MsgBlksNeed::read(CVIOStreamInf& stream) {
  CVIOBigEndianReader r(&stream);
  int w1, vw;
  uint32_t count;
  if (!readWidthCode(r, w1) || !readWide(r, w1, value) || !readWidthCode(r, vw) || !r.readUint32(count))
    return false;
  // Entries come in pairs, and the loop below reads two at a time.
  if (count % 2 != 0) bad();
  list.clear();
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; i += 2) {
    uint32_t first, last;
    if (!readWide(r, vw, first) || !readWide(r, vw, last)) return false;
    if (first > last) bad();
    // Summed in 64 bits and checked before the run is expanded, so a run from 0 to 0xFFFFFFFF is
    // refused without adding a single number.
    total += (uint64_t)last - first + 1;
    if (total > OG2_MSG_MAX_LIST) bad();
    // The counter is 64 bits wide because last may be 0xFFFFFFFF, which a 32-bit counter could
    // never pass.
    for (uint64_t x = first; x <= last; ++x) list.push_back((uint32_t)x);
  }
  return true;
}

bool OG2MsgBigBlkData::write(CVIOStreamInf& stream) const {
  CVIOBigEndianWriter w(&stream);
  if (!writeMark(w) || !w.writeUint32(block) || !w.writeUint8(absent ? 1 : 0)) return false;
  if (absent) return true;
  // The number of bands is not written, so bands must hold exactly as many entries as the
  // receiver's bandCount; otherwise it misreads all that follows.
  for (const Band& b : bands) {
    if (!w.writeUint8(b.empty ? 1 : 0)) return false;
    if (b.empty) continue;
    if (!w.writeUint32(16) || !w.writeBytes(b.counts, 16) || !w.writeUint32((uint32_t)b.symbols.size()) ||
        (!b.symbols.empty() && !w.writeBytes(b.symbols.data(), (uint32_t)b.symbols.size())) || !writeFloat(w, b.step))
      return false;
  }
  return true;
}

bool OG2MsgBigBlkData::read(CVIOStreamInf& stream) {
  CVIOBigEndianReader r(&stream);
  uint8_t a;
  if (!r.readUint32(block) || !r.readUint8(a)) return false;
  // Flags must be exactly 0 or 1. Another value usually means that the reader is out of step with
  // the stream.
  if (a > 1 || bandCount > 255) bad();
  absent = a == 1;
  bands.clear();
  if (absent) return true;
  for (uint32_t j = 0; j < bandCount; ++j) {
    Band b;
    uint8_t e;
    if (!r.readUint8(e)) return false;
    if (e > 1) bad();
    b.empty = e == 1;
    if (!b.empty) {
      uint32_t n, s;
      if (!r.readUint32(n)) return false;
      if (n != 16) bad();
      if (!r.readBytes(b.counts, 16) || !r.readUint32(s)) return false;
      if (s > MAX_SYMBOLS) bad();
      if (!readGrowing(r, s, b.symbols) || !readFloat(r, b.step)) return false;
    }
    bands.push_back(std::move(b));
  }
  return true;
}

bool OG2MsgRecData::write(CVIOStreamInf& stream) const {
  CVIOBigEndianWriter w(&stream);
  if (!writeMark(w) || !w.writeUint32(tile)) return false;
  // A length of 0 marks a band without data, and it keeps the later bands in their places.
  for (const std::vector<uint8_t>& b : bands)
    if (!w.writeUint32((uint32_t)b.size()) || (!b.empty() && !w.writeBytes(b.data(), (uint32_t)b.size())))
      return false;
  return true;
}

bool OG2MsgRecData::read(CVIOStreamInf& stream) {
  CVIOBigEndianReader r(&stream);
  if (!r.readUint32(tile)) return false;
  if (bandCount > 255) bad();
  bands.assign(bandCount, {});
  for (uint32_t j = 0; j < bandCount; ++j) {
    uint32_t n;
    // The length has no upper limit of its own here; readGrowing keeps a false one from allocating
    // ahead of the data.
    if (!r.readUint32(n) || !readGrowing(r, n, bands[j])) return false;
  }
  return true;
}

// ---- messages --------------------------------------------------------------

bool OG2Msg::write(CVIOStreamInf& stream, int64_t maxBytes) const {
  OG2MsgHeader header;
  if (!header.write(stream)) return false;
  // The 20 bytes are the header's 18 and the trailer's 2, so a limit of 100 leaves 80 for
  // sections. Below that minimum the budget is 0, yet header and trailer are still written.
  uint64_t budget = maxBytes < 0 ? std::numeric_limits<uint64_t>::max() : (maxBytes > 20 ? maxBytes - 20 : 0);
  bool complete = true;
  for (const std::unique_ptr<OG2MsgSec>& sec : m_sections) {
    int64_t n = sec->size();
    // Found out before any byte of the section is written, so the trailer can still follow a whole
    // section.
    if (n < 0) {
      complete = false;
      break;
    }
    // Stops at the first section that does not fit, even if a later one would. This does not clear
    // complete, so a message shortened by the limit still returns true.
    if ((uint64_t)n > budget) break;
    if (!sec->write(stream)) return false;
    budget -= (uint64_t)n;
  }
  OG2MsgTrailer trailer;
  // The trailer's write stands first so that it happens even when complete is false.
  return trailer.write(stream) && complete;
}

bool OG2Msg::read(CVIOStreamInf& stream) {
  m_sections.clear();
  m_lastStatus = CV_OK;
  // Works on local copies of the band count and the section list. The members take them over only
  // after the trailer has been read, so a failure leaves the old band count in place.
  uint32_t bands = m_bandCount;
  std::vector<std::unique_ptr<OG2MsgSec>> sections;
  try {
    CVIOBigEndianReader r(&stream);
    // Reads one section: mark, type, then the body through the matching class. A false from the
    // body becomes an exception here, so all failures end in the handlers below.
    auto next = [&]() -> std::unique_ptr<OG2MsgSec> {
      uint8_t mark, type;
      if (!r.readUint8(mark)) throw CVUtilException(CV_OG2MSG_FAILED);
      if (mark != 0xFF) throw CVUtilException(CV_OG2MSG_NO_SECTION_MARK);
      if (!r.readUint8(type)) throw CVUtilException(CV_OG2MSG_FAILED);
      std::unique_ptr<OG2MsgSec> sec;
      switch (type) {
        case OG2MSG_HEADER: sec.reset(new OG2MsgHeader); break;
        case OG2MSG_TRAILER: sec.reset(new OG2MsgTrailer); break;
        case OG2MSG_IMGPROPS: {
          OG2MsgImgProps* p = new OG2MsgImgProps;
          p->bandCountOut = &bands;
          sec.reset(p);
          break;
        }
        case OG2MSG_METADATA: sec.reset(new OG2MsgMetadata); break;
        case OG2MSG_SUBBAND: sec.reset(new OG2MsgSubband); break;
        case OG2MSG_SUBBAND_INDEX: sec.reset(new OG2MsgIndex(1)); break;
        case OG2MSG_BLOCK_INDEX: sec.reset(new OG2MsgIndex(2)); break;
        case OG2MSG_BLOCKS_NEEDED: sec.reset(new OG2MsgBlksNeed(2)); break;
        case OG2MSG_TILES_NEEDED: sec.reset(new OG2MsgBlksNeed(1)); break;
        // The band count is fixed when the section is constructed, so an image-properties section
        // affects only the block sections after it.
        case OG2MSG_BIGBLKDATA: sec.reset(new OG2MsgBigBlkData(bands)); break;
        case OG2MSG_RECDATA: sec.reset(new OG2MsgRecData(bands)); break;
        default: throw CVUtilException(CV_OG2MSG_UNKNOWN_SECTION);
      }
      if (!sec->read(stream)) throw CVUtilException(CV_OG2MSG_FAILED);
      // The pointer refers to a local variable, which the section outlives.
      if (OG2MsgImgProps* p = dynamic_cast<OG2MsgImgProps*>(sec.get())) p->bandCountOut = nullptr;
      return sec;
    };
    if (next()->type() != OG2MSG_HEADER) throw CVUtilException(CV_OG2MSG_BAD_HEADER);
    for (;;) {
      std::unique_ptr<OG2MsgSec> sec = next();
      // Reading ends right behind the trailer, so whatever follows in the stream is left for the
      // caller.
      if (sec->type() == OG2MSG_TRAILER) break;
      sections.push_back(std::move(sec));
    }
  } catch (const CVUtilException& e) {
    m_lastStatus = e.getStatus();
    return false;
  } catch (const std::bad_alloc&) {
    m_lastStatus = CV_OUT_OF_MEMORY;
    return false;
  } catch (...) {
    m_lastStatus = CV_OG2MSG_FAILED;
    return false;
  }
  m_sections = std::move(sections);
  m_bandCount = bands;
  return true;
}

// ---- extractor core --------------------------------------------------------

namespace {

// Offered in each image-info message; the second list is added only when the extractor is not
// brief.
const CVIMetadataTag INFO_TAGS[] = {
    CVI_TAG_IMAGE_NO_DITHER,         CVI_TAG_IMAGE_BITS_PER_SAMPLE,      CVI_TAG_IMAGE_XY_ORIGIN,
    CVI_TAG_IMAGE_X_ROTATION,        CVI_TAG_IMAGE_Y_ROTATION,           CVI_TAG_IMAGE_X_RESOLUTION,
    CVI_TAG_IMAGE_Y_RESOLUTION,      CVI_TAG_IMAGE_DATA_TYPE,            CVI_TAG_IMAGE_COLOR_SCHEME,
    CVI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW, CVI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL, CVI_TAG_IMAGE_FILE_IS_LOCKED,
    CVI_TAG_IMAGE_KEY,               CVI_TAG_IMAGE_SIGNATURE,
};
const CVIMetadataTag FULL_INFO_TAGS[] = {
    CVI_TAG_IMAGE_NO_DATA_VALUE, CVI_TAG_IMAGE_INPUT_NAME, CVI_TAG_IMAGE_CREATION_DATE,
    CVI_TAG_IMAGE_DEFAULT_DATA_VALUE, CVI_TAG_IMAGE_TRANSPARENT_DATA_VALUE,
};

// Owns a band set when the sub-band handed it over.
struct HeldBands {
  OG2BlockBands* bands = nullptr;
  // Set by getBlockBands. When it is false the set belongs to someone else and must not be deleted
  // here.
  bool owned = false;
  // Runs on every way out of the scope, including the early returns, continues and exceptions in
  // the code below.
  ~HeldBands() {
    if (owned) delete bands;
  }
};

}  // namespace

CV_STATUS OG2ExtractorCore::writeImageInfo(CVIOStreamInf& stream) {
  if (!m_db) return CV_UTIL_NULL_POINTER;
  try {
    OG2DBInfo& db = *m_db;
    OG2Msg msg;
    std::unique_ptr<OG2MsgImgProps> props(new OG2MsgImgProps);
    props->width = db.width();
    props->height = db.height();
    props->bandCount = db.bandCount();
    props->levelCount = db.levelCount();
    std::memcpy(props->version, db.version(), 3);
    // Starts at zero, so a group in which no sub-band yields a tile size is sent as 0 x 0.
    props->tileSizes.assign(2 * ((size_t)db.levelCount() + 1), 0);
    for (uint32_t s = 0; s < db.subbandCount(); ++s) {
      OG2SubbandInfo* info = db.subband(s);
      if (!info || info->blockCount() == 0) continue;
      HeldBands held;
      CV_STATUS st = info->getBlockBands(0, held.bands, held.owned);
      if (st != CV_OK) return st;
      // The first band of block 0 speaks for the whole sub-band; without it the group's entry
      // stays as it is.
      if (!held.bands || held.bands->bands.empty() || !held.bands->bands[0]) continue;
      const uint32_t* ts = held.bands->bands[0]->tileSize();
      // Sub-band 0 is group 0, 1 to 3 are group 1 and 4 to 6 are group 2. Within a group the last
      // sub-band with a size wins. The index stays inside tileSizes as long as there are at most 3
      // x levelCount + 1 sub-bands.
      uint32_t group = s == 0 ? 0 : (s + 2) / 3;
      props->tileSizes[2 * group] = ts[0];
      props->tileSizes[2 * group + 1] = ts[1];
    }
    msg.add(std::move(props));

    std::unique_ptr<OG2MsgMetadata> md(new OG2MsgMetadata);
    auto take = [&](CVIMetadataTag tag) {
      const CVIMetadataRecord* rec = nullptr;
      // A record the message cannot carry is left out, so that it never
      // costs the client the sections that follow.
      if (m_metadata.get(tag, rec) == CV_OK && rec && og2MsgCanCarry(*rec)) md->database.add(*rec);
    };
    for (CVIMetadataTag t : INFO_TAGS) take(t);
    if (!m_brief)
      for (CVIMetadataTag t : FULL_INFO_TAGS) take(t);
    msg.add(std::move(md));

    for (uint32_t s = 0; s < db.subbandCount(); ++s) {
      // A sub-band without blocks still gets its section, with zero offsets and empty lists, so
      // the client receives one for each number.
      std::unique_ptr<OG2MsgSubband> sec(new OG2MsgSubband);
      sec->index = s;
      OG2SubbandInfo* info = db.subband(s);
      if (info && info->blockCount() > 0) {
        sec->ditherX = info->ditherX();
        sec->ditherY = info->ditherY();
        // There is one more edge than there are columns, and widths are the differences: edges 0,
        // 64, 100 give 64 and 36.
        for (uint32_t c = 0; c < info->colCount(); ++c)
          sec->colWidths.push_back(info->colEdges()[c + 1] - info->colEdges()[c]);
        for (uint32_t r = 0; r < info->rowCount(); ++r)
          sec->rowHeights.push_back(info->rowEdges()[r + 1] - info->rowEdges()[r]);
      }
      msg.add(std::move(sec));
    }
    if (!msg.write(stream, -1)) return CV_OG2MSG_FAILED;
    return CV_OK;
  } catch (...) {
    return CV_OG2MSG_FAILED;
  }
}

CV_STATUS OG2ExtractorCore::answerRequest(CVIOStreamInf& requestStream, CVIOStreamInf& replyStream) {
  if (!m_db) return CV_UTIL_NULL_POINTER;
  try {
    OG2DBInfo& db = *m_db;
    OG2Msg request;
    // A failed read leaves no sections, so the loop below does nothing and the reply is just a
    // header and a trailer, returned with CV_OK.
    if (!request.read(requestStream)) request.clear();
    const std::vector<std::unique_ptr<OG2MsgSec>>& secs = request.sections();
    OG2Msg reply;
    const uint32_t bandCount = db.bandCount();
    size_t i = 0;
    // Each pass handles one group: a type-8 section and the type-9 sections after it. The inner
    // loop moves i, so a group ends at the first section of another type, which must then open the
    // next group.
    while (i < secs.size()) {
      if (secs[i]->type() != OG2MSG_BLOCKS_NEEDED) throw CVUtilException(CV_OG2MSG_NOT_BLKSNEED);
      const OG2MsgBlksNeed& need = static_cast<const OG2MsgBlksNeed&>(*secs[i]);
      const uint32_t s = need.value;
      if (s >= db.subbandCount()) throw CVUtilException(CV_OG2MSG_FAILED);
      OG2SubbandInfo* info = db.subband(s);
      reply.add(std::unique_ptr<OG2MsgSec>(new OG2MsgIndex(1, s)));
      // Walks the list of wanted headers in step with the type-9 sections, so both must name
      // blocks in the same order. With the list {4, 9} and tile sections for 4, 7 and 9, headers
      // go out for 4 and 9. A listed block without a tile section of its own would hold up all
      // those after it.
      size_t listPos = 0;
      for (++i; i < secs.size() && secs[i]->type() == OG2MSG_TILES_NEEDED; ++i) {
        const OG2MsgBlksNeed& tiles = static_cast<const OG2MsgBlksNeed&>(*secs[i]);
        const uint32_t b = tiles.value;
        bool needHeaders = listPos < need.list.size() && need.list[listPos] == b;
        if (needHeaders) ++listPos;
        HeldBands held;
        if (info && info->colCount() > 0) {
          // With 5 columns, cell 13 is row 2, column 3. The remainder is always a valid column, so
          // only the row needs checking.
          uint32_t row = b / info->colCount(), col = b % info->colCount();
          if (row >= info->rowCount()) throw CVUtilException(CV_OG2MSG_FAILED);
          int32_t block;
          // A cell without a block leaves held.bands null, which is then reported as absent.
          if (info->blockAt(row, col, block)) {
            CV_STATUS st = info->getBlockBands(block, held.bands, held.owned);
            // This status only breaks off the work: the handler at the end returns
            // CV_OG2MSG_FAILED for every exception.
            if (st != CV_OK) throw CVUtilException(st);
          }
        }
        if (needHeaders) {
          std::unique_ptr<OG2MsgBigBlkData> data(new OG2MsgBigBlkData(bandCount));
          data->block = b;
          data->absent = held.bands == nullptr;
          if (held.bands)
            for (uint32_t j = 0; j < bandCount; ++j) {
              OG2MsgBigBlkData::Band out;
              // A band that does not exist or is empty is sent as an empty entry, so that the
              // section always carries bandCount of them.
              OG2Band* band = j < held.bands->bands.size() ? held.bands->bands[j].get() : nullptr;
              if (band && !band->isEmpty()) {
                out.empty = false;
                std::memcpy(out.counts, band->codeLengthCounts(), 16);
                out.symbols.assign(band->symbols(), band->symbols() + band->symbolCount());
                out.step = band->quantizationStep();
                // Enciphers the copies in the message, leaving the band's own tables as they are.
                // The step stays in the clear.
                og2Encipher(m_encryption, out.counts, 16);
                og2Encipher(m_encryption, out.symbols.data(), (uint32_t)out.symbols.size());
              }
              data->bands.push_back(std::move(out));
            }
          reply.add(std::move(data));
        }
        // Tiles asked of an absent block are passed over; the client learns of the absence only if
        // it asked for the headers.
        if (!held.bands) continue;
        // Tile sections do not name their block. When a header section was sent it has just done
        // so; otherwise this index has to.
        if (!needHeaders) reply.add(std::unique_ptr<OG2MsgSec>(new OG2MsgIndex(2, b)));
        for (uint32_t t : tiles.list) {
          std::unique_ptr<OG2MsgRecData> rec(new OG2MsgRecData(bandCount));
          rec->tile = t;
          rec->bands.resize(bandCount);
          for (uint32_t j = 0; j < bandCount && j < held.bands->bands.size(); ++j) {
            OG2Band* band = held.bands->bands[j].get();
            if (!band || band->isEmpty()) continue;
            // The tile number comes from the request, so it is checked before it is used to look
            // anything up.
            if (t >= band->tileCount()) throw CVUtilException(CV_OG2MSG_FAILED);
            uint32_t length = band->tileLength(t);
            if (length == 0) continue;
            const uint8_t* bytes = nullptr;
            CV_STATUS st = band->readTile(t, bytes);
            if (st != CV_OK) throw CVUtilException(st);
            // Two bytes beyond the tile's length go along, so a length of 10 sends 12; readTile
            // must therefore supply that many. Copying frees the section from the band set, which
            // may be deleted at the end of this pass.
            rec->bands[j].assign(bytes, bytes + (size_t)length + 2);
          }
          reply.add(std::move(rec));
        }
      }
    }
    // Nothing reaches the reply stream before this point, so a refused request leaves it
    // untouched.
    if (!reply.write(replyStream, -1)) return CV_OG2MSG_FAILED;
    return CV_OK;
  } catch (...) {
    return CV_OG2MSG_FAILED;
  }
}

}  // namespace Corvane
