/*
 * Builds a login prompt as a control model and moves text between its edits and a BrowseState.
 * runLoginDialog makes the dialog on the stack and hands it to runModal, which shows it until
 * onCommand ends it. onInit fills labels and edits from the state, and onCommand writes back
 * through readDialogText for IDOK alone. The state is held by reference, so it must outlive the
 * dialog.
 */
#include "browsecommand/dialogs/CVLoginDialog.h"

#include <new>

#include "browsecommand/dialogs/CVBrowseResources.h"
#include "platform/win32/windialog.h"

namespace Corvane {

CVLoginDialog::CVLoginDialog(BrowseState& state, HINSTANCE module)
    : CVDialogModel(IDD_BROWSE_LOGIN, std::string(), 186, 90), m_state(state), m_module(module) {
  // Template 102, in tab order (dialog units).
  add(new CVDlgStatic(IDC_LOGIN_USER_LABEL, CVDlgRect::of(7, 10, 50, 8)));
  add(new CVDlgEdit(IDC_LOGIN_USER, CVDlgRect::of(61, 7, 118, 14), false));
  add(new CVDlgStatic(IDC_LOGIN_PASSWORD_LABEL, CVDlgRect::of(7, 30, 50, 8)));
  add(new CVDlgEdit(IDC_LOGIN_PASSWORD, CVDlgRect::of(61, 27, 118, 14), true));
  add(new CVDlgStatic(IDC_LOGIN_DATABASE_LABEL, CVDlgRect::of(7, 50, 50, 8)));
  add(new CVDlgEdit(IDC_LOGIN_DATABASE, CVDlgRect::of(61, 47, 118, 14), false));
  add(new CVDlgButton(IDOK, CVDlgRect::of(66, 69, 50, 14), true))->text = "OK";
  add(new CVDlgButton(IDCANCEL, CVDlgRect::of(129, 69, 50, 14), false))->text = "Cancel";
}

bool CVLoginDialog::onInit() {
  caption = loadBrowseString(m_module, IDS_BROWSE_LOGIN_TITLE, "Login");
  control(IDC_LOGIN_DATABASE_LABEL)->text = loadBrowseString(m_module, IDS_BROWSE_DATABASE, "Database:");
  control(IDC_LOGIN_USER_LABEL)->text = loadBrowseString(m_module, IDS_BROWSE_USER, "User Name:");
  control(IDC_LOGIN_PASSWORD_LABEL)->text = loadBrowseString(m_module, IDS_BROWSE_PASSWORD, "Password:");
  // The limits must be set before the setText calls below, because setText cuts to the limit in
  // force, which starts at 30000.
  for (int id : {IDC_LOGIN_USER, IDC_LOGIN_PASSWORD, IDC_LOGIN_DATABASE}) edit(id)->limit = kLoginTextLimit;
  if (m_state.database.isSet()) edit(IDC_LOGIN_DATABASE)->setText(m_state.database.str());
  if (m_state.user.isSet()) edit(IDC_LOGIN_USER)->setText(m_state.user.str());
  edit(IDC_LOGIN_PASSWORD)->setText(std::string());
  // Tests the edit, not the state, so a user name that is set but empty also puts the focus on the
  // user edit.
  setFocus(edit(IDC_LOGIN_USER)->text.empty() ? IDC_LOGIN_USER : IDC_LOGIN_PASSWORD);
  return false;  // the focus stays where it was put
}

void CVLoginDialog::onCommand(int id) {
  if (id == IDOK) {
    // Each text replaces its field; one that cannot be copied leaves it null.
    auto store = [&](CVStateText& field, int control) {
      // Each field is guarded on its own: a failed copy clears that field, the other stores still
      // run, and the dialog still ends with IDOK.
      try {
        std::string text = readDialogText(control, *this);
        field.set(std::move(text));
      } catch (const std::bad_alloc&) {
        field.clear();
      }
    };
    store(m_state.database, IDC_LOGIN_DATABASE);
    store(m_state.user, IDC_LOGIN_USER);
    store(m_state.password, IDC_LOGIN_PASSWORD);
    edit(IDC_LOGIN_PASSWORD)->setText(std::string());  // handed on: the dialog keeps no copy
    endDialog(IDOK);
  } else if (id == IDCANCEL) {
    endDialog(IDCANCEL);
  }
}

std::string readDialogText(int id, const CVDialogModel& dialog) {
  const CVDlgEdit* e = dialog.edit(id);
  if (e == nullptr) return std::string();
  // substr clamps the count, so 70 bytes give the first 64 and a shorter text comes back whole.
  return e->text.substr(0, kLoginTextLimit);
}

INT_PTR runLoginDialog(BrowseState& state, HINSTANCE module, HWND owner) {
  CVLoginDialog dialog(state, module);
  return runModal(dialog, owner);
}

}  // namespace Corvane
