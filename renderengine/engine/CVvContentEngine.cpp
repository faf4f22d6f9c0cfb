/*
 * Creates content sources, data sources and content proxies for a host, passing each request on
 * with the engine's log writer and, where one is needed, a keychain. Data sources and proxies come
 * from RengUtils, while a content source is built here, given its keychain and engine, and only
 * then initialised. The held keychain and log writer are shared by all these calls and can be
 * replaced between them; a replacement is not passed on to objects made earlier.
 */
#include "renderengine/engine/CVvContentEngine.h"

#include <new>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/support/CVLogger.h"
#include "foundation/support/CVUrlRedact.h"
#include "renderengine/engine/CVvContentSource.h"
#include "renderengine/log/CVEngineLog.h"
#include "renderengine/lookup/RengUtils.h"
#include "renderengine/net/CVvNetConnection.h"

namespace Corvane {

namespace {

constexpr const char* kSource = "cvv_contentEngine";

// A macro rather than a function, so that #call records the text of the checked call and __LINE__
// the place it was made; it yields the result for the caller to return.
#define ENGINE_CHECK(logger, call) logCheckedResult((logger), (call), #call, kSource, __LINE__)

}  // namespace

// Balanced by termNetConnections in the destructor, one start and one stop for each engine.
CVvContentEngine::CVvContentEngine() { initNetConnections(); }

HRESULT CVvContentEngine::initHook() {
  // Out of memory here fails the creation (no exception leaves the module).
  try {
    // The writer may be null when no log is available; the engine then works without one.
    m_logWriter = openEngineLog();
  } catch (const CVUtilException&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

CVvContentEngine::~CVvContentEngine() {
  if (m_keychain) m_keychain->Release();
  m_keychain = nullptr;
  if (m_logWriter) m_logWriter->Release();
  m_logWriter = nullptr;
  // The network layer is stopped last, after the engine has given up its own references.
  termNetConnections();
}

HRESULT CVvContentEngine::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // ICVContentEngine is answered with the ICVRenderingEngine part, and ICVLoggable below with the
  // ICVLoggable2 part, so one pointer serves both ids of each pair.
  if (IsEqualIID(iid, IID_ICVRenderingEngine) || IsEqualIID(iid, IID_ICVContentEngine))
    return answer(static_cast<ICVRenderingEngine*>(this), out);
  if (IsEqualIID(iid, IID_ICVLockable)) return answer(static_cast<ICVLockable*>(this), out);
  if (IsEqualIID(iid, IID_ICVLoggable) || IsEqualIID(iid, IID_ICVLoggable2))
    return answer(static_cast<ICVLoggable2*>(this), out);
  return E_NOINTERFACE;
}

HRESULT CVvContentEngine::CreateContentSource(const char* url, CVvContentSourceOption** options,
                                              ICVContentImp** content) {
  const CVLogger log(m_logWriter);
  if (content == nullptr || url == nullptr) {
    // content is tested first, so when both arguments are null the log names ppIContent.
    log.log(CV_LOG_CRITICAL, CV_LOG_NULL_POINTER_FORMAT, content == nullptr ? "ppIContent" : "url", kSource,
            __LINE__);
    if (content) *content = nullptr;
    return E_INVALIDARG;
  }
  *content = nullptr;
  CVvContentSource* made = new (std::nothrow) CVvContentSource(m_logWriter);
  if (made == nullptr) {
    log.log(CV_LOG_CRITICAL, "Allocation error (CV_CNEW( CVvContentSource, (m_logWriter), CV_NOP ))");
    return E_OUTOFMEMORY;
  }
  // The construction's reference, released when this call ends: the
  // caller's reference is then the only one.
  CVComRef<ICVContentImp> source(static_cast<ICVContentImp*>(made));
  // The keychain and the engine are handed over before initialize, so that they are in place while
  // the URL is being opened. A source that does not offer one of these interfaces is simply left
  // without it.
  if (m_keychain != nullptr) {
    CVComRef<ICVLockable> lockable;
    if (SUCCEEDED(source->FindInterface(IID_ICVLockable, lockable.outVoid())) && lockable)
      lockable->SetKeychain(m_keychain);
  }
  CVComRef<ICVRenderingEngineUser> user;
  if (SUCCEEDED(source->FindInterface(IID_ICVRenderingEngineUser, user.outVoid())) && user)
    user->SetRenderingEngine(static_cast<ICVRenderingEngine*>(this));
  HRESULT hr = made->initialize(url, options);
  // On this return source drops the only reference, which disposes of the half-made object, and
  // *content stays null.
  if (FAILED(hr)) {
    log.log(CV_LOG_ERROR, "failed to initialize content imp for %s", redactUrlPassword(url).c_str());
    return hr;
  }
  // Takes the caller's reference while source still holds the first: the count goes from 1 to 2
  // and back to 1 when source leaves scope.
  return ENGINE_CHECK(log, source->QueryInterface(IID_ICVContentImp, reinterpret_cast<void**>(content)));
}

HRESULT CVvContentEngine::GetDataSource(const char* url, ICVDataSourceBase** source) {
  const CVLogger log(m_logWriter);
  // No keychain takes part here, unlike in CreateDataSource, which asks for an initialised source.
  return ENGINE_CHECK(log, RengUtils::GetDataSource(url, source, m_logWriter));
}

HRESULT CVvContentEngine::CreateDataSource(const char* url, ICVKeychain* keychain, ICVDataSourceBase** source) {
  const CVLogger log(m_logWriter);
  // The lookup writes the extension here; this method has no further use for it.
  char ext[RengUtils::EXTENSION_BUFFER_SIZE];
  return ENGINE_CHECK(log, RengUtils::GetInitializedDataSource(url, keychainOr(keychain), source, ext, sizeof ext,
                                                               m_logWriter));
}

HRESULT CVvContentEngine::CreateContentProxy(ICVDataSourceBase* source, ICVKeychain* keychain,
                                             ICVContentProxy** proxy) {
  const CVLogger log(m_logWriter);
  return ENGINE_CHECK(log, RengUtils::GetInitializedContentProxy(source, keychainOr(keychain), proxy,
                                                                 static_cast<ICVRenderingEngine*>(this),
                                                                 m_logWriter));
}

HRESULT CVvContentEngine::CreateContentProxyFromURL(const char* url, ICVKeychain* keychain,
                                                    ICVContentProxy** proxy) {
  const CVLogger log(m_logWriter);
  // Cleared first because a failed CreateDataSource returns before CreateContentProxy is reached.
  if (proxy != nullptr) *proxy = nullptr;
  CVComRef<ICVDataSourceBase> source;
  // The keychain is passed on as given, null included, since both steps choose the default
  // themselves. The local source reference is released when this method returns.
  HRESULT hr = ENGINE_CHECK(log, CreateDataSource(url, keychain, source.out()));
  if (FAILED(hr)) return hr;
  return CreateContentProxy(source.get(), keychain, proxy);
}

const char* CVvContentEngine::GetMimeType(const char* extension) { return RengUtils::ExtToMimeType(extension); }

HRESULT CVvContentEngine::SetKeychain(ICVKeychain* keychain) {
  // Used by later calls that bring no keychain of their own, and by each later
  // CreateContentSource.
  replaceHeld(m_keychain, keychain);
  return S_OK;
}

HRESULT CVvContentEngine::SetLogWriter(ICVLogWriter* writer) {
  // Takes the place of the writer opened by initHook; each method reads m_logWriter anew, so the
  // next call already logs to it.
  replaceHeld(m_logWriter, writer);
  return S_OK;
}

}  // namespace Corvane
