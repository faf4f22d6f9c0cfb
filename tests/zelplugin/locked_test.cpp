// A locked image opened through the plug-in: the password comes from the
// login dialog (answered by the dialog layer's script), through the
// plug-in's keychain that the engine hands to the decoder. Two roads, as a
// wavelet decoder takes them: the engine's one retry after an Init that
// answers E_ACCESSDENIED, and a decoder that asks the keychain itself
// (through the wavelet codec's own key provider) when it first needs the
// key, asking again after a wrong answer.
#include "zel_fixture.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

const std::string kDialogTail = "Database: <none>\n";
std::string shown(const std::string& caption, bool typed, const std::string& answer) {
  return "=== " + caption + " ===\nUser Name: <none>\nPassword: " + (typed ? "********" : "") + "\n" + kDialogTail +
         "(OK/Cancel) -> " + answer + "\n";
}
const std::string kEnter = "Enter Password";
const std::string kFailed = "Authentication Failed. Re-Enter Password";

class Locked : public ZelTest {
 protected:
  void SetUp() override {
    ZelTest::SetUp();
    ASSERT_TRUE(registerModules("A,S"));
    list = referenceList("locked.zel", "fake://host/locked.fka\n");
  }
  std::string list;
};

struct InitCase {
  const char* name;
  std::vector<std::string> answers;
  bool opens;
  std::string transcript;
  std::string failure;  // the trace line of a refused open
};
void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class UnlockAtInit : public Locked, public ::testing::WithParamInterface<InitCase> {};

TEST_P(UnlockAtInit, TheEngineAsksOnceAfterAccessIsDenied) {
  const InitCase& c = GetParam();
  behave('A', "password=Op3n");
  DialogScript script(c.answers);
  attach();
  CVComRef<ICVContentImp> content;
  EXPECT_EQ(openZelContentSource(list.c_str(), content.out()), c.opens);
  EXPECT_EQ(script.transcript(), c.transcript);
  if (c.opens) {
    bool pattern = false;
    EXPECT_EQ(decodeScene(content.get(), 0, 0, 64, 48, &pattern), S_OK);
    EXPECT_TRUE(pattern);
    EXPECT_EQ(journal.count("A1 SetPassword Op3n"), 1);
  } else {
    EXPECT_FALSE(content);
    EXPECT_TRUE(traceHas(c.failure)) << ::testing::PrintToString(trace());
  }
  // The password never reaches the trace log.
  EXPECT_EQ(readWholeFile(logPath()).find("Op3n"), std::string::npos);
}

const InitCase kInits[] = {
    {"RightPassword", {"OK Op3n"}, true, shown(kEnter, true, "OK"), ""},
    {"CancelledDialogAborts", {"Cancel"}, false, shown(kEnter, false, "Cancel"),
     "ERROR[-2147467260] - cvs_reng->CreateContentSource( url, NULL, pSrc )"},
    {"WrongPasswordIsDenied", {"OK wrong", "OK Op3n"}, false, shown(kEnter, true, "OK"),
     "ERROR[-2147024891] - cvs_reng->CreateContentSource( url, NULL, pSrc )"},
    {"NoAnswerAborts", {}, false, shown(kEnter, false, "closed (no scripted answer left)"),
     "ERROR[-2147467260] - cvs_reng->CreateContentSource( url, NULL, pSrc )"},
};

INSTANTIATE_TEST_SUITE_P(Dialog, UnlockAtInit, ::testing::ValuesIn(kInits),
                         [](const ::testing::TestParamInfo<InitCase>& i) { return std::string(i.param.name); });

TEST_F(Locked, AfterAWrongPasswordTheNextOpenAsksAfresh) {
  behave('A', "password=Op3n");
  DialogScript script({"OK wrong", "OK Op3n"});
  attach();
  CVComRef<ICVContentImp> content;
  EXPECT_FALSE(openZelContentSource(list.c_str(), content.out()));
  EXPECT_TRUE(openZelContentSource(list.c_str(), content.out()));
  EXPECT_EQ(script.transcript(), shown(kEnter, true, "OK") + shown(kEnter, true, "OK"));
}

// The decoder asks the keychain itself at its first decode, as a locked
// wavelet image does; a wrong answer fails that decode, and the next decode
// asks again, saying that the authentication failed.
TEST_F(Locked, WrongPasswordRepromptsWithTheFailedCaption) {
  behave('A', "unlock-on-decode=Op3n");
  DialogScript script({"OK wrong", "OK Op3n"});
  attach();
  CVComRef<ICVContentImp> content;
  ASSERT_TRUE(openZelContentSource(list.c_str(), content.out()));
  EXPECT_EQ(script.transcript(), "");  // nothing asked before the pixels are needed
  bool pattern = false;
  EXPECT_EQ(decodeScene(content.get(), 0, 0, 64, 48, &pattern), E_ACCESSDENIED);
  EXPECT_EQ(decodeScene(content.get(), 5, 6, 30, 20, &pattern), S_OK);
  EXPECT_TRUE(pattern);
  EXPECT_EQ(decodeScene(content.get(), 0, 0, 64, 48, &pattern), S_OK);  // unlocked: no more questions
  EXPECT_EQ(script.transcript(), shown(kEnter, true, "OK") + shown(kFailed, true, "OK"));
  EXPECT_EQ(journal.linesOf("A1 AskKeychain"),
            (std::vector<std::string>{"A1 AskKeychain wrong", "A1 AskKeychain right"}));

  // A new open of the image starts with a first question again.
  DialogScript again({"OK Op3n"});
  CVComRef<ICVContentImp> reopened;
  ASSERT_TRUE(openZelContentSource(list.c_str(), reopened.out()));
  EXPECT_EQ(decodeScene(reopened.get(), 0, 0, 64, 48, &pattern), S_OK);
  EXPECT_EQ(again.transcript(), shown(kEnter, true, "OK"));
}

TEST_F(Locked, CancelledAtDecodeLeavesTheImageLocked) {
  behave('A', "unlock-on-decode=Op3n");
  DialogScript script({"Cancel"});
  attach();
  CVComRef<ICVContentImp> content;
  ASSERT_TRUE(openZelContentSource(list.c_str(), content.out()));
  EXPECT_EQ(decodeScene(content.get(), 0, 0, 64, 48, nullptr), E_ACCESSDENIED);
  EXPECT_EQ(journal.linesOf("A1 AskKeychain"), (std::vector<std::string>{"A1 AskKeychain empty"}));
  EXPECT_EQ(script.transcript(), shown(kEnter, false, "Cancel"));
}

}  // namespace
