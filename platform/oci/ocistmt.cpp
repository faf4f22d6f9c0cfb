// Statements: prepare, bind by position, define by position, execute, fetch.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/oci/ociimpl.h"

using namespace cvoci;

namespace {

// PostgreSQL fixes the numbers of its built-in types, so bytea and oid can be named here without
// asking the catalogue.
constexpr Oid kByteaOid = 17;
constexpr Oid kOidOid = 26;

// Checked before a bind or define is stored, so loadInteger and storeInteger are only handed one
// of these four widths.
bool integerSizeOk(sb4 size) { return size == 1 || size == 2 || size == 4 || size == 8; }

// Gate for both binds and defines. paramOf and fillDefines rely on it: they copy 4 or 8 bytes for
// a float and a whole OCINumber for SQLT_VNU without looking at the size again. SQLT_NUM passes
// with whatever size is given, so defineByPos adds its own minimum.
bool bindTypeKnown(ub2 type, sb4 size) {
  switch (type) {
    case SQLT_CHR:
    case SQLT_STR:
    case SQLT_AFC:
    case SQLT_AVC:
    case SQLT_LNG:
    case SQLT_BIN:
    case SQLT_LBI:
    case SQLT_BLOB:
    case SQLT_NUM:
      return true;
    case SQLT_INT:
    case SQLT_UIN:
      return integerSizeOk(size);
    case SQLT_FLT:
      return size == 4 || size == 8;
    case SQLT_VNU:
      return size >= OCI_NUMBER_SIZE;
    default:
      return false;
  }
}

// Runs at execute time and reads through the addresses kept in the bind, so the values that count
// are those the variables hold when OCIStmtExecute is called, not when they were bound. Values
// travel as text, except raw bytes, which go in binary format.
sword paramOf(const OCIBind& b, Param& p, OCIError* err) {
  p = Param();
  // Only -1 marks a NULL; other indicator values let the value through. Leaving before the null
  // flag is cleared keeps the default Param.
  if (b.value == nullptr || (b.indicator != nullptr && *b.indicator == -1)) return OCI_SUCCESS;  // SQL NULL
  p.null = false;
  const char* v = static_cast<const char*>(b.value);
  // The length variable wins over the declared size: a 20-byte buffer with *b.length at 5 gives 5
  // bytes. Without one, a size of zero or less counts as no bytes.
  const size_t given = b.length ? *b.length : (b.size > 0 ? (size_t)b.size : 0);
  switch (b.type) {
    case SQLT_CHR:
    case SQLT_AFC:
    case SQLT_AVC:
    case SQLT_LNG:
      p.data.assign(v, given);
      return OCI_SUCCESS;
    case SQLT_STR:
      // The buffer size bounds the search, so a string that lacks its terminator ends at the
      // buffer's end instead of running on into other memory.
      p.data.assign(v, strnlen(v, b.size > 0 ? (size_t)b.size : given));
      return OCI_SUCCESS;
    case SQLT_INT:
      // The signed cast makes to_string print a minus sign for negative values; the unsigned case
      // below prints the loaded value as it is.
      p.data = std::to_string((int64_t)loadInteger(v, (size_t)b.size, true));
      return OCI_SUCCESS;
    case SQLT_UIN:
      p.data = std::to_string(loadInteger(v, (size_t)b.size, false));
      return OCI_SUCCESS;
    case SQLT_FLT: {
      double d;
      if (b.size == 4) {
        float f;
        std::memcpy(&f, v, 4);
        // The text is made from the widened value, so a float 0.1 is sent as 0.10000000149011612,
        // which is exactly what the variable holds.
        d = f;
      } else {
        std::memcpy(&d, v, 8);
      }
      if (std::isnan(d))
        p.data = "NaN";
      else if (std::isinf(d))
        p.data = d > 0 ? "Infinity" : "-Infinity";
      else {
        // Shortest exact text, and '.' whatever the process locale says.
        char buf[32];
        // The shortest form of a double needs at most 24 characters, as in
        // -2.2250738585072014e-308, so 32 bytes cannot run out and r.ec needs no check.
        const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, d);
        p.data.assign(buf, r.ptr);
      }
      return OCI_SUCCESS;
    }
    case SQLT_VNU: {
      OCINumber n;
      std::memcpy(&n, v, sizeof n);
      p.data = numberToText(n);
      return OCI_SUCCESS;
    }
    case SQLT_NUM: {
      OCINumber n = {};
      // This type carries the number without its leading length byte, so the byte is put back from
      // the length given. The cap leaves room for it within OCI_NUMBER_SIZE.
      const size_t len = given < OCI_NUMBER_SIZE ? given : OCI_NUMBER_SIZE - 1;
      n.OCINumberPart[0] = (ub1)len;
      std::memcpy(n.OCINumberPart + 1, v, len);
      p.data = numberToText(n);
      return OCI_SUCCESS;
    }
    case SQLT_BIN:
    case SQLT_LBI:
      // Format 1 is the binary format, so zero bytes and backslashes need no escaping. The type is
      // named because the server would otherwise have to infer it from the statement.
      p.data.assign(v, given);
      p.format = 1;
      p.type = kByteaOid;
      return OCI_SUCCESS;
    case SQLT_BLOB: {
      // The bound variable holds a pointer to a locator, hence the extra dereference. Only the
      // large object's number is sent, not its contents, and a locator that names no object is
      // refused.
      const OCILobLocator* loc = *reinterpret_cast<OCILobLocator* const*>(b.value);
      if (!isHandle(loc, OCI_DTYPE_LOB) || loc->oid == InvalidOid) return fail(err, ORA_BAD_LOCATOR);
      p.data = std::to_string(loc->oid);
      p.type = kOidOid;
      return OCI_SUCCESS;
    }
    default:
      return fail(err, ORA_BAD_DATATYPE);
  }
}

// Bytes of a bytea value in the server's text form (\x followed by hex).
std::string byteaBytes(const char* v, int len) {
  std::string out;
  if (len >= 2 && v[0] == '\\' && v[1] == 'x') {
    // Or-ing 0x20 folds capitals to small letters, so 4A and 4a both give 0x4A. The loop takes
    // whole pairs only; a single digit left at the end is dropped.
    auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (int i = 2; i + 1 < len; i += 2) out += (char)(hex(v[i]) * 16 + hex(v[i + 1]));
  } else {
    out.assign(v, (size_t)len);
  }
  return out;
}

// The text of a column as a whole number; bool answers 1 or 0, a fraction
// is rounded as Oracle rounds a NUMBER into an integer.
bool integerOf(const char* v, bool& negative, uint64_t& magnitude) {
  if (std::strcmp(v, "t") == 0 || std::strcmp(v, "f") == 0) {
    negative = false;
    magnitude = v[0] == 't';
    return true;
  }
  errno = 0;
  char* end = nullptr;
  // Plain whole numbers stay out of floating point, so all 64 bits survive. The sign is split off
  // first and the magnitude is parsed unsigned.
  if (std::strpbrk(v, ".eE") == nullptr) {
    negative = v[0] == '-';
    const char* digits = (v[0] == '-' || v[0] == '+') ? v + 1 : v;
    // strtoull would itself skip blanks and take a second sign, so the first character must be a
    // digit. Empty text is refused here too.
    if (*digits < '0' || *digits > '9') return false;
    magnitude = std::strtoull(digits, &end, 10);
    return errno == 0 && end != nullptr && *end == 0;
  }
  long double d = std::strtold(v, &end);
  if (end == nullptr || *end != 0 || std::isnan(d)) return false;
  // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The sign is read after rounding, so
  // -0.4 becomes a plain 0 and can go into an unsigned variable.
  d = std::round(d);
  negative = d < 0;
  if (negative) d = -d;
  // The limit is 2 to the 64th. Casting such a value to uint64_t would be undefined, so it is
  // flagged through errno, which putInteger turns into an overflow error.
  if (d >= 18446744073709551616.0L) {
    magnitude = UINT64_MAX;
    errno = ERANGE;
    return true;
  }
  magnitude = (uint64_t)d;
  return true;
}

// The returned length, into whichever length field the define gave.
void putLength(const OCIDefine& d, size_t n) {
  // OCIDefineByPos supplies the 16-bit field and OCIDefineByPos2 the 32-bit one; either may be
  // null.
  if (d.length) *d.length = (ub2)n;
  if (d.length32) *d.length32 = (ub4)n;
}

sword putInteger(const OCIDefine& d, const char* v, OCIError* err) {
  bool negative = false;
  uint64_t mag = 0;
  if (!integerOf(v, negative, mag)) return fail(err, ORA_INVALID_NUMBER, v);
  if (errno == ERANGE) return fail(err, ORA_INT_OVERFLOW);
  // A number that fits 64 bits may still be too large for the caller's variable, and
  // storeInteger's refusal is reported as overflow. The length is written only after the value is
  // stored.
  if (!storeInteger(d.value, (size_t)d.size, d.type == SQLT_INT, negative, mag)) return fail(err, ORA_INT_OVERFLOW);
  putLength(d, (size_t)d.size);
  return OCI_SUCCESS;
}

// Copies a fetched row into the defined variables. A value longer than its
// buffer is cut (indicator: its full length, return code 1406) and the
// fetch answers OCI_SUCCESS_WITH_INFO; a NULL without an indicator is ORA-01405.
sword fillDefines(OCIStmt* stmt, int row, OCIError* err) {
  // The row counts from 0 here, while stmt->row counts from 1. Columns are filled in order of
  // position and the first hard error returns at once, so variables of earlier columns may already
  // hold the new row.
  const PGresult* res = stmt->result.get();
  const int fields = PQnfields(res);
  sb4 info = 0;
  for (const auto& dp : stmt->defines) {
    // The vector reaches up to the highest defined position, so columns the caller skipped are
    // empty slots.
    if (!dp) continue;
    const OCIDefine& d = *dp;
    const int col = (int)d.position - 1;
    if (col >= fields) return fail(err, ORA_NOT_IN_SELECT_LIST);
    if (d.rcode) *d.rcode = 0;
    if (PQgetisnull(res, row, col)) {
      if (d.indicator == nullptr) return fail(err, ORA_NULL_FETCHED);
      *d.indicator = -1;
      putLength(d, 0);
      // A NULL empties the locator, or it would still name the large object of the row before.
      if (d.type == SQLT_BLOB) {
        OCILobLocator* loc = *static_cast<OCILobLocator**>(d.value);
        if (isHandle(loc, OCI_DTYPE_LOB)) loc->oid = InvalidOid;
      }
      continue;
    }
    if (d.indicator) *d.indicator = 0;
    const char* v = PQgetvalue(res, row, col);
    const int vl = PQgetlength(res, row, col);
    switch (d.type) {
      case SQLT_CHR:
      case SQLT_AFC:
      case SQLT_AVC:
      case SQLT_LNG:
      case SQLT_STR:
      case SQLT_BIN:
      case SQLT_LBI: {
        std::string bytes;
        const bool binary = d.type == SQLT_BIN || d.type == SQLT_LBI;
        // Only a binary define has its bytea decoded. For the single byte 0x4A, SQLT_BIN gets one
        // byte, while SQLT_CHR gets the server's text \x4a.
        if (binary && PQftype(res, col) == kByteaOid)
          bytes = byteaBytes(v, vl);
        else
          bytes.assign(v, (size_t)vl);
        // Example: a 12-byte value into a SQLT_STR buffer of 10 gives cap 9 and n 9, a terminator
        // at index 9, length 9, indicator 12 and the truncation code.
        size_t cap = d.size > 0 ? (size_t)d.size : 0;
        if (d.type == SQLT_STR) cap = cap > 0 ? cap - 1 : 0;  // room for the terminator
        if (d.length && cap > 65535) cap = 65535;  // what a 16-bit length can tell
        const size_t n = bytes.size() < cap ? bytes.size() : cap;
        std::memcpy(d.value, bytes.data(), n);
        if (d.type == SQLT_STR && d.size > 0) static_cast<char*>(d.value)[n] = 0;
        putLength(d, n);
        if (n < bytes.size()) {
          // The indicator is a signed 16-bit field, so a full length above 32767 cannot be told
          // and -2 stands in for it.
          if (d.indicator) *d.indicator = bytes.size() > 32767 ? -2 : (sb2)bytes.size();
          if (d.rcode) *d.rcode = ORA_TRUNCATED;
          // Truncation is only noted, so the columns after this one are still filled; the warning
          // is raised once, after the loop.
          info = ORA_TRUNCATED;
        }
        break;
      }
      case SQLT_INT:
      case SQLT_UIN: {
        const sword rc = putInteger(d, v, err);
        if (rc != OCI_SUCCESS) return rc;
        break;
      }
      case SQLT_FLT: {
        // The server's text uses '.', whatever the process locale says.
        double x = 0;
        const char* last = v + std::strlen(v);
        const std::from_chars_result r = std::from_chars(v, last, x);
        // The whole text must be used up, so trailing characters are refused, and so is a number
        // outside double's range such as 1e400. NaN and Infinity, as paramOf writes them, are read
        // back.
        if (r.ec != std::errc() || r.ptr != last) return fail(err, ORA_INVALID_NUMBER, v);
        if (d.size == 4) {
          const float f = (float)x;
          std::memcpy(d.value, &f, 4);
        } else {
          std::memcpy(d.value, &x, 8);
        }
        putLength(d, (size_t)d.size);
        break;
      }
      case SQLT_VNU:
      case SQLT_NUM: {
        OCINumber n;
        // A boolean column reads as 1 or 0, as it does for integer defines.
        const char* text = std::strcmp(v, "t") == 0 ? "1" : std::strcmp(v, "f") == 0 ? "0" : v;
        if (!numberFromText(text, &n)) return fail(err, ORA_INVALID_NUMBER, v);
        if (d.type == SQLT_VNU) {
          std::memcpy(d.value, &n, sizeof n);
          // The length byte counts itself in here but not in the other form: a number with 3 bytes
          // after the length byte reports 4 for SQLT_VNU and 3 for SQLT_NUM.
          putLength(d, n.OCINumberPart[0] + 1u);
        } else {
          const size_t len = n.OCINumberPart[0];
          if ((size_t)d.size < len) return fail(err, ORA_BAD_DATATYPE, "NUMBER buffer too small");
          std::memcpy(d.value, n.OCINumberPart + 1, len);
          putLength(d, len);
        }
        break;
      }
      case SQLT_BLOB: {
        OCILobLocator* loc = *static_cast<OCILobLocator**>(d.value);
        if (!isHandle(loc, OCI_DTYPE_LOB)) return fail(err, ORA_BAD_LOCATOR);
        char* end = nullptr;
        const unsigned long oid = std::strtoul(v, &end, 10);
        // An unsigned long can be wider than the 32-bit Oid, hence the upper limit. Zero is
        // InvalidOid and is also what empty text parses to.
        if (end == nullptr || *end != 0 || oid == 0 || oid > 0xFFFFFFFFul)
          return fail(err, ORA_BAD_DATATYPE, "the column holds no large object");
        // The caller's locator is reused for each row, so its open flag, its buffering state and
        // its pending bytes are cleared along with the change of object.
        loc->oid = (Oid)oid;
        loc->temporary = false;
        loc->open = false;
        loc->buffering = false;
        loc->pending.clear();
        break;
      }
      default:
        return fail(err, ORA_BAD_DATATYPE);
    }
  }
  if (info != 0) {
    setError(err, info);
    return OCI_SUCCESS_WITH_INFO;
  }
  return OCI_SUCCESS;
}

// Shared by both define calls, which pass their own length field and null for the other. The
// statement owns the descriptor: *defnp stays valid until the same position is defined again, the
// statement is prepared anew or the statement goes away.
sword defineByPos(OCIStmt* stmtp, OCIDefine** defnp, OCIError* errhp, ub4 position, void* valuep, sb4 value_sz,
                  ub2 dty, void* indp, ub2* rlenp, ub4* rlen32p, ub2* rcodep) {
  if (!isHandle(stmtp, OCI_HTYPE_STMT) || defnp == nullptr) return OCI_INVALID_HANDLE;
  clearError(errhp);
  if (!stmtp->prepared) return fail(errhp, ORA_NOT_PREPARED);
  if (position < 1 || valuep == nullptr) return fail(errhp, ORA_NOT_IN_SELECT_LIST);
  if (!bindTypeKnown(dty, value_sz) || (dty == SQLT_NUM && value_sz < 1)) return fail(errhp, ORA_BAD_DATATYPE);
  // Before execution the number of columns is unknown, so a position that is too high is then
  // caught by OCIStmtExecute.
  if (stmtp->result && (int)position > PQnfields(stmtp->result.get())) return fail(errhp, ORA_NOT_IN_SELECT_LIST);
  OCIDefine* d =
      new (std::nothrow) OCIDefine{position, valuep, value_sz, dty, static_cast<sb2*>(indp), rlenp, rcodep, rlen32p};
  if (d == nullptr) return fail(errhp, ORA_UNIMPLEMENTED, "out of memory");
  if (stmtp->defines.size() < position) stmtp->defines.resize(position);
  stmtp->defines[position - 1].reset(d);
  *defnp = d;
  return OCI_SUCCESS;
}

}  // namespace

extern "C" {

// Old binds, defines and rows are dropped before the new text is checked, so a failed prepare
// leaves the statement unprepared rather than on its former SQL. Bind and define pointers handed
// out earlier are dead after this call.
sword OCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const OraText* stmt, ub4 stmt_len, ub4 language, ub4) {
  if (!isHandle(stmtp, OCI_HTYPE_STMT)) return OCI_INVALID_HANDLE;
  clearError(errhp);
  stmtp->prepared = false;
  stmtp->binds.clear();
  stmtp->defines.clear();
  stmtp->result.reset();
  stmtp->executed = false;
  if (stmt == nullptr || stmt_len == 0) return fail(errhp, ORA_INVALID_SQL);
  if (language < 1 || language > 3) return fail(errhp, ORA_UNIMPLEMENTED, "syntax");
  stmtp->scanned = scanSql(reinterpret_cast<const char*>(stmt), stmt_len);
  stmtp->prepared = true;
  return OCI_SUCCESS;
}

// Keeps addresses, not values: the variable, its indicator and its length must stay alive until
// the statement has executed. The position is checked against the placeholders that scanSql
// counted, so prepare has to come first.
sword OCIBindByPos(OCIStmt* stmtp, OCIBind** bindp, OCIError* errhp, ub4 position, void* valuep, sb4 value_sz, ub2 dty,
                   void* indp, ub2* alenp, ub2*, ub4 maxarr_len, ub4*, ub4) {
  if (!isHandle(stmtp, OCI_HTYPE_STMT) || bindp == nullptr) return OCI_INVALID_HANDLE;
  clearError(errhp);
  if (!stmtp->prepared) return fail(errhp, ORA_NOT_PREPARED);
  if (position < 1 || position > stmtp->scanned.placeholders) return fail(errhp, ORA_BAD_VARIABLE);
  if (maxarr_len != 0) return fail(errhp, ORA_UNIMPLEMENTED, "array binds");
  if (!bindTypeKnown(dty, value_sz)) return fail(errhp, ORA_BAD_DATATYPE);
  OCIBind* b = new (std::nothrow) OCIBind{position, valuep, value_sz, dty, static_cast<sb2*>(indp), alenp};
  if (b == nullptr) return fail(errhp, ORA_UNIMPLEMENTED, "out of memory");
  if (stmtp->binds.size() < position) stmtp->binds.resize(position);
  stmtp->binds[position - 1].reset(b);
  *bindp = b;
  return OCI_SUCCESS;
}

sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnp, OCIError* errhp, ub4 position, void* valuep, sb4 value_sz,
                     ub2 dty, void* indp, ub2* rlenp, ub2* rcodep, ub4) {
  return defineByPos(stmtp, defnp, errhp, position, valuep, value_sz, dty, indp, rlenp, nullptr, rcodep);
}

sword OCIDefineByPos2(OCIStmt* stmtp, OCIDefine** defnp, OCIError* errhp, ub4 position, void* valuep, sb8 value_sz,
                      ub2 dty, void* indp, ub4* rlenp, ub2* rcodep, ub4) {
  // The descriptor holds a 32-bit size, so the range is checked before the cast. The handles are
  // tested first here to give the same answer as defineByPos would.
  if (value_sz < 0 || value_sz > 0x7FFFFFFF) {
    if (!isHandle(stmtp, OCI_HTYPE_STMT) || defnp == nullptr) return OCI_INVALID_HANDLE;
    return fail(errhp, ORA_BAD_DATATYPE);
  }
  return defineByPos(stmtp, defnp, errhp, position, valuep, (sb4)value_sz, dty, indp, nullptr, rlenp, rcodep);
}

// Clears the former cursor, turns binds into parameters, runs the statement, then either keeps the
// rows for fetching or notes the affected row count. For a query, iters 0 only opens the cursor
// and 1 also fetches the first row; other statements need exactly 1.
sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4, const OCISnapshot*,
                     OCISnapshot*, ub4 mode) {
  if (!isHandle(svchp, OCI_HTYPE_SVCCTX) || !isHandle(stmtp, OCI_HTYPE_STMT)) return OCI_INVALID_HANDLE;
  clearError(errhp);
  Session* s = svchp->session;
  if (s == nullptr) return fail(errhp, ORA_NOT_CONNECTED);
  if (!stmtp->prepared) return fail(errhp, ORA_NOT_PREPARED);
  stmtp->result.reset();
  stmtp->executed = false;
  stmtp->row = stmtp->maxRow = 0;
  stmtp->rowCount = 0;
  stmtp->scrollable = (mode & OCI_STMT_SCROLLABLE_READONLY) != 0;
  // COMMIT and ROLLBACK written as SQL go to the session's own calls. They return with executed
  // still false, so a fetch afterwards is refused.
  if (stmtp->scanned.commitWord) return s->commit(errhp);
  if (stmtp->scanned.rollbackWord) return s->rollback(errhp);
  if (iters > 1) return fail(errhp, ORA_UNIMPLEMENTED, "array execution");
  if (!stmtp->scanned.query && iters == 0) return fail(errhp, ORA_ZERO_ITERATIONS);

  std::vector<Param> params(stmtp->scanned.placeholders);
  // All parameters are built before the DDL commit and the run, so a missing bind or a bad value
  // fails with the open transaction untouched.
  for (ub4 i = 0; i < stmtp->scanned.placeholders; ++i) {
    if (i >= stmtp->binds.size() || !stmtp->binds[i]) return fail(errhp, ORA_NOT_ALL_BOUND);
    const sword rc = paramOf(*stmtp->binds[i], params[i], errhp);
    if (rc != OCI_SUCCESS) return rc;
  }
  if (stmtp->scanned.ddl) {
    // DDL ends the open transaction first, as in Oracle.
    const sword rc = s->commit(errhp);
    if (rc != OCI_SUCCESS) return rc;
  }
  const ScannedSql& sql = stmtp->scanned;
  // A query with FOR UPDATE counts as a write because its row locks last only as long as the
  // transaction.
  const TxnUse use = (sql.query && !sql.forUpdate) || sql.ddl ? TxnUse::Read : TxnUse::Write;
  PgResultPtr result;
  sword rc = s->run(stmtp->scanned.sql, params, 0, use, errhp, &result);
  if (rc != OCI_SUCCESS) return rc;
  stmtp->executed = true;
  if (stmtp->scanned.query) {
    stmtp->result = std::move(result);
    const int fields = PQnfields(stmtp->result.get());
    // Defines made before execution could not be checked against the real column count, so that
    // happens now.
    for (const auto& d : stmtp->defines)
      if (d && (int)d->position > fields) return fail(errhp, ORA_NOT_IN_SELECT_LIST);
    if (iters >= 1) {
      if (PQntuples(stmtp->result.get()) == 0) {
        setError(errhp, ORA_NO_DATA);
        return OCI_NO_DATA;
      }
      stmtp->row = stmtp->maxRow = 1;
      rc = fillDefines(stmtp, 0, errhp);
    }
  } else {
    // PQcmdTuples answers with decimal text, empty for commands that have no count; that gives 0.
    stmtp->rowCount = (ub4)std::strtoul(PQcmdTuples(result.get()), nullptr, 10);
  }
  // A cut column is only a warning, so it does not hold back the commit. If the commit fails, its
  // code replaces the statement's.
  if ((rc == OCI_SUCCESS || rc == OCI_SUCCESS_WITH_INFO) && (mode & OCI_COMMIT_ON_SUCCESS)) {
    const sword crc = s->commit(errhp);
    if (crc != OCI_SUCCESS) return crc;
  }
  return rc;
}

// Moves within the result that OCIStmtExecute stored. stmtp->row is the current row counted from
// 1; 0 means before the first row and n + 1 after the last. Going anywhere but forward needs a
// statement executed as scrollable.
sword OCIStmtFetch2(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 orientation, sb4 fetchOffset, ub4) {
  if (!isHandle(stmtp, OCI_HTYPE_STMT)) return OCI_INVALID_HANDLE;
  clearError(errhp);
  if (!stmtp->executed || !stmtp->scanned.query || !stmtp->result) return fail(errhp, ORA_FETCH_SEQUENCE);
  if (nrows == 0) {  // cancels the cursor
    stmtp->result.reset();
    stmtp->executed = false;
    return OCI_SUCCESS;
  }
  if (nrows > 1) return fail(errhp, ORA_UNIMPLEMENTED, "array fetch");
  const bool next = orientation == OCI_DEFAULT || orientation == OCI_FETCH_NEXT;
  if (!next && !stmtp->scrollable) return fail(errhp, ORA_BAD_FETCH);
  const int n = PQntuples(stmtp->result.get());
  long target;
  switch (orientation) {
    case OCI_DEFAULT:
    case OCI_FETCH_NEXT:
      target = (long)stmtp->row + 1;
      break;
    case OCI_FETCH_CURRENT:
      target = stmtp->row;
      break;
    case OCI_FETCH_FIRST:
      target = 1;
      break;
    case OCI_FETCH_LAST:
      target = n;
      break;
    case OCI_FETCH_PRIOR:
      target = (long)stmtp->row - 1;
      break;
    case OCI_FETCH_ABSOLUTE:
      target = fetchOffset;
      break;
    case OCI_FETCH_RELATIVE:
      target = (long)stmtp->row + fetchOffset;
      break;
    default:
      return fail(errhp, ORA_BAD_FETCH);
  }
  // With 5 rows, a next from row 5 parks the position at 6, however often it is repeated, and a
  // prior then gives row 5 again. An absolute 9 also parks at 6.
  if (target < 1 || target > n) {
    stmtp->row = target < 1 ? 0 : n + 1;
    setError(errhp, ORA_NO_DATA);
    return OCI_NO_DATA;
  }
  // The position moves before the copy, so a row whose conversion fails is passed over by the next
  // fetch.
  stmtp->row = (int)target;
  if (stmtp->row > stmtp->maxRow) stmtp->maxRow = stmtp->row;
  return fillDefines(stmtp, stmtp->row - 1, errhp);
}

}  // extern "C"
