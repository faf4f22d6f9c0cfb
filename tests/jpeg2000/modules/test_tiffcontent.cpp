// libcvtest_tiffcontent.so: a decoder component on the decode-stage base, as
// the format decoders are built, over the TIFF reader of a local file.
#include <string>

#include "CVTestTiffDecoder.h"
#include "foundation/com/CVComModule.h"
#include "foundation/io/CVFilePath.h"
#include "imagepipeline/com/CVDtImageStageBase.h"
#include "imagepipeline/readers/TIFFXImageReader.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

// Decodes a local TIFF whose path arrives as the content of the data source. Init fetches that
// name, opens the reader, hands it to the base as image stage, derives the raster properties and
// native layout, and only then marks the component initialized. The class table and module macro
// below make it creatable by its CLSID.
class TestTiffDecoder : public CVDtImageStageBase {
 public:
  TestTiffDecoder() : CVDtImageStageBase(true) {}

  HRESULT STDMETHODCALLTYPE Init() override {
    ICVDataSourceBase* source = dataSource();
    if (source == nullptr) return E_FAIL;
    ICVSimpleDataSource* simple = nullptr;
    if (FAILED(source->QueryInterface(IID_ICVSimpleDataSource, reinterpret_cast<void**>(&simple)))) return E_FAIL;
    ICVMemoryObject* name = nullptr;
    HRESULT hr = simple->GetContent(&name);
    simple->Release();
    if (FAILED(hr)) return hr;
    // The content is taken as zero-terminated text and copied, because the memory object is
    // released next.
    const std::string path(static_cast<const char*>(name->GetDataPtr()));
    name->Release();
    TIFFXImageReader* reader = TIFFXImageReader::create();
    if (reader == nullptr) return E_OUTOFMEMORY;
    CV_STATUS s = reader->initialize(CVFileSpec(path.c_str()), true);
    if (s == CV_OK) {
      setImageStage(reader);
      s = initRasterProps(false);
    }
    // Drops the reference from create on success and failure alike.
    reader->release();
    if (s != CV_OK) return statusToHResult(s);
    initNativeLayout();
    setInitialized(true);
    return S_OK;
  }
};

const CVComClassEntry kClasses[] = {
    {&CLSID_CVTestTiffDecoder, &comCreateInstance<TestTiffDecoder>, "Corvane test TIFF decoder", 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

CVComDllInfo g_dllInfo(kClasses);

}  // namespace

CV_COM_MODULE(g_dllInfo)
