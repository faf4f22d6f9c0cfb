// libcv_lib_dt_dborvix.so: the GeoRaster component. Its class table, its
// registration and the exported entry points.
//
// Registration writes the class keys (threading model "Both") and, only
// when that succeeded, enters the decoder and the content proxy in their
// categories with the extension and MIME type the engine finds them by for
// oracle URLs. The category steps are best effort: their results are not
// returned. Unregistration leaves the categories first, then removes the
// keys.
#include "foundation/com/CVComModule.h"
#include "foundation/com/CVComRegistry.h"
#include "foundation/com/CVInterfaces.h"
#include "georaster/component/CVDtDbOrvix.h"
#include "georaster/component/DbOrvixComponentIds.h"
#include "georaster/component/DbOrvixContentProxy.h"

using namespace Corvane;

namespace {

const CVComClassEntry kClasses[] = {
    {&CLSID_CVDbOrvixDecoder, &CVDtDbOrvix::create, "Corvane DbOrvix Decoder", 0, 0},
    {&CLSID_CVDbOrvixContentProxy, &DbOrvixContentProxy::create, "Corvane DbOrvix Content Proxy", 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

class MyDllInfo : public CVComDllInfo {
 public:
  MyDllInfo() : CVComDllInfo(kClasses) {}

  HRESULT registerServer() override {
    const HRESULT hr = comRegisterClasses(classTable(), modulePath());
    if (FAILED(hr)) return hr;
    comRegisterClassInCategory(CLSID_CVDbOrvixDecoder, CATID_CVContentImpPlugins, kDbOrvixExtension,
                               kDbOrvixMimeType);
    comRegisterClassInCategory(CLSID_CVDbOrvixContentProxy, CATID_CVContentProxyPlugins, kDbOrvixExtension,
                               kDbOrvixMimeType);
    return hr;
  }

  HRESULT unregisterServer() override {
    comUnregisterClassFromCategory(CLSID_CVDbOrvixDecoder, CATID_CVContentImpPlugins);
    comUnregisterClassFromCategory(CLSID_CVDbOrvixContentProxy, CATID_CVContentProxyPlugins);
    return comUnregisterClasses(classTable());
  }
};

MyDllInfo g_dllInfo;

}  // namespace

CV_COM_MODULE(g_dllInfo)
