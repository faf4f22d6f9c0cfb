// libcv_lib_dt_orvixReader.so: the wavelet decoder component. Its class
// table, its registration and the exported entry points.
//
// Registration writes the four class keys first; only when that succeeds
// does each class join its category with the values the engine (and the
// export dialogs) find it by. Those joins are best effort: their results are
// not returned. Unregistration leaves the categories in table order, then
// deletes the class keys.
#include "foundation/com/CVComModule.h"
#include "foundation/com/CVComRegistry.h"
#include "foundation/com/CVInterfaces.h"
#include "waveletcodec/component/CVDtOrvixReader.h"
#include "waveletcodec/component/CVDtPintleReader.h"
#include "waveletcodec/component/OVXContentProxy.h"
#include "waveletcodec/component/OrvixComponentIds.h"

using namespace Corvane;

namespace {

const CVComClassEntry kClasses[] = {
    {&CLSID_CVDtOrvixReader, &CVDtOrvixReader::create, kOrvixDecoderName, 0, 0},
    {&CLSID_CVDtPintleReader, &CVDtPintleReader::create, kPintleDecoderName, 0, 0},
    {&CLSID_OVXContentProxy, &OVXContentProxy::create, kOrvixProxyName, 0, 0},
    {&CLSID_OG3Exporter, &OG3Exporter::create, kOG3ExporterName, 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

class OrvixDllInfo : public CVComDllInfo {
 public:
  OrvixDllInfo() : CVComDllInfo(kClasses) {}

  HRESULT registerServer() override {
    const HRESULT hr = comRegisterClasses(classTable(), modulePath());
    if (FAILED(hr)) return hr;
    comRegisterClassInCategory(CLSID_CVDtOrvixReader, CATID_CVContentImpPlugins, kOrvixExtension, kOrvixMimeType);
    comRegisterClassInCategory(CLSID_CVDtPintleReader, CATID_CVContentImpPlugins, kPintleExtension, kPintleMimeType);
    comRegisterClassInCategory(CLSID_OVXContentProxy, CATID_CVContentProxyPlugins, kOrvixExtension, kOrvixMimeType);
    comRegisterExporterInCategory(CLSID_OG3Exporter, CATID_CVExportPlugins, kOrvixExtension, kOG3ExporterDescription,
                                  kOrvixMimeType);
    return hr;
  }

  HRESULT unregisterServer() override {
    comUnregisterClassFromCategory(CLSID_CVDtOrvixReader, CATID_CVContentImpPlugins);
    comUnregisterClassFromCategory(CLSID_CVDtPintleReader, CATID_CVContentImpPlugins);
    comUnregisterClassFromCategory(CLSID_OVXContentProxy, CATID_CVContentProxyPlugins);
    comUnregisterClassFromCategory(CLSID_OG3Exporter, CATID_CVExportPlugins);
    return comUnregisterClasses(classTable());
  }
};

OrvixDllInfo g_dllInfo;

}  // namespace

CV_COM_MODULE(g_dllInfo)
