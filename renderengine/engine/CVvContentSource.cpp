/*
 * Turns a URL into a data source with a decoder on top of it and makes that decoder the contained
 * imp. initialize reads the options, has RengUtils find and initialise the data source, takes over
 * the URL the source reports, and passes the source and its extension back to RengUtils to get the
 * decoder. The keychain and the rendering engine are read in the course of initialize, so setting
 * them later does not affect its RengUtils calls. A source or decoder that fails ends initialize
 * with its status, while a missing page cache interface or source URL does not.
 */
#include "renderengine/engine/CVvContentSource.h"

#include <cstring>
#include <new>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVvMallocMemoryObject.h"
#include "foundation/support/CVLogger.h"
#include "renderengine/lookup/RengUtils.h"

namespace Corvane {

namespace {

constexpr const char* kSource = "cvv_contentSource";
constexpr char kChildImp[] = "rendereng:child_content_imp";
constexpr char kPageSize[] = "rendereng:cache_page_size";
constexpr char kPageCount[] = "rendereng:number_cache_pages";

// The whole key, its NUL included, within the key's 128 bytes.
bool keyIs(const CVvContentSourceOption& option, const char* name) {
  const size_t n = std::strlen(name) + 1;
  // The size test runs first, so memcmp stays inside the key array; comparing the NUL as well
  // rejects longer keys that merely begin with name.
  return n <= sizeof option.key && std::memcmp(option.key, name, n) == 0;
}

}  // namespace

CVvContentSource::CVvContentSource(ICVLogWriter* engineLog) { replaceHeld(m_engineLog, engineLog); }

CVvContentSource::~CVvContentSource() {
  if (m_keychain) m_keychain->Release();
  m_keychain = nullptr;
  if (m_engineLog) m_engineLog->Release();
  m_engineLog = nullptr;
}

HRESULT CVvContentSource::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // The cast selects the base whose vtable the caller expects: with several bases, each interface
  // has its own address inside the object.
  if (IsEqualIID(iid, IID_ICVContentSource)) return answer(static_cast<ICVContentSource*>(this), out);
  if (IsEqualIID(iid, IID_ICVLockable)) return answer(static_cast<ICVLockable*>(this), out);
  return CVvContentBase::queryOwnInterface(iid, out);
}

HRESULT CVvContentSource::SetKeychain(ICVKeychain* keychain) {
  replaceHeld(m_keychain, keychain);
  return S_OK;
}

HRESULT CVvContentSource::initialize(const char* url, CVvContentSourceOption** options) {
  const CVLogger log(m_engineLog);
  if (url == nullptr) {
    log.log(CV_LOG_CRITICAL, CV_LOG_NULL_POINTER_FORMAT, "url", kSource, __LINE__);
    return E_INVALIDARG;
  }
  try {
    m_url = url;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }

  uint32_t pageSize = 0, pageCount = 0;
  // A null list counts as empty, and the first null entry ends the list.
  for (CVvContentSourceOption** o = options; o != nullptr && *o != nullptr; ++o) {
    const CVvContentSourceOption& option = **o;
    if (keyIs(option, kChildImp)) {
      if (option.value.imp == nullptr) continue;
      HRESULT hr = logCheckedResult(log, PushContainedImp(option.value.imp), "PushContainedImp(childImp)", kSource,
                                    __LINE__);
      if (FAILED(hr)) return hr;
    } else if (keyIs(option, kPageSize)) {
      pageSize = option.value.number;
    } else if (keyIs(option, kPageCount)) {
      pageCount = option.value.number;
    }
  }

  char ext[RengUtils::EXTENSION_BUFFER_SIZE] = "";
  CVComRef<ICVDataSourceBase> source;
  HRESULT hr;
  // Creation and initialisation are separate calls on this branch so that SetPageCache comes
  // before Init; one number without the other selects the plain branch.
  if (pageSize != 0 && pageCount != 0) {
    hr = RengUtils::GetDataSource(url, source.out(), m_engineLog);
    if (FAILED(hr)) return hr;
    CVComRef<ICVBufferedByteAccessor> buffered;
    // A source without this interface simply goes on uncached.
    if (SUCCEEDED(source->QueryInterface(IID_ICVBufferedByteAccessor, buffered.outVoid())) && buffered)
      buffered->SetPageCache(pageSize, pageCount);
    hr = RengUtils::InitializeDataSource(url, source.get(), ext, sizeof ext, m_engineLog);
  } else {
    hr = RengUtils::GetInitializedDataSource(url, m_keychain, source.out(), ext, sizeof ext, m_engineLog);
  }
  if (FAILED(hr)) return hr;

  CVComRef<ICVMemoryObject> sourceUrl;
  // When the source reports no URL, m_url keeps the text that was passed in.
  if (SUCCEEDED(source->GetURL(sourceUrl.out())) && sourceUrl && sourceUrl->GetDataPtr() != nullptr) {
    try {
      m_url = memoryObjectText(sourceUrl.get());
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  // A null engine is acceptable: GetContentImp then leaves out SetRenderingEngine.
  CVComRef<IUnknown> engine;
  GetRenderingEngine(engine.out());
  CVComRef<ICVContentImp> decoder;
  hr = RengUtils::GetInitializedContentImp(source.get(), ext, m_keychain, decoder.out(), engine.get(), m_engineLog);
  if (FAILED(hr)) return hr;
  return logCheckedResult(log, PushContainedImp(decoder.get()), "PushContainedImp(pIContentImp)", kSource, __LINE__);
}

}  // namespace Corvane
