/*
 * Turns passwords into key material and keeps the shared table of providers by type. A password
 * provider obtains its password through getPassword and hashes it in one of two forms: getKey
 * gives salted hexadecimal text through deriveKeyText, getKeyBuffer the raw unsalted digest. Each
 * function that takes a local copy of a password wipes it once the hash is made. The registry is
 * one object behind a mutex, reached through the free functions at the end, which refuse null
 * pointers before calling it.
 */
#include "waveletcodec/keys/CVKeyProvider.h"

#include <cstring>
#include <vector>

#include "waveletcodec/keys/CVKeySettings.h"

namespace Corvane {

void wipeText(std::string& s) {
  // The bytes are overwritten first because clear only resets the length and would leave the
  // secret in memory.
  if (!s.empty()) secureWipe(&s[0], s.size());
  s.clear();
}

// The password and salt are joined in one buffer so that a single SHA-1 call covers both; that
// buffer, the digest and the hex array are each wiped as soon as the next form exists. The
// returned string is a secret that the caller must wipe.
std::string deriveKeyText(const std::string& password, int32_t providerType) {
  if (password.empty()) return std::string();
  std::string salt = providerType == CV_KEY_PROVIDER_PASSWORD ? keySettings().passwordSalt : std::string();
  std::vector<uint8_t> bytes(password.size() + salt.size());
  std::memcpy(bytes.data(), password.data(), password.size());
  if (!salt.empty()) std::memcpy(bytes.data() + password.size(), salt.data(), salt.size());
  uint8_t digest[CV_SHA1_SIZE];
  sha1Digest(bytes.data(), bytes.size(), digest);
  secureWipe(bytes.data(), bytes.size());
  char hex[2 * CV_SHA1_SIZE];
  bytesToHex(digest, digest + CV_SHA1_SIZE, hex);
  secureWipe(digest, sizeof(digest));
  // hex has no terminating zero, so its length of 40 is passed explicitly.
  std::string text(hex, sizeof(hex));
  secureWipe(hex, sizeof(hex));
  return text;
}

// ---------------------------------------------------------------------------
// KeyProvider
// ---------------------------------------------------------------------------

CVKeyBuffer KeyProvider::getKeyBuffer(const char*, int32_t lockType) {
  std::string key = getKey(lockType);
  CVKeyBuffer buf;
  unsigned char* p = buf.allocate((uint32_t)key.size());
  // allocate(0) still asks for one byte, so null means that memory ran out, not that the key is
  // empty.
  if (p == nullptr) {
    wipeText(key);
    throw CVUtilException(CV_OUT_OF_MEMORY);
  }
  if (!key.empty()) std::memcpy(p, key.data(), key.size());
  wipeText(key);
  return buf;
}

const char* KeyProvider::getMessageName() const {
  switch (getType()) {
    case CV_KEY_PROVIDER_ERROR: return "CV_MSG_StatusSecExceptTYPE_ERROR";
    case CV_KEY_PROVIDER_PASSWORD: return "CV_MSG_StatusSecExceptKeyProviderPasswordFail";
    default: return "CV_MSG_StatusSecExceptUNLOCK_WRONG_KEY";
  }
}

void KeyProvider::fail() { throw SecurityException(CV_LOCK_WRONG_KEY); }

// ---------------------------------------------------------------------------
// Password providers
// ---------------------------------------------------------------------------

std::string KeyProviderPwd::getKey(int32_t lockType) {
  std::string password = getPassword(lockType);
  std::string text = deriveKeyText(password, getType());
  wipeText(password);
  return text;
}

// Bypasses getKey, so the result differs from the base class form: 20 digest bytes rather than 40
// hexadecimal digits. The two are not interchangeable as keys.
CVKeyBuffer KeyProviderPwd::getKeyBuffer(const char* contextText, int32_t lockType) {
  std::string password = getPasswordFor(contextText, lockType);
  CVKeyBuffer buf;
  if (password.empty()) {
    buf.allocate(0);  // size 0: no key
    return buf;
  }
  unsigned char* p = buf.allocate(CV_SHA1_SIZE);
  if (p == nullptr) {
    wipeText(password);
    throw CVUtilException(CV_OUT_OF_MEMORY);
  }
  sha1Digest(password.data(), password.size(), p);
  wipeText(password);
  return buf;
}

std::string KeyProviderPwd::getPasswordFor(const char*, int32_t lockType) { return getPassword(lockType); }

KeyProviderPwdBuf::KeyProviderPwdBuf(const char* password) : m_password(password ? password : "") {}

KeyProviderPwdBuf::~KeyProviderPwdBuf() { wipeText(m_password); }

KeyProviderKeychain::KeyProviderKeychain(ICVKeychain* keychain) : m_keychain(keychain) {
  if (m_keychain) m_keychain->AddRef();
}

KeyProviderKeychain::~KeyProviderKeychain() {
  if (m_keychain) m_keychain->Release();
}

std::string KeyProviderKeychain::getPassword(int32_t) {
  std::string password;
  if (m_keychain == nullptr) return password;
  ICVMemoryObject* mem = nullptr;
  HRESULT hr = m_keychain->GetCredentials(&mem);
  // Stored before the result is examined, so lastAnswer can tell a failure from a successful but
  // empty answer; both return an empty password.
  m_lastAnswer.store(hr);
  if (SUCCEEDED(hr) && mem != nullptr) {
    const char* text = static_cast<const char*>(mem->GetDataPtr());
    uint32_t size = mem->GetDataSize();
    if (text != nullptr && size != 0) {
      const void* nul = std::memchr(text, 0, size);
      // Seven bytes holding "abc", a NUL and three more give n = 3; without a NUL all seven are
      // taken.
      size_t n = nul ? (size_t)(static_cast<const char*>(nul) - text) : size;
      password.assign(text, n);
    }
  }
  // Released even when the call failed, and only after assign has copied the text.
  if (mem) mem->Release();
  return password;
}

// ---------------------------------------------------------------------------
// Registry
// ---------------------------------------------------------------------------

void KeyProviderRegistryImp::add(const CVSharedPtr<KeyProvider>& p) {
  int32_t type = p->getType();
  CVSharedPtr<KeyProvider> replaced;  // deleted outside the lock
  // Locals are destroyed in reverse order, so this guard unlocks before replaced lets go of the
  // old provider, whose destructor may call into the host's keychain.
  std::lock_guard<std::mutex> g(m_lock);
  CVSharedPtr<KeyProvider>& slot = m_providers[type];
  replaced = slot;
  slot = p;
}

void KeyProviderRegistryImp::remove(const CVSharedPtr<KeyProvider>& p) {
  int32_t type = p->getType();
  CVSharedPtr<KeyProvider> dropped;  // the provider may be deleted here: outside the lock
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_providers.find(type);
    // Compares the object, not just the type: a provider that has since been replaced must not
    // remove its successor.
    if (it == m_providers.end() || it->second.get() != p.get()) return;
    dropped = it->second;
    m_providers.erase(it);
  }
}

CVSharedPtr<KeyProvider> KeyProviderRegistryImp::find(int32_t type) {
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_providers.find(type);
  // The pointer is copied under the lock, so the caller's provider stays alive if it is
  // unregistered afterwards.
  return it == m_providers.end() ? CVSharedPtr<KeyProvider>() : it->second;
}

namespace {

KeyProviderRegistryImp& registry() {
  // Created on first use (thread-safe) and never destroyed.
  static KeyProviderRegistryImp* r = new KeyProviderRegistryImp();
  return *r;
}

}  // namespace

void registerKeyProvider(const CVSharedPtr<KeyProvider>& provider) {
  if (provider.isNull()) throw CVUtilException(CV_UTIL_NULL_POINTER);
  registry().add(provider);
}

void unregisterKeyProvider(const CVSharedPtr<KeyProvider>& provider) {
  if (provider.isNull()) throw CVUtilException(CV_UTIL_NULL_POINTER);
  registry().remove(provider);
}

CVSharedPtr<KeyProvider> findKeyProvider(int32_t type) { return registry().find(type); }

CVSharedPtr<KeyProvider> findKeyProvider(int32_t type, const CVSharedPtr<KeyProvider>& preferred) {
  if (!preferred.isNull() && preferred->getType() == type) return preferred;
  return findKeyProvider(type);
}

}  // namespace Corvane
