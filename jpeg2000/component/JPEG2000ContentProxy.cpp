/*
 * Stands in front of the decoder and makes one only when a content object or a property is asked
 * for. createContentImp builds, configures and initialises it; loadUserProperties goes through the
 * same creation at most once, fills the property table and keeps the decoder in m_cached for the
 * next createContentImp. One mutex guards the cache, the loaded flag and the table.
 */
#include "jpeg2000/component/JPEG2000ContentProxy.h"

#include <cstring>
#include <new>

#include "foundation/com/CVComPtrUtil.h"
#include "jpeg2000/component/CVDtJPEG2000Reader.h"

namespace Corvane {

HRESULT JPEG2000ContentProxy::create(IUnknown* outer, IUnknown** out) {
  return comCreateInstance<JPEG2000ContentProxy>(outer, out);
}

JPEG2000ContentProxy::JPEG2000ContentProxy() : m_mimeType("image/jpeg2000"), m_extension("jp2") {
  m_mutex = new (std::nothrow) CVMutex();
  if (m_mutex == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
}

JPEG2000ContentProxy::~JPEG2000ContentProxy() {
  if (m_cached != nullptr) m_cached->Release();
  m_cached = nullptr;
  delete m_mutex;
  m_mutex = nullptr;
}

HRESULT JPEG2000ContentProxy::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVUserProps)) return answer(static_cast<ICVUserProps*>(this), out);
  return CVvRasterProxyBase::queryOwnInterface(iid, out);
}

HRESULT JPEG2000ContentProxy::createContentImp(int32_t flag, ICVContentImp** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (flag != 0) return E_INVALIDARG;
  CVMutexLock lock(m_mutex);
  if (m_cached != nullptr) {
    *out = m_cached;  // the cache's reference goes to the caller
    // Cleared without a release, since the reference moved to the caller. The kept decoder is thus
    // handed out once, and a later call builds a new one.
    m_cached = nullptr;
    return S_OK;
  }
  IUnknown* made = nullptr;
  HRESULT hr = CVDtJPEG2000Reader::create(nullptr, &made);
  if (FAILED(hr)) return hr;
  ICVContentImp* imp = nullptr;
  hr = made->QueryInterface(IID_ICVContentImp, reinterpret_cast<void**>(&imp));
  made->Release();
  if (FAILED(hr)) return hr;
  // The log writer is set before Init so that failures while opening the input reach it; a decoder
  // without ICVLoggable goes on without one.
  if (ICVLogWriter* writer = GetLogWriter()) {
    ICVLoggable* loggable = nullptr;
    if (SUCCEEDED(imp->QueryInterface(IID_ICVLoggable, reinterpret_cast<void**>(&loggable)))) {
      loggable->SetLogWriter(writer);
      loggable->Release();
    }
  }
  hr = imp->SetDataSource(dataSource());
  if (FAILED(hr)) {
    imp->Release();
    return hr;
  }
  hr = imp->Init();
  if (FAILED(hr)) {
    imp->Release();
    return hr;
  }
  *out = imp;
  return S_OK;
}

HRESULT JPEG2000ContentProxy::byteStream(ICVStream** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  ICVDataSourceBase* source = dataSource();
  if (source == nullptr) return E_FAIL;
  ICVDataAccessorByte* bytes = nullptr;
  HRESULT hr = source->QueryInterface(IID_ICVDataAccessorByte, reinterpret_cast<void**>(&bytes));
  if (FAILED(hr)) return hr;
  hr = bytes->GetByteStream(out);
  bytes->Release();
  return hr;
}

HRESULT JPEG2000ContentProxy::byteStreamAt(int32_t flag, int32_t index, ICVStream** out) {
  // Cleared before the arguments are checked, so a refused call also leaves null.
  if (out != nullptr) *out = nullptr;
  if (flag != 0 || index != 1) return E_INVALIDARG;
  return byteStream(out);
}

HRESULT JPEG2000ContentProxy::loadUserProperties() {
  CVMutexLock lock(m_mutex);
  if (m_loaded) return S_OK;
  m_loaded = true;  // one attempt: a file that does not open is not retried per request
  if (m_cached == nullptr) {
    // m_cached is null here, so this builds a decoder instead of handing out the kept one. It
    // stays cached even if reading the metadata fails below.
    HRESULT hr = CreateContentImp(0, &m_cached);
    if (FAILED(hr)) return hr;
  }
  CVComRef<ICVOG2MetaData> metadata;
  HRESULT hr = m_cached->QueryInterface(IID_ICVOG2MetaData, metadata.outVoid());
  if (FAILED(hr)) return hr;
  return m_properties.load(metadata.get());
}

const char* JPEG2000ContentProxy::GetUserProperty(const char* name) { return GetUserProperty(name, nullptr); }

const char* JPEG2000ContentProxy::GetUserProperty(const char* name, const char* group) {
  if (name == nullptr) return nullptr;
  CVMutexLock lock(m_mutex);
  // The load's result is not used: after a failed load the search runs on whatever m_properties
  // holds.
  if (!m_loaded) loadUserProperties();
  return m_properties.find(name, group);
}

}  // namespace Corvane
