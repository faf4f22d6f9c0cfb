// One Oracle statement on a logged-on CVOCIConnection: prepare a SQL text,
// bind the caller's values to its placeholders by position, define up to
// nine output variables by position, execute and fetch row by row.
//
// Calling order: construct, initialize, setSQL, bindVar once per
// placeholder in order, execute and defineVar (either order: a query
// executed with iteration count 0 may be defined afterwards), fetch until
// it answers 53347, destruction. Every value from outside the program
// (names, identifiers, texts a user typed) reaches a statement through
// bindVar, never pasted into the SQL text.
//
// Character results (SQLT_CHR) are terminated in place after each execute
// and fetch: a zero byte goes at the returned length, so a character buffer
// must hold one byte more than the size given to defineVar. A value longer
// than its defined size makes fetch answer 53344. Lengths are 32-bit, so a
// value of any defined size (the 65,536-byte metadata documents) is read
// whole.
//
// m_iters and m_scroll are plain members a caller sets before execute (the
// browse queries run as scrollable cursors). A failure leaves the statement
// usable; the handle lives until destruction.
#pragma once

#include <new>
#include <string>

#include "georaster/db/CVOCIConnection.h"

namespace Corvane {

// Frees any Oracle handle when it goes out of scope (without testing it).
class CVOCIHandle {
 public:
  CVOCIHandle(void* handle, ub4 type) : m_handle(handle), m_type(type) {}
  ~CVOCIHandle() { OCIHandleFree(m_handle, m_type); }
  CVOCIHandle(const CVOCIHandle&) = delete;
  CVOCIHandle& operator=(const CVOCIHandle&) = delete;
  void* get() const { return m_handle; }

 private:
  void* m_handle;
  ub4 m_type;
};

class CVOCIStatement {
 public:
  static constexpr uint32_t MAX_DEFINES = 9;

  explicit CVOCIStatement(CVOCIConnection& cnx);
  ~CVOCIStatement();
  CVOCIStatement(const CVOCIStatement&) = delete;
  CVOCIStatement& operator=(const CVOCIStatement&) = delete;

  CV_STATUS initialize();             // 53322
  CV_STATUS setSQL(const char* sql);  // 4, 53323
  // The buffer must stay valid until execute has run; so must the
  // indicator, when given (-1 binds SQL NULL). 4, 53320.
  CV_STATUS bindVar(const void* value, int32_t size, uint16_t type, int16_t* indicator = nullptr);
  // 4, 53315 (also for a tenth variable); a failure keeps the position.
  CV_STATUS defineVar(void* value, int32_t size, uint16_t type);
  CV_STATUS execute();  // 4, 53318
  // OCI_FETCH_NEXT, and on a scrollable cursor OCI_FETCH_FIRST and
  // OCI_FETCH_LAST. 4, 53347 (no more rows, not logged), 53344.
  CV_STATUS fetch(uint16_t orientation = OCI_FETCH_NEXT);
  CV_STATUS cinchDefineVars();  // always 0
  // OCI_ATTR_ROW_COUNT of the statement: for a query the highest row
  // fetched so far (after OCI_FETCH_LAST on a scrollable cursor, its row
  // count), for DML the rows it changed. 4, 53316.
  CV_STATUS getRowCount(uint32_t& count);
  // OCI_ATTR_PREFETCH_ROWS, then OCI_ATTR_PREFETCH_MEMORY (bytes). 4, 53345.
  CV_STATUS setPrefetch(uint32_t rows, uint32_t memory);

  void setLogWriter(CVIOLogWriterInf* writer) { m_logWriter = writer; }
  OCIStmt* getStmtH() const { return m_pstm; }
  uint32_t bindCount() const { return m_bindpos; }
  uint32_t defineCount() const { return m_defpos; }
  // What the last fetch left in an output position: the null indicator
  // (-1 for NULL, the full length when cut) and the returned length.
  int16_t indicator(uint32_t position) const { return position < MAX_DEFINES ? m_defind[position] : 0; }
  uint32_t returnedLength(uint32_t position) const { return position < MAX_DEFINES ? m_deflen[position] : 0; }

  uint32_t m_iters = 0;   // iteration count passed to execution
  bool m_scroll = false;  // execute as a scrollable read-only cursor

 private:
  CVOCIConnection& m_cnx;
  OCIStmt* m_pstm = nullptr;
  uint32_t m_bindpos = 0;
  uint32_t m_defpos = 0;
  OCIDefine* m_define[MAX_DEFINES] = {};
  int16_t m_defind[MAX_DEFINES] = {};
  uint32_t m_deflen[MAX_DEFINES] = {};  // 32-bit: values may exceed 65535 bytes
  uint16_t m_deftype[MAX_DEFINES] = {};
  void* m_defval[MAX_DEFINES] = {};
  CVIOLogWriterInf* m_logWriter = nullptr;
};

// A statement ready for its binds: initialised with the log writer, then
// the text make() builds prepared. 53322, 53323, 8 when the text cannot be
// made.
template <class MakeSql>
CV_STATUS prepareStatement(CVOCIStatement& statement, CVIOLogWriterInf* writer, MakeSql&& make) {
  statement.setLogWriter(writer);
  CV_STATUS s = statement.initialize();
  if (s != CV_OK) return s;
  std::string sql;
  try {
    sql = make();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  return statement.setSQL(sql.c_str());
}

}  // namespace Corvane
