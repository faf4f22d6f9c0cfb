// The shell's special folders of Win32. Only the user's application-data
// folder exists here: the XDG data home ($XDG_DATA_HOME when it names an
// absolute path, else ~/.local/share), where programs keep the files they
// make for their user, as they keep them under AppData on Windows.
#pragma once

#include "platform/win32/wintypes.h"

#define CSIDL_APPDATA 0x001A
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FOLDER_MASK 0x00FF
#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

// The folder's path into path (MAX_PATH bytes). S_OK; E_INVALIDARG for
// another folder or a null path; E_FAIL when the folder cannot be told (no
// home folder) or its path is too long, with path empty. A data home that
// does not exist yet is made (mode 0700, as the XDG rules ask), as Windows
// always has the folder.
HRESULT SHGetFolderPathA(HWND owner, int folder, HANDLE token, DWORD flags, LPSTR path);
