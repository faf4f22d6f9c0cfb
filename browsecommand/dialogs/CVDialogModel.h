// Dialogs of the browse command as models free of any toolkit: a dialog is a
// list of controls (static texts, edits, drop-down lists, report list views,
// check boxes and push buttons, each under its control id) holding what the
// control shows, and a set of handlers that the dialog's logic fills in:
// onInit (the dialog is about to be shown), onCommand (a button was
// pressed), onSelChange (the user chose another entry of a drop-down list),
// onItemChanged (the user changed the selection of a list view), onSize and
// onSizing (the window's client area was resized, or is being dragged).
// A handler ends the dialog with endDialog.
//
// runModal shows a model through the dialog layer (windialog.h): its
// scripted back-end for tests, its terminal back-end for people. Each round
// shows the dialog once as a prompt and applies what the user did as the
// user would have done it in the window, in the controls' tab order:
//   - an edit takes the text typed (cut to its limit);
//   - a drop-down list takes an entry's number or its text (empty: no
//     change), then gets onSelChange;
//   - a list view takes row numbers ("1,3", "2-4", "none"; empty: no
//     change), then gets onItemChanged;
//   - a check box takes yes or no (empty: no change);
//   - then the button is pressed (onCommand), when it is enabled.
// When a change refills another list (a table chosen refills the columns
// and the objects), the rest of that answer is not applied and the dialog
// is shown again, so nobody picks rows they have not seen. Cancel applies
// nothing. A prompt closed by the user (end of input, no script line left)
// is Cancel; a dialog that still does not end, or cannot be shown (no
// terminal to ask), answers -1 with the thread's last error set.
//
// Models are used on one thread at a time; runModal may be called from a
// handler of another model (nested dialogs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/windlg.h"

namespace Corvane {

// A rectangle as Win32 keeps one: left, top, right, bottom (right and
// bottom outside it).
struct CVDlgRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  static CVDlgRect of(int x, int y, int cx, int cy) { return CVDlgRect{x, y, x + cx, y + cy}; }
  bool operator==(const CVDlgRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

enum class CVDlgKind { Static, Edit, ComboBox, ListView, CheckBox, Button };

class CVDlgControl {
 public:
  CVDlgControl(int id, CVDlgKind kind, CVDlgRect templateRect) : m_id(id), m_kind(kind), m_template(templateRect) {}
  virtual ~CVDlgControl();
  int id() const { return m_id; }
  CVDlgKind kind() const { return m_kind; }
  // Where the template puts it, in dialog units.
  const CVDlgRect& templateRect() const { return m_template; }
  // Where it is now, in pixels of the dialog's client area.
  CVDlgRect rect;
  std::string text;  // caption, label or typed text
  bool enabled = true;

 private:
  int m_id;
  CVDlgKind m_kind;
  CVDlgRect m_template;
};

class CVDlgStatic : public CVDlgControl {
 public:
  CVDlgStatic(int id, CVDlgRect r) : CVDlgControl(id, CVDlgKind::Static, r) {}
};

class CVDlgEdit : public CVDlgControl {
 public:
  CVDlgEdit(int id, CVDlgRect r, bool password) : CVDlgControl(id, CVDlgKind::Edit, r), password(password) {}
  ~CVDlgEdit() override;  // a password's text is wiped
  // Replaces the text (wiping the old one), cut to the limit.
  void setText(const std::string& value);
  size_t limit = 30000;  // characters that can be typed (0: the largest)
  const bool password;   // shown as asterisks, never written out
};

class CVDlgComboBox : public CVDlgControl {
 public:
  CVDlgComboBox(int id, CVDlgRect r) : CVDlgControl(id, CVDlgKind::ComboBox, r) {}
  void reset();  // no entries, none chosen
  void add(const std::string& entry) {
    entries.push_back(entry);
    ++revision;
  }
  // The chosen entry's text ("" when none is chosen).
  std::string chosenText() const;
  std::vector<std::string> entries;
  int chosen = -1;
  uint64_t revision = 0;  // grows whenever the entries change
};

class CVDlgListView : public CVDlgControl {
 public:
  CVDlgListView(int id, CVDlgRect r) : CVDlgControl(id, CVDlgKind::ListView, r) {}
  struct Column {
    std::string header;
    int width = 0;  // pixels
    bool right = false;
  };
  struct Row {
    std::vector<std::string> texts;  // item text, then one per further column
    bool selected = false;
  };
  void deleteAllRows();
  // Inserts a row at position (clamped to the end) with its texts.
  void insertRow(size_t position, std::vector<std::string> texts);
  size_t selectedCount() const;
  std::vector<Column> columns;
  std::vector<Row> rows;
  bool fullRowSelect = false;
  uint64_t revision = 0;  // grows whenever rows are added or removed
};

class CVDlgCheckBox : public CVDlgControl {
 public:
  CVDlgCheckBox(int id, CVDlgRect r) : CVDlgControl(id, CVDlgKind::CheckBox, r) {}
  bool checked = false;
};

class CVDlgButton : public CVDlgControl {
 public:
  CVDlgButton(int id, CVDlgRect r, bool isDefault)
      : CVDlgControl(id, CVDlgKind::Button, r), isDefault(isDefault) {}
  const bool isDefault;
};

class CVDialogModel {
 public:
  // caption: the template's; size in dialog units.
  CVDialogModel(int templateId, std::string caption, int widthDu, int heightDu);
  virtual ~CVDialogModel();
  CVDialogModel(const CVDialogModel&) = delete;
  CVDialogModel& operator=(const CVDialogModel&) = delete;

  int templateId() const { return m_templateId; }
  std::string caption;
  // The client area in pixels, from the template's size and base units.
  int clientWidth() const { return m_clientWidth; }
  int clientHeight() const { return m_clientHeight; }
  // Dialog base units of the template's font: pixels per 4 horizontal and
  // per 8 vertical dialog units (an 8-point font at 96 dpi: 6 and 13).
  static constexpr int kBaseUnitX = 6;
  static constexpr int kBaseUnitY = 13;
  static CVDlgRect toPixels(const CVDlgRect& du);

  // The controls in tab order.
  const std::vector<std::unique_ptr<CVDlgControl>>& controls() const { return m_controls; }
  CVDlgControl* control(int id) const;
  CVDlgEdit* edit(int id) const;
  CVDlgComboBox* comboBox(int id) const;
  CVDlgListView* listView(int id) const;
  CVDlgCheckBox* checkBox(int id) const;
  CVDlgButton* button(int id) const;

  int focus() const { return m_focus; }
  void setFocus(int id) { m_focus = id; }

  // Handlers. onInit's result: true when the dialog leaves the focus to the
  // first control (WM_INITDIALOG's TRUE).
  virtual bool onInit() { return true; }
  virtual void onCommand(int id) { (void)id; }
  virtual void onSelChange(int id) { (void)id; }
  virtual void onItemChanged(int id) { (void)id; }
  virtual void onSize(int width, int height) {
    m_clientWidth = width;
    m_clientHeight = height;
  }
  // edge: WMSZ_LEFT ... WMSZ_BOTTOMRIGHT; window: the dragged window's
  // rectangle, which the handler may change.
  virtual void onSizing(int edge, CVDlgRect& window) {
    (void)edge;
    (void)window;
  }

  void endDialog(INT_PTR result) {
    m_ended = true;
    m_result = result;
  }
  bool ended() const { return m_ended; }
  INT_PTR result() const { return m_result; }
  void restart() {
    m_ended = false;
    m_result = -1;
  }

  // What a user does, as the window would deliver it: the control changes,
  // then its handler runs (a disabled control takes nothing: false).
  bool userType(int editId, const std::string& text);
  bool userChoose(int comboId, int entry);
  bool userSelectRows(int listId, const std::vector<size_t>& rows);
  bool userCheck(int checkId, bool checked);
  bool userPress(int buttonId);

 protected:
  template <class T>
  T* add(T* control) {
    control->rect = toPixels(control->templateRect());
    m_controls.emplace_back(control);
    return control;
  }
  void setClientSize(int width, int height) {
    m_clientWidth = width;
    m_clientHeight = height;
  }

 private:
  int m_templateId;
  int m_clientWidth, m_clientHeight;
  std::vector<std::unique_ptr<CVDlgControl>> m_controls;
  int m_focus = 0;
  bool m_ended = false;
  INT_PTR m_result = -1;
};

// Shows the model until a handler ends it (see the top): its result, IDOK
// or IDCANCEL as the handlers give them, or -1. The owner is accepted and
// ignored: this platform has no windows to own the prompt.
INT_PTR runModal(CVDialogModel& model, HWND owner);

// Tests may look at a model each time it is shown, before the user answers
// (what the host sees while the dialog is open). Null removes the observer.
typedef void (*CVDialogObserver)(const CVDialogModel& model, void* context);
void setDialogObserver(CVDialogObserver observer, void* context);

// The dialog as the prompt shows it: caption, rows and buttons, as the
// layer writes them out (password texts masked).
std::string renderDialog(const CVDialogModel& model);

// WM_SIZING's edges.
enum : int {
  WMSZ_LEFT = 1,
  WMSZ_RIGHT = 2,
  WMSZ_TOP = 3,
  WMSZ_TOPLEFT = 4,
  WMSZ_TOPRIGHT = 5,
  WMSZ_BOTTOM = 6,
  WMSZ_BOTTOMLEFT = 7,
  WMSZ_BOTTOMRIGHT = 8,
};

}  // namespace Corvane
