// The application and worker threads of our MFC-like layer.
//
// A program defines one CWinApp object (a global, as MFC programs do) and
// calls AfxWinMain from main. AfxWinMain installs the back-end, runs the
// application's InitInstance on the main thread (the user-interface
// thread), then ExitInstance, and waits for every thread begun with
// AfxBeginThread before it returns: a worker is never cut off in the middle
// of its work by the end of the program. The layer runs modal dialogs only:
// an InitInstance that answers TRUE ends the program as well.
#pragma once

#include <string>

#include "platform/mfc/mfcwnd.h"

class CWinApp {
 public:
  // The one application of the process (AfxGetApp).
  explicit CWinApp(LPCSTR appName = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  virtual BOOL InitInstance() { return TRUE; }
  // The program's exit code.
  virtual int ExitInstance() { return 0; }
  // The icon resource (mfcres.h); null when there is none.
  HICON LoadIcon(UINT id) const;

  CWnd* m_pMainWnd = nullptr;
  LPCSTR m_pszAppName;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();

// The whole program: the back-end named by CV_MFC_BACKEND ("scripted", or
// the window system's by default; see mfcscripted.h for the script), the
// application, its exit code. 3 when a script had failures, 1 when the
// window system cannot be started (the reason on standard error). Defined
// by the window-system library (cvmfcwx).
int AfxWinMain(int argc, char** argv);

// ---------------------------------------------------------------- threads

typedef UINT (*AFX_THREADPROC)(LPVOID parameter);

#ifndef THREAD_PRIORITY_NORMAL
#define THREAD_PRIORITY_NORMAL 0
#endif

class CWinThread {
 public:
  CWinThread(AFX_THREADPROC proc, LPVOID parameter) : m_pfnThreadProc(proc), m_pThreadParams(parameter) {}
  virtual ~CWinThread() {}

  // TRUE (the default): the object is deleted when the thread ends.
  BOOL m_bAutoDelete = TRUE;
  AFX_THREADPROC m_pfnThreadProc;
  LPVOID m_pThreadParams;
  UINT m_exitCode = 0;
};

// Starts proc(parameter) on a new thread. Only the normal priority and no
// creation flags are served (null otherwise); the stack size and security
// are the platform's.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID parameter, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, DWORD createFlags = 0, void* security = nullptr);
// The threads begun with AfxBeginThread that have not ended yet.
int AfxRunningThreadCount();
// On the user-interface thread: waits until every such thread has ended,
// doing the calls they carry over to this thread meanwhile.
void AfxWaitForThreads();

// The program's command line as the Windows shell gives it to a program it
// starts: the program file in double quotes, then the arguments (each in
// double quotes when it holds a blank or a quote).
LPCSTR GetCommandLineA();
// For tests and programs that embed the layer: GetCommandLineA answers line
// from now on (an empty line gives back the process's own). Not while other
// threads may ask.
void AfxSetCommandLine(const std::string& line);
