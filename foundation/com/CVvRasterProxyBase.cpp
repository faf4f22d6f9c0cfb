/*
 * Implements the shared part of a raster proxy: it holds a data source, a rendering engine and a
 * log writer, and answers for their interfaces. A source has to be set before Init, which stores
 * the source's URL and then runs initProxy. CreateContentImp likewise checks for a source before
 * passing the work to createContentImp.
 */
#include "foundation/com/CVvRasterProxyBase.h"

#include <cstring>
#include <new>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVvMallocMemoryObject.h"

namespace Corvane {

CVvRasterProxyBase::~CVvRasterProxyBase() {
  // The proxy owns a reference to each of the three objects it holds and gives them back here.
  if (m_source) m_source->Release();
  m_source = nullptr;
  if (m_engine) m_engine->Release();
  m_engine = nullptr;
  if (m_logWriter) m_logWriter->Release();
  m_logWriter = nullptr;
  m_url.clear();
}

HRESULT CVvRasterProxyBase::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // The void pointer carries no type, so one address serves all three interfaces only if
  // ICVRasterProxy begins with the methods of the other two.
  if (IsEqualIID(iid, IID_ICVContentProxy) || IsEqualIID(iid, IID_ICVRasterProxy) ||
      IsEqualIID(iid, IID_ICVContentType))
    return answer(static_cast<ICVRasterProxy*>(this), out);
  if (IsEqualIID(iid, IID_ICVRenderingEngineUser)) return answer(static_cast<ICVRenderingEngineUser*>(this), out);
  if (IsEqualIID(iid, IID_ICVLoggable) || IsEqualIID(iid, IID_ICVLoggable2))
    return answer(static_cast<ICVLoggable2*>(this), out);
  return CVComUnknown::queryOwnInterface(iid, out);
}

HRESULT CVvRasterProxyBase::Init() {
  if (m_source == nullptr) return E_FAIL;
  ICVMemoryObject* text = nullptr;
  HRESULT hr = m_source->GetURL(&text);
  if (FAILED(hr)) {
    // A text object delivered along with a failure still has to be released.
    if (text) text->Release();
    return hr;
  }
  if (text == nullptr) return E_FAIL;
  // The exception is turned into a status here so that it does not leave a COM method, and the
  // text is released on this path too.
  try {
    m_url = memoryObjectText(text);
  } catch (const std::bad_alloc&) {
    text->Release();
    return E_OUTOFMEMORY;
  }
  text->Release();
  // Runs last, so m_url is already filled when it starts.
  return initProxy();
}

HRESULT CVvRasterProxyBase::SetDataSource(ICVDataSourceBase* source) {
  replaceHeld(m_source, source);
  return S_OK;
}

HRESULT CVvRasterProxyBase::GetDataSource(ICVDataSourceBase** source) {
  return handOutHeld(m_source, source);
}

HRESULT CVvRasterProxyBase::CreateContentImp(int32_t reserved, ICVContentImp** imp) {
  if (m_source == nullptr) {
    // The output is cleared on this failure, so the caller is not left with a stale pointer.
    if (imp) *imp = nullptr;
    return E_FAIL;
  }
  return createContentImp(reserved, imp);
}

HRESULT CVvRasterProxyBase::SetRenderingEngine(IUnknown* engine) {
  replaceHeld(m_engine, engine);
  return S_OK;
}

HRESULT CVvRasterProxyBase::GetRenderingEngine(IUnknown** engine) {
  return handOutHeld(m_engine, engine);
}

HRESULT CVvRasterProxyBase::SetLogWriter(ICVLogWriter* writer) {
  replaceHeld(m_logWriter, writer);
  return S_OK;
}

}  // namespace Corvane
