// Where the browse dialog's controls go when its window is resized, and how
// small the window may be dragged: pure functions of rectangles in pixels,
// for the dialog's size and sizing handlers.
//
// Resizing to a client area of width W and height H keeps every control's
// height: the two drop-down lists keep their left edge x and get width
// W - 2x; OK and Cancel keep their size, with their top at H - buttonHeight
// - 11, Cancel's left edge at W - buttonWidth - 10 and OK's at W - 2 x
// buttonWidth - 30; the write-.aux check box keeps x, gets width W - 2x and
// ends on the buttons' top, the password check box likewise 15 pixels
// higher; the object list keeps x and its top, gets width W - 2x and ends
// 10 pixels above the write-.aux check box. A client area too small for
// them (a minimised window is 0 by 0) gives widths and heights of 0, never
// negative ones.
//
// While the window is dragged it cannot become narrower than 250 or lower
// than 350 pixels: the dragged edge stops there (left edges at right - 250,
// right edges at left + 250, top edges at bottom - 350, bottom edges at
// top + 350); an edge that is not being dragged never moves.
#pragma once

#include "browsecommand/dialogs/CVDialogModel.h"

namespace Corvane {

constexpr int kBrowseMinWidth = 250;
constexpr int kBrowseMinHeight = 350;

struct CVBrowseLayout {
  CVDlgRect tables, columns, objects, askPassword, writeAux, ok, cancel;
  bool operator==(const CVBrowseLayout& o) const {
    return tables == o.tables && columns == o.columns && objects == o.objects && askPassword == o.askPassword &&
           writeAux == o.writeAux && ok == o.ok && cancel == o.cancel;
  }
};

CVBrowseLayout layoutBrowseDialog(const CVBrowseLayout& now, int width, int height);

// edge: WMSZ_LEFT ... WMSZ_BOTTOMRIGHT; window: the window's rectangle.
void limitBrowseSizing(int edge, CVDlgRect& window);

}  // namespace Corvane
