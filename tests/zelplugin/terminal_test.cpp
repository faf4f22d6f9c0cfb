// The login dialog on a terminal, as a person meets it: the keychain probe
// runs on a pseudo-terminal (its controlling terminal) without a script,
// and the test types at it. What the terminal shows is checked exactly:
// the password typed is never echoed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/io_tempdir.h"
#include "support/pty_session.h"

namespace {

struct Session {
  std::string screen;  // what the terminal showed, without carriage returns
  std::string result;  // the probe's result file
  int exitCode = -1;
};

Session talk(const std::string& key, const std::vector<PtyStep>& steps) {
  IoTempDir dir;
  const PtySession pty = runOnPty({CV_KEYCHAIN_PROBE, dir.file("result"), key}, steps);
  Session s;
  s.screen = pty.screen;
  s.exitCode = pty.exitCode;
  s.result = dir.read("result");
  return s;
}

struct TerminalCase {
  const char* name;
  std::string key;
  std::vector<PtyStep> steps;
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
