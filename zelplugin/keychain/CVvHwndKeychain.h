// The plug-in's keychain: the only keychain of the process, made when the
// library is attached and handed to the rendering engine, which passes it
// to the contents it makes. It remembers passwords that its callers store,
// keyed by "user@database", and asks the user for the others with the
// modal login dialog (resource 101 of the plug-in's module, owned by the
// host's window; shown through the platform's dialog layer).
//
// Two ways to ask:
// - ICVKeychain2::GetCredentials with KCQM_DATABASE (database logins): the
//   caller's memory object holds the key on the way in and the password on
//   the way out. A stored password answers without a dialog unless
//   KCQM_REPROMPT is set; the dialog's caption then says that the
//   authentication failed. Passwords typed into the dialog are not stored:
//   callers store the ones that worked with SetCredentials.
// - ICVKeychain::GetCredentials (no key: the password of a locked image, as
//   the wavelet decoder's key provider and the engine's one retry ask it):
//   always the dialog, with no user or database shown; the answer comes in a
//   new memory object (or in the caller's, when one is passed). A second
//   such question after a given answer, before the plug-in opens its next
//   file (beginOpen), means that answer did not unlock the image: the
//   dialog then says that the authentication failed.
// Cancelling the dialog, or a dialog that cannot be shown, answers E_ABORT.
//
// Threads: Lock and Unlock take the keychain's mutex for callers that make
// several calls in a row; the password map is guarded on its own as well,
// and one login dialog is shown at a time in the process.
//
// Secrets: passwords are held only in memory, never logged, and wiped when
// they are removed, replaced or the keychain goes.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "foundation/com/CVComUnknown.h"
#include "foundation/com/CVInterfaces.h"
#include "foundation/support/CVUtils.h"
#include "platform/win32/windlg.h"

namespace Corvane {

// The login dialog's resources in the plug-in's module.
enum : int {
  IDD_ZEL_LOGIN = 101,
  IDS_ZEL_USER_NAME = 102,
  IDS_ZEL_PASSWORD = 103,
  IDS_ZEL_ENTER_PASSWORD = 104,
  IDS_ZEL_DATABASE = 105,
  IDS_ZEL_AUTH_FAILED = 106,
  IDC_ZEL_USER = 1000,
  IDC_ZEL_PASSWORD = 1001,
  IDC_ZEL_PASSWORD_LABEL = 1002,
  IDC_ZEL_USER_LABEL = 1003,
  IDC_ZEL_DATABASE = 1004,
  IDC_ZEL_DATABASE_LABEL = 1005,
};
// Characters each edit of the dialog takes.
constexpr int ZEL_LOGIN_TEXT_LIMIT = 64;

// Registers the dialog template and string table under the module; FALSE
// for a null module.
BOOL zelRegisterResources(HINSTANCE module);
void zelUnregisterResources(HINSTANCE module);

class CVvHwndKeychain;

// One prompt: what the dialog shows and what the user typed.
struct LoginRequest {
  std::string database;  // "" with hasDatabase false: shown as "<none>"
  std::string user;
  bool hasUser = false;
  bool hasDatabase = false;
  bool hasPassword = false;  // set by OK
  std::string password;
  bool reprompt = false;
  CVvHwndKeychain* keychain = nullptr;
  ~LoginRequest() { wipe(); }
  void wipe() {
    if (!password.empty()) secureWipe(&password[0], password.size());
    password.clear();
  }
};

class CVvHwndKeychain : public ICVKeychain, public ICVKeychain2, public CVComUnknown {
 public:
  // A keychain with one reference; null when memory is short.
  static CVvHwndKeychain* create(HWND owner, HINSTANCE module);

  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // ICVKeychain: the password of a locked image (see above).
  HRESULT STDMETHODCALLTYPE GetCredentials(ICVMemoryObject** password) override;
  // ICVKeychain2
  HRESULT STDMETHODCALLTYPE GetCredentials(ICVMemoryObject** credentials, uint32_t flags) override;
  HRESULT STDMETHODCALLTYPE SetCredentials(ICVMemoryObject* key, ICVMemoryObject* token) override;
  HRESULT STDMETHODCALLTYPE Lock() override;
  HRESULT STDMETHODCALLTYPE Unlock() override;

  // A file is being opened: the next image-password question is a first one.
  void beginOpen() { m_imageAnswers.store(0); }
  // Forgets every stored password (wiped).
  void clear();
  size_t storedCount() const;

  HWND owner() const { return m_owner; }
  HINSTANCE module() const { return m_module; }

  // The login dialog's procedure, for DialogBoxParamA; dialogMessage does
  // the work.
  static INT_PTR CALLBACK loginDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  static INT_PTR dialogMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  CVvHwndKeychain(HWND owner, HINSTANCE module) : m_owner(owner), m_module(module) {}
  ~CVvHwndKeychain() override;

  // Shows the dialog for the request: S_OK after OK, E_ABORT otherwise.
  HRESULT prompt(LoginRequest& request);

  struct Stored {
    bool hasPassword = false;
    std::string password;
    ~Stored() {
      if (!password.empty()) secureWipe(&password[0], password.size());
    }
  };

  HWND m_owner;
  HINSTANCE m_module;
  CVMutex m_lock;               // Lock and Unlock
  mutable std::mutex m_mapLock;  // the map alone, never held during a dialog
  std::map<std::string, Stored> m_passwords;
  std::atomic<int> m_imageAnswers{0};
};

}  // namespace Corvane
