/*
 * Makes decoders for a data source, keeps the first for reuse, and reads user properties from it.
 * initProxy leads through loadUserProperties and createContentImp to makeDecoder, which wires up
 * the log writer, data source and credentials before it calls Init. The decoder made for the
 * properties waits in m_cached until the next createContentImp takes it; later calls build their
 * own. The cache, the loaded flag and the credentials share one mutex, which is entered again when
 * loading calls createContentImp. OG3Exporter stands apart and just supplies an initialised
 * writer.
 */
#include "waveletcodec/component/OVXContentProxy.h"

#include <new>

#include "foundation/com/CVComPtrUtil.h"
#include "waveletcodec/component/CVDtOrvixReader.h"
#include "waveletcodec/component/CVDtPintleReader.h"
#include "waveletcodec/component/OrvixComponentIds.h"
#include "waveletcodec/keys/CVKeyProvider.h"
#include "waveletcodec/og3writer/OG3ImageWriter.h"

namespace Corvane {

// ---------------------------------------------------------------------------
// OVXContentProxy
// ---------------------------------------------------------------------------

HRESULT OVXContentProxy::create(IUnknown* outer, IUnknown** out) { return comCreateInstance<OVXContentProxy>(outer, out); }

OVXContentProxy::OVXContentProxy() {}

OVXContentProxy::~OVXContentProxy() {
  if (m_cached != nullptr) m_cached->Release();
  m_cached = nullptr;
  if (m_keychain != nullptr) m_keychain->Release();
  m_keychain = nullptr;
  wipeText(m_password);
}

HRESULT OVXContentProxy::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVUserProps)) return answer(static_cast<ICVUserProps*>(this), out);
  if (IsEqualIID(iid, IID_ICVLockable)) return answer(static_cast<ICVLockable*>(this), out);
  return CVvRasterProxyBase::queryOwnInterface(iid, out);
}

const char* OVXContentProxy::mimeType() { return kOrvixMimeType; }
const char* OVXContentProxy::extension() { return kOrvixExtension; }

HRESULT OVXContentProxy::initProxy() { return loadUserProperties(); }

// Does nothing when neither a password nor a keychain was set. A decoder without ICVLockable
// counts as success, since it has nothing to unlock. The keychain goes first, and its failure
// keeps the password from being handed over.
HRESULT OVXContentProxy::giveCredentials(IUnknown* decoder) {
  if (!m_hasPassword && m_keychain == nullptr) return S_OK;
  CVComRef<ICVLockable> lockable;
  if (FAILED(decoder->QueryInterface(IID_ICVLockable, lockable.outVoid())) || !lockable) return S_OK;
  if (m_keychain != nullptr) {
    HRESULT hr = lockable->SetKeychain(m_keychain);
    if (FAILED(hr)) return hr;
  }
  return m_hasPassword ? lockable->SetPassword(m_password.c_str()) : S_OK;
}

// Builds one decoder step by step; on an early return the CVComRef holders drop it and out stays
// null. On success detach passes the reference to the caller, who must release it.
HRESULT OVXContentProxy::makeDecoder(bool orvix, ICVContentImp** out) {
  *out = nullptr;
  IUnknown* made = nullptr;
  HRESULT hr = orvix ? CVDtOrvixReader::create(nullptr, &made) : CVDtPintleReader::create(nullptr, &made);
  if (FAILED(hr) || made == nullptr) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  CVComRef<IUnknown> unknown(made);
  CVComRef<ICVContentImp> imp;
  if (FAILED(hr = unknown->QueryInterface(IID_ICVContentImp, imp.outVoid()))) return hr;
  if (ICVLogWriter* writer = GetLogWriter()) {
    CVComRef<ICVLoggable> loggable;
    if (SUCCEEDED(imp->QueryInterface(IID_ICVLoggable, loggable.outVoid())) && loggable)
      loggable->SetLogWriter(writer);
  }
  // The source and the credentials must be in place before Init, because Init opens the image and
  // reports a locked one.
  if (FAILED(hr = imp->SetDataSource(dataSource()))) return hr;
  if (orvix) {
    CVComRef<ICVOrvixOptions> options;
    if (SUCCEEDED(imp->QueryInterface(IID_ICVOrvixOptions, options.outVoid())) && options) {
      options->SetStreamFlag(0);
      options->SetMemoryModel(3);
    }
  }
  if (FAILED(hr = giveCredentials(imp.get()))) return hr;
  if (FAILED(hr = imp->Init())) return hr;
  *out = imp.detach();
  return S_OK;
}

// The wavelet decoder is tried first and the streamed one after a refusal, so a source that both
// refuse returns the streamed decoder's error.
HRESULT OVXContentProxy::createContentImp(int32_t reserved, ICVContentImp** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  CVMutexLock lock(&m_mutex);
  if (m_cached != nullptr) {
    *out = m_cached;  // the cache's reference goes to the caller
    // Cleared without a Release because the reference has moved to the caller; a Release here
    // would leave the caller with a decoder it does not own.
    m_cached = nullptr;
    return S_OK;
  }
  HRESULT hr = makeDecoder(true, out);
  // A wavelet file that needs credentials, or whose password the user
  // declined to give, says so; it is no streamed image.
  if (SUCCEEDED(hr) || hr == E_ACCESSDENIED || hr == E_ABORT) return hr;
  return makeDecoder(false, out);
}

// Runs once successfully: later calls return S_OK at m_loaded, even after the cached decoder was
// given away, so no second decoder is made just for properties.
HRESULT OVXContentProxy::loadUserProperties() {
  CVMutexLock lock(&m_mutex);
  if (m_loaded) return S_OK;
  if (m_cached == nullptr) {
    HRESULT hr = createContentImp(0, &m_cached);
    // Not loaded: after credentials, the next Init tries again.
    if (FAILED(hr)) return hr;
  }
  // Set before the metadata is read, so a failure in load is reported once and not retried. A
  // decoder without the metadata interface leaves the properties as they are and still succeeds.
  m_loaded = true;
  CVComRef<ICVOG2MetaData> metadata;
  if (FAILED(m_cached->QueryInterface(IID_ICVOG2MetaData, metadata.outVoid())) || !metadata) return S_OK;
  return m_properties.load(metadata.get());
}

const char* OVXContentProxy::GetUserProperty(const char* name) { return GetUserProperty(name, nullptr); }

const char* OVXContentProxy::GetUserProperty(const char* name, const char* group) {
  if (name == nullptr) return nullptr;
  CVMutexLock lock(&m_mutex);
  // A lookup before Init triggers the load. Its result is ignored, so a locked file is searched
  // with whatever properties exist.
  if (!m_loaded) loadUserProperties();
  return m_properties.find(name, group);
}

HRESULT OVXContentProxy::byteStream(ICVStream** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  ICVDataSourceBase* source = dataSource();
  if (source == nullptr) return E_FAIL;
  CVComRef<ICVDataAccessorByte> bytes;
  HRESULT hr = source->QueryInterface(IID_ICVDataAccessorByte, bytes.outVoid());
  if (FAILED(hr)) return hr;
  if (!bytes) return E_NOINTERFACE;
  return bytes->GetByteStream(out);
}

HRESULT OVXContentProxy::byteStreamAt(int32_t flag, int32_t index, ICVStream** out) {
  // Cleared before the argument check, so a rejected flag or index also leaves a null stream.
  if (out != nullptr) *out = nullptr;
  if (flag != 0 || index != 1) return E_INVALIDARG;
  return byteStream(out);
}

// A null password is stored as an empty one and still sets m_hasPassword, so decoders receive ""
// rather than no password.
HRESULT OVXContentProxy::SetPassword(const char* password) {
  CVMutexLock lock(&m_mutex);
  try {
    // Wiped before the assignment, which may move to a new buffer and free the old characters
    // unerased.
    wipeText(m_password);
    m_password = password != nullptr ? password : "";
    m_hasPassword = true;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Passes the credentials on without running Init again on the kept decoder.
  return m_cached != nullptr ? giveCredentials(m_cached) : S_OK;
}

HRESULT OVXContentProxy::SetKeychain(ICVKeychain* keychain) {
  CVMutexLock lock(&m_mutex);
  replaceHeld(m_keychain, keychain);
  return m_cached != nullptr ? giveCredentials(m_cached) : S_OK;
}

// ---------------------------------------------------------------------------
// OG3Exporter
// ---------------------------------------------------------------------------

HRESULT OG3Exporter::create(IUnknown* outer, IUnknown** out) { return comCreateInstance<OG3Exporter>(outer, out); }

CV_STATUS OG3Exporter::createWriter(int32_t, CVIImageStage* input, CVIGeoFileImageWriter*& writer) {
  writer = nullptr;
  OG3ImageWriter* made = new (std::nothrow) OG3ImageWriter(input);
  if (made == nullptr) return CV_OUT_OF_MEMORY;
  // A writer that fails to initialise is deleted here, and the caller sees the status with a null
  // writer.
  const CV_STATUS s = made->initialize();
  if (s != CV_OK) {
    delete made;
    return s;
  }
  writer = made;
  return CV_OK;
}

}  // namespace Corvane
