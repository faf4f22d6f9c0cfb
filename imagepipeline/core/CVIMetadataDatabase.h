// Named, typed, multi-dimensional metadata values and the set of them that
// every image stage carries; writers store the set in their files and readers
// restore it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVICodeMaps.h"
#include "imagepipeline/core/CVIMetadataTags.h"

namespace Corvane {

// Bytes of one element: 1, 1, 2, 2, 4, 4, 8, 8, 4, 8 for the numeric types;
// an ASCII element is one string pointer; 0 for every other code.
uint32_t metadataElementSize(CVIMetadataDataType type);

// Number of elements described by a list of dimension sizes (1 for no
// dimensions). The count is formed in 64 bits; a count that does not fit in
// 32 bits, or a missing size list, is refused with 50507.
CV_STATUS metadataElementCount(uint32_t numDims, const uint32_t* sizes, uint64_t& count);

class CVIMetadataRecord {
 public:
  // Scalar: one dimension of size 1.
  CVIMetadataRecord(const char* name, CVIMetadataDataType type, const void* value);
  // Vector: one dimension of `count` elements.
  CVIMetadataRecord(const char* name, CVIMetadataDataType type, const void* values, uint32_t count);
  // Array of any number of dimensions, elements in row-major order.
  CVIMetadataRecord(const char* name, CVIMetadataDataType type, const void* values,
                    uint32_t numDims, const uint32_t* sizes);
  // The same, named after a tag of the table; an unknown tag throws 50503.
  CVIMetadataRecord(CVIMetadataTag tag, CVIMetadataDataType type, const void* value);
  CVIMetadataRecord(CVIMetadataTag tag, CVIMetadataDataType type, const void* values, uint32_t count);
  CVIMetadataRecord(CVIMetadataTag tag, CVIMetadataDataType type, const void* values,
                    uint32_t numDims, const uint32_t* sizes);
  CVIMetadataRecord(const CVIMetadataRecord& other);
  CVIMetadataRecord& operator=(const CVIMetadataRecord&) = delete;
  ~CVIMetadataRecord();

  // For values decoded from outside input: the caller states how many
  // elements `values` holds, and the record is refused (50507) unless that is
  // exactly the product of the dimension sizes. 8 on allocation failure.
  static CV_STATUS create(const char* name, CVIMetadataDataType type, const void* values,
                          uint64_t valueCount, uint32_t numDims, const uint32_t* sizes,
                          CVIMetadataRecord*& out);

  const char* getTagName() const { return m_name.c_str(); }
  CVIMetadataDataType getDataType() const { return m_type; }
  uint32_t getNumDimensions() const { return (uint32_t)m_sizes.size(); }
  uint64_t getElementCount() const { return m_count; }

  bool isScalar() const { return m_sizes.size() == 1 && m_sizes[0] == 1; }
  bool isVector() const { return m_sizes.size() == 1; }

  // The data when scalar, else null. For ASCII the data is an array of string
  // pointers (const char* const*).
  const void* getScalarData() const;
  // The data and its length when a vector, else null (count 0).
  const void* getVectorData(uint32_t& count) const;
  // Always the data.
  const void* getArrayData(uint32_t& numDims, const uint32_t*& sizes) const;
  // Element size times the element count.
  uint64_t getDataSize() const;

 private:
  struct Checked {};
  CVIMetadataRecord(Checked, const char* name, CVIMetadataDataType type, const void* values,
                    uint32_t numDims, const uint32_t* sizes);
  const void* data() const;

  std::string m_name;
  CVIMetadataDataType m_type;
  std::vector<uint32_t> m_sizes;
  uint64_t m_count = 0;
  std::vector<uint8_t> m_data;               // numeric elements
  std::vector<std::string> m_strings;        // ASCII elements
  std::vector<const char*> m_stringPointers; // into m_strings, the ASCII data
};

class CVIMetadataDatabase {
 public:
  CVIMetadataDatabase();
  // Copies every record of the other (throws CVUtilException 8 when out of
  // memory).
  CVIMetadataDatabase(const CVIMetadataDatabase& other);
  CVIMetadataDatabase& operator=(const CVIMetadataDatabase&) = delete;
  virtual ~CVIMetadataDatabase();

  uint32_t getRecordCount() const { return (uint32_t)m_records.size(); }
  CV_STATUS getRecordByIndex(uint32_t index, const CVIMetadataRecord*& out) const;

  bool has(const char* name) const;
  bool has(CVIMetadataTag tag) const;
  CV_STATUS get(const char* name, const CVIMetadataRecord*& out) const;
  CV_STATUS get(CVIMetadataTag tag, const CVIMetadataRecord*& out) const;

  // Appends a copy; 50504 when a record of that name exists, 8 when out of
  // memory. Nothing changes on failure.
  CV_STATUS add(const CVIMetadataRecord& record);
  // Checks every record of the other first (50504 for a name already here)
  // and adds nothing when one fails; then appends copies in their order.
  CV_STATUS merge(const CVIMetadataDatabase& other);
  CV_STATUS remove(const char* name);
  CV_STATUS remove(CVIMetadataTag tag);
  void removeAll();
  // Byte-wise ascending order of the names, as writers store them.
  void sortByName();

 private:
  int32_t find(const char* name) const;

  std::vector<std::unique_ptr<CVIMetadataRecord>> m_records;
};

}  // namespace Corvane
