#include "renderengine/log/CVEngineLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVStatus.h"
#include "renderengine/log/CVIOStreamLogWriter.h"
#include "renderengine/log/CVvLogWriterWrapper.h"

namespace Corvane {

namespace {

// A missing log file is made with mode 0600 before the C library opens it,
// because fopen would make it readable by everyone (umask permitting). An
// existing file keeps the mode its owner gave it.
void createPrivately(const char* path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

ICVLogWriter* openEngineLog() {
  const char* path = std::getenv(CV_ENGINE_LOG_VARIABLE);
  if (path == nullptr) return nullptr;
  createPrivately(path);
  CVIOFileStream* file = new (std::nothrow) CVIOFileStream();
  if (file == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
  if (file->initialize(path, "a+") != CV_OK || file->open() != CV_OK) {
    delete file;
    return nullptr;
  }
  // Line-buffered through 512 bytes, so a crash loses at most the line being
  // written.
  std::setvbuf(file->getFile(), nullptr, _IOLBF, 512);
  CVIOStreamLogWriter* writer = new (std::nothrow) CVIOStreamLogWriter(CV_LOGFLAG_LEVEL_WORD);
  if (writer == nullptr) {
    delete file;
    throw CVUtilException(CV_OUT_OF_MEMORY);
  }
  writer->setLevel(CV_LOG_DEBUG);
  writer->setFlags(CV_LOGFLAG_TIMESTAMP | CV_LOGFLAG_LEVEL_WORD);
  const char* level = std::getenv(CV_ENGINE_LOG_LEVEL_VARIABLE);
  if (level != nullptr) writer->setLevel((uint32_t)std::atoi(level));
  writer->setStream(file);
  ICVLogWriter* wrapped = CVvLogWriterWrapper::create(writer, true);
  if (wrapped == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
  return wrapped;
}

}  // namespace Corvane
