// CVOCIConnection against the test server: call order, logon failures and
// retries, the texts it logs (never a password), the shared-environment form
// through a pool, and the mutex that guards logons.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "DbTestUtil.h"

using namespace Corvane;
using namespace cvtest;

namespace {

class Connection : public DbTest {
 protected:
  std::string password() { return pgPassword("scott"); }
};

}  // namespace

TEST_F(Connection, CallsOutOfOrderAnswer4AndSayWhy) {
  struct Case {
    const char* name;
    int state;  // 0 constructed, 1 initialized, 2 connected
    std::function<CV_STATUS(CVOCIConnection&)> call;
    std::string logged;
  } cases[] = {
      {"connect before initialize", 0, [](CVOCIConnection& c) { return c.connect(); },
       "cannot connect(); handle externally created (m_owncnx)"},
      {"disconnect before initialize", 0, [](CVOCIConnection& c) { return c.disconnect(); },
       "cannot disconnect(); handle externally created (m_owncnx)"},
      {"disconnect without a login", 1, [](CVOCIConnection& c) { return c.disconnect(); },
       "disconnect() called when already disconnected (m_svc)"},
      {"connect twice", 2, [](CVOCIConnection& c) { return c.connect(); },
       "connect() called when already connected (!m_svc)"},
  };
  for (const Case& c : cases) {
    for (bool withWriter : {true, false}) {  // without a writer the status alone tells
      SCOPED_TRACE(c.name);
      CaptureLog log;
      CVOCIConnection cnx;
      cnx.setLogWriter(withWriter ? &log : nullptr);
      // The states build on each other: state 2 runs both steps, state 1 only initialize, and
      // state 0 leaves the object as constructed.
      if (c.state >= 1) {
        ASSERT_EQ(cnx.initialize("scott", password().c_str(), db.instance().c_str()), 0u);
      }
      if (c.state >= 2) {
        ASSERT_EQ(cnx.connect(), 0u);
      }
      // Null for states 0 and 1, the live login for state 2; the refused call must not change it
      // in either case.
      OCISvcCtx* before = cnx.getSvcCtxH();
      EXPECT_EQ(c.call(cnx), 4u);
      EXPECT_EQ(cnx.getSvcCtxH(), before);  // a second connect keeps the first login
      if (withWriter) {
        // One line in total also means that the initialize and connect calls above log nothing
        // when they succeed.
        ASSERT_EQ(log.lines.size(), 1u) << log.all();
        EXPECT_EQ(log.lines[0].level, 3u);
        EXPECT_EQ(log.lines[0].text, c.logged);
      }
      if (c.state == 2) {
        EXPECT_EQ(runSql(cnx, "SELECT 1").rc, OCI_SUCCESS);
      }
    }
  }
}

TEST_F(Connection, ConnectAndDisconnectInTurn) {
  CVOCIConnection cnx;
  ASSERT_EQ(cnx.initialize("scott", password().c_str(), db.instance().c_str()), 0u);
  // One initialize serves the whole table: the object logs on, off, on and off again, and the
  // fifth step, a logoff without a login, answers 4 and leaves the server at 0 sessions.
  struct Step {
    bool connect;
    CV_STATUS status;
    bool connected;
    int sessions;
  } steps[] = {
      {true, 0, true, 1}, {false, 0, false, 0}, {true, 0, true, 1}, {false, 0, false, 0}, {false, 4, false, 0},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(s.connect ? cnx.connect() : cnx.disconnect(), s.status);
    EXPECT_EQ(cnx.getSvcCtxH() != nullptr, s.connected);
    EXPECT_EQ(db.sessionsOf("scott", s.sessions), s.sessions);
  }
}

TEST_F(Connection, ABadPasswordIs53337AndTheSameObjectLogsOnAgain) {
  CaptureLog log;
  CVOCIConnection cnx;
  cnx.setLogWriter(&log);
  // Contains the real password, so a logged copy of the wrong one would trip the search for the
  // real one as well.
  const std::string wrong = "not-" + password();
  // Succeeds with a wrong password, because initialize does not log on; the refusal comes in
  // connect.
  ASSERT_EQ(cnx.initialize("scott", wrong.c_str(), db.instance().c_str()), 0u);
  EXPECT_EQ(cnx.connect(), 53337u);
  EXPECT_EQ(cnx.getSvcCtxH(), nullptr);
  EXPECT_EQ(cnx.connect(), 53337u);  // still initialized: it tries again
  ASSERT_EQ(log.lines.size(), 2u) << log.all();
  const std::string& line = log.lines[0].text;
  EXPECT_EQ(log.lines[0].level, 3u);
  EXPECT_EQ(line.rfind("OCILogon2(m_env, m_err, &m_svc,", 0), 0u) << line;
  EXPECT_NE(line.find("m_password"), std::string::npos);  // the field is named, not its value
  EXPECT_NE(line.find(" (ORA-01017: invalid username/password; logon denied"), std::string::npos) << line;
  EXPECT_NE(line.find(") (file: CVOCIConnection.cpp line: "), std::string::npos) << line;

  ASSERT_EQ(cnx.initialize("scott", password().c_str(), db.instance().c_str()), 0u);
  EXPECT_EQ(cnx.connect(), 0u);
  EXPECT_EQ(runSql(cnx, "SELECT 1").rc, OCI_SUCCESS);
  EXPECT_EQ(cnx.disconnect(), 0u);
  for (const auto& l : log.lines) {
    EXPECT_EQ(l.text.find(password()), std::string::npos) << l.text;
    EXPECT_EQ(l.text.find(wrong), std::string::npos) << l.text;
  }
}

TEST_F(Connection, AMissingLogonTextIsAnAllocationFailure) {
  // Held in a variable because the table keeps only the pointer; password() returns a temporary
  // whose text would be gone by the time the loop runs.
  const std::string pw = password();
  struct Case {
    const char *user, *pass, *instance;
    bool shared;
    const char* named;
  } cases[] = {
      {nullptr, pw.c_str(), "db", false, "user"},
      {"scott", nullptr, "db", false, "pass"},
      {"scott", pw.c_str(), nullptr, false, "inst"},
      {"scott", pw.c_str(), nullptr, true, "pool"},
  };
  for (const Case& c : cases) {
    CaptureLog log;
    CVOCIConnection cnx;
    cnx.setLogWriter(&log);
    // The shared row passes a null environment and error handle too, yet the one line logged must
    // name the pool. The same missing argument is called inst in the form without a shared
    // environment.
    const CV_STATUS st = c.shared ? cnx.initialize(nullptr, nullptr, c.user, c.pass, c.instance)
                                  : cnx.initialize(c.user, c.pass, c.instance);
    EXPECT_EQ(st, 8u) << c.named;
    ASSERT_EQ(log.lines.size(), 1u) << log.all();
    EXPECT_EQ(log.lines[0].level, 2u);
    // Compares up to "line: " and leaves the number open, so edits that shift lines in the
    // connection's source do not break the test.
    EXPECT_EQ(
        log.lines[0].text.rfind(std::string("Allocation error: ") + c.named + " (file CVOCIConnection.cpp line: ", 0),
        0u)
        << log.lines[0].text;
    EXPECT_EQ(cnx.connect(), 4u);
  }
}

TEST_F(Connection, InitializeOnALoginLogsOffFirst) {
  ASSERT_TRUE(db.exec("CREATE TABLE \"SCOTT\".t (a int); ALTER TABLE \"SCOTT\".t OWNER TO scott"));
  auto cnx = logon();
  // The test sends no COMMIT after this; the row is counted below over a different connection,
  // which sees only committed rows.
  ASSERT_EQ(runSql(*cnx, "INSERT INTO t VALUES (1)").code, 0);
  ASSERT_EQ(cnx->initialize("scott", password().c_str(), db.hostPortInstance().c_str()), 0u);
  EXPECT_EQ(cnx->getSvcCtxH(), nullptr);
  EXPECT_EQ(db.sessionsOf("scott", 0), 0);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM \"SCOTT\".t"), "1");  // the logoff committed
  EXPECT_EQ(cnx->connect(), 0u);
}

TEST_F(Connection, AFailedLogoffStillLeavesItDisconnected) {
  ASSERT_TRUE(db.exec("CREATE TABLE \"SCOTT\".t (a int); ALTER TABLE \"SCOTT\".t OWNER TO scott"));
  CaptureLog log;
  auto cnx = logon("scott", &log);
  ASSERT_EQ(runSql(*cnx, "INSERT INTO t VALUES (1)").code, 0);
  // The second argument makes the server wait up to 20,000 ms for the session to end, so the
  // logoff below meets a dead session rather than one still closing. The count of 1 says that
  // scott had exactly one session in this database.
  ASSERT_EQ(db.scalar("SELECT count(pg_terminate_backend(pid, 20000)) FROM pg_stat_activity WHERE usename = 'scott' "
                      "AND datname = current_database()"),
            "1");
  // 53338 reports a failed logoff, where 53337 reports a failed logon. The handle is cleared all
  // the same; if it stayed set, the connect below would answer 4 as it does on a connected object.
  EXPECT_EQ(cnx->disconnect(), 53338u);
  EXPECT_EQ(cnx->getSvcCtxH(), nullptr);
  EXPECT_TRUE(log.contains("OCILogoff(m_svc, m_err) (ORA-0")) << log.all();
  EXPECT_EQ(cnx->connect(), 0u);  // a fresh login
  EXPECT_EQ(runSql(*cnx, "SELECT count(*) FROM t").rc, OCI_SUCCESS);
}

TEST_F(Connection, SharedEnvironmentLogsOnThroughThePoolUnderTheCallersMutex) {
  OCIEnv* env = nullptr;
  OCIError* err = nullptr;
  OCICPool* pool = nullptr;
  ASSERT_EQ(OCIEnvCreate(&env, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr), OCI_SUCCESS);
  ASSERT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&err), OCI_HTYPE_ERROR, 0, nullptr), OCI_SUCCESS);
  ASSERT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&pool), OCI_HTYPE_CPOOL, 0, nullptr), OCI_SUCCESS);
  OraText* name = nullptr;
  sb4 len = 0;
  const std::string link = db.instance();
  // The pool runs from 0 up to 2 connections, opened one at a time: enough for a and b at once.
  ASSERT_EQ(OCIConnectionPoolCreate(env, err, pool, &name, &len, reinterpret_cast<const OraText*>(link.data()),
                                    (sb4)link.size(), 0, 2, 1, nullptr, 0, nullptr, 0, OCI_DEFAULT),
            OCI_SUCCESS);
  // Declared outside the block so that it outlives the connections that borrow it. The block ends
  // them before the environment is tried again and freed.
  CVMutex mutex;
  {
    CVOCIConnection a, b;
    for (CVOCIConnection* c : {&a, &b}) {
      c->setMutex(&mutex, false);
      ASSERT_EQ(c->initialize(env, err, "scott", password().c_str(), link.c_str()), 0u);
      EXPECT_EQ(c->getEnvH(), env);
    }
    // the decoder holds the mutex around its whole span; connect takes it again
    ASSERT_EQ(mutex.lock(), 0u);
    EXPECT_EQ(a.connect(), 0u);
    std::thread other([&] {
      EXPECT_EQ(b.connect(), 0u);  // waits until the span below ends
      EXPECT_EQ(b.disconnect(), 0u);
    });
    EXPECT_EQ(runSql(a, "SELECT 1").rc, OCI_SUCCESS);
    EXPECT_EQ(a.disconnect(), 0u);
    ASSERT_EQ(mutex.unlock(), 0u);
    // Comes after the unlock: joining with the mutex still held would wait forever for b, whose
    // connect needs it.
    other.join();
    CVOCIConnection wrong;
    wrong.setMutex(&mutex, false);
    ASSERT_EQ(wrong.initialize(env, err, "scott", "nope", link.c_str()), 0u);
    EXPECT_EQ(wrong.connect(), 53337u);
  }
  // the connections never free what they borrowed
  OCIStmt* stmt = nullptr;
  // Allocating from the environment once the three connections are gone shows that it is still
  // alive.
  EXPECT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&stmt), OCI_HTYPE_STMT, 0, nullptr), OCI_SUCCESS);
  // Freeing the environment also frees its child handles, here the error, pool and statement
  // handles, so they get no calls of their own.
  EXPECT_EQ(OCIHandleFree(env, OCI_HTYPE_ENV), OCI_SUCCESS);
}

TEST_F(Connection, SetMutexReplacesAndFreesWhatItOwns) {
  // Declared before cnx and so destroyed after it; cnx still points to it when the test ends.
  CVMutex borrowed;
  CVOCIConnection cnx;
  cnx.setMutex(&borrowed, false);
  EXPECT_EQ(cnx.getMutex(), &borrowed);
  cnx.setMutex(&borrowed, false);  // the same: nothing happens
  EXPECT_EQ(cnx.getMutex(), &borrowed);
  cnx.setMutex(new CVMutex, true);  // owned: freed when replaced (the leak checker sees it otherwise)
  cnx.setMutex(new CVMutex, true);
  EXPECT_NE(cnx.getMutex(), &borrowed);
  // The login is made with an owned mutex in place, so the cleanup below has both a session to end
  // and a mutex to free.
  ASSERT_EQ(cnx.initialize("scott", password().c_str(), db.instance().c_str()), 0u);
  EXPECT_EQ(cnx.connect(), 0u);
  cnx.cleanup();  // logs off and frees the owned mutex
  EXPECT_EQ(cnx.getMutex(), nullptr);
  EXPECT_EQ(db.sessionsOf("scott", 0), 0);
  cnx.setMutex(&borrowed, false);
  cnx.cleanup();
  EXPECT_EQ(cnx.getMutex(), &borrowed);  // a borrowed mutex stays in place
}
