// Message boxes and the folder chooser: the layer's side (the request, the
// transcript, the window in front) around the back-end's window.
#include <sys/stat.h>

#include <cctype>
#include <cstring>

#include "platform/mfc/mfcbackend.h"
#include "platform/mfc/mfcshell.h"
#include "platform/win32/combase.h"
#include "platform/win32/winsync.h"

namespace cvmfc {

std::vector<BoxButton> boxButtons(UINT type) {
  // The empty list for an unknown set is what showMessageBox tests to refuse a type, so a new set
  // must be added here first. The order matters as well: boxDefaultButton answers an index into
  // it.
  switch (type & MB_TYPEMASK) {
    case MB_OK: return {{"OK", IDOK}};
    case MB_OKCANCEL: return {{"OK", IDOK}, {"Cancel", IDCANCEL}};
    case MB_ABORTRETRYIGNORE: return {{"Abort", IDABORT}, {"Retry", IDRETRY}, {"Ignore", IDIGNORE}};
    case MB_YESNOCANCEL: return {{"Yes", IDYES}, {"No", IDNO}, {"Cancel", IDCANCEL}};
    case MB_YESNO: return {{"Yes", IDYES}, {"No", IDNO}};
    case MB_RETRYCANCEL: return {{"Retry", IDRETRY}, {"Cancel", IDCANCEL}};
    default: return {};
  }
}

size_t boxDefaultButton(UINT type) {
  // The default button sits in bits 8 to 11 as a zero-based index: MB_YESNO with MB_DEFBUTTON2
  // gives 1, the No button. An index past the last button falls back to 0, as with MB_OK and
  // MB_DEFBUTTON3.
  size_t def = (type & MB_DEFMASK) >> 8;
  return def < boxButtons(type).size() ? def : 0;
}

const char* boxIconName(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return "error";
    case MB_ICONQUESTION: return "question";
    case MB_ICONEXCLAMATION: return "warning";
    case MB_ICONASTERISK: return "information";
    default: return "none";
  }
}

int boxButtonNamed(UINT type, const std::string& answer) {
  std::string a;
  for (char c : answer) a += (char)std::tolower((unsigned char)c);
  for (const BoxButton& b : boxButtons(type)) {
    std::string n;
    for (const char* p = b.name; *p; ++p) n += (char)std::tolower((unsigned char)*p);
    // The first match in button order wins. For MB_YESNOCANCEL, "no", "N" and the decimal id of
    // IDNO all name the No button; an empty answer matches nothing and gives -1.
    if (a == n || (a.size() == 1 && a[0] == n[0]) || a == std::to_string(b.id)) return b.id;
  }
  return -1;
}

const char* boxButtonName(UINT type, int id) {
  for (const BoxButton& b : boxButtons(type))
    if (b.id == id) return b.name;
  return "none";
}

int showMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  // Refused before the user-interface thread is involved, so a bad type leaves no line in the
  // transcript.
  if (boxButtons(type).empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Stays 0 when no back-end is installed. The lambda may capture locals and parameters by
  // reference because callOnUiThread returns only after it has run.
  int answer = 0;
  callOnUiThread([&] {
    Backend* b = backend();
    if (b == nullptr) return;
    BoxRequest r;
    r.owner = owner;
    r.ownerWindow = CWnd::FromHandle(owner);
    r.text = text != nullptr ? text : "";
    r.caption = caption != nullptr ? caption : "Error";
    r.type = type;
    std::string buttons;
    for (const BoxButton& button : boxButtons(type)) buttons += (buttons.empty() ? "" : "/") + std::string(button.name);
    note("box " + quoted(r.caption) + " owner " + windowName(r.ownerWindow) + " icon " + boxIconName(type) +
         " buttons " + buttons + " text " + quoted(r.text));
    // The entry points at r, which lives only in this lambda, so it must be popped before the
    // lambda ends. It is pushed before the modal call so that activeWindow finds the box while it
    // is open.
    Active active;
    active.kind = Active::BOX;
    active.box = &r;
    pushActive(active);
    answer = b->messageBox(r);
    popActive();
    note(std::string("answer box ") + boxButtonName(type, answer));
  });
  return answer;
}

bool showFolderChooser(const FolderRequest& request, std::string& path) {
  bool chosen = false;
  callOnUiThread([&] {
    Backend* b = backend();
    if (b == nullptr) return;
    note("folder " + quoted(request.title) + " owner " + windowName(request.owner));
    Active active;
    active.kind = Active::FOLDER;
    active.folder = &request;
    pushActive(active);
    // The back-end writes the caller's path directly, and the result tells whether it holds a
    // folder. The active entry points at the caller's request, which outlives the call because
    // this thread waits.
    chosen = b->chooseFolder(request, path);
    popActive();
    note(chosen ? "answer folder " + quoted(path) : std::string("answer folder cancelled"));
  });
  return chosen;
}

}  // namespace cvmfc

// The chosen folder is held as its path, a NUL-terminated text in memory
// of the COM allocator, so that CoTaskMemFree frees it.
LPITEMIDLIST SHBrowseForFolderA(LPBROWSEINFOA info) {
  if (info == nullptr) return nullptr;
  cvmfc::FolderRequest request;
  request.owner = CWnd::FromHandle(info->hwndOwner);
  request.title = info->lpszTitle != nullptr ? info->lpszTitle : "";
  request.flags = info->ulFlags;
  std::string path;
  if (!cvmfc::showFolderChooser(request, path)) return nullptr;
  if (info->pszDisplayName != nullptr) {
    // The display name is the last part of the path: "/data/maps/" loses its final slash and gives
    // "maps". The root "/" has no last part and stays as it is.
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    size_t slash = name.find_last_of('/');
    if (slash != std::string::npos && name.size() > 1) name = name.substr(slash + 1);
    std::strncpy(info->pszDisplayName, name.c_str(), MAX_PATH - 1);
    // strncpy leaves no terminator when the name fills the space, so the last byte is set by hand.
    info->pszDisplayName[MAX_PATH - 1] = '\0';
  }
  // The extra byte holds the terminator, which SHGetPathFromIDListA relies on to find the length.
  // The caller owns the block.
  char* item = static_cast<char*>(CoTaskMemAlloc(path.size() + 1));
  if (item == nullptr) return nullptr;
  std::memcpy(item, path.c_str(), path.size() + 1);
  return reinterpret_cast<LPITEMIDLIST>(item);
}

BOOL SHGetPathFromIDListA(LPCITEMIDLIST item, LPSTR path) {
  if (path == nullptr) return FALSE;
  // Emptied first, so each later failure leaves the caller an empty text and not old content.
  path[0] = '\0';
  if (item == nullptr) return FALSE;
  const char* p = reinterpret_cast<const char*>(item);
  size_t n = std::strlen(p);
  // The caller's buffer is taken to hold MAX_PATH bytes with the terminator, so the longest path
  // accepted has MAX_PATH - 1 characters; a longer one is refused, not cut.
  if (n >= MAX_PATH) return FALSE;
  std::memcpy(path, p, n + 1);
  return TRUE;
}
