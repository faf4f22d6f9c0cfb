/*
 * Offers a network resource as a byte stream by downloading it to a temporary file first. Init
 * cuts the URL into what later calls need: the host picks the connection, the full URL is what
 * gets requested, and the extension feeds GetMimeType. GetByteStream needs a successful Init and
 * passes the download through three holders: a shared CVTempFile, a stream over it, and the COM
 * wrapper the caller receives.
 */
#include "renderengine/sources/CVvHTTPDataSource.h"

#include <memory>
#include <new>

#include "renderengine/com/CVvMemoryObject.h"
#include "renderengine/com/CVvStreamWrapper.h"
#include "renderengine/lookup/RengUtils.h"
#include "renderengine/net/CVvNetConnection.h"
#include "renderengine/sources/CVvDownloadFile.h"
#include "renderengine/url/CVUrl.h"

namespace Corvane {

CVvHTTPDataSource::~CVvHTTPDataSource() {}

HRESULT CVvHTTPDataSource::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // Each interface is a separate base with its own address inside the object, so the cast has to
  // name the interface asked for.
  if (IsEqualIID(iid, IID_ICVDataSourceBase)) return answer(static_cast<ICVDataSourceBase*>(this), out);
  if (IsEqualIID(iid, IID_ICVDataAccessorByte)) return answer(static_cast<ICVDataAccessorByte*>(this), out);
  if (IsEqualIID(iid, IID_ICVContentType)) return answer(static_cast<ICVContentType*>(this), out);
  return E_NOINTERFACE;
}

HRESULT CVvHTTPDataSource::Init(const char* url, ICVMemoryObject** extension) {
  if (extension != nullptr) *extension = nullptr;
  if (url == nullptr) return E_INVALIDARG;
  try {
    const CVUrl parsed(url);
    m_url = url;
    m_host = parsed.getHost();
    const size_t dot = m_url.rfind('.');
    m_extension = dot == std::string::npos ? std::string() : m_url.substr(dot + 1);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const CVUtilException&) {
    return E_OUTOFMEMORY;
  }
  // Set after the strings are stored, so GetByteStream still refuses when the only Init failed.
  m_initialised = true;
  if (extension == nullptr) return S_OK;
  return CVvMemoryObject::createTextByClassId(m_extension.c_str(), extension);
}

HRESULT CVvHTTPDataSource::GetURL(ICVMemoryObject** url) {
  if (url == nullptr) return E_INVALIDARG;
  *url = nullptr;
  HRESULT hr = CVvMemoryObject::createTextByClassId(m_url.c_str(), url);
  return SUCCEEDED(hr) ? S_OK : E_FAIL;
}

HRESULT CVvHTTPDataSource::GetByteStream(ICVStream** stream) {
  if (stream == nullptr) return E_INVALIDARG;
  *stream = nullptr;
  if (!m_initialised) return E_FAIL;
  CVFileSpec path;
  try {
    CVvNetConnectionLease connection(m_host.c_str());
    if (connection.get() == nullptr) return E_FAIL;
    // The network code is not passed on: every failed download is E_FAIL.
    if (FAILED(downloadToNewFile(*connection.get(), m_url.c_str(), path, nullptr, nullptr))) return E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const CVUtilException&) {
    return E_OUTOFMEMORY;
  }
  // The connection went back with the lease: nothing else needs it.
  std::shared_ptr<CVTempFile> file;
  try {
    file = std::make_shared<CVTempFile>(path);
  } catch (const std::bad_alloc&) {
    // No CVTempFile owns the download yet, so it has to be removed by hand or it would stay on
    // disk.
    deleteFile(path);
    return E_OUTOFMEMORY;
  }
  CVIOTempFileStream* s = CVIOTempFileStream::create(file);
  if (s == nullptr) return E_OUTOFMEMORY;
  file.reset();  // the stream holds the file now
  return CVvStreamWrapper::create(s, stream);
}

const char* CVvHTTPDataSource::GetMimeType() { return RengUtils::ExtToMimeType(m_extension.c_str()); }

}  // namespace Corvane
