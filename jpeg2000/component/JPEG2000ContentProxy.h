// The content proxy of JPEG 2000 files: the light object the engine makes
// first for a data source. It makes and initialises the decoder, and serves
// the image's "USER::" metadata as user properties.
//
// The first property request makes a decoder and reads every "USER::" text
// record of it; that decoder is kept and handed out by the next
// CreateContentImp, so the file is opened once. Init succeeds once the
// URL is read: the decoder is made only when asked for.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/com/CVInterfaces.h"
#include "foundation/com/CVvRasterProxyBase.h"
#include "foundation/com/CVvUserProperties.h"
#include "foundation/support/CVUtils.h"

namespace Corvane {

class JPEG2000ContentProxy : public CVvRasterProxyBase, public ICVUserProps {
 public:
  // The class table's creator (as the decoder's).
  static HRESULT create(IUnknown* outer, IUnknown** out);

  JPEG2000ContentProxy();
  ~JPEG2000ContentProxy() override;
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  HRESULT initProxy() override { return S_OK; }
  // E_INVALIDARG for a non-zero flag; the kept decoder when there is one;
  // else a new decoder on the proxy's data source, initialised.
  HRESULT createContentImp(int32_t flag, ICVContentImp** out) override;
  const char* mimeType() override { return m_mimeType.c_str(); }
  const char* extension() override { return m_extension.c_str(); }
  // The data source's byte stream; the indexed form only for flag 0 and
  // index 1 (else E_INVALIDARG).
  HRESULT byteStream(ICVStream** out) override;
  HRESULT byteStreamAt(int32_t flag, int32_t index, ICVStream** out) override;

  // ICVUserProps: the text of "USER::name" (or "USER::group::name" for a
  // non-empty group), null when the image has none.
  const char* STDMETHODCALLTYPE GetUserProperty(const char* name) override;
  const char* STDMETHODCALLTYPE GetUserProperty(const char* name, const char* group) override;

 private:
  HRESULT loadUserProperties();

  std::string m_mimeType;
  std::string m_extension;
  ICVContentImp* m_cached = nullptr;  // held
  CVvUserProperties m_properties;
  CVMutex* m_mutex = nullptr;  // owned; recursive, loading creates under it
  bool m_loaded = false;
};

}  // namespace Corvane
