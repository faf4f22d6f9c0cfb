#include "foundation/com/CVvUserProperties.h"

#include <cstring>
#include <new>

namespace Corvane {

namespace {

const char kUserPrefix[] = "USER::";
constexpr int32_t kTextType = 5;  // the classical block's ASCII code

}  // namespace

HRESULT CVvUserProperties::load(ICVOG2MetaData* metadata) {
  if (metadata == nullptr) return E_INVALIDARG;
  try {
    for (HRESULT step = metadata->ResetMetadataCursor(); SUCCEEDED(step); step = metadata->NextMetadata()) {
      const char* name = nullptr;
      uint32_t nameLength = 0, first = 0, second = 0;
      int32_t type = 0;
      if (FAILED(metadata->GetMetadataInfo(&name, &nameLength, &first, &second, &type))) break;
      if (type != kTextType || name == nullptr || std::strncmp(name, kUserPrefix, sizeof kUserPrefix - 1) != 0)
        continue;
      CVvMetadataValue value;
      std::memset(&value, 0, sizeof value);
      if (SUCCEEDED(metadata->GetMetadataScalar(&value)) && value.value.text != nullptr)
        m_values[name] = value.value.text;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

const char* CVvUserProperties::find(const char* name, const char* group) const {
  if (name == nullptr) return nullptr;
  try {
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
