// How the engine turns a URL into components: the data source is found by
// the URL's protocol and dialect in CATID_CVDataSourcePlugins, the decoder
// (content imp) by the content's extension in CATID_CVContentImpPlugins, the
// content proxy by the data source's extension in
// CATID_CVContentProxyPlugins. Members are visited in the category's stored
// order, newest registration first, and the first suitable one wins, so the
// class registered last wins a tie.
//
// Credentials: a decoder is handed the keychain before its first Init; when
// an Init (of a decoder or a proxy) answers E_ACCESSDENIED, the keychain's
// password goes to the object's own ICVLockable::SetPassword and Init runs
// once more. A data source gets the keychain after a successful Init and is
// never retried.
//
// Extension lists ("ext" values) are ';'-separated; a wanted extension
// matches a whole entry, ignoring case and blanks around entries, so "jp"
// or "p" never match "jp2;jpx". Registry values are read whole, however
// long. A member without any "ext" value is tried for every extension.
//
// Every routine takes an optional log writer; URLs reach it with their
// passwords removed. The routines keep no state, read the registry on every
// call and take no lock. Rendering-engine arguments are the engine's
// ICVRenderingEngine as an IUnknown (null: none is handed on).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/com/CVInterfaces.h"
#include "renderengine/url/CVUrl.h"

namespace Corvane {

class RengUtils {
 public:
  // Extension buffers that callers pass in; an extension keeps at most 63
  // characters and is always NUL-terminated.
  static constexpr uint32_t EXTENSION_BUFFER_SIZE = 64;

  // The data source for the URL (its log writer set), not initialised.
  // E_INVALIDARG for a null argument; E_FAIL when no member matches; else
  // the creation result of the first match.
  static HRESULT GetDataSource(const char* url, ICVDataSourceBase** source, ICVLogWriter* log);
  // Init of the source; ext receives the extension the source reports, or
  // else that of the URL's file name (never of its host or query).
  static HRESULT InitializeDataSource(const char* url, ICVDataSourceBase* source, char* ext, uint32_t extSize,
                                      ICVLogWriter* log);
  // GetDataSource, InitializeDataSource, then the keychain (null included)
  // to the source's ICVLockable. On failure *source is null.
  static HRESULT GetInitializedDataSource(const char* url, ICVKeychain* keychain, ICVDataSourceBase** source,
                                          char* ext, uint32_t extSize, ICVLogWriter* log);
  // The first decoder for ext that can be created and takes the source (an
  // empty ext takes the first member); not initialised. E_NOINTERFACE when
  // none does.
  static HRESULT GetContentImp(ICVDataSourceBase* source, const char* ext, ICVContentImp** imp, IUnknown* engine,
                               ICVLogWriter* log);
  // The keychain to whichever imp of the chain is lockable, then Init with
  // at most one credential retry.
  static HRESULT InitializeContentImp(ICVContentImp* imp, ICVKeychain* keychain, ICVLogWriter* log);
  static HRESULT GetInitializedContentImp(ICVDataSourceBase* source, const char* ext, ICVKeychain* keychain,
                                          ICVContentImp** imp, IUnknown* engine, ICVLogWriter* log);
  // GetContentImp with the extension of the source's ICVContentType.
  static HRESULT GetContentImpForContentType(ICVDataSourceBase* source, ICVContentImp** imp, IUnknown* engine,
                                             ICVLogWriter* log);
  // The first proxy for the source's extension whose Init succeeds (with one
  // credential retry); the last failure, or E_FAIL when none matched. The
  // proxy gets neither log writer, engine nor keychain.
  static HRESULT GetInitializedContentProxy(ICVDataSourceBase* source, ICVKeychain* keychain,
                                            ICVContentProxy** proxy, IUnknown* engine, ICVLogWriter* log);
  // The keychain's password to the object's own ICVLockable (QueryInterface,
  // not FindInterface); E_ACCESSDENIED without a keychain.
  static HRESULT supplyPassword(IUnknown* object, ICVKeychain* keychain, ICVLogWriter* log);

  // The dialect of a lower-cased, parsed URL: "CVCS 3.0", "CVSDX BDB",
  // "CVSDX ORA" or "".
  static const char* GetDialect(const CVUrl& url);
  // The MIME type of an extension (prefix match, ignoring case); a constant
  // text, "application/octet-stream" for null or an unknown extension.
  static const char* ExtToMimeType(const char* ext);

  // Whether a ';'-separated list holds the wanted extension as one of its
  // entries, ignoring case and blanks around entries.
  static bool extensionListContains(const char* list, const char* wanted);
  // The extension of the URL's file name: the text after its last '.', ""
  // when there is none. The host, the folders and the query never count.
  static std::string urlExtension(const char* url);
};

}  // namespace Corvane
