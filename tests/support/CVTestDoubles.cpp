/*
 * Implements the COM objects that tests hand to components as log writer, data sources and
 * keychain. Each answers interface queries itself and passes other ids on to CVComUnknown. Strings
 * from the data sources and the keychain leave through newTextObject and newMemoryObject, where
 * m_byClsid picks creation by class id or the engine's class. CVTestDataSource needs Init first,
 * since its file calls work from the path stored there; CVTestFileSource gets its path on
 * construction.
 */
#include "support/CVTestDoubles.h"

#include <sys/stat.h>

#include <cstring>

namespace Corvane {
namespace testing {

// ------------------------------------------------------------- log writer

HRESULT CVTestLogWriter::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // The cast matters because out carries no type, and with several bases each interface has its
  // own place inside the object.
  if (IsEqualIID(iid, IID_ICVLogWriter)) return answer(static_cast<ICVLogWriter*>(this), out);
  return CVComUnknown::queryOwnInterface(iid, out);
}

void CVTestLogWriter::write(uint32_t level, const char* text) {
  // Acceptance is fixed at the time of the call, so a later setLevel leaves recorded entries
  // alone. At level 3, a write at 3 is accepted and one at 4 is recorded but not accepted. Null
  // text is stored as an empty string.
  m_calls.push_back(Call{level, text ? text : "", level <= m_level});
}

std::vector<std::string> CVTestLogWriter::accepted() const {
  std::vector<std::string> texts;
  for (const Call& c : m_calls)
    if (c.accepted) texts.push_back(c.text);
  return texts;
}

// ------------------------------------------------------------ data source

HRESULT CVTestDataSource::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVSimpleDataSource) || IsEqualIID(iid, IID_ICVDataSourceBase))
    return answer(static_cast<ICVSimpleDataSource*>(this), out);
  if (IsEqualIID(iid, IID_ICVDataAccessorByte)) return answer(static_cast<ICVDataAccessorByte*>(this), out);
  if (IsEqualIID(iid, IID_ICVDataSourceInfo)) return answer(static_cast<ICVDataSourceInfo*>(this), out);
  // Falls through to the base class without a domain, so this interface is offered only once
  // setSpatialDomain has been called.
  if (IsEqualIID(iid, IID_ICVGeoSpatialInfo) && m_hasDomain)
    return answer(static_cast<ICVGeoSpatialInfo*>(this), out);
  return CVComUnknown::queryOwnInterface(iid, out);
}

HRESULT CVTestFileSource::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVSimpleDataSource) || IsEqualIID(iid, IID_ICVDataSourceBase))
    return answer(static_cast<ICVSimpleDataSource*>(this), out);
  return CVComUnknown::queryOwnInterface(iid, out);
}

// The URL is ignored because the constructor fixed the path, and no extension is reported.
HRESULT CVTestFileSource::Init(const char*, ICVMemoryObject** extension) {
  if (extension != nullptr) *extension = nullptr;
  return S_OK;
}

HRESULT CVTestFileSource::GetURL(ICVMemoryObject** url) {
  if (url == nullptr) return E_INVALIDARG;
  return newTextObject(("file://" + m_path).c_str(), url, m_byClsid);
}

HRESULT CVTestFileSource::GetContent(ICVMemoryObject** fileName) {
  if (fileName == nullptr) return E_INVALIDARG;
  return newTextObject(m_path.c_str(), fileName, m_byClsid);
}

HRESULT CVTestDataSource::Init(const char* url, ICVMemoryObject** extension) {
  if (url == nullptr) return E_INVALIDARG;
  m_url = url;
  m_path = std::strncmp(url, "file://", 7) == 0 ? url + 7 : url;
  if (extension != nullptr) {
    *extension = nullptr;
    size_t slash = m_path.rfind('/');
    size_t dot = m_path.rfind('.');
    // A dot counts only after the last slash: "/tmp/a.tif" gives "tif", but "/data.v1/scene" gives
    // an empty extension, which is still returned as an object.
    std::string ext = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                          ? m_path.substr(dot + 1)
                          : std::string();
    return newTextObject(ext.c_str(), extension, m_byClsid);
  }
  return S_OK;
}

HRESULT CVTestDataSource::GetURL(ICVMemoryObject** url) {
  if (url == nullptr) return E_INVALIDARG;
  return newTextObject(m_url.c_str(), url, m_byClsid);
}

HRESULT CVTestDataSource::GetContent(ICVMemoryObject** fileName) {
  if (fileName == nullptr) return E_INVALIDARG;
  return newTextObject(m_path.c_str(), fileName, m_byClsid);
}

HRESULT CVTestDataSource::GetByteStream(ICVStream** stream) {
  if (stream == nullptr) return E_INVALIDARG;
  *stream = nullptr;
  CVIOFileStream* file = new CVIOFileStream();
  if (file->initialize(CVFileSpec(m_path.c_str()), "rb") != CV_OK) {
    // No wrapper holds the stream yet, so it is freed here.
    delete file;
    return E_FAIL;
  }
  return CVvStreamWrapper::create(file, stream);
}

HRESULT CVTestDataSource::GetSize(uint32_t* low, uint32_t* high) {
  struct stat st;
  // A file that stat can't reach reports size 0, still with S_OK.
  uint64_t size = (stat(m_path.c_str(), &st) == 0) ? (uint64_t)st.st_size : 0;
  if (low) *low = (uint32_t)size;
  // The size is split into two halves: 5368709120 bytes (5 GiB) give high 1 and low 1073741824.
  if (high) *high = (uint32_t)(size >> 32);
  return S_OK;
}

HRESULT CVTestDataSource::GetCreationTime(uint32_t* time) {
  if (time) *time = 0;
  return S_OK;
}

HRESULT CVTestDataSource::GetModificationTime(uint32_t* time) {
  struct stat st;
  if (time) *time = (stat(m_path.c_str(), &st) == 0) ? (uint32_t)st.st_mtime : 0;
  return S_OK;
}

HRESULT CVTestDataSource::GetSpatialDomain(CVvSpatialDomain* domain) {
  if (domain == nullptr) return E_INVALIDARG;
  if (!m_hasDomain) return E_FAIL;
  *domain = m_domain;
  return S_OK;
}

HRESULT CVTestDataSource::GetSpatialReference(ICVGeoSpatialReference** reference) {
  if (reference) *reference = nullptr;
  return E_NOTIMPL;
}

// --------------------------------------------------------------- keychain

CVTestKeychain::CVTestKeychain(const char* password, bool byClsid) : m_byClsid(byClsid) { setPassword(password); }

void CVTestKeychain::setPassword(const char* password) {
  // Keeps null apart from an empty password: "" is still handed out, while null makes
  // GetCredentials answer m_failure.
  m_hasPassword = password != nullptr;
  m_password = password ? password : "";
}

HRESULT CVTestKeychain::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVKeychain)) return answer(static_cast<ICVKeychain*>(this), out);
  return CVComUnknown::queryOwnInterface(iid, out);
}

HRESULT CVTestKeychain::GetCredentials(ICVMemoryObject** password) {
  // Counted before the argument check, so rejected calls show in calls() too.
  ++m_calls;
  if (password == nullptr) return E_INVALIDARG;
  *password = nullptr;
  if (!m_hasPassword) return m_failure;
  return newTextObject(m_password.c_str(), password, m_byClsid);
}

// ---------------------------------------------------------- memory objects

HRESULT newMemoryObject(const void* bytes, uint32_t length, ICVMemoryObject** out, bool byClsid) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (!byClsid) return CVvMemoryObject::create(bytes, length, out);
  // Held locally until SetData succeeds, so the caller gets either a filled object or null.
  ICVMemoryObject* object = nullptr;
  HRESULT hr = CVComAdaptor::CreateInstance(CLSID_CVMemoryObject, nullptr, IID_ICVMemoryObject,
                                            reinterpret_cast<void**>(&object));
  if (FAILED(hr)) return hr;
  hr = object->SetData(bytes, length);
  if (FAILED(hr)) {
    object->Release();
    return hr;
  }
  *out = object;
  return S_OK;
}

HRESULT newTextObject(const char* text, ICVMemoryObject** out, bool byClsid) {
  if (text == nullptr) return E_INVALIDARG;
  // The NUL is counted: "tiger" makes a 6-byte object and "" a 1-byte one.
  return newMemoryObject(text, (uint32_t)std::strlen(text) + 1, out, byClsid);
}

}  // namespace testing
}  // namespace Corvane
