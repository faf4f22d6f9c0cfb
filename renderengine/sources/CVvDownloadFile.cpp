#include "renderengine/sources/CVvDownloadFile.h"

#include <new>

namespace Corvane {

HRESULT downloadToNewFile(CVvNetConnection& connection, const char* url, CVFileSpec& file, CVIOLogWriterInf* log,
                          long* status) {
  if (status != nullptr) *status = 0;
  HRESULT hr = connection.handleURL(url, file, log);
  const long answered = lastHttpStatus();
  if (status != nullptr) *status = answered;
  if (SUCCEEDED(hr) && answered >= 400) hr = CV_NET_E_HTTP_STATUS;
  if (FAILED(hr)) {
    // Nobody else knows the file's name.
    if (file.getPath() != nullptr && *file.getPath() != '\0') deleteFile(file);
    file = CVFileSpec();
  }
  return hr;
}

CVTempFile::~CVTempFile() {
  if (m_path.getPath() != nullptr && *m_path.getPath() != '\0') deleteFile(m_path);
}

CVIOTempFileStream::~CVIOTempFileStream() {
  close();  // before the file goes
}

CVIOTempFileStream* CVIOTempFileStream::create(const std::shared_ptr<CVTempFile>& file) {
  if (!file) return nullptr;
  CVIOTempFileStream* s = new (std::nothrow) CVIOTempFileStream();
  if (s == nullptr) return nullptr;
  s->m_file = file;
  if (s->initialize(file->path(), "rb") != CV_OK) {
    delete s;
    return nullptr;
  }
  return s;
}

CVIOStreamInf* CVIOTempFileStream::duplicate() { return create(m_file); }

}  // namespace Corvane
