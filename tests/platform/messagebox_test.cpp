// Message boxes through the dialog layer: answered by a script file, by a
// user on a real terminal (a pseudo-terminal here), and by their default
// button when there is no terminal, without ever waiting.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/windialog.h"
#include "platform/win32/winsync.h"
#include "platform/win32/winuser.h"
#include "support/env_scope.h"
#include "support/io_tempdir.h"

namespace {

// One box with a script file of its own. An empty script leaves the choice to the default button,
// and the box says so.
struct ScriptedCase {
  const char* script;  // the answer lines
  UINT type;
  int expected;
  const char* shownTail;  // the last line the box writes
};

TEST(MessageBox, ScriptedAnswersTable) {
  // Comment lines and empty lines are passed over and blanks around an answer are dropped: "  # a
  // comment\n\n  No  \n" answers No. Case does not matter, a first letter is enough, and a
  // carriage return before the newline is ignored.
  const ScriptedCase cases[] = {
      {"Cancel\n", MB_OKCANCEL | MB_ICONWARNING, IDCANCEL, "(OK/Cancel) -> Cancel\n"},
      {"ok\n", MB_OKCANCEL, IDOK, "(OK/Cancel) -> OK\n"},
      {"c\n", MB_OKCANCEL, IDCANCEL, "(OK/Cancel) -> Cancel\n"},
      {"  # a comment\n\n  No  \n", MB_YESNO, IDNO, "(Yes/No) -> No\n"},
      {"", MB_YESNO | MB_DEFBUTTON2, IDNO, "(Yes/No) -> No (no scripted answer left)\n"},
      {"", MB_OKCANCEL, IDOK, "(OK/Cancel) -> OK (no scripted answer left)\n"},
      {"maybe\n", MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL,
       "(Yes/No/Cancel) -> Cancel (the scripted answer \"maybe\" names no button of this box)\n"},
      {"Retry\n", MB_ABORTRETRYIGNORE, IDRETRY, "(Abort/Retry/Ignore) -> Retry\n"},
      {"i\n", MB_ABORTRETRYIGNORE, IDIGNORE, "(Abort/Retry/Ignore) -> Ignore\n"},
      {"cancel\r\n", MB_RETRYCANCEL, IDCANCEL, "(Retry/Cancel) -> Cancel\n"},
      {"OK\n", MB_OK, IDOK, "(OK) -> OK\n"},
  };
  IoTempDir dir;
  int n = 0;
  for (const ScriptedCase& c : cases) {
    // A new file per case: the layer reads a script again when the variable
    // names another file.
    std::string name = "script" + std::to_string(n++);
    ASSERT_TRUE(dir.write(name, c.script));
    // Ends with the loop pass, so the variable is set anew for each case.
    EnvScope script("CV_DIALOG_SCRIPT", dir.file(name).c_str());
    ::testing::internal::CaptureStderr();
    // The blank at the end of the caption is deliberate: it is kept, which gives two blanks before
    // the closing "===".
    int answer = MessageBoxA(nullptr, "The text\nof two lines.", "Caption ", c.type);
    std::string shown = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.expected, answer) << c.script;
    EXPECT_EQ(std::string("=== Caption  ===\nThe text\nof two lines.\n") + c.shownTail, shown) << c.script;
  }
}

TEST(MessageBox, ScriptLinesAreTakenOnePerDialogInOrder) {
  IoTempDir dir;
  ASSERT_TRUE(dir.write("script", "OK\nCancel\nYes\n"));
  EnvScope script("CV_DIALOG_SCRIPT", dir.file("script").c_str());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(IDOK, MessageBoxA(nullptr, "first", "A", MB_OK));  // an OK box takes its line too
  EXPECT_EQ(IDCANCEL, MessageBoxA(nullptr, "second", "B", MB_OKCANCEL));
  EXPECT_EQ(IDYES, MessageBoxA(nullptr, "third", "C", MB_YESNO));
  // The three lines are used up by now, so this box falls back to its default button.
  EXPECT_EQ(IDOK, MessageBoxA(nullptr, "fourth", "D", MB_OKCANCEL));
  std::string shown = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, shown.find("=== D ===\nfourth\n(OK/Cancel) -> OK (no scripted answer left)\n"));
  std::string line;
  // Asking the script directly confirms that no line is left.
  EXPECT_FALSE(dialogScriptAnswer(line));
}

TEST(MessageBox, ScriptedBoxesCanGoToATranscript) {
  IoTempDir dir;
  ASSERT_TRUE(dir.write("script", "No\n"));
  EnvScope script("CV_DIALOG_SCRIPT", dir.file("script").c_str());
  EnvScope transcript("CV_DIALOG_TRANSCRIPT", dir.file("shown").c_str());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(IDNO, MessageBoxA(nullptr, "one", "A", MB_YESNO));
  EXPECT_EQ(IDOK, MessageBoxA(nullptr, "two", "B", MB_OK));
  // With a transcript file set, nothing may go to standard error as well.
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
  // The second box is added after the first, so the file is appended to and not rewritten for each
  // box.
  EXPECT_EQ("=== A ===\none\n(Yes/No) -> No\n=== B ===\ntwo\n(OK) -> OK (no scripted answer left)\n", dir.read("shown"));
}

TEST(MessageBox, AProgramsOwnHandlerAnswersEveryBox) {
  // Static so that the lambda can use it without a capture. It outlives the test, hence the clear
  // before use.
  static std::string seen;
  seen.clear();
  dialogSetMessageBoxHandler([](HWND, LPCSTR text, LPCSTR caption, UINT type) {
    seen = std::string(caption) + "|" + text + "|" + std::to_string(type);
    return IDRETRY;
  });
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(IDRETRY, MessageBoxA(nullptr, "text", "caption", MB_RETRYCANCEL | MB_ICONWARNING));
  // Null removes the handler. Without this the next box, and those of later tests, would still be
  // answered with IDRETRY.
  dialogSetMessageBoxHandler(nullptr);
  IoTempDir dir;
  ASSERT_TRUE(dir.write("script", "Cancel\n"));
  EnvScope script("CV_DIALOG_SCRIPT", dir.file("script").c_str());
  EXPECT_EQ(IDCANCEL, MessageBoxA(nullptr, "text", "caption", MB_RETRYCANCEL));  // the back-ends again
  std::string shown = ::testing::internal::GetCapturedStderr();
  // The handler gets the type unchanged: MB_RETRYCANCEL is 5 and MB_ICONWARNING is 48, together
  // 53.
  EXPECT_EQ("caption|text|53", seen);
  EXPECT_EQ("=== caption ===\ntext\n(Retry/Cancel) -> Cancel\n", shown);  // only the second box
}

TEST(MessageBox, UnknownButtonSetIsRefused) {
  IoTempDir dir;
  ASSERT_TRUE(dir.write("script", "OK\n"));
  EnvScope script("CV_DIALOG_SCRIPT", dir.file("script").c_str());
  SetLastError(0);
  // 0x7 names no button set, so the answer is 0, which is no button's id.
  EXPECT_EQ(0, MessageBoxA(nullptr, "x", "y", 0x7));
  EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
  std::string line;
  EXPECT_TRUE(dialogScriptAnswer(line));  // the refused box took no answer
  EXPECT_EQ("OK", line);
}

// A box shown by a child process. terminal: its standard input and error
// are a pseudo-terminal, on which typed is entered; otherwise standard input
// is /dev/null and standard error a pipe. The child is killed by an alarm
// when it waits for more than 20 s.
struct ChildBox {
  // Stays -1 unless the child exited by itself.
  int answer = -1;
  std::string shown;
  // False when the child was killed by a signal or could not be set up at all; callers assert it
  // before they look at the answer.
  bool exited = false;
};

// Forks, shows one box in the child and collects what it writes. The child passes its answer back
// as the exit status, and the parent reads the output while it watches for the exit, so neither
// side waits for the other for good.
ChildBox showInChild(UINT type, bool terminal, const std::string& typed) {
  ChildBox out;
  int master = -1, slave = -1, pipeFds[2] = {-1, -1};
  if (terminal) {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return out;
  } else if (pipe(pipeFds) != 0) {
    return out;
  }
  pid_t pid = fork();
  if (pid == 0) {
    alarm(20);
    unsetenv("CV_DIALOG_SCRIPT");
    int in = terminal ? slave : open("/dev/null", O_RDONLY);
    int err = terminal ? slave : pipeFds[1];
    dup2(in, STDIN_FILENO);
    dup2(err, STDERR_FILENO);
    int answer = MessageBoxA(nullptr, "Go on?", "Question", type);
    // Button ids are small numbers and fit the eight bits of an exit status.
    _exit(answer);
  }
  int readFd = terminal ? master : pipeFds[0];
  if (terminal) {
    // The child has its own copies. Once the parent's is closed, reading from the master stops
    // giving data when the child has gone.
    close(slave);
    // Written at once, perhaps before the child asks; the terminal keeps the input until it is
    // read. The (void)! quiets the warning about an unused result.
    if (!typed.empty()) (void)!write(master, typed.data(), typed.size());
  } else {
    close(pipeFds[1]);
  }
  // Later than the child's alarm at 20 s, so the alarm normally ends a stuck box and this deadline
  // is the last resort.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buf[1024];
  for (;;) {
    struct pollfd p = {readFd, POLLIN, 0};
    // Waits at most 200 ms, then looks at the child again. While data keeps coming the loop goes
    // on reading and does not check for the exit.
    if (poll(&p, 1, 200) > 0) {
      // At the end of a pipe read gives 0, and on a pseudo-terminal whose other side is closed it
      // fails. Both fall through to the check for the exit.
      ssize_t n = read(readFd, buf, sizeof buf);
      if (n > 0) {
        out.shown.append(buf, (size_t)n);
        continue;
      }
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // Drain what is left.
      struct pollfd rest = {readFd, POLLIN, 0};
      // The child may have written its last lines between the final read and its exit, so they are
      // collected before leaving.
      ssize_t n;
      while (poll(&rest, 1, 50) > 0 && (n = read(readFd, buf, sizeof buf)) > 0) out.shown.append(buf, (size_t)n);
      out.exited = WIFEXITED(status);
      if (out.exited) out.answer = WEXITSTATUS(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child so that no zombie stays behind; exited is still false.
      waitpid(pid, &status, 0);
      break;
    }
  }
  close(readFd);
  return out;
}

TEST(MessageBox, WithoutTerminalTheDefaultButtonAnswersAtOnce) {
  ChildBox ok = showInChild(MB_OKCANCEL | MB_ICONWARNING, false, "");
  ASSERT_TRUE(ok.exited) << "the box waited";
  EXPECT_EQ(IDOK, ok.answer);
  EXPECT_EQ("=== Question ===\nGo on?\n(OK/Cancel) -> OK (no terminal to ask)\n", ok.shown);

  ChildBox no = showInChild(MB_YESNO | MB_DEFBUTTON2, false, "");
  ASSERT_TRUE(no.exited);
  // The second button of Yes/No is No, so the default is honoured and not simply the first button.
  EXPECT_EQ(IDNO, no.answer);

  ChildBox info = showInChild(MB_OK | MB_ICONINFORMATION, false, "");
  ASSERT_TRUE(info.exited);
  EXPECT_EQ(IDOK, info.answer);
  // A box with OK alone asks nothing, so it writes no answer line even though no terminal is
  // there.
  EXPECT_EQ("=== Question ===\nGo on?\n", info.shown);
}

TEST(MessageBox, OnATerminalTheUserAnswers) {
  struct Case {
    UINT type;
    const char* typed;
    int expected;
  } cases[] = {
      {MB_OKCANCEL, "cancel\n", IDCANCEL},
      {MB_OKCANCEL, "\n", IDOK},  // Enter takes the default button
      {MB_YESNO | MB_DEFBUTTON2, "\n", IDNO},
      {MB_YESNO, "perhaps\nY\n", IDYES},  // asked again after an unknown answer
      {MB_ABORTRETRYIGNORE, "r\n", IDRETRY},
  };
  // Each case types its text on a pseudo-terminal. With "perhaps\nY\n" the first line names no
  // button, the box asks again, and Y gives IDYES.
  for (const Case& c : cases) {
    ChildBox box = showInChild(c.type, true, c.typed);
    ASSERT_TRUE(box.exited) << c.typed;
    EXPECT_EQ(c.expected, box.answer) << c.typed;
    // Only parts are looked for, because the terminal echoes the typed text into the same output.
    EXPECT_NE(std::string::npos, box.shown.find("=== Question ===")) << box.shown;
    // The prompt has to tell the user which button Enter stands for.
    EXPECT_NE(std::string::npos, box.shown.find("Enter for ")) << box.shown;
  }
}

}  // namespace
