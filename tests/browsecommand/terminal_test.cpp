// The dialogs on a terminal, as a person meets them: the probe shows a
// dialog on a pseudo-terminal without a script and the test types at it.
// What the terminal shows is checked exactly: texts the dialog already
// holds are shown in brackets and kept on Enter, the password is never
// echoed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CatalogueTestUtil.h"
#include "support/env_scope.h"
#include "support/io_tempdir.h"
#include "support/pty_session.h"

using namespace cvtest;

namespace {

// Runs the probe program on a pseudo-terminal, answers its prompts step by step and compares the
// exit code, the screen and the result file with exact texts. The login dialog is covered by a
// table of cases fed to one parameterised test; the browse dialog needs the catalogue database and
// spells out its steps in the test. Both go through runProbe, which hands the probe a result file
// of its own and reads that file back once the session is over.
struct TerminalCase {
  const char* name;
  std::vector<std::string> args;  // after the result file
  std::vector<PtyStep> steps;
  std::string screen;
  std::string result;
};
// googletest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

struct Ran {
  PtySession pty;
  std::string result;
};

// The result file comes before the case's own arguments, so {"login", "db1", "scott"} runs the
// probe with result path, login, db1, scott. The file's text is copied into Ran while the
// temporary folder is still in scope.
Ran runProbe(const std::vector<std::string>& args, const std::vector<PtyStep>& steps) {
  IoTempDir dir;
  std::vector<std::string> argv = {CV_BROWSE_PROBE, dir.file("result")};
  argv.insert(argv.end(), args.begin(), args.end());
  Ran r;
  r.pty = runOnPty(argv, steps);
  r.result = dir.read("result");
  return r;
}

class LoginOnATerminal : public ::testing::TestWithParam<TerminalCase> {};

// Each step pairs the prompt to wait for with the keys to type. The terminal echoes typed text, so
// "tiger" appears after its prompt, while the password leaves just the line break. A password
// typed before Cancel is not stored: the result says <null>, unlike the empty one that FirstLogin
// accepts with Enter. The \x04 is the terminal's end-of-file key, Ctrl-D.
const TerminalCase kLogin[] = {
    {"KnownUserAndDatabaseAreKeptOnEnter",
     {"login", "dbhost:1522/db1", "scott"},
     {{"User Name: [scott] ", "\n"}, {"Password: ", "S3cret!\n"}, {"Database: [dbhost:1522/db1] ", "\n"},
      {"Enter for OK? ", "\n"}},
     "=== Login ===\nUser Name: [scott] \nPassword: \nDatabase: [dbhost:1522/db1] \n(OK/Cancel), Enter for OK? \n"
     "-> OK\n",
     "result=1\ndatabase=dbhost:1522/db1\nuser=scott\npassword=S3cret!\n"},
    {"FirstLogin",
     {"login"},
     {{"User Name: ", "tiger\n"}, {"Password: ", "\n"}, {"Database: ", "db2\n"}, {"Enter for OK? ", "o\n"}},
     "=== Login ===\nUser Name: tiger\nPassword: \nDatabase: db2\n(OK/Cancel), Enter for OK? o\n-> OK\n",
     "result=1\ndatabase=db2\nuser=tiger\npassword=\n"},
    {"OtherUserTyped",
     {"login", "db1", "scott"},
     {{"User Name: [scott] ", "tiger\n"}, {"Password: ", "pw\n"}, {"Database: [db1] ", "\n"}, {"Enter for OK? ", "\n"}},
     "=== Login ===\nUser Name: [scott] tiger\nPassword: \nDatabase: [db1] \n(OK/Cancel), Enter for OK? \n-> OK\n",
     "result=1\ndatabase=db1\nuser=tiger\npassword=pw\n"},
    {"Cancelled",
     {"login", "db1", "scott"},
     {{"User Name: [scott] ", "\n"}, {"Password: ", "pw\n"}, {"Database: [db1] ", "\n"}, {"Enter for OK? ", "c\n"}},
     "=== Login ===\nUser Name: [scott] \nPassword: \nDatabase: [db1] \n(OK/Cancel), Enter for OK? c\n-> Cancel\n",
     "result=2\ndatabase=db1\nuser=scott\npassword=<null>\n"},
    {"EndOfInputCloses",
     {"login", "db1", "scott"},
     {{"User Name: [scott] ", "\x04"}},
     "=== Login ===\nUser Name: [scott] ",
     "result=2\ndatabase=db1\nuser=scott\npassword=<null>\n"},
};

// Cancel and end of input also exit with 0; the outcome is in the result file, 1 for OK and 2 for
// the other two.
TEST_P(LoginOnATerminal, WhatThePersonSeesAndWhatIsStored) {
  const TerminalCase& c = GetParam();
  const Ran r = runProbe(c.args, c.steps);
  EXPECT_EQ(r.pty.exitCode, 0);
  EXPECT_EQ(r.pty.screen, c.screen);
  EXPECT_EQ(r.result, c.result);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Pty, LoginOnATerminal, ::testing::ValuesIn(kLogin),
                         [](const ::testing::TestParamInfo<TerminalCase>& i) { return std::string(i.param.name); });

class BrowseOnATerminal : public CatalogueTest {};

}  // namespace

TEST_F(BrowseOnATerminal, ThePersonSeesTheListsAndPicksRowsByNumber) {
  EnvScope password("CV_PROBE_PASSWORD", pgPassword("scott").c_str());
  // Row 2 switches the table to TIGER.IMAGES while SCOTT's lists are still on screen, so the
  // object row typed next refers to a list not yet seen. The second pass shows the new table in
  // brackets but no object kept from the first.
  const Ran r = runProbe({"browse", db.instance()},
                         {{"GeoRaster Tables: [SCOTT.IMAGES] ", "2\n"},
                          {"GeoRaster Columns: [RASTER] ", "\n"},
                          {"GeoRaster Objects: ", "1\n"},
                          {"Images: [yes] ", "\n"},
                          {"Aux file: [yes] ", "\n"},
                          {"Enter for OK? ", "\n"},  // the rows typed were not shown yet: shown again
                          {"GeoRaster Tables: [TIGER.IMAGES] ", "\n"},
                          {"GeoRaster Columns: [RASTER] ", "\n"},
                          {"GeoRaster Objects: ", "2, 1\n"},
                          {"Images: [yes] ", "no\n"},
                          {"Aux file: [yes] ", "\n"},
                          {"Enter for OK? ", "\n"}});
  EXPECT_EQ(r.pty.exitCode, 0);
  // Rows typed as "2, 1" come back in list order: raster 2 is row 1 and raster 5 is row 2.
  EXPECT_EQ(r.result, "result=1\nselection=TIGER_RDT 2;TIGER_RDT 5;\naskPassword=0\nwriteAux=1\n");
  const std::string& s = r.pty.screen;
  const std::string tiger =
      "=== Browse GeoRasters ===\n"
      "  1  SCOTT.IMAGES\n"
      "  2  TIGER.IMAGES\n"
      "GeoRaster Tables: [TIGER.IMAGES] \n"
      "  1  RASTER\n"
      "  2  THUMB\n"
      "GeoRaster Columns: [RASTER] \n"
      "     Raster Data Table  Raster ID  Name\n"
      "  1  TIGER_RDT                  2  tiger harbour\n"
      "  2  TIGER_RDT                  5  tiger coast\n"
      "GeoRaster Objects: 2, 1\n"
      "Prompt for Password Before Opening Images: [yes] no\n"
      "Write (overwrite) Aux file: [yes] \n"
      "(OK is greyed out)\n"
      "(OK/Cancel), Enter for OK? \n"
      "-> OK\n";
  // The lengths are unsigned, so a screen shorter than the expected tail would make the
  // subtraction below wrap and substr throw.
  ASSERT_GE(s.size(), tiger.size()) << s;
  EXPECT_EQ(s.substr(s.size() - tiger.size()), tiger) << s;
  // The raster ID is 2 to the power of 40, which would be cut if it passed through 32 bits.
  EXPECT_NE(s.find("  6  IMAGES_RDT         1099511627776  valley og3\n"), std::string::npos) << s;
  EXPECT_NE(s.find("-> OK\n(the lists changed: the dialog is shown again)\n=== Browse GeoRasters ===\n"),
            std::string::npos)
      << s;
}
