// The shell's folder chooser, shown by the back-end of our MFC-like layer:
// a modal window, owned by the window given, in which the user picks a
// folder of the file system.
//
//   BROWSEINFOA bi = {};
//   bi.hwndOwner = m_hWnd;
//   bi.lpszTitle = "Choose folder to populate...";
//   bi.ulFlags = BIF_RETURNONLYFSDIRS;
//   if (LPITEMIDLIST item = SHBrowseForFolderA(&bi)) {
//     char path[MAX_PATH];
//     if (SHGetPathFromIDListA(item, path)) ...;
//     CoTaskMemFree(item);
//   }
#pragma once

#include "platform/mfc/mfcwnd.h"

// What the chooser answers: a folder, freed with CoTaskMemFree.
struct CVShellItem;
typedef CVShellItem ITEMIDLIST;
typedef ITEMIDLIST* LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;

typedef int (*BFFCALLBACK)(HWND window, UINT message, LPARAM lParam, LPARAM data);

#ifndef BIF_RETURNONLYFSDIRS
#define BIF_RETURNONLYFSDIRS 0x00000001u
#endif

struct BROWSEINFOA {
  HWND hwndOwner;
  LPCITEMIDLIST pidlRoot;  // ignored: the chooser starts at the user's home folder
  LPSTR pszDisplayName;    // MAX_PATH bytes or null: the chosen folder's name
  LPCSTR lpszTitle;
  UINT ulFlags;  // only folders of the file system can be chosen in any case
  BFFCALLBACK lpfn;  // not called
  LPARAM lParam;
  int iImage;
};
typedef BROWSEINFOA* LPBROWSEINFOA;

// The folder chosen, or null when the user cancelled (or nothing can be
// shown).
LPITEMIDLIST SHBrowseForFolderA(LPBROWSEINFOA info);
// The folder's path into path (MAX_PATH bytes); FALSE for null or a path
// that does not fit.
BOOL SHGetPathFromIDListA(LPCITEMIDLIST item, LPSTR path);
