// The data source of plain resources on web and FTP servers
// (CLSID_CVHttpDataSource, CLSID_CVHttpsDataSource, CLSID_CVFtpDataSource;
// protocols "http", "https", "ftp", empty dialect): URLs that are not
// image-server URLs. It knows no image format: the decoder is chosen by the
// extension the source names, the URL text after its last '.', wherever
// that stands (a query value "name=x.jp2" names "jp2"). Init makes no
// request.
//
// GetByteStream downloads the whole resource, every time, into a temporary
// file of its own and hands out an unopened stream over it. The file is
// deleted when that stream and its duplicates are gone, so streams handed
// out earlier never see a later download, and nothing stays on disk once
// the caller has released them. Any failure of the download, an answer with
// an error status (404, 500, ...) included, is E_FAIL: an error page never
// becomes content.
//
// Each download takes the calling thread's connection to the host and gives
// it back at once; the source keeps no lock and logs nothing.
#pragma once

#include <string>

#include "foundation/com/CVComUnknown.h"
#include "foundation/com/CVInterfaces.h"

namespace Corvane {

class CVvHTTPDataSource : public CVComUnknown,
                          public ICVDataSourceBase,
                          public ICVDataAccessorByte,
                          public ICVContentType {
 public:
  CVvHTTPDataSource() {}
  ~CVvHTTPDataSource() override;
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // ICVDataSourceBase
  HRESULT STDMETHODCALLTYPE Init(const char* url, ICVMemoryObject** extension) override;
  // The URL exactly as given to Init.
  HRESULT STDMETHODCALLTYPE GetURL(ICVMemoryObject** url) override;
  // ICVDataAccessorByte
  HRESULT STDMETHODCALLTYPE GetByteStream(ICVStream** stream) override;
  // ICVContentType
  const char* STDMETHODCALLTYPE GetMimeType() override;
  const char* STDMETHODCALLTYPE GetExtension() override { return m_extension.c_str(); }

 private:
  bool m_initialised = false;
  std::string m_url;
  std::string m_host;
  std::string m_extension;
};

}  // namespace Corvane
