// The JPEG 2000 export plug-in of cv_lib_dt_jp2: a caller's filled decode
// request, or a content read whole, goes through the viewer filter (8-bit
// grey or RGB, alpha kept) into a JP2 file or into a memory object, written
// by the GMLJP2 writer manager with the image's uuid boxes (metadata,
// world file, GeoJP2) and its georeferencing as GMLJP2, the CRS as a
// dictionary in the file. An image without georeferencing is refused
// (51702), as a GMLJP2 file is only written for georeferenced images.
//
// Each failed step is logged through the exporter's log writer (when one is
// set) with the call's text and the source name "cv_jp2Exporter"; a
// non-zero status comes back as status | 0x80040000. A write that fails
// leaves the file as far as it was written.
#pragma once

#include <cstdint>

#include "foundation/com/CVComUnknown.h"
#include "foundation/com/CVInterfaces.h"
#include "foundation/support/CVLogger.h"

namespace Corvane {

class CVIImageStage;
class CVIOStreamInf;

class JP2Exporter : public CVComUnknown, public ICVExportPlugin2, public ICVLoggable2 {
 public:
  // The class table's creator (see comCreateInstance).
  static HRESULT create(IUnknown* outer, IUnknown** out);

  JP2Exporter() {}
  ~JP2Exporter() override;
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // The integer is not used.
  HRESULT STDMETHODCALLTYPE Export(int32_t options, const char* fileName, CVvDecodeBufConfig* config,
                                   ICVContentImp* content) override;
  // Always from the request's buffer (with the content's georeferencing).
  HRESULT STDMETHODCALLTYPE ExportToMemoryObject(int32_t options, ICVMemoryObject** out, CVvDecodeBufConfig* config,
                                                 ICVContentImp* content) override;

  HRESULT STDMETHODCALLTYPE SetLogWriter(ICVLogWriter* writer) override;
  ICVLogWriter* STDMETHODCALLTYPE GetLogWriter() override { return m_logWriter; }

 private:
  // The stage to export, with one reference for the caller.
  HRESULT makeImage(CVvDecodeBufConfig* config, ICVContentImp* content, bool fromBuffer, CVIImageStage*& image);
  // The image through the viewer filter into the open stream.
  HRESULT write(CVIImageStage* image, CVIOStreamInf& stream);
  CVLogger logger() const { return CVLogger(m_logWriter); }

  ICVLogWriter* m_logWriter = nullptr;  // held
};

}  // namespace Corvane
