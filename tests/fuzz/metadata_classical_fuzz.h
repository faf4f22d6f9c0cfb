// Fuzz entry over the classical metadata block reader: the input bytes are a
// block (positioned at the version field) in a memory stream. Whatever was
// read must write back, and the written block must read again to the same
// records and write to the same bytes. Shared by the libFuzzer target and
// the gtest over its seeds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/readers/CVIMetadataClassical.h"

namespace mdfuzz {

using namespace Corvane;

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "classical metadata fuzz: %s\n", what);
  std::abort();
}

// Everything a reader of the database can see, as bytes.
inline std::string describe(const CVIMetadataDatabase& db) {
  std::string out;
  for (uint32_t i = 0; i < db.getRecordCount(); ++i) {
    const CVIMetadataRecord* rec = nullptr;
    if (db.getRecordByIndex(i, rec) != CV_OK || !rec) fail("record by index");
    out += rec->getTagName();
    out += '|' + std::to_string(int(rec->getDataType())) + '|' + std::to_string(rec->getElementCount());
    uint32_t numDims = 0;
    const uint32_t* sizes = nullptr;
    const void* data = rec->getArrayData(numDims, sizes);
    if (numDims != rec->getNumDimensions()) fail("dimension count");
    uint64_t product = 0;
    if (metadataElementCount(numDims, sizes, product) != CV_OK || product != rec->getElementCount())
      fail("element count");
    for (uint32_t d = 0; d < numDims; ++d) out += ',' + std::to_string(sizes[d]);
    out += '|';
    if (rec->getElementCount() > 0 && !data) fail("no data");
    if (rec->getDataType() == CVIMetadataDataType::Ascii) {
      const char* const* texts = static_cast<const char* const*>(data);
      for (uint64_t e = 0; e < rec->getElementCount(); ++e) {
        out += texts[e];
        out += '\0';
      }
    } else {
      const uint64_t bytes = metadataElementSize(rec->getDataType()) * rec->getElementCount();
      if (rec->getDataSize() != bytes) fail("data size");
      if (bytes) out.append(static_cast<const char*>(data), size_t(bytes));
    }
    if (rec->isScalar() && rec->getScalarData() != data) fail("scalar data");
    uint32_t count = 0;
    if (rec->isVector() && (rec->getVectorData(count) != data || count != sizes[0])) fail("vector data");
    const CVIMetadataRecord* byName = nullptr;
    if (db.get(rec->getTagName(), byName) != CV_OK || byName != rec) fail("record by name");
    out += '\n';
  }
  return out;
}

inline std::vector<uint8_t> writeBlock(const CVIMetadataDatabase& db, bool markers) {
  std::unique_ptr<CVIODynamicMemStream> out(openDynamicMemStream());
  if (!out) fail("memory stream");
  if (CVIMetadataClassicalWriter(const_cast<CVIMetadataDatabase*>(&db), out.get(), markers).write() != CV_OK)
    fail("what was read does not write");
  return std::vector<uint8_t>(out->getBuffer(), out->getBuffer() + out->getLength());
}

inline CV_STATUS readBlock(const uint8_t* data, size_t size, CVIMetadataDatabase& db) {
  std::vector<uint8_t> copy(data, data + size);
  copy.push_back(0);  // a non-null block even for empty input
  CVIOMemStream in;
  if (in.initialize(copy.data(), uint32_t(size)) != CV_OK || in.open() != CV_OK) fail("memory stream");
  return CVIMetadataClassicalReader(&db, &in).read();
}

inline int runBlock(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  CVIMetadataDatabase first;
  readBlock(data, size, first);  // records before a failure stay
  describe(first);
  // The writer stores the records sorted by name.
  CVIMetadataDatabase sorted(first);
  sorted.sortByName();
  const std::string seen = describe(sorted);

  const std::vector<uint8_t> block = writeBlock(first, false);
  CVIMetadataDatabase second;
  if (readBlock(block.data(), block.size(), second) != CV_OK) fail("a written block does not read");
  if (describe(second) != seen) fail("records changed through a write and read");
  if (writeBlock(second, false) != block) fail("a second write gave other bytes");

  // The marker form is the same block behind FF D1 and before FF D2.
  const std::vector<uint8_t> marked = writeBlock(first, true);
  if (marked.size() != block.size() || marked[0] != 0xFF || marked[1] != 0xD1 ||
      std::memcmp(marked.data() + 2, block.data(), block.size() - 4) != 0 || marked[marked.size() - 2] != 0xFF ||
      marked.back() != 0xD2)
    fail("marker form differs");
  CVIMetadataDatabase third;
  if (readBlock(marked.data() + 2, marked.size() - 2, third) != CV_OK || describe(third) != seen)
    fail("the marker form does not read back");
  return 0;
}

}  // namespace mdfuzz
