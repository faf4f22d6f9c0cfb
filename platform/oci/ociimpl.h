// Inside the Oracle-call layer: the handle records, the session over one
// libpq connection, and the helpers the call files share. Nothing here is
// seen by callers of cvoci.h.
#pragma once

#include <libpq-fe.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/oci/cvoci.h"

namespace cvoci {

constexpr uint32_t kLiveMagic = 0x4F434931;  // "OCI1"
constexpr uint32_t kDeadMagic = 0x44454144;  // "DEAD"
constexpr ub4 kChunkSize = 8192;
constexpr size_t kLobBufferCapacity = 65536;

struct Header {
  uint32_t magic = kLiveMagic;
  ub4 type;
  OCIEnv* env;
  Header(ub4 t, OCIEnv* e) : type(t), env(e) {}
  virtual ~Header() { magic = kDeadMagic; }
};

// True when h points at a live handle of that type.
bool isHandle(const void* h, ub4 type);
// Drops the shared-environment entries (ocishare.cpp) that use h; called
// before an environment, error handle or pool is freed.
void forgetSharedHandle(const Header* h);

}  // namespace cvoci

struct OCIEnv : cvoci::Header {
  ub4 mode;
  std::recursive_mutex mutex;              // guards children and pools
  std::set<cvoci::Header*> children;       // freed with the environment
  std::map<std::string, OCICPool*> pools;  // by pool name
  explicit OCIEnv(ub4 m) : Header(OCI_HTYPE_ENV, this), mode(m) {}
};

struct OCIError : cvoci::Header {
  struct Record {
    sb4 code;
    std::string text;
  };
  std::vector<Record> records;
  explicit OCIError(OCIEnv* e) : Header(OCI_HTYPE_ERROR, e) {}
};

namespace cvoci {

// One bound parameter as it goes to the server.
struct Param {
  bool null = true;
  std::string data;
  Oid type = 0;    // 0: the server infers it from the statement
  int format = 0;  // 0 text, 1 binary
};

// How a call takes part in the session's transaction.
enum class TxnUse {
  Read,   // runs on its own outside a transaction, under a savepoint inside one
  Write,  // begins the transaction when none is open, runs under a savepoint
};

struct PgResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
typedef std::unique_ptr<PGresult, PgResultDeleter> PgResultPtr;

// One logged-on database session.
struct Session {
  PGconn* conn = nullptr;
  std::string user;
  std::string password;  // kept only by pooled sessions, to match a later logon; wiped
  bool inTxn = false;
  bool broken = false;
  OCICPool* pool = nullptr;
  std::vector<Oid> temporaries;  // temporary BLOBs, unlinked at logoff

  ~Session();
  // Runs one statement. Failures fill err with the Oracle code and text and
  // answer OCI_ERROR; the session stays usable (statement-level rollback).
  sword run(const std::string& sql, const std::vector<Param>& params, int resultFormat, TxnUse use, OCIError* err,
            PgResultPtr* out);
  sword commit(OCIError* err);
  sword rollback(OCIError* err);
  // Unlinks the temporaries and commits; the caller then drops or pools it.
  sword finish(OCIError* err);
};

}  // namespace cvoci

struct OCISvcCtx : cvoci::Header {
  cvoci::Session* session = nullptr;
  explicit OCISvcCtx(OCIEnv* e) : Header(OCI_HTYPE_SVCCTX, e) {}
  ~OCISvcCtx() override;
};

struct OCICPool : cvoci::Header {
  std::string name;
  std::string dblink;
  ub4 connMax = 0;
  bool created = false;
  std::mutex mutex;                   // guards idle and busy
  std::vector<cvoci::Session*> idle;  // logged off, kept for the next logon
  std::set<cvoci::Session*> busy;     // logged on through this pool
  explicit OCICPool(OCIEnv* e) : Header(OCI_HTYPE_CPOOL, e) {}
  ~OCICPool() override;
  void closeIdle();
};

namespace cvoci {
// The statement scanner: placeholders to $n and the statement's kind.
struct ScannedSql {
  std::string sql;
  ub4 placeholders = 0;
  ub2 kind = OCI_STMT_UNKNOWN;
  bool query = false;
  bool forUpdate = false;
  bool ddl = false;
  bool commitWord = false;
  bool rollbackWord = false;
};
}  // namespace cvoci

struct OCIBind {
  ub4 position;
  void* value;
  sb4 size;
  ub2 type;
  sb2* indicator;
  ub2* length;
};

struct OCIDefine {
  ub4 position;
  void* value;
  sb4 size;
  ub2 type;
  sb2* indicator;
  ub2* length;  // OCIDefineByPos: a 16-bit returned length
  ub2* rcode;
  ub4* length32 = nullptr;  // OCIDefineByPos2: a 32-bit one
};

struct OCIStmt : cvoci::Header {
  cvoci::ScannedSql scanned;  // the text with $n placeholders, and its kind
  bool prepared = false;
  std::vector<std::unique_ptr<OCIBind>> binds;      // by position - 1
  std::vector<std::unique_ptr<OCIDefine>> defines;  // by position - 1
  cvoci::PgResultPtr result;
  bool executed = false;
  bool scrollable = false;
  int row = 0;       // current row, 1-based; 0 before the first
  int maxRow = 0;    // highest row fetched
  ub4 rowCount = 0;  // rows of the last DML
  ub4 prefetchRows = 1;
  ub4 prefetchMemory = 0;
  explicit OCIStmt(OCIEnv* e) : Header(OCI_HTYPE_STMT, e) {}
};

struct OCILobLocator : cvoci::Header {
  Oid oid = InvalidOid;
  bool temporary = false;
  bool open = false;
  ub1 openMode = 0;
  bool buffering = false;
  ub4 pendingOffset = 0;  // 1-based offset of pending[0]
  std::vector<uint8_t> pending;
  explicit OCILobLocator(OCIEnv* e) : Header(OCI_DTYPE_LOB, e) {}
};

namespace cvoci {

// Oracle error numbers the layer raises.
enum OraCode : sb4 {
  ORA_UNIQUE = 1,
  ORA_INVALID_SQL = 900,
  ORA_INVALID_IDENTIFIER = 904,
  ORA_NO_TABLE = 942,
  ORA_NAME_USED = 955,
  ORA_FETCH_SEQUENCE = 1002,
  ORA_NULL_PASSWORD = 1005,
  ORA_NOT_IN_SELECT_LIST = 1007,
  ORA_NOT_ALL_BOUND = 1008,
  ORA_CANCELLED = 1013,
  ORA_BAD_LOGIN = 1017,
  ORA_PRIVILEGES = 1031,
  ORA_BAD_VARIABLE = 1036,
  ORA_NULL_INSERT = 1400,
  ORA_NO_DATA = 1403,
  ORA_NULL_FETCHED = 1405,
  ORA_TRUNCATED = 1406,
  ORA_INT_OVERFLOW = 1455,
  ORA_INVALID_NUMBER = 1722,
  ORA_UNIMPLEMENTED = 3001,
  ORA_EOF_CHANNEL = 3113,
  ORA_NOT_CONNECTED = 3114,
  ORA_BAD_DATATYPE = 3115,
  ORA_CANNOT_RESOLVE = 12154,
  ORA_NO_SERVICE = 12514,
  ORA_NO_LISTENER = 12541,
  ORA_NO_HOST = 12545,
  ORA_TOO_LARGE = 12899,
  ORA_APPLICATION = 20000,
  ORA_NUMBER_OVERFLOW = 22053,
  ORA_BAD_LOCATOR = 22275,
  ORA_LOB_BUFFERING = 22279,
  ORA_LOB_NOT_OPEN = 22289,
  ORA_LOB_ALREADY_OPEN = 22293,
  ORA_LOB_READ_ONLY = 22294,
  ORA_TRIM_LENGTH = 22926,
  ORA_BAD_ATTRIBUTE = 24315,
  ORA_ZERO_ITERATIONS = 24333,
  ORA_NOT_PREPARED = 24337,
  ORA_BAD_FETCH = 24391,
  ORA_BAD_LOB_ARGUMENT = 24801,
};

// Stores the error (Oracle's text for the code, then the detail in
// brackets when there is one) as the handle's only record.
void setError(OCIError* err, sb4 code, const std::string& detail = std::string());
void clearError(OCIError* err);
// Answers OCI_ERROR after setError; convenient in return statements.
sword fail(OCIError* err, sb4 code, const std::string& detail = std::string());
const char* oraText(sb4 code);
// The Oracle code for a failed server result.
sb4 oraCodeFor(const PGresult* result);

ScannedSql scanSql(const char* text, size_t length);

// A logon's database text as host, port and database (see cvoci.h); false
// when it is none of the forms.
bool parseConnectIdentifier(std::string text, std::string& host, std::string& port, std::string& db);

// Integer variables of 1, 2, 4 or 8 bytes as callers hold them (this
// machine's order): loaded sign- or zero-extended, stored when the value fits.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "integer variables are read by their low bytes");
inline uint64_t loadInteger(const void* p, size_t size, bool isSigned) {
  uint64_t raw = 0;
  std::memcpy(&raw, p, size);
  if (isSigned && size < 8) {
    const unsigned shift = 64 - 8 * (unsigned)size;
    raw = (uint64_t)((int64_t)(raw << shift) >> shift);
  }
  return raw;
}
inline bool storeInteger(void* p, size_t size, bool isSigned, bool negative, uint64_t magnitude) {
  const unsigned bits = 8 * (unsigned)size;
  if (isSigned) {
    const uint64_t limit = (uint64_t)1 << (bits - 1);
    if (negative ? magnitude > limit : magnitude >= limit) return false;
  } else if ((negative && magnitude != 0) || (bits < 64 && (magnitude >> bits) != 0)) {
    return false;
  }
  const uint64_t v = negative ? 0 - magnitude : magnitude;
  std::memcpy(p, &v, size);
  return true;
}

// Oracle NUMBER from and to decimal text.
bool numberFromText(const char* text, OCINumber* out);
std::string numberToText(const OCINumber& n);

// Registers and unregisters a handle with its environment.
void adopt(OCIEnv* env, Header* h);
void release(Header* h);

// Flushes a locator's buffered writes through the session.
sword flushLob(OCISvcCtx* svc, OCIError* err, OCILobLocator* loc);

}  // namespace cvoci
