// Downloads of the remote data sources into temporary files, and streams
// that own the file they read.
//
// Content that a decoder will read must never be an error page: a transfer
// whose HTTP (or FTP) status is 400 or more is answered as a failure
// (CV_NET_E_HTTP_STATUS) here, although the network client itself delivers
// such bodies like any answer (the catalog listings read them). Every failed
// download leaves no file behind.
#pragma once

#include <memory>

#include "foundation/io/CVFilePath.h"
#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVLogWriterInf.h"
#include "platform/win32/wintypes.h"
#include "renderengine/net/CVvNetConnection.h"

namespace Corvane {

// The answer for a transfer that arrived with an error status: the network
// client's code for libcurl's "HTTP response code said error" (22).
constexpr HRESULT CV_NET_E_HTTP_STATUS = (HRESULT)(0x80650000u + 22u);

// Downloads url through connection into a new temporary file, whose path
// file then holds (it must hold none on entry). S_OK; the connection's code
// for a failed transfer; CV_NET_E_HTTP_STATUS for a status of 400 or more.
// On failure file is emptied and no file is left. status (may be null)
// receives the transfer's status, 0 when none came.
HRESULT downloadToNewFile(CVvNetConnection& connection, const char* url, CVFileSpec& file, CVIOLogWriterInf* log,
                          long* status);

// A file that is deleted when its last holder lets it go.
class CVTempFile {
 public:
  explicit CVTempFile(const CVFileSpec& path) : m_path(path) {}
  ~CVTempFile();
  CVTempFile(const CVTempFile&) = delete;
  CVTempFile& operator=(const CVTempFile&) = delete;
  const CVFileSpec& path() const { return m_path; }

 private:
  CVFileSpec m_path;
};

// A read stream ("rb") over a temporary file; the file goes when this
// stream and every duplicate of it are gone.
class CVIOTempFileStream : public CVIOFileStream {
 public:
  ~CVIOTempFileStream() override;
  CVIOStreamInf* duplicate() override;

  // A new stream, initialised but not opened; null when it cannot be made
  // (the file is deleted then unless another holder keeps it).
  static CVIOTempFileStream* create(const std::shared_ptr<CVTempFile>& file);

 private:
  CVIOTempFileStream() {}
  std::shared_ptr<CVTempFile> m_file;
};

}  // namespace Corvane
