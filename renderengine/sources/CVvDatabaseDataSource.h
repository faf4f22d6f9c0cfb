// The data source of oracle URLs (CLSID_CVDatabaseDataSource, protocol
// "oracle", empty dialect), which name one GeoRaster object:
//   oracle://user[:password]@host:port/<raster data table>/<raster id>.georaster
//       ?v=1&i=<instance>[&p=<enciphered password>][&pool=<shared environment>]
// It reads nothing from the database. Init takes the URL apart into the
// logon fields, deciphers p with the password cipher (renderengine/db),
// builds the connect string user[/password]@[host[:port]/]instance and
// hands all of it to the GeoRaster decoder through ICVDatabaseSpecifier.
// Parameter names are matched exactly (case counts); v must be 1. The host
// "no.host" (or none) means the instance alone names the database.
//
// pool names an Oracle environment that a caller of this process published
// under that name (CVOCIShareEnvironment, platform/oci): never an address.
// A name that is not published is refused (Init fails). While the entry
// stays published the source answers ICVOracleContext with its handles and
// its guard (a CVMutex) as the context's mutex; the handles stay their
// maker's. An Init without pool keeps the environment of an earlier one.
//
// The password is held in memory only, wiped when replaced or destroyed;
// the source logs nothing, and takes no lock: Init fills it, and afterwards
// it is only read.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/com/CVComUnknown.h"
#include "foundation/com/CVInterfaces.h"

namespace Corvane {

class CVvDatabaseDataSource : public CVComUnknown,
                              public ICVDataSourceBase,
                              public ICVDataSourceInfo,
                              public ICVContentType,
                              public ICVDatabaseSpecifier,
                              public ICVOracleContext {
 public:
  CVvDatabaseDataSource() {}
  ~CVvDatabaseDataSource() override;
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // ICVDataSourceBase. E_INVALIDARG for a null URL; E_FAIL when v is not 1,
  // p cannot be deciphered or pool names no shared environment.
  HRESULT STDMETHODCALLTYPE Init(const char* url, ICVMemoryObject** extension) override;
  // The URL as given; S_OK and no object before Init.
  HRESULT STDMETHODCALLTYPE GetURL(ICVMemoryObject** url) override;
  // ICVDataSourceInfo: the URL; no size or times (0, S_OK).
  const char* STDMETHODCALLTYPE GetName() override { return text(m_url); }
  HRESULT STDMETHODCALLTYPE GetSize(uint32_t* low, uint32_t* high) override;
  HRESULT STDMETHODCALLTYPE GetCreationTime(uint32_t* time) override;
  HRESULT STDMETHODCALLTYPE GetModificationTime(uint32_t* time) override;
  // ICVContentType
  const char* STDMETHODCALLTYPE GetMimeType() override;
  const char* STDMETHODCALLTYPE GetExtension() override { return text(m_extension); }
  // ICVDatabaseSpecifier
  const char* STDMETHODCALLTYPE GetUsername() override { return text(m_user); }
  const char* STDMETHODCALLTYPE GetPassword() override { return text(m_password); }
  const char* STDMETHODCALLTYPE GetHost() override { return text(m_host); }
  uint32_t STDMETHODCALLTYPE GetPort() override { return m_port; }
  const char* STDMETHODCALLTYPE GetInstance() override { return text(m_instance); }
  const char* STDMETHODCALLTYPE GetDatabase() override;
  const char* STDMETHODCALLTYPE GetConnectString() override { return text(m_connect); }
  // ICVOracleContext
  OCIEnv* STDMETHODCALLTYPE GetEnvH() override { return m_env; }
  OCIError* STDMETHODCALLTYPE GetErrorH() override { return m_err; }
  void* STDMETHODCALLTYPE GetExtraHandle() override { return nullptr; }
  CVMutex* STDMETHODCALLTYPE GetMutex() override { return m_mutex; }
  OCICPool* STDMETHODCALLTYPE GetPoolHandle() override { return m_pool; }

 private:
  // A text that may be absent (null) as well as empty.
  struct Text {
    bool held = false;
    std::string value;
  };
  static const char* text(const Text& t) { return t.held ? t.value.c_str() : nullptr; }
  static void set(Text& t, const std::string& value);
  static void clear(Text& t);  // wiped
  void clearTexts();
  // Whether the shared environment is still published; refreshes the
  // handles from it, or drops them.
  bool refreshContext();

  Text m_url;
  Text m_extension;
  Text m_user;
  Text m_password;
  Text m_host;
  uint32_t m_port = 0;
  Text m_instance;
  Text m_connect;
  size_t m_database = std::string::npos;  // offset into the connect string
  std::string m_poolName;                 // the shared environment's name
  OCIEnv* m_env = nullptr;
  OCIError* m_err = nullptr;
  OCICPool* m_pool = nullptr;
  CVMutex* m_mutex = nullptr;
};

}  // namespace Corvane
