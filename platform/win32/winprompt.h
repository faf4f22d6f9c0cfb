// The dialog layer's back-ends. This platform has no window system, so
// every window a program of the system shows its user (message boxes,
// dialog boxes made from a template: the login dialog, later the browse
// dialogs) is turned into a prompt: a plain view of what the window shows
// (caption, text rows, fields, buttons), answered by one of two back-ends.
// The Win32 calls (winmsgbox.h, windlg.h) build the view and turn the
// answer back into what the window would have done.
//
// Scripted back-end, used when CV_DIALOG_SCRIPT names a file (tests):
//   every prompt takes the next answer line of that file. A line is
//     <button>[<blank or tab><field texts>]
//   <button> names a button by its text or its first letter, in any case
//   ("OK", "o", "Cancel"), or by its control id ("2"). The field texts are
//   what the user types into the editable fields, in the order the window
//   shows them, separated by tabs: with one editable field the whole rest of
//   the line is its text, blanks included. Fields given no text keep theirs;
//   text beyond a field's limit is cut, as the window refuses it. Blank
//   lines and lines starting with '#' are skipped. The lines are read when
//   the variable first names a file, and read again only when it names
//   another one; each process answers from the first line.
//   A prompt that finds no line left, or a line that names no button of it,
//   takes its unattended answer (a message box: its default button; a
//   dialog box: closed, as with Escape).
// Terminal back-end otherwise (people): the prompt is written to the
//   controlling terminal (/dev/tty) and answered there; secret fields are
//   read with echo off. End of input closes the window. Without a
//   controlling terminal nothing waits: the prompt takes its unattended
//   answer when it has one, else it cannot be shown.
//
// Both back-ends write what the window showed and the answer to standard
// error (the terminal back-end only when standard error is not that
// terminal), and append the same text to the file named by
// CV_DIALOG_TRANSCRIPT when that is set, so tests can check what a user saw.
// The text of a secret field never leaves the process: it is shown as
// "********" (nothing when empty).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

// The back-end in use: a script is named by CV_DIALOG_SCRIPT.
bool scripted();

// The prompt as the back-ends write it out (secret texts masked): the
// caption line "=== caption ===", one line per row, then nothing of the
// answer.
std::string render(const Prompt& prompt, const std::vector<std::string>* texts = nullptr);

// Overwrites a text that held a secret, then empties it.
void wipe(std::string& text);

}  // namespace cvprompt
