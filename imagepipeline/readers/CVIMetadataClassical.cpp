/*
 * Turns a metadata database into a big-endian block and back. The writer sorts a copy of the
 * database by name and sends each record through writeClassicalRecord, which puts out a header and
 * then picks the element writer for the type. The reader parses the same fields in the same order,
 * checks them before reading values, and stores one record at a time in the database. Both sides
 * go strictly forward through the stream, so each field must be consumed in full before the next.
 */
#include "imagepipeline/readers/CVIMetadataClassical.h"

#include <cstring>
#include <memory>
#include <new>

namespace Corvane {

namespace {

// The reader matches both names exactly; their records frame the block and are not stored in the
// database.
const char kStartName[] = "IMAGE::SOM";
const char kEndName[] = "IMAGE::EOM";
// Values are read in steps of this many elements, so that the storage grows
// with the data actually present.
const uint64_t kReadStep = 4096;

// Start and end markers are ordinary records holding a single 16-bit 1, so the reader parses them
// like any other record.
CV_STATUS writeMarkerRecord(CVIOBigEndianWriter& w, const char* name) {
  uint16_t one = 1;
  CVIMetadataRecord r(name, CVIMetadataDataType::Uint16, &one);
  return writeClassicalRecord(w, r);
}

// Gives false on a short read and also when memory runs out, so callers cannot tell the two apart.
// Elements read before a failure stay in out.
template <class T, class ReadOne>
bool readValues(uint64_t count, std::vector<T>& out, ReadOne readOne) {
  out.clear();
  try {
    // A count of 4 billion from a damaged file reserves only 4096 elements; the rest is allocated
    // as values really arrive.
    out.reserve((size_t)(count < kReadStep ? count : kReadStep));
    for (uint64_t i = 0; i < count; ++i) {
      T v;
      if (!readOne(v)) return false;
      out.push_back(v);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Element transfers
// ---------------------------------------------------------------------------

CV_STATUS writeClassicalString(CVIOBigEndianWriter& w, const char* s) {
  // A null string is written as an empty one, a lone NUL, so the number of strings still matches
  // the record's count.
  if (s == nullptr) s = "";
  size_t n = std::strlen(s) + 1;
  if (n > UINT32_MAX) return CV_META_BLOCK_IO;
  return w.writeBytes(s, (uint32_t)n) ? CV_OK : CV_META_BLOCK_IO;
}

CV_STATUS writeClassicalStrings(CVIOBigEndianWriter& w, const char* const* s, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    CV_STATUS st = writeClassicalString(w, s ? s[i] : "");
    if (st != CV_OK) return st;
  }
  return CV_OK;
}

CV_STATUS writeClassicalBytes(CVIOBigEndianWriter& w, const uint8_t* v, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i)
    if (!w.writeUint8(v[i])) return CV_META_BLOCK_IO;
  return CV_OK;
}

CV_STATUS writeClassicalUint16s(CVIOBigEndianWriter& w, const uint16_t* v, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i)
    if (!w.writeUint16(v[i])) return CV_META_BLOCK_IO;
  return CV_OK;
}

CV_STATUS writeClassicalUint32s(CVIOBigEndianWriter& w, const uint32_t* v, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i)
    if (!w.writeUint32(v[i])) return CV_META_BLOCK_IO;
  return CV_OK;
}

CV_STATUS writeClassicalFloat32s(CVIOBigEndianWriter& w, const float* v, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t bits;
    // The bit pattern is copied, not the value converted: 1.0f goes out as 3F 80 00 00.
    std::memcpy(&bits, &v[i], 4);
    if (!w.writeUint32(bits)) return CV_META_BLOCK_IO;
  }
  return CV_OK;
}

CV_STATUS writeClassicalFloat64s(CVIOBigEndianWriter& w, const double* v, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t bits;
    std::memcpy(&bits, &v[i], 8);
    if (!w.writeUint64(bits)) return CV_META_BLOCK_IO;
  }
  return CV_OK;
}

bool readClassicalString(CVIOBigEndianReader& r, std::string& out, uint32_t maxLength) {
  out.clear();
  try {
    for (;;) {
      uint8_t c;
      if (!r.readUint8(c)) return false;
      if (c == 0) return true;
      // Tested after the NUL check, so with a limit of 99 a name of exactly 99 bytes and its NUL
      // passes, while a hundredth byte fails.
      if (out.size() >= maxLength) return false;
      if (out.capacity() == out.size()) out.reserve(out.size() + 512);
      out.push_back((char)c);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool readClassicalStrings(CVIOBigEndianReader& r, uint64_t count, std::vector<std::string>& out) {
  bool ok = readValues(count, out, [&](std::string& s) { return readClassicalString(r, s); });
  // Unlike the numeric readers, a failure here leaves no partial list behind.
  if (!ok) out.clear();
  return ok;
}

bool readClassicalBytes(CVIOBigEndianReader& r, uint64_t count, std::vector<uint8_t>& out) {
  return readValues(count, out, [&](uint8_t& v) { return r.readUint8(v); });
}

bool readClassicalUint16s(CVIOBigEndianReader& r, uint64_t count, std::vector<uint16_t>& out) {
  return readValues(count, out, [&](uint16_t& v) { return r.readUint16(v); });
}

bool readClassicalUint32s(CVIOBigEndianReader& r, uint64_t count, std::vector<uint32_t>& out) {
  return readValues(count, out, [&](uint32_t& v) { return r.readUint32(v); });
}

bool readClassicalFloat64s(CVIOBigEndianReader& r, uint64_t count, std::vector<double>& out) {
  return readValues(count, out, [&](double& v) {
    uint64_t bits;
    if (!r.readUint64(bits)) return false;
    // Rebuilds the double from the bits already put in host order by readUint64, the reverse of
    // writeClassicalFloat64s.
    std::memcpy(&v, &bits, 8);
    return true;
  });
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

CV_STATUS writeClassicalRecord(CVIOBigEndianWriter& w, const CVIMetadataRecord& record) {
  CVIClassicalType code = classicalTypeFromMetadataType(record.getDataType());
  // Refused before the first byte goes out, so an unsupported type leaves no half record in the
  // stream.
  if (code == CVIClassicalType::Invalid) return CV_META_BLOCK_IO;
  uint32_t numDims;
  const uint32_t* sizes;
  const void* data = record.getArrayData(numDims, sizes);
  const char* name = record.getTagName();
  // Counts the name without its NUL, 12 bytes for type code, count and numDims, and 4 per
  // dimension; the values are not included. A 10-character name with one dimension gives 10 + 12 +
  // 4 = 26.
  uint64_t length = (uint64_t)std::strlen(name) + 12 + 4ull * numDims;
  uint64_t count = record.getElementCount();
  if (length > UINT32_MAX || count > UINT32_MAX) return CV_META_BLOCK_IO;
  if (!w.writeUint32((uint32_t)length)) return CV_META_BLOCK_IO;
  CV_STATUS s = writeClassicalString(w, name);
  if (s != CV_OK) return s;
  if (!w.writeUint32(classicalTypeCode(code)) || !w.writeUint32((uint32_t)count) || !w.writeUint32(numDims))
    return CV_META_BLOCK_IO;
  for (uint32_t i = 0; i < numDims; ++i)
    if (!w.writeUint32(sizes[i])) return CV_META_BLOCK_IO;
  // An empty record ends after its dimensions, and its data pointer is not touched.
  if (count == 0) return CV_OK;
  // Signed values share the unsigned writer of their width because the bits are the same: a 16-bit
  // -1 goes out as FF FF.
  switch (record.getDataType()) {
    case CVIMetadataDataType::Uint8:
    case CVIMetadataDataType::Sint8: return writeClassicalBytes(w, (const uint8_t*)data, count);
    case CVIMetadataDataType::Uint16:
    case CVIMetadataDataType::Sint16: return writeClassicalUint16s(w, (const uint16_t*)data, count);
    case CVIMetadataDataType::Uint32:
    case CVIMetadataDataType::Sint32: return writeClassicalUint32s(w, (const uint32_t*)data, count);
    case CVIMetadataDataType::Float32: return writeClassicalFloat32s(w, (const float*)data, count);
    case CVIMetadataDataType::Float64: return writeClassicalFloat64s(w, (const double*)data, count);
    case CVIMetadataDataType::Ascii: return writeClassicalStrings(w, (const char* const*)data, count);
    default: return CV_META_BLOCK_IO;
  }
}

CV_STATUS CVIMetadataClassicalWriter::write() {
  if (m_stream == nullptr || m_database == nullptr) return CV_UTIL_NULL_POINTER;
  std::unique_ptr<CVIMetadataDatabase> sorted;
  try {
    // Sorting works on a copy so that the caller's record order stays as it was.
    sorted.reset(new CVIMetadataDatabase(*m_database));
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  sorted->sortByName();
  CVIOBigEndianWriter w(m_stream);
  if (m_useMarkers && (!w.writeUint8(0xFF) || !w.writeUint8(0xD1))) return CV_FAILURE;
  if (!w.writeUint16(1) || !w.writeUint16(0)) return CV_META_BLOCK_IO;
  CV_STATUS s = writeMarkerRecord(w, kStartName);
  if (s != CV_OK) return s;
  for (uint32_t i = 0; i < sorted->getRecordCount(); ++i) {
    const CVIMetadataRecord* rec = nullptr;
    s = sorted->getRecordByIndex(i, rec);
    if (s != CV_OK) return s;
    // Skipped here because writeClassicalRecord would return an error for such a record and end
    // the whole block.
    if (classicalTypeFromMetadataType(rec->getDataType()) == CVIClassicalType::Invalid) continue;
    s = writeClassicalRecord(w, *rec);
    if (s != CV_OK) return s;
  }
  s = writeMarkerRecord(w, kEndName);
  if (s != CV_OK) return s;
  if (m_useMarkers) return (w.writeUint8(0xFF) && w.writeUint8(0xD2)) ? CV_OK : CV_FAILURE;
  return w.writeUint32(0xFFFFFFFFu) ? CV_OK : CV_META_BLOCK_IO;
}

CV_STATUS CVIMetadataClassicalReader::read() {
  if (m_stream == nullptr || m_database == nullptr) return CV_UTIL_NULL_POINTER;
  CVIOBigEndianReader r(m_stream);
  uint16_t version, reserved;
  uint32_t length;
  if (!r.readUint16(version) || !r.readUint16(reserved)) return CV_META_BLOCK_IO;
  // Compared as a signed number: 0 and 1 are accepted, 2 is refused.
  if ((int16_t)version > 1) return CV_META_BLOCK_IO;
  if (!r.readUint32(length)) return CV_META_BLOCK_IO;
  for (;;) {
    std::string name;
    if (!readClassicalString(r, name, MAX_NAME_LENGTH)) return CV_META_BLOCK_IO;
    // An empty name also ends the block, with success and without an end record.
    if (name.empty()) return CV_OK;
    uint32_t code, count, numDims;
    if (!r.readUint32(code) || !r.readUint32(count) || !r.readUint32(numDims)) return CV_META_BLOCK_IO;
    // Checked before the loop below, which fills a fixed array of MAX_DIMS entries.
    if (numDims > MAX_DIMS) return CV_META_BLOCK_IO;
    uint32_t dims[MAX_DIMS];
    for (uint32_t i = 0; i < numDims; ++i)
      if (!r.readUint32(dims[i])) return CV_META_BLOCK_IO;
    CVIMetadataDataType type = metadataTypeFromClassicalType(code);
    if (type == CVIMetadataDataType::Invalid) return CV_META_BLOCK_IO;
    uint64_t product = 0;
    // Dimensions 3 and 4 need a count of 12; anything else is refused before a value is read.
    if (metadataElementCount(numDims, dims, product) != CV_OK || product != count) return CV_META_BLOCK_IO;

    // One of these vectors holds the values, and the untyped pointer aims into it; they must live
    // until the record has been created.
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> halves;
    std::vector<uint32_t> words;
    std::vector<double> doubles;
    std::vector<std::string> strings;
    std::vector<const char*> stringPtrs;
    const void* values = nullptr;
    bool ok = true;
    switch (type) {
      case CVIMetadataDataType::Uint8:
      case CVIMetadataDataType::Sint8: ok = readClassicalBytes(r, count, bytes), values = bytes.data(); break;
      case CVIMetadataDataType::Uint16:
      case CVIMetadataDataType::Sint16: ok = readClassicalUint16s(r, count, halves), values = halves.data(); break;
      case CVIMetadataDataType::Uint32:
      case CVIMetadataDataType::Sint32:
      // Floats are read as 32-bit words; the bits in memory are already those of the float, so no
      // conversion is needed.
      case CVIMetadataDataType::Float32: ok = readClassicalUint32s(r, count, words), values = words.data(); break;
      case CVIMetadataDataType::Float64: ok = readClassicalFloat64s(r, count, doubles), values = doubles.data(); break;
      case CVIMetadataDataType::Ascii:
        ok = readClassicalStrings(r, count, strings);
        if (ok) {
          try {
            // These pointers refer into strings, which must not change from here until the record
            // has been created.
            for (const std::string& s : strings) stringPtrs.push_back(s.c_str());
          } catch (const std::bad_alloc&) {
            return CV_OUT_OF_MEMORY;
          }
          values = stringPtrs.data();
        }
        break;
      default: return CV_META_BLOCK_IO;
    }
    if (!ok) return CV_META_BLOCK_IO;

    bool isEnd = name == kEndName;
    // The marker records had their values read all the same, which keeps the stream in step.
    if (!isEnd && name != kStartName) {
      CVIMetadataRecord* rec = nullptr;
      CV_STATUS s = CVIMetadataRecord::create(name.c_str(), type, values, count, numDims, dims, rec);
      if (s != CV_OK) return s;
      // Frees the created record on every way out of this step, including a failed add.
      std::unique_ptr<CVIMetadataRecord> owned(rec);
      // A record of the same name gives way, whether it was there before or came earlier in this
      // block: the last one wins.
      if (m_database->has(name.c_str())) m_database->remove(name.c_str());
      s = m_database->add(*owned);
      if (s != CV_OK) return s;
    }
    // Returns right behind the end record's value, leaving the closing FF D2 or FFFFFFFF unread in
    // the stream.
    if (isEnd) return CV_OK;
    // The next record's length has to be consumed so that the name is read from its first byte.
    if (!r.readUint32(length)) return CV_META_BLOCK_IO;
  }
}

}  // namespace Corvane
