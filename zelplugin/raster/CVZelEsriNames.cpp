/*
 * Translates numeric projection, datum and ellipsoid codes into Esri names, and operation codes
 * into method codes, by binary search in constant tables. An operation takes two steps:
 * zelMethodOfOperation gives the method whose name zelEsriProjectionName then finds. Each table
 * must stay in ascending order of its code, or existing rows are missed.
 */
#include "zelplugin/raster/CVZelEsriNames.h"

#include <algorithm>

namespace Corvane {

namespace {

// The row of a table sorted by its first field whose code is code, or null.
template <class Row, class Code>
const Row* findRow(const Row* rows, size_t count, Code Row::*field, int32_t code) {
  const Row* end = rows + count;
  // lower_bound stops at the first row whose code is not below the one sought, so an absent code
  // lands on its successor or on the end: with rows 3 and 7, a search for 5 stops at 7. The test
  // below turns both cases into null.
  const Row* at = std::lower_bound(rows, end, code, [field](const Row& r, int32_t c) { return r.*field < c; });
  return at != end && at->*field == code ? at : nullptr;
}

}  // namespace

int32_t zelMethodOfOperation(int32_t operation) {
  const ZelOperationMethod* row =
      findRow(kZelOperationMethods, kZelOperationMethodCount, &ZelOperationMethod::operation, operation);
  // 0 stands for an operation that is not in the table.
  return row ? row->method : 0;
}

const char* zelEsriProjectionName(int32_t method) {
  const ZelMethodName* row = findRow(kZelMethodNames, kZelMethodNameCount, &ZelMethodName::method, method);
  return row ? row->esriName : nullptr;
}

const char* zelEsriDatumName(int32_t datum) {
  const ZelDatumName* row = findRow(kZelDatumNames, kZelDatumNameCount, &ZelDatumName::datum, datum);
  return row ? row->esriName : nullptr;
}

const ZelSpheroidName* zelEsriSpheroid(int32_t ellipsoid) {
  return findRow(kZelSpheroidNames, kZelSpheroidNameCount, &ZelSpheroidName::ellipsoid, ellipsoid);
}

}  // namespace Corvane
