// The system's message catalogue: the English text of every status code that
// the libraries report, in one table, shown to users by the browse command's
// error boxes (CVStatusBoxes.h) with the code in brackets.
//
// The table keeps its rows in their fixed order, each library's block with
// two marker rows that name the library. A lookup takes the first row with
// the code, so 55000 and 50000, which occur twice, read as their block's
// "base" row. Some rows carry no text: codes whose text is not known (the
// gaps, marked in the table); they read, as codes outside the table do, as
// "unknown status".
//
// A few texts hold placeholders (%s, %d, %u, %f and %F, the last a file
// path). getStatusMessage gives them as they stand; formatStatusMessage,
// which makes what a user sees, always fills them: with the values given,
// else with "(unknown)", so a raw "%s" never reaches a box.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/support/CVStatus.h"

namespace Corvane {

// Statuses of the browse command (55000 to 55005).
enum : CV_STATUS {
  CV_BROWSE_BASE = 55000,
  CV_BROWSE_CANCELLED = 55001,          // "Operation was cancelled."
  CV_BROWSE_ARCOBJECT = 55002,          // "An ArcObject failed or could not be found."
  CV_BROWSE_LAYER_NOT_CREATED = 55003,  // "Layer could not be created."
  CV_BROWSE_LAYER_NOT_ADDED = 55004,    // "Layer could not be added to the map."
  CV_BROWSE_NO_WINDOW = 55005,          // "Could not find the application window."
};

struct CVStatusRow {
  CV_STATUS code;
  const char* text;  // null: the code's text is not known (a gap)
};

// The rows in table order, and their count.
const CVStatusRow* statusCatalogueRows();
int32_t statusCatalogueCount();

// The text of the first row with the code; "unknown status" for a code
// without one. Constant text, placeholders unfilled.
const char* getStatusMessage(CV_STATUS code);

// getStatusMessage's text, its placeholders filled in order with values
// (missing ones with "(unknown)"), then " [code]" ("Layer could not be
// created. [55003]"). The text lies in a 4096-byte buffer of the calling
// thread, valid until that thread's next call.
const char* formatStatusMessage(CV_STATUS code, const char* const* values = nullptr, size_t count = 0);

// The codes whose box shows Oracle's own message when the connection has a
// pending Oracle error: 53303-53306, 53309-53328, 53336-53340, 53342-53346
// and 55003.
bool statusShowsOracleMessage(CV_STATUS code);

}  // namespace Corvane
