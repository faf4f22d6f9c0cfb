// The login dialog as a user meets it through the dialog layer's scripted
// back-end: what it shows (the transcript), where the focus is while it is
// open, what it stores in the browse state, and what it refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "CatalogueTestUtil.h"
#include "browsecommand/dialogs/CVLoginDialog.h"
#include "platform/win32/winsync.h"
#include "support/env_scope.h"

using namespace Corvane;
using namespace cvtest;

namespace {

// What the dialog showed the moment it was open, before the user answered.
struct Seen {
  int rounds = 0;
  std::string caption;
  // The control id that has the focus, for example IDC_LOGIN_PASSWORD.
  int focus = 0;
  std::string user, password, database;
  size_t limit = 0;
};

// Copies the model's texts rather than keeping a pointer to it, so a test can still compare them
// after the dialog has ended. The context is the Seen registered in SetUp, and a second run
// overwrites what the first one left.
void observe(const CVDialogModel& m, void* context) {
  Seen& s = *static_cast<Seen*>(context);
  ++s.rounds;
  s.caption = m.caption;
  s.focus = m.focus();
  s.user = m.edit(IDC_LOGIN_USER)->text;
  s.password = m.edit(IDC_LOGIN_PASSWORD)->text;
  s.database = m.edit(IDC_LOGIN_DATABASE)->text;
  s.limit = m.edit(IDC_LOGIN_USER)->limit;
}

class LoginDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registerBrowseCommandResources(testModule()));
    // The observer holds a pointer into this fixture, so TearDown has to clear it before the
    // fixture is destroyed; otherwise a later dialog would write through a dangling pointer.
    setDialogObserver(observe, &seen);
  }
  void TearDown() override {
    setDialogObserver(nullptr, nullptr);
    unregisterBrowseCommandResources(testModule());
  }
  // Runs on the fixture's own state, so a second run in the same test opens with whatever the
  // first one stored.
  INT_PTR run(HINSTANCE module = testModule()) { return runLoginDialog(state, module, nullptr); }
  // The quotes keep a text set to empty, shown as "", apart from one that was never set, shown as
  // null.
  static std::string orNull(const CVStateText& t) { return t.isSet() ? "\"" + t.str() + "\"" : "null"; }
  // The order here is database, user, password, while a scripted answer lists user, password,
  // database.
  std::string stored() const { return orNull(state.database) + " " + orNull(state.user) + " " + orNull(state.password); }

  BrowseState state;
  Seen seen;
};

}  // namespace

TEST_F(LoginDialog, FirstLoginAsksForEverythingWithTheFocusOnTheUserName) {
  // A scripted answer is the button followed by the field texts, separated by tabs: user,
  // password, database. The space inside the password shows that only tabs divide it.
  DialogScript script({"OK\tscott\ts3cret pass\tdbhost:1522/db1"});
  EXPECT_EQ(run(), IDOK);
  EXPECT_EQ(seen.caption, "Login");
  EXPECT_EQ(seen.focus, IDC_LOGIN_USER);
  EXPECT_EQ(seen.user + "|" + seen.password + "|" + seen.database, "||");
  EXPECT_EQ(seen.limit, 64u);
  // The password of 11 characters appears as eight asterisks, as do the 5 and 64 character ones in
  // the tests below, so the transcript does not give away its length.
  EXPECT_EQ(script.transcript(),
            "=== Login ===\n"
            "User Name: scott\n"
            "Password: ********\n"
            "Database: dbhost:1522/db1\n"
            "(OK/Cancel) -> OK\n");
  EXPECT_EQ(stored(), "\"dbhost:1522/db1\" \"scott\" \"s3cret pass\"");
}

TEST_F(LoginDialog, AfterALoginTheDialogShowsDatabaseAndUserAndWaitsForThePassword) {
  state.database.set("dbhost:1522/db1");
  state.user.set("scott");
  // A previous password in the state must not be put back into the dialog: the edit opens empty
  // although this one is set.
  state.password.set("wrong");
  // The second answer names only the button, so the fields stay as the dialog opened them: user
  // and database filled in from the first run, password empty.
  DialogScript script({"OK\tscott\tright\tdbhost:1522/db1", "OK"});
  EXPECT_EQ(run(), IDOK);
  EXPECT_EQ(seen.focus, IDC_LOGIN_PASSWORD);
  EXPECT_EQ(seen.user + "|" + seen.password + "|" + seen.database, "scott||dbhost:1522/db1");
  EXPECT_EQ(stored(), "\"dbhost:1522/db1\" \"scott\" \"right\"");
  // Accepted as shown: the empty password is stored as "", not null.
  EXPECT_EQ(run(), IDOK);
  EXPECT_EQ(stored(), "\"dbhost:1522/db1\" \"scott\" \"\"");
  // One script serves both runs, so its transcript holds both dialogs in order. The empty password
  // is printed as nothing, not as asterisks.
  EXPECT_EQ(script.transcript(),
            "=== Login ===\nUser Name: scott\nPassword: ********\nDatabase: dbhost:1522/db1\n(OK/Cancel) -> OK\n"
            "=== Login ===\nUser Name: scott\nPassword: \nDatabase: dbhost:1522/db1\n(OK/Cancel) -> OK\n");
}

TEST_F(LoginDialog, CancelAndClosingKeepThePreviousLogin) {
  state.database.set("db1");
  state.user.set("scott");
  state.password.set("kept");
  struct Case {
    std::vector<std::string> script;
    const char* lastLine;
  };
  // The first row types new texts before cancelling, which proves that they are dropped. The
  // second shows that a lower-case initial is enough to pick the button.
  const Case cases[] = {
      {{"Cancel\ttiger\tother\tdb2"}, "(OK/Cancel) -> Cancel\n"},
      {{"c"}, "(OK/Cancel) -> Cancel\n"},
      {{}, "(OK/Cancel) -> closed (no scripted answer left)\n"},        // end of the answers: closed
      {{"Retry"}, "(OK/Cancel) -> closed (the scripted answer \"Retry\" names no button of this dialog)\n"},
  };
  for (const Case& c : cases) {
    DialogScript script(c.script);
    EXPECT_EQ(run(), IDCANCEL);
    // Each case relies on the one before having left the state untouched, since the state is set
    // only once, ahead of the loop.
    EXPECT_EQ(stored(), "\"db1\" \"scott\" \"kept\"");
    const std::string t = script.transcript();
    // Compares only the end of the transcript. The min keeps the subtraction from wrapping below
    // zero: a transcript shorter than the expected line is compared whole and fails with its text
    // printed, instead of substr throwing.
    EXPECT_EQ(t.substr(t.size() - std::min(t.size(), std::string(c.lastLine).size())), c.lastLine) << t;
  }
}

TEST_F(LoginDialog, ASixtyFifthCharacterCannotBeTyped) {
  // One character over the limit of 64 in each field, so exactly the last one has to be missing
  // from the state.
  const std::string u(65, 'u'), p(65, 'p'), d(65, 'd');
  DialogScript script({"OK\t" + u + "\t" + p + "\t" + d});
  EXPECT_EQ(run(), IDOK);
  EXPECT_EQ(state.user.str(), u.substr(0, 64));
  EXPECT_EQ(state.password.str(), p.substr(0, 64));
  EXPECT_EQ(state.database.str(), d.substr(0, 64));
  EXPECT_EQ(script.transcript(), "=== Login ===\nUser Name: " + u.substr(0, 64) + "\nPassword: ********\nDatabase: " +
                                     d.substr(0, 64) +
                                     "\n(User Name takes at most 64 characters: the rest was not typed)\n"
                                     "(Password takes at most 64 characters: the rest was not typed)\n"
                                     "(Database takes at most 64 characters: the rest was not typed)\n"
                                     "(OK/Cancel) -> OK\n");
}

TEST_F(LoginDialog, TextsComeFromTheModulesStringTableElseFromTheBuiltInLiterals) {
  static const CVStringResource kOther[] = {
      {IDS_BROWSE_LOGIN_TITLE, "Anmeldung"}, {IDS_BROWSE_USER, "Benutzer:"}, {IDS_BROWSE_DATABASE, "Datenbank:"}};
  // Only the address matters: it gives a module handle that no other object in the process shares.
  static int other;
  HINSTANCE otherModule = reinterpret_cast<HINSTANCE>(&other);
  // The table has no entry for the password label, so the first transcript must mix its three
  // texts with the built-in "Password:". The fallback works per text, not per table.
  ASSERT_TRUE(registerModuleResources(otherModule, nullptr, 0, kOther, 3));
  {
    DialogScript script({"Cancel"});
    EXPECT_EQ(run(otherModule), IDCANCEL);
    EXPECT_EQ(script.transcript(),
              "=== Anmeldung ===\nBenutzer: \nPassword: \nDatenbank: \n(OK/Cancel) -> Cancel\n");
  }
  // The same handle now finds nothing registered, so the second run has to show the built-in
  // literals throughout.
  unregisterModuleResources(otherModule);
  DialogScript script({"Cancel"});
  EXPECT_EQ(run(otherModule), IDCANCEL);  // no table at all
  EXPECT_EQ(script.transcript(), "=== Login ===\nUser Name: \nPassword: \nDatabase: \n(OK/Cancel) -> Cancel\n");
}

TEST_F(LoginDialog, ThePasswordLeavesTheDialogOnlyIntoTheStateAndIsWipedThere) {
  DialogScript script({"OK\tscott\tpw-4711\tdb1"});
  // Built directly instead of through run(), so that the dialog object outlives runModal and its
  // password edit can still be looked at.
  CVLoginDialog dialog(state, testModule());
  EXPECT_EQ(runModal(dialog, nullptr), IDOK);
  EXPECT_EQ(dialog.edit(IDC_LOGIN_PASSWORD)->text, "");  // the dialog kept no copy
  EXPECT_EQ(script.transcript().find("pw-4711"), std::string::npos);
  ASSERT_EQ(state.password.str(), "pw-4711");
  // Has to be taken before the wipe, because c_str() returns null afterwards and the old
  // characters could no longer be reached.
  const char* held = state.password.c_str();
  state.wipePassword();
  EXPECT_FALSE(state.password.isSet());
  EXPECT_EQ(state.password.c_str(), nullptr);
  // the characters the state held are gone (the short text lived inside the string)
  EXPECT_EQ(std::string(held, 7), std::string(7, '\0'));
}

TEST(LoginDialogShown, WithoutAScriptOrATerminalItCannotBeShown) {
  // A child without a terminal: standard input from /dev/null, no script.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child reports only through its exit code, since a failed expectation recorded in its copy
  // of the process would never reach the parent's test result.
  if (pid == 0) {
    // Opened for reading and writing because the one descriptor replaces both standard input and
    // standard error.
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    // A script inherited from the environment would answer the dialog and defeat the test.
    unsetenv("CV_DIALOG_SCRIPT");
    BrowseState state;
    const INT_PTR r = runLoginDialog(state, nullptr, nullptr);
    // _exit skips the exit handlers and the flushing of stdio buffers that the child copied from
    // the parent. The code is 0 only if the call returned -1, the last error is
    // ERROR_NOT_SUPPORTED and no user was stored.
    _exit(r == -1 && GetLastError() == ERROR_NOT_SUPPORTED && !state.user.isSet() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Has to hold before WEXITSTATUS means anything; a child killed by a signal fails here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
