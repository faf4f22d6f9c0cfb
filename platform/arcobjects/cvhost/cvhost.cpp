// cvhost: loads a map command as the map host does and clicks it. The
// module is registered (its DllRegisterServer, into the registry named by
// CV_REGISTRY), the command is found by its ProgID and created by class id
// through COM, given the host's application as its hook and clicked; the
// dialogs it shows are answered from a script (the dialog layer's scripted
// back-end) or on the terminal. It prints the command's button, every
// message box shown, each click's result and the layers of the focus map,
// each with its .aux file when there is one next to it.
//
// The host serves its raster-layer class to the modules it loads. A layer
// takes any readable file whose first line is not empty; --fail switches
// make host calls fail the ways a command has to survive.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/arcobjects/ArcHost.h"
#include "platform/win32/combase.h"
#include "platform/win32/windialog.h"
#include "platform/win32/wingdi.h"
#include "platform/win32/winreg.h"
#include "platform/win32/winuser.h"

using namespace Corvane;

namespace {

const char kUsage[] =
    "usage: cvhost [options]\n"
    "Loads a map command as the map host does, clicks it and prints what it did.\n"
    "  --register MODULE     register MODULE (its DllRegisterServer) first\n"
    "  --unregister MODULE   remove MODULE's registration (its DllUnregisterServer) at the end\n"
    "  --progid NAME         the command (default: AddTesselData.BrowseCommand)\n"
    "  --click               click the command (again for each further --click)\n"
    "  --ui FILE             the dialogs' answers, one line each (default: asked on the terminal)\n"
    "  --fail SWITCH         make a host call fail: window-call, window=0, window=-1,\n"
    "                        document-call, no-document, no-mxdocument, map-call, no-map,\n"
    "                        no-layer-class, layer-create, path[=N], invalid[=N], refuse[=N]\n"
    "                        (N: the N-th call only)\n"
    "  -h, --help            this text\n"
    "Exit status: 0 when every click answered S_OK, 3 when one did not, 1 when the\n"
    "command could not be loaded, 2 for a usage error.\n";

[[noreturn]] void usage(const std::string& message) {
  std::fprintf(stderr, "cvhost: %s\n%s", message.c_str(), kUsage);
  std::exit(2);
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "cvhost: %s\n", message.c_str());
  std::exit(1);
}

std::string hresultText(HRESULT hr) {
  struct Name {
    HRESULT hr;
    const char* name;
  };
  static const Name kNames[] = {{S_OK, "S_OK"},         {S_FALSE, "S_FALSE"},         {E_ABORT, "E_ABORT"},
                                {E_FAIL, "E_FAIL"},     {E_HANDLE, "E_HANDLE"},       {E_POINTER, "E_POINTER"},
                                {E_NOTIMPL, "E_NOTIMPL"}, {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
                                {E_UNEXPECTED, "E_UNEXPECTED"}, {E_NOINTERFACE, "E_NOINTERFACE"}};
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", uint32_t(hr));
  for (const Name& n : kNames)
    if (n.hr == hr) return std::string(n.name) + " (" + hex + ")";
  return hex;
}

std::string narrow(BSTR s) {
  char* utf8 = nullptr;
  std::string out = bstrToUtf8(s, &utf8) ? utf8 : "<not UTF-16>";
  std::free(utf8);
  return out;
}

// A string of the command: its text, or "(hr)" when the call failed.
template <class Get>
std::string commandText(Get get) {
  BSTR s = nullptr;
  const HRESULT hr = get(&s);
  if (FAILED(hr)) return "(" + hresultText(hr) + ")";
  std::string out = narrow(s);
  SysFreeString(s);
  return out;
}

// The default value of HKEY_CLASSES_ROOT\key; "" when absent.
std::string classesValue(const std::string& key) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "";
  char value[1024] = {};
  DWORD size = sizeof value - 1, type = 0;
  std::string out;
  if (RegQueryValueExA(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
      type == REG_SZ)
    out = value;
  RegCloseKey(k);
  return out;
}

bool classesKeyExists(const std::string& key) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// Runs a module's registration entry point, as regsvr32 does.
void runRegistration(const std::string& module, const char* entry) {
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) fail("cannot load " + module + ": " + dlerror());
  auto fn = reinterpret_cast<HRESULT (*)()>(dlsym(handle, entry));
  if (!fn) fail(module + " has no " + entry);
  const HRESULT hr = fn();
  if (FAILED(hr)) fail(std::string(entry) + " of " + module + " answered " + hresultText(hr));
  std::printf("%s %s\n", std::strcmp(entry, "DllRegisterServer") == 0 ? "registered" : "unregistered",
              module.c_str());
  // The module stays loaded: COM finds the same copy when it creates the
  // command.
}

int showBox(HWND, LPCSTR text, LPCSTR caption, UINT) {
  std::printf("message box \"%s\": %s\n", caption ? caption : "", text ? text : "");
  std::fflush(stdout);
  return IDOK;
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string auxPathOf(const std::string& zel) {
  const size_t slash = zel.rfind('/');
  const size_t dot = zel.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return zel + ".aux";
  return zel.substr(0, dot) + ".aux";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> registerModules, unregisterModules;
  std::string progId = "AddTesselData.BrowseCommand", script;
  int clicks = 0;
  ArcHostSwitches switches;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--register")
      registerModules.push_back(value());
    else if (a == "--unregister")
      unregisterModules.push_back(value());
    else if (a == "--progid")
      progId = value();
    else if (a == "--click")
      ++clicks;
    else if (a == "--ui")
      script = value();
    else if (a == "--fail") {
      const std::string s = value();
      if (!arcParseSwitch(s, switches)) usage("unknown switch " + s);
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      usage("unknown argument " + a);
    }
  }
  if (!script.empty()) {
    if (!fileExists(script)) fail("cannot read " + script);
    setenv("CV_DIALOG_SCRIPT", script.c_str(), 1);
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  for (const std::string& m : registerModules) runRegistration(m, "DllRegisterServer");

  // The command, found as the host finds it: ProgID, current version, class.
  std::string versioned = classesValue(progId + "\\CurVer");
  std::string clsidText = classesValue((versioned.empty() ? progId : versioned) + "\\CLSID");
  CLSID clsid;
  if (clsidText.empty() || !stringToGuid(clsidText.c_str(), &clsid)) fail(progId + " is not registered");
  const bool inCategory = classesKeyExists("CLSID\\" + clsidText +
                                           "\\Implemented Categories\\{B56A7C42-83D4-11D2-A2E9-080009B6F22B}");
  ICommand* command = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ICommand, reinterpret_cast<void**>(&command));
  if (FAILED(hr) || !command) fail("cannot create " + progId + ": " + hresultText(hr));
  std::printf("command %s %s%s\n", progId.c_str(), clsidText.c_str(), inCategory ? " (map commands)" : "");
  std::printf("  name: %s\n", commandText([&](BSTR* s) { return command->get_Name(s); }).c_str());
  std::printf("  category: %s\n", commandText([&](BSTR* s) { return command->get_Category(s); }).c_str());
  std::printf("  caption: %s\n", commandText([&](BSTR* s) { return command->get_Caption(s); }).c_str());
  std::printf("  tooltip: %s\n", commandText([&](BSTR* s) { return command->get_Tooltip(s); }).c_str());
  std::printf("  message: %s\n", commandText([&](BSTR* s) { return command->get_Message(s); }).c_str());
  OLE_HANDLE bitmap = 0;
  BITMAP info = {};
  if (SUCCEEDED(command->get_Bitmap(&bitmap)) && GetObjectA(reinterpret_cast<HGDIOBJ>(bitmap), sizeof info, &info))
    std::printf("  bitmap: %dx%d, %d bits per pixel\n", int(info.bmWidth), int(info.bmHeight), int(info.bmBitsPixel));
  else
    std::printf("  bitmap: none\n");

  ArcHost host(switches);
  hr = host.serveLayerClass();
  if (FAILED(hr)) fail("cannot serve the raster-layer class: " + hresultText(hr));
  command->OnCreate(host.application());
  dialogSetMessageBoxHandler(showBox);

  int status = 0;
  size_t shown = 0;
  for (int c = 1; c <= clicks; ++c) {
    hr = command->OnClick();
    std::printf("click %d: %s\n", c, hresultText(hr).c_str());
    if (hr != S_OK) status = 3;
    const std::vector<ArcHost::MapLayer> layers = host.mapLayers();
    for (; shown < layers.size(); ++shown) {
      const std::string& path = layers[shown].path;
      std::printf("layer %zu: %s\n", shown + 1, path.c_str());
      const std::string aux = auxPathOf(path);
      std::printf("  aux: %s\n", fileExists(aux) ? aux.c_str() : "none");
      if (!layers[shown].description.empty()) std::printf("  %s\n", layers[shown].description.c_str());
    }
  }
  VARIANT_BOOL checked = VARIANT_FALSE;
  command->get_Checked(&checked);
  std::printf("map: %zu layer%s; command %s\n", host.mapLayers().size(), host.mapLayers().size() == 1 ? "" : "s",
              checked ? "checked" : "not checked");
  dialogSetMessageBoxHandler(nullptr);
  command->Release();
  for (const std::string& m : unregisterModules) runRegistration(m, "DllUnregisterServer");
  return status;
}
