// Oracle's error numbers and texts, and the numbers of the server's errors.
#include <cstring>

#include "platform/oci/ociimpl.h"

namespace cvoci {

// Translates server errors into Oracle codes and supplies the texts that go with them. oraCodeFor
// turns a failed PostgreSQL result into an Oracle code, mainly by its SQLSTATE, and oraText gives
// the wording that setError puts behind the ORA- number. Both have a fallback, so an unlisted
// input still yields a code or a text. Neither changes any shared state, and the strings are
// literals that callers must not free.
const char* oraText(sb4 code) {
  switch (code) {
    case ORA_UNIQUE:
      return "unique constraint violated";
    case ORA_INVALID_SQL:
      return "invalid SQL statement";
    case ORA_INVALID_IDENTIFIER:
      return "invalid identifier";
    case ORA_NO_TABLE:
      return "table or view does not exist";
    case ORA_NAME_USED:
      return "name is already used by an existing object";
    case ORA_FETCH_SEQUENCE:
      return "fetch out of sequence";
    case ORA_NULL_PASSWORD:
      return "null password given; logon denied";
    case ORA_NOT_IN_SELECT_LIST:
      return "variable not in select list";
    case ORA_NOT_ALL_BOUND:
      return "not all variables bound";
    case ORA_CANCELLED:
      return "user requested cancel of current operation";
    case ORA_BAD_LOGIN:
      return "invalid username/password; logon denied";
    case ORA_PRIVILEGES:
      return "insufficient privileges";
    case ORA_BAD_VARIABLE:
      return "illegal variable name/number";
    case ORA_NULL_INSERT:
      return "cannot insert NULL";
    case ORA_NO_DATA:
      return "no data found";
    case ORA_NULL_FETCHED:
      return "fetched column value is NULL";
    case ORA_TRUNCATED:
      return "fetched column value was truncated";
    case ORA_INT_OVERFLOW:
      return "converting column overflows integer datatype";
    case ORA_INVALID_NUMBER:
      return "invalid number";
    case ORA_UNIMPLEMENTED:
      return "unimplemented feature";
    case ORA_EOF_CHANNEL:
      return "end-of-file on communication channel";
    case ORA_NOT_CONNECTED:
      return "not connected to ORACLE";
    case ORA_BAD_DATATYPE:
      return "unsupported network datatype or representation";
    case ORA_CANNOT_RESOLVE:
      return "TNS:could not resolve the connect identifier specified";
    case ORA_NO_SERVICE:
      return "TNS:listener does not currently know of service requested in connect descriptor";
    case ORA_NO_LISTENER:
      return "TNS:no listener";
    case ORA_NO_HOST:
      return "Connect failed because target host or object does not exist";
    case ORA_TOO_LARGE:
      return "value too large for column";
    // The text for server errors that have no row of their own in oraCodeFor.
    case ORA_APPLICATION:
      return "error raised by the database";
    // Serves both SQLSTATE 22003 and a BLOB length that does not fit a ub4.
    case ORA_NUMBER_OVERFLOW:
      return "overflow error";
    case ORA_BAD_LOCATOR:
      return "invalid LOB locator specified";
    case ORA_LOB_BUFFERING:
      return "cannot perform operation with LOB buffering enabled";
    case ORA_LOB_NOT_OPEN:
      return "cannot perform operation on an unopened file or LOB";
    case ORA_LOB_ALREADY_OPEN:
      return "LOB already opened in the same transaction";
    case ORA_LOB_READ_ONLY:
      return "cannot update a LOB opened in read-only mode";
    case ORA_TRIM_LENGTH:
      return "specified trim length is greater than current LOB value's length";
    case ORA_BAD_ATTRIBUTE:
      return "illegal attribute type";
    case ORA_ZERO_ITERATIONS:
      return "zero iteration count";
    case ORA_NOT_PREPARED:
      return "statement handle not prepared";
    case ORA_BAD_FETCH:
      return "invalid fetch operation under the current cursor mode";
    case ORA_BAD_LOB_ARGUMENT:
      return "illegal parameter value in OCI lob function";
    // A code missing above still gives a non-null string, which setError needs for its
    // concatenation.
    default:
      return "unexpected error";
  }
}

sb4 oraCodeFor(const PGresult* result) {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  // Without a result or a SQLSTATE there is no server error report to translate, so the connection
  // is reported as lost.
  if (state == nullptr) return ORA_EOF_CHANNEL;
  const char* message = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  // 42704 is PostgreSQL's undefined_object and covers many kinds of object, so the first 12
  // characters of the message decide whether a large object is meant. Other errors with this state
  // fall through and end as ORA_APPLICATION.
  if (std::strcmp(state, "42704") == 0 && message && std::strncmp(message, "large object", 12) == 0)
    return ORA_BAD_LOCATOR;
  // Several states may share an Oracle code, as 42703 and 42883 do. A code added here should also
  // have a case in oraText.
  static const struct {
    const char* state;
    sb4 code;
  } table[] = {
      {"42P01", ORA_NO_TABLE},            // undefined_table
      {"3F000", ORA_NO_TABLE},            // invalid_schema_name
      {"42703", ORA_INVALID_IDENTIFIER},  // undefined_column
      {"42883", ORA_INVALID_IDENTIFIER},  // undefined_function
      {"42601", ORA_INVALID_SQL},         // syntax_error
      {"42P07", ORA_NAME_USED},           // duplicate_table
      {"23505", ORA_UNIQUE},              // unique_violation
      {"23502", ORA_NULL_INSERT},         // not_null_violation
      {"42501", ORA_PRIVILEGES},          // insufficient_privilege
      {"22P02", ORA_INVALID_NUMBER},      // invalid_text_representation
      {"22001", ORA_TOO_LARGE},           // string_data_right_truncation
      {"22003", ORA_NUMBER_OVERFLOW},     // numeric_value_out_of_range
      {"57014", ORA_CANCELLED},           // query_canceled
      {"08006", ORA_EOF_CHANNEL},         // connection_failure
      {"57P01", ORA_EOF_CHANNEL},         // admin_shutdown
  };
  // The five characters must match as a whole, not just the class in the first two: 23505 becomes
  // ORA_UNIQUE, while 23503 has no row and becomes ORA_APPLICATION.
  for (const auto& row : table)
    if (std::strcmp(row.state, state) == 0) return row.code;
  return ORA_APPLICATION;
}

}  // namespace cvoci
