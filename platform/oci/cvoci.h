// The Oracle Call Interface as the GeoRaster component and the browse command
// call it, with Oracle's names, handle types, modes, constants and return
// codes, served by PostgreSQL 15 through libpq. Only the calls, modes and
// results those callers rely on exist; everything else about a real Oracle
// client is out of scope.
//
// How the Oracle model is kept on PostgreSQL
// ------------------------------------------
// - Logon (OCILogon2) takes the database as "host:port/instance" (also
//   "//host:port/instance", "host/instance", "[v6addr]:port/instance"), as a
//   bare "instance" (a database on the default server: libpq's PGHOST and
//   PGPORT, else the local socket), or, with OCI_LOGON2_CPOOL, as the name of
//   a pool made by OCIConnectionPoolCreate (whose name is its database text).
//   Every part goes to libpq as a separate parameter, never as a connection
//   string, so no text from a URL can add connection options. User names are
//   case-insensitive as in Oracle (folded to lower case); passwords are not.
// - A session is always in Oracle's implicit transaction: the first DML or
//   LOB write begins one, OCITransCommit/OCITransRollback end it, and
//   OCILogoff commits. Queries and LOB reads outside a transaction run on
//   their own.
// - Every statement and LOB call inside a transaction runs under a savepoint
//   (in one round trip, through libpq's pipeline mode), so a failing
//   statement rolls back only itself, as in Oracle, instead of aborting the
//   whole transaction.
// - Placeholders :1, :2, :name become $1, $2, ... in order of appearance
//   (OCIBindByPos binds that order). Quoted texts, quoted identifiers and
//   comments are left alone.
// - Results of a query are fetched whole at execution; scrollable cursors
//   (OCI_STMT_SCROLLABLE_READONLY) move over them. OCI_ATTR_ROW_COUNT of a
//   query is the highest row number fetched so far.
// - Errors carry Oracle's numbers and texts ("ORA-00942: table or view does
//   not exist", followed by the server's own message in brackets): 1017 bad
//   login, 942 missing table, 1403 no data, 1405 NULL fetched without an
//   indicator, 1406 value truncated to its buffer, and so on. The error
//   handle holds the error of the last call that failed with it.
// - A BLOB is a PostgreSQL large object; its locator holds the object's oid.
//   Reads and writes are lo_get/lo_put (one round trip each), trim is
//   lo_truncate64, temporary BLOBs are new large objects that
//   OCILobFreeTemporary or the end of the session unlinks. LOB buffering is
//   a client-side write-behind buffer per locator, flushed by
//   OCILobFlushBuffer, by disabling buffering, by a read and by a write that
//   does not follow it; OCILobGetLength does not see buffered bytes, as in
//   Oracle. OCILobGetChunkSize answers 8192.
//
// Handles are checked: a null handle, one of another type or one already
// freed answers OCI_INVALID_HANDLE instead of crashing (the check reads the
// handle's header, so it catches mistakes, not deliberate misuse). Freeing
// an environment frees every handle made from it.
//
// Threads: an environment created with OCI_THREADED may be used from any
// thread; each service context, statement, error handle and locator is used
// by one thread at a time, as in Oracle.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef unsigned char ub1;
typedef signed char sb1;
typedef uint16_t ub2;
typedef int16_t sb2;
typedef uint32_t ub4;
typedef int32_t sb4;
typedef int64_t sb8;
typedef int sword;
typedef unsigned int uword;
typedef unsigned char OraText;
typedef int boolean;

// Opaque handle and descriptor types.
typedef struct OCIEnv OCIEnv;
typedef struct OCIError OCIError;
typedef struct OCISvcCtx OCISvcCtx;
typedef struct OCIStmt OCIStmt;
typedef struct OCIBind OCIBind;
typedef struct OCIDefine OCIDefine;
typedef struct OCICPool OCICPool;
typedef struct OCILobLocator OCILobLocator;
typedef struct OCISnapshot OCISnapshot;

// An Oracle NUMBER: a length byte, an exponent byte and up to 20 base-100
// mantissa bytes, as SQLT_VNU carries it.
#define OCI_NUMBER_SIZE 22
typedef struct OCINumber {
  ub1 OCINumberPart[OCI_NUMBER_SIZE];
} OCINumber;

// Return codes.
#define OCI_SUCCESS 0
#define OCI_SUCCESS_WITH_INFO 1
#define OCI_NEED_DATA 99
#define OCI_NO_DATA 100
#define OCI_ERROR -1
#define OCI_INVALID_HANDLE -2
#define OCI_STILL_EXECUTING -3123

// Modes.
#define OCI_DEFAULT 0x00
#define OCI_THREADED 0x01
#define OCI_OBJECT 0x02
#define OCI_LOGON2_CPOOL 0x200
#define OCI_NTV_SYNTAX 1
#define OCI_STMT_SCROLLABLE_READONLY 0x08
#define OCI_COMMIT_ON_SUCCESS 0x20

// Handle and descriptor types.
#define OCI_HTYPE_ENV 1
#define OCI_HTYPE_ERROR 2
#define OCI_HTYPE_SVCCTX 3
#define OCI_HTYPE_STMT 4
#define OCI_HTYPE_BIND 5
#define OCI_HTYPE_DEFINE 6
#define OCI_HTYPE_CPOOL 26
#define OCI_DTYPE_LOB 50

// External data types.
#define SQLT_CHR 1
#define SQLT_NUM 2
#define SQLT_INT 3
#define SQLT_FLT 4
#define SQLT_STR 5
#define SQLT_VNU 6
#define SQLT_LNG 8
#define SQLT_BIN 23
#define SQLT_LBI 24
#define SQLT_UIN 68
#define SQLT_AFC 96
#define SQLT_AVC 97
#define SQLT_BLOB 113

// Fetch orientations.
#define OCI_FETCH_CURRENT 0x01
#define OCI_FETCH_NEXT 0x02
#define OCI_FETCH_FIRST 0x04
#define OCI_FETCH_LAST 0x08
#define OCI_FETCH_PRIOR 0x10
#define OCI_FETCH_ABSOLUTE 0x20
#define OCI_FETCH_RELATIVE 0x40

// Attributes.
#define OCI_ATTR_ROW_COUNT 9
#define OCI_ATTR_PREFETCH_ROWS 11
#define OCI_ATTR_PREFETCH_MEMORY 13
#define OCI_ATTR_PARAM_COUNT 18
#define OCI_ATTR_STMT_TYPE 24

// Statement types (OCI_ATTR_STMT_TYPE).
#define OCI_STMT_UNKNOWN 0
#define OCI_STMT_SELECT 1
#define OCI_STMT_UPDATE 2
#define OCI_STMT_DELETE 3
#define OCI_STMT_INSERT 4
#define OCI_STMT_CREATE 5
#define OCI_STMT_DROP 6
#define OCI_STMT_ALTER 7

// LOBs.
#define OCI_LOB_READONLY 1
#define OCI_LOB_READWRITE 2
#define OCI_LOB_BUFFER_FREE 1
#define OCI_LOB_BUFFER_NOFREE 2
#define OCI_ONE_PIECE 0
#define SQLCS_IMPLICIT 1
#define OCI_TEMP_BLOB 1
#define OCI_DURATION_SESSION 10

// OCINumberToInt.
#define OCI_NUMBER_UNSIGNED 0
#define OCI_NUMBER_SIGNED 2

// Environment and handles.
sword OCIEnvCreate(OCIEnv** envp, ub4 mode, void* ctxp, void* (*malocfp)(void*, size_t),
                   void* (*ralocfp)(void*, void*, size_t), void (*mfreefp)(void*, void*), size_t xtramem_sz,
                   void** usrmempp);
sword OCIHandleAlloc(const void* parenth, void** hndlpp, ub4 type, size_t xtramem_sz, void** usrmempp);
sword OCIHandleFree(void* hndlp, ub4 type);
sword OCIDescriptorAlloc(const void* parenth, void** descpp, ub4 type, size_t xtramem_sz, void** usrmempp);
sword OCIDescriptorFree(void* descp, ub4 type);
// Record recordno (from 1) of an error handle: its Oracle code and message.
// OCI_NO_DATA when there is no such record; OCI_ERROR when the message had
// to be cut to fit bufsiz (the cut text is still stored, terminated).
sword OCIErrorGet(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep, OraText* bufp, ub4 bufsiz, ub4 type);
sword OCIAttrGet(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep, ub4 attrtype, OCIError* errhp);
sword OCIAttrSet(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype, OCIError* errhp);

// Sessions and pools.
sword OCILogon2(OCIEnv* envhp, OCIError* errhp, OCISvcCtx** svchp, const OraText* username, ub4 uname_len,
                const OraText* password, ub4 passwd_len, const OraText* dbname, ub4 dbname_len, ub4 mode);
sword OCILogoff(OCISvcCtx* svchp, OCIError* errhp);
sword OCIConnectionPoolCreate(OCIEnv* envhp, OCIError* errhp, OCICPool* poolhp, OraText** poolName, sb4* poolNameLen,
                              const OraText* dblink, sb4 dblinkLen, ub4 connMin, ub4 connMax, ub4 connIncr,
                              const OraText* poolUserName, sb4 poolUserLen, const OraText* poolPassword,
                              sb4 poolPassLen, ub4 mode);
sword OCIConnectionPoolDestroy(OCICPool* poolhp, OCIError* errhp, ub4 mode);
sword OCITransCommit(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);
sword OCITransRollback(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);

// Statements.
sword OCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const OraText* stmt, ub4 stmt_len, ub4 language, ub4 mode);
sword OCIBindByPos(OCIStmt* stmtp, OCIBind** bindp, OCIError* errhp, ub4 position, void* valuep, sb4 value_sz, ub2 dty,
                   void* indp, ub2* alenp, ub2* rcodep, ub4 maxarr_len, ub4* curelep, ub4 mode);
sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnp, OCIError* errhp, ub4 position, void* valuep, sb4 value_sz,
                     ub2 dty, void* indp, ub2* rlenp, ub2* rcodep, ub4 mode);
// The same with a 64-bit size and a 32-bit returned length, for values
// longer than 65535 bytes (a 16-bit length cannot tell their size, so
// OCIDefineByPos cuts them at 65535).
sword OCIDefineByPos2(OCIStmt* stmtp, OCIDefine** defnp, OCIError* errhp, ub4 position, void* valuep, sb8 value_sz,
                      ub2 dty, void* indp, ub4* rlenp, ub2* rcodep, ub4 mode);
sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 rowoff,
                     const OCISnapshot* snap_in, OCISnapshot* snap_out, ub4 mode);
sword OCIStmtFetch2(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 orientation, sb4 fetchOffset, ub4 mode);
sword OCINumberToInt(OCIError* err, const OCINumber* number, uword rsl_length, uword rsl_flag, void* rsl);

// LOBs. Offsets count from 1.
sword OCILobGetLength(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* lenp);
sword OCILobGetChunkSize(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* chunk_size);
sword OCILobRead(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset, void* bufp, ub4 bufl,
                 void* ctxp, void* cbfp, ub2 csid, ub1 csfrm);
sword OCILobWrite(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset, void* bufp, ub4 buflen,
                  ub1 piece, void* ctxp, void* cbfp, ub2 csid, ub1 csfrm);
sword OCILobTrim(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4 newlen);
sword OCILobOpen(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub1 mode);
sword OCILobClose(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp);
sword OCILobIsOpen(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, boolean* flag);
sword OCILobEnableBuffering(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp);
sword OCILobDisableBuffering(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp);
sword OCILobFlushBuffer(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4 flag);
sword OCILobCreateTemporary(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub2 csid, ub1 csfrm, ub1 lobtype,
                            boolean cache, ub2 duration);
sword OCILobFreeTemporary(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp);
sword OCILobIsTemporary(OCIEnv* envhp, OCIError* errhp, OCILobLocator* locp, boolean* is_temporary);

// Not Oracle's: environments shared by name within this process.
//
// A caller that made an environment (with its error handle, optionally a
// connection pool and a guard object such as the mutex that serialises the
// environment's use) can publish it under a name, so that another module of
// the same process (the engine's database data source, then the GeoRaster
// decoder) uses it when a URL names it in its "pool" parameter. Only names
// published here are ever looked up: a URL can name an environment but never
// hand over an address. An entry goes away when it is withdrawn, or when its
// environment, error handle or pool is freed. Thread-safe.
//
// Names are 1 to 64 characters of A-Z a-z 0-9 '.' '_' '-', so that they
// travel in a query unencoded.
#define CVOCI_SHARED_NAME_MAX 64
// OCI_SUCCESS; OCI_INVALID_HANDLE unless envhp is a live environment, errhp
// a live error handle of it and poolhp null or a live pool of it; OCI_ERROR
// for a name that is not valid or already published.
sword CVOCIShareEnvironment(const char* name, OCIEnv* envhp, OCIError* errhp, OCICPool* poolhp, void* guard);
// OCI_SUCCESS, or OCI_NO_DATA when nothing is published under the name.
sword CVOCIWithdrawEnvironment(const char* name);
// The entry published under the name: OCI_SUCCESS and its handles (each out
// pointer may be null), or OCI_NO_DATA (the outs untouched).
sword CVOCIFindSharedEnvironment(const char* name, OCIEnv** envhp, OCIError** errhp, OCICPool** poolhp, void** guard);

}  // extern "C"
