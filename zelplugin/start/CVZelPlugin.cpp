/*
 * Holds what the plug-in shares across the process (transport format, keychain, engine) and turns
 * a reference-list file into an initialised content source. Attach comes first, because it makes
 * the keychain that a new engine receives. An open reads the URL, makes the engine if none is
 * held, takes its own reference to it, then creates and initialises the content outside the lock.
 * A file close drops the held engine through zelReleaseEngine, and detach wipes and releases the
 * keychain.
 */
#include "zelplugin/start/CVZelPlugin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVComUnknown.h"
#include "foundation/support/CVUrlRedact.h"
#include "platform/win32/windlg.h"
#include "platform/win32/winheap.h"
#include "platform/win32/winsync.h"
#include "renderengine/zel/ZELContentImp.h"
#include "zelplugin/keychain/CVvHwndKeychain.h"
#include "zelplugin/start/CVZelStatics.h"
#include "zelplugin/start/CVZelTrace.h"

namespace Corvane {

namespace {

// The window class of the ArcMap frame.
const char* const kArcMapWindowClass = "Afx:400000:b:10011:6:90391";

// The settings traced at attach: the plug-in's own, the dialog layer's, the
// registry the engine is found in and the engine's log. Other variables of
// the environment are never written (they may hold secrets).
const char* const kTracedSettings[] = {
    "CV_ARCGIS_LOGFILE", "CV_ARCGIS_TRANSPORT_FORMAT", "CV_DIALOG_SCRIPT", "CV_DIALOG_TRANSCRIPT",
    "CV_REGISTRY",       "CV_GLIMMER_LOG",             "CV_GLIMMER_LOG_LEVEL",
};

// The keychain and engine pointers each own one reference. The lock covers the fields, not the
// objects: code that uses an object after unlocking needs a reference of its own or must have
// taken the pointer out of the state.
struct PluginState {
  std::mutex lock;  // the fields below
  HMODULE module = nullptr;
  HWND owner = nullptr;
  CVvHwndKeychain* keychain = nullptr;
  ICVRenderingEngine* engine = nullptr;  // cvs_reng
  bool hasTransportFormat = false;
  std::string transportFormat;  // cvs_transportFormat
};

PluginState& state() { return zelStatic<PluginState>(); }

BOOL findArcMapWindow(HWND window, LPARAM found) {
  char className[100];
  UINT n = RealGetWindowClassA(window, className, sizeof className);
  if (n == 0) return FALSE;  // a class that cannot be read ends the search
  if (std::strncmp(className, kArcMapWindowClass, n) == 0) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

BOOL attach(HMODULE module) {
  const char* logFile = std::getenv("CV_ARCGIS_LOGFILE");
  // The log is set before the first trace, or the loading line would be lost.
  zelSetLogFile(logFile && *logFile ? logFile : nullptr);
  zelTrace("Dll Loading");
  PluginState& s = state();
  {
    std::lock_guard<std::mutex> g(s.lock);
    const char* format = std::getenv("CV_ARCGIS_TRANSPORT_FORMAT");
    s.hasTransportFormat = format != nullptr && *format != '\0';
    s.transportFormat = s.hasTransportFormat ? format : "";
    s.module = module;
  }
  // Called after the block above has ended: zelTransportFormat takes the same lock, and one thread
  // must not lock a std::mutex twice.
  if (zelTransportFormat() != nullptr) zelTraceText("cvs_transportFormat", zelTransportFormat());
  zelRegisterResources(module);

  HWND owner = nullptr;
  // The search covers the windows of the calling thread, so a host window made by another thread
  // is not found.
  EnumThreadWindows(GetCurrentThreadId(), &findArcMapWindow, (LPARAM)&owner);
  if (owner == nullptr) zelTrace("ArcMap window not found");

  CVvHwndKeychain* keychain = CVvHwndKeychain::create(owner, module);
  if (keychain == nullptr) return FALSE;
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.owner = owner;
    if (s.keychain != nullptr) {
      s.keychain->clear();
      s.keychain->Release();
    }
    s.keychain = keychain;
  }

  for (const char* name : kTracedSettings) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    zelTrace((std::string(name) + "=" + redactUrlPassword(value)).c_str());
  }
  return TRUE;
}

void detach() {
  zelTrace("Dll Unloading");
  zelSetLogFile(nullptr);
  PluginState& s = state();
  CVvHwndKeychain* keychain = nullptr;
  HMODULE module = nullptr;
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.hasTransportFormat = false;
    // The swap gives the string's memory back. The state is never destroyed, and clear() could
    // leave its buffer allocated.
    std::string().swap(s.transportFormat);
    keychain = s.keychain;
    s.keychain = nullptr;
    module = s.module;
  }
  if (keychain != nullptr) {
    // Its passwords go now; the object itself goes with the last of the
    // references the engine and its contents may still hold.
    keychain->clear();
    keychain->Release();
  }
  if (module != nullptr) zelUnregisterResources(module);
}

// The first line of a reference-list file: false when the file cannot be
// opened, holds no line, or its line is too long.
bool readReferenceLine(const char* path, std::string& url) {
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  // Room for the longest line, one line end and the terminating zero. With a limit of 10 the
  // buffer is 12: ten characters pass with or without a line end, while eleven fill it with no
  // line end in sight and are refused below.
  char line[CVV_MAX_REFERENCE_LINE + 2];
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!got) return false;
  const size_t end = std::strcspn(line, "\r\n");
  if (line[end] == '\0' && end > (size_t)CVV_MAX_REFERENCE_LINE) {
    char text[512];
    std::snprintf(text, sizeof text, "reference list %s: first line longer than %d characters", path,
                  CVV_MAX_REFERENCE_LINE);
    zelTrace(text);
    return false;
  }
  url.assign(line, end);
  return true;
}

// The engine by class id, given the keychain; s.lock is held.
HRESULT createEngine(PluginState& s) {
  HRESULT hr = CVComAdaptor::CreateInstance(CLSID_CVRenderingEngine, nullptr, IID_ICVRenderingEngine,
                                            reinterpret_cast<void**>(&s.engine));
  zelTraceResult(hr, "CVComAdaptor::CreateInstance( CLSID_CVRenderingEngine, NULL, IID_ICVRenderingEngine, "
                     "(void**)&cvs_reng )");
  if (FAILED(hr)) {
    s.engine = nullptr;
    zelTraceResult(CVComAdaptor::Initialize(), "CVComAdaptor::Initialize()");
    hr = CVComAdaptor::CreateInstance(CLSID_CVRenderingEngine, nullptr, IID_ICVRenderingEngine,
                                      reinterpret_cast<void**>(&s.engine));
    zelTraceResult(hr, "CVComAdaptor::CreateInstance( CLSID_CVRenderingEngine, NULL, IID_ICVRenderingEngine, "
                       "(void**)&cvs_reng )");
    if (FAILED(hr)) {
      s.engine = nullptr;
      return hr;
    }
  }
  CVComRef<ICVLockable> lockable;
  HRESULT q = s.engine->QueryInterface(IID_ICVLockable, lockable.outVoid());
  zelTraceResult(q, "cvs_reng->QueryInterface(IID_ICVLockable, (void **)&pILockable)");
  if (SUCCEEDED(q) && lockable && s.keychain != nullptr) lockable->SetKeychain(static_cast<ICVKeychain*>(s.keychain));
  return S_OK;
}

}  // namespace

BOOL zelDllMain(HMODULE module, DWORD reason, LPVOID) {
  switch (reason) {
    case 1: return attach(module);
    case 0: detach(); return TRUE;
    default: return TRUE;
  }
}

bool zelAttached() {
  PluginState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  // The keychain stands for attachment: attach sets it once everything that can refuse the load is
  // past, and detach clears it.
  return s.keychain != nullptr;
}

bool openZelContentSource(const char* path, ICVContentImp** content) {
  if (content == nullptr || path == nullptr) return false;
  std::string url;
  if (!readReferenceLine(path, url)) return false;

  PluginState& s = state();
  CVComRef<ICVRenderingEngine> engine;
  std::string format;
  {
    std::lock_guard<std::mutex> g(s.lock);
    // The lock is held during the creation, so two opens at once share one engine instead of
    // making two.
    if (s.engine == nullptr && FAILED(createEngine(s))) return false;
    // This open takes its own reference under the lock. A close on another thread may then drop
    // the plug-in's engine while the content is still being created.
    engine.reset(s.engine);
    s.engine->AddRef();
    // Copied, because detach may empty the shared string once the lock is released.
    format = s.hasTransportFormat ? s.transportFormat : std::string();
    if (s.keychain != nullptr) s.keychain->beginOpen();
  }

  CVComRef<ICVContentImp> source;
  HRESULT hr = engine->CreateContentSource(url.c_str(), nullptr, source.out());
  zelTraceResult(hr, "cvs_reng->CreateContentSource( url, NULL, pSrc )");
  if (FAILED(hr) || !source) return false;

  CVComRef<ICVTransportFormat> transport;
  // The format is asked for before Init. Content without this interface is used as it is, and a
  // refused format is traced but does not stop the open.
  if (SUCCEEDED(source->FindInterface(IID_ICVTransportFormat, transport.outVoid())) && transport) {
    if (!format.empty())
      zelTraceResult(transport->SetTransportFormat(format.c_str()),
                     "pTransportFormat->SetTransportFormat(cvs_transportFormat)");
    else
      zelTraceResult(transport->SetTransportFormat(DEF_TRANSPORT_FORMAT),
                     "pTransportFormat->SetTransportFormat(DEF_TRANSPORT_FORMAT)");
  }

  hr = source->Init();
  zelTraceResult(hr, "(*pSrc)->Init()");
  if (FAILED(hr)) {
    *content = nullptr;
    return false;
  }
  *content = source.detach();
  return true;
}

void zelReleaseEngine() {
  ICVRenderingEngine* engine = nullptr;
  {
    PluginState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // The pointer leaves the state under the lock and is released outside it, so a slow teardown
    // holds up no other open. A second call finds null and does nothing.
    engine = s.engine;
    s.engine = nullptr;
  }
  if (engine != nullptr) engine->Release();
}

ICVRenderingEngine* zelEngine() {
  PluginState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.engine;
}

CVvHwndKeychain* zelKeychain() {
  PluginState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.keychain;
}

const char* zelTransportFormat() {
  PluginState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  // The pointer leads into the shared string, so an attach or detach can invalidate it.
  return s.hasTransportFormat ? s.transportFormat.c_str() : nullptr;
}

char* zelDupString(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text);
  // The zero fill supplies the terminator, so n characters are copied into n + 1 bytes.
  char* copy = static_cast<char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, n + 1));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

}  // namespace Corvane
