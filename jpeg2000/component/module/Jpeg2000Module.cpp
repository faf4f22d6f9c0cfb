// libcv_lib_dt_jp2.so: the JPEG 2000 component. Its class table, its
// registration and the exported entry points.
//
// Registration writes the class keys first; only when that succeeds does
// each class join its category with the values the engine finds it by.
// Those joins are best effort: their results are not returned.
//
// The exporter is listed in the export category as a JP2 exporter and as a
// GMLJP2 exporter under one class id, but a class key holds one "ext",
// "desc" and "mime": the first listing of a class id is written and a later
// one for the same class is skipped, so no registration overwrites another.
#include "foundation/com/CVComModule.h"
#include "foundation/com/CVComRegistry.h"
#include "foundation/com/CVInterfaces.h"
#include "jpeg2000/component/CVDtJPEG2000Reader.h"
#include "jpeg2000/component/JP2Exporter.h"
#include "jpeg2000/component/JPEG2000ContentProxy.h"
#include "jpeg2000/component/Jpeg2000ComponentIds.h"

using namespace Corvane;

namespace {

struct ExporterListing {
  const CLSID* clsid;
  const char* ext;
  const char* desc;
  const char* mime;
};

const ExporterListing kExporters[] = {
    {&CLSID_CVGMLJP2Exporter, "jp2", "JP2 Exporter", "image/jpeg2000"},
    {&CLSID_CVGMLJP2Exporter, "jp2", "GMLJP2 Exporter", "image/jp2;subtype=\"gmljp2\""},
};

const CVComClassEntry kClasses[] = {
    {&CLSID_CVJPEG2000Decoder, &CVDtJPEG2000Reader::create, "Corvane JPEG2000 Decoder", 0, 0},
    {&CLSID_CVJPEG2000ContentProxy, &JPEG2000ContentProxy::create, "Corvane JPEG2000 Content Proxy", 0, 0},
    {&CLSID_CVGMLJP2Exporter, &JP2Exporter::create, "Corvane GMLJP2 Exporter", 0, 0},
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
    for (size_t i = 0; i < sizeof kExporters / sizeof kExporters[0]; ++i) {
      bool listed = false;
      for (size_t j = 0; j < i; ++j) listed = listed || *kExporters[j].clsid == *kExporters[i].clsid;
      if (!listed)
        comRegisterExporterInCategory(*kExporters[i].clsid, CATID_CVExportPlugins, kExporters[i].ext,
                                      kExporters[i].desc, kExporters[i].mime);
    }
    return hr;
  }

  HRESULT unregisterServer() override {
    comUnregisterClassFromCategory(CLSID_CVJPEG2000Decoder, CATID_CVContentImpPlugins);
    comUnregisterClassFromCategory(CLSID_CVJPEG2000ContentProxy, CATID_CVContentProxyPlugins);
    comUnregisterClassFromCategory(CLSID_CVGMLJP2Exporter, CATID_CVExportPlugins);
    return comUnregisterClasses(classTable());
  }
};

Jpeg2000DllInfo g_dllInfo;

}  // namespace

CV_COM_MODULE(g_dllInfo)
