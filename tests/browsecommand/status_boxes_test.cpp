// The browse command's error boxes against the process's real database
// login: Oracle's own message after a failing Oracle call (a refused
// logon), the catalogue text for the other statuses and when no Oracle
// error is pending, and the connection's last Oracle message read into a
// growing buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "BrowseTestUtil.h"
#include "DbTestUtil.h"
#include "browsecommand/session/CVBrowseSession.h"
#include "browsecommand/status/CVStatusBoxes.h"
#include "platform/win32/winsync.h"

using namespace Corvane;
using namespace cvtest;

namespace {

class StatusBoxes : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_TRUE(boxes.ready());
    browseConnection().setLogWriter(&log);
  }
  void TearDown() override {
    browseConnection().cleanup();
    browseConnection().setLogWriter(nullptr);
  }
  // The process's login as the role, with the password given.
  CV_STATUS logonAs(const std::string& role, const std::string& password) {
    EXPECT_EQ(browseConnection().initialize(role.c_str(), password.c_str(), db.instance().c_str()), 0u);
    return browseConnection().connect();
  }
  // Oracle's last message on the process's login.
  std::string lastMessage(sb4* code = nullptr) {
    sb4 c = -1;
    char* text = nullptr;
    const CV_STATUS status = browseConnection().getLastErrorText(&c, &text);
    if (code) *code = c;
    std::string out = status == 0 ? (text ? text : "<null>") : "<status " + std::to_string(status) + ">";
    std::free(text);
    return out;
  }

  ShownBoxes boxes;
  CaptureLog log;
};

TEST_F(StatusBoxes, ARefusedLogonShowsOraclesMessage) {
  ASSERT_EQ(logonAs("scott", "not-the-password"), 53337u);
  sb4 code = 0;
  const std::string oracle = lastMessage(&code);
  EXPECT_EQ(code, 1017);
  EXPECT_EQ(oracle.rfind("ORA-01017: invalid username/password; logon denied", 0), 0u) << oracle;
  EXPECT_EQ(oracle.find("not-the-password"), std::string::npos);

  showStatusError(53337, nullptr);
  // statuses outside the Oracle set keep their catalogue text, also now
  showStatusError(53307, nullptr);
  showStatusError(53308, nullptr);
  showStatusError(8, nullptr);
  EXPECT_EQ(boxes.text(), ShownBoxes::box("Oracle Error", oracle) +
                              ShownBoxes::box("Error", "invalid interleaving method encountered [53307]") +
                              ShownBoxes::box("Error", "invalid compression method encountered [53308]") +
                              ShownBoxes::box("Error", "unknown status [8]"));
}

TEST_F(StatusBoxes, WithoutAPendingOracleErrorTheCatalogueTextShows) {
  ASSERT_EQ(logonAs("scott", pgPassword("scott")), 0u);
  // a statement that succeeds leaves no error behind
  ASSERT_EQ(runSql(browseConnection(), "SELECT 1").rc, OCI_SUCCESS);
  EXPECT_EQ(lastMessage(), "<status 53346>");
  EXPECT_TRUE(log.contains("[53346] unable to retrieve last error message")) << log.all();

  // a query that found no row leaves Oracle's "no data found": it explains
  // a failed statement, never a layer that could not be created
  const Executed none = runSql(browseConnection(), "SELECT 1 WHERE false");
  ASSERT_EQ(none.rc, OCI_NO_DATA);
  ASSERT_EQ(none.code, 1403);
  showStatusError(55003, nullptr);
  showStatusError(53318, nullptr);
  showStatusError(55004, nullptr);
  EXPECT_EQ(boxes.text(), ShownBoxes::box("Error", "Layer could not be created. [55003]") +
                              ShownBoxes::box("Oracle Error", none.message) +
                              ShownBoxes::box("Error", "Layer could not be added to the map. [55004]"));
}

TEST_F(StatusBoxes, AConnectionNeverInitializedShowsTheCatalogueText) {
  showStatusError(55003, nullptr);
  showStatusError(53337, nullptr, nullptr);
  EXPECT_EQ(boxes.text(), ShownBoxes::box("Error", "Layer could not be created. [55003]") +
                              ShownBoxes::box("Error", "error calling OCILogon [53337]"));
}

TEST_F(StatusBoxes, OraclesMessageOfAnyLengthUpToTheLimit) {
  ASSERT_EQ(logonAs("scott", pgPassword("scott")), 0u);
  const struct {
    size_t length;
    bool whole;  // false: longer than the 32768-byte buffer can hold
  } cases[] = {{10, true}, {600, true}, {5000, true}, {32600, true}, {40000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const Executed e = runSql(browseConnection(), "DO $$BEGIN RAISE EXCEPTION '%', repeat('m', " +
                                                      std::to_string(c.length) + "); END$$");
    ASSERT_EQ(e.rc, OCI_ERROR);
    sb4 code = 0;
    const std::string text = lastMessage(&code);
    if (c.whole) {
      EXPECT_NE(code, 0);
      EXPECT_NE(text.find(std::string(c.length, 'm')), std::string::npos);
      EXPECT_EQ(text.rfind("ORA-", 0), 0u);
    } else {
      EXPECT_EQ(text, "<status 53346>");
      EXPECT_EQ(code, 0);
    }
  }
  // the code alone
  ASSERT_EQ(runSql(browseConnection(), "SELECT * FROM no_such_table").code, 942);
  sb4 code = 0;
  EXPECT_EQ(browseConnection().getLastErrorText(&code, nullptr), 0u);
  EXPECT_EQ(code, 942);
}

TEST_F(StatusBoxes, TheLastWin32Error) {
  SetLastError(5);
  showLastWin32Error(nullptr);
  SetLastError(0);
  showLastWin32Error(nullptr);
  EXPECT_EQ(boxes.text(),
            ShownBoxes::box("GetLastError Result", "error: 5") + ShownBoxes::box("GetLastError Result", "error: 0"));
}

}  // namespace
