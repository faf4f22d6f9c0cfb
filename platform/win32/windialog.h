// The dialog layer: every window a program of the system shows its user (the
// message boxes now; the login and browse dialogs and the folder chooser
// build on the same calls) is one exchange with the user, answered by one of
// two back-ends.
//
// - Scripted: when the environment variable CV_DIALOG_SCRIPT names a file,
//   its lines are the answers, one line per dialog, in order (blank lines and
//   lines starting with '#' are skipped). A dialog that finds no line left
//   takes its default answer. The file is read again whenever the variable
//   names another file. This is how tests answer dialogs.
// - Terminal: the dialog is written to standard error and, when standard
//   input and standard error are both terminals, the answer is read from
//   standard input. Without a terminal nothing waits: the default answer is
//   taken and said so.
//
// Both back-ends write what the dialog shows to standard error, so a
// program's dialogs are seen (and can be checked) wherever it runs. With a
// script, CV_DIALOG_TRANSCRIPT may name a file that receives it instead
// (appended; /dev/null keeps a fuzzer's output clean).
#pragma once

#include <string>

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
