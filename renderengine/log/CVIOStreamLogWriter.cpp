/*
 * Formats log messages as single lines and writes them to an owned byte stream. write drops
 * messages above the level, then takes the lock, builds the whole line from the parts the flags
 * ask for, masks URL passwords and hands the line over in one call. setOutput and setStream
 * exchange the stream; the exchange takes the same lock as write, so with a mutex no line goes to
 * a stream that is being deleted.
 */
#include "renderengine/log/CVIOStreamLogWriter.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "foundation/io/CVFileHelpers.h"
#include "foundation/support/CVUrlRedact.h"
#include "platform/win32/winsync.h"

namespace Corvane {

CVIOStreamLogWriter::CVIOStreamLogWriter(uint32_t flags) : m_flags(flags) {
  // The zone is worked out once and reused for the writer's whole life.
  formatZoneText(std::time(nullptr), m_zone);
  if (flags & CV_LOGFLAG_MUTEX) m_mutex = new (std::nothrow) CVMutex();
}

CVIOStreamLogWriter::~CVIOStreamLogWriter() {
  delete m_output;
  delete m_mutex;
}

const char* CVIOStreamLogWriter::levelWord(uint32_t level, char* buffer) {
  static const char* const words[] = {"[emerg] ", "[alert] ", "[criti] ", "[error] ",
                                      "[warni] ", "[notic] ", "[infor] ", "[debug] "};
  if (level < 8) return words[level];
  if (level == CV_LOG_TRACE) return "[trace] ";
  // A uint32_t has at most ten digits, which makes 16 characters and the NUL, well inside the 24
  // bytes.
  std::snprintf(buffer, 24, "[dbg%2.2u] ", level);
  return buffer;
}

void CVIOStreamLogWriter::formatZoneText(time_t when, char (&out)[32]) {
  struct tm local, utc;
  if (localtime_r(&when, &local) == nullptr || gmtime_r(&when, &utc) == nullptr) {
    std::snprintf(out, sizeof out, "+0000");
    return;
  }
  // Minutes count too: zones such as UTC+5:30 and UTC-3:30 exist.
  int minutes = (local.tm_hour - utc.tm_hour) * 60 + (local.tm_min - utc.tm_min);
  // Only the sign of the day difference matters: it is at most one day.
  int days = local.tm_year != utc.tm_year ? local.tm_year - utc.tm_year : local.tm_yday - utc.tm_yday;
  if (days > 0) minutes += 24 * 60;
  if (days < 0) minutes -= 24 * 60;
  // The sign is printed separately, so -210 becomes "-0330" and neither division sees a negative
  // number.
  int m = minutes < 0 ? -minutes : minutes;
  std::snprintf(out, sizeof out, "%c%02d%02d", minutes < 0 ? '-' : '+', m / 60, m % 60);
}

void CVIOStreamLogWriter::write(uint32_t level, const char* text) {
  if (text == nullptr || level > getLevel()) return;
  CVMutexLock lock(m_mutex);
  if (m_output == nullptr) return;
  // Read once, so a setFlags from another thread cannot change the layout halfway through a line.
  uint32_t flags = getFlags();
  // Running out of memory drops this line instead of throwing into the code that logs.
  try {
    std::string line;
    line.reserve(64 + std::strlen(text));
    char part[64];
    if (flags & CV_LOGFLAG_TIMESTAMP) {
      static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
      time_t now = std::time(nullptr);
      struct tm t;
      // If the conversion fails the line goes out without the time.
      if (localtime_r(&now, &t) != nullptr) {
        std::snprintf(part, sizeof part, "%02u/%s/%4u:%02u:%02u:%02u ", (unsigned)t.tm_mday,
                      months[(unsigned)t.tm_mon % 12], (unsigned)(t.tm_year + 1900), (unsigned)t.tm_hour,
                      (unsigned)t.tm_min, (unsigned)t.tm_sec);
        line += part;
      }
      if (flags & CV_LOGFLAG_ZONE) {
        line += m_zone;
        line += ' ';
      }
    }
    if (flags & CV_LOGFLAG_THREAD_ID) {
      std::snprintf(part, sizeof part, "[%u] ", (unsigned)GetCurrentThreadId());
      line += part;
    }
    if (flags & CV_LOGFLAG_LEVEL_WORD) line += levelWord(level, part);
    if (mayHoldUrlPassword(text))
      line += redactUrlPassword(text);
    else
      line += text;
    line += '\n';
    writeString(m_output, line.c_str());
  } catch (const std::bad_alloc&) {
  }
}

CV_STATUS CVIOStreamLogWriter::setOutput(CVIOStreamInf* stream) {
  CVIOStreamInf* copy = stream != nullptr ? stream->duplicate() : nullptr;
  if (copy == nullptr) return CV_FAILURE;
  // The duplicate is opened before the swap, so a failure leaves the current output in use.
  CV_STATUS status = copy->open();
  if (status != CV_OK) {
    delete copy;
    return status;
  }
  return setStream(copy);
}

CV_STATUS CVIOStreamLogWriter::setStream(CVIOStreamInf* stream) {
  CVMutexLock lock(m_mutex);
  // Passing the current stream again must not delete it, since it is kept as the output.
  if (stream != m_output) delete m_output;
  m_output = stream;
  return CV_OK;
}

}  // namespace Corvane
