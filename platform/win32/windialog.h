// The dialog layer: every window a program of the system shows its user
// (message boxes, winuser.h; dialog boxes made from a module's templates,
// windlg.h: the plug-in's login dialog, later the browse dialogs) is one
// exchange with the user. This platform has no window system, so a window
// becomes a prompt: a plain view of what it shows (caption, text rows,
// fields, buttons), answered by one of two back-ends; the Win32 calls turn
// the answer back into what the window would have done.
//
// - Scripted, when CV_DIALOG_SCRIPT names a file (tests): every prompt takes
//   the next answer line of that file. A line is
//     <button>[<blank or tab><field texts>]
//   <button> names a button by its text or its first letter, in any case
//   ("OK", "o", "Cancel"), or by its control id ("2"). The field texts are
//   what the user types into the editable fields, in the order the window
//   shows them, separated by tabs: with one editable field the whole rest of
//   the line is its text, blanks included. Fields given no text keep theirs;
//   text beyond a field's limit is cut, as the window refuses it. Blank
//   lines and lines starting with '#' are skipped. The lines are read when
//   the variable first names a file, and read again whenever it names
//   another one; each process answers from the first line. A prompt that
//   finds no line left, or a line that names no button of it, takes its
//   unattended answer (a message box: its default button; a dialog box:
//   closed, as with Escape).
// - Terminal otherwise (people): when standard input and standard error are
//   both terminals, the prompt is written to standard error and answered on
//   standard input; secret fields are read with echo off. End of input
//   closes the window (a message box takes its default button). Without a
//   terminal nothing waits: the prompt takes its unattended answer and says
//   so, or, for a dialog box, cannot be shown.
//
// What a window showed and the answer go to standard error; with a script,
// CV_DIALOG_TRANSCRIPT may name a file that receives them instead (appended;
// /dev/null keeps a fuzzer's output clean), so tests can check what a user
// saw. The text of a secret field never leaves the process: it is shown as
// "********" (nothing when empty), and the copies the layer makes are wiped.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/win32/wintypes.h"

// The script named by CV_DIALOG_SCRIPT is in use.
bool dialogIsScripted();
// The next answer line of the script, without its line end and surrounding
// blanks; false when there is no script or no line left (or the file cannot
// be read). Thread-safe.
bool dialogScriptAnswer(std::string& answer);
// Standard input and standard error are both terminals (a user can answer).
bool dialogHasTerminal();
// Writes text to standard error (or the transcript) at once, as one piece.
void dialogWriteToUser(const std::string& text);
// Reads one line from standard input when there is a terminal, with echo
// off when asked (passwords); false at end of input or without a terminal.
bool dialogReadTerminalLine(std::string& line, bool echo);

// A program with windows of its own (a GUI toolkit behind it) answers the
// message boxes of the process itself: from the call on, MessageBoxA hands
// every box to handler; null gives them back to the two back-ends above.
typedef int (*DialogMessageBoxHandler)(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
void dialogSetMessageBoxHandler(DialogMessageBoxHandler handler);
DialogMessageBoxHandler dialogMessageBoxHandler();

// The prompts themselves, for the Win32 calls that show windows.
namespace cvprompt {

// One row of a window: a text alone (hasField false: a message, a label
// without a field), or a field with the label before it.
struct Row {
  int id = 0;          // the field's control id (0 for a text alone)
  std::string label;   // "" for a field without a label
  bool hasField = false;
  bool editable = false;
  bool secret = false;  // a password field
  size_t limit = 0;     // characters that can be typed, 0 without a limit
  std::string text;     // the field's text
};

struct Button {
  int id = 0;
  std::string text;
};

struct Prompt {
  std::string caption;
  const char* noun = "box";  // what the notes call the window
  std::vector<Row> rows;
  std::vector<Button> buttons;
  size_t defaultButton = 0;  // the button Enter takes
  // What an unattended prompt answers: true for the default button (message
  // boxes), false for "closed" (dialog boxes).
  bool unattendedTakesDefault = false;
};

struct Answer {
  enum Kind { BUTTON, CLOSED, NOT_SHOWN } kind = NOT_SHOWN;
  int buttonId = 0;  // for BUTTON
  // Per row of the prompt: the field's text after the user's typing (the
  // text it had, for rows the user did not change).
  std::vector<std::string> texts;
  ~Answer();  // the texts may be passwords: wiped
};

// Shows the prompt through the back-end in use and answers what the user
// did. Thread-safe; prompts of several threads are shown one at a time.
Answer run(const Prompt& prompt);

// The prompt as the back-ends write it out (secret texts masked): the
// caption line "=== caption ===", one line per row, then nothing of the
// answer.
std::string render(const Prompt& prompt, const std::vector<std::string>* texts = nullptr);

// Overwrites a text that held a secret, then empties it.
void wipe(std::string& text);

}  // namespace cvprompt
