/*
 * Holds typed metadata values in records and keeps those records in a list searched by name. Every
 * record constructor ends in one checked constructor, which validates the dimension sizes and then
 * copies the caller's values, so a record never refers to outside memory. Constructors report
 * errors by throwing CVUtilException; create() and add() turn those into status codes. Tag
 * overloads first translate the tag to its name through tagName(). Pointers that the database
 * hands out point at its own records and end with them.
 */
#include "imagepipeline/core/CVIMetadataDatabase.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace Corvane {

// An ASCII element counts as one pointer, so its size follows the platform and says nothing about
// text length. The 0 for other codes is what lets create() refuse an unknown type.
uint32_t metadataElementSize(CVIMetadataDataType type) {
  switch (type) {
    case CVIMetadataDataType::Uint8:
    case CVIMetadataDataType::Sint8: return 1;
    case CVIMetadataDataType::Uint16:
    case CVIMetadataDataType::Sint16: return 2;
    case CVIMetadataDataType::Uint32:
    case CVIMetadataDataType::Sint32:
    case CVIMetadataDataType::Float32: return 4;
    case CVIMetadataDataType::Uint64:
    case CVIMetadataDataType::Sint64:
    case CVIMetadataDataType::Float64: return 8;
    case CVIMetadataDataType::Ascii: return (uint32_t)sizeof(const char*);
    default: return 0;
  }
}

// Sizes {3, 4} give 12, while {65536, 65536} reach 2^32, one more than UINT32_MAX, and are
// refused. The limit is tested after each factor, so a later size of 0 does not rescue a product
// that is already too large. On refusal count stays 0.
CV_STATUS metadataElementCount(uint32_t numDims, const uint32_t* sizes, uint64_t& count) {
  count = 0;
  if (numDims > 0 && sizes == nullptr) return CV_META_BAD_FORMAT;
  // Dimension sizes come from files; their product must neither wrap nor
  // exceed what a record's count field can state.
  uint64_t n = 1;
  for (uint32_t i = 0; i < numDims; ++i) {
    n *= sizes[i];  // both factors below 2^32: cannot wrap 64 bits
    if (n > UINT32_MAX) return CV_META_BAD_FORMAT;
  }
  count = n;
  return CV_OK;
}

namespace {

// Scalars pass its address as their size list: one dimension of size 1.
const uint32_t kOne = 1;

// Runs while the constructor arguments are formed, so an unknown tag is reported as tag not found
// before the checked constructor could report a null name.
const char* nameOfTag(CVIMetadataTag tag) {
  const char* name = tagName(tag);
  if (name == nullptr) throw CVUtilException(CV_META_TAG_NOT_FOUND);
  return name;
}

}  // namespace

// Reads as many elements from values as the sizes multiply to; the caller must supply that many.
// Null values are allowed and give zeroed numbers or empty strings.
CVIMetadataRecord::CVIMetadataRecord(Checked, const char* name, CVIMetadataDataType type,
                                     const void* values, uint32_t numDims, const uint32_t* sizes)
    : m_type(type) {
  if (name == nullptr) throw CVUtilException(CV_UTIL_NULL_POINTER);
  CV_STATUS s = metadataElementCount(numDims, sizes, m_count);
  if (s != CV_OK) throw CVUtilException(s);
  try {
    m_name = name;
    m_sizes.assign(sizes, sizes + numDims);
    if (type == CVIMetadataDataType::Ascii) {
      m_strings.resize((size_t)m_count);
      const char* const* texts = (const char* const*)values;
      for (size_t i = 0; texts != nullptr && i < m_count; ++i)
        if (texts[i] != nullptr) m_strings[i] = texts[i];
      // Pointers are taken only after all strings have their final place and content. Changing or
      // resizing m_strings later would leave them dangling.
      m_stringPointers.resize((size_t)m_count);
      for (size_t i = 0; i < m_count; ++i) m_stringPointers[i] = m_strings[i].c_str();
    } else {
      size_t bytes = (size_t)(metadataElementSize(type) * m_count);
      m_data.resize(bytes);
      if (values != nullptr && bytes > 0) std::memcpy(m_data.data(), values, bytes);
    }
  } catch (const std::bad_alloc&) {
    throw CVUtilException(CV_OUT_OF_MEMORY);
  } catch (const std::length_error&) {
    // The containers throw length_error for sizes beyond their maximum; callers see it as the same
    // out-of-memory status.
    throw CVUtilException(CV_OUT_OF_MEMORY);
  }
}

CVIMetadataRecord::CVIMetadataRecord(const char* name, CVIMetadataDataType type, const void* value)
    : CVIMetadataRecord(Checked{}, name, type, value, 1, &kOne) {}

// Passing the address of the by-value count is fine because the sizes are copied during
// construction.
CVIMetadataRecord::CVIMetadataRecord(const char* name, CVIMetadataDataType type, const void* values,
                                     uint32_t count)
    : CVIMetadataRecord(Checked{}, name, type, values, 1, &count) {}

CVIMetadataRecord::CVIMetadataRecord(const char* name, CVIMetadataDataType type, const void* values,
                                     uint32_t numDims, const uint32_t* sizes)
    : CVIMetadataRecord(Checked{}, name, type, values, numDims, sizes) {}

CVIMetadataRecord::CVIMetadataRecord(CVIMetadataTag tag, CVIMetadataDataType type, const void* value)
    : CVIMetadataRecord(Checked{}, nameOfTag(tag), type, value, 1, &kOne) {}

CVIMetadataRecord::CVIMetadataRecord(CVIMetadataTag tag, CVIMetadataDataType type, const void* values,
                                     uint32_t count)
    : CVIMetadataRecord(Checked{}, nameOfTag(tag), type, values, 1, &count) {}

CVIMetadataRecord::CVIMetadataRecord(CVIMetadataTag tag, CVIMetadataDataType type, const void* values,
                                     uint32_t numDims, const uint32_t* sizes)
    : CVIMetadataRecord(Checked{}, nameOfTag(tag), type, values, numDims, sizes) {}

// Rebuilds the record instead of copying members, since copied m_stringPointers would still point
// into the other record's strings.
CVIMetadataRecord::CVIMetadataRecord(const CVIMetadataRecord& other)
    : CVIMetadataRecord(Checked{}, other.m_name.c_str(), other.m_type, other.data(),
                        (uint32_t)other.m_sizes.size(), other.m_sizes.data()) {}

CVIMetadataRecord::~CVIMetadataRecord() {}

// On success the caller owns the new record; on failure out is null. For sizes {2, 3}, valueCount
// must be 6.
CV_STATUS CVIMetadataRecord::create(const char* name, CVIMetadataDataType type, const void* values,
                                    uint64_t valueCount, uint32_t numDims, const uint32_t* sizes,
                                    CVIMetadataRecord*& out) {
  out = nullptr;
  if (name == nullptr) return CV_UTIL_NULL_POINTER;
  uint64_t count = 0;
  CV_STATUS s = metadataElementCount(numDims, sizes, count);
  if (s != CV_OK) return s;
  // Must come before construction, because the constructor trusts the sizes when it reads from
  // values.
  if (count != valueCount || metadataElementSize(type) == 0) return CV_META_BAD_FORMAT;
  try {
    out = new CVIMetadataRecord(Checked{}, name, type, values, numDims, sizes);
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  return CV_OK;
}

const void* CVIMetadataRecord::data() const {
  if (m_type == CVIMetadataDataType::Ascii)
    return m_stringPointers.empty() ? nullptr : (const void*)m_stringPointers.data();
  return m_data.empty() ? nullptr : (const void*)m_data.data();
}

// A record with no dimensions holds one element yet is neither scalar nor vector, so only
// getArrayData() reaches its value.
const void* CVIMetadataRecord::getScalarData() const { return isScalar() ? data() : nullptr; }

const void* CVIMetadataRecord::getVectorData(uint32_t& count) const {
  if (!isVector()) {
    count = 0;
    return nullptr;
  }
  count = m_sizes[0];
  return data();
}

const void* CVIMetadataRecord::getArrayData(uint32_t& numDims, const uint32_t*& sizes) const {
  numDims = (uint32_t)m_sizes.size();
  sizes = m_sizes.empty() ? nullptr : m_sizes.data();
  return data();
}

// Three ASCII elements give 24 bytes with 8-byte pointers, however long the texts are.
uint64_t CVIMetadataRecord::getDataSize() const { return metadataElementSize(m_type) * m_count; }

// ---------------------------------------------------------------------------

CVIMetadataDatabase::CVIMetadataDatabase() {}

CVIMetadataDatabase::CVIMetadataDatabase(const CVIMetadataDatabase& other) {
  CV_STATUS s = merge(other);
  if (s != CV_OK) throw CVUtilException(s);
}

CVIMetadataDatabase::~CVIMetadataDatabase() { removeAll(); }

// Null gives -1, which is how has(), get() and remove() treat a tag without a name as not found.
// add() keeps names unique, so the first match is the only one.
int32_t CVIMetadataDatabase::find(const char* name) const {
  if (name == nullptr) return -1;
  for (size_t i = 0; i < m_records.size(); ++i)
    if (std::strcmp(m_records[i]->getTagName(), name) == 0) return (int32_t)i;
  return -1;
}

CV_STATUS CVIMetadataDatabase::getRecordByIndex(uint32_t index, const CVIMetadataRecord*& out) const {
  if (index >= m_records.size()) {
    out = nullptr;
    return CV_META_TAG_NOT_FOUND;
  }
  out = m_records[index].get();
  return CV_OK;
}

bool CVIMetadataDatabase::has(const char* name) const { return find(name) >= 0; }

bool CVIMetadataDatabase::has(CVIMetadataTag tag) const { return find(tagName(tag)) >= 0; }

// The pointer stays valid while other records are added, because growing the list moves only the
// owning pointers. Removing the record ends it.
CV_STATUS CVIMetadataDatabase::get(const char* name, const CVIMetadataRecord*& out) const {
  int32_t i = find(name);
  if (i < 0) {
    out = nullptr;
    return CV_META_TAG_NOT_FOUND;
  }
  out = m_records[i].get();
  return CV_OK;
}

CV_STATUS CVIMetadataDatabase::get(CVIMetadataTag tag, const CVIMetadataRecord*& out) const {
  return get(tagName(tag), out);
}

CV_STATUS CVIMetadataDatabase::add(const CVIMetadataRecord& record) {
  if (find(record.getTagName()) >= 0) return CV_META_DUPLICATE_TAG;
  try {
    // The copy has an owner before push_back, so it is freed if the list cannot grow.
    std::unique_ptr<CVIMetadataRecord> copy(new CVIMetadataRecord(record));
    m_records.push_back(std::move(copy));
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  return CV_OK;
}

// Merging a non-empty database into itself fails with the duplicate status at the first record.
CV_STATUS CVIMetadataDatabase::merge(const CVIMetadataDatabase& other) {
  for (const auto& r : other.m_records) {
    if (!r) return CV_META_NULL_RECORD;
    if (find(r->getTagName()) >= 0) return CV_META_DUPLICATE_TAG;
  }
  for (const auto& r : other.m_records) {
    CV_STATUS s = add(*r);
    if (s != CV_OK) return s;
  }
  return CV_OK;
}

CV_STATUS CVIMetadataDatabase::remove(const char* name) {
  int32_t i = find(name);
  if (i < 0) return CV_META_TAG_NOT_FOUND;
  // Destroys the record and shifts the index of each later one down by one.
  m_records.erase(m_records.begin() + i);
  return CV_OK;
}

CV_STATUS CVIMetadataDatabase::remove(CVIMetadataTag tag) { return remove(tagName(tag)); }

void CVIMetadataDatabase::removeAll() {
  while (!m_records.empty()) m_records.pop_back();
}

void CVIMetadataDatabase::sortByName() {
  // Only the owning pointers move, so record pointers stay valid while indexes change.
  // "ICC::Profile" sorts before "IMAGE::WIDTH".
  std::stable_sort(m_records.begin(), m_records.end(),
                   [](const std::unique_ptr<CVIMetadataRecord>& a,
                      const std::unique_ptr<CVIMetadataRecord>& b) {
                     return std::strcmp(a->getTagName(), b->getTagName()) < 0;
                   });
}

}  // namespace Corvane
