// Where the browse dialog's controls go when it is resized, and how small it
// can be dragged: tables of client sizes and of every dragged edge, then the
// same through the dialog's own size and sizing handlers.
#include <gtest/gtest.h>

#include <ostream>

#include "browsecommand/dialogs/CVBrowseDialog.h"
#include "browsecommand/dialogs/CVBrowseGeometry.h"
#include "browsecommand/dialogs/CVLoginDialog.h"
#include "georaster/db/CVOCIConnection.h"

using namespace Corvane;

namespace Corvane {
void PrintTo(const CVDlgRect& r, std::ostream* os) {
  *os << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}
}  // namespace Corvane

namespace {

CVDlgRect xywh(int x, int y, int w, int h) { return CVDlgRect::of(x, y, w, h); }

// A layout of the dialog's controls before the resize.
CVBrowseLayout before() {
  CVBrowseLayout l;
  l.tables = xywh(10, 20, 200, 24);
  l.columns = xywh(6, 60, 200, 24);
  l.objects = xywh(10, 100, 200, 150);
  l.askPassword = xywh(10, 280, 200, 16);
  l.writeAux = xywh(10, 300, 200, 16);
  l.ok = xywh(100, 330, 75, 23);
  l.cancel = xywh(190, 330, 75, 23);
  return l;
}

struct SizeCase {
  int width, height;
  CVBrowseLayout after;
};

}  // namespace

TEST(BrowseGeometry, ResizingMovesAndStretchesEveryControlButKeepsTheirHeights) {
  const SizeCase cases[] = {
      {400,
       600,
       {xywh(10, 20, 380, 24), xywh(6, 60, 388, 24), xywh(10, 100, 380, 440), xywh(10, 535, 380, 16),
        xywh(10, 550, 380, 16), xywh(220, 566, 75, 23), xywh(315, 566, 75, 23)}},
      {300,
       400,
       {xywh(10, 20, 280, 24), xywh(6, 60, 288, 24), xywh(10, 100, 280, 240), xywh(10, 335, 280, 16),
        xywh(10, 350, 280, 16), xywh(120, 366, 75, 23), xywh(215, 366, 75, 23)}},
      // narrower than the controls were
      {220,
       364,
       {xywh(10, 20, 200, 24), xywh(6, 60, 208, 24), xywh(10, 100, 200, 204), xywh(10, 299, 200, 16),
        xywh(10, 314, 200, 16), xywh(40, 330, 75, 23), xywh(135, 330, 75, 23)}},
      // minimised: no width or height below 0
      {0,
       0,
       {xywh(10, 20, 0, 24), xywh(6, 60, 0, 24), xywh(10, 100, 0, 0), xywh(10, -65, 0, 16), xywh(10, -50, 0, 16),
        xywh(-180, -34, 75, 23), xywh(-85, -34, 75, 23)}},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const CVBrowseLayout got = layoutBrowseDialog(before(), c.width, c.height);
    EXPECT_EQ(got.tables, c.after.tables);
    EXPECT_EQ(got.columns, c.after.columns);
    EXPECT_EQ(got.objects, c.after.objects);
    EXPECT_EQ(got.askPassword, c.after.askPassword);
    EXPECT_EQ(got.writeAux, c.after.writeAux);
    EXPECT_EQ(got.ok, c.after.ok);
    EXPECT_EQ(got.cancel, c.after.cancel);
  }
}

TEST(BrowseGeometry, TheWindowStopsAt250By350AtTheDraggedEdge) {
  struct Case {
    int edge;
    CVDlgRect window, limited;
  };
  const CVDlgRect small{100, 100, 300, 300};  // 200 x 200
  const CVDlgRect fine{100, 100, 500, 600};
  const Case cases[] = {
      {WMSZ_LEFT, small, {50, 100, 300, 300}},
      {WMSZ_RIGHT, small, {100, 100, 350, 300}},
      {WMSZ_TOP, small, {100, -50, 300, 300}},
      {WMSZ_TOPLEFT, small, {50, -50, 300, 300}},
      {WMSZ_TOPRIGHT, small, {100, -50, 350, 300}},
      {WMSZ_BOTTOM, small, {100, 100, 300, 450}},
      {WMSZ_BOTTOMLEFT, small, {50, 100, 300, 450}},
      {WMSZ_BOTTOMRIGHT, small, {100, 100, 350, 450}},
      {WMSZ_BOTTOMRIGHT, {0, 0, 249, 349}, {0, 0, 250, 350}},
      {WMSZ_TOPLEFT, {0, 0, 250, 350}, {0, 0, 250, 350}},  // exactly the least size
      {WMSZ_LEFT, {0, 0, 400, 200}, {0, 0, 400, 200}},     // too low, but the height is not being dragged
      {WMSZ_BOTTOM, {0, 0, 200, 400}, {0, 0, 200, 400}},   // too narrow, but the width is not being dragged
      {0, small, small},                                   // no edge
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edge);
    CVDlgRect r = c.window;
    limitBrowseSizing(c.edge, r);
    EXPECT_EQ(r, c.limited);
  }
  for (int edge = WMSZ_LEFT; edge <= WMSZ_BOTTOMRIGHT; ++edge) {
    CVDlgRect r = fine;
    limitBrowseSizing(edge, r);
    EXPECT_EQ(r, fine) << edge;
  }
}

TEST(BrowseGeometry, TheDialogsHandlersUseTheTemplatesControls) {
  BrowseState state;
  CVOCIConnection cnx;  // the size handlers never query
  CVBrowseDialog dialog(state, cnx, nullptr);
  // Template 103 (186 x 228 dialog units) in pixels of an 8-point font.
  EXPECT_EQ(dialog.clientWidth(), 279);
  EXPECT_EQ(dialog.clientHeight(), 371);
  EXPECT_EQ(dialog.control(IDC_BROWSE_OBJECTS)->rect, (CVDlgRect{11, 122, 269, 286}));
  EXPECT_EQ(dialog.control(IDOK)->rect, (CVDlgRect{99, 336, 174, 359}));
  const CVBrowseLayout start = dialog.layout();
  dialog.onSize(500, 700);
  EXPECT_EQ(dialog.clientWidth(), 500);
  EXPECT_TRUE(dialog.layout() == layoutBrowseDialog(start, 500, 700));
  EXPECT_EQ(dialog.control(IDCANCEL)->rect, (CVDlgRect{415, 666, 490, 689}));
  CVDlgRect window{0, 0, 100, 100};
  dialog.onSizing(WMSZ_BOTTOMRIGHT, window);
  EXPECT_EQ(window, (CVDlgRect{0, 0, 250, 350}));

  CVLoginDialog login(state, nullptr);  // template 102: 186 x 90 dialog units
  EXPECT_EQ(login.clientWidth(), 279);
  EXPECT_EQ(login.clientHeight(), 146);
  EXPECT_EQ(login.control(IDC_LOGIN_PASSWORD)->rect, (CVDlgRect{92, 44, 269, 67}));
}
