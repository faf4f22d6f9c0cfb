// The base of export plug-ins: everything but the choice of the writer. The
// source, a caller's filled request or a content, becomes an image stage,
// the viewer filter goes in front, the subclass makes a writer over that,
// and the writer writes to a file or to memory handed back as a memory
// object.
#pragma once

#include <cstdint>

#include "foundation/com/CVComUnknown.h"
#include "foundation/com/CVInterfaces.h"
#include "foundation/support/CVStatus.h"

namespace Corvane {

class CVIGeoFileImageWriter;
class CVIImageStage;

class CVvExportPlugin2Base : public CVComUnknown, public ICVExportPlugin2 {
 public:
  CVvExportPlugin2Base() {}
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // A request with a pixel buffer is read from that buffer (the content, if
  // any, lends its geo coordinates and background pixels) and written whole
  // at magnification 1; otherwise the content is read at the request's
  // scene (its whole image without a request).
  HRESULT STDMETHODCALLTYPE Export(int32_t options, const char* fileName, CVvDecodeBufConfig* config,
                                   ICVContentImp* content) override;
  // Always from the request's buffer, into memory.
  HRESULT STDMETHODCALLTYPE ExportToMemoryObject(int32_t options, ICVMemoryObject** out, CVvDecodeBufConfig* config,
                                                 ICVContentImp* content) override;

  // The subclass's writer over input (which the writer retains); the caller
  // deletes it. The base has none: 1.
  virtual CV_STATUS createWriter(int32_t options, CVIImageStage* input, CVIGeoFileImageWriter*& writer);

 private:
  HRESULT makeSource(CVvDecodeBufConfig* config, ICVContentImp* content, bool fromBuffer, CVIImageStage*& out);
  HRESULT run(int32_t options, CVIImageStage* source, const char* fileName, class CVIOStreamInf* stream,
              double x, double y, double width, double height, double mag);
};

}  // namespace Corvane
