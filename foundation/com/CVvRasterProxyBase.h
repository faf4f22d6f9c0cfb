// The base of content proxies: the light object the engine creates first for
// a data source. It tells the content's MIME type and extension, gives its
// bytes and creates the content imp; a concrete proxy overrides the virtual
// operations below.
#pragma once

#include <string>

#include "foundation/com/CVComUnknown.h"
#include "foundation/com/CVInterfaces.h"

namespace Corvane {

class CVvRasterProxyBase : public CVComUnknown,
                           public ICVRasterProxy,
                           public ICVRenderingEngineUser,
                           public ICVLoggable2 {
 public:
  CVvRasterProxyBase() {}
  ~CVvRasterProxyBase() override;
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // What a concrete proxy overrides, with the base's answers. (The set-up
  // hook is named initProxy: CVComUnknown::initHook is the creators' hook.)
  virtual HRESULT initProxy() { return E_FAIL; }  // Init, after the URL was read
  virtual HRESULT createContentImp(int32_t, ICVContentImp** out) {
    if (out) *out = nullptr;
    return E_FAIL;
  }
  virtual int32_t proxyValue() { return 0; }
  virtual const char* mimeType() { return nullptr; }
  virtual const char* extension() { return nullptr; }
  virtual int32_t contentKind() { return 1; }
  virtual HRESULT byteStream(ICVStream** out) {
    if (out) *out = nullptr;
    return E_FAIL;
  }
  virtual HRESULT byteStreamAt(int32_t, int32_t, ICVStream** out) {
    if (out) *out = nullptr;
    return E_FAIL;
  }

  // ICVContentType
  const char* STDMETHODCALLTYPE GetMimeType() override { return mimeType(); }
  const char* STDMETHODCALLTYPE GetExtension() override { return extension(); }
  // ICVContentProxy
  // E_FAIL without a data source; reads and keeps its URL, then initProxy.
  HRESULT STDMETHODCALLTYPE Init() override;
  HRESULT STDMETHODCALLTYPE SetDataSource(ICVDataSourceBase* source) override;
  HRESULT STDMETHODCALLTYPE GetDataSource(ICVDataSourceBase** source) override;
  const char* STDMETHODCALLTYPE GetURL() override { return m_url.c_str(); }
  int32_t STDMETHODCALLTYPE GetProxyValue() override { return proxyValue(); }
  int32_t STDMETHODCALLTYPE GetContentKind() override { return contentKind(); }
  // ICVRasterProxy
  HRESULT STDMETHODCALLTYPE GetByteStream(ICVStream** stream) override { return byteStream(stream); }
  HRESULT STDMETHODCALLTYPE GetByteStream(int32_t flag, int32_t index, ICVStream** stream) override {
    return byteStreamAt(flag, index, stream);
  }
  // E_FAIL without a data source, else createContentImp.
  HRESULT STDMETHODCALLTYPE CreateContentImp(int32_t reserved, ICVContentImp** imp) override;
  // ICVRenderingEngineUser
  HRESULT STDMETHODCALLTYPE SetRenderingEngine(IUnknown* engine) override;
  HRESULT STDMETHODCALLTYPE GetRenderingEngine(IUnknown** engine) override;
  // ICVLoggable / ICVLoggable2
  HRESULT STDMETHODCALLTYPE SetLogWriter(ICVLogWriter* writer) override;
  ICVLogWriter* STDMETHODCALLTYPE GetLogWriter() override { return m_logWriter; }

 protected:
  ICVDataSourceBase* dataSource() const { return m_source; }
  const std::string& url() const { return m_url; }

 private:
  ICVDataSourceBase* m_source = nullptr;
  ICVLogWriter* m_logWriter = nullptr;
  IUnknown* m_engine = nullptr;
  std::string m_url;
};

}  // namespace Corvane
