// The content proxy of GeoRaster objects (CLSID_CVDbOrvixContentProxy): the
// light object the engine makes first for an oracle URL. It tells the
// content's type ("georaster", "image/x-georaster") and makes an
// initialised GeoRaster decoder on its data source.
//
// The decoder it makes gets no keychain: the URL must carry a password that
// logs on, else the decoder's Init fails (E_FAIL) and so does
// CreateContentImp. It keeps no decoder. The engine's database data source
// has no bytes to give, so GetByteStream answers its E_NOINTERFACE.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/com/CVInterfaces.h"
#include "foundation/com/CVvRasterProxyBase.h"

namespace Corvane {

class DbOrvixContentProxy : public CVvRasterProxyBase {
 public:
  // The class table's creator (as the decoder's).
  static HRESULT create(IUnknown* outer, IUnknown** out);

  DbOrvixContentProxy() {}
  ~DbOrvixContentProxy() override {}

  // The extension and MIME type; E_OUTOFMEMORY.
  HRESULT initProxy() override;
  // E_INVALIDARG for a non-zero flag (nothing made); the data source's
  // failure; E_OUTOFMEMORY; the decoder's SetDataSource and Init failures.
  HRESULT createContentImp(int32_t flag, ICVContentImp** out) override;
  // Null before Init.
  const char* mimeType() override { return m_ready ? m_mimeType.c_str() : nullptr; }
  const char* extension() override { return m_ready ? m_extension.c_str() : nullptr; }
  // The data source's byte stream; the indexed form only for flag 0 and
  // index 1 (else E_INVALIDARG).
  HRESULT byteStream(ICVStream** out) override;
  HRESULT byteStreamAt(int32_t flag, int32_t index, ICVStream** out) override;

 private:
  std::string m_mimeType;
  std::string m_extension;
  bool m_ready = false;
};

}  // namespace Corvane
