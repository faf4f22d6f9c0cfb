// The rendering engine (CLSID_CVRenderingEngine): the object through which a
// host turns an image URL into an initialised content source. It holds
// little itself: a default keychain (used whenever a caller passes none), a
// log writer handed to everything it creates, and a start of the network
// layer for its lifetime. The lookup and initialisation work is RengUtils'.
//
// Log: when CV_GLIMMER_LOG names a file, the engine appends its log there
// (timestamped lines with a level word) at level 7, or at the level
// CV_GLIMMER_LOG_LEVEL gives (read as atoi reads it); URLs are logged with
// their passwords removed (renderengine/log/CVEngineLog.h). A file that
// cannot be opened leaves the engine without a log.
//
// No operation takes a lock, and the network layer's start counter is
// unguarded: engines must not be created and destroyed on several threads
// at once (a host makes one per open).
#pragma once

#include "foundation/com/CVComUnknown.h"
#include "foundation/com/CVInterfaces.h"

namespace Corvane {

class CVvContentEngine : public CVComUnknown, public ICVLockable, public ICVRenderingEngine, public ICVLoggable2 {
 public:
  CVvContentEngine();
  ~CVvContentEngine() override;
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;
  // Opens the log the environment asks for.
  HRESULT initHook() override;

  // ICVRenderingEngine / ICVContentEngine
  HRESULT STDMETHODCALLTYPE CreateContentSource(const char* url, CVvContentSourceOption** options,
                                                ICVContentImp** content) override;
  HRESULT STDMETHODCALLTYPE GetDataSource(const char* url, ICVDataSourceBase** source) override;
  HRESULT STDMETHODCALLTYPE CreateDataSource(const char* url, ICVKeychain* keychain,
                                             ICVDataSourceBase** source) override;
  HRESULT STDMETHODCALLTYPE CreateContentProxy(ICVDataSourceBase* source, ICVKeychain* keychain,
                                               ICVContentProxy** proxy) override;
  HRESULT STDMETHODCALLTYPE CreateContentProxyFromURL(const char* url, ICVKeychain* keychain,
                                                      ICVContentProxy** proxy) override;
  const char* STDMETHODCALLTYPE GetMimeType(const char* extension) override;

  // ICVLockable: the engine has no password; the keychain is the default.
  HRESULT STDMETHODCALLTYPE SetPassword(const char*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetKeychain(ICVKeychain* keychain) override;
  // ICVLoggable2
  HRESULT STDMETHODCALLTYPE SetLogWriter(ICVLogWriter* writer) override;
  ICVLogWriter* STDMETHODCALLTYPE GetLogWriter() override { return m_logWriter; }

 private:
  ICVKeychain* keychainOr(ICVKeychain* given) const { return given != nullptr ? given : m_keychain; }

  ICVKeychain* m_keychain = nullptr;
  ICVLogWriter* m_logWriter = nullptr;
};

}  // namespace Corvane
