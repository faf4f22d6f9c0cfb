#include "zelplugin/start/CVZelTrace.h"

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
  return logFile().empty() ? nullptr : logFile().c_str();
}

void zelTrace(const char* text) {
  std::lock_guard<std::mutex> g(traceLock());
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
  FILE* f = std::fopen(logFile().c_str(), "a+");
  if (f == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

void zelTraceResult(int32_t result, const char* text) {
  if (zelLogFile() == nullptr) return;
  char line[1024];
  std::snprintf(line, sizeof line, "%s[%d] - %s", result == 0 ? "OK" : "ERROR", (int)result, text ? text : "");
  zelTrace(line);
}

void zelTraceText(const char* name, const char* text) {
  if (zelLogFile() == nullptr) return;
  char line[512];
  std::snprintf(line, sizeof line, "%s=%s", name ? name : "<NULL>", text ? text : "<NULL>");
  zelTrace(line);
}

void zelTraceInt(const char* name, int32_t value) {
  if (zelLogFile() == nullptr) return;
  char line[512];
  std::snprintf(line, sizeof line, "%s=%d", name ? name : "<NULL>", (int)value);
  zelTrace(line);
}

void zelTraceDouble(const char* name, double value) {
  if (zelLogFile() == nullptr) return;
  char line[512];
  std::snprintf(line, sizeof line, "%s=%f", name ? name : "<NULL>", value);
  zelTrace(line);
}

void zelTraceUnsigned(const char* name, uint32_t value) {
  if (zelLogFile() == nullptr) return;
  char line[512];
  std::snprintf(line, sizeof line, "%s=%u", name ? name : "<NULL>", (unsigned)value);
  zelTrace(line);
}

void zelTraceList(const char* const* texts, int32_t count) {
  if (texts == nullptr) return;
  for (int32_t i = 0; i < count; ++i) zelTraceText("array[i]", texts[i]);
}

ZelExportTrace::ZelExportTrace(const char* name) : m_start(std::time(nullptr)) {
  if (zelLogFile() == nullptr) return;
  char line[512];
  std::snprintf(line, sizeof line, "====%s", name ? name : "<NULL>");
  zelTrace(line);
}

int32_t ZelExportTrace::done(int32_t rv) const {
  zelTraceInt("funcTime", (int32_t)(std::time(nullptr) - m_start));
  zelTraceInt("rv", rv);
  return rv;
}

}  // namespace Corvane
