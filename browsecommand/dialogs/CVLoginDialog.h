// The login dialog of the browse command: Oracle user name, password and
// database, asked before the command connects. It shows the database and
// user of the last accepted login (never the password: that edit starts
// empty), puts the focus on the password when the user is known and on the
// user otherwise, and takes at most 64 characters in each edit.
//
// OK stores the three texts in the browse state, in the order database,
// user, password, each replacing the one before (an empty edit gives "",
// never null; a text that cannot be copied leaves its field null, which the
// connection then refuses). Cancel changes nothing. The dialog's own copy
// of the password is wiped as it ends.
#pragma once

#include <string>

#include "browsecommand/dialogs/CVBrowseState.h"
#include "browsecommand/dialogs/CVDialogModel.h"

namespace Corvane {

enum : int {
  IDD_BROWSE_LOGIN = 102,
  IDC_LOGIN_USER = 1001,
  IDC_LOGIN_PASSWORD = 1002,
  IDC_LOGIN_DATABASE = 1003,
  IDC_LOGIN_DATABASE_LABEL = 1005,
  IDC_LOGIN_USER_LABEL = 1006,
  IDC_LOGIN_PASSWORD_LABEL = 1007,
};

constexpr size_t kLoginTextLimit = 64;

class CVLoginDialog : public CVDialogModel {
 public:
  // module: whose string table gives the texts.
  CVLoginDialog(BrowseState& state, HINSTANCE module);
  bool onInit() override;
  void onCommand(int id) override;

 private:
  BrowseState& m_state;
  HINSTANCE m_module;
};

// The text of an edit of the dialog, at most 64 characters; "" for an
// empty or unknown control.
std::string readDialogText(int id, const CVDialogModel& dialog);

// Shows the login dialog (runModal): IDOK, IDCANCEL, or -1 when it cannot
// be shown.
INT_PTR runLoginDialog(BrowseState& state, HINSTANCE module, HWND owner);

}  // namespace Corvane
