// The dialog layer: message boxes and dialog boxes made from a module's
// templates, answered by the scripted back-end, with what the user saw
// checked in the transcript; and what happens without a script and without
// a terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/win32/windlg.h"
#include "platform/win32/winuser.h"
#include "platform/win32/winsync.h"
#include "support/dialog_script.h"

namespace {

// ------------------------------------------------------------ message boxes

struct BoxCase {
  // Also becomes the suffix of the test's name, where GoogleTest allows only letters, digits and
  // underscores.
  const char* name;
  UINT type;
  // One answer line per box; empty means that the script has run out from the start.
  std::vector<std::string> script;
  int expected;
  const char* shown;  // the transcript
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class MessageBoxes : public ::testing::TestWithParam<BoxCase> {};

// A number in the script is taken as a control id: "7" is IDNO, so the transcript ends in "-> No".
// A default button beyond the last one falls back to the first, so MB_DEFBUTTON3 on a box with OK
// alone answers IDOK.
TEST_P(MessageBoxes, AnswerAndWhatTheUserSaw) {
  const BoxCase& c = GetParam();
  DialogScript script(c.script);
  EXPECT_EQ(MessageBoxA(nullptr, "Overwrite the mirror?", "zelGet", c.type), c.expected);
  EXPECT_EQ(script.transcript(), c.shown);
}

// (The answers by name and first letter, comments, no line left and
// unknown answers are in messagebox_test.cpp.)
const BoxCase kBoxes[] = {
    {"ByControlId", MB_YESNOCANCEL, {"7"}, IDNO, "=== zelGet ===\nOverwrite the mirror?\n(Yes/No/Cancel) -> No\n"},
    {"AnAnswerWithMoreWordsNamesItsFirst", MB_OKCANCEL, {"Cancel the mirror"}, IDCANCEL,
     "=== zelGet ===\nOverwrite the mirror?\n(OK/Cancel) -> Cancel\n"},
    {"DefaultButtonOutOfRangeIsTheFirst", MB_OK | MB_DEFBUTTON3, {}, IDOK,
     "=== zelGet ===\nOverwrite the mirror?\n(OK) -> OK (no scripted answer left)\n"},
};

INSTANTIATE_TEST_SUITE_P(Scripted, MessageBoxes, ::testing::ValuesIn(kBoxes),
                         [](const ::testing::TestParamInfo<BoxCase>& i) { return std::string(i.param.name); });

TEST(MessageBox, DefaultCaption) {
  DialogScript script({"OK"});
  // A null caption becomes "Error", a null text leaves an empty line, and the icon does not show
  // in the transcript.
  EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_OK | MB_ICONERROR), IDOK);
  EXPECT_EQ(script.transcript(), "=== Error ===\n\n(OK) -> OK\n");
}

// ------------------------------------------------------------- dialog boxes

// A template of the test's own "module": a name, a password, a read-only
// field and OK/Cancel, in the way login dialogs are laid out.
char g_moduleAnchor;
// Any address unique in the process will do as a handle; it is only the key under which the
// resources are registered.
const HINSTANCE kModule = &g_moduleAnchor;
enum { IDD_TEST = 200, IDC_NAME = 10, IDC_SECRET = 11, IDC_SERVER = 12, IDC_NOTE = 13 };
// The order counts: the transcript puts a label and the edit field after it on one row, as in
// "Name: bob". The note has no field after it and gets a row of its own. Scripted texts go to the
// editable fields in this order as well.
const CVDialogItem kItems[] = {
    {20, CV_DLG_STATIC, 0, 7, 10, 50, 8, "Name:"},
    {IDC_NAME, CV_DLG_EDIT, ES_AUTOHSCROLL, 61, 7, 118, 14, nullptr},
    {21, CV_DLG_STATIC, 0, 7, 30, 50, 8, "Secret:"},
    {IDC_SECRET, CV_DLG_EDIT, ES_PASSWORD | ES_AUTOHSCROLL, 61, 27, 118, 14, nullptr},
    {22, CV_DLG_STATIC, 0, 7, 50, 50, 8, "Server:"},
    {IDC_SERVER, CV_DLG_EDIT, ES_READONLY, 61, 47, 118, 14, "templated"},
    {IDC_NOTE, CV_DLG_STATIC, 0, 7, 60, 160, 8, "Fields are checked on OK."},
    {IDOK, CV_DLG_BUTTON, BS_DEFPUSHBUTTON, 66, 69, 50, 14, "OK"},
    {IDCANCEL, CV_DLG_BUTTON, BS_PUSHBUTTON, 129, 69, 50, 14, "Cancel"},
};
// The 9 is the number of entries in kItems and has to change with it. The caption here should
// never be seen, because testProc replaces it with string 1.
const CVDialogTemplate kTemplates[] = {
    {IDD_TEST, DS_MODALFRAME | WS_POPUP | WS_CAPTION, 186, 90, "_caption_", "MS Shell Dlg", 8, kItems, 9},
};
// String 1 is the caption set by testProc; string 2 is long enough to be cut by the small buffer
// in HandlesAndResources.
const CVStringResource kStrings[] = {{1, "Sign in"}, {2, "A longer string of the table"}};

// What the procedure saw and did.
struct Session {
  int nameLimit = 0;         // EM_LIMITTEXT for the name (0: leave it)
  bool ignoreCancel = false;  // a procedure that never ends on Cancel
  bool boxOnOk = false;       // shows a message box before ending
  std::string prefill = "";   // the name's text at start
  // Filled from the controls on OK only, so they stay empty after Cancel.
  std::string name, secret, server;
  // Counts each WM_COMMAND, including the one sent when the dialog is closed for want of an
  // answer.
  int commands = 0;
  int boxAnswer = 0;
};

// Dialog procedure shared by the tests. The Session arrives as the lParam of WM_INITDIALOG and is
// kept in a static, because later messages do not carry it. One dialog at a time is therefore the
// rule, and each new one replaces the pointer.
INT_PTR CALLBACK testProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  static Session* s = nullptr;
  if (message == WM_INITDIALOG) {
    s = reinterpret_cast<Session*>(lParam);
    char caption[100];
    // LoadStringA gives the length, or 0 for a missing string. "fallback" would then show up in
    // the transcript and fail the comparison.
    SetWindowTextA(dialog, LoadStringA(kModule, 1, caption, sizeof caption) > 0 ? caption : "fallback");
    if (s->nameLimit) SendDlgItemMessageA(dialog, IDC_NAME, EM_LIMITTEXT, (WPARAM)s->nameLimit, 0);
    SetDlgItemTextA(dialog, IDC_NAME, s->prefill.c_str());
    SetFocus(GetDlgItem(dialog, IDC_SECRET));
    return TRUE;
  }
  // Other messages leave before s is used, since it is null until the first WM_INITDIALOG.
  if (message != WM_COMMAND) return FALSE;
  ++s->commands;
  char text[256];
  switch (LOWORD(wParam)) {
    case IDOK:
      GetDlgItemTextA(dialog, IDC_NAME, text, sizeof text);
      s->name = text;
      GetDlgItemTextA(dialog, IDC_SECRET, text, sizeof text);
      s->secret = text;
      GetDlgItemTextA(dialog, IDC_SERVER, text, sizeof text);
      s->server = text;
      // Shown while the dialog is still open, so this box takes the script line after the one that
      // pressed OK.
      if (s->boxOnOk) s->boxAnswer = MessageBoxA(dialog, "Saved.", "Test", MB_OKCANCEL);
      EndDialog(dialog, IDOK);
      return TRUE;
    case IDCANCEL:
      // With ignoreCancel the command counts as handled but the dialog stays open, which makes the
      // back-end try again.
      if (!s->ignoreCancel) EndDialog(dialog, IDCANCEL);
      return TRUE;
  }
  return FALSE;
}

class DialogBoxes : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(registerModuleResources(kModule, kTemplates, 1, kStrings, 2)); }
  // HandlesAndResources has already unregistered the module when this runs, so a second call must
  // do no harm.
  void TearDown() override { unregisterModuleResources(kModule); }
  // Passing the address of s is enough because the call returns only when the dialog is over.
  INT_PTR run(Session& s) { return DialogBoxParamA(kModule, MAKEINTRESOURCEA(IDD_TEST), nullptr, &testProc, (LPARAM)&s); }
};

struct TypedCase {
  const char* name;
  // A button, one blank, then the texts for the editable fields, separated by tabs.
  std::string line;
  int nameLimit;
  INT_PTR result;
  std::string typedName, typedSecret;
  // A password appears as eight stars whatever its length: "p w" and "secret" look the same. An
  // empty one shows nothing.
  std::string shownFields;  // the rows of the transcript
  std::string answerLine;
};
void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }

// Takes the parameter from WithParamInterface because DialogBoxes already derives from Test, and
// TestWithParam would bring in a second one.
class DialogTyping : public DialogBoxes, public ::testing::WithParamInterface<TypedCase> {};

// Runs one script line through the whole dialog. For "OK  two  blanks " the first blank ends the
// button and the rest is the name, " two  blanks ", with nothing trimmed. For "OK
// abcdefgh\tsecret" with a limit of 5 the name becomes "abcde", and a remark about the cut comes
// before the answer line. Fields that the line does not mention keep their text, such as the
// prefilled "bob".
TEST_P(DialogTyping, FieldsAndTranscript) {
  const TypedCase& c = GetParam();
  DialogScript script({c.line});
  Session s;
  s.nameLimit = c.nameLimit;
  s.prefill = "bob";
  EXPECT_EQ(run(s), c.result);
  // After Cancel the procedure has not read the controls, so only the transcript can show what was
  // typed.
  if (c.result == IDOK) {
    EXPECT_EQ(s.name, c.typedName);
    EXPECT_EQ(s.secret, c.typedSecret);
    EXPECT_EQ(s.server, "templated");  // read-only: the script cannot type there
  }
  EXPECT_EQ(script.transcript(), "=== Sign in ===\n" + c.shownFields + "Fields are checked on OK.\n" + c.answerLine);
}

const TypedCase kTyped[] = {
    {"BothFieldsTyped", "OK alice\tp w", 0, IDOK, "alice", "p w",
     "Name: alice\nSecret: ********\nServer: templated\n", "(OK/Cancel) -> OK\n"},
    {"ButtonAloneKeepsTheTexts", "o", 0, IDOK, "bob", "", "Name: bob\nSecret: \nServer: templated\n",
     "(OK/Cancel) -> OK\n"},
    {"OneFieldGivenTheOtherKept", "OK carol", 0, IDOK, "carol", "", "Name: carol\nSecret: \nServer: templated\n",
     "(OK/Cancel) -> OK\n"},
    {"BlanksBelongToTheText", "OK  two  blanks ", 0, IDOK, " two  blanks ", "",
     "Name:  two  blanks \nSecret: \nServer: templated\n", "(OK/Cancel) -> OK\n"},
    {"TextBeyondTheLimitIsNotTyped", "OK abcdefgh\tsecret", 5, IDOK, "abcde", "secret",
     "Name: abcde\nSecret: ********\nServer: templated\n",
     "(Name takes at most 5 characters: the rest was not typed)\n(OK/Cancel) -> OK\n"},
    {"CancelByControlId", "2 typed\tlost", 0, IDCANCEL, "", "", "Name: typed\nSecret: ********\nServer: templated\n",
     "(OK/Cancel) -> Cancel\n"},
};

INSTANTIATE_TEST_SUITE_P(Scripted, DialogTyping, ::testing::ValuesIn(kTyped),
                         [](const ::testing::TestParamInfo<TypedCase>& i) { return std::string(i.param.name); });

TEST_F(DialogBoxes, NoAnswerLeftClosesTheDialogAsEscapeDoes) {
  DialogScript script;
  Session s;
  EXPECT_EQ(run(s), IDCANCEL);
  // Closing reaches the procedure as one IDCANCEL command, so its own Cancel code still runs and
  // ends the dialog.
  EXPECT_EQ(s.commands, 1);
  EXPECT_EQ(script.transcript(), "=== Sign in ===\nName: \nSecret: \nServer: templated\nFields are checked on OK.\n"
                                 "(OK/Cancel) -> closed (no scripted answer left)\n");
}

TEST_F(DialogBoxes, AProcedureThatNeverEndsAnswersMinusOne) {
  DialogScript script({"Cancel", "Cancel"});
  Session s;
  s.ignoreCancel = true;
  // Both scripted Cancels are ignored and so is the closing one, 3 commands in all. The back-end
  // then gives up with -1 instead of looping.
  EXPECT_EQ(run(s), -1);
  EXPECT_EQ(s.commands, 3);  // two answers, then closed
}

TEST_F(DialogBoxes, AnswerNamingNoButtonClosesIt) {
  DialogScript script({"Help"});
  Session s;
  EXPECT_EQ(run(s), IDCANCEL);
  EXPECT_NE(script.transcript().find("-> closed (the scripted answer \"Help\" names no button of this dialog)"),
            std::string::npos);
}

TEST_F(DialogBoxes, MessageBoxFromTheProcedureTakesTheNextLine) {
  DialogScript script({"OK x\ty", "Cancel"});
  Session s;
  s.boxOnOk = true;
  EXPECT_EQ(run(s), IDOK);
  EXPECT_EQ(s.boxAnswer, IDCANCEL);
  EXPECT_EQ(s.name, "x");
  const std::string t = script.transcript();
  // The dialog's text must come before the box's, although DialogBoxParamA returns only after the
  // box has been answered.
  EXPECT_LT(t.find("=== Sign in ==="), t.find("=== Test ===\nSaved.\n(OK/Cancel) -> Cancel\n"));
}

TEST_F(DialogBoxes, HandlesAndResources) {
  // A missing template, a null procedure.
  Session s;
  // Cleared so that the code read below can only come from the failing call.
  SetLastError(0);
  EXPECT_EQ(DialogBoxParamA(kModule, MAKEINTRESOURCEA(999), nullptr, &testProc, (LPARAM)&s), -1);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(DialogBoxParamA(kModule, MAKEINTRESOURCEA(IDD_TEST), nullptr, nullptr, 0), -1);
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_TEST), nullptr, &testProc, (LPARAM)&s), -1);
  // Strings: found, cut to the buffer, missing.
  char text[10];
  // Ten bytes hold nine characters and the terminator: "A longer " with its final blank. The
  // result is the length after the cut.
  EXPECT_EQ(LoadStringA(kModule, 2, text, sizeof text), 9);
  EXPECT_STREQ(text, "A longer ");
  // A missing string gives 0 and also empties the buffer, so the earlier text does not survive.
  EXPECT_EQ(LoadStringA(kModule, 3, text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  // Handles that name no live window.
  int notAWindow = 0;
  // The address of a local variable stands in for a stale handle. Handles have to be looked up
  // among the live windows, since following this one would read an int as a window.
  EXPECT_EQ(GetDlgItem(&notAWindow, IDOK), nullptr);
  EXPECT_EQ(GetDlgItemTextA(&notAWindow, IDC_NAME, text, sizeof text), 0u);
  EXPECT_FALSE(SetDlgItemTextA(&notAWindow, IDC_NAME, "x"));
  EXPECT_FALSE(EndDialog(&notAWindow, 1));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
  // No other program's windows here: the owner lookup finds none.
  int calls = 0;
  // The comma expression counts a window through the LPARAM and returns TRUE to go on. Finding no
  // window is still a success.
  EXPECT_TRUE(EnumThreadWindows(GetCurrentThreadId(), [](HWND, LPARAM n) { return ++*(int*)n, TRUE; }, (LPARAM)&calls));
  EXPECT_EQ(calls, 0);
  char cls[100] = "x";
  EXPECT_EQ(RealGetWindowClassA(nullptr, cls, sizeof cls), 0u);
  unregisterModuleResources(kModule);
  EXPECT_EQ(LoadStringA(kModule, 1, text, sizeof text), 0);
}

// ------------------------------------------------------ without a terminal

// Without a script, and with standard input and error no terminals: a box
// takes its default button and says so, a dialog box cannot be shown, and
// what they showed is on standard error.
TEST_F(DialogBoxes, WithoutATerminalNothingWaits) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child replaces its standard streams, which must not happen in the test process. GoogleTest
  // failures recorded here would not reach the parent, so all checks are folded into the exit
  // code.
  if (pid == 0) {
    alarm(20);  // never left waiting
    unsetenv("CV_DIALOG_SCRIPT");
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, STDIN_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[0]);
    Session s;
    int box = MessageBoxA(nullptr, "Continue?", "zelGet", MB_YESNO | MB_DEFBUTTON2);
    // The procedure gets WM_INITDIALOG, as the caption "Sign in" in the output shows, but no
    // command, so commands stays 0 and the result is -1.
    INT_PTR dialog = DialogBoxParamA(kModule, MAKEINTRESOURCEA(IDD_TEST), nullptr, &testProc, (LPARAM)&s);
    int single = MessageBoxA(nullptr, "Done.", "zelGet", MB_OK);
    // _exit skips the exit handlers and stream buffers inherited from the parent.
    _exit(box == IDNO && dialog == -1 && s.commands == 0 && single == IDOK ? 0 : 1);
  }
  // The parent's own copy of the write end has to go, or the read loop would never see the end of
  // the pipe.
  close(pipeFds[1]);
  std::string shown;
  char buf[512];
  // Reads to the end before waitpid, so the child cannot block on a full pipe while the parent
  // waits for it.
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) shown.append(buf, (size_t)n);
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The last box has no answer line: with OK alone there was nothing to decide.
  EXPECT_EQ(shown,
            "=== zelGet ===\nContinue?\n(Yes/No) -> No (no terminal to ask)\n"
            "=== Sign in ===\nName: \nSecret: \nServer: templated\nFields are checked on OK.\n"
            "(OK/Cancel) -> closed (no terminal to ask)\n"
            "=== zelGet ===\nDone.\n");
}

}  // namespace
