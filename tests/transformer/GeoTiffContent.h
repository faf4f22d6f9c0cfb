// A TIFF or GeoTIFF file as a content in this process, for the tests and
// the benchmark of the transformer's filters: the imaging library's TIFF
// reader on the decode-stage base, its georeferencing from the file's
// GeoTIFF keys. Made with makeTiffContent; a data source set on it only
// names the content (the file is the one given).
#pragma once

#include <string>

#include "foundation/com/CVComPtrUtil.h"
#include "imagepipeline/com/CVDtImageStageBase.h"
#include "imagepipeline/readers/TIFFXImageReader.h"

namespace Corvane {
namespace testing {

class CVTestTiffContent : public CVDtImageStageBase {
 public:
  // anyMagnification: through the base's multi-resolution filter.
  HRESULT open(const std::string& path, bool anyMagnification) {
    TIFFXImageReader* reader = TIFFXImageReader::create();
    if (reader == nullptr) return E_OUTOFMEMORY;
    CV_STATUS s = reader->initialize(CVFileSpec(path.c_str()), false);
    if (s == CV_OK) {
      setImageStage(reader);
      s = initRasterProps(anyMagnification);
    }
    reader->release();
    if (s != CV_OK) return statusToHResult(s);
    initNativeLayout();
    setInitialized(true);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Init() override { return isInitialized() ? S_OK : E_FAIL; }
};

// The content over path, opened; empty when the file does not open.
inline CVComRef<ICVContentImp> makeTiffContent(const std::string& path, bool anyMagnification) {
  CVComRef<ICVContentImp> content;
  IUnknown* unknown = nullptr;
  if (FAILED(comCreateInstance<CVTestTiffContent>(nullptr, &unknown))) return content;
  CVComRef<IUnknown> holder(unknown);
  if (FAILED(unknown->QueryInterface(IID_ICVContentImp, content.outVoid()))) return content;
  if (FAILED(static_cast<CVTestTiffContent*>(content.get())->open(path, anyMagnification))) content.reset();
  return content;
}

}  // namespace testing
}  // namespace Corvane
