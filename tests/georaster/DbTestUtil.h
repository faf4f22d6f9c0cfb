// What the database tests share: a fresh database per test on the test
// server (fixture/PgTestCluster.h), logons to it as the fixture's roles, a
// log writer that keeps every line, and direct access to the Oracle-call
// layer's handles.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PgTestCluster.h"
#include "foundation/support/CVLogWriterInf.h"
#include "georaster/db/CVOCIConnection.h"
#include "platform/oci/cvoci.h"

namespace cvtest {

// Keeps every line a component writes, with its level.
class CaptureLog : public Corvane::CVIOLogWriterInf {
 public:
  explicit CaptureLog(uint32_t level = Corvane::CV_LOG_TRACE) : m_level(level) {}
  void setLevel(uint32_t level) override { m_level = level; }
  uint32_t getLevel() override { return m_level; }
  void write(uint32_t level, const char* text) override { lines.push_back({level, text}); }
  bool contains(const std::string& part) const {
    for (const auto& l : lines)
      if (l.text.find(part) != std::string::npos) return true;
    return false;
  }
  std::string all() const {
    std::string s;
    for (const auto& l : lines) s += "[" + std::to_string(l.level) + "] " + l.text + "\n";
    return s;
  }
  struct Line {
    uint32_t level;
    std::string text;
  };
  std::vector<Line> lines;

 private:
  uint32_t m_level;
};

// Sets or clears environment variables for a scope.
class EnvVars {
 public:
  void set(const char* name, const char* value) {
    saved.push_back(
        {name, std::getenv(name) ? std::string(std::getenv(name)) : std::string(), std::getenv(name) != nullptr});
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVars() {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->had)
        setenv(it->name.c_str(), it->value.c_str(), 1);
      else
        unsetenv(it->name.c_str());
    }
  }

 private:
  struct Saved {
    std::string name, value;
    bool had;
  };
  std::vector<Saved> saved;
};

// A test that needs the database: each gets its own copy of a template
// (the schema alone unless the test asks for the browse catalogue).
class DbTest : public ::testing::Test {
 protected:
  DbTest() {}
  explicit DbTest(PgTemplate from) : db(from) {}
  static void SetUpTestSuite() {
    pgFixtureFailure = [](const std::string& m) { ADD_FAILURE() << m; };
  }
  void SetUp() override { ASSERT_TRUE(db.ok()) << "no test database"; }

  // A connection of the component, initialized in its own environment for
  // the role (scott by default) and logged on.
  std::unique_ptr<Corvane::CVOCIConnection> logon(const std::string& role = "scott",
                                                  Corvane::CVIOLogWriterInf* log = nullptr) {
    auto cnx = std::make_unique<Corvane::CVOCIConnection>();
    cnx->setLogWriter(log);
    EXPECT_EQ(cnx->initialize(role.c_str(), pgPassword(role).c_str(), db.instance().c_str()), 0u);
    EXPECT_EQ(cnx->connect(), 0u);
    return cnx;
  }

  PgTestDatabase db;
};

// Runs a statement through the call layer directly on a logged-on
// connection: OCI_SUCCESS or the code and Oracle's text of the failure.
struct Executed {
  sword rc = OCI_SUCCESS;
  sb4 code = 0;
  std::string message;
};

inline Executed oraErrorOf(OCIError* err, sword rc) {
  Executed e;
  e.rc = rc;
  char text[512] = {};
  OCIErrorGet(err, 1, nullptr, &e.code, reinterpret_cast<OraText*>(text), sizeof text, OCI_HTYPE_ERROR);
  e.message = text;
  return e;
}

inline Executed runSql(Corvane::CVOCIConnection& cnx, const std::string& sql, ub4 iters = 1) {
  OCIStmt* stmt = nullptr;
  OCIHandleAlloc(cnx.getEnvH(), reinterpret_cast<void**>(&stmt), OCI_HTYPE_STMT, 0, nullptr);
  sword rc = OCIStmtPrepare(stmt, cnx.getErrorH(), reinterpret_cast<const OraText*>(sql.c_str()), (ub4)sql.size(),
                            OCI_NTV_SYNTAX, OCI_DEFAULT);
  if (rc == OCI_SUCCESS)
    rc = OCIStmtExecute(cnx.getSvcCtxH(), stmt, cnx.getErrorH(), iters, 0, nullptr, nullptr, OCI_DEFAULT);
  Executed e = oraErrorOf(cnx.getErrorH(), rc);
  OCIHandleFree(stmt, OCI_HTYPE_STMT);
  return e;
}

// The BLOB of row id of a table blobs (id int, b oid) into a locator.
inline Executed selectBlob(Corvane::CVOCIConnection& cnx, int id, OCILobLocator* into, sb2* ind = nullptr) {
  OCIStmt* s = nullptr;
  OCIHandleAlloc(cnx.getEnvH(), reinterpret_cast<void**>(&s), OCI_HTYPE_STMT, 0, nullptr);
  const char sql[] = "SELECT b FROM blobs WHERE id = :1";
  OCIStmtPrepare(s, cnx.getErrorH(), reinterpret_cast<const OraText*>(sql), sizeof sql - 1, OCI_NTV_SYNTAX,
                 OCI_DEFAULT);
  OCIBind* b = nullptr;
  OCIDefine* d = nullptr;
  OCIBindByPos(s, &b, cnx.getErrorH(), 1, &id, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
  OCIDefineByPos(s, &d, cnx.getErrorH(), 1, &into, 0, SQLT_BLOB, ind, nullptr, nullptr, OCI_DEFAULT);
  const Executed e =
      oraErrorOf(cnx.getErrorH(), OCIStmtExecute(cnx.getSvcCtxH(), s, cnx.getErrorH(), 1, 0, nullptr, nullptr, 0));
  OCIHandleFree(s, OCI_HTYPE_STMT);
  return e;
}

}  // namespace cvtest
