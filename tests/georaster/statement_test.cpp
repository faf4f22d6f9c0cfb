// CVOCIStatement against the test server: rows that are not there, values
// that fit their buffers exactly or by one byte too many, calls before
// initialize, the nine output positions, and a failed statement followed
// by a good one in one session.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "DbTestUtil.h"
#include "georaster/db/CVOCIStatement.h"

using namespace Corvane;
using namespace cvtest;

namespace {

// These tests take CVOCIStatement through its order of calls: initialize, setSQL, bindVar, execute
// and fetch, with defineVar either before or after execute. The fixture creates a small table with
// a long, a NULL and a short name and then opens one session, which the statements of a test
// share. A CaptureLog attached to a statement shows whether a failure left exactly one line and a
// success or an empty result none. Changes become visible to db once the session has disconnected.
class Statement : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_TRUE(
        db.exec("CREATE TABLE \"SCOTT\".names (id int, name varchar(100));"
                "ALTER TABLE \"SCOTT\".names OWNER TO scott;"
                "INSERT INTO \"SCOTT\".names VALUES (1, 'abcdefgh'), (2, NULL), (3, 'abc')"));
    cnx = logon();
  }
  std::unique_ptr<CVOCIConnection> cnx;
};

}  // namespace

TEST_F(Statement, AQueryWithoutRowsAnswers53347AndLogsNothing) {
  CaptureLog log;
  CVOCIStatement s(*cnx);
  s.setLogWriter(&log);
  ASSERT_EQ(s.initialize(), 0u);
  ASSERT_EQ(s.setSQL("SELECT name FROM names WHERE id = :1"), 0u);
  const int id = 42;
  ASSERT_EQ(s.bindVar(&id, 4, SQLT_INT), 0u);
  ASSERT_EQ(s.execute(), 0u);
  // One byte more than the size given to defineVar, because the terminating zero is written after
  // the value.
  char name[101];
  ASSERT_EQ(s.defineVar(name, 100, SQLT_CHR), 0u);
  EXPECT_EQ(s.fetch(OCI_FETCH_NEXT), 53347u);
  // Fetching again after the end repeats the status and does not turn into another error.
  EXPECT_EQ(s.fetch(OCI_FETCH_NEXT), 53347u);
  EXPECT_TRUE(log.lines.empty()) << log.all();
}

TEST_F(Statement, CharacterValuesAreTerminatedAtTheirLengthAndALongerOneFails) {
  struct Case {
    int id;
    // The size passed to defineVar does not count the zero. For id 1 with size 7 the buffer has 9
    // bytes: "abcdefg" fills 0 to 6, and bytes 7 and 8 must still be '#'.
    int32_t size;
    CV_STATUS status;
    const char* text;
  } cases[] = {
      {1, 8, 0, "abcdefgh"},     // exactly the defined size: the zero goes at [size]
      {1, 7, 53344, "abcdefg"},  // one byte longer than the buffer: the fetch fails, the value is cut
      {3, 8, 0, "abc"},
      {2, 8, 0, ""},  // NULL reads as an empty text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    CaptureLog log;
    CVOCIStatement s(*cnx);
    s.setLogWriter(&log);
    ASSERT_EQ(s.initialize(), 0u);
    ASSERT_EQ(s.setSQL("SELECT name FROM names WHERE id = :1"), 0u);
    ASSERT_EQ(s.bindVar(&c.id, 4, SQLT_INT), 0u);
    ASSERT_EQ(s.execute(), 0u);
    std::vector<char> buffer(c.size + 2, '#');  // size + 1 for the zero, one more to see overruns
    ASSERT_EQ(s.defineVar(buffer.data(), c.size, SQLT_CHR), 0u);
    EXPECT_EQ(s.fetch(), c.status);
    // Compares just the expected length, since a cut value has no terminating zero to stop at.
    EXPECT_EQ(std::string(buffer.data(), std::strlen(c.text)), c.text);
    if (c.status == 0) {
      EXPECT_EQ(buffer[std::strlen(c.text)], 0);  // terminated at the returned length
    } else {
      EXPECT_EQ(buffer[c.size], '#');  // a failed fetch writes nothing past the defined size
    }
    EXPECT_EQ(buffer[c.size + 1], '#');
    if (c.status == 53344) {
      ASSERT_EQ(log.lines.size(), 1u);
      // Matches the beginning alone, so the source line number at the end of the message may
      // change without failing the test.
      EXPECT_EQ(log.lines[0].text.rfind("OCIStmtFetch2() (ORA-01406: fetched column value was truncated) (file: "
                                        "CVOCIStatement.cpp line: ",
                                        0),
                0u)
          << log.lines[0].text;
      // After a truncation the indicator holds the full length of the column value, 8, though 7
      // bytes were delivered.
      EXPECT_EQ(s.indicator(0), 8);
    } else {
      EXPECT_TRUE(log.lines.empty()) << log.all();
    }
  }
}

TEST_F(Statement, EveryOperationBeforeInitializeAnswers4) {
  struct Case {
    std::function<CV_STATUS(CVOCIStatement&)> call;
    const char* logged;
  } cases[] = {
      {[](CVOCIStatement& s) { return s.setSQL("SELECT 1"); }, "sql being set without a statement handle (m_pstm)"},
      {[](CVOCIStatement& s) {
         // Static, because a define registers an address for later fetches and a local array would
         // be gone once the lambda returns.
         static char out[8];
         return s.defineVar(out, 4, SQLT_CHR);
       },
       "variable being defined without a statement handle (m_pstm)"},
      {[](CVOCIStatement& s) { return s.bindVar("x", 1, SQLT_CHR); },
       "variable being bound without a statement handle (m_pstm)"},
      {[](CVOCIStatement& s) { return s.execute(); }, "statement executed without a statement handle (m_pstm)"},
      {[](CVOCIStatement& s) { return s.fetch(); }, "fetch attempted without a statement handle (m_pstm)"},
  };
  for (const Case& c : cases) {
    CaptureLog log;
    CVOCIStatement s(*cnx);
    s.setLogWriter(&log);
    EXPECT_EQ(c.call(s), 4u) << c.logged;
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, c.logged);
    // A refused call must not use up a position, or later defines and binds would be shifted by
    // one.
    EXPECT_EQ(s.defineCount(), 0u);
    EXPECT_EQ(s.bindCount(), 0u);
  }
}

TEST_F(Statement, FailedDefinesAndBindsKeepTheirPositionAndATenthDefineIsRefused) {
  CaptureLog log;
  CVOCIStatement s(*cnx);
  s.setLogWriter(&log);
  ASSERT_EQ(s.initialize(), 0u);
  ASSERT_EQ(s.setSQL("SELECT id, id, id, id, id, id, id, id, id, name FROM names WHERE id = :1"), 0u);
  // Zeroed, so that out[9], whose define is refused, can be seen to stay untouched.
  int out[10] = {};
  // The failed define leaves the count at 0, and the next one takes position 1 again; otherwise
  // the nine that follow would not all fit.
  EXPECT_EQ(s.defineVar(&out[0], 4, 9999), 53315u);  // no such data type
  EXPECT_TRUE(log.contains("OCIDefineByPos2(m_pstm, &m_define[slot], ")) << log.all();
  EXPECT_EQ(s.defineCount(), 0u);
  for (int i = 0; i < 9; ++i) ASSERT_EQ(s.defineVar(&out[i], 4, SQLT_INT), 0u) << i;
  EXPECT_EQ(s.defineCount(), 9u);
  EXPECT_EQ(s.defineVar(&out[9], 4, SQLT_INT), 53315u);  // the tables hold nine
  EXPECT_EQ(s.defineCount(), 9u);

  const int id = 3;
  EXPECT_EQ(s.bindVar(&id, 3, SQLT_INT), 53320u);  // a 3-byte integer does not exist
  EXPECT_EQ(s.bindCount(), 0u);
  ASSERT_EQ(s.bindVar(&id, 4, SQLT_INT), 0u);
  EXPECT_EQ(s.bindVar(&id, 4, SQLT_INT), 53320u);  // no second placeholder
  // With one iteration, execute fetches the first row itself. The nine outputs are therefore
  // defined beforehand, and they hold 3 without a call to fetch.
  s.m_iters = 1;
  ASSERT_EQ(s.execute(), 0u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], 3);
  EXPECT_EQ(out[9], 0);
  // An empty text is refused when it is set, with a status of its own.
  EXPECT_EQ(s.setSQL(""), 53323u);
}

TEST_F(Statement, AFailedStatementIsFollowedByAGoodOneInTheSameSession) {
  // Each call uses a new statement that ends with the lambda, so the session is all that carries
  // over from one step to the next. The checks are EXPECT because fatal assertions cannot be used
  // in a function that returns a value.
  auto run = [&](const char* sql, CaptureLog& log) {
    CVOCIStatement s(*cnx);
    s.setLogWriter(&log);
    EXPECT_EQ(s.initialize(), 0u);
    EXPECT_EQ(s.setSQL(sql), 0u);
    // An INSERT is carried out as many times as there are iterations, here once.
    s.m_iters = 1;
    return s.execute();
  };
  // The two failures differ in kind, an unknown table and a text that is no number. In PostgreSQL
  // an error normally blocks the rest of the transaction, so the last insert succeeds only if the
  // failed statement alone is undone.
  struct Step {
    const char* sql;
    CV_STATUS status;
    const char* logged;
  } steps[] = {
      {"INSERT INTO names VALUES (10, 'before')", 0, nullptr},
      {"INSERT INTO missing_table VALUES (1)", 53318, "(ORA-00942: table or view does not exist"},
      {"INSERT INTO names VALUES ('x', 'y')", 53318, "(ORA-01722: invalid number"},
      {"INSERT INTO names VALUES (11, 'after')", 0, nullptr},
  };
  for (const Step& s : steps) {
    CaptureLog log;
    EXPECT_EQ(run(s.sql, log), s.status) << s.sql;
    if (s.logged) {
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_EQ(log.lines[0].text.rfind("OCIStmtExecute(m_cnx.getSvcCtxH(), m_pstm, ", 0), 0u) << log.lines[0].text;
      EXPECT_NE(log.lines[0].text.find(s.logged), std::string::npos) << log.lines[0].text;
    } else {
      EXPECT_TRUE(log.lines.empty()) << log.all();
    }
  }
  // Logging off commits. Finding "before" as well as "after" shows that the failures in between
  // did not discard earlier work.
  ASSERT_EQ(cnx->disconnect(), 0u);
  EXPECT_EQ(db.column("SELECT name FROM \"SCOTT\".names WHERE id >= 10 ORDER BY id"),
            (std::vector<std::string>{"before", "after"}));
}

TEST_F(Statement, ScrollableQueriesMoveBothWays) {
  CVOCIStatement s(*cnx);
  ASSERT_EQ(s.initialize(), 0u);
  ASSERT_EQ(s.setSQL("SELECT id FROM names ORDER BY id"), 0u);
  // Scrolling is requested when the statement is executed, so the flag has to be set before that
  // call.
  s.m_scroll = true;
  ASSERT_EQ(s.execute(), 0u);
  int id = 0;
  ASSERT_EQ(s.defineVar(&id, 4, SQLT_INT), 0u);
  // Each move starts from where the previous one ended, so the order of the rows matters. After
  // the last row the fetch answers 53347 and id keeps the 3 from the row before.
  const struct {
    uint16_t orientation;
    CV_STATUS status;
    int id;
  } moves[] = {{OCI_FETCH_LAST, 0, 3},
               {OCI_FETCH_FIRST, 0, 1},
               {OCI_FETCH_NEXT, 0, 2},
               {OCI_FETCH_NEXT, 0, 3},
               {OCI_FETCH_NEXT, 53347, 3}};
  for (const auto& m : moves) {
    EXPECT_EQ(s.fetch(m.orientation), m.status);
    EXPECT_EQ(id, m.id);
  }
}
