// Key providers: what turns a password or the host's keychain into key
// material for locked images, and the process-wide registry in which they
// are found by provider type.
//
// Which provider opens an image
// -----------------------------
// A decoder keeps the provider made from its own password or keychain and
// hands it to the lock checks of its images (CVLock::setKeyProvider for
// generation 3; findKeyProvider (type, preferred) for any other caller). The
// registry is only the fallback for callers that have no provider of their
// own. So two decoders with two passwords never open each other's images,
// and a decoder that goes away (and unregisters its provider) takes nothing
// from another decoder.
//
// Secrets: a password provider wipes its password when it is destroyed, key
// buffers wipe their bytes when the last holder lets go, and the temporary
// copies made here are wiped after use.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "foundation/com/CVInterfaces.h"
#include "foundation/support/CVSharedPtr.h"
#include "foundation/support/CVUtils.h"
#include "waveletcodec/keys/CVEncryption.h"

namespace Corvane {

// Provider types: 1 the password providers, 0 the error type. Lock records
// use 5 for "no provider".
enum : int32_t {
  CV_KEY_PROVIDER_ERROR = 0,
  CV_KEY_PROVIDER_PASSWORD = 1,
  CV_KEY_PROVIDER_NONE = 5,
};

// A byte block shared by reference count; copies share it. Blocks made by
// allocate are wiped before they are freed.
template <class T>
class EncryptSupportSharedBuffer {
 public:
  EncryptSupportSharedBuffer() {}
  virtual ~EncryptSupportSharedBuffer() {}
  // n fresh bytes as the held block (the previous one released); null when
  // the allocation failed.
  virtual T* allocate(uint32_t n) {
    m_block.release();
    T* p = static_cast<T*>(std::malloc(n ? n * sizeof(T) : 1));
    if (p == nullptr) return nullptr;
    m_block.reset(p, (size_t)n * sizeof(T));
    return p;
  }
  T* data() const { return static_cast<T*>(m_block.get()); }

 protected:
  CVSharedArray m_block;
};

template <class T>
class EncryptSupportSizeAwareBuffer : public EncryptSupportSharedBuffer<T> {
 public:
  T* allocate(uint32_t n) override {
    T* p = EncryptSupportSharedBuffer<T>::allocate(n);
    m_size = p ? n : 0;
    return p;
  }
  uint32_t size() const { return m_size; }

 private:
  uint32_t m_size = 0;
};

typedef EncryptSupportSizeAwareBuffer<unsigned char> CVKeyBuffer;

// The key text of a password: SHA-1 of the password followed by the salt of
// the provider type (the password type's salt is in the key settings; other
// types have none), as 40 upper-case hexadecimal digits. Empty for an empty
// password.
std::string deriveKeyText(const std::string& password, int32_t providerType);

class KeyProvider {
 public:
  virtual ~KeyProvider() {}
  virtual std::string getKey(int32_t lockType) = 0;
  // The bytes of getKey (no terminating zero).
  virtual CVKeyBuffer getKeyBuffer(const char* contextText, int32_t lockType);
  virtual int32_t getType() const = 0;
  // The message that describes a failure of this provider.
  virtual const char* getMessageName() const;
  // Throws SecurityException 4012; the lock checks call it when a key does
  // not open the image.
  [[noreturn]] virtual void fail();
};

class KeyProviderPwd : public KeyProvider {
 public:
  // The derived key text of the password; empty for an empty password.
  std::string getKey(int32_t lockType) override;
  // SHA-1 of the password (no salt), 20 bytes; size 0 for an empty password.
  CVKeyBuffer getKeyBuffer(const char* contextText, int32_t lockType) override;
  int32_t getType() const override { return CV_KEY_PROVIDER_PASSWORD; }
  virtual std::string getPassword(int32_t lockType) = 0;
  virtual std::string getPasswordFor(const char* contextText, int32_t lockType);
};

class KeyProviderPwdBuf : public KeyProviderPwd {
 public:
  explicit KeyProviderPwdBuf(const char* password);  // null is empty
  ~KeyProviderPwdBuf() override;
  std::string getPassword(int32_t) override { return m_password; }

 private:
  std::string m_password;
};

// Asks the host's keychain each time a password is needed. The answer is
// read no further than the memory object's size, up to its first NUL.
class KeyProviderKeychain : public KeyProviderPwd {
 public:
  explicit KeyProviderKeychain(ICVKeychain* keychain);  // AddRef
  ~KeyProviderKeychain() override;                     // Release
  KeyProviderKeychain(const KeyProviderKeychain&) = delete;
  KeyProviderKeychain& operator=(const KeyProviderKeychain&) = delete;
  // Empty when the keychain has no answer.
  std::string getPassword(int32_t lockType) override;
  // The keychain's result of the latest question: S_OK, or its failure
  // (E_ABORT when the user cancelled the dialog). S_OK before any.
  HRESULT lastAnswer() const { return m_lastAnswer.load(); }

 private:
  ICVKeychain* m_keychain;
  std::atomic<HRESULT> m_lastAnswer{S_OK};
};

// Overwrites and empties a text that held a secret.
void wipeText(std::string& s);

// ---------------------------------------------------------------------------
// The process-wide registry (guarded by a lock)
// ---------------------------------------------------------------------------

class KeyProviderRegistryImp {
 public:
  virtual ~KeyProviderRegistryImp() {}
  void add(const CVSharedPtr<KeyProvider>& p);
  void remove(const CVSharedPtr<KeyProvider>& p);
  CVSharedPtr<KeyProvider> find(int32_t type);

 private:
  std::mutex m_lock;
  std::map<int32_t, CVSharedPtr<KeyProvider>> m_providers;
};

// CVUtilException(3001) for an empty pointer; replaces a provider of the
// same type.
void registerKeyProvider(const CVSharedPtr<KeyProvider>& provider);
// CVUtilException(3001) for an empty pointer; removes the entry only when it
// holds this very provider.
void unregisterKeyProvider(const CVSharedPtr<KeyProvider>& provider);
// The registered provider of that type, or an empty pointer.
CVSharedPtr<KeyProvider> findKeyProvider(int32_t type);
// preferred when it is set and of that type; otherwise the registered one.
CVSharedPtr<KeyProvider> findKeyProvider(int32_t type, const CVSharedPtr<KeyProvider>& preferred);

}  // namespace Corvane
