// The content proxy of reference-list files (CLSID_CVZelContentProxy): it
// answers the MIME type "image/x-zel-image" and the extension "zel" once
// initialised, hands out the list file's bytes, and creates the list's
// ZELContentImp (ZELContentImp.h).
#pragma once

#include <string>

#include "foundation/com/CVvRasterProxyBase.h"

namespace Corvane {

class ZelContentProxy : public CVvRasterProxyBase {
 public:
  ZelContentProxy() {}

  HRESULT initProxy() override;
  // A new, initialised ZELContentImp over the proxy's data source;
  // E_INVALIDARG for a non-zero reserved argument (no aggregation).
  HRESULT createContentImp(int32_t reserved, ICVContentImp** out) override;
  int32_t proxyValue() override { return 1; }
  int32_t contentKind() override { return 3; }
  // Null until Init.
  const char* mimeType() override { return m_ready ? m_mimeType.c_str() : nullptr; }
  const char* extension() override { return m_ready ? m_extension.c_str() : nullptr; }
  // The list file's own bytes; the indexed form takes only flag 0, index 1.
  HRESULT byteStream(ICVStream** out) override;
  HRESULT byteStreamAt(int32_t flag, int32_t index, ICVStream** out) override;

 private:
  bool m_ready = false;
  std::string m_mimeType;
  std::string m_extension;
};

}  // namespace Corvane
