// The content proxy of wavelet files, and the OG3 export plug-in.
//
// OVXContentProxy is the light object the engine makes first for an "ovx"
// data source. Its Init makes and initialises a decoder (the wavelet
// decoder; a streamed image's decoder when that one refuses the source),
// keeps it for the first CreateContentImp, and reads the image's "USER::"
// text records as user properties. A locked file answers E_ACCESSDENIED as
// the decoder does, so that a host can ask for credentials: the proxy takes
// them (ICVLockable), hands them to every decoder it makes, and the next
// Init opens the file.
//
// OG3Exporter writes what the export plug-in base hands it as a lossless
// generation-3 file.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/com/CVInterfaces.h"
#include "foundation/com/CVvRasterProxyBase.h"
#include "foundation/com/CVvUserProperties.h"
#include "foundation/support/CVUtils.h"
#include "imagepipeline/com/CVvExportPlugin2Base.h"

namespace Corvane {

class OVXContentProxy : public CVvRasterProxyBase, public ICVUserProps, public ICVLockable {
 public:
  static HRESULT create(IUnknown* outer, IUnknown** out);

  OVXContentProxy();
  ~OVXContentProxy() override;
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // Loads the user properties (which makes the decoder); its result.
  HRESULT initProxy() override;
  // E_INVALIDARG for a non-zero reserved argument; the kept decoder when
  // there is one, else a new one, initialised.
  HRESULT createContentImp(int32_t reserved, ICVContentImp** out) override;
  int32_t proxyValue() override { return 1; }
  const char* mimeType() override;
  const char* extension() override;
  int32_t contentKind() override { return 3; }
  // The data source's byte stream; the indexed form only for flag 0 and
  // index 1 (else E_INVALIDARG).
  HRESULT byteStream(ICVStream** out) override;
  HRESULT byteStreamAt(int32_t flag, int32_t index, ICVStream** out) override;

  // ICVUserProps: "USER::name", or "USER::group::name" for a non-empty group.
  const char* STDMETHODCALLTYPE GetUserProperty(const char* name) override;
  const char* STDMETHODCALLTYPE GetUserProperty(const char* name, const char* group) override;

  // ICVLockable: kept for the decoders this proxy makes (and given to the
  // one it keeps).
  HRESULT STDMETHODCALLTYPE SetPassword(const char* password) override;
  HRESULT STDMETHODCALLTYPE SetKeychain(ICVKeychain* keychain) override;

 private:
  HRESULT loadUserProperties();
  // The wavelet decoder (orvix) or the streamed image's, initialised.
  HRESULT makeDecoder(bool orvix, ICVContentImp** out);
  HRESULT giveCredentials(IUnknown* decoder);

  ICVContentImp* m_cached = nullptr;  // held
  CVvUserProperties m_properties;
  CVMutex m_mutex;  // recursive: loading creates a decoder under it
  bool m_loaded = false;
  bool m_hasPassword = false;
  std::string m_password;              // wiped when replaced or destroyed
  ICVKeychain* m_keychain = nullptr;   // held
};

class OG3Exporter : public CVvExportPlugin2Base {
 public:
  static HRESULT create(IUnknown* outer, IUnknown** out);

  // An OG3 image writer over input, initialised: 8 when it cannot be made;
  // the writer's initialisation status (no writer then).
  CV_STATUS createWriter(int32_t options, CVIImageStage* input, CVIGeoFileImageWriter*& writer) override;
};

}  // namespace Corvane
