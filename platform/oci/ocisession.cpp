// Sessions: logon and logoff, connection pools, transactions, and the one
// way every statement reaches the server (statement-level rollback).
#include <cctype>
#include <cstring>
#include <new>

#include "platform/oci/ociimpl.h"

namespace cvoci {

namespace {

const char kSavepoint[] = "SAVEPOINT cv_call";
const char kRelease[] = "RELEASE SAVEPOINT cv_call";
const char kRollbackTo[] = "ROLLBACK TO SAVEPOINT cv_call; RELEASE SAVEPOINT cv_call";

void quietNotices(void*, const char*) {}  // a library prints nothing

std::string primaryMessage(const PGresult* r) {
  const char* m = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  return m ? m : std::string();
}

std::string trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

bool resultOk(const PGresult* r) {
  const ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
}

void wipe(std::string& s) {
  volatile char* p = s.empty() ? nullptr : &s[0];
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

sb4 logonFailureCode(PGconn* conn) {
  const char* msg = PQerrorMessage(conn);
  if (PQconnectionUsedPassword(conn)) {
    // Past the password: either the login was refused or the database is
    // unknown (the server speaks English: the fixture and the layer's users
    // run it with lc_messages 'C').
    if (std::strstr(msg, "database \"") && std::strstr(msg, "does not exist")) return ORA_NO_SERVICE;
    return ORA_BAD_LOGIN;
  }
  if (PQconnectionNeedsPassword(conn)) return ORA_NULL_PASSWORD;
  if (std::strstr(msg, "could not translate host name")) return ORA_NO_HOST;
  return ORA_NO_LISTENER;
}

}  // namespace

// host:port/instance, //host:port/instance, host/instance, [addr]:port/instance,
// host:port, or a bare instance (empty: the server's defaults).
bool parseConnectIdentifier(std::string s, std::string& host, std::string& port, std::string& db) {
  host.clear();
  port.clear();
  db.clear();
  while (!s.empty() && std::isspace((unsigned char)s.front())) s.erase(s.begin());
  while (!s.empty() && std::isspace((unsigned char)s.back())) s.pop_back();
  if (s.compare(0, 2, "//") == 0) s.erase(0, 2);
  // A whole connect string (user/password@...) is not an identifier; the
  // text is never echoed, since it may hold a password.
  if (s.find('@') != std::string::npos) return false;
  const size_t slash = s.find('/');
  std::string hp;
  if (slash == std::string::npos) {
    if (s.find(':') == std::string::npos && s.find('[') == std::string::npos) {
      db = s;  // a bare instance on the default server
      return true;
    }
    hp = s;
  } else {
    hp = s.substr(0, slash);
    db = s.substr(slash + 1);
    if (db.find('/') != std::string::npos || db.find(':') != std::string::npos) return false;
  }
  if (!hp.empty() && hp[0] == '[') {
    const size_t close = hp.find(']');
    if (close == std::string::npos) return false;
    host = hp.substr(1, close - 1);
    const std::string rest = hp.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
    }
  } else {
    const size_t colon = hp.rfind(':');
    host = colon == std::string::npos ? hp : hp.substr(0, colon);
    if (colon != std::string::npos) port = hp.substr(colon + 1);
  }
  if (host.empty() || host.find_first_of(" \t/") != std::string::npos) return false;
  if (slash != std::string::npos || !port.empty()) {
    if (port.empty() && slash == std::string::npos) return false;
    if (!port.empty()) {
      if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
      const long n = std::stol(port);
      if (n < 1 || n > 65535) return false;
    }
  }
  return true;
}

Session::~Session() {
  if (conn != nullptr) PQfinish(conn);
  wipe(password);
}

sword Session::run(const std::string& sql, const std::vector<Param>& params, int resultFormat, TxnUse use,
                   OCIError* err, PgResultPtr* out) {
  if (broken || conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    broken = true;
    return fail(err, ORA_NOT_CONNECTED);
  }
  const int n = (int)params.size();
  std::vector<const char*> values(n);
  std::vector<int> lengths(n), formats(n);
  std::vector<Oid> types(n);
  for (int i = 0; i < n; ++i) {
    values[i] = params[i].null ? nullptr : params[i].data.data();
    lengths[i] = (int)params[i].data.size();
    formats[i] = params[i].format;
    types[i] = params[i].type;
  }
  auto failed = [&](const PGresult* r) {
    if (PQstatus(conn) != CONNECTION_OK) {
      broken = true;
      return fail(err, ORA_EOF_CHANNEL, trimmed(PQerrorMessage(conn)));
    }
    return fail(err, oraCodeFor(r), primaryMessage(r));
  };

  const bool begin = use == TxnUse::Write && !inTxn;
  if (!inTxn && !begin) {
    // Outside a transaction a failure has nothing to roll back.
    PgResultPtr r(
        PQexecParams(conn, sql.c_str(), n, types.data(), values.data(), lengths.data(), formats.data(), resultFormat));
    if (!resultOk(r.get())) return failed(r.get());
    if (out) *out = std::move(r);
    return OCI_SUCCESS;
  }

  // BEGIN (when needed), SAVEPOINT, the statement and RELEASE in one round
  // trip; when the statement fails the server skips the RELEASE, and only
  // the statement is rolled back.
  bool sent = PQenterPipelineMode(conn) == 1;
  if (sent && begin) sent = PQsendQueryParams(conn, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  if (sent) sent = PQsendQueryParams(conn, kSavepoint, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  if (sent)
    sent = PQsendQueryParams(conn, sql.c_str(), n, types.data(), values.data(), lengths.data(), formats.data(),
                             resultFormat) == 1;
  if (sent) sent = PQsendQueryParams(conn, kRelease, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  if (sent) sent = PQpipelineSync(conn) == 1;
  const int queries = (begin ? 1 : 0) + 3;
  std::vector<PgResultPtr> results;
  bool synced = false;
  if (sent) {
    for (int q = 0; q < queries; ++q) {
      PGresult* r = PQgetResult(conn);
      if (r == nullptr) break;
      results.emplace_back(r);
      while ((r = PQgetResult(conn)) != nullptr) PQclear(r);  // up to the end of this query
    }
    if ((int)results.size() == queries) {
      PgResultPtr sync(PQgetResult(conn));
      synced = sync && PQresultStatus(sync.get()) == PGRES_PIPELINE_SYNC;
    }
  }
  if (!synced || PQexitPipelineMode(conn) != 1) {
    broken = true;
    return fail(err, ORA_EOF_CHANNEL, trimmed(PQerrorMessage(conn)));
  }
  const int first = begin ? 1 : 0;
  for (int q = 0; q <= first + 1; ++q) {
    if (resultOk(results[(size_t)q].get())) continue;
    // The statement (or the savepoint before it) failed: undo it alone.
    const sword rc = failed(results[(size_t)q].get());
    PgResultPtr undo(PQexec(conn, begin ? "ROLLBACK" : kRollbackTo));
    if (!resultOk(undo.get())) broken = true;
    if (begin) inTxn = false;
    return rc;
  }
  if (begin) inTxn = true;
  if (!resultOk(results[(size_t)first + 2].get())) return failed(results[(size_t)first + 2].get());
  if (out) *out = std::move(results[(size_t)first + 1]);
  return OCI_SUCCESS;
}

sword Session::commit(OCIError* err) {
  if (!inTxn) return OCI_SUCCESS;
  inTxn = false;
  PgResultPtr r(PQexec(conn, "COMMIT"));
  if (!resultOk(r.get())) return fail(err, oraCodeFor(r.get()), primaryMessage(r.get()));
  // A transaction the server had aborted answers ROLLBACK to COMMIT.
  if (std::strcmp(PQcmdStatus(r.get()), "ROLLBACK") == 0) return fail(err, ORA_APPLICATION, "transaction rolled back");
  return OCI_SUCCESS;
}

sword Session::rollback(OCIError* err) {
  if (!inTxn) return OCI_SUCCESS;
  inTxn = false;
  PgResultPtr r(PQexec(conn, "ROLLBACK"));
  if (!resultOk(r.get())) return fail(err, oraCodeFor(r.get()), primaryMessage(r.get()));
  return OCI_SUCCESS;
}

sword Session::finish(OCIError* err) {
  if (broken) return fail(err, ORA_NOT_CONNECTED);
  for (Oid oid : temporaries) {
    Param p;
    p.null = false;
    p.data = std::to_string(oid);
    p.type = 26;                                                          // oid
    run("SELECT lo_unlink($1)", {p}, 0, TxnUse::Read, nullptr, nullptr);  // already gone is fine
  }
  temporaries.clear();
  return commit(err);
}

}  // namespace cvoci

using namespace cvoci;

namespace {

sword logonWith(OCIEnv* env, OCIError* err, OCISvcCtx** svchp, const std::string& user, const std::string& pass,
                const std::string& link, OCICPool* pool) {
  std::string host, port, db;
  if (!parseConnectIdentifier(link, host, port, db)) return fail(err, ORA_CANNOT_RESOLVE);
  if (pool != nullptr) {
    // A logged-off session of the same login is taken again.
    std::lock_guard<std::mutex> lock(pool->mutex);
    for (auto it = pool->idle.begin(); it != pool->idle.end(); ++it) {
      Session* s = *it;
      if (s->user != user || s->password != pass) continue;
      pool->idle.erase(it);
      if (PQstatus(s->conn) != CONNECTION_OK) {
        delete s;
        break;
      }
      OCISvcCtx* svc = new (std::nothrow) OCISvcCtx(env);
      if (svc == nullptr) {
        delete s;
        return fail(err, ORA_UNIMPLEMENTED, "out of memory");
      }
      svc->session = s;
      pool->busy.insert(s);
      adopt(env, svc);
      *svchp = svc;
      return OCI_SUCCESS;
    }
  }
  const char* keys[8];
  const char* values[8];
  int k = 0;
  auto add = [&](const char* key, const char* value) {  // the texts outlive the call
    if (value == nullptr || *value == 0) return;
    keys[k] = key;
    values[k] = value;
    ++k;
  };
  add("host", host.c_str());
  add("port", port.c_str());
  add("dbname", db.c_str());
  add("user", user.c_str());
  add("password", pass.c_str());
  add("application_name", "corvane");
  add("client_encoding", "UTF8");
  keys[k] = nullptr;
  values[k] = nullptr;
  // expand_dbname 0: the database text is a name, never a connection string
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  if (conn == nullptr) return fail(err, ORA_NO_LISTENER, "out of memory");
  if (PQstatus(conn) != CONNECTION_OK) {
    const sb4 code = logonFailureCode(conn);
    const std::string detail = trimmed(PQerrorMessage(conn));
    PQfinish(conn);
    return fail(err, code, detail);
  }
  PQsetNoticeProcessor(conn, quietNotices, nullptr);
  Session* s = new (std::nothrow) Session;
  OCISvcCtx* svc = s ? new (std::nothrow) OCISvcCtx(env) : nullptr;
  if (svc == nullptr) {
    delete s;
    PQfinish(conn);
    return fail(err, ORA_UNIMPLEMENTED, "out of memory");
  }
  s->conn = conn;
  s->user = user;
  if (pool != nullptr) {
    s->password = pass;
    s->pool = pool;
    std::lock_guard<std::mutex> lock(pool->mutex);
    pool->busy.insert(s);
  }
  svc->session = s;
  adopt(env, svc);
  *svchp = svc;
  return OCI_SUCCESS;
}

std::string text(const OraText* p, sb4 len) {
  if (p == nullptr || len <= 0) return std::string();
  return std::string(reinterpret_cast<const char*>(p), (size_t)len);
}

}  // namespace

extern "C" {

sword OCILogon2(OCIEnv* envhp, OCIError* errhp, OCISvcCtx** svchp, const OraText* username, ub4 uname_len,
                const OraText* password, ub4 passwd_len, const OraText* dbname, ub4 dbname_len, ub4 mode) {
  if (!isHandle(envhp, OCI_HTYPE_ENV) || !isHandle(errhp, OCI_HTYPE_ERROR) || svchp == nullptr)
    return OCI_INVALID_HANDLE;
  clearError(errhp);
  *svchp = nullptr;
  std::string user = text(username, (sb4)uname_len);
  std::string pass = text(password, (sb4)passwd_len);
  const std::string db = text(dbname, (sb4)dbname_len);
  for (char& c : user) c = (char)std::tolower((unsigned char)c);  // Oracle names are case-insensitive
  sword rc;
  if (user.empty()) {
    rc = fail(errhp, ORA_BAD_LOGIN);
  } else if (pass.empty()) {
    rc = fail(errhp, ORA_NULL_PASSWORD);
  } else if (mode & OCI_LOGON2_CPOOL) {
    OCICPool* pool = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(envhp->mutex);
      auto it = envhp->pools.find(db);
      if (it != envhp->pools.end()) pool = it->second;
    }
    rc = pool ? logonWith(envhp, errhp, svchp, user, pass, pool->dblink, pool)
              : fail(errhp, ORA_CANNOT_RESOLVE, "no connection pool of that name");
  } else {
    rc = logonWith(envhp, errhp, svchp, user, pass, db, nullptr);
  }
  wipe(pass);
  return rc;
}

sword OCILogoff(OCISvcCtx* svchp, OCIError* errhp) {
  if (!isHandle(svchp, OCI_HTYPE_SVCCTX)) return OCI_INVALID_HANDLE;
  clearError(errhp);
  Session* s = svchp->session;
  svchp->session = nullptr;
  sword rc = OCI_SUCCESS;
  if (s != nullptr) {
    rc = s->finish(errhp);  // Oracle commits when a session ends normally
    OCICPool* pool = s->pool;
    bool kept = false;
    if (pool != nullptr) {
      std::lock_guard<std::mutex> lock(pool->mutex);
      pool->busy.erase(s);
      if (rc == OCI_SUCCESS && !s->broken && pool->created && pool->idle.size() < (pool->connMax ? pool->connMax : 1)) {
        pool->idle.push_back(s);
        kept = true;
      }
    }
    if (!kept) delete s;
  }
  release(svchp);
  delete svchp;
  return rc;
}

sword OCIConnectionPoolCreate(OCIEnv* envhp, OCIError* errhp, OCICPool* poolhp, OraText** poolName, sb4* poolNameLen,
                              const OraText* dblink, sb4 dblinkLen, ub4, ub4 connMax, ub4, const OraText*, sb4,
                              const OraText*, sb4, ub4) {
  if (!isHandle(envhp, OCI_HTYPE_ENV) || !isHandle(poolhp, OCI_HTYPE_CPOOL) || poolName == nullptr ||
      poolNameLen == nullptr)
    return OCI_INVALID_HANDLE;
  clearError(errhp);
  const std::string link = text(dblink, dblinkLen);
  std::string host, port, db;
  if (!parseConnectIdentifier(link, host, port, db)) return fail(errhp, ORA_CANNOT_RESOLVE);
  // Sessions are opened on demand, each with the login that asks for it;
  // the pool's own user is not needed for that. The pool's name is its
  // database text, so the name a caller knows the database by reaches it.
  poolhp->dblink = link;
  poolhp->name = link;
  poolhp->connMax = connMax;
  poolhp->created = true;
  {
    std::lock_guard<std::recursive_mutex> lock(envhp->mutex);
    envhp->pools[poolhp->name] = poolhp;
  }
  *poolName = reinterpret_cast<OraText*>(&poolhp->name[0]);
  *poolNameLen = (sb4)poolhp->name.size();
  return OCI_SUCCESS;
}

sword OCIConnectionPoolDestroy(OCICPool* poolhp, OCIError* errhp, ub4) {
  if (!isHandle(poolhp, OCI_HTYPE_CPOOL)) return OCI_INVALID_HANDLE;
  clearError(errhp);
  {
    std::lock_guard<std::recursive_mutex> lock(poolhp->env->mutex);
    auto it = poolhp->env->pools.find(poolhp->name);
    if (it != poolhp->env->pools.end() && it->second == poolhp) poolhp->env->pools.erase(it);
  }
  poolhp->created = false;
  poolhp->closeIdle();
  return OCI_SUCCESS;
}

sword OCITransCommit(OCISvcCtx* svchp, OCIError* errhp, ub4) {
  if (!isHandle(svchp, OCI_HTYPE_SVCCTX) || svchp->session == nullptr) return OCI_INVALID_HANDLE;
  clearError(errhp);
  return svchp->session->commit(errhp);
}

sword OCITransRollback(OCISvcCtx* svchp, OCIError* errhp, ub4) {
  if (!isHandle(svchp, OCI_HTYPE_SVCCTX) || svchp->session == nullptr) return OCI_INVALID_HANDLE;
  clearError(errhp);
  return svchp->session->rollback(errhp);
}

}  // extern "C"
