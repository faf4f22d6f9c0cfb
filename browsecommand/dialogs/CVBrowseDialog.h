// The browse dialog of the browse command: after the login, it lists the
// tables that have GeoRaster columns (with their owners), the GeoRaster
// columns of the chosen table and the GeoRaster objects of the chosen
// column compressed with one of the system's types, and lets the user pick
// any number of objects and two options. Choosing another table refills
// the columns and, through the first column, the objects; choosing another
// column refills the objects. OK is available exactly while at least one
// object is selected.
//
// OK stores the selected objects, in list order (raster data table, then
// raster id), with their 64-bit raster ids, and the two options in the
// browse state; when that cannot be done the dialog stays open and nothing
// is stored. Cancel keeps the earlier selection and options. "Prompt for
// password before opening images" starts checked, so that no password is
// written into the reference-list files unless the user asks for that;
// "Write (overwrite) Aux file" starts checked.
//
// The lists are filled by the catalogue queries (CVBrowseCatalogue.h) on
// the caller's logged-on connection. Their statuses are not shown: a list
// whose query fails keeps what was listed before the failure, and the lists
// that depend on it are emptied, so no list ever shows the objects of
// another table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "browsecommand/catalogue/CVBrowseCatalogue.h"
#include "browsecommand/dialogs/CVBrowseGeometry.h"
#include "browsecommand/dialogs/CVBrowseState.h"
#include "browsecommand/dialogs/CVDialogModel.h"
#include "foundation/support/CVStatus.h"

namespace Corvane {

class CVOCIConnection;

enum : int {
  IDD_BROWSE_OBJECTS = 103,
  IDC_BROWSE_ASK_PASSWORD = 1004,
  IDC_BROWSE_WRITE_AUX = 1005,
  IDC_BROWSE_TABLES = 1008,
  IDC_BROWSE_COLUMNS = 1009,
  IDC_BROWSE_OBJECTS = 1010,
  IDC_BROWSE_TABLES_LABEL = 1011,
  IDC_BROWSE_COLUMNS_LABEL = 1012,
  IDC_BROWSE_OBJECTS_LABEL = 1013,
};

class CVBrowseDialog : public CVDialogModel {
 public:
  CVBrowseDialog(BrowseState& state, CVOCIConnection& cnx, HINSTANCE module);

  bool onInit() override;
  void onCommand(int id) override;
  void onSelChange(int id) override;
  void onItemChanged(int id) override;
  void onSize(int width, int height) override;
  void onSizing(int edge, CVDlgRect& window) override;

  // The three fill operations (each also fills the lists that depend on
  // its own): 0, 8, or the failing query's status.
  CV_STATUS fillTableList();
  CV_STATUS fillColumnList();
  CV_STATUS fillObjectList();

  // The table behind each entry of the table list.
  const std::vector<CVBrowseTable>& tables() const { return m_tables; }
  CVBrowseLayout layout() const;

 private:
  void setLayout(const CVBrowseLayout& l);
  void updateOk();

  BrowseState& m_state;
  CVOCIConnection& m_cnx;
  HINSTANCE m_module;
  std::vector<CVBrowseTable> m_tables;
};

// One row of the object list at position: the raster data table as the
// item text, the raster id in decimal, the object's name. 0, or 8.
CV_STATUS addObjectRow(CVDlgListView& list, size_t position, const char* rasterDataTable, int64_t rasterId,
                       const char* name);

// Shows the browse dialog (runModal): IDOK, IDCANCEL, or -1 when it cannot
// be shown.
INT_PTR runBrowseDialog(BrowseState& state, CVOCIConnection& cnx, HINSTANCE module, HWND owner);

}  // namespace Corvane
