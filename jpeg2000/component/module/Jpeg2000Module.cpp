// libcv_lib_dt_jp2.so: the JPEG 2000 component. Its class table, its
// registration and the exported entry points.
//
// Registration writes the class keys first; only when that succeeds does
// each class join its category with the values the engine finds it by.
// Those joins are best effort: their results are not returned.
#include "foundation/com/CVComModule.h"
#include "foundation/com/CVComRegistry.h"
#include "foundation/com/CVInterfaces.h"
#include "jpeg2000/component/CVDtJPEG2000Reader.h"
#include "jpeg2000/component/JPEG2000ContentProxy.h"
#include "jpeg2000/component/Jpeg2000ComponentIds.h"

using namespace Corvane;

namespace {

const CVComClassEntry kClasses[] = {
    {&CLSID_CVJPEG2000Decoder, &CVDtJPEG2000Reader::create, "Corvane JPEG2000 Decoder", 0, 0},
    {&CLSID_CVJPEG2000ContentProxy, &JPEG2000ContentProxy::create, "Corvane JPEG2000 Content Proxy", 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

class Jpeg2000DllInfo : public CVComDllInfo {
 public:
  Jpeg2000DllInfo() : CVComDllInfo(kClasses) {}

  HRESULT registerServer() override {
    const HRESULT hr = comRegisterClasses(classTable(), modulePath());
    if (FAILED(hr)) return hr;
    comRegisterClassInCategory(CLSID_CVJPEG2000Decoder, CATID_CVContentImpPlugins, kJpeg2000Extensions,
                               kJpeg2000MimeTypes);
    comRegisterClassInCategory(CLSID_CVJPEG2000ContentProxy, CATID_CVContentProxyPlugins, kJpeg2000Extensions,
                               kJpeg2000MimeTypes);
    return hr;
  }

  HRESULT unregisterServer() override {
    comUnregisterClassFromCategory(CLSID_CVJPEG2000Decoder, CATID_CVContentImpPlugins);
    comUnregisterClassFromCategory(CLSID_CVJPEG2000ContentProxy, CATID_CVContentProxyPlugins);
    return comUnregisterClasses(classTable());
  }
};

Jpeg2000DllInfo g_dllInfo;

}  // namespace

CV_COM_MODULE(g_dllInfo)
