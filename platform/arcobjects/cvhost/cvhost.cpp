// cvhost: loads a map command as the map host does and clicks it. The
// module is registered (its DllRegisterServer, into the registry named by
// CV_REGISTRY), the command is found by its ProgID and created by class id
// through COM, given the host's application as its hook and clicked; the
// dialogs it shows are answered from a script (the dialog layer's scripted
// back-end) or on the terminal. It prints the command's button, every
// message box shown, each click's result and the layers of the focus map,
// each with its .aux file when there is one next to it.
//
// The host serves its raster-layer class to the modules it loads. With
// --plugin a layer hands its file to that raster plug-in as the host's
// raster loading does (identify and open, then every band layer read block
// by block), and is valid when all of it was read; --export writes what
// each layer read as a GeoTIFF. Without a plug-in a layer takes any
// readable file whose first line is not empty. --fail switches make host
// calls fail the ways a command has to survive.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/arcobjects/ArcHost.h"
#include "platform/rasterhost/CVRasterHost.h"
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
    "  --add FILE            add a raster layer of FILE to the map first, as the host's\n"
    "                        own Add Data does (no command needed)\n"
    "  --ui FILE             the dialogs' answers, one line each (default: asked on the terminal)\n"
    "  --plugin MODULE       layers read their files through this raster plug-in (libzel.so)\n"
    "  --formatcore          with --plugin: read through its second interface (FormatCore)\n"
    "  --export DIR          with --plugin: each layer read is written as DIR/layer-N.tif\n"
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

// A layer's file through the raster plug-in: every band layer of the file
// (the reduced-resolution layers aside) read whole, then written as a
// GeoTIFF when asked.
struct PluginOpener {
  const rasterhost::PluginModule* plugin = nullptr;
  std::string exportDir;
  bool formatCore = false;
  int layers = 0;

  HRESULT operator()(const std::string& path, std::string& description) {
    const int number = ++layers;
    if (formatCore) return readFormatCore(number, path, description);
    rasterhost::RasterFormatFile file(*plugin);
    std::vector<std::string> names;
    if (!file.open(path) || !file.layerNames(names) || names.empty()) {
      description = "not read: " + file.error();
      std::printf("layer file %s %s\n", path.c_str(), description.c_str());
      return E_FAIL;
    }
    rasterhost::HostRaster raster;
    rasterhost::MapInfo map;
    rasterhost::ProjectionInfo projection;
    int band = 0;
    bool georeferenced = false;
    for (const std::string& name : names) {
      rasterhost::LayerInfo layer;
      if (!file.openLayer(name, layer)) break;
      if (band == 0) {
        raster.allocate(layer.width, layer.height, int32_t(names.size()),
                        layer.pixelType == rasterformat::PIXEL_U16 ? 2 : 1);
        georeferenced = file.mapInfo(layer, map);
        if (!file.projection(layer, projection)) projection = rasterhost::ProjectionInfo();
      }
      if (!file.readLayer(layer, raster, band)) break;
      file.closeLayer(layer);
      ++band;
    }
    if (band != int(names.size())) {
      description = "not read: " + file.error();
      std::printf("layer file %s %s\n", path.c_str(), description.c_str());
      return E_FAIL;
    }
    double gt[6];
    rasterhost::gdalTransformFromMapInfo(map, 0, gt);
    return finish(number, raster, georeferenced ? gt : nullptr, projection.wkt, description);
  }

  // The second interface: the file's full-resolution image, read in
  // chunks of rows.
  HRESULT readFormatCore(int number, const std::string& path, std::string& description) {
    rasterhost::FormatCoreSession session(*plugin);
    rasterhost::HostRaster raster;
    rasterhost::FormatCoreImage report;
    if (!session.initialized() || !session.readImage(path, 0, 64, 0, raster, report)) {
      description = "not read: " + session.error();
      std::printf("layer file %s %s\n", path.c_str(), description.c_str());
      return E_FAIL;
    }
    double gt[6];
    rasterhost::gdalTransformFromFormatCore(report.transform, 0, gt);
    return finish(number, raster, gt, std::string(), description);
  }

  HRESULT finish(int number, const rasterhost::HostRaster& raster, const double* gt, const std::string& wkt,
                 std::string& description) {
    description = "read " + std::to_string(raster.width) + "x" + std::to_string(raster.height) + ", " +
                  std::to_string(raster.bands) + " band" + (raster.bands == 1 ? "" : "s") + " of " +
                  std::to_string(raster.bytesPerSample * 8) + "-bit samples";
    if (!exportDir.empty()) {
      const std::string tif = exportDir + "/layer-" + std::to_string(number) + ".tif";
      std::string error;
      if (!rasterhost::writeGeoTiff(tif, raster, gt, wkt, error)) {
        description += "; not written: " + error;
        return E_FAIL;
      }
      description += "; written to " + tif;
    }
    return S_OK;
  }
};

// Prints the map's layers from number first on; the count printed up to.
size_t printLayers(const ArcHost& host, size_t first) {
  const std::vector<ArcHost::MapLayer> layers = host.mapLayers();
  for (size_t i = first; i < layers.size(); ++i) {
    const std::string& path = layers[i].path;
    std::printf("layer %zu: %s\n", i + 1, path.c_str());
    const std::string aux = auxPathOf(path);
    std::printf("  aux: %s\n", fileExists(aux) ? aux.c_str() : "none");
    if (!layers[i].description.empty()) std::printf("  %s\n", layers[i].description.c_str());
  }
  return layers.size();
}

// The host's own Add Data: a raster layer of each file, made through the
// host's class; the layers added.
int addHostLayers(ArcHost& host, const std::vector<std::string>& files) {
  if (files.empty()) return 0;
  host.serveLayerClass();
  IDocument* document = nullptr;
  IMxDocument* mx = nullptr;
  IMap* map = nullptr;
  int added = 0;
  if (SUCCEEDED(host.application()->get_Document(&document)) && document &&
      SUCCEEDED(document->QueryInterface(IID_IMxDocument, reinterpret_cast<void**>(&mx))) && mx &&
      SUCCEEDED(mx->get_FocusMap(&map)) && map) {
    for (const std::string& f : files) {
      IRasterLayer* layer = nullptr;
      if (FAILED(CoCreateInstance(CLSID_RasterLayer, nullptr, CLSCTX_INPROC_SERVER, IID_IRasterLayer,
                                  reinterpret_cast<void**>(&layer))) ||
          !layer) {
        std::printf("file %s: no layer could be made\n", f.c_str());
        continue;
      }
      BSTR path = bstrFromUtf8(f.c_str());
      VARIANT_BOOL valid = VARIANT_FALSE;
      const HRESULT hr = layer->CreateFromFilePath(path);
      SysFreeString(path);
      if (hr == S_OK && SUCCEEDED(layer->get_Valid(&valid)) && valid && map->AddLayer(layer) == S_OK)
        ++added;
      else
        std::printf("file %s: not added (%s)\n", f.c_str(), hresultText(hr).c_str());
      layer->Release();
    }
  }
  if (map) map->Release();
  if (mx) mx->Release();
  if (document) document->Release();
  return added;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> registerModules, unregisterModules;
  std::string progId = "AddTesselData.BrowseCommand", script, pluginPath, exportDir;
  bool formatCore = false;
  int clicks = 0;
  std::vector<std::string> addFiles;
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
    else if (a == "--add")
      addFiles.push_back(value());
    else if (a == "--ui")
      script = value();
    else if (a == "--plugin")
      pluginPath = value();
    else if (a == "--export")
      exportDir = value();
    else if (a == "--formatcore")
      formatCore = true;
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
  if ((!exportDir.empty() || formatCore) && pluginPath.empty()) usage("--export and --formatcore need --plugin");
  std::unique_ptr<rasterhost::PluginModule> plugin;
  PluginOpener opener;
  if (!pluginPath.empty()) {
    std::string error;
    plugin = rasterhost::PluginModule::load(pluginPath, "", error);
    if (!plugin || !(formatCore ? plugin->hasFormatCore() : plugin->hasRasterFormat()))
      fail("cannot load the raster plug-in " + pluginPath + ": " + error);
    opener.plugin = plugin.get();
    opener.exportDir = exportDir;
    opener.formatCore = formatCore;
  }

  for (const std::string& m : registerModules) runRegistration(m, "DllRegisterServer");

  if (registerModules.empty() && unregisterModules.empty() && clicks == 0) {
    // The host's own Add Data: layers of files, no command.
    if (addFiles.empty()) usage("nothing to do");
    ArcHost host(switches, plugin ? ArcLayerOpener(std::ref(opener)) : ArcLayerOpener(arcDefaultLayerOpener));
    const int added = addHostLayers(host, addFiles);
    printLayers(host, 0);
    std::printf("map: %zu layer%s\n", host.mapLayers().size(), host.mapLayers().size() == 1 ? "" : "s");
    return added == int(addFiles.size()) ? 0 : 3;
  }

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

  ArcHost host(switches, plugin ? ArcLayerOpener(std::ref(opener)) : ArcLayerOpener(arcDefaultLayerOpener));
  hr = host.serveLayerClass();
  if (FAILED(hr)) fail("cannot serve the raster-layer class: " + hresultText(hr));
  addHostLayers(host, addFiles);
  size_t shown = printLayers(host, 0);
  command->OnCreate(host.application());
  dialogSetMessageBoxHandler(showBox);

  int status = 0;
  for (int c = 1; c <= clicks; ++c) {
    hr = command->OnClick();
    std::printf("click %d: %s\n", c, hresultText(hr).c_str());
    if (hr != S_OK) status = 3;
    shown = printLayers(host, shown);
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
