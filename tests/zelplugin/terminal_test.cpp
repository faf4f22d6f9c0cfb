// The login dialog on a terminal, as a person meets it: the keychain probe
// runs on a pseudo-terminal (its controlling terminal) without a script,
// and the test types at it. What the terminal shows is checked exactly:
// the password typed is never echoed.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/io_tempdir.h"

namespace {

struct Step {
  std::string waitFor;  // shown on the terminal before...
  std::string type;     // ... this is typed
};

struct Session {
  std::string screen;  // what the terminal showed, without carriage returns
  std::string result;  // the probe's result file
  int exitCode = -1;
};

// Reads what the terminal shows until text appears (or the probe ends).
bool readUntil(int master, std::string& screen, const std::string& text, size_t from) {
  while (screen.find(text, from) == std::string::npos) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return false;
    char buf[512];
    ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // EIO: the probe has gone
    for (ssize_t i = 0; i < n; ++i)
      if (buf[i] != '\r') screen.push_back(buf[i]);
  }
  return true;
}

Session talk(const std::string& key, const std::vector<Step>& steps) {
  IoTempDir dir;
  const std::string result = dir.file("result");
  Session s;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return s;
  if (pid == 0) {
    unsetenv("CV_DIALOG_SCRIPT");
    unsetenv("CV_DIALOG_TRANSCRIPT");
    execl(CV_KEYCHAIN_PROBE, CV_KEYCHAIN_PROBE, result.c_str(), key.c_str(), (char*)nullptr);
    _exit(127);
  }
  size_t from = 0;
  for (const Step& step : steps) {
    if (!readUntil(master, s.screen, step.waitFor, from)) break;
    from = s.screen.find(step.waitFor, from) + step.waitFor.size();
    if (write(master, step.type.data(), step.type.size()) != (ssize_t)step.type.size()) break;
  }
  readUntil(master, s.screen, "\x01never shown", from);  // the rest, until the probe ends
  close(master);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) s.exitCode = WEXITSTATUS(status);
  s.result = dir.read("result");
  return s;
}

struct TerminalCase {
  const char* name;
  std::string key;
  std::vector<Step> steps;
  std::string screen;
  std::string result;
};
void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class LoginOnATerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(LoginOnATerminal, WhatThePersonSeesAndWhatTheKeychainAnswers) {
  const TerminalCase& c = GetParam();
  const Session s = talk(c.key, c.steps);
  EXPECT_EQ(s.exitCode, 0);
  EXPECT_EQ(s.screen, c.screen);
  EXPECT_EQ(s.result, c.result);
}

const std::string kHead = "=== Enter Password ===\nUser Name: scott\nPassword: ";
const TerminalCase kTerminal[] = {
    {"PasswordReadWithoutEcho",
     "scott@ORCL",
     {{"Password: ", "S3cret!\n"}, {"Enter for OK? ", "\n"}},
     kHead + "\nDatabase: ORCL\n(OK/Cancel), Enter for OK? \n-> OK\n",
     "hr=0x00000000\npassword=S3cret!\n"},
    {"CancelChosen",
     "scott@ORCL",
     {{"Password: ", "S3cret!\n"}, {"Enter for OK? ", "c\n"}},
     kHead + "\nDatabase: ORCL\n(OK/Cancel), Enter for OK? c\n-> Cancel\n",
     "hr=0x80004004\npassword=\n"},
    {"EndOfInputClosesIt", "scott@ORCL", {{"Password: ", "\x04"}}, kHead + "\n", "hr=0x80004004\npassword=\n"},
    {"OnlySixtyFourCharactersAreKept",
     "scott@ORCL",
     {{"Password: ", std::string(70, 'q') + "\n"}, {"Enter for OK? ", "o\n"}},
     kHead + "\n(only the first 64 characters are kept)\nDatabase: ORCL\n(OK/Cancel), Enter for OK? o\n-> OK\n",
     "hr=0x00000000\npassword=" + std::string(64, 'q') + "\n"},
    {"ImagePassword",
     "-",
     {{"Password: ", "Op3n\n"}, {"Enter for OK? ", "\n"}},
     "=== Enter Password ===\nUser Name: <none>\nPassword: \nDatabase: <none>\n(OK/Cancel), Enter for OK? \n-> OK\n",
     "hr=0x00000000\npassword=Op3n\n"},
};

INSTANTIATE_TEST_SUITE_P(Pty, LoginOnATerminal, ::testing::ValuesIn(kTerminal),
                         [](const ::testing::TestParamInfo<TerminalCase>& i) { return std::string(i.param.name); });

}  // namespace
