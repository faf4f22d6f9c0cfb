// Where the GeoRaster decoder's password comes from, as one table: the
// oracle URL, the plug-in's keychain (its login dialog answered by the
// dialog layer's scripted back-end) or a keychain that offers only
// ICVKeychain (the fake-components module's). The decoder is made by class
// id, given the engine's data source of the URL and the keychain, and
// initialised; the table says what Init answers, which dialogs the user saw
// and what the keychain holds for user@database afterwards.
#include <gtest/gtest.h>

#include "ComponentTestUtil.h"
#include "foundation/com/CVvMallocMemoryObject.h"
#include "support/CVTestDoubles.h"
#include "support/dialog_script.h"
#include "testkit/FakeComponents.h"
#include "zelplugin/keychain/CVvHwndKeychain.h"

using namespace Corvane;
using namespace cvtest;
namespace fakes = Corvane::testing::fakes;
using Corvane::testing::CVTestLogWriter;

namespace {

const std::string kEnter = "Enter Password";
const std::string kFailed = "Authentication Failed. Re-Enter Password";
const std::string kWrong = "not-the-password";

enum class UrlPassword { Right, Wrong, WrongInUrl, None };
enum class Keychain { None, Plugin, PlainRight, PlainWrong };
enum class Stored { Nothing, Right, Wrong, NoPassword };

struct Case {
  const char* name;
  UrlPassword urlPassword;
  Keychain keychain;
  Stored stored;
  std::vector<std::string> answers;  // lines of the dialog script; "<right>" is scott's password
  HRESULT init;
  std::vector<std::string> captions;  // the dialogs shown, in order
  std::string storedAfter;            // "<right>", "<nothing>", "<no password>" (plug-in keychain only)
  int plainQuestions;                 // ICVKeychain::GetCredentials calls (plain keychains only)
  std::string instance = "";          // the URL's database (default: the test's)
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class KeychainTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    // The fake keychain's class (it joins no category).
    setenv("CVFAKE_CLASSES", "K", 1);
    std::string errors;
    ASSERT_EQ(reg.regsvr({CV_MODULE_cvtest_fakes}, false, &errors), 0) << errors;
    unsetenv("CVFAKE_CLASSES");
    ASSERT_TRUE(zelRegisterResources(module()));
    keychain = CVvHwndKeychain::create(nullptr, module());
    ASSERT_NE(keychain, nullptr);
  }
  void TearDown() override {
    if (keychain) keychain->Release();
    zelUnregisterResources(module());
    ComponentTest::TearDown();
  }
  static HINSTANCE module() {
    static char anchor;
    return &anchor;
  }
  static CVComRef<ICVMemoryObject> text(const char* t) {
    CVComRef<ICVMemoryObject> m(new CVvMallocMemoryObject());
    if (t) m->SetData(t, (uint32_t)std::strlen(t) + 1);
    return m;
  }
  void store(const std::string& key, const char* password) {
    CVComRef<ICVMemoryObject> k = text(key.c_str()), t = text(password);
    ASSERT_EQ(keychain->SetCredentials(k.get(), t.get()), S_OK);
  }
  // What the keychain holds for the key, asked without a dialog.
  std::string storedFor(const std::string& key) {
    DialogScript none;
    CVComRef<ICVMemoryObject> m = text(key.c_str());
    ICVMemoryObject* p = m.get();
    const HRESULT hr = static_cast<ICVKeychain2*>(keychain)->GetCredentials(&p, KCQM_DATABASE);
    if (hr == E_ACCESSDENIED) return "<no password>";
    if (!none.transcript().empty() || FAILED(hr)) return "<nothing>";
    const std::string held(static_cast<const char*>(m->GetDataPtr()));
    return held == pgPassword("scott") ? "<right>" : held;
  }
  // The captions of the dialogs a transcript shows.
  static std::vector<std::string> captions(const std::string& transcript) {
    std::vector<std::string> out;
    for (size_t at = transcript.find("=== "); at != std::string::npos; at = transcript.find("=== ", at + 4)) {
      const size_t end = transcript.find(" ===", at + 4);
      out.push_back(transcript.substr(at + 4, end - at - 4));
      at = end;
    }
    return out;
  }
  std::string urlFor(UrlPassword form, const std::string& instance) const {
    switch (form) {
      case UrlPassword::Right: return url("1", Password::Enciphered, "", "scott", instance);
      case UrlPassword::Wrong: return url("1", Password::Enciphered, kWrong, "scott", instance);
      case UrlPassword::WrongInUrl: return url("1", Password::InUrl, kWrong, "scott", instance);
      default: return url("1", Password::None, "", "scott", instance);
    }
  }

  // A decoder made by class id on the URL's source, given the keychain.
  CVComRef<ICVContentImp> decoderWith(const std::string& u, ICVKeychain* kc) {
    CVComRef<ICVContentImp> dt = decoder(u);
    CVComRef<ICVLockable> lockable;
    EXPECT_EQ(dt->QueryInterface(IID_ICVLockable, lockable.outVoid()), S_OK);
    if (lockable && kc) { EXPECT_EQ(lockable->SetKeychain(kc), S_OK); }
    return dt;
  }

  CVvHwndKeychain* keychain = nullptr;
};

class Credentials : public KeychainTest, public ::testing::WithParamInterface<Case> {};

}  // namespace

TEST_P(Credentials, InitAndWhatTheUserSaw) {
  const Case& c = GetParam();
  ASSERT_TRUE(load("-i 1"));
  const std::string key = keychainKey(c.instance);
  if (c.stored == Stored::Right) store(key, pgPassword("scott").c_str());
  if (c.stored == Stored::Wrong) store(key, kWrong.c_str());
  if (c.stored == Stored::NoPassword) store(key, nullptr);
  std::vector<std::string> answers;
  for (const std::string& a : c.answers) answers.push_back(a == "OK <right>" ? "OK " + pgPassword("scott") : a);
  DialogScript script(answers);
  fakes::FakeJournal journal;
  if (c.keychain == Keychain::PlainRight || c.keychain == Keychain::PlainWrong)
    setenv("CVFAKE_BEHAVIOUR_K",
           ("password=" + (c.keychain == Keychain::PlainRight ? pgPassword("scott") : kWrong)).c_str(), 1);

  CVComRef<ICVKeychain> plain;
  if (c.keychain == Keychain::PlainRight || c.keychain == Keychain::PlainWrong) {
    ASSERT_EQ(CoCreateInstance(fakes::CLSID_CVFakeKeychain, nullptr, CLSCTX_INPROC_SERVER, IID_ICVKeychain,
                               plain.outVoid()),
              S_OK);
  }
  CVComRef<ICVContentImp> dt = decoderWith(urlFor(c.urlPassword, c.instance),
                                           c.keychain == Keychain::Plugin ? keychain : plain.get());
  ASSERT_TRUE(dt);
  CVComRef<CVTestLogWriter> log(new CVTestLogWriter(CV_LOG_TRACE));
  CVComRef<ICVLoggable> loggable;
  ASSERT_EQ(dt->QueryInterface(IID_ICVLoggable, loggable.outVoid()), S_OK);
  ASSERT_EQ(loggable->SetLogWriter(log->writer()), S_OK);

  EXPECT_EQ(dt->Init(), c.init);
  EXPECT_EQ(captions(script.transcript()), c.captions) << script.transcript();
  if (!c.captions.empty()) {
    // The dialog names the user and the database of the logon.
    EXPECT_NE(script.transcript().find("User Name: scott\nPassword: "), std::string::npos);
    EXPECT_NE(script.transcript().find("Database: " + key.substr(key.find('@') + 1) + "\n"), std::string::npos);
  }
  if (c.keychain == Keychain::Plugin) { EXPECT_EQ(storedFor(key), c.storedAfter); }
  if (c.keychain != Keychain::Plugin && c.keychain != Keychain::None) {
    EXPECT_EQ(journal.count("K1 GetCredentials"), c.plainQuestions);
  }
  if (c.init == S_OK) {
    // A second Init does nothing: no logon, no dialog, S_OK.
    EXPECT_EQ(dt->Init(), S_OK);
    EXPECT_EQ(captions(script.transcript()), c.captions);
    HRESULT hr = E_FAIL;
    EXPECT_TRUE(decode(dt.get(), 0, 0, 32, 32, 1.0, &hr) == reference(0, 0, 32, 32));
    EXPECT_EQ(hr, S_OK);
  } else {
    CVComRef<ICVContentType> type;
    ASSERT_EQ(dt->QueryInterface(IID_ICVContentType, type.outVoid()), S_OK);
    EXPECT_EQ(type->GetExtension(), nullptr);
  }
  // Logged call texts name the password's field, never a password.
  for (const std::string& line : log->accepted()) {
    EXPECT_EQ(line.find(pgPassword("scott")), std::string::npos) << line;
    EXPECT_EQ(line.find(kWrong), std::string::npos) << line;
  }
  EXPECT_FALSE(log->accepted().empty());
  unsetenv("CVFAKE_BEHAVIOUR_K");
}

// Four logons at most for one Init: the URL's password and three answers.
const Case kCases[] = {
    {"RightPasswordInTheUrl", UrlPassword::Right, Keychain::Plugin, Stored::Nothing, {}, S_OK, {}, "<right>", 0},
    {"RightPasswordWithoutAKeychain", UrlPassword::Right, Keychain::None, Stored::Nothing, {}, S_OK, {}, "", 0},
    {"WrongUrlPasswordRepromptsAndStoresTheKey", UrlPassword::Wrong, Keychain::Plugin, Stored::Nothing,
     {"OK <right>"}, S_OK, {kFailed}, "<right>", 0},
    {"WrongPasswordWrittenInTheUrl", UrlPassword::WrongInUrl, Keychain::Plugin, Stored::Nothing, {"OK <right>"},
     S_OK, {kFailed}, "<right>", 0},
    {"CancelAbortsAndStoresNothing", UrlPassword::Wrong, Keychain::Plugin, Stored::Nothing, {"Cancel"}, E_ABORT,
     {kFailed}, "<nothing>", 0},
    {"NoPasswordAsksTheUser", UrlPassword::None, Keychain::Plugin, Stored::Nothing, {"OK <right>"}, S_OK, {kEnter},
     "<right>", 0},
    {"NoPasswordNoKeychainFails", UrlPassword::None, Keychain::None, Stored::Nothing, {}, E_FAIL, {}, "", 0},
    {"WrongPasswordNoKeychainFails", UrlPassword::Wrong, Keychain::None, Stored::Nothing, {}, E_FAIL, {}, "", 0},
    {"StoredPasswordAnswersWithoutADialog", UrlPassword::None, Keychain::Plugin, Stored::Right, {}, S_OK, {},
     "<right>", 0},
    {"StalePasswordIsReplaced", UrlPassword::None, Keychain::Plugin, Stored::Wrong, {"OK <right>"}, S_OK, {kFailed},
     "<right>", 0},
    {"KeyStoredWithoutPasswordAborts", UrlPassword::None, Keychain::Plugin, Stored::NoPassword, {}, E_ABORT, {},
     "<no password>", 0},
    {"RefusedPasswordsEndAfterFourLogons", UrlPassword::Wrong, Keychain::Plugin, Stored::Nothing,
     {"OK a", "OK b", "OK c", "OK d"}, E_FAIL, {kFailed, kFailed, kFailed}, "<nothing>", 0},
    {"PlainKeychainAnswers", UrlPassword::None, Keychain::PlainRight, Stored::Nothing, {}, S_OK, {}, "", 1},
    {"PlainKeychainWrongEndsAfterFourLogons", UrlPassword::Wrong, Keychain::PlainWrong, Stored::Nothing, {}, E_FAIL,
     {}, "", 3},
    // Failures that are no refused password ask nobody.
    {"UnknownDatabaseAsksNothing", UrlPassword::Right, Keychain::Plugin, Stored::Nothing, {"OK <right>"}, E_FAIL, {},
     "<nothing>", 0, "no_such_database"},
};

INSTANTIATE_TEST_SUITE_P(Table, Credentials, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A cancelled dialog leaves nothing behind for user@database: the next open
// asks again instead of failing without a word for the rest of the process.
TEST_F(KeychainTest, CancelDoesNotBlockTheNextOpen) {
  ASSERT_TRUE(load("-i 1"));
  {
    DialogScript script({"Cancel"});
    CVComRef<ICVContentImp> dt = decoderWith(url("1", Password::Enciphered, kWrong), keychain);
    EXPECT_EQ(dt->Init(), E_ABORT);
    EXPECT_EQ(captions(script.transcript()), std::vector<std::string>{kFailed});
  }
  EXPECT_EQ(storedFor(keychainKey()), "<nothing>");
  DialogScript script({"OK " + pgPassword("scott")});
  CVComRef<ICVContentImp> dt = decoderWith(url("1", Password::None), keychain);
  EXPECT_EQ(dt->Init(), S_OK);
  EXPECT_EQ(captions(script.transcript()), std::vector<std::string>{kEnter});
  EXPECT_EQ(storedFor(keychainKey()), "<right>");
}
