// The user properties of a content: its "USER::" text records, read once
// through ICVOG2MetaData and looked up by name and optional group
// ("USER::name" or "USER::group::name"). Content proxies keep one; the
// caller guards it when several threads use it.
#pragma once

#include <map>
#include <string>

#include "foundation/com/CVInterfaces.h"

namespace Corvane {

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
