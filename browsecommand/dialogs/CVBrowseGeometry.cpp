/*
 * Computes the browse dialog's control rectangles for a new client size and corrects a window
 * rectangle that is dragged too small. Both functions work only on their arguments and keep no
 * state between calls.
 */
#include "browsecommand/dialogs/CVBrowseGeometry.h"

#include <algorithm>

namespace Corvane {

namespace {

CVDlgRect moved(int left, int top, int width, int height) {
  return CVDlgRect::of(left, top, std::max(width, 0), std::max(height, 0));
}

// Keeps x and height; the width fills the client area less x on both sides.
CVDlgRect spanning(const CVDlgRect& r, int width, int top) { return moved(r.left, top, width - 2 * r.left, r.height()); }

}  // namespace

// Reads from the present layout only what resizing preserves: left edges, heights, the tops of the
// lists and the button sizes. Shrinking to 0 by 0 and growing back therefore restores the layout.
// With 75 by 23 buttons in a 300 by 400 area, the buttons' top is 400 - 23 - 11 = 366, Cancel
// starts at 300 - 75 - 10 = 215 and OK at 300 - 150 - 30 = 120.
CVBrowseLayout layoutBrowseDialog(const CVBrowseLayout& now, int width, int height) {
  CVBrowseLayout out;
  out.tables = spanning(now.tables, width, now.tables.top);
  out.columns = spanning(now.columns, width, now.columns.top);
  const int buttonWidth = now.ok.width(), buttonHeight = now.ok.height();
  const int buttonTop = height - buttonHeight - 11;
  out.cancel = moved(width - now.cancel.width() - 10, buttonTop, now.cancel.width(), now.cancel.height());
  out.ok = moved(width - 2 * buttonWidth - 30, buttonTop, buttonWidth, buttonHeight);
  out.writeAux = spanning(now.writeAux, width, buttonTop - now.writeAux.height());
  out.askPassword = spanning(now.askPassword, width, buttonTop - 15 - now.askPassword.height());
  out.objects = moved(now.objects.left, now.objects.top, width - 2 * now.objects.left,
                      out.writeAux.top - 10 - now.objects.top);
  return out;
}

void limitBrowseSizing(int edge, CVDlgRect& window) {
  const bool left = edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
  const bool right = edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT;
  const bool top = edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;
  const bool bottom = edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT;
  // The opposite edge is the anchor: dragging the left edge of a window from 100 to 300 moves left
  // to 300 - 250 = 50. Height is checked separately, so a corner drag can be corrected in both
  // directions.
  if (window.width() < kBrowseMinWidth) {
    if (left) window.left = window.right - kBrowseMinWidth;
    if (right) window.right = window.left + kBrowseMinWidth;
  }
  if (window.height() < kBrowseMinHeight) {
    if (top) window.top = window.bottom - kBrowseMinHeight;
    if (bottom) window.bottom = window.top + kBrowseMinHeight;
  }
}

}  // namespace Corvane
