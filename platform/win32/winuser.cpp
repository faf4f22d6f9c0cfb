#include "platform/win32/winuser.h"

#include <cctype>
#include <string>
#include <vector>

#include "platform/win32/windialog.h"
#include "platform/win32/winsync.h"

namespace {

struct Button {
  const char* name;
  int id;
};

std::vector<Button> buttonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return {{"OK", IDOK}};
    case MB_OKCANCEL: return {{"OK", IDOK}, {"Cancel", IDCANCEL}};
    case MB_ABORTRETRYIGNORE: return {{"Abort", IDABORT}, {"Retry", IDRETRY}, {"Ignore", IDIGNORE}};
    case MB_YESNOCANCEL: return {{"Yes", IDYES}, {"No", IDNO}, {"Cancel", IDCANCEL}};
    case MB_YESNO: return {{"Yes", IDYES}, {"No", IDNO}};
    case MB_RETRYCANCEL: return {{"Retry", IDRETRY}, {"Cancel", IDCANCEL}};
    default: return {};
  }
}

std::string lowered(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = (char)std::tolower((unsigned char)c);
  return out;
}

// The button an answer names: its whole name or its first letter, in any
// case; -1 for none.
int buttonNamed(const std::vector<Button>& buttons, const std::string& answer) {
  std::string a = lowered(answer);
  for (size_t i = 0; i < buttons.size(); ++i) {
    std::string n = lowered(buttons[i].name);
    if (a == n || (a.size() == 1 && a[0] == n[0])) return (int)i;
  }
  return -1;
}

std::string choiceList(const std::vector<Button>& buttons) {
  std::string out;
  for (const Button& b : buttons) {
    if (!out.empty()) out += "/";
    out += b.name;
  }
  return out;
}

}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  if (DialogMessageBoxHandler handler = dialogMessageBoxHandler()) return handler(owner, text, caption, type);
  std::vector<Button> buttons = buttonsOf(type);
  if (buttons.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t def = ((type & MB_DEFMASK) >> 8);
  if (def >= buttons.size()) def = 0;

  std::string shown = "=== " + std::string(caption ? caption : "Error") + " ===\n" + (text ? text : "") + "\n";
  const std::string choices = "(" + choiceList(buttons) + ")";

  if (dialogIsScripted()) {
    std::string answer;
    int chosen = (int)def;
    if (!dialogScriptAnswer(answer)) {
      shown += choices + " -> " + buttons[def].name + " (no scripted answer left)\n";
    } else if ((chosen = buttonNamed(buttons, answer)) < 0) {
      chosen = (int)def;
      shown += choices + " -> " + buttons[def].name + " (the scripted answer \"" + answer +
               "\" names no button of this box)\n";
    } else {
      shown += choices + " -> " + buttons[chosen].name + "\n";
    }
    dialogWriteToUser(shown);
    return buttons[chosen].id;
  }

  if (buttons.size() == 1) {
    // Nothing to choose: the text stays on the terminal.
    dialogWriteToUser(shown);
    return buttons[0].id;
  }
  if (!dialogHasTerminal()) {
    dialogWriteToUser(shown + choices + " -> " + buttons[def].name + " (no terminal to ask)\n");
    return buttons[def].id;
  }
  dialogWriteToUser(shown);
  for (int tries = 0; tries < 5; ++tries) {
    dialogWriteToUser(choices + ", Enter for " + buttons[def].name + "? ");
    std::string line;
    if (!dialogReadTerminalLine(line, true)) break;
    std::string answer = line;
    while (!answer.empty() && std::isspace((unsigned char)answer.back())) answer.pop_back();
    while (!answer.empty() && std::isspace((unsigned char)answer.front())) answer.erase(0, 1);
    if (answer.empty()) return buttons[def].id;
    int chosen = buttonNamed(buttons, answer);
    if (chosen >= 0) return buttons[chosen].id;
  }
  dialogWriteToUser(std::string("-> ") + buttons[def].name + "\n");
  return buttons[def].id;
}
