// Locked files through the component: a decoder without credentials says so
// (E_ACCESSDENIED) and can be given them; a wrong password fails and can be
// replaced, and a keychain's wrong answer asks for credentials again; each
// decoder's password is its own, so two decoders with two passwords work
// side by side and neither opens the other's files.
#include <atomic>
#include <thread>

#include "orvix_com.h"

using namespace Corvane;
using namespace orvixtest;

namespace {

class Locks : public OrvixComTest {
 protected:
  static CVComRef<ICVLockable> lockable(ICVContentImp* imp) {
    CVComRef<ICVLockable> l;
    EXPECT_EQ(imp->QueryInterface(IID_ICVLockable, l.outVoid()), S_OK);
    return l;
  }
};

}  // namespace

TEST_F(Locks, CredentialsOpenALockedFileAndAWrongPasswordCanBeReplaced) {
  struct Case {
    const char* file;
    const char* open;          // the same image, not locked
    uint32_t wrongPassword;    // Init's answer for a wrong password
  };
  const Case cases[] = {
      {"locked.ovx", "rgb.ovx", 0x800407DBu},     // the lock check's 2011
      {"locked2g.ovx", "gray2.ovx", 0x80040FA6u},  // the key check's 4006
  };
  for (const Case& c : cases)
    for (bool byteStream : {true, false}) {
      SCOPED_TRACE(std::string(c.file) + (byteStream ? " byte stream" : " file"));
      CVComRef<ICVContentImp> plain = open(fixture(c.open));
      ASSERT_TRUE(plain);
      const Pixels want = decode(plain.get(), 0, 0, 349, 352, 1.0);

      HRESULT init = S_OK;
      CVComRef<ICVContentImp> imp = decoder(source(fixture(c.file), byteStream).get(), &init);
      ASSERT_TRUE(imp);
      EXPECT_EQ(init, E_ACCESSDENIED);
      CVvRasterProps props;
      EXPECT_EQ(imp->GetRasterProps(&props), E_FAIL);
      CVComRef<ICVLockable> lock = lockable(imp.get());
      ASSERT_TRUE(lock);
      ASSERT_EQ(lock->SetPassword("not the password"), S_OK);
      EXPECT_EQ((uint32_t)imp->Init(), c.wrongPassword);
      EXPECT_EQ(imp->GetRasterProps(&props), E_FAIL);
      ASSERT_EQ(lock->SetPassword(kPassword1), S_OK);
      ASSERT_EQ(imp->Init(), S_OK);
      const Pixels got = decode(imp.get(), 0, 0, 349, 352, 1.0);
      EXPECT_TRUE(got == want) << firstDifference(got, want);

      // The host's keychain instead of a password.
      CVComRef<ICVContentImp> viaKeychain;
      ASSERT_EQ(create(CLSID_CVDtOrvixReader, IID_ICVContentImp, viaKeychain), S_OK);
      ASSERT_EQ(viaKeychain->SetDataSource(source(fixture(c.file), byteStream).get()), S_OK);
      CVTestKeychain* keychain = new CVTestKeychain(kPassword1);
      ASSERT_EQ(lockable(viaKeychain.get())->SetKeychain(keychain), S_OK);
      EXPECT_EQ(viaKeychain->Init(), S_OK);
      EXPECT_GE(keychain->calls(), 1);
      keychain->Release();
      EXPECT_TRUE(decode(viaKeychain.get(), 0, 0, 349, 352, 1.0) == want);
    }
}

// What the keychain answers at Init decides what Init says: a wrong or
// missing password asks for credentials again (E_ACCESSDENIED, so that the
// host's retry asks once more), a cancelled dialog ends the open (E_ABORT);
// after either, a password opens the file.
TEST_F(Locks, AKeychainsAnswerDecidesWhetherTheHostAsksAgain) {
  struct Case {
    const char* name;
    const char* password;  // the keychain's; null: it fails with failure
    HRESULT failure;
    HRESULT init;
  };
  const Case cases[] = {
      {"right", kPassword1, S_OK, S_OK},
      {"wrong", "not the password", S_OK, E_ACCESSDENIED},
      {"none", nullptr, E_ACCESSDENIED, E_ACCESSDENIED},
      {"cancelled", nullptr, E_ABORT, E_ABORT},
  };
  for (const char* file : {"locked.ovx", "locked2g.ovx"})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(file) + " " + c.name);
      CVComRef<ICVContentImp> imp;
      ASSERT_EQ(create(CLSID_CVDtOrvixReader, IID_ICVContentImp, imp), S_OK);
      ASSERT_EQ(imp->SetDataSource(source(fixture(file), true).get()), S_OK);
      CVTestKeychain* keychain = new CVTestKeychain(c.password);
      keychain->setFailure(c.failure);
      ASSERT_EQ(lockable(imp.get())->SetKeychain(keychain), S_OK);
      EXPECT_EQ(imp->Init(), c.init);
      EXPECT_GE(keychain->calls(), 1);
      keychain->Release();
      if (c.init == S_OK) continue;
      CVvRasterProps props;
      EXPECT_EQ(imp->GetRasterProps(&props), E_FAIL);
      ASSERT_EQ(lockable(imp.get())->SetPassword(kPassword1), S_OK);
      EXPECT_EQ(imp->Init(), S_OK);
    }
}

TEST_F(Locks, EachDecoderKeepsItsOwnPassword) {
  CVComRef<ICVContentImp> first, second;
  ASSERT_EQ(create(CLSID_CVDtOrvixReader, IID_ICVContentImp, first), S_OK);
  ASSERT_EQ(create(CLSID_CVDtOrvixReader, IID_ICVContentImp, second), S_OK);
  ASSERT_EQ(first->SetDataSource(source(fixture("locked.ovx"), true).get()), S_OK);
  ASSERT_EQ(second->SetDataSource(source(fixture("locked2.ovx"), false).get()), S_OK);
  ASSERT_EQ(lockable(first.get())->SetPassword(kPassword1), S_OK);
  ASSERT_EQ(lockable(second.get())->SetPassword(kPassword2), S_OK);
  ASSERT_EQ(first->Init(), S_OK);
  ASSERT_EQ(second->Init(), S_OK);

  // A decoder with no password of its own gets nothing from the others.
  HRESULT init = S_OK;
  decoder(source(fixture("locked2.ovx"), true).get(), &init);
  EXPECT_EQ(init, E_ACCESSDENIED);
  // Nor does the first decoder's password open the second's file.
  CVComRef<ICVContentImp> other;
  ASSERT_EQ(create(CLSID_CVDtOrvixReader, IID_ICVContentImp, other), S_OK);
  ASSERT_EQ(other->SetDataSource(source(fixture("locked2.ovx"), true).get()), S_OK);
  ASSERT_EQ(lockable(other.get())->SetPassword(kPassword1), S_OK);
  EXPECT_TRUE(FAILED(other->Init()));

  const Pixels wantRgb = ovxdecode(fixture("rgb.ovx"), dir.file("rgb.tif"), 0, 0, 0, 0, 0.5);
  const Pixels wantGray = ovxdecode(fixture("u16.ovx"), dir.file("u16.tif"), 0, 0, 0, 0, 0.5);
  ASSERT_GT(wantRgb.width, 0);
  ASSERT_GT(wantGray.width, 0);
  // Both decode at once, each scene with its own password.
  std::atomic<int> wrong{0};
  auto work = [&](ICVContentImp* imp, const Pixels* want) {
    for (int i = 0; i < 4; ++i) {
      CVvRasterProps props;
      imp->GetRasterProps(&props);
      CVvDecodeBufConfig request;
      request.init({0, 0, (double)want->width, (double)want->height, 0.5}, props, false);
      request.alloc();
      if (imp->Decode(&request, CVV_BEST_QUALITY, nullptr) != S_OK) ++wrong;
    }
  };
  std::thread a(work, first.get(), &wantRgb), b(work, second.get(), &wantGray);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(decode(first.get(), 0, 0, wantRgb.width, wantRgb.height, 0.5) == wantRgb);
  EXPECT_TRUE(decode(second.get(), 0, 0, wantGray.width, wantGray.height, 0.5) == wantGray);
}
