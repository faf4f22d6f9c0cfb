// BLOBs as PostgreSQL large objects: the locator holds the object's oid.
#include <cstdlib>
#include <cstring>

#include "platform/oci/ociimpl.h"

using namespace cvoci;

namespace {

// Reads, writes, trims and tracks BLOBs stored as PostgreSQL large objects. Calls that work on a
// BLOB in a session pass through entry, which checks both handles and finds the session; those
// that need the server then use Session::run. With buffering on, adjoining writes gather in the
// locator's pending bytes, and flushLob sends them before a read, before a write that cannot join
// them, or on request. Open mode and buffering live in the locator, not on the server. Callers'
// offsets start at 1 and are reduced by one for the server.
constexpr Oid kInt8Oid = 20;
// PostgreSQL's fixed oids for its built-in types, sent along so that the server need not infer the
// parameter types.
constexpr Oid kInt4Oid = 23;
constexpr Oid kOidOid = 26;
constexpr Oid kByteaOid = 17;

// Server-side descriptors live until the end of the transaction unless
// closed, so the statements that need one close it in the same query: the
// subquery (not flattened, because of OFFSET 0) computes its row before the
// outer condition closes the descriptor.
const char kLengthSql[] =
    "SELECT n FROM (SELECT fd, lo_lseek64(fd, 0, 2) AS n FROM lo_open($1, 262144) AS fd OFFSET 0) s "
    "WHERE lo_close(fd) = 0";
const char kTrimSql[] =
    "SELECT r FROM (SELECT fd, lo_truncate64(fd, $2) AS r FROM lo_open($1, 393216) AS fd OFFSET 0) s "
    "WHERE lo_close(fd) = 0";
// lo_get and lo_put take the oid itself and leave no descriptor open, so no lo_close is needed
// here.
const char kReadSql[] = "SELECT lo_get($1, $2, $3)";
const char kWriteSql[] = "SELECT lo_put($1, $2, $3)";

// Decimal text works for the integer and oid types because Param's format defaults to text.
Param number(uint64_t v, Oid type) {
  Param p;
  p.null = false;
  p.data = std::to_string(v);
  p.type = type;
  return p;
}

// On OCI_INVALID_HANDLE the old error record stays; the later failures replace it. s is set only
// past the handle check, so callers use it only after OCI_SUCCESS.
sword entry(OCISvcCtx* svc, OCIError* err, OCILobLocator* loc, Session*& s) {
  if (!isHandle(svc, OCI_HTYPE_SVCCTX) || !isHandle(loc, OCI_DTYPE_LOB)) return OCI_INVALID_HANDLE;
  clearError(err);
  s = svc->session;
  if (s == nullptr) return fail(err, ORA_NOT_CONNECTED);
  if (loc->oid == InvalidOid) return fail(err, ORA_BAD_LOCATOR);
  return OCI_SUCCESS;
}

sword serverLength(Session* s, OCIError* err, const OCILobLocator* loc, ub4* len) {
  PgResultPtr r;
  const sword rc = s->run(kLengthSql, {number(loc->oid, kOidOid)}, 0, TxnUse::Read, err, &r);
  if (rc != OCI_SUCCESS) return rc;
  if (PQntuples(r.get()) != 1) return fail(err, ORA_BAD_LOCATOR);
  const unsigned long long n = std::strtoull(PQgetvalue(r.get(), 0, 0), nullptr, 10);
  // The server counts in 64 bits, the caller in a ub4: 4294967295 still fits, 4294967296 is
  // refused instead of wrapping to 0.
  if (n > 0xFFFFFFFFull) return fail(err, ORA_NUMBER_OVERFLOW, "BLOB longer than 4 GB");
  *len = (ub4)n;
  return OCI_SUCCESS;
}

// offset is 1-based and must be at least 1; 1 becomes byte 0 on the server. The data travels in
// binary format, so zero bytes need no escaping.
sword writeThrough(Session* s, OCIError* err, const OCILobLocator* loc, ub4 offset, const void* data, ub4 n) {
  Param bytes;
  bytes.null = false;
  bytes.data.assign(static_cast<const char*>(data), n);
  bytes.type = kByteaOid;
  bytes.format = 1;
  return s->run(kWriteSql, {number(loc->oid, kOidOid), number((uint64_t)offset - 1, kInt8Oid), bytes}, 0, TxnUse::Write,
                err, nullptr);
}

}  // namespace

namespace cvoci {

// Callers must have validated svc and its session, as entry does. The pending bytes are cleared
// only after a successful write, so a failed flush can be repeated.
sword flushLob(OCISvcCtx* svc, OCIError* err, OCILobLocator* loc) {
  if (loc->pending.empty()) return OCI_SUCCESS;
  const sword rc =
      writeThrough(svc->session, err, loc, loc->pendingOffset, loc->pending.data(), (ub4)loc->pending.size());
  if (rc == OCI_SUCCESS) loc->pending.clear();
  return rc;
}

}  // namespace cvoci

extern "C" {

sword OCILobGetLength(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* lenp) {
  Session* s;
  sword rc = entry(svchp, errhp, locp, s);
  if (rc != OCI_SUCCESS) return rc;
  if (lenp == nullptr) return fail(errhp, ORA_BAD_LOB_ARGUMENT);
  return serverLength(s, errhp, locp, lenp);  // buffered writes are not seen, as in Oracle
}

sword OCILobGetChunkSize(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* chunk_size) {
  Session* s;
  sword rc = entry(svchp, errhp, locp, s);
  if (rc != OCI_SUCCESS) return rc;
  if (chunk_size == nullptr) return fail(errhp, ORA_BAD_LOB_ARGUMENT);
  *chunk_size = kChunkSize;
  return OCI_SUCCESS;
}

sword OCILobRead(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset, void* bufp, ub4 bufl,
                 void*, void* cbfp, ub2, ub1) {
  // *amtp is both request and answer, so the request is saved before the answer is zeroed.
  const ub4 asked = amtp ? *amtp : 0;
  if (amtp != nullptr) *amtp = 0;  // nothing moved unless told otherwise
  Session* s;
  sword rc = entry(svchp, errhp, locp, s);
  if (rc != OCI_SUCCESS) return rc;
  if (amtp == nullptr || bufp == nullptr || offset < 1 || cbfp != nullptr) return fail(errhp, ORA_BAD_LOB_ARGUMENT);
  ub4 want = asked;
  // A request of 0 means the whole buffer, and a larger one is cut to it: asked 10000 with bufl
  // 4096 reads at most 4096.
  if (want == 0 || want > bufl) want = bufl;
  // lo_get takes its length as a signed int4, so this is the largest value it accepts.
  if (want > 0x7FFFFFFFu) want = 0x7FFFFFFFu;
  if (locp->buffering) {
    rc = flushLob(svchp, errhp, locp);  // a read sees the buffered writes
    if (rc != OCI_SUCCESS) return rc;
  }
  PgResultPtr r;
  rc = s->run(kReadSql, {number(locp->oid, kOidOid), number((uint64_t)offset - 1, kInt8Oid), number(want, kInt4Oid)}, 1,
              TxnUse::Read, errhp, &r);
  if (rc != OCI_SUCCESS) return rc;
  const int n = PQntuples(r.get()) == 1 ? PQgetlength(r.get(), 0, 0) : 0;
  const ub4 got = (ub4)n < want ? (ub4)n : want;
  if (got > 0) std::memcpy(bufp, PQgetvalue(r.get(), 0, 0), got);
  *amtp = got;  // past the end: 0 bytes
  return OCI_SUCCESS;
}

sword OCILobWrite(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset, void* bufp, ub4 buflen,
                  ub1 piece, void*, void* cbfp, ub2, ub1) {
  const ub4 asked = amtp ? *amtp : 0;
  if (amtp != nullptr) *amtp = 0;
  Session* s;
  sword rc = entry(svchp, errhp, locp, s);
  if (rc != OCI_SUCCESS) return rc;
  if (amtp == nullptr || bufp == nullptr || offset < 1 || cbfp != nullptr) return fail(errhp, ORA_BAD_LOB_ARGUMENT);
  if (piece != OCI_ONE_PIECE) return fail(errhp, ORA_UNIMPLEMENTED, "piecewise LOB writes");
  ub4 amt = asked;
  if (amt == 0 || amt > buflen) amt = buflen;
  // The mode binds only while the locator is open; a locator that was never opened may be written.
  if (locp->open && locp->openMode == OCI_LOB_READONLY) return fail(errhp, ORA_LOB_READ_ONLY);
  if (amt == 0) return OCI_SUCCESS;
  if (locp->buffering) {
    std::vector<uint8_t>& pending = locp->pending;
    // Only a write that starts right behind the pending run can join it: 100 bytes pending from
    // offset 1 are followed by offset 101. The sum is 64-bit so that it cannot wrap near the ub4
    // limit.
    const bool follows = !pending.empty() && (uint64_t)locp->pendingOffset + pending.size() == offset;
    if (follows && pending.size() + amt <= kLobBufferCapacity) {
      pending.insert(pending.end(), static_cast<uint8_t*>(bufp), static_cast<uint8_t*>(bufp) + amt);
      *amtp = amt;
      return OCI_SUCCESS;
    }
    // Earlier bytes go out first, which keeps overlapping writes in call order. With 65000
    // pending, 1000 more would pass 65536, so the 65000 are sent and the 1000 start a new run.
    rc = flushLob(svchp, errhp, locp);
    if (rc != OCI_SUCCESS) return rc;
    if (amt <= kLobBufferCapacity) {
      pending.assign(static_cast<uint8_t*>(bufp), static_cast<uint8_t*>(bufp) + amt);
      locp->pendingOffset = offset;
      *amtp = amt;
      return OCI_SUCCESS;
    }
  }
  rc = writeThrough(s, errhp, locp, offset, bufp, amt);
  if (rc == OCI_SUCCESS) *amtp = amt;
  return rc;
}

sword OCILobTrim(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4 newlen) {
  Session* s;
  sword rc = entry(svchp, errhp, locp, s);
  if (rc != OCI_SUCCESS) return rc;
  if (locp->buffering) return fail(errhp, ORA_LOB_BUFFERING);
  if (locp->open && locp->openMode == OCI_LOB_READONLY) return fail(errhp, ORA_LOB_READ_ONLY);
  ub4 len = 0;
  rc = serverLength(s, errhp, locp, &len);
  if (rc != OCI_SUCCESS) return rc;
  // lo_truncate64 would extend the object with zeros for a larger length, so that case must be
  // refused here. An equal length passes.
  if (newlen > len) return fail(errhp, ORA_TRIM_LENGTH);
  return s->run(kTrimSql, {number(locp->oid, kOidOid), number(newlen, kInt8Oid)}, 0, TxnUse::Write, errhp, nullptr);
}

sword OCILobOpen(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub1 mode) {
  Session* s;
  sword rc = entry(svchp, errhp, locp, s);
  if (rc != OCI_SUCCESS) return rc;
  if (mode != OCI_LOB_READONLY && mode != OCI_LOB_READWRITE) return fail(errhp, ORA_BAD_LOB_ARGUMENT);
  if (locp->open) return fail(errhp, ORA_LOB_ALREADY_OPEN);
  ub4 len;
  rc = serverLength(s, errhp, locp, &len);  // opening a BLOB that is not there fails
  if (rc != OCI_SUCCESS) return rc;
  // Only the locator remembers this; no server descriptor stays open between calls.
  locp->open = true;
  locp->openMode = mode;
  return OCI_SUCCESS;
}

sword OCILobClose(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp) {
  Session* s;
  sword rc = entry(svchp, errhp, locp, s);
  if (rc != OCI_SUCCESS) return rc;
  if (!locp->open) return fail(errhp, ORA_LOB_NOT_OPEN);
  locp->open = false;
  return OCI_SUCCESS;
}

sword OCILobIsOpen(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, boolean* flag) {
  Session* s;
  sword rc = entry(svchp, errhp, locp, s);
  if (rc != OCI_SUCCESS) return rc;
  if (flag == nullptr) return fail(errhp, ORA_BAD_LOB_ARGUMENT);
  *flag = locp->open ? 1 : 0;
  return OCI_SUCCESS;
}

sword OCILobEnableBuffering(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp) {
  Session* s;
  sword rc = entry(svchp, errhp, locp, s);
  if (rc != OCI_SUCCESS) return rc;
  locp->buffering = true;
  return OCI_SUCCESS;
}

sword OCILobDisableBuffering(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp) {
  Session* s;
  sword rc = entry(svchp, errhp, locp, s);
  if (rc != OCI_SUCCESS) return rc;
  // Oracle drops what was not flushed; this layer writes it instead, so no
  // byte a caller handed over is lost.
  rc = flushLob(svchp, errhp, locp);
  // On failure buffering stays on and the bytes stay pending, so the call can be repeated.
  if (rc != OCI_SUCCESS) return rc;
  locp->buffering = false;
  return OCI_SUCCESS;
}

sword OCILobFlushBuffer(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4 flag) {
  Session* s;
  sword rc = entry(svchp, errhp, locp, s);
  if (rc != OCI_SUCCESS) return rc;
  if (flag != OCI_DEFAULT && flag != OCI_LOB_BUFFER_FREE && flag != OCI_LOB_BUFFER_NOFREE)
    return fail(errhp, ORA_BAD_LOB_ARGUMENT);
  rc = flushLob(svchp, errhp, locp);
  // Flushing empties the vector but keeps its capacity; this asks for that memory back.
  if (rc == OCI_SUCCESS && flag == OCI_LOB_BUFFER_FREE) locp->pending.shrink_to_fit();
  return rc;
}

sword OCILobCreateTemporary(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub2, ub1, ub1 lobtype, boolean,
                            ub2) {
  // entry cannot be used here, as it refuses a locator that has no oid yet.
  if (!isHandle(svchp, OCI_HTYPE_SVCCTX) || !isHandle(locp, OCI_DTYPE_LOB)) return OCI_INVALID_HANDLE;
  clearError(errhp);
  Session* s = svchp->session;
  if (s == nullptr) return fail(errhp, ORA_NOT_CONNECTED);
  if (lobtype != OCI_TEMP_BLOB) return fail(errhp, ORA_UNIMPLEMENTED, "temporary CLOBs");
  // Outside a transaction the new object is committed at once, so a later
  // rollback does not take it away (temporary LOBs are not transactional).
  PgResultPtr r;
  const sword rc = s->run("SELECT lo_create(0)", {}, 0, TxnUse::Read, errhp, &r);
  if (rc != OCI_SUCCESS) return rc;
  locp->oid = (Oid)std::strtoul(PQgetvalue(r.get(), 0, 0), nullptr, 10);
  locp->temporary = true;
  locp->open = false;
  locp->buffering = false;
  locp->pending.clear();
  s->temporaries.push_back(locp->oid);
  return OCI_SUCCESS;
}

sword OCILobFreeTemporary(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp) {
  Session* s;
  sword rc = entry(svchp, errhp, locp, s);
  if (rc != OCI_SUCCESS) return rc;
  if (!locp->temporary) return fail(errhp, ORA_BAD_LOB_ARGUMENT);
  rc = s->run("SELECT lo_unlink($1)", {number(locp->oid, kOidOid)}, 0, TxnUse::Read, errhp, nullptr);
  // The list entry must be found before oid is reset below. The locator is detached whether or not
  // the unlink worked, and rc tells which.
  for (auto it = s->temporaries.begin(); it != s->temporaries.end(); ++it)
    if (*it == locp->oid) {
      s->temporaries.erase(it);
      break;
    }
  locp->oid = InvalidOid;
  locp->temporary = false;
  locp->pending.clear();
  return rc;
}

// Needs no session, since the answer is the locator's own flag; a locator that was never given a
// BLOB answers 0.
sword OCILobIsTemporary(OCIEnv* envhp, OCIError* errhp, OCILobLocator* locp, boolean* is_temporary) {
  if (!isHandle(envhp, OCI_HTYPE_ENV) || !isHandle(locp, OCI_DTYPE_LOB) || is_temporary == nullptr)
    return OCI_INVALID_HANDLE;
  clearError(errhp);
  *is_temporary = locp->temporary ? 1 : 0;
  return OCI_SUCCESS;
}

}  // extern "C"
