// The host's objects: application, document (with the map-document
// interface), focus map, raster-layer class and layers.
#include "platform/arcobjects/ArcHost.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <initializer_list>
#include <set>

#include "platform/win32/combase.h"

namespace Corvane {

namespace {

// With at = 2, calls 1 and 3 pass and call 2 fails.
bool callFails(int at, int call) { return at == -1 || (at > 0 && at == call); }

// The IUnknown of a host object with one interface: it answers IUnknown
// and the IIDs given, and counts references; the host owns and deletes it
// unless the object says otherwise.
template <class I>
struct HostObject : I {
  explicit HostObject(std::initializer_list<IID> ids) : iids(ids) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // The result is cleared before the id is tested, so a refused request leaves the caller with
    // null and not a stale pointer.
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && std::find(iids.begin(), iids.end(), iid) == iids.end()) return E_NOINTERFACE;
    *out = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Reaching zero deletes nothing here; ArcHost's destructor deletes the long-lived objects, and
  // Layer overrides this to delete itself.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  std::vector<IID> iids;
  // The first reference belongs to the creator; extraReferences subtracts it for the host's own
  // objects.
  ULONG refs = 1;
};

}  // namespace

struct ArcHost::Impl {
  struct Application;
  struct Document;
  struct Map;
  struct Factory;
  struct Layer;

  ArcHostSwitches switches;
  ArcLayerOpener opener;
  Application* application = nullptr;
  Document* document = nullptr;
  Map* map = nullptr;
  Factory* factory = nullptr;
  // Zero means that the layer class is not registered.
  DWORD cookie = 0;
  int pathCalls = 0, addCalls = 0;
  // Plain pointers without a reference: a layer enters itself when constructed and leaves just
  // before it is deleted.
  std::set<Layer*> liveLayers;
  std::vector<Layer*> mapLayers;  // one reference each
};

struct ArcHost::Impl::Layer final : HostObject<IRasterLayer> {
  explicit Layer(Impl& host) : HostObject({IID_ILayer, IID_IRasterLayer}), host(host) { host.liveLayers.insert(this); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs;
    if (n == 0) {
      host.liveLayers.erase(this);
      delete this;
    }
    return n;
  }
  HRESULT STDMETHODCALLTYPE get_Valid(VARIANT_BOOL* out) override {
    if (!out) return E_POINTER;
    *out = valid ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateFromFilePath(BSTR text) override {
    // Counted before any check, so failed calls use up a number too. The same number serves
    // pathFailsAt and invalidAt.
    const int call = ++host.pathCalls;
    // Cleared first, so a layer that was valid becomes invalid when a later call fails.
    valid = false;
    if (callFails(host.switches.pathFailsAt, call)) return E_FAIL;
    char* utf8 = nullptr;
    if (!text || SysStringLen(text) == 0) return E_INVALIDARG;
    if (!bstrToUtf8(text, &utf8)) return E_INVALIDARG;
    path = utf8;
    std::free(utf8);
    description.clear();
    const HRESULT hr = host.opener(path, description);
    if (FAILED(hr)) return hr;
    // With invalidAt the call still answers S_OK; the caller finds out only through get_Valid.
    valid = !callFails(host.switches.invalidAt, call);
    return S_OK;
  }

  Impl& host;
  bool valid = false;
  std::string path, description;
};

struct ArcHost::Impl::Map final : HostObject<IMap> {
  explicit Map(Impl& host) : HostObject({IID_IMap}), host(host) {}
  HRESULT STDMETHODCALLTYPE AddLayer(ILayer* layer) override {
    const int call = ++host.addCalls;
    if (!layer) return E_POINTER;
    if (callFails(host.switches.refusedAt, call)) return E_FAIL;
    // Only the host's own layers can be drawn.
    auto* own = static_cast<Layer*>(static_cast<IRasterLayer*>(layer));
    // The pointer is looked up among the living layers before it is used, so AddRef runs only on a
    // layer this host made and has not yet deleted.
    if (!host.liveLayers.count(own)) return E_INVALIDARG;
    own->AddRef();
    // The list owns the reference just taken, and the destructor gives it back. A layer added
    // twice has two entries with one reference each.
    host.mapLayers.push_back(own);
    return S_OK;
  }
  Impl& host;
};

// Both interfaces derive from IUnknown, so the object has two such bases. IUnknown is answered
// through the IDocument side each time, which keeps the pointer identical as COM identity
// requires; both sides share one count.
struct ArcHost::Impl::Document final : IDocument, IMxDocument {
  explicit Document(Impl& host) : host(host) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDocument)
      *out = static_cast<IDocument*>(this);
    else if (iid == IID_IMxDocument && !host.switches.noMxDocument)
      *out = static_cast<IMxDocument*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE get_FocusMap(IMap** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (host.switches.mapCallFails) return E_FAIL;
    // Success with a null result: a caller has to test the pointer as well as the HRESULT.
    // get_Document does the same for noDocument.
    if (host.switches.noMap) return S_OK;
    host.map->AddRef();
    *out = host.map;
    return S_OK;
  }
  Impl& host;
  ULONG refs = 1;
};

struct ArcHost::Impl::Application final : HostObject<IApplication> {
  explicit Application(Impl& host) : HostObject({IID_IApplication}), host(host) {}
  HRESULT STDMETHODCALLTYPE get_Document(IDocument** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (host.switches.documentCallFails) return E_FAIL;
    if (host.switches.noDocument) return S_OK;
    host.document->AddRef();
    *out = static_cast<IDocument*>(host.document);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_hWnd(OLE_HANDLE* out) override {
    if (!out) return E_POINTER;
    *out = 0;
    if (host.switches.windowCallFails) return E_FAIL;
    *out = host.switches.window;
    return S_OK;
  }
  Impl& host;
};

struct ArcHost::Impl::Factory final : HostObject<IClassFactory> {
  explicit Factory(Impl& host) : HostObject({IID_IClassFactory}), host(host) {}
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (host.switches.layerCreateFails) return E_OUTOFMEMORY;
    // The new layer starts with one reference, the factory's. A granted QueryInterface raises it
    // to 2 and Release brings it back to 1, now the caller's; if the interface is refused, Release
    // goes from 1 to 0 and deletes the layer.
    Layer* layer = new Layer(host);
    const HRESULT hr = layer->QueryInterface(iid, out);
    layer->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  Impl& host;
};

// The objects keep a reference to Impl and read its switches at each call, so Impl must outlive
// them.
ArcHost::ArcHost(const ArcHostSwitches& switches, ArcLayerOpener opener) : m_impl(new Impl) {
  m_impl->switches = switches;
  // An empty opener is replaced by the default one, since calling an empty std::function throws.
  m_impl->opener = opener ? std::move(opener) : ArcLayerOpener(arcDefaultLayerOpener);
  m_impl->application = new Impl::Application(*m_impl);
  m_impl->document = new Impl::Document(*m_impl);
  m_impl->map = new Impl::Map(*m_impl);
  m_impl->factory = new Impl::Factory(*m_impl);
}

// The order matters. Revoking comes first because the class table holds a reference to the
// factory, and the layers are released while Impl exists because Layer::Release edits liveLayers.
// For the same reason a command must let go of its layers before the host is destroyed.
ArcHost::~ArcHost() {
  if (m_impl->cookie) CoRevokeClassObject(m_impl->cookie);
  for (Impl::Layer* l : m_impl->mapLayers) l->Release();
  m_impl->mapLayers.clear();
  delete m_impl->factory;
  delete m_impl->map;
  delete m_impl->document;
  delete m_impl->application;
  delete m_impl;
}

HRESULT ArcHost::serveLayerClass() {
  // A class that is switched off also answers S_OK, and a second call does not register again.
  if (m_impl->switches.noLayerClass || m_impl->cookie) return S_OK;
  return CoRegisterClassObject(CLSID_RasterLayer, static_cast<IClassFactory*>(m_impl->factory), CLSCTX_INPROC_SERVER,
                               REGCLS_MULTIPLEUSE, &m_impl->cookie);
}

IApplication* ArcHost::application() { return m_impl->application; }

std::vector<ArcHost::MapLayer> ArcHost::mapLayers() const {
  std::vector<MapLayer> out;
  for (const Impl::Layer* l : m_impl->mapLayers) out.push_back(MapLayer{l->path, l->description});
  return out;
}

// A served factory with 3 references has 1 extra: 3 less the host's own and the class table's. An
// unknown name gives -1, as does an object released once too often.
int ArcHost::extraReferences(const std::string& object) const {
  if (object == "application") return int(m_impl->application->refs) - 1;
  if (object == "document") return int(m_impl->document->refs) - 1;
  if (object == "map") return int(m_impl->map->refs) - 1;
  // the process's class table holds one while the class is served
  if (object == "factory") return int(m_impl->factory->refs) - 1 - (m_impl->cookie ? 1 : 0);
  return -1;
}

// With 5 layers alive and 3 in the map the answer is 2.
int ArcHost::strayLayers() const { return int(m_impl->liveLayers.size() - m_impl->mapLayers.size()); }

HRESULT arcDefaultLayerOpener(const std::string& path, std::string& description) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return E_FAIL;
  // A line end of CR LF leaves a CR behind getline; without removing it a blank first line would
  // pass as text.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return E_FAIL;
  description.clear();
  return S_OK;
}

bool arcParseSwitch(const std::string& text, ArcHostSwitches& s) {
  // A bare name stores -1. For "path=3" n is 4, text[4] is '=' and 3 is stored; "path=", "path=3x"
  // and "path=0" are refused and leave the field alone.
  auto numbered = [&](const char* name, int& field) {
    const size_t n = std::strlen(name);
    if (text == name) {
      field = -1;
      return true;
    }
    if (text.compare(0, n, name) != 0 || text.size() <= n + 1 || text[n] != '=') return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str() + n + 1, &end, 10);
    if (*end || v < 1 || v > 1000000) return false;
    field = int(v);
    return true;
  };
  // The assignment's own value, true, is the return value. The window cases need the comma because
  // assigning 0 would return false for a switch that was recognised.
  if (text == "window-call") return s.windowCallFails = true;
  if (text == "window=0") return s.window = 0, true;
  if (text == "window=-1") return s.window = -1, true;
  if (text == "document-call") return s.documentCallFails = true;
  if (text == "no-document") return s.noDocument = true;
  if (text == "no-mxdocument") return s.noMxDocument = true;
  if (text == "map-call") return s.mapCallFails = true;
  if (text == "no-map") return s.noMap = true;
  if (text == "no-layer-class") return s.noLayerClass = true;
  if (text == "layer-create") return s.layerCreateFails = true;
  return numbered("path", s.pathFailsAt) || numbered("invalid", s.invalidAt) || numbered("refuse", s.refusedAt);
}

}  // namespace Corvane
