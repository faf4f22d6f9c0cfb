/*
 * Holds the process's application pointer, runs the application on a back-end, starts worker
 * threads and rebuilds the command line from /proc. The worker count ties the first three
 * together: AfxBeginThread raises it, the thread lowers it when all else is done, and
 * runApplication removes the back-end only after AfxWaitForThreads has seen it reach zero.
 */
#include "platform/mfc/mfcapp.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/mfc/mfcbackend.h"
#include "platform/mfc/mfcres.h"
#include "platform/mfc/mfcscript.h"

namespace {

std::atomic<CWinApp*> g_app{nullptr};

}  // namespace

CWinApp::CWinApp(LPCSTR appName) : m_pszAppName(appName) { g_app.store(this); }

CWinApp::~CWinApp() {
  CWinApp* self = this;
  // Clears the pointer only while it still names this object, so an application constructed later
  // stays registered. The exchange writes to its first argument on a mismatch, hence the local
  // copy of this.
  g_app.compare_exchange_strong(self, nullptr);
}

HICON CWinApp::LoadIcon(UINT id) const { return cvmfc::iconHandle(cvmfc::findIcon(id)); }

CWinApp* AfxGetApp() { return g_app.load(); }

CWnd* AfxGetMainWnd() {
  CWinApp* app = AfxGetApp();
  return app != nullptr ? app->m_pMainWnd : nullptr;
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID parameter, int priority, UINT, DWORD createFlags, void*) {
  if (proc == nullptr || priority != THREAD_PRIORITY_NORMAL || createFlags != 0) return nullptr;
  CWinThread* thread = new CWinThread(proc, parameter);
  // Counted before the thread exists, so AfxWaitForThreads cannot see zero between the start and
  // the worker's first instruction. When the thread cannot be created, the catch takes the count
  // back.
  cvmfc::workerStarted();
  try {
    std::thread([thread] {
      thread->m_exitCode = thread->m_pfnThreadProc(thread->m_pThreadParams);
      const bool remove = thread->m_bAutoDelete != FALSE;
      if (remove) delete thread;
      // The last touch of the layer: once the count is down, the program
      // may end.
      cvmfc::workerEnded();
    }).detach();
  } catch (...) {
    cvmfc::workerEnded();
    delete thread;
    return nullptr;
  }
  return thread;
}

int AfxRunningThreadCount() { return cvmfc::runningWorkers(); }

void AfxWaitForThreads() {
  // The wait must keep serving calls: a worker blocked in callOnUiThread would otherwise never
  // end. The last runPendingCalls serves what was queued just before the count fell to zero.
  while (AfxRunningThreadCount() > 0)
    if (!cvmfc::runPendingCall()) cvmfc::waitForCall(100);
  cvmfc::runPendingCalls();
}

namespace cvmfc {

int runApplication(Backend& b) {
  installBackend(&b);
  int code = 1;
  if (CWinApp* app = AfxGetApp()) {
    app->InitInstance();
    code = app->ExitInstance();
  }
  AfxWaitForThreads();
  installBackend(nullptr);
  if (Script* s = script()) {
    // Steps left over count as a failure, and a failure replaces the application's own exit code
    // with 3.
    if (!s->done()) s->fail(s->head(), "the program ended before this step");
    if (s->failures() > 0) code = 3;
  }
  return code;
}

}  // namespace cvmfc

namespace {

std::string quotedArgument(const std::string& a) {
  // An empty argument is quoted too, or it would vanish from the line; say "hi" becomes "say
  // \"hi\"".
  if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
  std::string out = "\"";
  for (char c : a) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string buildCommandLine() {
  std::string program;
  char buf[4096];
  // readlink writes no terminator, so one byte of buf is kept free for it.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    // Arguments are separated by NUL bytes; two in a row yield an empty argument, which is kept.
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (n > 0) {
    buf[n] = '\0';
    program = buf;
  } else if (!args.empty()) {
    program = args[0];
  }
  std::string line = "\"" + program + "\"";
  for (size_t i = 1; i < args.size(); ++i) line += " " + quotedArgument(args[i]);
  return line;
}

}  // namespace

namespace {

std::string& commandLineOverride() {
  static std::string line;
  return line;
}

}  // namespace

LPCSTR GetCommandLineA() {
  // The override's pointer holds until the next AfxSetCommandLine; the process's own line is built
  // once and stays valid.
  if (!commandLineOverride().empty()) return commandLineOverride().c_str();
  static const std::string line = buildCommandLine();
  return line.c_str();
}

void AfxSetCommandLine(const std::string& line) { commandLineOverride() = line; }
