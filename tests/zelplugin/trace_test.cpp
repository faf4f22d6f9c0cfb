// The plug-in's trace log: the line format, the typed tracers, texts cut to
// their buffers, silence without a log, and whole lines from many threads.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/winsync.h"
#include "support/io_tempdir.h"
#include "zelplugin/start/CVZelTrace.h"

using namespace Corvane;

namespace {

class Trace : public ::testing::Test {
 protected:
  void SetUp() override { zelSetLogFile(dir.file("trace.log").c_str()); }
  void TearDown() override { zelSetLogFile(nullptr); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(dir.file("trace.log"));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // The texts of the lines, their time and thread id checked and removed.
  std::vector<std::string> texts() const {
    static const std::regex line(R"(^\[(\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4})\] \[(\d+)\] (.*)$)");
    std::vector<std::string> out;
    for (const std::string& l : lines()) {
      std::smatch m;
      if (!std::regex_match(l, m, line)) {
        ADD_FAILURE() << "malformed line: " << l;
        continue;
      }
      out.push_back(m[3].str());
    }
    return out;
  }
  IoTempDir dir;
};

TEST_F(Trace, LineHasTheLocalTimeAndTheThread) {
  const std::time_t before = std::time(nullptr);
  zelTrace("Dll Loading");
  const std::time_t after = std::time(nullptr);
  const std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 1u);
  // The asctime text of one of the seconds the call spanned.
  bool timeMatches = false;
  for (std::time_t t = before; t <= after; ++t) {
    struct tm local;
    char stamp[32];
    localtime_r(&t, &local);
    asctime_r(&local, stamp);
    stamp[24] = '\0';
    timeMatches |= got[0] == std::string("[") + stamp + "] [" + std::to_string((int)GetCurrentThreadId()) +
                                 "] Dll Loading";
  }
  EXPECT_TRUE(timeMatches) << got[0];
}

TEST_F(Trace, TypedTracers) {
  zelTraceResult(0, "pSrc->GetRasterProps(&props)");
  zelTraceResult(1, "CVComAdaptor::Initialize()");  // S_FALSE counts as an error
  zelTraceResult((int32_t)0x80004004, "cvs_reng->CreateContentSource( url, NULL, pSrc )");
  zelTraceText("cvs_transportFormat", "png");
  zelTraceText("lName", nullptr);
  zelTraceText(nullptr, "x");
  zelTraceInt("rv", -1);
  zelTraceDouble("buf.mag", 0.5);
  zelTraceUnsigned("rv", 4294967295u);
  const char* names[] = {"Layer_1", "Layer_2", nullptr};
  zelTraceList(names, 3);
  zelTraceList(nullptr, 2);
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "OK[0] - pSrc->GetRasterProps(&props)",
                         "ERROR[1] - CVComAdaptor::Initialize()",
                         "ERROR[-2147467260] - cvs_reng->CreateContentSource( url, NULL, pSrc )",
                         "cvs_transportFormat=png",
                         "lName=<NULL>",
                         "<NULL>=x",
                         "rv=-1",
                         "buf.mag=0.500000",
                         "rv=4294967295",
                         "array[i]=Layer_1",
                         "array[i]=Layer_2",
                         "array[i]=<NULL>",
                     }));
}

TEST_F(Trace, LongTextsAreCutToTheirBuffers) {
  const std::string wkt(3000, 'W');
  zelTraceText("rawwkt", wkt.c_str());
  zelTraceResult(5, wkt.c_str());
  zelTraceInt(wkt.c_str(), 7);
  const std::vector<std::string> got = texts();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "rawwkt=" + wkt.substr(0, 511 - 7));
  EXPECT_EQ(got[1], "ERROR[5] - " + wkt.substr(0, 1023 - 11));
  EXPECT_EQ(got[2], wkt.substr(0, 511));
}

TEST_F(Trace, ExportEntryAndExit) {
  ZelExportTrace call("FileClose");
  EXPECT_EQ(call.done(-1), -1);
  const std::vector<std::string> got = texts();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "====FileClose");
  EXPECT_TRUE(std::regex_match(got[1], std::regex("funcTime=[0-9]+"))) << got[1];
  EXPECT_EQ(got[2], "rv=-1");
}

TEST_F(Trace, SilentWithoutALogAndWhenTheFileCannotBeOpened) {
  zelSetLogFile(nullptr);
  EXPECT_EQ(zelLogFile(), nullptr);
  zelTrace("lost");
  zelTraceInt("rv", 0);
  zelSetLogFile("");
  zelTrace("lost too");
  EXPECT_EQ(dir.read("trace.log"), "<missing>");
  zelSetLogFile(dir.file("no/such/folder/trace.log").c_str());
  zelTrace("nowhere to go");
  zelTraceResult(0, "x");
  EXPECT_EQ(dir.read("no/such/folder/trace.log"), "<missing>");
}

TEST_F(Trace, LinesOfManyThreadsStayWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      const std::string body(300, (char)('a' + t));
      for (int i = 0; i < 100; ++i) zelTraceText(("t" + std::to_string(t)).c_str(), body.c_str());
    });
  for (std::thread& t : threads) t.join();
  const std::vector<std::string> got = texts();
  ASSERT_EQ(got.size(), 800u);
  for (const std::string& text : got) {
    ASSERT_EQ(text.size(), 303u) << text;
    const char c = (char)('a' + (text[1] - '0'));
    EXPECT_EQ(text, std::string("t") + text[1] + "=" + std::string(300, c));
  }
}

}  // namespace
