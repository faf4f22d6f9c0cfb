/*
 * Parses a script of user actions and plays it, one step at a time, against the window in front of
 * the user. Script::parse turns each line into a ScriptStep through readStep, which settles the
 * grammar before anything runs. runHead then takes the head step if it is meant for the active
 * window, and carries it out through a ScriptActor or a registered callback. What was done and
 * what failed goes to the transcript, and the failure count later decides runApplication's exit
 * code.
 */
#include "platform/mfc/mfcscript.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace cvmfc {

namespace {

std::unique_ptr<Script>& theScript() {
  static std::unique_ptr<Script> s;
  return s;
}

// Kept apart from the script, so callbacks can be registered before a script is set and remain
// when it is replaced.
std::map<std::string, std::function<void(const Active&)>>& calls() {
  static std::map<std::string, std::function<void(const Active&)>> c;
  return c;
}

// Digits only: a sign or a blank makes it no number, so scripts cannot address controls with
// negative ids.
bool isNumber(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string trimmedRight(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// The next blank-separated word of s from pos (pos moves past it and one blank).
std::string word(const std::string& s, size_t& pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  size_t start = pos;
  while (pos < s.size() && s[pos] != ' ' && s[pos] != '\t') ++pos;
  std::string w = s.substr(start, pos - start);
  // Stepping over a single blank leaves further ones in place for callers that take the rest of
  // the line as it stands.
  if (pos < s.size()) ++pos;
  return w;
}

// A step reads window, action, arguments, as in "100 click 1". Which actions are allowed depends
// on the window, so a step that parses has an action its kind of window knows; whether the control
// exists is found out only in runHead.
bool readStep(const std::string& line, ScriptStep& step, std::string& why) {
  size_t pos = 0;
  step.window = word(line, pos);
  step.action = word(line, pos);
  const bool dialog = isNumber(step.window);
  if (!dialog && step.window != "box" && step.window != "folder") {
    why = "the window is a dialog's template id, \"box\" or \"folder\"";
    return false;
  }
  const std::string& a = step.action;
  auto rest = [&] { return pos <= line.size() ? line.substr(pos) : std::string(); };
  // Reads the next word as a control or command id into step.id, and on failure leaves the reason
  // in why.
  auto id = [&]() -> bool {
    std::string w = word(line, pos);
    if (!isNumber(w)) {
      why = "\"" + a + "\" needs a number";
      return false;
    }
    step.id = std::atoi(w.c_str());
    return true;
  };
  if (a == "look" || (dialog && (a == "close" || a == "paint")) || (step.window == "folder" && a == "cancel")) {
    if (!trimmedRight(rest()).empty()) {
      why = "\"" + a + "\" takes nothing more";
      return false;
    }
    return true;
  }
  if (a == "shot" || a == "call" || (step.window == "box" && a == "answer") ||
      (step.window == "folder" && a == "choose")) {
    // The argument is the whole rest of the line, so "folder choose /tmp/my data" keeps the blank
    // inside the path. Only the blanks around it go.
    step.arg = trimmedRight(rest());
    while (!step.arg.empty() && step.arg[0] == ' ') step.arg.erase(0, 1);
    if (step.arg.empty()) {
      why = "\"" + a + "\" needs an argument";
      return false;
    }
    return true;
  }
  if (dialog && a == "set") {
    // One blank after the id is the separator and the rest belongs to the text: three blanks
    // before "ab" leave two in the argument. Trailing blanks were already trimmed in parse. An
    // empty text is allowed.
    if (!id()) return false;
    step.arg = rest();  // as typed, blanks and all
    return true;
  }
  if (dialog && (a == "check" || a == "iconic")) {
    // Only "check" names a control; "iconic" concerns the dialog itself and goes straight to its 0
    // or 1.
    if (a == "check" && !id()) return false;
    step.arg = word(line, pos);
    if (step.arg != "0" && step.arg != "1") {
      why = "\"" + a + "\" ends with 0 or 1";
      return false;
    }
    return true;
  }
  if (dialog && (a == "click" || a == "sys")) return id();
  if (dialog && a == "key") {
    step.arg = word(line, pos);
    if (step.arg != "enter" && step.arg != "escape") {
      why = "the keys are enter and escape";
      return false;
    }
    return true;
  }
  why = "no action \"" + a + "\" for " + (dialog ? "a dialog" : "\"" + step.window + "\"");
  return false;
}

// What "look" writes for a box or a chooser.
std::string describeActive(const Active& active) {
  if (active.kind == Active::BOX && active.box != nullptr)
    return "box " + quoted(active.box->caption) + " text " + quoted(active.box->text);
  if (active.kind == Active::FOLDER && active.folder != nullptr) return "folder " + quoted(active.folder->title);
  if (active.dialog != nullptr) return describeWindow(*active.dialog);
  return "nothing";
}

}  // namespace

bool Script::parse(const std::string& text, std::string& error) {
  // Starts afresh, so one Script can be parsed again; the position and the failures of an earlier
  // run are forgotten.
  m_steps.clear();
  m_next = 0;
  m_failures = 0;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank lines and # lines are counted too, so the number in a message matches the line in the
    // script's file.
    ++number;
    std::string t = trimmedRight(line);
    size_t first = t.find_first_not_of(" \t");
    if (first == std::string::npos || t[first] == '#') continue;
    ScriptStep step;
    step.line = number;
    step.text = t.substr(first);
    std::string why;
    if (!readStep(step.text, step, why)) {
      error = "script line " + std::to_string(number) + " \"" + step.text + "\": " + why;
      // One bad line rejects the whole script: the steps already read are dropped so that a
      // half-read script cannot run.
      m_steps.clear();
      return false;
    }
    m_steps.push_back(step);
  }
  return true;
}

bool Script::parseFile(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "the script " + path + " cannot be read";
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  // An empty file is a valid script without steps, and only a file that cannot be opened is
  // reported here.
  return parse(text.str(), error);
}

bool Script::headIsFor(const Active& active) const {
  const ScriptStep* step = head();
  // Steps run strictly in order: while the head names another window, nothing is done and the head
  // waits for that window to come to the front.
  if (step == nullptr || step->window != active.name()) return false;
  // Nobody can act on a dialog that is not shown.
  return active.kind != Active::DIALOG || (active.dialog != nullptr && active.dialog->IsWindowVisible());
}

void Script::fail(const ScriptStep* step, const std::string& why) {
  // Counts and notes the failure but does not stop the script; later steps still run. step may be
  // null when the failure belongs to no line.
  ++m_failures;
  note("script failure" + (step != nullptr ? " at line " + std::to_string(step->line) + " " + quoted(step->text) : "") +
       ": " + why);
}

// True means that a step was used up, even one that failed; false means that the head is not for
// this window and nothing changed. Callers must therefore look at failures() to learn how a step
// went.
bool Script::runHead(ScriptActor& actor, const Active& active) {
  if (!headIsFor(active)) return false;
  // The step is copied and m_next moved on before anything acts. If the action leads back into
  // runHead, for example through a window it opens, the next step is taken and not this one again,
  // and step stays valid if m_steps changes.
  const ScriptStep step = m_steps[m_next++];
  note("do " + step.text);
  std::string why;
  bool ok = true;
  const std::string& a = step.action;
  if (a == "look") {
    note("look " + describeActive(active));
  } else if (a == "shot") {
    ok = actor.shoot(active, step.arg, why);
  } else if (a == "call") {
    // Looked up when the step runs, not when it is parsed, so a callback may be registered after
    // the script. It returns nothing, so the step counts as done once it comes back.
    auto it = calls().find(step.arg);
    if (it == calls().end()) {
      ok = false;
      why = "no callback named " + step.arg;
    } else {
      it->second(active);
    }
  } else if (active.kind == Active::DIALOG) {
    CDialog& dialog = *active.dialog;
    CWnd* control = nullptr;
    const ControlTemplate* t = nullptr;
    if (a == "set" || a == "check" || a == "click") {
      control = dialog.GetDlgItem(step.id);
      // From here a null t means that the control cannot be used, whether it is missing, has no
      // template or is hidden. The branches below test only t, and why already holds the reason.
      t = control != nullptr ? WindowAccess::controlTemplate(*control) : nullptr;
      if (t == nullptr) {
        why = "dialog " + step.window + " has no control " + std::to_string(step.id);
      } else if (!control->IsWindowVisible()) {
        why = "control " + std::to_string(step.id) + " is hidden";
        t = nullptr;
      }
    }
    if (a == "set") {
      if (t != nullptr && t->kind != ControlKind::Edit) why = "control " + std::to_string(step.id) + " is not an edit";
      // The tests go from left to right, so the actor is reached only with an existing, visible
      // edit control.
      ok = t != nullptr && t->kind == ControlKind::Edit && actor.typeText(*control, step.arg, why);
    } else if (a == "check") {
      if (t != nullptr && t->kind != ControlKind::CheckBox)
        why = "control " + std::to_string(step.id) + " is not a check box";
      ok = t != nullptr && t->kind == ControlKind::CheckBox;
      const UINT wanted = step.arg == "1" ? BST_CHECKED : BST_UNCHECKED;
      // The step names the wanted state, not a click: a box already in that state is left alone
      // and the step succeeds. Otherwise one click is made, as a user would.
      if (ok && dialog.IsDlgButtonChecked(step.id) != wanted) ok = actor.clickControl(*control, why);
    } else if (a == "click") {
      const bool clickable = t != nullptr && (t->kind == ControlKind::Button || t->kind == ControlKind::DefButton ||
                                              t->kind == ControlKind::CheckBox);
      if (t != nullptr && !clickable) why = "control " + std::to_string(step.id) + " cannot be clicked";
      ok = clickable && actor.clickControl(*control, why);
    } else if (a == "key") {
      ok = actor.pressKey(dialog, step.arg == "enter", why);
    } else if (a == "close") {
      ok = actor.clickCloseBox(dialog, why);
    } else if (a == "sys") {
      CMenu* menu = WindowAccess::systemMenu(dialog);
      // Only commands present in the dialog's system menu can be chosen, so a script cannot send
      // one that the user would not find there.
      if (menu == nullptr || !menu->hasCommand((UINT)step.id)) {
        ok = false;
        why = "the system menu has no item " + std::to_string(step.id);
      } else {
        ok = actor.chooseSystemCommand(dialog, (UINT)step.id, why);
      }
    } else if (a == "iconic") {
      ok = actor.setIconic(dialog, step.arg == "1", why);
    } else if (a == "paint") {
      ok = actor.repaint(dialog, why);
    }
  } else if (active.kind == Active::BOX && a == "answer") {
    // Accepts a name, a first letter or an id, and is resolved against the box actually shown:
    // "yes" fails on an MB_OK box although it parsed.
    const int id = boxButtonNamed(active.box->type, step.arg);
    if (id < 0) {
      ok = false;
      why = "the box has no button " + step.arg;
    } else {
      ok = actor.answerBox(active, id, why);
    }
  } else if (active.kind == Active::FOLDER) {
    // A null path stands for cancelling. With the common actions handled above, "choose" and
    // "cancel" are the ones that readStep lets through for a folder window.
    ok = actor.answerFolder(active, a == "choose" ? &step.arg : nullptr, why);
  }
  // An actor may refuse without giving a reason; the general text keeps the transcript line
  // complete.
  if (!ok) fail(&step, why.empty() ? std::string("it cannot be done") : why);
  return true;
}

Script* script() { return theScript().get(); }

// Takes ownership and destroys the script set before, so pointers got earlier from script() are no
// longer valid. A null pointer leaves no script, and runApplication then keeps the application's
// exit code.
void setScript(std::unique_ptr<Script> s) { theScript() = std::move(s); }

void addScriptCall(const std::string& name, std::function<void(const Active&)> callback) {
  // A second callback under the same name replaces the first.
  calls()[name] = std::move(callback);
}

void clearScriptCalls() { calls().clear(); }

}  // namespace cvmfc
