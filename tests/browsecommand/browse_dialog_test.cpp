// The browse dialog against the browse catalogue, as a user meets it
// through the dialog layer's scripted back-end: the three lists it shows,
// how choosing a table or a column refills the lists below it, when OK can
// be pressed, and what OK and Cancel leave in the browse state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CatalogueTestUtil.h"
#include "browsecommand/dialogs/CVBrowseDialog.h"

using namespace Corvane;
using namespace cvtest;

namespace {

// The first prompt of the dialog for scott, as the user sees it.
const char kScottFirst[] =
    "=== Browse GeoRasters ===\n"
    "  1  SCOTT.IMAGES\n"
    "  2  TIGER.IMAGES\n"
    "GeoRaster Tables: SCOTT.IMAGES\n"
    "  1  RASTER\n"
    "GeoRaster Columns: RASTER\n"
    "     Raster Data Table      Raster ID  Name\n"
    "  1  ARCHIVE_RDT                    7  archive jp2\n"
    "  2  IMAGES_RDT                     2  harbour og3\n"
    "  3  IMAGES_RDT                    12\n"
    "  4  IMAGES_RDT            2147483647  coast jp2\n"
    "  5  IMAGES_RDT            2147483648  delta og2\n"
    "  6  IMAGES_RDT         1099511627776  valley og3\n"
    "GeoRaster Objects: \n"
    "Prompt for Password Before Opening Images: yes\n"
    "Write (overwrite) Aux file: yes\n"
    "(OK is greyed out)\n";

// Runs the modal dialog on a fresh logon and keeps the browse state in the fixture, so a test can
// preset the state, run the dialog several times and look at what each run left behind. A script
// answer is a tab-separated line: button, table, column, object rows, password option, aux option.
// An empty or absent field leaves that control alone.
class BrowseDialog : public CatalogueTest {
 protected:
  explicit BrowseDialog(PgTemplate from = PgTemplate::Catalogue) : CatalogueTest(from) {}
  // The connection lives only for this call; what the dialog chose is read from state afterwards.
  INT_PTR run(const std::string& role = "scott", HINSTANCE module = testModule()) {
    auto cnx = logon(role, &log);
    return runBrowseDialog(state, *cnx, module, nullptr);
  }
  // Flattens each reference to "table id", leaving out the name, so that order and full 64-bit ids
  // can be compared as text.
  std::vector<std::string> selection() const {
    std::vector<std::string> out;
    for (const GeoRasterRef& r : state.selection) out.push_back(r.rasterDataTable + " " + std::to_string(r.rasterId));
    return out;
  }
  BrowseState state;
  CaptureLog log;
};

}  // namespace

TEST_F(BrowseDialog, ListsTheSystemsObjectsOfTheFirstTableAndColumn) {
  DialogScript script({"Cancel"});
  EXPECT_EQ(run(), IDCANCEL);
  // The greyed OK in the expected text shows that no object row is selected at the start, although
  // a table and a column are.
  EXPECT_EQ(script.transcript(), std::string(kScottFirst) + "(OK/Cancel) -> Cancel\n");
}

TEST_F(BrowseDialog, OkStoresTheSelectedRowsInListOrderWith64BitIds) {
  // Rows are numbered from 1 as in the prompt and may be split by commas or spaces. Typed as 6, 2,
  // 4, they are stored as 2, 4, 6. Row 6 has the id 1099511627776, which is 2 to the power of 40
  // and would be lost in a 32-bit field.
  DialogScript script({"OK\tSCOTT.IMAGES\tRASTER\t6,2 4"});
  EXPECT_EQ(run(), IDOK);
  EXPECT_EQ(selection(),
            (std::vector<std::string>{"IMAGES_RDT 2", "IMAGES_RDT 2147483647", "IMAGES_RDT 1099511627776"}));
  EXPECT_EQ(state.selectionCount(), 3u);
  EXPECT_TRUE(state.askPassword);
  EXPECT_TRUE(state.writeAux);
  const std::string t = script.transcript();
  EXPECT_NE(t.find("GeoRaster Objects: 6,2 4\n"), std::string::npos) << t;  // as typed
}

TEST_F(BrowseDialog, TheOptionsAreStoredAsTicked) {
  struct Case {
    const char* answers;
    bool askPassword, writeAux;
  };
  // "n" and "0" count as no. The last case leaves both options out and still expects true.
  const Case cases[] = {
      {"OK\t\t\t1\tno\tno", false, false},
      {"OK\t\t\t1\tn\tyes", false, true},
      {"OK\t\t\t1\tyes\t0", true, false},
      {"OK\t\t\t1", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    DialogScript script({c.answers});
    // The state starts as the opposite of what is expected, so a run that stored nothing would
    // fail. It also shows that the boxes open ticked whatever the state held: in the last case
    // both values go in as false and come out as true.
    state.askPassword = !c.askPassword;
    state.writeAux = !c.writeAux;
    EXPECT_EQ(run(), IDOK);
    EXPECT_EQ(selection(), (std::vector<std::string>{"ARCHIVE_RDT 7"}));
    EXPECT_EQ(state.askPassword, c.askPassword);
    EXPECT_EQ(state.writeAux, c.writeAux);
  }
}

TEST_F(BrowseDialog, ChoosingATableRefillsItsColumnsAndObjectsBeforeAnythingIsPicked) {
  // Rows typed with a new table are not taken: they were not shown.
  DialogScript script({"OK\tTIGER.IMAGES\tRASTER\t1", "OK\t2\tTHUMB\t1", "OK\t2\tTHUMB\t1"});
  EXPECT_EQ(run(), IDOK);
  EXPECT_EQ(selection(), (std::vector<std::string>{"TIGER_THUMB_RDT 1"}));
  // The transcript echoes the typed answers in the prompt, so the first screen differs from the
  // untouched one in just these two fields. Both replace lengths cover the searched text exactly:
  // 20 characters and 10.
  std::string first = kScottFirst;
  first.replace(first.find("Tables: SCOTT.IMAGES"), 20, "Tables: TIGER.IMAGES");  // as typed
  first.replace(first.find("Objects: \n"), 10, "Objects: 1\n");
  const std::string tiger =
      "=== Browse GeoRasters ===\n"
      "  1  SCOTT.IMAGES\n"
      "  2  TIGER.IMAGES\n"
      "GeoRaster Tables: 2\n"
      "  1  RASTER\n"
      "  2  THUMB\n"
      "GeoRaster Columns: THUMB\n"
      "     Raster Data Table  Raster ID  Name\n";
  const std::string options =
      "GeoRaster Objects: 1\n"
      "Prompt for Password Before Opening Images: yes\n"
      "Write (overwrite) Aux file: yes\n"
      "(OK is greyed out)\n"
      "(OK/Cancel) -> OK\n";
  // The second and third screens share their head and options because the same answers were typed;
  // only the object rows between them differ, first those of RASTER, then the one of THUMB.
  EXPECT_EQ(script.transcript(), first + "(OK/Cancel) -> OK\n(the lists changed: the dialog is shown again)\n" +
                                     tiger +
                                     "  1  TIGER_RDT                  2  tiger harbour\n"
                                     "  2  TIGER_RDT                  5  tiger coast\n" +
                                     options + "(the lists changed: the dialog is shown again)\n" + tiger +
                                     "  1  TIGER_THUMB_RDT            1  tiger harbour preview\n" + options);
}

TEST_F(BrowseDialog, CancelKeepsTheEarlierSelectionAndOptions) {
  // The id comes first in a GeoRasterRef and the table second, the reverse of how selection()
  // prints them.
  state.selection = {{42, "RDT_1"}};
  state.askPassword = false;
  state.writeAux = false;
  // Three ways out: Cancel after edits to the table, row and options, a plain Cancel, and an empty
  // script, where the dialog closes because no answer is left. None of them may write to the
  // state.
  for (const char* answers : {"Cancel\t2\t\t1\tyes\tyes", "Cancel", ""}) {
    SCOPED_TRACE(answers);
    DialogScript script(*answers ? std::vector<std::string>{answers} : std::vector<std::string>{});
    EXPECT_EQ(run(), IDCANCEL);
    EXPECT_EQ(selection(), (std::vector<std::string>{"RDT_1 42"}));
    EXPECT_FALSE(state.askPassword);
    EXPECT_FALSE(state.writeAux);
  }
}

TEST_F(BrowseDialog, WhatTheListsDoNotHoldIsRefusedWithANote) {
  // Each field of the first answer is wrong in its own way: table 9 of two, a column that
  // SCOTT.IMAGES does not have, rows just below and just above the valid 1 to 6, and an option
  // that is neither yes nor no. With no valid row selected, OK is refused as well, and the dialog
  // goes on to the next answer.
  DialogScript script({"OK\t9\tTHUMB\t0,7\tmaybe", "OK\t\t\tnone", "Cancel"});
  EXPECT_EQ(run(), IDCANCEL);
  const std::string t = script.transcript();
  for (const char* note : {"(GeoRaster Tables: there is no entry \"9\"; the choice is left as it was)\n",
                           "(GeoRaster Columns: there is no entry \"THUMB\"; the choice is left as it was)\n",
                           "(GeoRaster Objects: \"0,7\" names no rows 1 to 6; the selection is left as it was)\n",
                           "(Prompt for Password Before Opening Images: answer yes or no; it is left as it was)\n",
                           "(OK is not available: nothing was done)\n"})
    EXPECT_NE(t.find(note), std::string::npos) << note << "\n" << t;
  EXPECT_TRUE(state.selection.empty());
}

TEST_F(BrowseDialog, TextsFallBackToTheBuiltInLiterals) {
  // The address of this variable serves as a module handle for which SetUp registered no string
  // table, so the lookups find nothing. The built-in caption is "Browse", not "Browse GeoRasters",
  // which tells the two sources apart.
  static int other;
  DialogScript script({"Cancel"});
  EXPECT_EQ(run("scott", reinterpret_cast<HINSTANCE>(&other)), IDCANCEL);
  const std::string t = script.transcript();
  // rfind with position 0 matches only at the very start, so the caption has to open the
  // transcript.
  EXPECT_EQ(t.rfind("=== Browse ===\n", 0), 0u) << t;
  EXPECT_NE(t.find("\nPrompt for password before opening images: yes\nWrite (overwrite) .aux files: yes\n"),
            std::string::npos)
      << t;
}

namespace {

class EmptyBrowseDialog : public BrowseDialog {
 protected:
  // Starts from the schema template in place of the filled catalogue; the base constructor takes
  // the template for this purpose.
  EmptyBrowseDialog() : BrowseDialog(PgTemplate::Schema) {}
};

}  // namespace

TEST_F(EmptyBrowseDialog, ADatabaseWithoutGeoRasterTablesShowsThreeEmptyListsAndNoOk) {
  // tiger may read no GeoRaster table of the schema
  DialogScript script({"OK", "OK\tyes\tyes"});
  EXPECT_EQ(run("tiger"), IDCANCEL);  // the answers end: closed
  const std::string empty =
      "=== Browse GeoRasters ===\n"
      "  (none)\n"
      "GeoRaster Tables: \n"
      "  (none)\n"
      "GeoRaster Columns: \n"
      "     Raster Data Table  Raster ID  Name\n"
      "  (none)\n"
      "GeoRaster Objects: \n"
      "Prompt for Password Before Opening Images: yes\n"
      "Write (overwrite) Aux file: yes\n"
      "(OK is greyed out)\n";
  // Two answers give three screens: OK is refused twice and the dialog stays open, then the script
  // has nothing left and the third screen is closed, which run() reports as IDCANCEL.
  EXPECT_EQ(script.transcript(), empty + "(OK/Cancel) -> OK\n(OK is not available: nothing was done)\n" + empty +
                                     "(OK/Cancel) -> OK\n(OK is not available: nothing was done)\n" + empty +
                                     "(OK/Cancel) -> closed (no scripted answer left)\n");
  EXPECT_TRUE(state.selection.empty());
}

namespace {

// The dialog driven directly, as the window would deliver the user's acts.
class BrowseModel : public BrowseDialog {
 protected:
  // Calls onInit itself instead of running the modal loop, so a test can act on the controls one
  // at a time and look at them in between. The connection must stay open for the whole test,
  // because later choices query through it.
  void SetUp() override {
    BrowseDialog::SetUp();
    cnx = logon("scott", &log);
    dialog.reset(new CVBrowseDialog(state, *cnx, testModule()));
    EXPECT_TRUE(dialog->onInit());
  }
  bool okEnabled() const { return dialog->button(IDOK)->enabled; }
  // Gives the first two cells of each row, raster data table and id, which are enough to tell
  // whose objects are on show.
  std::vector<std::string> objectRows() const {
    std::vector<std::string> out;
    for (const auto& r : dialog->listView(IDC_BROWSE_OBJECTS)->rows) out.push_back(r.texts[0] + " " + r.texts[1]);
    return out;
  }
  std::unique_ptr<CVOCIConnection> cnx;
  std::unique_ptr<CVBrowseDialog> dialog;
};

}  // namespace

TEST_F(BrowseModel, OkIsAvailableExactlyWhileARowIsSelected) {
  EXPECT_FALSE(okEnabled());
  // Rows are counted from 0 here, unlike in the scripted answers: 0 and 5 are the first and last
  // of scott's six.
  EXPECT_TRUE(dialog->userSelectRows(IDC_BROWSE_OBJECTS, {0, 5}));
  EXPECT_TRUE(okEnabled());
  EXPECT_TRUE(dialog->userSelectRows(IDC_BROWSE_OBJECTS, {}));
  EXPECT_FALSE(okEnabled());
  // A press on the disabled button must be turned down and must not end the dialog.
  EXPECT_FALSE(dialog->userPress(IDOK));
  EXPECT_FALSE(dialog->ended());
  // Selects a row again so that OK is enabled before the table changes; otherwise the disabled OK
  // checked afterwards would prove nothing.
  EXPECT_TRUE(dialog->userSelectRows(IDC_BROWSE_OBJECTS, {1}));
  // Another table refills the objects: nothing is selected, OK goes.
  EXPECT_TRUE(dialog->userChoose(IDC_BROWSE_TABLES, 1));
  EXPECT_EQ(objectRows(), (std::vector<std::string>{"TIGER_RDT 2", "TIGER_RDT 5"}));
  EXPECT_FALSE(okEnabled());
  EXPECT_TRUE(dialog->userSelectRows(IDC_BROWSE_OBJECTS, {1}));
  EXPECT_TRUE(dialog->userChoose(IDC_BROWSE_COLUMNS, 1));
  EXPECT_EQ(objectRows(), (std::vector<std::string>{"TIGER_THUMB_RDT 1"}));
  EXPECT_FALSE(okEnabled());
  EXPECT_EQ(dialog->tables().at(1).owner, "TIGER");
}

TEST_F(BrowseModel, AFailedQueryNeverLeavesAnotherTablesObjectsOnShow) {
  // Starts with a selected row and OK enabled, so that a selection or rows left over from scott's
  // table would show after the failure.
  ASSERT_TRUE(dialog->userSelectRows(IDC_BROWSE_OBJECTS, {2}));
  // The column catalogue breaks: the columns of TIGER.IMAGES cannot be read.
  ASSERT_TRUE(db.exec("ALTER VIEW mdsys.all_tab_columns RENAME TO broken"));
  // The choice itself still succeeds although its query fails; the failure shows in the emptied
  // lists and in the status of fillColumnList.
  EXPECT_TRUE(dialog->userChoose(IDC_BROWSE_TABLES, 1));
  EXPECT_TRUE(dialog->comboBox(IDC_BROWSE_COLUMNS)->entries.empty());
  EXPECT_TRUE(objectRows().empty());
  EXPECT_FALSE(okEnabled());
  EXPECT_EQ(dialog->fillColumnList(), 53318u);
  ASSERT_TRUE(db.exec("ALTER VIEW mdsys.broken RENAME TO all_tab_columns"));
  // The object query fails (its name function is gone): an empty object list.
  ASSERT_TRUE(db.exec("ALTER FUNCTION sdo_geor.getid(mdsys.sdo_georaster) RENAME TO getid_gone"));
  // The column query works again but the object query does not. fillColumnList also refills the
  // objects below it, so its status reports that failure too: the columns are filled and the
  // objects stay empty.
  EXPECT_EQ(dialog->fillColumnList(), 53318u);
  EXPECT_EQ(dialog->comboBox(IDC_BROWSE_COLUMNS)->entries, (std::vector<std::string>{"RASTER", "THUMB"}));
  EXPECT_TRUE(objectRows().empty());
  ASSERT_TRUE(db.exec("ALTER FUNCTION sdo_geor.getid_gone(mdsys.sdo_georaster) RENAME TO getid"));
  // back to scott's table
  EXPECT_TRUE(dialog->userChoose(IDC_BROWSE_TABLES, 0));
  // With both renames undone, choosing scott's table brings back all six objects, so the earlier
  // failures left the dialog usable.
  EXPECT_EQ(objectRows().size(), 6u);
}

TEST_F(BrowseModel, AnObjectRowShowsItsIdInDecimal) {
  CVDlgListView* list = dialog->listView(IDC_BROWSE_OBJECTS);
  // Clears scott's six rows so that the indexes below count only the rows added here.
  list->deleteAllRows();
  struct Case {
    int64_t id;
    const char* text;
  };
  // Zero, a negative id and both ends of the 64-bit range, where a narrower or unsigned conversion
  // would print something else.
  const Case cases[] = {{0, "0"}, {-1, "-1"}, {INT64_MAX, "9223372036854775807"}, {INT64_MIN, "-9223372036854775808"}};
  size_t i = 0;
  for (const Case& c : cases) ASSERT_EQ(addObjectRow(*list, i++, "RDT", c.id, "n"), 0u);
  // Inserting at 0 moves the four earlier rows down by one, which is why they are compared at r +
  // 1. A null name becomes an empty cell.
  ASSERT_EQ(addObjectRow(*list, 0, "FIRST", 5, nullptr), 0u);  // inserted at the top
  ASSERT_EQ(list->rows.size(), 5u);
  EXPECT_EQ(list->rows[0].texts, (std::vector<std::string>{"FIRST", "5", ""}));
  for (size_t r = 0; r < 4; ++r) EXPECT_EQ(list->rows[r + 1].texts[1], cases[r].text);
  // and OK reads them back whole
  ASSERT_TRUE(dialog->userSelectRows(IDC_BROWSE_OBJECTS, {1, 2, 3, 4}));
  ASSERT_TRUE(dialog->userPress(IDOK));
  // The ids come back through OK unchanged, down to the lowest 64-bit value, and in list order;
  // the row "FIRST" was not selected and is absent.
  EXPECT_EQ(selection(), (std::vector<std::string>{"RDT 0", "RDT -1", "RDT 9223372036854775807",
                                                   "RDT -9223372036854775808"}));
}
