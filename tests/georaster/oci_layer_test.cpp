// The Oracle-call layer on the test server: logon forms and their errors,
// Oracle's numbers and texts, statement-level rollback, the implicit
// transaction and its commit at logoff, defines and fetches, scrollable
// cursors, BLOBs as large objects, pools and handle checks.
#include <gtest/gtest.h>

#include <cstring>

#include "DbTestUtil.h"
#include "platform/oci/ociimpl.h"

using namespace Corvane;
using namespace cvtest;

namespace {

// A statement on a connection, driven by raw calls.
struct Stmt {
  // Held by reference, so the connection must outlive this object: the destructor still frees a
  // handle that belongs to the connection's environment.
  CVOCIConnection& cnx;
  OCIStmt* h = nullptr;
  explicit Stmt(CVOCIConnection& c, const std::string& sql) : cnx(c) {
    OCIHandleAlloc(c.getEnvH(), reinterpret_cast<void**>(&h), OCI_HTYPE_STMT, 0, nullptr);
    // EXPECT is used because gtest's ASSERT macros return from the function, which a constructor
    // does not allow. A failed prepare is therefore recorded and the test runs on.
    EXPECT_EQ(OCIStmtPrepare(h, c.getErrorH(), reinterpret_cast<const OraText*>(sql.c_str()), (ub4)sql.size(),
                             OCI_NTV_SYNTAX, OCI_DEFAULT),
              OCI_SUCCESS);
  }
  ~Stmt() { OCIHandleFree(h, OCI_HTYPE_STMT); }
  // The address of the value goes to the bind, not a copy, and OCI reads through it at execution.
  // The caller's variable has to stay alive and hold the wanted value until execute() has run.
  void bind(ub4 pos, const void* value, sb4 size, ub2 type, sb2* ind = nullptr) {
    OCIBind* b = nullptr;
    ASSERT_EQ(OCIBindByPos(h, &b, cnx.getErrorH(), pos, const_cast<void*>(value), size, type, ind, nullptr, nullptr, 0,
                           nullptr, OCI_DEFAULT),
              OCI_SUCCESS);
  }
  // The buffer, indicator and length are filled later, by execute() with one iteration or by
  // fetch(), so they must live as long as rows are being fetched.
  void define(ub4 pos, void* value, sb4 size, ub2 type, sb2* ind = nullptr, ub2* len = nullptr) {
    OCIDefine* d = nullptr;
    ASSERT_EQ(OCIDefineByPos(h, &d, cnx.getErrorH(), pos, value, size, type, ind, len, nullptr, OCI_DEFAULT),
              OCI_SUCCESS);
  }
  // With one iteration a SELECT also delivers its first row into the defines. With zero it just
  // opens the cursor, which lets a test define afterwards and then call fetch(). The error handle
  // is read right after the call, before another call can change it.
  Executed execute(ub4 iters = 1, ub4 mode = OCI_DEFAULT) {
    return oraErrorOf(cnx.getErrorH(),
                      OCIStmtExecute(cnx.getSvcCtxH(), h, cnx.getErrorH(), iters, 0, nullptr, nullptr, mode));
  }
  // Asks for one row. The offset matters to OCI_FETCH_ABSOLUTE, where it is a row number, and to
  // OCI_FETCH_RELATIVE, where it is a distance from the current row.
  Executed fetch(ub2 orientation, sb4 offset = 0) {
    return oraErrorOf(cnx.getErrorH(), OCIStmtFetch2(h, cnx.getErrorH(), 1, orientation, offset, OCI_DEFAULT));
  }
};

// Texts are passed as pointer and length, so an empty user or password arrives as length 0. With
// OCI_LOGON2_CPOOL in mode, db is taken as the name of a pool instead of a connect identifier.
sword logonRaw(OCIEnv* env, OCIError* err, OCISvcCtx** svc, const std::string& user, const std::string& password,
               const std::string& db, ub4 mode = OCI_DEFAULT) {
  return OCILogon2(env, err, svc, reinterpret_cast<const OraText*>(user.data()), (ub4)user.size(),
                   reinterpret_cast<const OraText*>(password.data()), (ub4)password.size(),
                   reinterpret_cast<const OraText*>(db.data()), (ub4)db.size(), mode);
}

struct Env {
  // Both handles start as null, so a failed creation leaves the destructor nothing to free.
  OCIEnv* env = nullptr;
  OCIError* err = nullptr;
  Env() {
    EXPECT_EQ(OCIEnvCreate(&env, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
              OCI_SUCCESS);
    EXPECT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&err), OCI_HTYPE_ERROR, 0, nullptr), OCI_SUCCESS);
  }
  ~Env() {
    // Freeing the environment takes the error handle with it, so err is not freed separately. A
    // test that frees the environment itself has to set env to null, or it would be freed twice
    // here.
    if (env) OCIHandleFree(env, OCI_HTYPE_ENV);
  }
  Executed error(sword rc) const { return oraErrorOf(err, rc); }
};

}  // namespace

// Each row gives the text before and after scanning. A colon counts as a placeholder outside
// literals, quoted names, dollar quotes and comments, and the double colon of a cast such as
// x::text is left alone. Numbering restarts from $1 in order of appearance, so ":2 ... :1" turns
// into "$1 ... $2".
TEST(OciSqlScan, PlaceholdersBecomeServerParametersOutsideQuotesAndComments) {
  struct Case {
    const char* oracle;
    const char* server;
    ub4 placeholders;
    ub2 kind;
  } cases[] = {
      {"SELECT a FROM t WHERE x = :1 AND y = :2", "SELECT a FROM t WHERE x = $1 AND y = $2", 2, OCI_STMT_SELECT},
      // binding by position follows the order of appearance, not the names
      {"UPDATE t SET a = :2, b = :1", "UPDATE t SET a = $1, b = $2", 2, OCI_STMT_UPDATE},
      {"insert into dborvix_log (message) values (:msg)", "insert into dborvix_log (message) values ($1)", 1,
       OCI_STMT_INSERT},
      {"SELECT ':1', \"a:b\", x::text FROM t -- :3\nWHERE y = :x /* :4 */",
       "SELECT ':1', \"a:b\", x::text FROM t -- :3\nWHERE y = $1 /* :4 */", 1, OCI_STMT_SELECT},
      {"SELECT 'it''s :1' FROM t WHERE a = :1", "SELECT 'it''s :1' FROM t WHERE a = $1", 1, OCI_STMT_SELECT},
      {"SELECT E'it\\'s :1', $$ :2 $$, $q$ :3 $q$ FROM t WHERE a = :a",
       "SELECT E'it\\'s :1', $$ :2 $$, $q$ :3 $q$ FROM t WHERE a = $1", 1, OCI_STMT_SELECT},
      {"  (SELECT 1)", "  (SELECT 1)", 0, OCI_STMT_SELECT},
      {"DELETE FROM \"SCOTT\".\"IMAGES_RDT\" WHERE rasterID = :1",
       "DELETE FROM \"SCOTT\".\"IMAGES_RDT\" WHERE rasterID = $1", 1, OCI_STMT_DELETE},
      {"CREATE TABLE x (a int)", "CREATE TABLE x (a int)", 0, OCI_STMT_CREATE},
  };
  for (const Case& c : cases) {
    const cvoci::ScannedSql s = cvoci::scanSql(c.oracle, std::strlen(c.oracle));
    EXPECT_EQ(s.sql, c.server) << c.oracle;
    EXPECT_EQ(s.placeholders, c.placeholders) << c.oracle;
    EXPECT_EQ(s.kind, c.kind) << c.oracle;
  }
  // The second argument is the length of the text and has to match the literal: "select * from t
  // for update" has 26 characters.
  EXPECT_TRUE(cvoci::scanSql("select * from t for update", 26).forUpdate);
  EXPECT_TRUE(cvoci::scanSql("COMMIT", 6).commitWord);
  EXPECT_TRUE(cvoci::scanSql("rollback work", 13).rollbackWord);
  // Going back to a savepoint leaves the transaction open, so it must not be classed with a plain
  // ROLLBACK that ends it.
  EXPECT_FALSE(cvoci::scanSql("ROLLBACK TO SAVEPOINT a", 23).rollbackWord);
  EXPECT_TRUE(cvoci::scanSql("TRUNCATE t", 10).ddl);
}

// After the length byte comes an exponent byte, then digits in base 100. Positive digits are
// stored plus one: 123.45 is 1, 23, 45, stored as 0x02, 0x18, 0x2E. Negative numbers complement
// the exponent byte, store 101 minus the digit and close with 0x66: -123.45 turns 0xC2 into 0x3D
// and the digits into 0x64, 0x4E, 0x38.
TEST(OciNumber, OracleEncodingAndConversions) {
  struct Case {
    const char* text;
    std::vector<ub1> bytes;  // length byte first
  } cases[] = {
      {"0", {1, 0x80}},
      {"1", {2, 0xC1, 0x02}},
      {"12", {2, 0xC1, 0x0D}},
      {"100", {2, 0xC2, 0x02}},
      {"123.45", {4, 0xC2, 0x02, 0x18, 0x2E}},
      {"0.5", {2, 0xC0, 0x33}},
      {"-1", {3, 0x3E, 0x64, 0x66}},
      {"-123.45", {5, 0x3D, 0x64, 0x4E, 0x38, 0x66}},
  };
  for (const Case& c : cases) {
    OCINumber n;
    ASSERT_TRUE(cvoci::numberFromText(c.text, &n)) << c.text;
    // The comparison stops after the bytes counted by the length byte. The number was not
    // initialised, so whatever follows them has no defined value.
    EXPECT_EQ(std::vector<ub1>(n.OCINumberPart, n.OCINumberPart + n.OCINumberPart[0] + 1), c.bytes) << c.text;
    EXPECT_EQ(cvoci::numberToText(n), c.text);
  }
  OCINumber bad;
  // Trailing letters and an empty text are refused outright; a leading "12" is not accepted as a
  // partial result.
  EXPECT_FALSE(cvoci::numberFromText("12abc", &bad));
  EXPECT_FALSE(cvoci::numberFromText("", &bad));

  Env e;
  // The cases sit at the edges of the ranges: 3000000000 is too large for four signed bytes, whose
  // limit is 2147483647, but fits four unsigned ones. Fractions are cut toward zero, so -12.9
  // gives -12.
  struct IntCase {
    const char* text;
    uword length;
    uword flag;
    sword rc;
    int64_t value;
  } ints[] = {
      {"9223372036854775807", 8, OCI_NUMBER_SIGNED, OCI_SUCCESS, INT64_MAX},
      {"-9223372036854775808", 8, OCI_NUMBER_SIGNED, OCI_SUCCESS, INT64_MIN},
      {"9223372036854775808", 8, OCI_NUMBER_SIGNED, OCI_ERROR, 0},
      {"4294967296", 8, OCI_NUMBER_SIGNED, OCI_SUCCESS, 4294967296LL},
      {"3000000000", 4, OCI_NUMBER_SIGNED, OCI_ERROR, 0},
      {"3000000000", 4, OCI_NUMBER_UNSIGNED, OCI_SUCCESS, 3000000000LL},
      {"-5", 4, OCI_NUMBER_UNSIGNED, OCI_ERROR, 0},
      {"12.9", 8, OCI_NUMBER_SIGNED, OCI_SUCCESS, 12},
      {"-12.9", 2, OCI_NUMBER_SIGNED, OCI_SUCCESS, -12},
  };
  for (const IntCase& c : ints) {
    OCINumber n;
    ASSERT_TRUE(cvoci::numberFromText(c.text, &n));
    // Both targets are eight bytes wide and zeroed, since the conversion is asked for two, four or
    // eight bytes and the narrower results fill just the front of the variable.
    int64_t v = 0;
    uint64_t u = 0;
    void* out = c.flag == OCI_NUMBER_SIGNED ? (void*)&v : (void*)&u;
    const sword rc = OCINumberToInt(e.err, &n, c.length, c.flag, out);
    EXPECT_EQ(rc, c.rc) << c.text;
    if (rc != OCI_SUCCESS) {
      // Too large a value and a negative value for an unsigned target end in the same error, so
      // the row does not need a code of its own.
      EXPECT_EQ(e.error(rc).code, 22053) << c.text;
      continue;
    }
    // The result is read back at the width it was written. For -12 in two bytes the pattern is
    // 0xFFF4; taken from the zeroed eight-byte variable on a little-endian machine it would read
    // as 65524, while copying it into an int16_t restores the sign.
    int64_t got;
    if (c.flag == OCI_NUMBER_SIGNED && c.length == 8) {
      got = v;
    } else if (c.flag == OCI_NUMBER_SIGNED && c.length == 4) {
      int32_t t;
      std::memcpy(&t, &v, 4);
      got = t;
    } else if (c.flag == OCI_NUMBER_SIGNED) {
      int16_t t;
      std::memcpy(&t, &v, 2);
      got = t;
    } else {
      uint32_t t;
      std::memcpy(&t, &u, 4);
      got = c.length == 4 ? (int64_t)t : (int64_t)u;
    }
    EXPECT_EQ(got, c.value) << c.text;
  }
}

class OciLogon : public DbTest {};

// The codes tell the failures apart: 12514 for a server that lacks the database, 12541 for a port
// where nothing listens, 12154 for an identifier that cannot be parsed. A wrong password and an
// unknown user both give 1017, while a missing password gives 1005.
TEST_F(OciLogon, ConnectIdentifierFormsAndLogonErrors) {
  const std::string port = testPgCluster().port;
  const std::string pw = pgPassword("scott");
  struct Case {
    std::string user, password, db;
    sb4 code;  // 0: logged on
  } cases[] = {
      {"scott", pw, db.instance(), 0},
      {"SCOTT", pw, db.instance(), 0},  // user names are case-insensitive
      {"scott", pw, db.hostPortInstance(), 0},
      {"scott", pw, "//" + db.hostPortInstance(), 0},
      {"scott", pw, "127.0.0.1:" + port + "/nosuchdatabase", 12514},
      {"scott", pw, "127.0.0.1:1/" + db.name(), 12541},
      {"scott", pw, "127.0.0.1:notaport/" + db.name(), 12154},
      {"scott", pw, "scott/" + pw + "@" + db.name(), 12154},  // a whole connect string is no identifier
      {"scott", "wrong" + pw, db.instance(), 1017},
      {"scott", pw.substr(1), db.hostPortInstance(), 1017},
      {"nobodyhere", pw, db.instance(), 1017},
      {"scott", "", db.instance(), 1005},
      {"", pw, db.instance(), 1017},
  };
  for (const Case& c : cases) {
    // A new environment for each case keeps an error recorded by an earlier logon from being read
    // as the result of this one.
    Env e;
    OCISvcCtx* svc = nullptr;
    const sword rc = logonRaw(e.env, e.err, &svc, c.user, c.password, c.db);
    const Executed x = e.error(rc);
    if (c.code == 0) {
      ASSERT_EQ(rc, OCI_SUCCESS) << c.db << ": " << x.message;
      EXPECT_NE(svc, nullptr);
      EXPECT_EQ(OCILogoff(svc, e.err), OCI_SUCCESS);
    } else {
      EXPECT_EQ(rc, OCI_ERROR) << c.db;
      // A failed logon has to leave the caller's pointer null, so that there is no half-made
      // session to log off.
      EXPECT_EQ(svc, nullptr);
      EXPECT_EQ(x.code, c.code) << c.db << ": " << x.message;
      char head[16];
      // Codes are padded to five digits, so 1017 must appear as "ORA-01017: ". The rfind from
      // position 0 tests that the message starts with this head.
      std::snprintf(head, sizeof head, "ORA-%05d: ", (int)c.code);
      EXPECT_EQ(x.message.rfind(head, 0), 0u) << x.message;
      // The message must not repeat the password. The empty one is left out because an empty
      // string is found in every text and the check would fail for no reason.
      if (!c.password.empty()) {
        EXPECT_EQ(x.message.find(c.password), std::string::npos) << x.message;
      }
    }
  }
}

TEST_F(OciLogon, PoolHandsLoggedOffSessionsToTheSameLogin) {
  Env e;
  OCICPool* pool = nullptr;
  ASSERT_EQ(OCIHandleAlloc(e.env, reinterpret_cast<void**>(&pool), OCI_HTYPE_CPOOL, 0, nullptr), OCI_SUCCESS);
  OraText* name = nullptr;
  sb4 nameLen = 0;
  const std::string link = db.hostPortInstance();
  // The pool starts with 0 connections, may grow to 4 and grows by 1. No user is given here, so
  // each logon through the pool has to bring its own name and password.
  ASSERT_EQ(OCIConnectionPoolCreate(e.env, e.err, pool, &name, &nameLen, reinterpret_cast<const OraText*>(link.data()),
                                    (sb4)link.size(), 0, 4, 1, nullptr, 0, nullptr, 0, OCI_DEFAULT),
            OCI_SUCCESS);
  // Copied into a string with its length because the name is needed again after the pool has been
  // destroyed.
  const std::string poolName(reinterpret_cast<char*>(name), (size_t)nameLen);
  EXPECT_EQ(poolName, link);  // the pool is known by its database text
  const std::string pw = pgPassword("scott");

  // the server process behind a session tells whether a logon got a kept one
  auto backend = [&](OCISvcCtx* svc) {
    // Runs a one-row query on the given session. The define is set before the execute with one
    // iteration, so pid is filled by the execute itself and no fetch is needed.
    OCIStmt* s = nullptr;
    OCIHandleAlloc(e.env, reinterpret_cast<void**>(&s), OCI_HTYPE_STMT, 0, nullptr);
    const char sql[] = "SELECT pg_backend_pid()";
    OCIStmtPrepare(s, e.err, reinterpret_cast<const OraText*>(sql), sizeof sql - 1, OCI_NTV_SYNTAX, OCI_DEFAULT);
    int pid = 0;
    OCIDefine* d = nullptr;
    OCIDefineByPos(s, &d, e.err, 1, &pid, 4, SQLT_INT, nullptr, nullptr, nullptr, OCI_DEFAULT);
    EXPECT_EQ(OCIStmtExecute(svc, s, e.err, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS);
    OCIHandleFree(s, OCI_HTYPE_STMT);
    return pid;
  };
  OCISvcCtx* svc = nullptr;
  ASSERT_EQ(logonRaw(e.env, e.err, &svc, "scott", pw, poolName, OCI_LOGON2_CPOOL), OCI_SUCCESS);
  // The process id is the evidence for reuse: a newly opened session would be served by a
  // different backend process.
  const int first = backend(svc);
  ASSERT_EQ(OCILogoff(svc, e.err), OCI_SUCCESS);
  EXPECT_EQ(db.sessionsOf("scott", 1), 1);  // kept for the next logon
  ASSERT_EQ(logonRaw(e.env, e.err, &svc, "scott", pw, poolName, OCI_LOGON2_CPOOL), OCI_SUCCESS);
  EXPECT_EQ(backend(svc), first);  // and taken again
  // a wrong password never gets the kept session
  OCISvcCtx* other = nullptr;
  EXPECT_EQ(e.error(logonRaw(e.env, e.err, &other, "scott", "x" + pw, poolName, OCI_LOGON2_CPOOL)).code, 1017);
  // The session goes back to the pool before the pool is destroyed, so the count of 0 further down
  // shows that destroying closes kept sessions too.
  EXPECT_EQ(OCILogoff(svc, e.err), OCI_SUCCESS);
  // In pool mode an unknown pool name fails like an identifier that cannot be resolved.
  EXPECT_EQ(e.error(logonRaw(e.env, e.err, &other, "scott", pw, "nosuchpool", OCI_LOGON2_CPOOL)).code, 12154);

  EXPECT_EQ(OCIConnectionPoolDestroy(pool, e.err, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(db.sessionsOf("scott", 0), 0);
  // The name has the form of a valid host, port and database, but in pool mode it is looked up
  // among the pools, so it stops working once its pool is gone.
  EXPECT_EQ(e.error(logonRaw(e.env, e.err, &other, "scott", pw, poolName, OCI_LOGON2_CPOOL)).code, 12154);
  // Destroying the pool ended its sessions but left the handle allocated; that is freed in a step
  // of its own.
  EXPECT_EQ(OCIHandleFree(pool, OCI_HTYPE_CPOOL), OCI_SUCCESS);
}

class OciTransaction : public DbTest {};

// PostgreSQL refuses further statements in a transaction after an error until it is rolled back,
// while Oracle undoes just the failed statement. The steps mix successes and failures in one
// transaction to show that the layer gives the Oracle behaviour.
TEST_F(OciTransaction, AFailingStatementRollsBackOnlyItself) {
  // The table is handed to scott because the statements under test run under that login and name
  // it without a schema.
  ASSERT_TRUE(db.exec("CREATE TABLE \"SCOTT\".t (a int PRIMARY KEY); ALTER TABLE \"SCOTT\".t OWNER TO scott"));
  auto cnx = logon();
  struct Step {
    const char* sql;
    sb4 code;
  } steps[] = {
      {"INSERT INTO t VALUES (1)", 0},       {"INSERT INTO no_such_table VALUES (1)", 942},
      {"INSERT INTO t VALUES (1)", 1},  // unique constraint
      {"SELECT no_such_column FROM t", 904}, {"INSERT INTO t VALUES (2)", 0},
  };
  // The order matters: the second insert of 1 fails with a duplicate key because the first one
  // survived the failure between them.
  for (const Step& s : steps) EXPECT_EQ(runSql(*cnx, s.sql).code, s.code) << s.sql;
  EXPECT_EQ(db.scalar("SELECT count(*) FROM \"SCOTT\".t"), "0");  // not committed yet
  EXPECT_EQ(OCITransCommit(cnx->getSvcCtxH(), cnx->getErrorH(), OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(db.column("SELECT a FROM \"SCOTT\".t ORDER BY a"), (std::vector<std::string>{"1", "2"}));

  // a failure as the first statement of a transaction, then a rollback
  EXPECT_EQ(runSql(*cnx, "INSERT INTO t VALUES (2)").code, 1);
  // Succeeds although the statement that opened this transaction failed. The rollback that follows
  // removes the 3, which is why it is missing from the final list.
  EXPECT_EQ(runSql(*cnx, "INSERT INTO t VALUES (3)").code, 0);
  EXPECT_EQ(OCITransRollback(cnx->getSvcCtxH(), cnx->getErrorH(), OCI_DEFAULT), OCI_SUCCESS);
  // logoff commits what is left open, as Oracle does
  EXPECT_EQ(runSql(*cnx, "INSERT INTO t VALUES (4)").code, 0);
  EXPECT_EQ(cnx->disconnect(), 0u);
  EXPECT_EQ(db.column("SELECT a FROM \"SCOTT\".t ORDER BY a"), (std::vector<std::string>{"1", "2", "4"}));
}

// Counterpart to the logoff that commits: here the environment is freed while the session has an
// open insert, and the row must be lost.
TEST_F(OciTransaction, FreeingTheEnvironmentAbandonsTheSessionWithoutCommit) {
  ASSERT_TRUE(db.exec("CREATE TABLE \"SCOTT\".t (a int); ALTER TABLE \"SCOTT\".t OWNER TO scott"));
  Env e;
  OCISvcCtx* svc = nullptr;
  ASSERT_EQ(logonRaw(e.env, e.err, &svc, "scott", pgPassword("scott"), db.instance()), OCI_SUCCESS);
  OCIStmt* stmt = nullptr;
  OCILobLocator* loc = nullptr;
  ASSERT_EQ(OCIHandleAlloc(e.env, reinterpret_cast<void**>(&stmt), OCI_HTYPE_STMT, 0, nullptr), OCI_SUCCESS);
  ASSERT_EQ(OCIDescriptorAlloc(e.env, reinterpret_cast<void**>(&loc), OCI_DTYPE_LOB, 0, nullptr), OCI_SUCCESS);
  const char sql[] = "INSERT INTO t VALUES (7)";
  ASSERT_EQ(
      OCIStmtPrepare(stmt, e.err, reinterpret_cast<const OraText*>(sql), sizeof sql - 1, OCI_NTV_SYNTAX, OCI_DEFAULT),
      OCI_SUCCESS);
  ASSERT_EQ(OCIStmtExecute(svc, stmt, e.err, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(OCIHandleFree(e.env, OCI_HTYPE_ENV), OCI_SUCCESS);  // the session, statement and locator go with it
  // Keeps the destructor of Env from freeing it again. The error handle went with the environment,
  // so e.error() cannot be used from here on.
  e.env = nullptr;
  // The session is checked first because a row in a still open transaction would count as 0 as
  // well. Once the session has ended, 0 means that the insert was not committed.
  EXPECT_EQ(db.sessionsOf("scott", 0), 0);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM \"SCOTT\".t"), "0");
}

TEST(OciHandles, WrongOrFreedHandlesAnswerInvalidHandle) {
  Env e;
  OCIStmt* stmt = nullptr;
  EXPECT_EQ(OCIHandleFree(nullptr, OCI_HTYPE_STMT), OCI_INVALID_HANDLE);
  EXPECT_EQ(OCIHandleFree(e.err, OCI_HTYPE_STMT), OCI_INVALID_HANDLE);  // an error handle is no statement
  // A parent has to be an environment handle; an error handle in its place is refused and no
  // statement is allocated.
  EXPECT_EQ(OCIHandleAlloc(e.err, reinterpret_cast<void**>(&stmt), OCI_HTYPE_STMT, 0, nullptr), OCI_INVALID_HANDLE);
  ASSERT_EQ(OCIHandleAlloc(e.env, reinterpret_cast<void**>(&stmt), OCI_HTYPE_STMT, 0, nullptr), OCI_SUCCESS);
  EXPECT_EQ(OCIStmtExecute(nullptr, stmt, e.err, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_INVALID_HANDLE);
  EXPECT_EQ(OCIHandleFree(stmt, OCI_HTYPE_STMT), OCI_SUCCESS);
  sb4 code = 0;
  // The rejected execute was given this error handle, yet nothing was recorded in it: an invalid
  // handle is reported through the return code alone.
  EXPECT_EQ(OCIErrorGet(e.err, 1, nullptr, &code, nullptr, 0, OCI_HTYPE_ERROR), OCI_NO_DATA);
  EXPECT_EQ(OCIErrorGet(e.env, 1, nullptr, &code, nullptr, 0, OCI_HTYPE_ERROR), OCI_INVALID_HANDLE);
}

class OciStatement : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // The rows are chosen for the conversion cases: a name of exactly ten characters, NULLs,
    // values of n on both sides of the 32-bit limits, and floating-point values that %g prints
    // exactly.
    ASSERT_TRUE(db.exec(
        "CREATE TABLE \"SCOTT\".v (id int, name varchar(20), n bigint, x float8, b bytea);"
        "ALTER TABLE \"SCOTT\".v OWNER TO scott;"
        "INSERT INTO \"SCOTT\".v VALUES (1, 'one', 1, 0.5, '\\x0102'), (2, NULL, 3000000000, NULL, NULL),"
        " (3, 'three', 4294967296, -2.25, ''), (4, 'four', -7, 1e300, '\\xff'), (5, 'abcdefghij', 5, 5, NULL)"));
    cnx = logon();
  }
  // Stmt objects local to a test body are destroyed before the fixture, so their handles are freed
  // while this connection still exists.
  std::unique_ptr<CVOCIConnection> cnx;
};

TEST_F(OciStatement, DefinesConvertNullsTruncationsAndNumbers) {
  struct Case {
    int id;
    ub4 pos;  // 2 name, 3 n, 4 x
    ub2 type;
    sb4 size;
    bool indicator;
    sword rc;
    sb4 code;
    std::string text;  // character value, or the number as text
    // -1 marks a NULL and 0 a complete value. A positive number is the full length of a value that
    // was cut, as with the 10 for a name delivered into nine characters.
    sb2 ind;
  } cases[] = {
      {1, 2, SQLT_CHR, 10, true, OCI_SUCCESS, 0, "one", 0},
      {5, 2, SQLT_CHR, 10, true, OCI_SUCCESS, 0, "abcdefghij", 0},               // fits exactly
      {5, 2, SQLT_CHR, 9, true, OCI_SUCCESS_WITH_INFO, 1406, "abcdefghi", 10},   // cut, indicator: full length
      {5, 2, SQLT_STR, 10, true, OCI_SUCCESS_WITH_INFO, 1406, "abcdefghi", 10},  // room for the terminator
      {2, 2, SQLT_CHR, 10, true, OCI_SUCCESS, 0, "", -1},
      {2, 2, SQLT_CHR, 10, false, OCI_ERROR, 1405, "", 0},  // NULL without an indicator
      {2, 3, SQLT_INT, 8, true, OCI_SUCCESS, 0, "3000000000", 0},
      {2, 3, SQLT_INT, 4, true, OCI_ERROR, 1455, "", 0},
      {2, 3, SQLT_UIN, 4, true, OCI_SUCCESS, 0, "3000000000", 0},
      {3, 3, SQLT_VNU, 22, true, OCI_SUCCESS, 0, "4294967296", 0},
      {4, 3, SQLT_VNU, 22, true, OCI_SUCCESS, 0, "-7", 0},
      {3, 4, SQLT_FLT, 8, true, OCI_SUCCESS, 0, "-2.25", 0},
      {4, 4, SQLT_FLT, 8, true, OCI_SUCCESS, 0, "1e+300", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("id " + std::to_string(c.id) + " position " + std::to_string(c.pos));
    // Just the column under test gets a define; the other selected columns are left without one
    // and must not disturb the execute.
    Stmt s(*cnx, "SELECT id, name, n, x FROM v WHERE id = :1");
    s.bind(1, &c.id, 4, SQLT_INT);
    char text[32] = {};
    // The filler shows which bytes were written. The last byte stays zero, so the buffer is a
    // terminated string even where nothing was stored.
    std::memset(text, '#', sizeof text - 1);
    int64_t i64 = 0;
    double d = 0;
    OCINumber num = {};
    // No case expects 99, so finding it afterwards would mean that the indicator was not set.
    sb2 ind = 99;
    ub2 len = 0;
    void* value = c.type == SQLT_VNU                           ? (void*)&num
                  : c.type == SQLT_FLT                         ? (void*)&d
                  : (c.type == SQLT_INT || c.type == SQLT_UIN) ? (void*)&i64
                                                               : (void*)text;
    s.define(c.pos, value, c.size, c.type, c.indicator ? &ind : nullptr, &len);
    const Executed x = s.execute();
    EXPECT_EQ(x.rc, c.rc) << x.message;
    EXPECT_EQ(x.code, c.code) << x.message;
    // After an error the contents of the buffers are not part of what is tested, so the row ends
    // with the return code and the error number.
    if (c.rc == OCI_ERROR) continue;
    EXPECT_EQ(ind, c.ind);
    std::string got;
    if (c.type == SQLT_CHR) {
      // SQLT_CHR adds no terminator, so the text is taken by the returned length; a NULL gives
      // length 0 and thus an empty string.
      got.assign(text, len);
      EXPECT_EQ(text[c.size], '#');  // nothing written past the defined size
    } else if (c.type == SQLT_STR) {
      got = text;
    } else if (c.type == SQLT_VNU) {
      got = cvoci::numberToText(num);
    } else if (c.type == SQLT_FLT) {
      char b[32];
      std::snprintf(b, sizeof b, "%g", d);
      got = b;
    } else if (c.size == 4) {
      // The one successful four-byte case is the unsigned 3000000000, which would come out
      // negative if read as a signed int.
      uint32_t t;
      std::memcpy(&t, &i64, 4);
      got = std::to_string(t);
    } else {
      got = std::to_string(i64);
    }
    EXPECT_EQ(got, c.text);
  }
}

TEST_F(OciStatement, ScrollableCursorMovesAndCountsRows) {
  Stmt s(*cnx, "SELECT id FROM v ORDER BY id");
  int id = 0;
  // Zero iterations open the cursor without moving it, so the define can follow and the first move
  // is the first fetch.
  ASSERT_EQ(s.execute(0, OCI_STMT_SCROLLABLE_READONLY).rc, OCI_SUCCESS);
  s.define(1, &id, 4, SQLT_INT);
  auto rowCount = [&] {
    ub4 n = 0;
    EXPECT_EQ(OCIAttrGet(s.h, OCI_HTYPE_STMT, &n, nullptr, OCI_ATTR_ROW_COUNT, cnx->getErrorH()), OCI_SUCCESS);
    return n;
  };
  struct Move {
    // The path through the five rows is 5, 1, 2, 4, 3, 5. Because the first move goes to the last
    // row, the row count is 5 from then on and does not fall when the cursor moves back.
    ub2 orientation;
    sb4 offset;
    sword rc;
    int id;
    ub4 rows;
  } moves[] = {
      {OCI_FETCH_LAST, 0, OCI_SUCCESS, 5, 5},  {OCI_FETCH_FIRST, 0, OCI_SUCCESS, 1, 5},
      {OCI_FETCH_NEXT, 0, OCI_SUCCESS, 2, 5},  {OCI_FETCH_ABSOLUTE, 4, OCI_SUCCESS, 4, 5},
      {OCI_FETCH_PRIOR, 0, OCI_SUCCESS, 3, 5}, {OCI_FETCH_RELATIVE, 2, OCI_SUCCESS, 5, 5},
      {OCI_FETCH_NEXT, 0, OCI_NO_DATA, 5, 5},
  };
  for (const Move& m : moves) {
    const Executed x = s.fetch(m.orientation, m.offset);
    EXPECT_EQ(x.rc, m.rc) << m.orientation;
    if (m.rc == OCI_NO_DATA) {
      EXPECT_EQ(x.code, 1403);
    }
    // The move past the end must leave the output variable alone, so the 5 of the previous row is
    // still there.
    EXPECT_EQ(id, m.id) << m.orientation;
    EXPECT_EQ(rowCount(), m.rows);
  }
  // a cursor that does not scroll only moves forward, and counts as it goes
  Stmt f(*cnx, "SELECT id FROM v ORDER BY id");
  ASSERT_EQ(f.execute(0).rc, OCI_SUCCESS);
  f.define(1, &id, 4, SQLT_INT);
  // The refused move is not counted: the two forward fetches after it bring the row count to 2.
  EXPECT_EQ(f.fetch(OCI_FETCH_LAST).code, 24391);
  EXPECT_EQ(f.fetch(OCI_FETCH_NEXT).rc, OCI_SUCCESS);
  EXPECT_EQ(f.fetch(OCI_FETCH_NEXT).rc, OCI_SUCCESS);
  ub4 n = 0;
  OCIAttrGet(f.h, OCI_HTYPE_STMT, &n, nullptr, OCI_ATTR_ROW_COUNT, cnx->getErrorH());
  EXPECT_EQ(n, 2u);
}

TEST_F(OciStatement, CallOrderAndBindErrors) {
  Stmt s(*cnx, "SELECT id FROM v WHERE id = :1 AND name = :2");
  int id = 1;
  OCIBind* b = nullptr;
  // The text has two placeholders, so position 3 is rejected at the bind, before execution.
  EXPECT_EQ(oraErrorOf(cnx->getErrorH(), OCIBindByPos(s.h, &b, cnx->getErrorH(), 3, &id, 4, SQLT_INT, nullptr, nullptr,
                                                      nullptr, 0, nullptr, OCI_DEFAULT))
                .code,
            1036);
  s.bind(1, &id, 4, SQLT_INT);
  EXPECT_EQ(s.execute().code, 1008);  // :2 was never bound
  Stmt dml(*cnx, "UPDATE v SET name = 'x' WHERE id = 1");
  // Zero iterations are meaningful for a query but not for an UPDATE. The fetch after it fails
  // too, as there is no result set to read.
  EXPECT_EQ(dml.execute(0).code, 24333);
  EXPECT_EQ(dml.fetch(OCI_FETCH_NEXT).code, 1002);
  Stmt q(*cnx, "SELECT id FROM v WHERE id = 1");
  int out = 0;
  // The define itself succeeds for position 2; that the query has just one column comes out at
  // execution.
  q.define(2, &out, 4, SQLT_INT);
  EXPECT_EQ(q.execute().code, 1007);  // not in the select list
  // a bound text with a quote is a value, never SQL
  Stmt t(*cnx, "SELECT count(*) FROM v WHERE name = :1");
  const char evil[] = "x' OR '1'='1";
  t.bind(1, evil, (sb4)std::strlen(evil), SQLT_CHR);
  // Starting at -1 tells a delivered 0 from an untouched variable. Had the text been spliced into
  // the SQL, the condition would have held for all five rows.
  int count = -1;
  t.define(1, &count, 4, SQLT_INT);
  EXPECT_EQ(t.execute().rc, OCI_SUCCESS);
  EXPECT_EQ(count, 0);
}

TEST(OciErrors, ErrorGetCutsLongMessagesAndReportsIt) {
  Env e;
  cvoci::setError(e.err, 942, "relation \"x\" does not exist");
  char small[16];
  sb4 code = 0;
  EXPECT_EQ(OCIErrorGet(e.err, 1, nullptr, &code, reinterpret_cast<OraText*>(small), sizeof small, OCI_HTYPE_ERROR),
            OCI_ERROR);
  EXPECT_EQ(code, 942);
  // Sixteen bytes hold 15 characters and the terminator: 11 for "ORA-00942: " and 4 of the text.
  // The code is delivered in full even though the return value reports the cut.
  EXPECT_STREQ(small, "ORA-00942: tabl");
  char big[512];
  // Reading a record does not use it up, so the same record 1 can be asked for again with a larger
  // buffer. The detail given to setError follows Oracle's own text in parentheses.
  EXPECT_EQ(OCIErrorGet(e.err, 1, nullptr, &code, reinterpret_cast<OraText*>(big), sizeof big, OCI_HTYPE_ERROR),
            OCI_SUCCESS);
  EXPECT_STREQ(big, "ORA-00942: table or view does not exist (relation \"x\" does not exist)");
  EXPECT_EQ(OCIErrorGet(e.err, 2, nullptr, &code, reinterpret_cast<OraText*>(big), sizeof big, OCI_HTYPE_ERROR),
            OCI_NO_DATA);
}
