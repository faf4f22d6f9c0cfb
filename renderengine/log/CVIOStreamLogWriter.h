// The log sink that writes levelled lines to a byte stream: the engine's log
// file and the console mirror tool's output.
//
// A line is, by the writer's flags: the local time "26/Dec/2026:23:55:22 ",
// the zone "+0530 " (with the time only), the thread "[1234] ", the level
// word "[error] ", then the text and "\n". Passwords that URLs in the text
// carry never reach the stream (see CVUrlRedact.h). Messages above the
// writer's level are dropped. Write failures of the stream are ignored:
// logging never fails the caller.
//
// Threads: with CV_LOGFLAG_MUTEX (read at construction) each line is written
// under the writer's own mutex; without it the caller serialises. The level
// and the flags may be changed while other threads write.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVLogWriterInf.h"
#include "foundation/support/CVUtils.h"

namespace Corvane {

enum CVLogFlags : uint32_t {
  CV_LOGFLAG_TIMESTAMP = 0x1,
  CV_LOGFLAG_ZONE = 0x2,  // only with the time stamp
  CV_LOGFLAG_LEVEL_WORD = 0x4,
  CV_LOGFLAG_MUTEX = 0x8,
  CV_LOGFLAG_THREAD_ID = 0x10,
};

class CVIOStreamLogWriter : public CVIOLogWriterInf {
 public:
  // Level 0, no output; the zone text is taken now.
  explicit CVIOStreamLogWriter(uint32_t flags);
  ~CVIOStreamLogWriter() override;
  CVIOStreamLogWriter(const CVIOStreamLogWriter&) = delete;
  CVIOStreamLogWriter& operator=(const CVIOStreamLogWriter&) = delete;

  void setLevel(uint32_t level) override { m_level.store(level, std::memory_order_relaxed); }
  uint32_t getLevel() override { return m_level.load(std::memory_order_relaxed); }
  void write(uint32_t level, const char* text) override;
  // Writes to an opened duplicate of stream (the caller keeps its own): 0,
  // 1 when stream cannot be duplicated (the old output stays), or the
  // duplicate's open status.
  virtual CV_STATUS setOutput(CVIOStreamInf* stream);
  // Takes stream, which must be open, in place of the current output (which
  // is deleted); null leaves the writer without output. Always 0.
  virtual CV_STATUS setStream(CVIOStreamInf* stream);

  // The line flags; CV_LOGFLAG_MUTEX counts only at construction.
  void setFlags(uint32_t flags) { m_flags.store(flags, std::memory_order_relaxed); }
  uint32_t getFlags() const { return m_flags.load(std::memory_order_relaxed); }
  const char* getZoneText() const { return m_zone; }

  // "[error] " and the other words of the syslog levels; "[dbg12] " for
  // levels without a word of their own. buffer holds at least 24 bytes.
  static const char* levelWord(uint32_t level, char* buffer);
  // The offset of local time from UTC at when, as "+0530" or "-0300".
  static void formatZoneText(time_t when, char (&out)[32]);

 private:
  CVIOStreamInf* m_output = nullptr;
  std::atomic<uint32_t> m_level{0};
  std::atomic<uint32_t> m_flags;
  char m_zone[32];
  CVMutex* m_mutex = nullptr;
};

}  // namespace Corvane
