/*
 * Appends time-stamped lines to a log file and does nothing while no file name is set. The typed
 * helpers format a value into a fixed buffer and pass it to zelTrace, which writes the line under
 * the lock that also guards the file name. ZelExportTrace logs a start line when it is made, then
 * the elapsed seconds and the result when done is called.
 */
#include "zelplugin/start/CVZelTrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/win32/winsync.h"
#include "zelplugin/start/CVZelStatics.h"

namespace Corvane {

namespace {

struct TraceState {
  std::mutex lock;
  std::string file;  // the log file's name, "" for none
};
std::mutex& traceLock() { return zelStatic<TraceState>().lock; }
std::string& logFile() { return zelStatic<TraceState>().file; }

}  // namespace

void zelSetLogFile(const char* path) {
  std::lock_guard<std::mutex> g(traceLock());
  if (path != nullptr && *path != '\0') logFile() = path;
  else std::string().swap(logFile());  // off: its memory goes too
}

const char* zelLogFile() {
  std::lock_guard<std::mutex> g(traceLock());
  // The pointer leads into the guarded string, so it holds only until the next zelSetLogFile.
  return logFile().empty() ? nullptr : logFile().c_str();
}

void zelTrace(const char* text) {
  std::lock_guard<std::mutex> g(traceLock());
  // The name is read directly: zelLogFile would take the lock that is already held here.
  if (logFile().empty()) return;
  std::time_t now = std::time(nullptr);
  struct tm local;
  char stamp[32] = "";
  if (localtime_r(&now, &local) != nullptr && asctime_r(&local, stamp) != nullptr) {
    size_t n = std::strlen(stamp);
    if (n > 0 && stamp[n - 1] == '\n') stamp[n - 1] = '\0';
  }
  std::string line = std::string("[") + stamp + "] [" + std::to_string((int)GetCurrentThreadId()) + "] " +
                     (text ? text : "") + "\n";
  // Opened and closed for each line, so what was traced before a crash is already in the file. The
  // lock keeps the lines of different threads apart.
  FILE* f = std::fopen(logFile().c_str(), "a+");
  if (f == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

namespace {

// One line formatted into a buffer of size bytes (cut, never overrun).
template <size_t size>
__attribute__((format(printf, 1, 2))) void traceFormatted(const char* format, ...) {
  if (zelLogFile() == nullptr) return;
  char line[size];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  zelTrace(line);
}

const char* orNull(const char* text) { return text ? text : "<NULL>"; }

}  // namespace

void zelTraceResult(int32_t result, const char* text) {
  // Zero alone counts as OK. The code prints as a signed number, so 0x80004005 appears as
  // ERROR[-2147467259].
  traceFormatted<1024>("%s[%d] - %s", result == 0 ? "OK" : "ERROR", (int)result, text ? text : "");
}
void zelTraceText(const char* name, const char* text) { traceFormatted<512>("%s=%s", orNull(name), orNull(text)); }
void zelTraceInt(const char* name, int32_t value) { traceFormatted<512>("%s=%d", orNull(name), (int)value); }
void zelTraceDouble(const char* name, double value) { traceFormatted<512>("%s=%f", orNull(name), value); }
void zelTraceUnsigned(const char* name, uint32_t value) {
  traceFormatted<512>("%s=%u", orNull(name), (unsigned)value);
}

void zelTraceList(const char* const* texts, int32_t count) {
  if (texts == nullptr) return;
  for (int32_t i = 0; i < count; ++i) zelTraceText("array[i]", texts[i]);
}

ZelExportTrace::ZelExportTrace(const char* name) : m_start(std::time(nullptr)) {
  traceFormatted<512>("====%s", orNull(name));
}

int32_t ZelExportTrace::done(int32_t rv) const {
  zelTraceInt("funcTime", (int32_t)(std::time(nullptr) - m_start));
  zelTraceInt("rv", rv);
  // The result is passed through, so a caller can log and return it in one statement.
  return rv;
}

}  // namespace Corvane
