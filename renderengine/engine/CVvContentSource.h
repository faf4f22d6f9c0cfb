// What the engine's CreateContentSource hands out: a content imp that
// remembers the URL, creates the data source and the decoder for it and
// makes the decoder its contained imp, so that every ICVContentImp call on
// it (GetRasterProps, Decode, FindInterface, ...) goes down to the decoder.
// Before the decoder exists it accepts a keychain; it puts the optional page
// cache in front of the data source.
//
// Options (CreateContentSource's list; keys match exactly, case counts,
// others are ignored, and for the numbers a later entry wins):
//   "rendereng:child_content_imp"  value.imp, pushed at once; it ends up
//                                  directly below the decoder
//   "rendereng:cache_page_size"    value.number
//   "rendereng:number_cache_pages" value.number; with both numbers
//                                  non-zero the data source is asked for
//                                  a page cache, and on that road it is
//                                  not given the keychain
#pragma once

#include <string>

#include "foundation/com/CVvContentBase.h"

namespace Corvane {

class CVvContentSource : public CVvContentBase, public ICVContentSource, public ICVLockable {
 public:
  // The engine's log writer (may be null) logs the initialisation and is
  // handed to the data source and the decoder.
  explicit CVvContentSource(ICVLogWriter* engineLog);
  ~CVvContentSource() override;
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // Once, after the engine was given (SetRenderingEngine) and the keychain.
  HRESULT initialize(const char* url, CVvContentSourceOption** options);

  // ICVContentSource: the data source's URL once initialised.
  const char* STDMETHODCALLTYPE GetURL() override { return m_url.c_str(); }
  // ICVLockable
  HRESULT STDMETHODCALLTYPE SetPassword(const char*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetKeychain(ICVKeychain* keychain) override;

 private:
  std::string m_url;
  ICVKeychain* m_keychain = nullptr;
  ICVLogWriter* m_engineLog = nullptr;
};

}  // namespace Corvane
