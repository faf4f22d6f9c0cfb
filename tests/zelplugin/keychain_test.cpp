// The keychain and its login dialog, answered by the dialog layer's
// scripted back-end: what the dialog shows for a key, stored passwords,
// the re-prompt, cancelling, the image password that the wavelet decoder's
// key provider asks for, and the keychain's lock.
#include <gtest/gtest.h>

#include <thread>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVvMallocMemoryObject.h"
#include "support/dialog_script.h"
#include "waveletcodec/keys/CVKeyProvider.h"
#include "zelplugin/keychain/CVvHwndKeychain.h"

using namespace Corvane;

namespace {

// The login dialog as the transcript shows it.
std::string dialog(const std::string& caption, const std::string& user, const std::string& database,
                   const std::string& typed, const std::string& answer) {
  return "=== " + caption + " ===\nUser Name: " + user + "\nPassword: " + (typed.empty() ? "" : "********") +
         "\nDatabase: " + database + "\n" + answer + "\n";
}
const std::string kEnter = "Enter Password";
const std::string kFailed = "Authentication Failed. Re-Enter Password";

class Keychain : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zelRegisterResources(module()));
    keychain = CVvHwndKeychain::create(nullptr, module());
    ASSERT_NE(keychain, nullptr);
  }
  void TearDown() override {
    keychain->Release();
    zelUnregisterResources(module());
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
  static std::string held(ICVMemoryObject* m) {
    return m->GetDataPtr() ? std::string(static_cast<const char*>(m->GetDataPtr()), m->GetDataSize()) : "<empty>";
  }
  // ICVKeychain2::GetCredentials for key; the answer's bytes (with the NUL).
  HRESULT ask(const char* key, uint32_t flags, std::string* answer) {
    CVComRef<ICVMemoryObject> m = text(key);
    ICVMemoryObject* p = m.get();
    HRESULT hr = static_cast<ICVKeychain2*>(keychain)->GetCredentials(&p, flags);
    if (answer) *answer = held(m.get());
    return hr;
  }
  HRESULT store(const char* key, const char* password) {
    CVComRef<ICVMemoryObject> k = text(key), t = text(password);
    return keychain->SetCredentials(k.get(), t.get());
  }

  CVvHwndKeychain* keychain = nullptr;
};

struct PromptCase {
  const char* name;
  const char* key;
  uint32_t flags;
  std::vector<std::string> answers;
  HRESULT hr;
  std::string got;  // the memory object's bytes afterwards
  std::string shown;
};
void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class Prompting : public Keychain, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(Prompting, DialogAndAnswer) {
  const PromptCase& c = GetParam();
  DialogScript script(c.answers);
  std::string got;
  EXPECT_EQ(ask(c.key, c.flags, &got), c.hr);
  EXPECT_EQ(got, c.got);
  EXPECT_EQ(script.transcript(), c.shown);
  EXPECT_EQ(keychain->storedCount(), 0u);  // typed passwords are never kept
}

const std::string z("\0", 1);
const PromptCase kPrompts[] = {
    {"UserAndDatabaseOfTheKey", "scott@ORCL", KCQM_DATABASE, {"OK tiger"}, S_OK, "tiger" + z,
     dialog(kEnter, "scott", "ORCL", "x", "(OK/Cancel) -> OK")},
    {"SplitAtTheFirstAtSign", "a@b@c", KCQM_DATABASE, {"OK pw"}, S_OK, "pw" + z,
     dialog(kEnter, "a", "b@c", "x", "(OK/Cancel) -> OK")},
    {"NoAtSignNoDatabase", "scott", KCQM_DATABASE, {"OK tiger"}, S_OK, "tiger" + z,
     dialog(kEnter, "scott", "<none>", "x", "(OK/Cancel) -> OK")},
    {"RepromptSaysTheLoginFailed", "scott@ORCL", KCQM_DATABASE | KCQM_REPROMPT, {"OK tiger2"}, S_OK, "tiger2" + z,
     dialog(kFailed, "scott", "ORCL", "x", "(OK/Cancel) -> OK")},
    {"EmptyPasswordAccepted", "scott@ORCL", KCQM_DATABASE, {"OK "}, S_OK, z,
     dialog(kEnter, "scott", "ORCL", "", "(OK/Cancel) -> OK")},
    {"BlanksArePartOfThePassword", "scott@ORCL", KCQM_DATABASE, {"OK  a b "}, S_OK, " a b " + z,
     dialog(kEnter, "scott", "ORCL", "x", "(OK/Cancel) -> OK")},
    {"SixtyFiveCharactersCannotBeTyped", "scott@ORCL", KCQM_DATABASE, {"OK " + std::string(70, 'p')}, S_OK,
     std::string(64, 'p') + z,
     dialog(kEnter, "scott", "ORCL", "x",
            "(Password takes at most 64 characters: the rest was not typed)\n(OK/Cancel) -> OK")},
    {"CancelAborts", "scott@ORCL", KCQM_DATABASE, {"Cancel"}, E_ABORT, "<empty>",
     dialog(kEnter, "scott", "ORCL", "", "(OK/Cancel) -> Cancel")},
    {"ClosedDialogAborts", "scott@ORCL", KCQM_DATABASE, {}, E_ABORT, "<empty>",
     dialog(kEnter, "scott", "ORCL", "", "(OK/Cancel) -> closed (no scripted answer left)")},
    {"OnlyDatabaseQueries", "scott@ORCL", 1, {"OK tiger"}, E_NOTIMPL, "scott@ORCL" + z, ""},
    {"RepromptAloneIsNoDatabaseQuery", "scott@ORCL", KCQM_REPROMPT, {"OK tiger"}, E_NOTIMPL, "scott@ORCL" + z, ""},
};

INSTANTIATE_TEST_SUITE_P(Scripted, Prompting, ::testing::ValuesIn(kPrompts),
                         [](const ::testing::TestParamInfo<PromptCase>& i) { return std::string(i.param.name); });

TEST_F(Keychain, StoredPasswordsAnswerWithoutADialog) {
  DialogScript script({"OK typed"});
  ASSERT_EQ(store("scott@ORCL", "tiger"), S_OK);
  std::string got;
  EXPECT_EQ(ask("scott@ORCL", KCQM_DATABASE, &got), S_OK);
  EXPECT_EQ(got, "tiger" + z);
  EXPECT_EQ(script.transcript(), "");
  // A second password under the key leaves the first one.
  EXPECT_EQ(store("scott@ORCL", "changed"), S_OK);
  EXPECT_EQ(ask("scott@ORCL", KCQM_DATABASE, &got), S_OK);
  EXPECT_EQ(got, "tiger" + z);
  // Removing the key and storing again replaces it.
  CVComRef<ICVMemoryObject> key = text("scott@ORCL");
  EXPECT_EQ(keychain->SetCredentials(key.get(), nullptr), S_OK);
  EXPECT_EQ(store("scott@ORCL", "changed"), S_OK);
  EXPECT_EQ(ask("scott@ORCL", KCQM_DATABASE, &got), S_OK);
  EXPECT_EQ(got, "changed" + z);
  // Keys differing in case are different keys: this one asks.
  EXPECT_EQ(ask("SCOTT@ORCL", KCQM_DATABASE, &got), S_OK);
  EXPECT_EQ(got, "typed" + z);
  EXPECT_EQ(script.transcript(), dialog(kEnter, "SCOTT", "ORCL", "x", "(OK/Cancel) -> OK"));
  // The re-prompt flag asks even for a stored key.
  EXPECT_EQ(ask("scott@ORCL", KCQM_DATABASE | KCQM_REPROMPT, &got), E_ABORT);  // no answer left
  EXPECT_EQ(keychain->storedCount(), 1u);
}

TEST_F(Keychain, KeyStoredWithoutPasswordIsDenied) {
  DialogScript script({"OK never"});
  CVComRef<ICVMemoryObject> key = text("scott@ORCL"), empty = text(nullptr);
  ASSERT_EQ(keychain->SetCredentials(key.get(), empty.get()), S_OK);  // what a cancelled login stores
  std::string got;
  EXPECT_EQ(ask("scott@ORCL", KCQM_DATABASE, &got), E_ACCESSDENIED);
  EXPECT_EQ(got, "<empty>");
  EXPECT_EQ(script.transcript(), "");
  // An empty password (just the NUL) is a password.
  EXPECT_EQ(store("other@ORCL", ""), S_OK);
  EXPECT_EQ(ask("other@ORCL", KCQM_DATABASE, &got), S_OK);
  EXPECT_EQ(got, z);
}

TEST_F(Keychain, ArgumentErrors) {
  ICVKeychain2* k2 = keychain;
  EXPECT_EQ(k2->GetCredentials(nullptr, KCQM_DATABASE), E_INVALIDARG);
  ICVMemoryObject* none = nullptr;
  EXPECT_EQ(k2->GetCredentials(&none, KCQM_DATABASE), E_INVALIDARG);
  EXPECT_EQ(k2->GetCredentials(&none, 0), E_NOTIMPL);
  EXPECT_EQ(keychain->SetCredentials(nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(static_cast<ICVKeychain*>(keychain)->GetCredentials(nullptr), E_INVALIDARG);
}

TEST_F(Keychain, WithoutItsResourcesTheDialogCannotBeShown) {
  DialogScript script({"OK tiger"});
  zelUnregisterResources(module());
  std::string got;
  EXPECT_EQ(ask("scott@ORCL", KCQM_DATABASE, &got), E_ABORT);
  EXPECT_EQ(script.transcript(), "");
}

TEST_F(Keychain, Interfaces) {
  struct Case {
    const IID* iid;
    bool answered;
  };
  for (const Case& c : {Case{&IID_IUnknown, true}, Case{&IID_ICVKeychain, true}, Case{&IID_ICVKeychain2, true},
                        Case{&IID_ICVLockable, false}, Case{&IID_ICVMemoryObject, false}}) {
    void* out = nullptr;
    EXPECT_EQ(SUCCEEDED(static_cast<ICVKeychain*>(keychain)->QueryInterface(*c.iid, &out)), c.answered);
    if (out) static_cast<IUnknown*>(out)->Release();
  }
  // Both interface parts are one object.
  ICVKeychain2* k2 = nullptr;
  ASSERT_EQ(static_cast<ICVKeychain*>(keychain)->QueryInterface(IID_ICVKeychain2, reinterpret_cast<void**>(&k2)),
            S_OK);
  IUnknown *a = nullptr, *b = nullptr;
  k2->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
  static_cast<ICVKeychain*>(keychain)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
  EXPECT_EQ(a, b);
  a->Release();
  b->Release();
  k2->Release();
}

TEST_F(Keychain, LockIsTheCallersAndOnlyTheOwnerUnlocks) {
  EXPECT_EQ(keychain->Unlock(), E_FAIL);  // not held
  EXPECT_EQ(keychain->Lock(), S_OK);
  EXPECT_EQ(keychain->Lock(), S_OK);  // its owner may take it again
  HRESULT foreign = S_OK;
  std::thread([&] { foreign = keychain->Unlock(); }).join();
  EXPECT_EQ(foreign, E_FAIL);
  EXPECT_EQ(keychain->Unlock(), S_OK);
  EXPECT_EQ(keychain->Unlock(), S_OK);
  EXPECT_EQ(keychain->Unlock(), E_FAIL);
  // Another thread takes it once it is free.
  HRESULT other = E_FAIL;
  std::thread([&] {
    other = keychain->Lock();
    keychain->Unlock();
  }).join();
  EXPECT_EQ(other, S_OK);
}

// The password of a locked image: the plain query, as the wavelet
// decoder's key provider (and the engine's retry) make it.
TEST_F(Keychain, ImagePasswordThroughTheWaveletKeyProvider) {
  DialogScript script({"OK first", "OK second", "Cancel", "OK third"});
  KeyProviderKeychain provider(keychain);
  EXPECT_EQ(provider.getPassword(CV_KEY_PROVIDER_PASSWORD), "first");
  // Asked again in the same open: the first answer did not unlock it.
  EXPECT_EQ(provider.getPassword(CV_KEY_PROVIDER_PASSWORD), "second");
  // Cancelled: no password (the lock then fails with an empty key).
  EXPECT_EQ(provider.getPassword(CV_KEY_PROVIDER_PASSWORD), "");
  keychain->beginOpen();  // the plug-in opens its next file
  EXPECT_EQ(provider.getPassword(CV_KEY_PROVIDER_PASSWORD), "third");
  EXPECT_EQ(script.transcript(), dialog(kEnter, "<none>", "<none>", "x", "(OK/Cancel) -> OK") +
                                     dialog(kFailed, "<none>", "<none>", "x", "(OK/Cancel) -> OK") +
                                     dialog(kFailed, "<none>", "<none>", "", "(OK/Cancel) -> Cancel") +
                                     dialog(kEnter, "<none>", "<none>", "x", "(OK/Cancel) -> OK"));
  EXPECT_EQ(keychain->storedCount(), 0u);
}

TEST_F(Keychain, ImagePasswordObjects) {
  DialogScript script({"OK pw", "OK into", "Cancel"});
  ICVKeychain* k = keychain;
  // A new memory object for the caller...
  ICVMemoryObject* made = nullptr;
  ASSERT_EQ(k->GetCredentials(&made), S_OK);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(held(made), "pw" + z);
  made->Release();
  // ... or the caller's own, which receives the password.
  CVComRef<ICVMemoryObject> own = text("stale");
  ICVMemoryObject* p = own.get();
  ASSERT_EQ(k->GetCredentials(&p), S_OK);
  EXPECT_EQ(p, own.get());
  EXPECT_EQ(held(own.get()), "into" + z);
  // Cancelled: E_ABORT and nothing handed out.
  ICVMemoryObject* none = nullptr;
  EXPECT_EQ(k->GetCredentials(&none), E_ABORT);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
