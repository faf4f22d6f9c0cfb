/*
 * Reads named settings and writes log messages as they direct. A setting comes from the process
 * environment first and, only if that lacks it and a switch allows it, from a database table.
 * dbLog looks up its mode this way on every call, then writes to the given stream or inserts a
 * row. Both SQL statements share prepareWithText, and those paths need a connection that is logged
 * on.
 */
#include "georaster/db/CVDbSettings.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "georaster/db/CVOCIStatement.h"

namespace Corvane {

namespace {

constexpr sb4 ORA_TABLE_MISSING = 942;
constexpr sb4 ORA_NULL_VALUE = 1405;

sb4 firstErrorCode(OCIError* err) {
  sb4 code = 0;
  OCIErrorGet(err, 1, nullptr, &code, nullptr, 0, OCI_HTYPE_ERROR);
  return code;
}

// Prepares sql on a new statement handle and binds text as its one value.
CV_STATUS prepareWithText(CVOCIConnection& cnx, OCIStmt** stmt, const std::string* sql, const char* text) {
  // The handle is allocated before anything else can fail, so the caller must free *stmt even when
  // a later step returns an error.
  if (OCIHandleAlloc(cnx.getEnvH(), reinterpret_cast<void**>(stmt), OCI_HTYPE_STMT, 0, nullptr) != OCI_SUCCESS)
    return CV_OCI_HANDLE_ALLOC;
  if (sql == nullptr) return CV_OUT_OF_MEMORY;
  if (OCIStmtPrepare(*stmt, cnx.getErrorH(), reinterpret_cast<const OraText*>(sql->c_str()), (ub4)sql->size(),
                     OCI_NTV_SYNTAX, OCI_DEFAULT) != OCI_SUCCESS)
    return CV_OCI_PREPARE;
  OCIBind* bind = nullptr;
  if (OCIBindByPos(*stmt, &bind, cnx.getErrorH(), 1, const_cast<char*>(text), (sb4)std::strlen(text), SQLT_CHR, nullptr,
                   nullptr, nullptr, 0, nullptr, OCI_DEFAULT) != OCI_SUCCESS)
    return CV_OCI_BIND;
  return CV_OK;
}

// Turns a failed allocation into null, which prepareWithText reports as CV_OUT_OF_MEMORY.
std::string* newText(std::string (*make)(const CVSqlDialect&)) {
  try {
    return new std::string(make(backendDialect()));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The table lookup; the buffer receives the value, *found tells whether
// there was one.
CV_STATUS lookUpTable(CVOCIConnection& cnx, const char* name, char* buffer, bool* found) {
  *found = false;
  OCIStmt* stmt = nullptr;
  std::unique_ptr<std::string> sql(newText(&makeSelectSettingSQL));
  CV_STATUS status = prepareWithText(cnx, &stmt, sql.get(), name);
  // Takes over the handle before the status check, so the early returns free it too.
  CVOCIHandle freeStmt(stmt, OCI_HTYPE_STMT);
  if (status != CV_OK) return status;
  // One byte of the buffer is kept for the terminator, so a value of the
  // full size ends inside it.
  ub2 length = 0;
  OCIDefine* define = nullptr;
  if (OCIDefineByPos(stmt, &define, cnx.getErrorH(), 1, buffer, (sb4)(CV_DB_SETTING_SIZE - 1), SQLT_CHR, nullptr,
                     &length, nullptr, OCI_DEFAULT) != OCI_SUCCESS)
    return CV_OCI_DEFINE;
  // The count of 1 makes the execute fetch the first row as well, which is why the define has to
  // come before it.
  const sword rc = OCIStmtExecute(cnx.getSvcCtxH(), stmt, cnx.getErrorH(), 1, 0, nullptr, nullptr, OCI_DEFAULT);
  if (rc == OCI_NO_DATA) return CV_OK;
  if (rc == OCI_SUCCESS || rc == OCI_SUCCESS_WITH_INFO) {  // with info: cut to 1023 characters
    // OCI writes no terminator for SQLT_CHR; a 5-character value gives length 5 and a zero at
    // buffer[5].
    buffer[length < CV_DB_SETTING_SIZE ? length : CV_DB_SETTING_SIZE - 1] = 0;
    *found = true;
    return CV_OK;
  }
  const sb4 code = firstErrorCode(cnx.getErrorH());
  // A missing table or a NULL value counts as "not set", not as an error.
  if (code == ORA_TABLE_MISSING || code == ORA_NULL_VALUE) return CV_OK;
  return CV_OCI_EXECUTE;
}

}  // namespace

std::string makeSelectSettingSQL(const CVSqlDialect&) {
  return "SELECT value FROM corvane_environment WHERE variable = :1";
}

std::string makeInsertLogSQL(const CVSqlDialect&) { return "INSERT INTO dborvix_log (message) VALUES (:1)"; }

// CV_OK does not mean a value was found: *value is written only when there is one, so callers set
// it to null first. A returned buffer is theirs to release with free.
CV_STATUS getDbSetting(CVOCIConnection& cnx, const char* name, char** value) {
  if (name == nullptr || value == nullptr) return CV_UTIL_NULL_POINTER;
  char* buffer = static_cast<char*>(std::malloc(CV_DB_SETTING_SIZE));
  if (buffer == nullptr) return CV_OUT_OF_MEMORY;
  const char* fromEnvironment = std::getenv(name);
  if (fromEnvironment != nullptr) {
    std::strncpy(buffer, fromEnvironment, CV_DB_SETTING_SIZE - 1);
    // strncpy leaves no terminator when it cuts a long value.
    buffer[CV_DB_SETTING_SIZE - 1] = 0;
    *value = buffer;
    return CV_OK;
  }
  const char* check = std::getenv("DBORVIX_CHECK_DB_FOR_CONFIG");
  // The comparison is exact: "true" or "1" leaves the table unread.
  if (check == nullptr || std::strcmp(check, "TRUE") != 0) {
    std::free(buffer);
    return CV_OK;
  }
  bool found = false;
  const CV_STATUS status = lookUpTable(cnx, name, buffer, &found);
  if (status == CV_OK && found)
    *value = buffer;
  else
    std::free(buffer);
  return status;
}

CV_STATUS dbLog(CVOCIConnection& cnx, FILE* stream, const char* format, ...) {
  char* mode = nullptr;
  CV_STATUS status = getDbSetting(cnx, "DBORVIX_LOGGING", &mode);
  if (status != CV_OK || mode == nullptr) return status;
  char message[CV_DB_SETTING_SIZE] = {};
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
  }
  // Modes other than FILE and TABLE write nothing and still return CV_OK.
  if (std::strcmp(mode, "FILE") == 0) {
    if (stream != nullptr) std::fprintf(stream, "%s\n", message);
  } else if (std::strcmp(mode, "TABLE") == 0) {
    OCIStmt* stmt = nullptr;
    std::unique_ptr<std::string> sql(newText(&makeInsertLogSQL));
    status = prepareWithText(cnx, &stmt, sql.get(), message);
    CVOCIHandle freeStmt(stmt, OCI_HTYPE_STMT);
    if (status == CV_OK &&
        OCIStmtExecute(cnx.getSvcCtxH(), stmt, cnx.getErrorH(), 1, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS)
      status = firstErrorCode(cnx.getErrorH()) == ORA_TABLE_MISSING ? (CV_STATUS)CV_OK : (CV_STATUS)CV_OCI_EXECUTE;
  }
  std::free(mode);
  return status;
}

}  // namespace Corvane
