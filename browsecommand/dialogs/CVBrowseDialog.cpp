/*
 * Lets the user narrow down from table to column to raster objects, and hands the picked objects
 * to a state record owned by the caller. The three fill methods form a chain: each empties its own
 * list, runs its query and then calls the next, so starting at any level refreshes everything
 * below it. The chosen index of the table list is also the index into m_tables, which is why the
 * two are filled in step. Selection changes reach updateOk, and OK copies the selected rows into
 * the state before the dialog ends.
 */
#include "browsecommand/dialogs/CVBrowseDialog.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "browsecommand/dialogs/CVBrowseResources.h"

namespace Corvane {

// The order of the add calls matters beyond tabbing: when the dialog is shown as a text prompt, a
// static control becomes the label of the edit, drop-down list or list view added right after it.
// Keep each label directly before its list.
CVBrowseDialog::CVBrowseDialog(BrowseState& state, CVOCIConnection& cnx, HINSTANCE module)
    : CVDialogModel(IDD_BROWSE_OBJECTS, std::string(), 186, 228), m_state(state), m_cnx(cnx), m_module(module) {
  // Template 103, in tab order (dialog units).
  add(new CVDlgStatic(IDC_BROWSE_TABLES_LABEL, CVDlgRect::of(7, 7, 162, 8)));
  add(new CVDlgComboBox(IDC_BROWSE_TABLES, CVDlgRect::of(7, 17, 172, 120)));
  add(new CVDlgStatic(IDC_BROWSE_COLUMNS_LABEL, CVDlgRect::of(7, 36, 162, 8)));
  add(new CVDlgComboBox(IDC_BROWSE_COLUMNS, CVDlgRect::of(4, 46, 172, 120)));
  add(new CVDlgStatic(IDC_BROWSE_OBJECTS_LABEL, CVDlgRect::of(7, 65, 162, 8)));
  add(new CVDlgListView(IDC_BROWSE_OBJECTS, CVDlgRect::of(7, 75, 172, 101)));
  add(new CVDlgCheckBox(IDC_BROWSE_ASK_PASSWORD, CVDlgRect::of(7, 182, 172, 10)));
  add(new CVDlgCheckBox(IDC_BROWSE_WRITE_AUX, CVDlgRect::of(7, 195, 172, 10)));
  add(new CVDlgButton(IDOK, CVDlgRect::of(66, 207, 50, 14), true))->text = "OK";
  add(new CVDlgButton(IDCANCEL, CVDlgRect::of(129, 207, 50, 14), false))->text = "Cancel";
}

bool CVBrowseDialog::onInit() {
  caption = loadBrowseString(m_module, IDS_BROWSE_TITLE, "Browse");
  control(IDC_BROWSE_TABLES_LABEL)->text = loadBrowseString(m_module, IDS_BROWSE_TABLES, "GeoRaster Tables:");
  control(IDC_BROWSE_COLUMNS_LABEL)->text = loadBrowseString(m_module, IDS_BROWSE_COLUMNS, "GeoRaster Columns:");
  control(IDC_BROWSE_OBJECTS_LABEL)->text = loadBrowseString(m_module, IDS_BROWSE_OBJECTS, "GeoRaster Objects:");
  control(IDC_BROWSE_ASK_PASSWORD)->text =
      loadBrowseString(m_module, IDS_BROWSE_ASK_PASSWORD, "Prompt for password before opening images");
  control(IDC_BROWSE_WRITE_AUX)->text =
      loadBrowseString(m_module, IDS_BROWSE_WRITE_AUX, "Write (overwrite) .aux files");
  // No password goes into the files unless the user unticks this.
  checkBox(IDC_BROWSE_ASK_PASSWORD)->checked = true;
  checkBox(IDC_BROWSE_WRITE_AUX)->checked = true;
  CVDlgListView* list = listView(IDC_BROWSE_OBJECTS);
  // The column order must match the texts addObjectRow inserts, and onCommand reads the raster
  // data table from text 0 and the id from text 1.
  list->columns = {{loadBrowseString(m_module, IDS_BROWSE_COL_RDT, "Raster Data Table"), 112, false},
                   {loadBrowseString(m_module, IDS_BROWSE_COL_ID, "Raster ID"), 58, true},
                   {loadBrowseString(m_module, IDS_BROWSE_COL_NAME, "Name"), 60, false}};
  list->fullRowSelect = true;
  // The returned status is dropped, so the dialog still opens when a query fails. The labels and
  // columns are already set by then.
  fillTableList();
  button(IDOK)->enabled = false;
  return true;
}

void CVBrowseDialog::updateOk() { button(IDOK)->enabled = listView(IDC_BROWSE_OBJECTS)->selectedCount() > 0; }

CV_STATUS CVBrowseDialog::fillTableList() {
  CVDlgComboBox* tables = comboBox(IDC_BROWSE_TABLES);
  try {
    tables->reset();
    m_tables.clear();
    // The exception is turned into a status inside the callback, so running out of memory here
    // doesn't unwind through the query code.
    const CV_STATUS st = queryBrowseTables(m_cnx, [&](const CVBrowseTable& t) -> CV_STATUS {
      try {
        m_tables.push_back(t);
        tables->add(t.owner + "." + t.table);
      } catch (const std::bad_alloc&) {
        // If the table was stored but its list entry could not be added, the table is taken out
        // again. Otherwise m_tables would be one longer than the list it is indexed by.
        if (m_tables.size() > tables->entries.size()) m_tables.pop_back();
        return CV_OUT_OF_MEMORY;
      }
      return CV_OK;
    });
    // The tables read before the failure stay listed, but none is chosen, because reset set the
    // choice to -1 and the preselection below is skipped.
    if (st != CV_OK) {
      comboBox(IDC_BROWSE_COLUMNS)->reset();
      listView(IDC_BROWSE_OBJECTS)->deleteAllRows();
      updateOk();
      return st;
    }
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  if (!tables->entries.empty()) tables->chosen = 0;
  return fillColumnList();
}

CV_STATUS CVBrowseDialog::fillColumnList() {
  CVDlgComboBox* columns = comboBox(IDC_BROWSE_COLUMNS);
  columns->reset();
  const CVDlgComboBox* tables = comboBox(IDC_BROWSE_TABLES);
  // With no table chosen the query is skipped; the column list stays empty with choice -1, and
  // fillObjectList then only clears the object list.
  if (tables->chosen >= 0 && (size_t)tables->chosen < m_tables.size()) {
    const CVBrowseTable& t = m_tables[(size_t)tables->chosen];
    CV_STATUS st;
    try {
      st = queryBrowseColumns(m_cnx, t, [&](const char* column) -> CV_STATUS {
        try {
          columns->add(column);
        } catch (const std::bad_alloc&) {
          return CV_OUT_OF_MEMORY;
        }
        return CV_OK;
      });
    } catch (const std::bad_alloc&) {
      st = CV_OUT_OF_MEMORY;
    }
    if (st != CV_OK) {
      // The objects shown belong to the table chosen before.
      listView(IDC_BROWSE_OBJECTS)->deleteAllRows();
      updateOk();
      return st;
    }
    // The first column is preselected so that fillObjectList has something to query.
    if (!columns->entries.empty()) columns->chosen = 0;
  }
  return fillObjectList();
}

CV_STATUS CVBrowseDialog::fillObjectList() {
  CVDlgListView* list = listView(IDC_BROWSE_OBJECTS);
  list->deleteAllRows();
  const CVDlgComboBox* tables = comboBox(IDC_BROWSE_TABLES);
  const CVDlgComboBox* columns = comboBox(IDC_BROWSE_COLUMNS);
  CV_STATUS st = CV_OK;
  if (tables->chosen >= 0 && (size_t)tables->chosen < m_tables.size() && columns->chosen >= 0) {
    const CVBrowseTable& t = m_tables[(size_t)tables->chosen];
    try {
      // The copy keeps the column name alive for the c_str pointer used throughout the query.
      const std::string column = columns->chosenText();
      size_t position = 0;
      st = queryBrowseObjects(m_cnx, t, column.c_str(), [&](const CVBrowseObject& o) -> CV_STATUS {
        // Counting position up from 0 appends the rows in the order the query delivers them.
        return addObjectRow(*list, position++, o.rasterDataTable.c_str(), o.rasterId, o.name.c_str());
      });
    } catch (const std::bad_alloc&) {
      st = CV_OUT_OF_MEMORY;
    }
  }
  // Runs after success and failure alike: clearing the rows also dropped the selection, so OK has
  // to be worked out again.
  updateOk();
  return st;
}

CV_STATUS addObjectRow(CVDlgListView& list, size_t position, const char* rasterDataTable, int64_t rasterId,
                       const char* name) {
  try {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters and a null, so 24 bytes
    // hold any id.
    char id[24];
    std::snprintf(id, sizeof id, "%" PRId64, rasterId);
    list.insertRow(position, {rasterDataTable ? rasterDataTable : "", id, name ? name : ""});
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  return CV_OK;
}

namespace {

// A raster id as the list shows it: the whole text must be one signed
// 64-bit decimal number.
bool parseRasterId(const std::string& text, int64_t& id) {
  if (text.empty() || text.size() > 39) return false;
  // strtoll sets errno on overflow but doesn't reset it on success, so an old value would reject a
  // good number. "9223372036854775808" is refused through errno, and "12x" because end stops at
  // the x.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  id = (int64_t)v;
  return true;
}

}  // namespace

void CVBrowseDialog::onCommand(int id) {
  if (id == IDCANCEL) {
    endDialog(IDCANCEL);
    return;
  }
  // Clicks on the check boxes arrive here too and need no action, since their state is read when
  // OK is pressed.
  if (id != IDOK) return;
  const CVDlgListView* list = listView(IDC_BROWSE_OBJECTS);
  try {
    // The selection is built in a local list first. A row that can't be parsed or a failed
    // allocation leaves through a return before the state is touched.
    std::vector<GeoRasterRef> picked;
    picked.reserve(list->selectedCount());
    for (const CVDlgListView::Row& row : list->rows) {
      if (!row.selected) continue;
      GeoRasterRef ref;
      if (row.texts.size() < 2 || !parseRasterId(row.texts[1], ref.rasterId)) return;  // stays open
      ref.rasterDataTable = row.texts[0];
      picked.push_back(std::move(ref));
    }
    if (picked.empty()) return;  // nothing to open: OK does nothing
    // From here on nothing allocates, so the selection and both options change together.
    m_state.selection.swap(picked);
    m_state.askPassword = checkBox(IDC_BROWSE_ASK_PASSWORD)->checked;
    m_state.writeAux = checkBox(IDC_BROWSE_WRITE_AUX)->checked;
  } catch (const std::bad_alloc&) {
    return;  // stays open, nothing stored
  }
  endDialog(IDOK);
}

// The new choice is already stored in the list when this runs, and the fill methods read it from
// there.
void CVBrowseDialog::onSelChange(int id) {
  if (id == IDC_BROWSE_TABLES) fillColumnList();
  else if (id == IDC_BROWSE_COLUMNS) fillObjectList();
}

void CVBrowseDialog::onItemChanged(int id) {
  if (id == IDC_BROWSE_OBJECTS) updateOk();
}

// Collects the rectangles that resizing may change. The three list labels are not among them and
// stay where they are; setLayout must cover the same seven controls.
CVBrowseLayout CVBrowseDialog::layout() const {
  CVBrowseLayout l;
  l.tables = control(IDC_BROWSE_TABLES)->rect;
  l.columns = control(IDC_BROWSE_COLUMNS)->rect;
  l.objects = control(IDC_BROWSE_OBJECTS)->rect;
  l.askPassword = control(IDC_BROWSE_ASK_PASSWORD)->rect;
  l.writeAux = control(IDC_BROWSE_WRITE_AUX)->rect;
  l.ok = control(IDOK)->rect;
  l.cancel = control(IDCANCEL)->rect;
  return l;
}

void CVBrowseDialog::setLayout(const CVBrowseLayout& l) {
  control(IDC_BROWSE_TABLES)->rect = l.tables;
  control(IDC_BROWSE_COLUMNS)->rect = l.columns;
  control(IDC_BROWSE_OBJECTS)->rect = l.objects;
  control(IDC_BROWSE_ASK_PASSWORD)->rect = l.askPassword;
  control(IDC_BROWSE_WRITE_AUX)->rect = l.writeAux;
  control(IDOK)->rect = l.ok;
  control(IDCANCEL)->rect = l.cancel;
}

void CVBrowseDialog::onSize(int width, int height) {
  CVDialogModel::onSize(width, height);
  setLayout(layoutBrowseDialog(layout(), width, height));
}

void CVBrowseDialog::onSizing(int edge, CVDlgRect& window) { limitBrowseSizing(edge, window); }

INT_PTR runBrowseDialog(BrowseState& state, CVOCIConnection& cnx, HINSTANCE module, HWND owner) {
  CVBrowseDialog dialog(state, cnx, module);
  return runModal(dialog, owner);
}

}  // namespace Corvane
