// Level gating and the exact texts of the logger and the checked-call idiom.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/support/CVLogger.h"
#include "foundation/support/CVStatusData.h"
#include "support/CVTestDoubles.h"

using namespace Corvane;
using Corvane::testing::CVTestLogWriter;

namespace {

// Owns one reference to a recording writer and gives it back with Release, so a Sink must not be
// copied: both copies would release the same writer. Each call of logger() makes a new logger on
// that writer, and calls() shows what reached it.
struct Sink {
  explicit Sink(uint32_t level) : writer(new CVTestLogWriter(level)) {}
  ~Sink() { writer->Release(); }
  CVLogger logger() const { return CVLogger(static_cast<ICVLogWriter*>(writer)); }
  const std::vector<CVTestLogWriter::Call>& calls() const { return writer->calls(); }
  CVTestLogWriter* writer;
};

}  // namespace

// The test writer implements two interfaces. logWriterOf gets from the ICVLogWriter pointer to the
// CVIOLogWriterInf of the same object, and answers null for null.
TEST(Logger, ReachesTheWriterBehindTheInterfacePointer) {
  Sink sink(CV_LOG_DEBUG);
  ICVLogWriter* iface = sink.writer;
  EXPECT_EQ(logWriterOf(iface), static_cast<CVIOLogWriterInf*>(sink.writer));
  EXPECT_EQ(logWriterOf(nullptr), nullptr);
  sink.logger().debug("x=%d", 5);
  ASSERT_EQ(sink.calls().size(), 1u);
  EXPECT_EQ(sink.calls()[0].level, 7u);
  EXPECT_EQ(sink.calls()[0].text, "x=5");
}

TEST(Logger, MessagesAboveTheWritersLevelAreNotWritten) {
  // A message is written when its level is not above the writer's, so a writer at 6 misses debug
  // (7) and one at 7 gets it. Levels are compared as plain numbers, which also holds for a large
  // value such as 65792.
  struct Case {
    uint32_t writerLevel;
    LogLevel messageLevel;
    bool written;
  } cases[] = {
      {0, CV_LOG_ALERT, false},  {1, CV_LOG_ALERT, true},   {2, CV_LOG_ERROR, false},
      {3, CV_LOG_ERROR, true},   {6, CV_LOG_DEBUG, false},  {7, CV_LOG_DEBUG, true},
      {39, CV_LOG_TRACE, false}, {40, CV_LOG_TRACE, true},  {40, LogLevel(65792), false},
      {65792, LogLevel(65792), true},
  };
  for (const Case& c : cases) {
    Sink sink(c.writerLevel);
    sink.logger().log(c.messageLevel, "m%d", 1);
    // The writer records calls even when it then drops the message, so a count of 0 means that the
    // logger itself held the message back.
    EXPECT_EQ(sink.calls().size(), c.written ? 1u : 0u) << c.writerLevel << " " << c.messageLevel;
    if (c.written) {
      EXPECT_EQ(sink.calls()[0].level, (uint32_t)c.messageLevel);
    }
  }
  // The helpers use their levels.
  Sink sink(CV_LOG_TRACE);
  sink.logger().alert("a");
  sink.logger().error("e");
  sink.logger().debug("d");
  ASSERT_EQ(sink.calls().size(), 3u);
  EXPECT_EQ(sink.calls()[0].level, 1u);
  EXPECT_EQ(sink.calls()[1].level, 3u);
  EXPECT_EQ(sink.calls()[2].level, 7u);
}

// A failed status is prefixed in decimal and a failed HRESULT as eight hex digits, both at error
// level. Successes get no prefix and go out at trace level.
TEST(Logger, StatusAndResultTexts) {
  Sink sink(CV_LOG_TRACE);
  CVLogger log = sink.logger();
  // CV_LOG_CALL_FORMAT takes the text of the call, the file and the line, in this order.
  log.logStatus(50607, CV_LOG_CALL_FORMAT, "reader.open()", "og3file.cpp", 120);
  log.logResult(E_OUTOFMEMORY, CV_LOG_CALL_FORMAT, "GetDataSource(&pIDataSource)", "cvv_dt.cpp", 77);
  log.logStatusText(3001, "no stage");
  log.logResultText(CV_HR(0x8004C5AF), "decode failed");
  log.logStatus(0, "ok %s", "status");
  // S_FALSE is 1 and still a success, because an HRESULT fails only when negative. A CV_STATUS of
  // 1 is a failure.
  log.logResult(S_FALSE, "ok %s", "result");
  ASSERT_EQ(sink.calls().size(), 6u);
  EXPECT_EQ(sink.calls()[0].text, "[50607] reader.open() (file: og3file.cpp line: 120)");
  EXPECT_EQ(sink.calls()[1].text, "[8007000e] GetDataSource(&pIDataSource) (file: cvv_dt.cpp line: 77)");
  EXPECT_EQ(sink.calls()[2].text, "[3001] no stage");
  EXPECT_EQ(sink.calls()[3].text, "[8004c5af] decode failed");
  EXPECT_EQ(sink.calls()[4].text, "ok status");
  EXPECT_EQ(sink.calls()[5].text, "ok result");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sink.calls()[i].level, 3u) << i;
  EXPECT_EQ(sink.calls()[4].level, 40u);
  EXPECT_EQ(sink.calls()[5].level, 40u);
}

// A success is formatted for a writer at level 20..39, handed over at 40 and
// dropped by it; below 20 nothing is formatted. A zero status needs 40.
TEST(Logger, SuccessesOnlyReachChattyWriters) {
  // The two counts differ because an HRESULT success is passed on from writer level 20 upwards and
  // a zero status only from 40. At 39 the result arrives once and is refused; at 40 both arrive.
  struct Case {
    uint32_t writerLevel;
    size_t resultCalls;
    size_t statusCalls;
    bool kept;
  } cases[] = {{7, 0, 0, false}, {19, 0, 0, false}, {20, 1, 0, false}, {39, 1, 0, false}, {40, 1, 1, true}};
  for (const Case& c : cases) {
    Sink sink(c.writerLevel);
    sink.logger().logResult(S_OK, CV_LOG_CALL_FORMAT, "Init()", "a.cpp", 1);
    // Must be an ASSERT: the checks below index the first call.
    ASSERT_EQ(sink.calls().size(), c.resultCalls) << c.writerLevel;
    if (c.resultCalls) {
      EXPECT_EQ(sink.calls()[0].level, 40u);
      EXPECT_EQ(sink.calls()[0].text, "Init() (file: a.cpp line: 1)");
      EXPECT_EQ(sink.calls()[0].accepted, c.kept);
    }
    // Empties the record so that the next count covers the status call alone.
    sink.writer->clear();
    sink.logger().logStatus(0, "%s", "fine");
    EXPECT_EQ(sink.calls().size(), c.statusCalls) << c.writerLevel;
  }
  // Failures reach a writer at error level whatever the formatting cost.
  Sink quiet(CV_LOG_ERROR);
  // A writer at level 3 gets failures in full although successes would not even be formatted for
  // it.
  quiet.logger().logResult(E_FAIL, "%s", "x");
  quiet.logger().logStatus(1, "%s", "y");
  ASSERT_EQ(quiet.calls().size(), 2u);
  EXPECT_EQ(quiet.calls()[0].text, "[80004005] x");
  EXPECT_EQ(quiet.calls()[1].text, "[1] y");
  // This level lies below error, so the failure is not passed on.
  Sink silent(CV_LOG_CRITICAL);
  silent.logger().logResult(E_FAIL, "%s", "x");
  EXPECT_TRUE(silent.calls().empty());
}

// The check macros return the value of the call and, when it is a failure, log the source text of
// the expression with file name and line. The file name comes without its folder.
TEST(Logger, CheckedCallIdiom) {
  Sink sink(CV_LOG_TRACE);
  CVLogger log = sink.logger();
  // Takes an argument so that the logged text shows the whole call, "failing(3)", and not only a
  // name.
  auto failing = [](int) { return E_INVALIDARG; };
  // Holds the line of the first macro below, and the expected texts count from it: +2, +4 and +5
  // for the other three. Adding or removing a line before the last macro, even a comment, breaks
  // these offsets.
  int line = __LINE__ + 1;
  HRESULT hr = CV_CHECK_RESULT(log, failing(3));
  EXPECT_EQ(hr, E_INVALIDARG);
  CV_STATUS st = CV_CHECK_STATUS(log, CV_STATUS(145013));
  EXPECT_EQ(st, 145013u);
  CV_LOG_NULL_POINTER(log, "ppIContent");
  CV_LOG_ALLOCATION_ERROR(log, "CVvContentSource");
  ASSERT_EQ(sink.calls().size(), 4u);
  EXPECT_EQ(sink.calls()[0].text,
            "[80070057] failing(3) (file: logger_test.cpp line: " + std::to_string(line) + ")");
  EXPECT_EQ(sink.calls()[1].text,
            "[145013] CV_STATUS(145013) (file: logger_test.cpp line: " + std::to_string(line + 2) + ")");
  EXPECT_EQ(sink.calls()[2].text,
            "null pointer ppIContent in file logger_test.cpp at line " + std::to_string(line + 4));
  // Null pointers and failed allocations are logged at 2, which is more severe than the 3 of an
  // ordinary failed call.
  EXPECT_EQ(sink.calls()[2].level, 2u);
  EXPECT_EQ(sink.calls()[3].text,
            "Allocation error: CVvContentSource (file logger_test.cpp line: " + std::to_string(line + 5) + ")");
  EXPECT_EQ(sink.calls()[3].level, 2u);
}

TEST(Logger, WithoutAWriterNothingHappensAndLongTextsArriveWhole) {
  // A logger without a writer, whether default-built or made from a null pointer, accepts every
  // call below and does nothing.
  CVLogger none;
  none.error("%s", "x");
  none.logResult(E_FAIL, "%s", "x");
  none.logStatus(0, "%s", "x");
  none.logResultText(E_FAIL, "x");
  CVLogger fromNull(static_cast<ICVLogWriter*>(nullptr));
  EXPECT_EQ(fromNull.writer(), nullptr);
  fromNull.alert("x");

  Sink sink(CV_LOG_DEBUG);
  // Far longer than a typical fixed formatting buffer. The "|7" at the end is lost if the text is
  // cut anywhere.
  std::string big(100000, 'z');
  sink.logger().error("%s|%d", big.c_str(), 7);
  ASSERT_EQ(sink.calls().size(), 1u);
  EXPECT_EQ(sink.calls()[0].text, big + "|7");
  // Below the level the writer is asked for its level only.
  Sink low(CV_LOG_ALERT);
  low.logger().debug("%s", big.c_str());
  EXPECT_TRUE(low.calls().empty());
  // One question is enough to decide, so the level must not be fetched again for a dropped
  // message.
  EXPECT_EQ(low.writer->getLevelCalls(), 1);
}

TEST(StatusData, NoInstanceNoEffectAndTypedRecordsWithOne) {
  // The instance is one global pointer. This test relies on finding it null and sets it back to
  // null at the end.
  ASSERT_EQ(statusDataInstance(), nullptr);
  EXPECT_EQ(statusDataBegin(50607), nullptr);
  statusDataAddInt32(5);
  statusDataAddString("x");
  statusDataAddFileSpec(CVFileSpec("/tmp/a.ovx"));
  statusDataEnd();

  StatusData data;
  setStatusDataInstance(&data);
  ASSERT_NE(statusDataBegin(50607), nullptr);
  statusDataAddInt32(-4);
  statusDataAddString("tile.og3");
  statusDataAddFileSpec(CVFileSpec("/tmp/a.ovx"));
  // Records stay out of sight until statusDataEnd turns the list under construction into the last
  // completed one.
  EXPECT_EQ(data.lastCompleted(), nullptr);
  statusDataEnd();
  EXPECT_EQ(data.underConstruction(), nullptr);
  const StatusData::List* last = data.lastCompleted();
  ASSERT_NE(last, nullptr);
  // The status given to statusDataBegin is a record of its own, so three added values make four
  // records.
  ASSERT_EQ(last->size(), 4u);
  // Each type number is compared before the cast, since static_cast does not check what the record
  // really is.
  EXPECT_EQ((*last)[0]->type(), 2u);
  EXPECT_EQ(static_cast<StatusData::RecordStatus*>((*last)[0])->status(), 50607u);
  EXPECT_EQ((*last)[1]->type(), 4u);
  EXPECT_EQ(static_cast<StatusData::RecordInt32*>((*last)[1])->value(), -4);
  EXPECT_EQ((*last)[2]->type(), 6u);
  EXPECT_STREQ(static_cast<StatusData::RecordString*>((*last)[2])->text(), "tile.og3");
  EXPECT_EQ((*last)[3]->type(), 7u);

  // The next status replaces the last one.
  statusDataBegin(8);
  // Beginning a new status already drops the completed list, before the new one is finished.
  EXPECT_EQ(data.lastCompleted(), nullptr);
  statusDataEnd();
  ASSERT_EQ(data.lastCompleted()->size(), 1u);
  // data is a local object, so the global pointer has to be cleared before it goes out of scope.
  setStatusDataInstance(nullptr);
}
