// The plug-in's trace log: one line per event in the file named by
// CV_ARCGIS_LOGFILE, read when the library is attached. Without that name
// every trace is silent and nothing else changes.
//
// A line is "[<local time as asctime, without its line end>] [<thread id>]
// <text>". The file is opened ("a+") and closed again for every line, and
// lines of several threads never mix; a file that cannot be opened loses the
// line silently. Texts are cut to the buffers below, never overrun.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/win32/wintypes.h"

namespace Corvane {

// The log file name (copied; null or "" switches tracing off) and the name
// in use (null when off).
void zelSetLogFile(const char* path);
const char* zelLogFile();

void zelTrace(const char* text);
// "OK[%d] - text" for 0, "ERROR[%d] - text" for any other result (positive
// ones included); text is the source text of the call (1024-byte line).
void zelTraceResult(int32_t result, const char* text);
// "%s=%s" with "<NULL>" for a null name or text; "%s=%d", "%s=%f", "%s=%u"
// (512-byte lines).
void zelTraceText(const char* name, const char* text);
void zelTraceInt(const char* name, int32_t value);
void zelTraceDouble(const char* name, double value);
void zelTraceUnsigned(const char* name, uint32_t value);
// One zelTraceText line per element, each named "array[i]".
void zelTraceList(const char* const* texts, int32_t count);

// The entry and exit lines of an exported function: "====<name>" when made,
// then "funcTime" (whole seconds since) and "rv" through zelTraceInt.
//   int zelFileClose(void* h) { ZelExportTrace t("FileClose"); ...; return t.done(0); }
class ZelExportTrace {
 public:
  explicit ZelExportTrace(const char* name);
  int32_t done(int32_t rv) const;

 private:
  std::time_t m_start;
};

}  // namespace Corvane
