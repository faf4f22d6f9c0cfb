// Logging of the content objects: printf-style texts handed to the host's log
// writer, formatted only when the writer's level asks for them, and the
// checked-call idiom that logs each call's result with its source text, file
// and line.
#pragma once

#include <cstdarg>

#include "foundation/com/CVInterfaces.h"
#include "foundation/support/CVLogWriterInf.h"
#include "foundation/support/CVStatus.h"

namespace Corvane {

#define CV_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))

// A value type over the host writer (which may be null: every call is then a
// no-op). Logging never fails the caller.
class CVLogger {
 public:
  CVLogger() {}
  explicit CVLogger(CVIOLogWriterInf* writer) : m_writer(writer) {}
  // The writer part that sits behind the interface pointer.
  explicit CVLogger(ICVLogWriter* writer) : m_writer(logWriterOf(writer)) {}

  CVIOLogWriterInf* writer() const { return m_writer; }

  void vlog(LogLevel level, const char* format, va_list args) const;
  void log(LogLevel level, const char* format, ...) const CV_PRINTF_FORMAT(3, 4);
  // One per level of the syslog scale, 0 to 7.
  void emergency(const char* format, ...) const CV_PRINTF_FORMAT(2, 3);
  void alert(const char* format, ...) const CV_PRINTF_FORMAT(2, 3);
  void critical(const char* format, ...) const CV_PRINTF_FORMAT(2, 3);
  void error(const char* format, ...) const CV_PRINTF_FORMAT(2, 3);
  void warning(const char* format, ...) const CV_PRINTF_FORMAT(2, 3);
  void notice(const char* format, ...) const CV_PRINTF_FORMAT(2, 3);
  void info(const char* format, ...) const CV_PRINTF_FORMAT(2, 3);
  void debug(const char* format, ...) const CV_PRINTF_FORMAT(2, 3);
  // "[code] text (system text)" at level 3, with the calling thread's last
  // Win32 error and the system's message for it.
  void logLastError(const char* text) const;

  // A failure as "[status] text" at level 3; success as the bare text at 40.
  void logStatusText(CV_STATUS status, const char* text) const;
  void logStatus(CV_STATUS status, const char* format, ...) const CV_PRINTF_FORMAT(3, 4);
  // A failure as "[hex] text" at level 3; success as the bare text at 40.
  void logResultText(HRESULT result, const char* text) const;
  void logResult(HRESULT result, const char* format, ...) const CV_PRINTF_FORMAT(3, 4);

 private:
  CVIOLogWriterInf* m_writer = nullptr;
};

// The texts of the checked-call idiom.
#define CV_LOG_CALL_FORMAT "%s (file: %s line: %d)"
#define CV_LOG_NULL_POINTER_FORMAT "null pointer %s in file %s at line %d"
#define CV_LOG_ALLOCATION_FORMAT "Allocation error: %s (file %s line: %d)"

// The file name part of a source path, as the idiom logs it.
constexpr const char* logSourceName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

inline HRESULT logCheckedResult(const CVLogger& logger, HRESULT result, const char* call, const char* file,
                                int line) {
  logger.logResult(result, CV_LOG_CALL_FORMAT, call, file, line);
  return result;
}
inline CV_STATUS logCheckedStatus(const CVLogger& logger, CV_STATUS status, const char* call, const char* file,
                                  int line) {
  logger.logStatus(status, CV_LOG_CALL_FORMAT, call, file, line);
  return status;
}

}  // namespace Corvane

// hr = CV_CHECK_RESULT(logger, pSource->GetURL(&pURL));
// A failure is logged at level 3 as "[8007000e] pSource->GetURL(&pURL) (file:
// x.cpp line: 12)"; a success only reaches a writer at level 40.
#define CV_CHECK_RESULT(logger, call) \
  ::Corvane::logCheckedResult((logger), (call), #call, ::Corvane::logSourceName(__FILE__), __LINE__)
#define CV_CHECK_STATUS(logger, call) \
  ::Corvane::logCheckedStatus((logger), (call), #call, ::Corvane::logSourceName(__FILE__), __LINE__)
// A missing pointer or a failed allocation, at level 2 (critical).
#define CV_LOG_NULL_POINTER(logger, what)                                                              \
  (logger).log(::Corvane::CV_LOG_CRITICAL, CV_LOG_NULL_POINTER_FORMAT, (what), ::Corvane::logSourceName(__FILE__), \
               __LINE__)
#define CV_LOG_ALLOCATION_ERROR(logger, what)                                                        \
  (logger).log(::Corvane::CV_LOG_CRITICAL, CV_LOG_ALLOCATION_FORMAT, (what), ::Corvane::logSourceName(__FILE__), \
               __LINE__)
