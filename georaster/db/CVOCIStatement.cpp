/*
 * Wraps one Oracle statement handle from preparation to the last fetched row. bindVar and
 * defineVar hand the caller's buffers to Oracle by position, and Oracle reads or fills them during
 * execute and fetch, after which cinchDefineVars terminates the character results. The position
 * counters only grow and setSQL leaves them as they are. Handles and error reporting come from the
 * connection, which must outlive the statement.
 */
#include "georaster/db/CVOCIStatement.h"

#include <cstring>

#include "georaster/db/CVOCILog.h"

namespace Corvane {

CVOCIStatement::CVOCIStatement(CVOCIConnection& cnx) : m_cnx(cnx) {}

CVOCIStatement::~CVOCIStatement() {
  if (m_pstm != nullptr) OCIHandleFree(m_pstm, OCI_HTYPE_STMT);  // the define handles go with it
}

CV_STATUS CVOCIStatement::initialize() {
  // OCIHandleAlloc does not report through an error handle, so none is passed for the log.
  if (CV_OCI_CALL(m_logWriter, nullptr,
                  OCIHandleAlloc(m_cnx.getEnvH(), reinterpret_cast<void**>(&m_pstm), OCI_HTYPE_STMT, 0, nullptr)) !=
      OCI_SUCCESS) {
    m_pstm = nullptr;
    return CV_OCI_HANDLE_ALLOC;
  }
  return CV_OK;
}

CV_STATUS CVOCIStatement::setSQL(const char* sql) {
  if (m_pstm == nullptr) {
    logOCIOrder(m_logWriter, "sql being set without a statement handle", "m_pstm");
    return CV_OCI_ORDER;
  }
  const ub4 length = sql ? (ub4)std::strlen(sql) : 0;
  if (CV_OCI_CALL(m_logWriter, m_cnx.getErrorH(),
                  OCIStmtPrepare(m_pstm, m_cnx.getErrorH(), reinterpret_cast<const OraText*>(sql), length,
                                 OCI_NTV_SYNTAX, OCI_DEFAULT)) != OCI_SUCCESS)
    return CV_OCI_PREPARE;
  return CV_OK;
}

CV_STATUS CVOCIStatement::defineVar(void* value, int32_t size, uint16_t type) {
  if (m_pstm == nullptr) {
    logOCIOrder(m_logWriter, "variable being defined without a statement handle", "m_pstm");
    return CV_OCI_ORDER;
  }
  if (m_defpos >= MAX_DEFINES) {
    // The tables hold nine positions; a tenth would be written past them.
    logOCIOrder(m_logWriter, "variable being defined beyond the nine output positions", "m_defpos < 9");
    return CV_OCI_DEFINE;
  }
  // Slots count from 0 and Oracle's positions from 1: the third call uses slot 2 and defines
  // position 3. Oracle keeps the addresses of the slot's indicator and length and writes to them
  // on later fetches, so these arrays must stay in place as long as the statement.
  const uint32_t slot = m_defpos;
  m_deftype[slot] = type;
  m_defval[slot] = value;
  if (CV_OCI_CALL(m_logWriter, m_cnx.getErrorH(),
                  OCIDefineByPos2(m_pstm, &m_define[slot], m_cnx.getErrorH(), slot + 1, value, size, type,
                                  &m_defind[slot], &m_deflen[slot], nullptr, OCI_DEFAULT)) != OCI_SUCCESS) {
    // Clearing the type and the value also keeps cinchDefineVars from writing into a buffer that
    // Oracle did not accept.
    m_deftype[slot] = 0;  // the slot is reused by the next define
    m_defval[slot] = nullptr;
    return CV_OCI_DEFINE;
  }
  ++m_defpos;
  return CV_OK;
}

CV_STATUS CVOCIStatement::bindVar(const void* value, int32_t size, uint16_t type, int16_t* indicator) {
  if (m_pstm == nullptr) {
    logOCIOrder(m_logWriter, "variable being bound without a statement handle", "m_pstm");
    return CV_OCI_ORDER;
  }
  // The bind handle belongs to the statement and is freed with it, so the pointer need not be
  // kept.
  OCIBind* bind = nullptr;
  if (CV_OCI_CALL(m_logWriter, m_cnx.getErrorH(),
                  OCIBindByPos(m_pstm, &bind, m_cnx.getErrorH(), m_bindpos + 1, const_cast<void*>(value), size, type,
                               indicator, nullptr, nullptr, 0, nullptr, OCI_DEFAULT)) != OCI_SUCCESS)
    return CV_OCI_BIND;
  // Counted only after success, so a failed bind can be repeated for the same placeholder.
  ++m_bindpos;
  return CV_OK;
}

// Writes the zero byte at the returned length: for "TRUE", length 4, it goes to index 4. A value
// that fills its defined size puts it one past that size, which is why the buffer needs the extra
// byte. Lengths start at 0, so a character buffer defined before the first execute becomes an
// empty string if no row is fetched.
CV_STATUS CVOCIStatement::cinchDefineVars() {
  for (uint32_t i = 0; i < MAX_DEFINES; ++i)
    if (m_deftype[i] == SQLT_CHR && m_defval[i] != nullptr) static_cast<char*>(m_defval[i])[m_deflen[i]] = 0;
  return CV_OK;
}

CV_STATUS CVOCIStatement::execute() {
  if (m_pstm == nullptr) {
    logOCIOrder(m_logWriter, "statement executed without a statement handle", "m_pstm");
    return CV_OCI_ORDER;
  }
  // A query with m_iters 0 runs without fetching a row, which lets defineVar follow; for other
  // statements m_iters is how many times they run.
  if (CV_OCI_CALL(m_logWriter, m_cnx.getErrorH(),
                  OCIStmtExecute(m_cnx.getSvcCtxH(), m_pstm, m_cnx.getErrorH(), m_iters, 0, nullptr, nullptr,
                                 m_scroll ? OCI_STMT_SCROLLABLE_READONLY : OCI_DEFAULT)) != OCI_SUCCESS)
    return CV_OCI_EXECUTE;
  return cinchDefineVars();
}

CV_STATUS CVOCIStatement::fetch(uint16_t orientation) {
  if (m_pstm == nullptr) {
    logOCIOrder(m_logWriter, "fetch attempted without a statement handle", "m_pstm");
    return CV_OCI_ORDER;
  }
  // Called without CV_OCI_CALL, which would log the normal end of the rows as an error.
  const sword result = OCIStmtFetch2(m_pstm, m_cnx.getErrorH(), 1, orientation, 0, OCI_DEFAULT);
  if (result == OCI_NO_DATA) return CV_OCI_NO_MORE_DATA;
  if (result != OCI_SUCCESS) {
    logOCICall(m_logWriter, m_cnx.getErrorH(), "OCIStmtFetch2()", logSourceName(__FILE__), __LINE__);
    return CV_OCI_FETCH;
  }
  return cinchDefineVars();
}

CV_STATUS CVOCIStatement::getRowCount(uint32_t& count) {
  if (m_pstm == nullptr) {
    logOCIOrder(m_logWriter, "no rows to count without a statement handle", "m_pstm");
    return CV_OCI_ORDER;
  }
  ub4 rows = 0;
  if (CV_OCI_CALL(m_logWriter, m_cnx.getErrorH(),
                  OCIAttrGet(m_pstm, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, m_cnx.getErrorH())) !=
      OCI_SUCCESS)
    return CV_OCI_ATTR_GET;
  // Assigned only on success, so the caller's count keeps its old value after a failure.
  count = rows;
  return CV_OK;
}

CV_STATUS CVOCIStatement::setPrefetch(uint32_t rows, uint32_t memory) {
  if (m_pstm == nullptr) {
    logOCIOrder(m_logWriter, "prefetch being set without a statement handle", "m_pstm");
    return CV_OCI_ORDER;
  }
  ub4 value = rows;
  if (CV_OCI_CALL(m_logWriter, m_cnx.getErrorH(),
                  OCIAttrSet(m_pstm, OCI_HTYPE_STMT, &value, 0, OCI_ATTR_PREFETCH_ROWS, m_cnx.getErrorH())) !=
      OCI_SUCCESS)
    return CV_OCI_ATTR_SET;
  // If this second setting fails, the row limit set above stays in force.
  value = memory;
  if (CV_OCI_CALL(m_logWriter, m_cnx.getErrorH(),
                  OCIAttrSet(m_pstm, OCI_HTYPE_STMT, &value, 0, OCI_ATTR_PREFETCH_MEMORY, m_cnx.getErrorH())) !=
      OCI_SUCCESS)
    return CV_OCI_ATTR_SET;
  return CV_OK;
}

}  // namespace Corvane
