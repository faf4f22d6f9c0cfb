/*
 * Answers the engine's questions about content type from two strings and builds the decoder on
 * request. createContentImp passes its own data source and log writer to a new decoder and hands
 * it out only once Init has succeeded. The byte stream calls bypass the decoder and ask the data
 * source itself.
 */
#include "georaster/component/DbOrvixContentProxy.h"

#include <new>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/support/CVLogger.h"
#include "georaster/component/CVDtDbOrvix.h"
#include "georaster/component/DbOrvixComponentIds.h"

namespace Corvane {

namespace {

constexpr const char* kSource = logSourceName(__FILE__);

}  // namespace

HRESULT DbOrvixContentProxy::create(IUnknown* outer, IUnknown** out) {
  return comCreateInstance<DbOrvixContentProxy>(outer, out);
}

HRESULT DbOrvixContentProxy::initProxy() {
  try {
    m_extension = kDbOrvixExtension;
    m_mimeType = kDbOrvixMimeType;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Set last, so both getters keep answering null if either string could not be copied.
  m_ready = true;
  return S_OK;
}

HRESULT DbOrvixContentProxy::createContentImp(int32_t flag, ICVContentImp** out) {
  const CVLogger log(GetLogWriter());
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (flag != 0) return E_INVALIDARG;
  CVComRef<ICVDataSourceBase> source;
  HRESULT hr = logCheckedResult(log, GetDataSource(source.out()), "GetDataSource(&pDS)", kSource, __LINE__);
  if (FAILED(hr)) return hr;
  CVComRef<IUnknown> made;
  // Any failure of the creator is reported as E_OUTOFMEMORY, whatever its own code was.
  if (FAILED(CVDtDbOrvix::create(nullptr, made.out())) || !made) return E_OUTOFMEMORY;
  CVComRef<ICVContentImp> dt;
  if (FAILED(hr = made->QueryInterface(IID_ICVContentImp, dt.outVoid()))) return hr;
  // The writer goes in before SetDataSource and Init so that the decoder already has it during
  // both; a decoder without ICVLoggable is still used.
  if (ICVLogWriter* writer = GetLogWriter()) {
    CVComRef<ICVLoggable> loggable;
    if (SUCCEEDED(dt->QueryInterface(IID_ICVLoggable, loggable.outVoid()))) loggable->SetLogWriter(writer);
  }
  hr = logCheckedResult(log, dt->SetDataSource(source.get()), "dt->SetDataSource(pDS)", kSource, __LINE__);
  if (FAILED(hr)) return hr;
  hr = logCheckedResult(log, dt->Init(), "dt->Init()", kSource, __LINE__);
  // On this return the references release the decoder and the caller's pointer stays null.
  if (FAILED(hr)) return hr;
  *out = dt.detach();
  return S_OK;
}

HRESULT DbOrvixContentProxy::byteStream(ICVStream** out) {
  const CVLogger log(GetLogWriter());
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  CVComRef<ICVDataSourceBase> source;
  HRESULT hr = logCheckedResult(log, GetDataSource(source.out()), "GetDataSource(&pDS)", kSource, __LINE__);
  if (FAILED(hr)) return hr;
  if (!source) return E_FAIL;
  CVComRef<ICVDataAccessorByte> bytes;
  hr = logCheckedResult(log, source->QueryInterface(IID_ICVDataAccessorByte, bytes.outVoid()),
                        "pDS->QueryInterface(IID_ICVDataAccessorByte, (void **)&pDAB)", kSource, __LINE__);
  if (FAILED(hr)) return hr;
  if (!bytes) return E_NOINTERFACE;
  return logCheckedResult(log, bytes->GetByteStream(out), "pDAB->GetByteStream(ppICVStream)", kSource, __LINE__);
}

HRESULT DbOrvixContentProxy::byteStreamAt(int32_t flag, int32_t index, ICVStream** out) {
  // Clears the result before the arguments are checked, so a refused flag or index also leaves
  // null.
  if (out != nullptr) *out = nullptr;
  if (flag != 0 || index != 1) return E_INVALIDARG;
  return byteStream(out);
}

}  // namespace Corvane
