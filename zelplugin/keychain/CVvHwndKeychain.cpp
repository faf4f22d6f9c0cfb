/*
 * Answers password questions from a map or from a modal login dialog. Both GetCredentials methods
 * fill a LoginRequest on their own stack and give it to prompt, which hands its address to the
 * dialog; the dialog procedure shows the request's user and database and writes the typed password
 * back into it. prompt turns the closing button into S_OK or E_ABORT, and the password then goes
 * into a memory object. Only SetCredentials adds to the map. The dialog is looked up by number
 * under the module given to create, so zelRegisterResources must have run for that same handle
 * first.
 */
#include "zelplugin/keychain/CVvHwndKeychain.h"

#include <cstring>
#include <new>

#include "foundation/com/CVvMallocMemoryObject.h"

namespace Corvane {

namespace {

// Resource 101: a modal popup of 186 by 90 dialog units, "MS Shell Dlg" 8.
const CVDialogItem kLoginItems[] = {
    {IDC_ZEL_USER_LABEL, CV_DLG_STATIC, 0, 7, 10, 50, 8, "_username:"},
    {IDC_ZEL_USER, CV_DLG_EDIT, ES_READONLY | ES_AUTOHSCROLL, 61, 7, 118, 14, nullptr},
    {IDC_ZEL_PASSWORD_LABEL, CV_DLG_STATIC, 0, 7, 30, 50, 8, "_password:"},
    {IDC_ZEL_PASSWORD, CV_DLG_EDIT, ES_PASSWORD | ES_AUTOHSCROLL, 61, 27, 118, 14, nullptr},
    {IDC_ZEL_DATABASE_LABEL, CV_DLG_STATIC, 0, 7, 50, 50, 8, "_database:"},
    {IDC_ZEL_DATABASE, CV_DLG_EDIT, ES_READONLY | ES_AUTOHSCROLL, 61, 47, 118, 14, nullptr},
    {IDOK, CV_DLG_BUTTON, BS_DEFPUSHBUTTON, 66, 69, 50, 14, "OK"},
    {IDCANCEL, CV_DLG_BUTTON, BS_PUSHBUTTON, 129, 69, 50, 14, "Cancel"},
};
// The caption and the three label texts that begin with an underscore are placeholders:
// WM_INITDIALOG replaces each with a string of the table below or its built-in text.
const CVDialogTemplate kDialogs[] = {
    {IDD_ZEL_LOGIN, DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, 186, 90, "_password_dialog", "MS Shell Dlg", 8,
     kLoginItems, (int)(sizeof kLoginItems / sizeof kLoginItems[0])},
};
const CVStringResource kStrings[] = {
    {IDS_ZEL_USER_NAME, "User Name:"},
    {IDS_ZEL_PASSWORD, "Password:"},
    {IDS_ZEL_ENTER_PASSWORD, "Enter Password"},
    {IDS_ZEL_DATABASE, "Database:"},
    {IDS_ZEL_AUTH_FAILED, "Authentication Failed. Re-Enter Password"},
};

// The request of the login dialog being shown: one at a time in the
// process (the dialog layer shows dialogs one after the other).
LoginRequest* g_loginRequest = nullptr;

// A string of the module's table through a 100-byte buffer, or the
// built-in text when it cannot be loaded.
void setTextFromTable(HWND dialog, int control, HINSTANCE module, UINT id, const char* fallback) {
  char text[100];
  const char* shown = LoadStringA(module, id, text, sizeof text) > 0 ? text : fallback;
  // Control 0 stands for the dialog window itself, whose text is the caption.
  if (control == 0) SetWindowTextA(dialog, shown);
  else SetDlgItemTextA(dialog, control, shown);
}

// The text of a memory object: E_OUTOFMEMORY when it cannot be copied.
HRESULT textOf(ICVMemoryObject* object, std::string& text) {
  try {
    text = memoryObjectText(object);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Puts a password into a memory object, with its NUL.
HRESULT storePassword(ICVMemoryObject* object, const std::string& password) {
  // The NUL is counted, so "abc" is stored as 4 bytes and an empty password as 1 byte, which keeps
  // it distinct from an object emptied with SetData(nullptr, 0).
  return object->SetData(password.c_str(), (uint32_t)password.size() + 1);
}

}  // namespace

BOOL zelRegisterResources(HINSTANCE module) {
  return registerModuleResources(module, kDialogs, (int)(sizeof kDialogs / sizeof kDialogs[0]), kStrings,
                                 (int)(sizeof kStrings / sizeof kStrings[0]));
}

void zelUnregisterResources(HINSTANCE module) { unregisterModuleResources(module); }

CVvHwndKeychain* CVvHwndKeychain::create(HWND owner, HINSTANCE module) {
  return new (std::nothrow) CVvHwndKeychain(owner, module);
}

CVvHwndKeychain::~CVvHwndKeychain() { clear(); }

HRESULT CVvHwndKeychain::queryOwnInterface(REFIID iid, void** out) {
  // The casts matter: each interface is a separate base with its own vtable pointer, so the
  // address handed out must be that of the base asked for.
  if (IsEqualIID(iid, IID_ICVKeychain)) return answer(static_cast<ICVKeychain*>(this), out);
  if (IsEqualIID(iid, IID_ICVKeychain2)) return answer(static_cast<ICVKeychain2*>(this), out);
  return CVComUnknown::queryOwnInterface(iid, out);
}

void CVvHwndKeychain::clear() {
  std::lock_guard<std::mutex> g(m_mapLock);
  // The wiping happens in the destructor of each Stored as its entry goes.
  m_passwords.clear();
}

size_t CVvHwndKeychain::storedCount() const {
  std::lock_guard<std::mutex> g(m_mapLock);
  return m_passwords.size();
}

HRESULT CVvHwndKeychain::prompt(LoginRequest& request) {
  request.keychain = this;
  INT_PTR result = DialogBoxParamA(m_module, MAKEINTRESOURCEA(IDD_ZEL_LOGIN), m_owner, &loginDialogProc,
                                   (LPARAM)&request);
  // The request lives on the caller's stack, so the global must not keep its address after the
  // return.
  g_loginRequest = nullptr;
  // The dialog ends with the command's wParam, so only IDOK gives S_OK; IDCANCEL and the -1 of a
  // dialog that could not be made both become E_ABORT.
  return result == IDOK ? S_OK : E_ABORT;
}

HRESULT CVvHwndKeychain::GetCredentials(ICVMemoryObject** credentials, uint32_t flags) {
  if (credentials == nullptr) return E_INVALIDARG;
  if ((flags & KCQM_DATABASE) == 0) return E_NOTIMPL;
  ICVMemoryObject* object = *credentials;
  if (object == nullptr) return E_INVALIDARG;
  std::string key;
  HRESULT hr = textOf(object, key);
  if (FAILED(hr)) return hr;
  // The object is emptied as soon as the key is copied, so on a refusal or a cancelled dialog the
  // caller finds no key in it that could be taken for a password.
  object->SetData(nullptr, 0);

  const bool reprompt = (flags & KCQM_REPROMPT) != 0;
  // A reprompt skips the stored password but leaves it in the map.
  if (!reprompt) {
    std::lock_guard<std::mutex> g(m_mapLock);
    auto it = m_passwords.find(key);
    if (it != m_passwords.end()) {
      // The entry was stored from a token without data: the key is known to have no password, so
      // the call is refused without a dialog.
      if (!it->second.hasPassword) return E_ACCESSDENIED;
      return storePassword(object, it->second.password);
    }
  }

  LoginRequest request;
  const size_t at = key.find('@');
  request.hasUser = true;
  request.user = key.substr(0, at);
  request.hasDatabase = at != std::string::npos;
  if (request.hasDatabase) request.database = key.substr(at + 1);
  request.reprompt = reprompt;
  hr = prompt(request);
  if (FAILED(hr)) return hr;
  if (!request.hasPassword) return S_OK;  // accepted without a password: the object stays empty
  return storePassword(object, request.password);
}

HRESULT CVvHwndKeychain::GetCredentials(ICVMemoryObject** password) {
  if (password == nullptr) return E_INVALIDARG;
  LoginRequest request;  // no user, no database
  request.reprompt = m_imageAnswers.load() > 0;
  HRESULT hr = prompt(request);
  if (FAILED(hr)) return hr;
  // The pointer is read as well as written: a caller that wants a new object must set it to null
  // beforehand.
  ICVMemoryObject* object = *password;
  CVvMallocMemoryObject* made = nullptr;
  if (object == nullptr) {
    made = new (std::nothrow) CVvMallocMemoryObject();
    if (made == nullptr) return E_OUTOFMEMORY;
    // Set before the password goes in, and only on an object made here; one passed by the caller
    // keeps its own setting.
    made->setWipeOnFree(true);
    object = made;
  }
  hr = request.hasPassword ? storePassword(object, request.password) : object->SetData(nullptr, 0);
  if (FAILED(hr)) {
    if (made) made->Release();
    return hr;
  }
  // The caller's pointer changes only on success, and the one reference to the new object passes
  // to the caller.
  if (made) *password = made;
  // Counted only once the answer is in the object, so a cancelled dialog or a failed store does
  // not make the next question a reprompt.
  ++m_imageAnswers;
  return hr;
}

HRESULT CVvHwndKeychain::SetCredentials(ICVMemoryObject* key, ICVMemoryObject* token) {
  if (key == nullptr) return E_INVALIDARG;
  std::string keyText;
  HRESULT hr = textOf(key, keyText);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> g(m_mapLock);
  // A null token removes the entry. This is also the way to change a password, since the insertion
  // below never replaces one: remove first, then store.
  if (token == nullptr) {
    m_passwords.erase(keyText);
    return S_OK;
  }
  Stored stored;
  // A token without data still makes an entry, with hasPassword false, which GetCredentials
  // answers with E_ACCESSDENIED.
  if (token->GetDataPtr() != nullptr) {
    hr = textOf(token, stored.password);
    if (FAILED(hr)) return hr;
    stored.hasPassword = true;
  }
  try {
    auto it = m_passwords.find(keyText);
    if (it == m_passwords.end()) {  // a stored password stays: the new one is dropped
      // Only this insertion can run out of memory, and it then leaves the map as it was; the swap
      // that fills the slot cannot throw.
      Stored& slot = m_passwords[keyText];
      slot.hasPassword = stored.hasPassword;
      slot.password.swap(stored.password);
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// No other method here takes this mutex, so it holds back only callers that use Lock themselves;
// it does not stop a GetCredentials or SetCredentials made without it.
HRESULT CVvHwndKeychain::Lock() { return m_lock.lock() == CV_OK ? S_OK : E_FAIL; }

HRESULT CVvHwndKeychain::Unlock() { return m_lock.unlock() == CV_OK ? S_OK : E_FAIL; }

INT_PTR CALLBACK CVvHwndKeychain::loginDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  return dialogMessage(dialog, message, wParam, lParam);
}

INT_PTR CVvHwndKeychain::dialogMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // Only WM_INITDIALOG carries the request's address; the WM_COMMAND that ends the dialog does
    // not, so it is kept in the global until then.
    g_loginRequest = reinterpret_cast<LoginRequest*>(lParam);
    LoginRequest* request = g_loginRequest;
    if (request == nullptr) return TRUE;
    const HINSTANCE module = request->keychain ? request->keychain->module() : nullptr;
    if (request->reprompt)
      setTextFromTable(dialog, 0, module, IDS_ZEL_AUTH_FAILED, "Authentication Failed. Re-Enter Password");
    else
      setTextFromTable(dialog, 0, module, IDS_ZEL_ENTER_PASSWORD, "Enter Password");
    setTextFromTable(dialog, IDC_ZEL_USER_LABEL, module, IDS_ZEL_USER_NAME, "User Name:");
    setTextFromTable(dialog, IDC_ZEL_PASSWORD_LABEL, module, IDS_ZEL_PASSWORD, "Password:");
    setTextFromTable(dialog, IDC_ZEL_DATABASE_LABEL, module, IDS_ZEL_DATABASE, "Database:");
    SendDlgItemMessageA(dialog, IDC_ZEL_USER, EM_LIMITTEXT, ZEL_LOGIN_TEXT_LIMIT, 0);
    // The limit matches the buffer that OK reads into: 64 single-byte characters and the NUL fill
    // its 65 bytes.
    SendDlgItemMessageA(dialog, IDC_ZEL_PASSWORD, EM_LIMITTEXT, ZEL_LOGIN_TEXT_LIMIT, 0);
    SendDlgItemMessageA(dialog, IDC_ZEL_DATABASE, EM_LIMITTEXT, ZEL_LOGIN_TEXT_LIMIT, 0);
    SetDlgItemTextA(dialog, IDC_ZEL_USER, request->hasUser ? request->user.c_str() : "<none>");
    SetDlgItemTextA(dialog, IDC_ZEL_DATABASE, request->hasDatabase ? request->database.c_str() : "<none>");
    SetDlgItemTextA(dialog, IDC_ZEL_PASSWORD, "");
    SetFocus(GetDlgItem(dialog, IDC_ZEL_PASSWORD));
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  LoginRequest* request = g_loginRequest;
  switch (LOWORD(wParam)) {
    case IDOK: {
      char text[ZEL_LOGIN_TEXT_LIMIT + 1];
      // A result of 0 means an empty edit or a failed read; both count as an empty password, and
      // the NUL makes the buffer a valid string either way.
      if (GetDlgItemTextA(dialog, IDC_ZEL_PASSWORD, text, sizeof text) == 0) text[0] = '\0';
      if (request != nullptr) {
        // Wiped first, as assigning over an older password could leave part of its bytes in
        // memory.
        request->wipe();
        request->password = text;
        request->hasPassword = true;
      }
      // The stack copy is wiped before the dialog ends; from here the password is only in the
      // request, whose destructor wipes it.
      secureWipe(text, sizeof text);
      EndDialog(dialog, (INT_PTR)wParam);
      return TRUE;
    }
    case IDCANCEL:
      EndDialog(dialog, (INT_PTR)wParam);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace Corvane
