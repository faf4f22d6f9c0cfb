// The user properties of a content: its "USER::" text records, read once
// through ICVOG2MetaData and looked up by name and optional group
// ("USER::name" or "USER::group::name"). Content proxies keep one; the
// caller guards it when several threads use it.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "foundation/com/CVInterfaces.h"

namespace Corvane {

// Calls visit for every record of a content's metadata, in order, with the
// cursor on it: its name, first and second dimension and classical type
// code. Stops at the first record whose description cannot be read.
void visitMetadataRecords(ICVOG2MetaData* metadata,
                          const std::function<void(const char* name, uint32_t first, uint32_t second, int32_t type)>& visit);

class CVvUserProperties {
 public:
  // Every text record whose name begins with "USER::", stored under its
  // full name (added to what is held). E_OUTOFMEMORY, else S_OK.
  HRESULT load(ICVOG2MetaData* metadata);
  // The text, or null when there is none. A null or empty group names no
  // group.
  const char* find(const char* name, const char* group) const;
  void clear() { m_values.clear(); }
  size_t size() const { return m_values.size(); }

 private:
  std::map<std::string, std::string> m_values;
};

}  // namespace Corvane
