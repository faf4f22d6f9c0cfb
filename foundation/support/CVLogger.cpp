/*
 * Turns printf-style calls into finished texts and passes them to the host's writer. The level
 * calls go through vlog, which asks the writer for its level before anything is formatted. Results
 * and statuses are formatted first and then split: failures go through error(), successes straight
 * to the writer at level 40. The logger holds only the writer pointer, and the text passed on
 * lives in a stream local to one call.
 */
#include "foundation/support/CVLogger.h"

#include "foundation/io/CVFilePath.h"
#include "foundation/io/CVIOStream.h"
#include "platform/win32/winsync.h"

namespace Corvane {

namespace {

// Formats into a growable memory stream and hands the text to fn; nothing
// happens when formatting fails (too long, out of memory).
template <class Fn>
void withFormatted(const char* format, va_list args, Fn fn) {
  if (format == nullptr) return;
  CVIODynamicMemStream stream;
  if (stream.initialize(4096, 2.0f) != CV_OK || stream.open() != CV_OK) return;
  if (streamVPrintf(stream, format, args) < 0) return;
  const uint8_t nul = 0;
  if (stream.write(&nul, 1) != 1) return;
  // The text points into the local stream's buffer, so it is valid only while fn runs; a writer
  // that needs it later must copy it.
  fn(reinterpret_cast<const char*>(stream.getBuffer()));
}

}  // namespace

void CVLogger::vlog(LogLevel level, const char* format, va_list args) const {
  // A writer at level 4 gets warnings (4) and drops notices (5) before any formatting.
  if (m_writer == nullptr || m_writer->getLevel() < level) return;
  withFormatted(format, args, [&](const char* text) { m_writer->write(level, text); });
}

void CVLogger::log(LogLevel level, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  vlog(level, format, args);
  va_end(args);
}

#define CV_LOGGER_AT(name, level)                   \
  void CVLogger::name(const char* format, ...) const { \
    va_list args;                                   \
    va_start(args, format);                         \
    vlog(level, format, args);                      \
    va_end(args);                                   \
  }
CV_LOGGER_AT(emergency, CV_LOG_EMERGENCY)
CV_LOGGER_AT(alert, CV_LOG_ALERT)
CV_LOGGER_AT(critical, CV_LOG_CRITICAL)
CV_LOGGER_AT(error, CV_LOG_ERROR)
CV_LOGGER_AT(warning, CV_LOG_WARNING)
CV_LOGGER_AT(notice, CV_LOG_NOTICE)
CV_LOGGER_AT(info, CV_LOG_INFO)
CV_LOGGER_AT(debug, CV_LOG_DEBUG)
#undef CV_LOGGER_AT

void CVLogger::logLastError(const char* text) const {
  if (m_writer == nullptr || m_writer->getLevel() < CV_LOG_ERROR) return;
  // Read before getLastErrorText, because later system calls may replace the thread's last error.
  DWORD code = GetLastError();
  char systemText[2048];
  uint32_t length = sizeof systemText;
  getLastErrorText(systemText, length);
  error("[%d] %s (%s)", (int)code, text != nullptr ? text : "", systemText);
}

void CVLogger::logStatusText(CV_STATUS status, const char* text) const {
  if (m_writer == nullptr || text == nullptr) return;
  // The text travels as a %s argument, so percent signs in it are printed literally and not read
  // as format directives.
  if (status != CV_OK)
    error("[%d] %s", (int)status, text);
  else
    m_writer->write(CV_LOG_TRACE, text);
}

void CVLogger::logStatus(CV_STATUS status, const char* format, ...) const {
  if (m_writer == nullptr) return;
  // Only success is dropped early here; a failure is formatted at any level, and error() then
  // applies the level 3 test.
  if (status == CV_OK && m_writer->getLevel() < CV_LOG_TRACE) return;
  va_list args;
  va_start(args, format);
  withFormatted(format, args, [&](const char* text) { logStatusText(status, text); });
  va_end(args);
}

void CVLogger::logResultText(HRESULT result, const char* text) const {
  if (m_writer == nullptr || text == nullptr) return;
  // FAILED looks at the sign bit, so non-zero success codes such as S_FALSE take the success
  // branch.
  if (FAILED(result))
    error("[%x] %s", (unsigned)result, text);
  else
    m_writer->write(CV_LOG_TRACE, text);
}

void CVLogger::logResult(HRESULT result, const char* format, ...) const {
  if (m_writer == nullptr) return;
  if (SUCCEEDED(result) && m_writer->getLevel() < CV_LOG_RESULT_SUCCESS) return;
  va_list args;
  va_start(args, format);
  withFormatted(format, args, [&](const char* text) { logResultText(result, text); });
  va_end(args);
}

}  // namespace Corvane
