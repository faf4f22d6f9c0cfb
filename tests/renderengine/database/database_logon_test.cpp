// The database data source on the test server: the logon that an oracle URL
// describes (user, the password deciphered from p, the database) succeeds
// through the environment and pool that this process shared under the URL's
// pool name, guarded by the shared mutex, and in an environment of its own;
// a p value made for another image gives a refused logon.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "PgTestCluster.h"
#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVInterfaces.h"
#include "foundation/support/CVUtils.h"
#include "platform/oci/cvoci.h"
#include "platform/win32/combase.h"
#include "renderengine/db/CVvPasswordCipher.h"
#include "testkit/TempRegistry.h"

using namespace Corvane;
using namespace cvtest;

namespace {

std::string encipher(const std::string& host, uint32_t port, const std::string& instance, const std::string& user,
                     const std::string& path, const std::string& id, const std::string& password) {
  CVvPasswordCipher c;
  if (c.setKey(host.c_str(), port, instance.c_str(), user.c_str(), path.c_str(), id.c_str()) != CV_OK) return "";
  char* out = nullptr;
  if (c.encrypt(password.c_str(), &out) != CV_OK) return "";
  std::string p = out;
  CVvPasswordCipher::freeText(out);
  return p;
}

// OCILogon2 with texts; the Oracle code of a failure, 0 when logged on.
int logon(OCIEnv* env, OCIError* err, OCISvcCtx** svc, const char* user, const char* password, const char* db,
          ub4 mode) {
  sword rc = OCILogon2(env, err, svc, reinterpret_cast<const OraText*>(user), (ub4)strlen(user),
                       reinterpret_cast<const OraText*>(password), (ub4)strlen(password),
                       reinterpret_cast<const OraText*>(db), (ub4)strlen(db), mode);
  if (rc == OCI_SUCCESS) return 0;
  sb4 code = -1;
  OraText text[512];
  OCIErrorGet(err, 1, nullptr, &code, text, sizeof text, OCI_HTYPE_ERROR);
  return code;
}

// The session's user, as the server sees it.
std::string currentUser(OCIEnv* env, OCIError* err, OCISvcCtx* svc) {
  OCIStmt* s = nullptr;
  OCIHandleAlloc(env, reinterpret_cast<void**>(&s), OCI_HTYPE_STMT, 0, nullptr);
  const char sql[] = "SELECT current_user";
  OCIStmtPrepare(s, err, reinterpret_cast<const OraText*>(sql), sizeof sql - 1, OCI_NTV_SYNTAX, OCI_DEFAULT);
  char name[64] = {0};
  OCIDefine* d = nullptr;
  OCIDefineByPos(s, &d, err, 1, name, sizeof name, SQLT_STR, nullptr, nullptr, nullptr, OCI_DEFAULT);
  const sword rc = OCIStmtExecute(svc, s, err, 1, 0, nullptr, nullptr, OCI_DEFAULT);
  OCIHandleFree(s, OCI_HTYPE_STMT);
  return rc == OCI_SUCCESS ? name : "<failed>";
}

class DatabaseLogon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pgFixtureFailure = [](const std::string& m) { ADD_FAILURE() << m; };
  }
  void SetUp() override {
    ASSERT_TRUE(db.ok()) << "no test database";
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
    std::string errors;
    ASSERT_EQ(reg.regsvr({CV_MODULE_cv_lib_sp_reng}, false, &errors), 0) << errors;
    ASSERT_EQ(CoCreateInstance(CLSID_CVRenderingEngine, nullptr, CLSCTX_INPROC_SERVER, IID_ICVRenderingEngine,
                               engine.outVoid()),
              S_OK);
    ASSERT_EQ(OCIEnvCreate(&env, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
              OCI_SUCCESS);
    ASSERT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&err), OCI_HTYPE_ERROR, 0, nullptr), OCI_SUCCESS);
    ASSERT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&pool), OCI_HTYPE_CPOOL, 0, nullptr), OCI_SUCCESS);
    const std::string link = db.hostPortInstance();
    OraText* poolName = nullptr;
    sb4 poolNameLen = 0;
    ASSERT_EQ(OCIConnectionPoolCreate(env, err, pool, &poolName, &poolNameLen,
                                      reinterpret_cast<const OraText*>(link.data()), (sb4)link.size(), 0, 2, 1,
                                      nullptr, 0, nullptr, 0, OCI_DEFAULT),
              OCI_SUCCESS);
    name = "logon-test-" + std::to_string((long)getpid());
    ASSERT_EQ(CVOCIShareEnvironment(name.c_str(), env, err, pool, &guard), OCI_SUCCESS);
  }
  void TearDown() override {
    engine.reset();
    if (env) OCIHandleFree(env, OCI_HTYPE_ENV);  // its entry goes with it
    CoUninitialize();
  }

  // The data source of url, initialised through the engine.
  CVComRef<ICVDataSourceBase> source(const std::string& url) {
    CVComRef<ICVDataSourceBase> s;
    EXPECT_EQ(engine->CreateDataSource(url.c_str(), nullptr, s.out()), S_OK) << url;
    return s;
  }
  std::string url(const std::string& id, const std::string& forId) const {
    const uint32_t port = (uint32_t)std::stoul(testPgCluster().port);
    return "oracle://scott@127.0.0.1:" + testPgCluster().port + "/IMAGES_RDT/" + id + ".georaster?v=1&i=" +
           db.name() + "&p=" + encipher("127.0.0.1", port, db.name(), "scott", "IMAGES_RDT", forId,
                                        pgPassword("scott")) +
           "&pool=" + name;
  }

  PgTestDatabase db;
  TempRegistry reg;
  CVComRef<ICVRenderingEngine> engine;
  OCIEnv* env = nullptr;
  OCIError* err = nullptr;
  OCICPool* pool = nullptr;
  CVMutex guard;
  std::string name;
};

}  // namespace

TEST_F(DatabaseLogon, SharedPoolAndOwnEnvironment) {
  CVComRef<ICVDataSourceBase> s = source(url("7", "7"));
  ASSERT_TRUE(s);
  CVComRef<ICVDatabaseSpecifier> spec;
  ASSERT_EQ(s->QueryInterface(IID_ICVDatabaseSpecifier, spec.outVoid()), S_OK);
  CVComRef<ICVOracleContext> context;
  ASSERT_EQ(s->QueryInterface(IID_ICVOracleContext, context.outVoid()), S_OK);
  // The pool is known by its database text, which is the source's database.
  EXPECT_EQ(std::string(spec->GetDatabase()), db.hostPortInstance());

  {
    CVMutexLock held(context->GetMutex());
    OCISvcCtx* svc = nullptr;
    ASSERT_EQ(logon(context->GetEnvH(), context->GetErrorH(), &svc, spec->GetUsername(), spec->GetPassword(),
                    spec->GetDatabase(), OCI_LOGON2_CPOOL),
              0);
    EXPECT_EQ(currentUser(context->GetEnvH(), context->GetErrorH(), svc), "scott");
    EXPECT_EQ(OCILogoff(svc, context->GetErrorH()), OCI_SUCCESS);
  }

  OCIEnv* own = nullptr;
  OCIError* ownErr = nullptr;
  ASSERT_EQ(OCIEnvCreate(&own, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr), OCI_SUCCESS);
  ASSERT_EQ(OCIHandleAlloc(own, reinterpret_cast<void**>(&ownErr), OCI_HTYPE_ERROR, 0, nullptr), OCI_SUCCESS);
  OCISvcCtx* svc = nullptr;
  ASSERT_EQ(logon(own, ownErr, &svc, spec->GetUsername(), spec->GetPassword(), spec->GetDatabase(), OCI_DEFAULT), 0);
  EXPECT_EQ(currentUser(own, ownErr, svc), "scott");
  EXPECT_EQ(OCILogoff(svc, ownErr), OCI_SUCCESS);
  OCIHandleFree(own, OCI_HTYPE_ENV);
}

TEST_F(DatabaseLogon, PasswordOfAnotherImageIsRefused) {
  CVComRef<ICVDataSourceBase> s = source(url("7", "8"));
  ASSERT_TRUE(s);
  CVComRef<ICVDatabaseSpecifier> spec;
  ASSERT_EQ(s->QueryInterface(IID_ICVDatabaseSpecifier, spec.outVoid()), S_OK);
  CVComRef<ICVOracleContext> context;
  ASSERT_EQ(s->QueryInterface(IID_ICVOracleContext, context.outVoid()), S_OK);
  CVMutexLock held(context->GetMutex());
  OCISvcCtx* svc = nullptr;
  const char* password = spec->GetPassword();
  ASSERT_NE(password, nullptr);
  EXPECT_NE(std::string(password), pgPassword("scott"));
  EXPECT_EQ(logon(context->GetEnvH(), context->GetErrorH(), &svc, spec->GetUsername(),
                  *password ? password : "x", spec->GetDatabase(), OCI_LOGON2_CPOOL),
            1017);
}
