// Scripts of user sessions for our MFC-like layer: what a user types,
// clicks and answers, one step per line, played by either back-end (the
// scripted one without a display, the window system's on real windows).
// CV_MFC_SCRIPT names the script file of a program; tests may set one.
//
//   # comment (blank lines are skipped too)
//   <window> <action> [<arguments>]
//
// <window> is a dialog's template id ("102"), "box" (a message box) or
// "folder" (the folder chooser). Every step waits until its window is the
// one in front of the user, then acts on it:
//
//   dialogs   set <id> <text>    types the text (the rest of the line, which
//                                may be empty) into the edit
//             check <id> 0|1     clicks the check box unless it already is so
//             click <id>         clicks the button (or check box)
//             key enter|escape   presses the key
//             close              clicks the close box
//             sys <id>           chooses the item of the system menu
//             iconic 0|1         minimises or restores the window
//             paint              has the window repainted
//   boxes     answer <button>    clicks the button (its name, first letter
//                                or id, in any case)
//   folder    choose <path>      picks the folder
//             cancel             cancels the chooser
//   any       look               writes what the window shows into the
//                                transcript
//             shot <file>        a picture of the window into the file (PNG
//                                from the window system; the scripted
//                                back-end writes what "look" writes)
//             call <name>        runs a test's callback (addScriptCall)
//
// A message box whose next step is not its own takes its default button,
// and a folder chooser is cancelled, as an unattended window of the
// platform's dialog layer is; the transcript says so. A step that cannot be
// done (no such control, a button the box does not have) is noted in the
// transcript as a failure and skipped.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mfc/mfcbackend.h"

namespace cvmfc {

struct ScriptStep {
  int line = 0;
  std::string text;    // the line as written
  std::string window;  // "102", "box" or "folder"
  std::string action;
  int id = 0;          // set, check, click, sys
  std::string arg;     // the rest: text, 0|1, key, path, file, name, button
};

// The back-end's hands: each acts as the user would, through the toolkit,
// and answers false (with why) when it cannot.
class ScriptActor {
 public:
  virtual ~ScriptActor() {}
  virtual bool typeText(CWnd& edit, const std::string& text, std::string& why) = 0;
  virtual bool clickControl(CWnd& control, std::string& why) = 0;
  virtual bool pressKey(CDialog& dialog, bool enter, std::string& why) = 0;
  virtual bool clickCloseBox(CDialog& dialog, std::string& why) = 0;
  virtual bool chooseSystemCommand(CDialog& dialog, UINT id, std::string& why) = 0;
  virtual bool setIconic(CDialog& dialog, bool iconic, std::string& why) = 0;
  virtual bool repaint(CDialog& dialog, std::string& why) = 0;
  virtual bool shoot(const Active& active, const std::string& file, std::string& why) = 0;
  virtual bool answerBox(const Active& active, int buttonId, std::string& why) = 0;
  // path null: cancel.
  virtual bool answerFolder(const Active& active, const std::string* path, std::string& why) = 0;
};

class Script {
 public:
  // false (error says where) when a line cannot be read.
  bool parse(const std::string& text, std::string& error);
  bool parseFile(const std::string& path, std::string& error);

  bool done() const { return m_next >= m_steps.size(); }
  const ScriptStep* head() const { return done() ? nullptr : &m_steps[m_next]; }
  // The next step is for that window.
  bool headIsFor(const Active& active) const;
  // When the next step is for the active window: takes it (before acting,
  // so that a modal window it opens plays the steps after it) and does it.
  // False when it is not for that window or none is left.
  bool runHead(ScriptActor& actor, const Active& active);
  // Steps noted as failed.
  int failures() const { return m_failures; }
  void fail(const ScriptStep* step, const std::string& why);

 private:
  std::vector<ScriptStep> m_steps;
  size_t m_next = 0;
  int m_failures = 0;
};

// The process's script; null for none. Set by the program from
// CV_MFC_SCRIPT, or by a test.
Script* script();
void setScript(std::unique_ptr<Script> script);

// "call <name>" runs callback with the window in front; tests check a live
// dialog from inside its modal loop this way.
void addScriptCall(const std::string& name, std::function<void(const Active&)> callback);
void clearScriptCalls();

}  // namespace cvmfc
