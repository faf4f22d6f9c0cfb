// Stand-ins for what the rendering engine and the host plug-in hand to the
// components: a log writer, a data source and a keychain. They behave as the
// real objects do at their interfaces and record what they were asked. Memory
// objects and stream objects are the engine's own (renderengine/com).
#pragma once

#include <string>
#include <vector>

#include "foundation/com/CVComUnknown.h"
#include "foundation/com/CVInterfaces.h"
#include "foundation/io/CVIOStream.h"
#include "renderengine/com/CVvMemoryObject.h"
#include "renderengine/com/CVvStreamWrapper.h"

namespace Corvane {
namespace testing {

// A log writer whose CVIOLogWriterInf sits directly behind its ICVLogWriter.
// Every write is recorded; accepted ones (level <= writer level) also as text.
class CVTestLogWriter : public CVComUnknown, public ICVLogWriter, public CVIOLogWriterInf {
 public:
  struct Call {
    uint32_t level;
    std::string text;
    bool accepted;
  };
  explicit CVTestLogWriter(uint32_t level = CV_LOG_DEBUG) : m_level(level) {}
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  void setLevel(uint32_t level) override { m_level = level; }
  uint32_t getLevel() override {
    ++m_getLevelCalls;
    return m_level;
  }
  void write(uint32_t level, const char* text) override;

  ICVLogWriter* writer() { return this; }
  const std::vector<Call>& calls() const { return m_calls; }
  std::vector<std::string> accepted() const;  // texts the writer kept
  int getLevelCalls() const { return m_getLevelCalls; }
  void clear() { m_calls.clear(); }

 private:
  uint32_t m_level;
  int m_getLevelCalls = 0;
  std::vector<Call> m_calls;
};

// A data source over a local file: ICVSimpleDataSource (and its base),
// ICVDataAccessorByte, ICVDataSourceInfo and, when a domain is given,
// ICVGeoSpatialInfo. Memory objects are made by class id unless told
// otherwise.
class CVTestDataSource : public CVComUnknown,
                         public ICVSimpleDataSource,
                         public ICVDataAccessorByte,
                         public ICVDataSourceInfo,
                         public ICVGeoSpatialInfo {
 public:
  CVTestDataSource() {}
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  void setMemoryObjectsByClsid(bool byClsid) { m_byClsid = byClsid; }
  void setSpatialDomain(const CVvSpatialDomain& domain) {
    m_domain = domain;
    m_hasDomain = true;
  }

  // ICVDataSourceBase: a "file://" URL or a plain path.
  HRESULT STDMETHODCALLTYPE Init(const char* url, ICVMemoryObject** extension) override;
  HRESULT STDMETHODCALLTYPE GetURL(ICVMemoryObject** url) override;
  // ICVSimpleDataSource
  HRESULT STDMETHODCALLTYPE GetContent(ICVMemoryObject** fileName) override;
  // ICVDataAccessorByte: a file stream, not yet opened.
  HRESULT STDMETHODCALLTYPE GetByteStream(ICVStream** stream) override;
  // ICVDataSourceInfo
  const char* STDMETHODCALLTYPE GetName() override { return m_url.c_str(); }
  HRESULT STDMETHODCALLTYPE GetSize(uint32_t* low, uint32_t* high) override;
  HRESULT STDMETHODCALLTYPE GetCreationTime(uint32_t* time) override;
  HRESULT STDMETHODCALLTYPE GetModificationTime(uint32_t* time) override;
  // ICVGeoSpatialInfo
  HRESULT STDMETHODCALLTYPE GetSpatialDomain(CVvSpatialDomain* domain) override;
  HRESULT STDMETHODCALLTYPE GetSpatialReference(ICVGeoSpatialReference** reference) override;

  const std::string& path() const { return m_path; }

 private:
  bool m_byClsid = true;
  bool m_hasDomain = false;
  CVvSpatialDomain m_domain = {0, 0, 0, 0};
  std::string m_url;
  std::string m_path;
};

// A data source that only names a local file: ICVSimpleDataSource and its
// base, no byte stream. Memory objects by class id unless told otherwise.
class CVTestFileSource : public CVComUnknown, public ICVSimpleDataSource {
 public:
  explicit CVTestFileSource(const std::string& path, bool byClsid = true) : m_path(path), m_byClsid(byClsid) {}
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE Init(const char*, ICVMemoryObject** extension) override;
  // "file://" and the path.
  HRESULT STDMETHODCALLTYPE GetURL(ICVMemoryObject** url) override;
  HRESULT STDMETHODCALLTYPE GetContent(ICVMemoryObject** fileName) override;

 private:
  std::string m_path;
  bool m_byClsid;
};

// The host's keychain: answers the password it holds (or was given), or a
// failure when it has none.
class CVTestKeychain : public CVComUnknown, public ICVKeychain {
 public:
  explicit CVTestKeychain(const char* password = nullptr, bool byClsid = true);
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE GetCredentials(ICVMemoryObject** password) override;

  void setPassword(const char* password);
  // What GetCredentials answers without a password (E_ACCESSDENIED at
  // first; E_ABORT is a cancelled dialog).
  void setFailure(HRESULT failure) { m_failure = failure; }
  int calls() const { return m_calls; }

 private:
  HRESULT m_failure = E_ACCESSDENIED;
  bool m_hasPassword = false;
  bool m_byClsid;
  std::string m_password;
  int m_calls = 0;
};

// A new memory object holding a copy of bytes: by class id through COM when
// byClsid is set (as components do), else the engine's class made directly.
HRESULT newMemoryObject(const void* bytes, uint32_t length, ICVMemoryObject** out, bool byClsid);
// The same for a text with its NUL.
HRESULT newTextObject(const char* text, ICVMemoryObject** out, bool byClsid);

}  // namespace testing
}  // namespace Corvane
