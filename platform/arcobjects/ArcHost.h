// The host side of the map host's object model, for a program that loads a
// map command as the host does (cvhost) and for the command's tests: one
// application with its main window, its document, the document's focus map
// and the host's raster-layer class, which the program serves to the
// modules it loads (CoRegisterClassObject) under the host's class id.
//
// A raster layer hands its file to the host's layer opener, which decides
// whether the layer is valid; the map keeps every layer added, in order.
// Switches make each host call fail the way a command must survive: no
// main window (the call fails, or answers 0 or -1), no document, a
// document without the map-document interface, no focus map, no raster
// layer class, a layer object that cannot be made, a file the layer does
// not take, a layer that is not valid, a map that refuses a layer.
//
// Used on one thread (the host's user-interface thread), as the host is.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/arcobjects/ArcObjects.h"

namespace Corvane {

struct ArcHostSwitches {
  bool windowCallFails = false;
  OLE_HANDLE window = 0x00010010;  // the main window's handle: a token
  bool documentCallFails = false;
  bool noDocument = false;
  bool noMxDocument = false;
  bool mapCallFails = false;
  bool noMap = false;
  bool noLayerClass = false;      // the raster-layer class is not served
  bool layerCreateFails = false;  // its factory makes no layer
  // The n-th call of the kind (counted from 1 over the host's life) fails;
  // 0: none, -1: every call.
  int pathFailsAt = 0;  // CreateFromFilePath answers E_FAIL
  int invalidAt = 0;    // the layer made by the n-th CreateFromFilePath is not valid
  int refusedAt = 0;    // AddLayer answers E_FAIL
};

// Opens a layer's file for the layer: S_OK (the layer is valid) or the
// failure CreateFromFilePath answers. description receives what the host
// shows of the layer (one line; may stay empty). The default opener takes
// any file it can read whose first line is not empty.
using ArcLayerOpener = std::function<HRESULT(const std::string& path, std::string& description)>;
HRESULT arcDefaultLayerOpener(const std::string& path, std::string& description);

// Parses a switch: "window-call", "window=0", "window=-1", "document-call",
// "no-document", "no-mxdocument", "map-call", "no-map", "no-layer-class",
// "layer-create", "path[=N]", "invalid[=N]", "refuse[=N]" (no N: every
// call). False for anything else.
bool arcParseSwitch(const std::string& text, ArcHostSwitches& switches);

class ArcHost {
 public:
  explicit ArcHost(const ArcHostSwitches& switches = ArcHostSwitches(),
                   ArcLayerOpener opener = arcDefaultLayerOpener);
  ~ArcHost();  // revokes the layer class
  ArcHost(const ArcHost&) = delete;
  ArcHost& operator=(const ArcHost&) = delete;

  // Serves the raster-layer class to the process (unless switched off);
  // needs COM on the calling thread.
  HRESULT serveLayerClass();

  // The application object (what the host gives a command as its hook); no
  // reference is added.
  IApplication* application();

  struct MapLayer {
    std::string path;         // as the command passed it
    std::string description;  // from the opener
  };
  // The focus map's layers, in the order they were added.
  std::vector<MapLayer> mapLayers() const;
  // References the command still holds beyond the host's own, per object:
  // "application", "document", "map", "factory"; and layers alive that are
  // not in the map.
  int extraReferences(const std::string& object) const;
  int strayLayers() const;

  struct Impl;

 private:
  Impl* m_impl;
};

// The window handle of a real window in this host.
inline bool arcIsWindow(OLE_HANDLE h) { return h != 0 && h != -1; }

}  // namespace Corvane
