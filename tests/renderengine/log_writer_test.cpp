// The log writers: the stream writer's levels, words, time stamps and zone
// texts, its outputs, the COM wrapper that carries a writer across
// components, the engine's log from the environment, and passwords that
// never reach a log file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVLogger.h"
#include "renderengine/log/CVEngineLog.h"
#include "renderengine/log/CVIOStreamLogWriter.h"
#include "renderengine/log/CVvLogWriterWrapper.h"
#include "support/env_scope.h"
#include "support/io_tempdir.h"

using namespace Corvane;

namespace {

// A stream writer into memory; text() is what it wrote.
struct MemoryLog {
  explicit MemoryLog(uint32_t flags, uint32_t level = CV_LOG_DEBUG) : writer(flags) {
    CVIODynamicMemStream* s = new CVIODynamicMemStream();
    s->initialize(4096, 2.0f);
    s->open();
    stream = s;
    writer.setStream(s);
    writer.setLevel(level);
  }
  std::string text() const { return std::string((const char*)stream->getBuffer(), stream->getLength()); }
  CVIOStreamLogWriter writer;
  CVIODynamicMemStream* stream;  // owned by the writer
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// 2024-12-31 23:00:00 UTC and 2025-01-15 12:00:00 UTC.
constexpr time_t NEW_YEARS_EVE_23H_UTC = 1735686000;
constexpr time_t MID_JANUARY_NOON_UTC = 1736942400;
constexpr time_t MID_JULY_NOON_UTC = 1752580800;  // 2025-07-15 12:00:00 UTC

}  // namespace

TEST(StreamLogWriter, LevelSevenWritesZeroToSevenOnly) {
  for (uint32_t writerLevel : {7u, 40u}) {
    MemoryLog log(CV_LOGFLAG_LEVEL_WORD, writerLevel);
    for (uint32_t level = 0; level <= 41; ++level) log.writer.write(level, ("m" + std::to_string(level)).c_str());
    std::vector<std::string> got = lines(log.text());
    ASSERT_EQ(got.size(), writerLevel + 1) << writerLevel;
    for (uint32_t level = 0; level <= writerLevel; ++level)
      EXPECT_NE(got[level].find(" m" + std::to_string(level)), std::string::npos) << got[level];
  }
  MemoryLog silent(0, 0);
  silent.writer.write(1, "alert");
  silent.writer.write(0, "emergency");
  silent.writer.write(0, nullptr);
  EXPECT_EQ(silent.text(), "emergency\n");
}

TEST(StreamLogWriter, LevelWords) {
  struct Case {
    uint32_t level;
    const char* word;
  } cases[] = {
      {0, "[emerg] "}, {1, "[alert] "}, {2, "[criti] "}, {3, "[error] "},  {4, "[warni] "},
      {5, "[notic] "}, {6, "[infor] "}, {7, "[debug] "}, {8, "[dbg08] "},  {12, "[dbg12] "},
      {39, "[dbg39] "}, {40, "[trace] "}, {41, "[dbg41] "}, {65792, "[dbg65792] "},
  };
  for (const Case& c : cases) {
    MemoryLog log(CV_LOGFLAG_LEVEL_WORD, 0xFFFFFFFFu);
    log.writer.write(c.level, "text");
    EXPECT_EQ(log.text(), std::string(c.word) + "text\n") << c.level;
  }
}

TEST(StreamLogWriter, FlagsPickThePartsOfALine) {
  const std::string date = R"(\d\d/(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)/\d{4}:\d\d:\d\d:\d\d )";
  const std::string zone = R"([+-]\d{4} )";
  const std::string thread = R"(\[\d+\] )";
  struct Case {
    uint32_t flags;
    std::string pattern;
  } cases[] = {
      {0, "disk full"},
      {CV_LOGFLAG_LEVEL_WORD, R"(\[error\] disk full)"},
      {CV_LOGFLAG_TIMESTAMP | CV_LOGFLAG_LEVEL_WORD, date + R"(\[error\] disk full)"},
      {CV_LOGFLAG_TIMESTAMP | CV_LOGFLAG_ZONE, date + zone + "disk full"},
      {CV_LOGFLAG_ZONE, "disk full"},  // no zone without the time
      {CV_LOGFLAG_THREAD_ID, thread + "disk full"},
      {0x1F, date + zone + thread + R"(\[error\] disk full)"},
  };
  for (const Case& c : cases) {
    MemoryLog log(c.flags);
    log.writer.write(CV_LOG_ERROR, "disk full");
    std::string text = log.text();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    text.pop_back();
    EXPECT_TRUE(std::regex_match(text, std::regex(c.pattern))) << c.flags << ": " << text;
  }
  // The time is local time, day first.
  MemoryLog log(CV_LOGFLAG_TIMESTAMP);
  time_t before = std::time(nullptr);
  log.writer.write(CV_LOG_ERROR, "x");
  time_t after = std::time(nullptr);
  auto stamp = [](time_t t) {
    struct tm lt;
    localtime_r(&t, &lt);
    char b[64];
    strftime(b, sizeof b, "%d/%b/%Y:%H:%M:%S x\n", &lt);
    return std::string(b);
  };
  EXPECT_TRUE(log.text() == stamp(before) || log.text() == stamp(after)) << log.text();
  // The flags can change after construction, as the engine does.
  log.writer.setFlags(CV_LOGFLAG_LEVEL_WORD);
  log.writer.write(CV_LOG_INFO, "y");
  EXPECT_EQ(lines(log.text()).back(), "[infor] y");
}

TEST(StreamLogWriter, ZoneTextShowsHoursAndMinutes) {
  struct Case {
    const char* tz;
    time_t when;
    const char* zone;
  } cases[] = {
      {"UTC", MID_JANUARY_NOON_UTC, "+0000"},
      {"America/Sao_Paulo", MID_JANUARY_NOON_UTC, "-0300"},
      {"Asia/Kolkata", MID_JANUARY_NOON_UTC, "+0530"},
      {"Asia/Kolkata", NEW_YEARS_EVE_23H_UTC, "+0530"},            // local time is already next year
      {"America/Los_Angeles", NEW_YEARS_EVE_23H_UTC, "-0800"},     // same day, earlier hour
      {"America/Los_Angeles", NEW_YEARS_EVE_23H_UTC + 7200, "-0800"},  // local time still last year
      {"America/St_Johns", MID_JANUARY_NOON_UTC, "-0330"},
      {"America/St_Johns", MID_JULY_NOON_UTC, "-0230"},
      {"Asia/Kathmandu", MID_JULY_NOON_UTC, "+0545"},
      {"Pacific/Auckland", MID_JULY_NOON_UTC, "+1200"},
      {"Pacific/Auckland", MID_JANUARY_NOON_UTC, "+1300"},  // local time is the next day
      {"Europe/Berlin", MID_JULY_NOON_UTC, "+0200"},
  };
  for (const Case& c : cases) {
    EnvScope tz("TZ", c.tz);
    char zone[32];
    CVIOStreamLogWriter::formatZoneText(c.when, zone);
    EXPECT_STREQ(zone, c.zone) << c.tz << " " << (long long)c.when;
  }
  // A writer takes its zone when it is made.
  for (const char* tzName : {"UTC", "America/Sao_Paulo", "Asia/Kolkata"}) {
    EnvScope tz("TZ", tzName);
    char now[32];
    CVIOStreamLogWriter::formatZoneText(std::time(nullptr), now);
    MemoryLog log(CV_LOGFLAG_TIMESTAMP | CV_LOGFLAG_ZONE);
    EXPECT_STREQ(log.writer.getZoneText(), now);
    EXPECT_STREQ(log.writer.getZoneText(), tzName == std::string("Asia/Kolkata") ? "+0530"
                                           : tzName == std::string("UTC")       ? "+0000"
                                                                                 : "-0300");
    log.writer.write(CV_LOG_ERROR, "z");
    EXPECT_NE(log.text().find(std::string(" ") + now + " z\n"), std::string::npos) << log.text();
  }
}

TEST(StreamLogWriter, OutputsAreDuplicatedOrTaken) {
  IoTempDir tmp;
  CVIOStreamLogWriter writer(CV_LOGFLAG_LEVEL_WORD);
  writer.setLevel(CV_LOG_DEBUG);
  writer.write(CV_LOG_ERROR, "nowhere");  // no output yet: nothing happens

  CVIOFileStream mine;
  ASSERT_EQ(mine.initialize(tmp.file("a.log").c_str(), "ab"), CV_OK);
  EXPECT_EQ(writer.setOutput(&mine), CV_OK);
  EXPECT_FALSE(mine.isOpen());  // the writer opened a duplicate of its own
  writer.write(CV_LOG_ERROR, "first");

  // A stream that cannot be duplicated, or whose duplicate does not open,
  // leaves the output as it was.
  CVIOMemStream empty;
  EXPECT_EQ(writer.setOutput(&empty), 1);
  EXPECT_EQ(writer.setOutput(nullptr), 1);
  CVIOFileStream unopenable;
  ASSERT_EQ(unopenable.initialize(tmp.file("missing/b.log").c_str(), "ab"), CV_OK);
  EXPECT_EQ(writer.setOutput(&unopenable), 1);
  writer.write(CV_LOG_ERROR, "second");

  // setStream takes an open stream; null leaves the writer mute.
  CVIOFileStream* other = new CVIOFileStream();
  ASSERT_EQ(other->initialize(tmp.file("c.log").c_str(), "ab"), CV_OK);
  ASSERT_EQ(other->open(), CV_OK);
  EXPECT_EQ(writer.setStream(other), CV_OK);
  writer.write(CV_LOG_ERROR, "third");
  EXPECT_EQ(writer.setStream(nullptr), CV_OK);
  writer.write(CV_LOG_ERROR, "fourth");
  EXPECT_EQ(tmp.read("a.log"), "[error] first\n[error] second\n");
  EXPECT_EQ(tmp.read("c.log"), "[error] third\n");
}

// A memory stream that takes its bytes one at a time and lets other threads
// run in between, so that unguarded lines would mix.
class TricklingStream : public CVIODynamicMemStream {
 public:
  TricklingStream() {
    initialize(4096, 2.0f);
    open();
  }
  uint32_t write(const uint8_t* src, uint32_t count) override {
    for (uint32_t i = 0; i < count; ++i) {
      if (CVIODynamicMemStream::write(src + i, 1) != 1) return i;
      std::this_thread::yield();
    }
    return count;
  }
};

TEST(StreamLogWriter, TheMutexKeepsLinesWhole) {
  CVIOStreamLogWriter writer(CV_LOGFLAG_MUTEX | CV_LOGFLAG_THREAD_ID | CV_LOGFLAG_LEVEL_WORD);
  writer.setLevel(CV_LOG_DEBUG);
  TricklingStream* stream = new TricklingStream();
  writer.setStream(stream);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i)
        writer.write(CV_LOG_DEBUG, ("thread " + std::to_string(t) + " line " + std::to_string(i)).c_str());
    });
  for (std::thread& t : threads) t.join();
  std::vector<std::string> got = lines(std::string((const char*)stream->getBuffer(), stream->getLength()));
  EXPECT_EQ(got.size(), 400u);
  std::regex whole(R"(\[\d+\] \[debug\] thread \d line \d+)");
  for (const std::string& line : got) EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

// ------------------------------------------------------------------ wrapper

namespace {

struct CountingWriter : CVIOLogWriterInf {
  explicit CountingWriter(bool* deleted) : deleted(deleted) {}
  ~CountingWriter() override { *deleted = true; }
  void setLevel(uint32_t l) override { level = l; }
  uint32_t getLevel() override { return level; }
  void write(uint32_t l, const char* text) override { texts.push_back(std::to_string(l) + " " + text); }
  uint32_t level = 40;
  std::vector<std::string> texts;
  bool* deleted;
};

}  // namespace

TEST(LogWriterWrapper, CarriesAWriterBehindItsInterface) {
  bool deleted = false;
  CountingWriter* inner = new CountingWriter(&deleted);
  ICVLogWriter* iface = CVvLogWriterWrapper::create(inner, true);
  ASSERT_NE(iface, nullptr);
  CVvLogWriterWrapper* wrapper = static_cast<CVvLogWriterWrapper*>(iface);
  EXPECT_EQ(logWriterOf(iface), static_cast<CVIOLogWriterInf*>(wrapper));

  // Every level helper of the logger reaches the held writer through it.
  CVLogger logger(iface);
  logger.emergency("%d", 0);
  logger.alert("%d", 1);
  logger.critical("%d", 2);
  logger.error("%d", 3);
  logger.warning("%d", 4);
  logger.notice("%d", 5);
  logger.info("%d", 6);
  logger.debug("%d", 7);
  EXPECT_EQ(inner->texts, (std::vector<std::string>{"0 0", "1 1", "2 2", "3 3", "4 4", "5 5", "6 6", "7 7"}));
  logWriterOf(iface)->setLevel(3);
  EXPECT_EQ(inner->level, 3u);
  logger.debug("dropped");
  EXPECT_EQ(inner->texts.size(), 8u);

  void* out = nullptr;
  EXPECT_EQ(iface->QueryInterface(IID_ICVLogWriter, &out), S_OK);
  EXPECT_EQ(out, iface);
  static_cast<IUnknown*>(out)->Release();
  EXPECT_EQ(iface->QueryInterface(IID_IUnknown, &out), S_OK);
  static_cast<IUnknown*>(out)->Release();
  EXPECT_EQ(iface->QueryInterface(IID_ICVStream, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  iface->AddRef();
  EXPECT_EQ(iface->Release(), 1u);
  EXPECT_FALSE(deleted);
  iface->Release();
  EXPECT_TRUE(deleted);  // owned: deleted with the wrapper

  bool keptDeleted = false;
  CountingWriter kept(&keptDeleted);
  ICVLogWriter* borrowing = static_cast<ICVLogWriter*>(new CVvLogWriterWrapper(&kept));
  logWriterOf(borrowing)->write(6, "borrowed");
  borrowing->Release();
  EXPECT_FALSE(keptDeleted);
  EXPECT_EQ(kept.texts, std::vector<std::string>{"6 borrowed"});
}

TEST(LogWriterWrapper, WithoutAWriterItIsMute) {
  CVvLogWriterWrapper* empty = new CVvLogWriterWrapper(nullptr, true);
  CVIOLogWriterInf* part = logWriterOf(static_cast<ICVLogWriter*>(empty));
  part->setLevel(40);
  EXPECT_EQ(part->getLevel(), 0u);
  part->write(0, "nothing");
  CVLogger(static_cast<ICVLogWriter*>(empty)).emergency("nothing %d", 1);
  static_cast<ICVLogWriter*>(empty)->Release();
}

// -------------------------------------------------------------- engine log

TEST(EngineLog, FromTheEnvironment) {
  IoTempDir tmp;
  std::string path = tmp.file("engine.log");
  {
    EnvScope log("CV_GLIMMER_LOG", nullptr);
    EXPECT_EQ(openEngineLog(), nullptr);
  }
  {
    EnvScope log("CV_GLIMMER_LOG", tmp.file("missing/engine.log").c_str());
    EXPECT_EQ(openEngineLog(), nullptr);
  }
  EnvScope log("CV_GLIMMER_LOG", path.c_str());
  struct Case {
    const char* levelText;  // null: unset
    uint32_t level;
  } cases[] = {{nullptr, 7}, {"40", 40}, {"3", 3}, {"abc", 0}, {"12x", 12}};
  std::string previous;
  for (const Case& c : cases) {
    EnvScope level("CV_GLIMMER_LOG_LEVEL", c.levelText);
    ICVLogWriter* writer = openEngineLog();
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(logWriterOf(writer)->getLevel(), c.level) << (c.levelText ? c.levelText : "unset");
    CVLogger logger(writer);
    logger.emergency("engine up");
    logger.debug("debug line");
    writer->Release();
    // Appended, a time stamp and a level word on each line.
    std::string text = tmp.read("engine.log");
    ASSERT_EQ(text.rfind(previous, 0), 0u);
    std::vector<std::string> added = lines(text.substr(previous.size()));
    ASSERT_EQ(added.size(), c.level >= 7 ? 2u : 1u) << text;
    EXPECT_TRUE(std::regex_match(added[0], std::regex(R"(\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d \[emerg\] engine up)")))
        << added[0];
    previous = text;
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(EngineLog, UrlPasswordsNeverReachTheFile) {
  IoTempDir tmp;
  EnvScope log("CV_GLIMMER_LOG", tmp.file("engine.log").c_str());
  EnvScope level("CV_GLIMMER_LOG_LEVEL", "40");
  ICVLogWriter* writer = openEngineLog();
  ASSERT_NE(writer, nullptr);
  CVLogger logger(writer);
  const char* url = "cvcs://alice:S3cret-1@tiles.example:8080/corvane/vexil/getimage?cat=c&item=a.ovx&pwd=S3cret-2";
  const char* oracle = "oracle://scott:S3cret-3@db.example:1521/RASTERS/17.georaster?v=1&i=ORCL&p=S3cret4Q";
  for (uint32_t l = 0; l <= 40; ++l) logger.log(LogLevel(l), "RengUtils::GetDataSource(): url %s, with %s", url, oracle);
  logger.logResult(S_OK, CV_LOG_CALL_FORMAT, (std::string("m_pConnect->handleURL(") + url + ")").c_str(), "x.cpp", 3);
  logger.logStatus(12, "failed to initialize content imp for %s", oracle);
  writer->Release();
  std::string text = tmp.read("engine.log");
  EXPECT_EQ(lines(text).size(), 43u);
  EXPECT_EQ(text.find("S3cret"), std::string::npos) << text;
  EXPECT_NE(text.find("cvcs://alice@tiles.example:8080/corvane/vexil/getimage?cat=c&item=a.ovx&pwd= with "
                      "oracle://scott@db.example:1521/RASTERS/17.georaster?v=1&i=ORCL&p=\n"),
            std::string::npos)
      << text;
}
