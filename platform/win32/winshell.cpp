/*
 * Finds the user's data folder and returns its path only once that folder exists on disk. An
 * absolute XDG_DATA_HOME wins; otherwise the path is built under the home folder, taken from HOME
 * or the password database. Trailing slashes are dropped, missing folders are made, and only then
 * is the path copied out.
 */
#include "platform/win32/winshell.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  struct passwd entry, *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_dir != nullptr &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return std::string();
}

// Makes the folder and its missing parents, each 0700; true when it is a
// folder afterwards.
bool makeFolders(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash))) return false;
  // Another process may make the folder between the stat above and this mkdir, so EEXIST counts as
  // success if a second stat finds a folder and not a file.
  if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return false;
}

}  // namespace

HRESULT SHGetFolderPathA(HWND, int folder, HANDLE, DWORD, LPSTR path) {
  if (path == nullptr) return E_INVALIDARG;
  path[0] = '\0';
  if ((folder & CSIDL_FOLDER_MASK) != CSIDL_APPDATA) return E_INVALIDARG;
  std::string data;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    data = xdg;
  } else {
    const std::string home = homeFolder();
    if (home.empty()) return E_FAIL;
    data = home + "/.local/share";
  }
  while (data.size() > 1 && data.back() == '/') data.pop_back();
  // The length test comes first, so a path that leaves no room for the terminator creates nothing
  // on disk.
  if (data.size() >= MAX_PATH || !makeFolders(data)) return E_FAIL;
  std::memcpy(path, data.c_str(), data.size() + 1);
  return S_OK;
}
