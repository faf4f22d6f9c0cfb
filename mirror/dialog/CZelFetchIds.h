// The resource and control ids of zelFetch: its dialog templates, icon,
// string and the commands its status dialog is closed with.
#pragma once

#include "platform/win32/wintypes.h"

namespace Corvane {

constexpr UINT IDD_ABOUTBOX = 100;
constexpr UINT IDS_ABOUTBOX = 101;  // "&About zelFetch..."
constexpr UINT IDD_ZELFETCH_DIALOG = 102;
constexpr UINT IDR_MAINFRAME = 128;  // the application icon
constexpr UINT IDD_STATUS = 130;

// The main dialog.
constexpr int IDC_HOST = 1000;
constexpr int IDC_PORT = 1001;
constexpr int IDC_HOST_LABEL = 1002;
constexpr int IDC_PORT_LABEL = 1003;
constexpr int IDC_BROWSE = 1004;
constexpr int IDC_IMAGEDIR = 1005;
constexpr int IDC_WORLD = 1007;        // flag 2
constexpr int IDC_AXL = 1008;          // flag 4
constexpr int IDC_GEOREF_ONLY = 1012;  // flag 8
constexpr int IDC_AUX = 1013;          // flag 16
constexpr int IDC_DEBUG = 1014;        // hidden, no action
// The status dialog.
constexpr int IDC_STATUS_TEXT = 1006;
// The about box.
constexpr int IDC_VERSION = 1013;

// The about item of the system menu: system commands 16 to 31 (the low four
// bits are the system's).
constexpr UINT IDM_ABOUTBOX = 0x0010;
// What the worker posts to end the status dialog.
constexpr UINT ID_IMPORT_SUCCEEDED = 32769;  // ends with OK
constexpr UINT ID_IMPORT_FAILED = 32770;     // ends with Cancel

}  // namespace Corvane
