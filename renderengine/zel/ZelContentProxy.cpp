/*
 * Describes a list file to the engine and builds its decoder. Both the byte stream and the decoder
 * are drawn from the data source the proxy was given, so that source has to be set first.
 * createContentImp returns a decoder only after its Init has succeeded, which means the image
 * named in the list has already been opened by then.
 */
#include "renderengine/zel/ZelContentProxy.h"

#include <new>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/support/CVLogger.h"
#include "renderengine/zel/ZELContentImp.h"

namespace Corvane {

namespace {

constexpr const char* kSource = "cvv_zelProxy";

}  // namespace

HRESULT ZelContentProxy::initProxy() {
  try {
    m_extension = "zel";
    m_mimeType = "image/x-zel-image";
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Set after both strings, so the getters answer null if either assignment ran out of memory.
  m_ready = true;
  return S_OK;
}

HRESULT ZelContentProxy::byteStream(ICVStream** out) {
  const CVLogger log(GetLogWriter());
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  CVComRef<ICVDataSourceBase> source;
  HRESULT hr = logCheckedResult(log, GetDataSource(source.out()), "GetDataSource(&pDS)", kSource, __LINE__);
  if (FAILED(hr)) return hr;
  if (!source) return E_FAIL;
  CVComRef<ICVDataAccessorByte> bytes;
  hr = logCheckedResult(log, source->QueryInterface(IID_ICVDataAccessorByte, bytes.outVoid()),
                        "pDS->QueryInterface(IID_ICVDataAccessorByte, (void**)&pAccessor)", kSource, __LINE__);
  if (FAILED(hr)) return hr;
  if (!bytes) return E_NOINTERFACE;
  return logCheckedResult(log, bytes->GetByteStream(out), "pAccessor->GetByteStream(ppStream)", kSource, __LINE__);
}

HRESULT ZelContentProxy::byteStreamAt(int32_t flag, int32_t index, ICVStream** out) {
  if (flag != 0 || index != 1) {
    if (out) *out = nullptr;
    return E_INVALIDARG;
  }
  return byteStream(out);
}

HRESULT ZelContentProxy::createContentImp(int32_t reserved, ICVContentImp** out) {
  const CVLogger log(GetLogWriter());
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  CVComRef<ICVDataSourceBase> source;
  HRESULT hr = logCheckedResult(log, GetDataSource(source.out()), "GetDataSource(&pDS)", kSource, __LINE__);
  if (FAILED(hr)) return hr;
  ZELContentImp* made = new (std::nothrow) ZELContentImp();
  if (made == nullptr) return E_OUTOFMEMORY;
  CVComRef<ICVContentImp> imp(static_cast<ICVContentImp*>(made));  // the construction's reference
  // The log writer goes in before the other calls so that failures inside Init can be logged, and
  // the data source goes in before Init, which answers E_FAIL without one.
  if (ICVLogWriter* writer = GetLogWriter()) made->SetLogWriter(writer);
  hr = logCheckedResult(log, imp->SetDataSource(source.get()), "dt->SetDataSource(pDS)", kSource, __LINE__);
  if (FAILED(hr)) return hr;
  // On failure imp drops the only reference made here and the caller's pointer stays null; on
  // success detach hands that reference over.
  hr = logCheckedResult(log, imp->Init(), "dt->Init()", kSource, __LINE__);
  if (FAILED(hr)) return hr;
  *out = imp.detach();
  return hr;
}

}  // namespace Corvane
