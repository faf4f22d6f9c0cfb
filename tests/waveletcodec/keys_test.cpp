// The cipher, the digest and the key providers of locked images, checked
// against the published SHA-1 and Blowfish vectors and against an independent
// Blowfish-CFB (python3-cryptography) run at test time.
#include <gtest/gtest.h>

#include <functional>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/com/CVComUnknown.h"
#include "foundation/com/CVvMallocMemoryObject.h"
#include "waveletcodec/keys/CVEncryption.h"
#include "waveletcodec/keys/CVKeyProvider.h"
#include "waveletcodec/keys/CVKeySettings.h"

namespace Corvane {
namespace {

// A lone "-" stands for no bytes, because a whitespace-separated vector line could not show an
// empty field. Otherwise two digits make one byte, so "F0E1" gives F0 and E1, and an odd last
// digit is dropped.
std::vector<uint8_t> fromHex(const std::string& h) {
  std::vector<uint8_t> out;
  if (h == "-") return out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
  return out;
}

// Upper-case digits matter here: the results are compared as text with upper-case literals. The
// three-byte buffer holds two digits and the NUL.
std::string toHex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02X", p[i]);
    s += b;
  }
  return s;
}

// Turns a thrown CVUtilException into its status so that calls which report by exception can be
// compared like those which return one. Other exceptions pass through and fail the test.
CV_STATUS statusOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
  return CV_OK;
}

// ---------------------------------------------------------------------------
// SHA-1 and key texts
// ---------------------------------------------------------------------------

TEST(Keys, Sha1MatchesFips180Vectors) {
  // The second message is 56 bytes long, so the padding bit and the 8-byte length no longer fit in
  // its 64-byte block and a second block is needed. The million-byte message runs through many
  // blocks, and the empty one is padding alone.
  struct Case {
    std::string message;
    const char* digest;
  } cases[] = {
      {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
      {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
      {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
  };
  for (const Case& c : cases) {
    uint8_t d[CV_SHA1_SIZE];
    sha1Digest(c.message.data(), c.message.size(), d);
    EXPECT_EQ(toHex(d, sizeof(d)), c.digest) << c.message.substr(0, 20);
  }
}

TEST(Keys, KeyTextIsSaltedDigestInUpperHex) {
  EXPECT_EQ(deriveKeyText("secret", CV_KEY_PROVIDER_PASSWORD), "B2DDF700EF3B13EE0DB94C719BA240F337D023C6");
  // An empty password yields an empty text and not the digest of the salt alone, so "no password"
  // stays recognisable.
  EXPECT_EQ(deriveKeyText("", CV_KEY_PROVIDER_PASSWORD), "");
  for (const char* pw : {"a", "p4ssw\xC3\xB6rd", "a much longer password than anyone would type"}) {
    std::string t = deriveKeyText(pw, CV_KEY_PROVIDER_PASSWORD);
    // The 20 digest bytes become two hex digits each, whatever the length or encoding of the
    // password.
    ASSERT_EQ(t.size(), 40u) << pw;
    EXPECT_EQ(t.find_first_not_of("0123456789ABCDEF"), std::string::npos) << t;
  }
  // The salt is a setting: another salt gives another text.
  CVKeySettings s;
  EXPECT_EQ(s.passwordSalt.size(), 75u);
  s.passwordSalt = "other";
  setKeySettings(s);
  EXPECT_NE(deriveKeyText("secret", CV_KEY_PROVIDER_PASSWORD), "B2DDF700EF3B13EE0DB94C719BA240F337D023C6");
  // The settings are shared by the whole process, so the defaults must be put back or later tests
  // would derive other key texts. The next line proves that they are back.
  setKeySettings(CVKeySettings());
  EXPECT_EQ(deriveKeyText("secret", CV_KEY_PROVIDER_PASSWORD), "B2DDF700EF3B13EE0DB94C719BA240F337D023C6");
}

// ---------------------------------------------------------------------------
// Blowfish and cipher feedback
// ---------------------------------------------------------------------------

// The first cipher-feedback block is the plaintext XOR E(IV): with the
// vector's plaintext as initialisation vector, enciphering 8 zero bytes gives
// the block cipher's output for that plaintext.
std::string encipherBlock(const std::string& keyHex, const std::string& plainHex) {
  CVKeySettings s;
  std::vector<uint8_t> iv = fromHex(plainHex);
  // Copies a full 8-byte block, so plainHex must hold at least 16 digits.
  std::memcpy(s.cipherIV, iv.data(), 8);
  setKeySettings(s);
  // The object has to be built between the two setKeySettings calls: it takes the initialisation
  // vector over at construction, and the defaults are already back when the key is set and the
  // block enciphered.
  Encryption e;
  setKeySettings(CVKeySettings());
  std::vector<uint8_t> key = fromHex(keyHex);
  e.setKey(key.data(), key.size());
  uint8_t block[8] = {};
  // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns a string.
  EXPECT_EQ(e.encrypt(block, 8), CV_OK);
  return toHex(block, 8);
}

TEST(Keys, BlowfishMatchesPublishedVectors) {
  struct Case {
    const char *key, *plain, *cipher;
  } cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      // variable key lengths, 1 to 24 bytes
      {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
      {"F0E1", "FEDCBA9876543210", "E91D21C1D961A6D6"},
      {"F0E1D2", "FEDCBA9876543210", "E9C2B70A1BC65CF3"},
      {"F0E1D2C3", "FEDCBA9876543210", "BE1E639408640F05"},
      {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
  };
  for (const Case& c : cases) EXPECT_EQ(encipherBlock(c.key, c.plain), c.cipher) << c.key;
}

TEST(Keys, CipherFeedbackMatchesIndependentImplementation) {
  std::string cmd = std::string("python3 ") + CV_SOURCE_DIR +
                    "/tests/waveletcodec/fixtures/blowfish_cfb_vectors.py 16 303 2>/dev/null";
  // Standard error is discarded in the command, so a missing interpreter or module shows up as a
  // non-zero exit status at pclose. The output is read to its end first, so the script is not cut
  // off while still writing.
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  ASSERT_EQ(pclose(p), 0) << "python3 with python3-cryptography is needed";
  std::istringstream lines(out);
  std::string keyHex, plainHex, cipherHex;
  int count = 0;
  // Extraction skips white space, so the zero-length vector must arrive as "-" in both text fields
  // to keep the three columns in step.
  while (lines >> keyHex >> plainHex >> cipherHex) {
    std::vector<uint8_t> key = fromHex(keyHex), plain = fromHex(plainHex), cipher = fromHex(cipherHex);
    Encryption e;
    e.setKey(key.data(), key.size());
    std::vector<uint8_t> data = plain;
    // Works in place on a copy of the plaintext. For the zero-length vector the pointer may be
    // null, and the call must still return CV_OK.
    ASSERT_EQ(e.encrypt(data.data(), (int64_t)data.size()), CV_OK);
    EXPECT_EQ(data, cipher) << "key " << keyHex << " length " << plain.size();
    ASSERT_EQ(e.decrypt(data.data(), (int64_t)data.size()), CV_OK);
    EXPECT_EQ(data, plain) << "key " << keyHex;
    ++count;
  }
  EXPECT_EQ(count, 303);  // every vector was read, lengths 0 to 100 three times
}

TEST(Keys, KeyLengthsOneToSeventyTwo) {
  struct Case {
    size_t len;
    int32_t check;
  } cases[] = {{0, CV_KEY_EMPTY}, {1, CV_KEY_USABLE}, {20, CV_KEY_USABLE}, {72, CV_KEY_USABLE}, {73, CV_KEY_TOO_LONG}};
  std::vector<uint8_t> key(73);
  // Gives 73 distinct, non-zero bytes: 1, 38, 75 and so on, wrapping at 256, so that index 7 gives
  // 260, stored as 4.
  for (size_t i = 0; i < key.size(); ++i) key[i] = (uint8_t)(i * 37 + 1);
  const uint8_t text[16] = {'o', 'r', 'v', 'i', 'x', ' ', 'c', 'h', 'u', 'n', 'k', ' ', 'd', 'a', 't', 'a'};
  for (const Case& c : cases) {
    EXPECT_EQ(checkKeyLength(c.len), c.check) << c.len;
    Encryption e;
    // Sets a working key first, so that a refused setKey has something to leave in force. The
    // ciphertext in before is the fingerprint of that key.
    e.setKey((const uint8_t*)"prior", 5);
    uint8_t before[16];
    std::memcpy(before, text, 16);
    ASSERT_EQ(e.encrypt(before, 16), CV_OK);
    // The pointer is valid even for length 0, so it is the length alone that gets refused.
    CV_STATUS st = statusOf([&] { e.setKey(key.data(), c.len); });
    uint8_t data[16];
    std::memcpy(data, text, 16);
    // Comparable with before because the feedback restarts at every call: equal ciphertext means
    // the same key, different ciphertext a new one.
    ASSERT_EQ(e.encrypt(data, 16), CV_OK);
    if (c.check == CV_KEY_USABLE) {
      EXPECT_EQ(st, CV_OK) << c.len;
      EXPECT_EQ(e.keyLength(), c.len);
      EXPECT_NE(std::memcmp(data, before, 16), 0);
      ASSERT_EQ(e.decrypt(data, 16), CV_OK);
      EXPECT_EQ(std::memcmp(data, text, 16), 0) << c.len;
    } else {
      EXPECT_EQ(st, CV_LOCK_KEY_INVALID) << c.len;
      EXPECT_EQ(std::memcmp(data, before, 16), 0) << "the previous key stays in force";
    }
  }
  // The 72nd byte takes part in the schedule.
  Encryption a, b;
  a.setKey(key.data(), 72);
  // Index 71 is the last byte accepted. Blowfish mixes the key into 18 subkeys of 4 bytes, 72 in
  // all, so a schedule that stopped short would give both objects the same output.
  key[71] ^= 1;
  b.setKey(key.data(), 72);
  uint8_t x[8] = {}, y[8] = {};
  ASSERT_EQ(a.encrypt(x, 8), CV_OK);
  ASSERT_EQ(b.encrypt(y, 8), CV_OK);
  EXPECT_NE(std::memcmp(x, y, 8), 0);
  EXPECT_EQ(checkKeyLength((const char*)nullptr), CV_KEY_EMPTY);
  EXPECT_EQ(checkKeyLength("k"), CV_KEY_USABLE);
}

TEST(Keys, EveryCallRestartsAndTouchesOnlyItsBytes) {
  Encryption e;
  // Each byte holds its index plus one. The three in the middle, 5, 6 and 7, are the data, and
  // those on either side reveal a write outside the range.
  uint8_t guard[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Without a key nothing is enciphered and the caller is told so.
  EXPECT_EQ(e.encrypt(guard + 4, 3), CV_LOCK_KEY_INVALID);
  EXPECT_EQ(e.decrypt(guard + 4, 3), CV_LOCK_KEY_INVALID);
  EXPECT_EQ(guard[4], 5);
  EXPECT_FALSE(e.hasKey());
  e.setKey("password");
  EXPECT_TRUE(e.hasKey());
  ASSERT_EQ(e.encrypt(guard + 4, 3), CV_OK);
  for (int i : {0, 1, 2, 3, 7, 8, 9, 10, 11}) EXPECT_EQ(guard[i], i + 1) << i;
  // The three bytes are judged together, since a single cipher byte may equal its plaintext by
  // chance.
  EXPECT_FALSE(guard[4] == 5 && guard[5] == 6 && guard[6] == 7);
  // Twenty bytes are two whole blocks and a rest of four, so the repeat also covers a partial last
  // block.
  uint8_t one[20], two[20];
  for (int i = 0; i < 20; ++i) one[i] = two[i] = (uint8_t)i;
  ASSERT_EQ(e.encrypt(one, 20), CV_OK);
  ASSERT_EQ(e.encrypt(two, 20), CV_OK);
  EXPECT_EQ(std::memcmp(one, two, 20), 0) << "the feedback restarts at every call";
  EXPECT_EQ(e.encrypt(one, 0), CV_OK);
  EXPECT_EQ(e.encrypt(one, -1), CV_OK);
}

TEST(Keys, SecurityExceptionCarriesInvalidOrWrongKey) {
  EXPECT_EQ(SecurityException(CV_LOCK_KEY_INVALID).getStatus(), CV_LOCK_KEY_INVALID);
  EXPECT_EQ(SecurityException(CV_LOCK_WRONG_KEY).getStatus(), CV_LOCK_WRONG_KEY);
  // A status of 1 is not kept but reported as the wrong-key status.
  EXPECT_EQ(SecurityException(1).getStatus(), CV_LOCK_WRONG_KEY);
}

// ---------------------------------------------------------------------------
// Providers and the registry
// ---------------------------------------------------------------------------

// A keychain that answers with the bytes it is given (a NUL or not).
class ScriptedKeychain : public CVComUnknown, public ICVKeychain {
 public:
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_ICVKeychain)) return answer(static_cast<ICVKeychain*>(this), out);
    return CVComUnknown::queryOwnInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE GetCredentials(ICVMemoryObject** out) override {
    ++calls;
    *out = nullptr;
    if (!hasAnswer) return E_ACCESSDENIED;
    CVvMallocMemoryObject* m = new CVvMallocMemoryObject();  // one reference: the caller's
    // The exact bytes, in a block of exactly that size.
    uint8_t* block = (uint8_t*)std::malloc(answerBytes.size() ? answerBytes.size() : 1);
    // Because the block is no larger than the answer, a provider that looks for a NUL beyond the
    // size reads outside the allocation, which a memory checker can report.
    std::memcpy(block, answerBytes.data(), answerBytes.size());
    m->attach(block, (uint32_t)answerBytes.size());
    lastObject = m;
    m->AddRef();  // kept to check that the provider releases its reference
    *out = m;
    return S_OK;
  }
  bool hasAnswer = false;
  std::vector<uint8_t> answerBytes;
  int calls = 0;
  // Carries one reference for each answered call. The test has to release it before the next call
  // overwrites the pointer, or the object leaks.
  CVvMallocMemoryObject* lastObject = nullptr;
};

TEST(Keys, KeychainAnswerIsBoundedByItsSize) {
  ScriptedKeychain* kc = new ScriptedKeychain();  // one reference: ours
  {
    KeyProviderKeychain p(kc);
    // One reference is ours, one the provider's and the third this call's own, which the next line
    // gives back.
    EXPECT_EQ(kc->AddRef(), 3u);
    kc->Release();
    struct Case {
      bool answers;
      std::vector<uint8_t> bytes;
      std::string password;
    } cases[] = {
        {true, {'p', 'w', 0}, "pw"},
        {true, {'p', 'w', 'x'}, "pwx"},  // no NUL: read no further than the size
        {true, {'a', 0, 'b', 0}, "a"},
        {true, {}, ""},
        {false, {}, ""},
    };
    for (const Case& c : cases) {
      kc->hasAnswer = c.answers;
      kc->answerBytes = c.bytes;
      // Cleared so that the refused case, which creates no object, does not release the previous
      // one a second time.
      kc->lastObject = nullptr;
      EXPECT_EQ(p.getPassword(2), c.password);
      if (kc->lastObject) {
        // GetCredentials leaves two references, the caller's and the kept one. Ours reaches zero
        // only if the provider has already dropped its own.
        EXPECT_EQ(kc->lastObject->Release(), 0u) << "the provider released the memory object";
      }
    }
    kc->hasAnswer = true;
    kc->answerBytes = {'s', 'e', 'c', 'r', 'e', 't', 0};
    EXPECT_EQ(p.getKey(2), "B2DDF700EF3B13EE0DB94C719BA240F337D023C6");
    kc->lastObject->Release();
    int before = kc->calls;
    CVKeyBuffer b = p.getKeyBuffer("this image", 2);
    kc->lastObject->Release();
    EXPECT_EQ(kc->calls, before + 1) << "asked each time a key is needed";
    uint8_t d[CV_SHA1_SIZE];
    sha1Digest("secret", 6, d);
    ASSERT_EQ(b.size(), 20u);
    // The key buffer is the plain 20-byte digest of the password, whereas getKey gives the salted
    // digest as text.
    EXPECT_EQ(std::memcmp(b.data(), d, 20), 0);
  }
  // The provider went out of scope with the block above, so our reference must be the last.
  EXPECT_EQ(kc->Release(), 0u) << "the provider released the keychain";
  KeyProviderKeychain none(nullptr);
  EXPECT_EQ(none.getPassword(2), "");
}

TEST(Keys, PasswordProviderKeyBufferAndMessages) {
  KeyProviderPwdBuf empty(""), nul(nullptr), pw("hunter2");
  EXPECT_EQ(empty.getKeyBuffer("ctx", 2).size(), 0u);
  EXPECT_EQ(nul.getKeyBuffer("ctx", 2).size(), 0u);
  EXPECT_EQ(empty.getKey(2), "");
  CVKeyBuffer b = pw.getKeyBuffer(nullptr, 2);
  uint8_t d[CV_SHA1_SIZE];
  sha1Digest("hunter2", 7, d);
  ASSERT_EQ(b.size(), 20u);
  EXPECT_EQ(std::memcmp(b.data(), d, 20), 0) << "the unsalted digest of the password";
  CVKeyBuffer shared = b;
  EXPECT_EQ(shared.data(), b.data()) << "copies share the block";
  EXPECT_EQ(pw.getKey(2), deriveKeyText("hunter2", 1));
  EXPECT_EQ(pw.getType(), CV_KEY_PROVIDER_PASSWORD);
  EXPECT_STREQ(pw.getMessageName(), "CV_MSG_StatusSecExceptKeyProviderPasswordFail");
  try {
    pw.fail();
    // Reached only if fail() returns, which would let a caller carry on with a wrong key.
    FAIL() << "fail returned";
  } catch (const CVUtilException& e) {
    EXPECT_EQ(e.getStatus(), CV_LOCK_WRONG_KEY);
  }
  // Overriding getType is enough to reach the message names of other types, since the base picks
  // the name by type.
  struct OtherType : KeyProviderPwdBuf {
    explicit OtherType(int32_t t) : KeyProviderPwdBuf("x"), type(t) {}
    int32_t getType() const override { return type; }
    int32_t type;
  };
  EXPECT_STREQ(OtherType(0).getMessageName(), "CV_MSG_StatusSecExceptTYPE_ERROR");
  EXPECT_STREQ(OtherType(9).getMessageName(), "CV_MSG_StatusSecExceptUNLOCK_WRONG_KEY");
  // The base's key buffer is the key text's bytes.
  CVKeyBuffer textBytes = OtherType(9).KeyProvider::getKeyBuffer(nullptr, 2);
  EXPECT_EQ(std::string((const char*)textBytes.data(), textBytes.size()), deriveKeyText("x", 9));
}

TEST(Keys, RegistryReplacesByTypeAndRemovesOnlyItsOwn) {
  CVSharedPtr<KeyProvider> first(new KeyProviderPwdBuf("one"));
  CVSharedPtr<KeyProvider> second(new KeyProviderPwdBuf("two"));
  registerKeyProvider(first);
  EXPECT_EQ(findKeyProvider(1).get(), first.get());
  registerKeyProvider(second);
  EXPECT_EQ(findKeyProvider(1).get(), second.get());
  // A count of one is the local variable itself. The temporary returned by the earlier lookup is
  // gone by the end of its statement.
  EXPECT_EQ(first.useCount(), 1) << "the replaced provider is no longer held";
  unregisterKeyProvider(first);
  EXPECT_EQ(findKeyProvider(1).get(), second.get()) << "another provider of the type stays";
  EXPECT_TRUE(findKeyProvider(7).isNull());
  // A caller's own provider wins over the registry for its type.
  EXPECT_EQ(findKeyProvider(1, first).get(), first.get());
  EXPECT_EQ(findKeyProvider(1, CVSharedPtr<KeyProvider>()).get(), second.get());
  // The registry outlives the test, and the next test expects type 1 to be empty at its end, so
  // nothing may stay behind.
  unregisterKeyProvider(second);
  EXPECT_TRUE(findKeyProvider(1).isNull());
  EXPECT_EQ(statusOf([] { registerKeyProvider(CVSharedPtr<KeyProvider>()); }), CV_UTIL_NULL_POINTER);
  EXPECT_EQ(statusOf([] { unregisterKeyProvider(CVSharedPtr<KeyProvider>()); }), CV_UTIL_NULL_POINTER);
}

TEST(Keys, RegistryIsSafeFromManyThreads) {
  std::vector<std::thread> threads;
  // All four threads use type 1 and so keep replacing one another's providers, 2000 registrations
  // in total. The lambda copies t because the loop changes it while threads run.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        CVSharedPtr<KeyProvider> p(new KeyProviderPwdBuf(t % 2 ? "a" : "b"));
        registerKeyProvider(p);
        CVSharedPtr<KeyProvider> seen = findKeyProvider(1);
        // Null is a valid result: another thread may have replaced our provider and then removed
        // its own. A non-null result holds a reference, so getType works even after the provider
        // is replaced.
        if (!seen.isNull()) {
          EXPECT_EQ(seen->getType(), 1);
        }
        unregisterKeyProvider(p);
      }
    });
  for (std::thread& th : threads) th.join();
  // The last provider registered is replaced by no other, so its own thread's unregister finds and
  // removes it. The registry therefore ends empty in every interleaving.
  EXPECT_TRUE(findKeyProvider(1).isNull());
}

}  // namespace
}  // namespace Corvane
