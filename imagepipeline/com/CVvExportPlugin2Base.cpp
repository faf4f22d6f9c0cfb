/*
 * Runs an export as a chain: a source stage over a filled request buffer or a content, a viewer
 * filter over that, and a writer that pulls the scene through the filter into a file or stream.
 * Both entry points build the source with makeSource and hand it to run, and hold their reference
 * to it until run has returned. createWriter only fails here, so a derived class has to supply the
 * writer.
 */
#include "imagepipeline/com/CVvExportPlugin2Base.h"

#include <cmath>
#include <memory>
#include <new>

#include "foundation/com/CVvDecodeBufConfig.h"
#include "foundation/com/CVvMallocMemoryObject.h"
#include "foundation/io/CVIOStream.h"
#include "imagepipeline/com/CVvContentImpImageReader.h"
#include "imagepipeline/com/CVvDecodeBufferReader.h"
#include "imagepipeline/filters/CVIViewerImageFilter.h"
#include "imagepipeline/readers/CVIImageWriter.h"

namespace Corvane {

namespace {

// Holds one reference to a pipeline object for the length of an export.
struct StageRef {
  CVIImageStage* p = nullptr;
  ~StageRef() {
    if (p) p->release();
  }
};

// Applied to the status of createWriter, so that running out of memory there is reported as
// E_OUTOFMEMORY, as it is for the other objects of the chain.
HRESULT writerStatus(CV_STATUS s) { return s == CV_OUT_OF_MEMORY ? E_OUTOFMEMORY : statusToHResult(s); }

}  // namespace

HRESULT CVvExportPlugin2Base::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // One ICVExportPlugin2 pointer answers both identifiers, which relies on that interface
  // extending ICVExportPlugin.
  if (IsEqualIID(iid, IID_ICVExportPlugin) || IsEqualIID(iid, IID_ICVExportPlugin2))
    return answer(static_cast<ICVExportPlugin2*>(this), out);
  return CVComUnknown::queryOwnInterface(iid, out);
}

CV_STATUS CVvExportPlugin2Base::createWriter(int32_t, CVIImageStage*, CVIGeoFileImageWriter*& writer) {
  writer = nullptr;
  return CV_FAILURE;
}

HRESULT CVvExportPlugin2Base::makeSource(CVvDecodeBufConfig* config, ICVContentImp* content, bool fromBuffer,
                                         CVIImageStage*& out) {
  out = nullptr;
  CV_STATUS s;
  if (fromBuffer) {
    CVvDecodeBufferReader* reader = CVvDecodeBufferReader::create();
    if (reader == nullptr) return E_OUTOFMEMORY;
    // Handed out before initialize runs, so the caller's StageRef releases the reader even when
    // initialize fails.
    out = reader;
    s = reader->initialize(config, content);
  } else {
    CVvContentImpImageReader* reader = CVvContentImpImageReader::create();
    if (reader == nullptr) return E_OUTOFMEMORY;
    out = reader;
    s = reader->initialize(content);
  }
  return statusToHResult(s);
}

HRESULT CVvExportPlugin2Base::run(int32_t options, CVIImageStage* source, const char* fileName,
                                  CVIOStreamInf* stream, double x, double y, double width, double height,
                                  double mag) {
  // Declared before the writer so that it is destroyed after it: the writer reads from the viewer,
  // which must outlive it.
  StageRef filter;
  CVIViewerImageFilter* viewer = CVIViewerImageFilter::create();
  if (viewer == nullptr) return E_OUTOFMEMORY;
  filter.p = viewer;
  CV_STATUS s = viewer->initialize(source, false, false);
  if (s != CV_OK) return statusToHResult(s);

  CVIGeoFileImageWriter* raw = nullptr;
  s = createWriter(options, viewer, raw);
  // Ownership is taken before the status is looked at, so a writer handed back together with a
  // failure is still freed.
  std::unique_ptr<CVIGeoFileImageWriter> writer(raw);
  if (s != CV_OK) return writerStatus(s);
  if (!writer) return E_OUTOFMEMORY;
  // The stream wins when a file name is given as well. Exceptions are turned into a status here
  // because they must not leave through a COM call.
  try {
    s = stream != nullptr ? writer->setOutputStream(stream) : writer->setOutputFileSpec(fileName ? fileName : "");
    if (s == CV_OK) s = writer->write(CVIScene(x, y, width, height, mag));
  } catch (const CVUtilException& e) {
    s = e.getStatus();
  } catch (...) {
    s = CV_FAILURE;
  }
  return statusToHResult(s);
}

HRESULT CVvExportPlugin2Base::Export(int32_t options, const char* fileName, CVvDecodeBufConfig* config,
                                     ICVContentImp* content) {
  const bool fromBuffer = config != nullptr && config->buffer != nullptr;
  StageRef source;
  HRESULT hr = makeSource(config, content, fromBuffer, source.p);
  if (FAILED(hr)) return hr;
  // The buffer already holds the decoded scene, so its position and magnification no longer apply:
  // a request for 256 x 256 at (1000, 500) and magnification 0.5 is written as 256 x 256 from (0,
  // 0) at 1. Without a buffer the request selects that region of the content, and without a
  // request the whole image is written.
  if (fromBuffer) return run(options, source.p, fileName, nullptr, 0.0, 0.0, config->width, config->height, 1.0);
  if (config != nullptr)
    return run(options, source.p, fileName, nullptr, config->x, config->y, config->width, config->height,
               config->mag);
  return run(options, source.p, fileName, nullptr, 0.0, 0.0, source.p->getWidth(), source.p->getHeight(), 1.0);
}

HRESULT CVvExportPlugin2Base::ExportToMemoryObject(int32_t options, ICVMemoryObject** out,
                                                   CVvDecodeBufConfig* config, ICVContentImp* content) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  StageRef source;
  // Passing true forces the buffer source, whose initialize refuses a null request; config is
  // therefore read only after this has succeeded.
  HRESULT hr = makeSource(config, content, true, source.p);
  if (FAILED(hr)) return hr;

  CVIODynamicMemStream stream;
  CV_STATUS s = stream.initialize(4096, 2.0f);
  if (s == CV_OK) s = stream.open();
  if (s != CV_OK) return statusToHResult(s);
  hr = run(options, source.p, nullptr, &stream, 0.0, 0.0, config->width, config->height, 1.0);
  if (FAILED(hr)) return hr;

  // The length is taken while the stream still holds the buffer, before detachBuffer gives it
  // away.
  const uint32_t length = stream.getLength();
  uint8_t* bytes = nullptr;
  if ((s = stream.detachBuffer(bytes)) != CV_OK) return statusToHResult(s);
  CVvMallocMemoryObject* object = new (std::nothrow) CVvMallocMemoryObject(true);
  if (object == nullptr) {
    // After detachBuffer the bytes belong to this function, so they are freed by hand when there
    // is no object to attach them to.
    std::free(bytes);
    return E_OUTOFMEMORY;
  }
  object->attach(bytes, length);
  *out = object;  // the creation's reference
  return S_OK;
}

}  // namespace Corvane
