/*
 * Keeps the "USER::" text records of a content's metadata in a map and finds them by full name.
 * load walks the records through visitMetadataRecords and reads each wanted value while the
 * metadata cursor stands on its record. find builds the same kind of key from name and group, so
 * the two must agree on its form.
 */
#include "foundation/com/CVvUserProperties.h"

#include <cstring>
#include <new>

namespace Corvane {

namespace {

const char kUserPrefix[] = "USER::";
constexpr int32_t kTextType = 5;  // the classical block's ASCII code

}  // namespace

void visitMetadataRecords(ICVOG2MetaData* metadata,
                          const std::function<void(const char* name, uint32_t first, uint32_t second, int32_t type)>& visit) {
  if (metadata == nullptr) return;
  for (HRESULT step = metadata->ResetMetadataCursor(); SUCCEEDED(step); step = metadata->NextMetadata()) {
    const char* name = nullptr;
    uint32_t nameLength = 0, first = 0, second = 0;
    int32_t type = 0;
    if (FAILED(metadata->GetMetadataInfo(&name, &nameLength, &first, &second, &type)) || name == nullptr) break;
    // visit may read the record's value through the cursor but must not move it, since
    // NextMetadata steps on from here.
    visit(name, first, second, type);
  }
}

HRESULT CVvUserProperties::load(ICVOG2MetaData* metadata) {
  if (metadata == nullptr) return E_INVALIDARG;
  try {
    visitMetadataRecords(metadata, [&](const char* name, uint32_t, uint32_t, int32_t type) {
      if (type != kTextType || std::strncmp(name, kUserPrefix, sizeof kUserPrefix - 1) != 0) return;
      CVvMetadataValue value;
      std::memset(&value, 0, sizeof value);
      // A repeated name keeps the last text read.
      if (SUCCEEDED(metadata->GetMetadataScalar(&value)) && value.value.text != nullptr)
        m_values[name] = value.value.text;
    });
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

const char* CVvUserProperties::find(const char* name, const char* group) const {
  if (name == nullptr) return nullptr;
  try {
    // Name "Scale" gives the key "USER::Scale"; with group "Geo" it is "USER::Geo::Scale".
    std::string key(kUserPrefix);
    if (group != nullptr && *group != '\0') {
      key += group;
      key += "::";
    }
    key += name;
    auto it = m_values.find(key);
    return it != m_values.end() ? it->second.c_str() : nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace Corvane
