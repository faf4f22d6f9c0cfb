/*
 * Encodes an image as JP2 in one pipeline shared by both export calls. makeImage picks the reader,
 * over the caller's filled buffer or over the content itself; write puts the viewer filter behind
 * it and has the GMLJP2 writer send the result to an open stream. The callers differ in the
 * stream: Export opens a file and closes it, while ExportToMemoryObject collects the bytes in
 * memory and hands them on in a memory object.
 */
#include "jpeg2000/component/JP2Exporter.h"

#include <cstdlib>
#include <new>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVvDecodeBufConfig.h"
#include "foundation/com/CVvMallocMemoryObject.h"
#include "foundation/io/CVFilePath.h"
#include "foundation/io/CVIOStream.h"
#include "imagepipeline/com/CVvContentImpImageReader.h"
#include "imagepipeline/com/CVvDecodeBufferReader.h"
#include "imagepipeline/filters/CVIViewerImageFilter.h"
#include "jpeg2000/gmljp2/GMLJP2WriterManager.h"

namespace Corvane {

namespace {

// The source name the exporter's messages carry.
constexpr const char* kSource = "cv_jp2Exporter";

// Holds one stage reference until the scope ends. JP2_EXPORT_CHECK contains a return, so a release
// written at the end of a function would be skipped on a failed step.
struct StageRef {
  CVIImageStage* p = nullptr;
  ~StageRef() {
    if (p != nullptr) p->release();
  }
};

}  // namespace

// A failing step is logged with its call text and line.
#define JP2_EXPORT_CHECK(status, text)                                              \
  do {                                                                              \
    const CV_STATUS checked_ = (status);                                            \
    if (checked_ != CV_OK) {                                                        \
      logger().logStatus(checked_, CV_LOG_CALL_FORMAT, text, kSource, __LINE__);    \
      return statusToHResult(checked_);                                             \
    }                                                                               \
  } while (0)

HRESULT JP2Exporter::create(IUnknown* outer, IUnknown** out) { return comCreateInstance<JP2Exporter>(outer, out); }

JP2Exporter::~JP2Exporter() { replaceHeld<ICVLogWriter>(m_logWriter, nullptr); }

HRESULT JP2Exporter::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // Both versions of an interface get the pointer to the newer one; out is nulled beforehand, so
  // an unknown id leaves null.
  if (IsEqualIID(iid, IID_ICVLoggable) || IsEqualIID(iid, IID_ICVLoggable2))
    return answer(static_cast<ICVLoggable2*>(this), out);
  if (IsEqualIID(iid, IID_ICVExportPlugin) || IsEqualIID(iid, IID_ICVExportPlugin2))
    return answer(static_cast<ICVExportPlugin2*>(this), out);
  return E_NOINTERFACE;
}

HRESULT JP2Exporter::SetLogWriter(ICVLogWriter* writer) {
  replaceHeld(m_logWriter, writer);
  return S_OK;
}

HRESULT JP2Exporter::makeImage(CVvDecodeBufConfig* config, ICVContentImp* content, bool fromBuffer,
                               CVIImageStage*& image) {
  image = nullptr;
  if (fromBuffer) {
    CVvDecodeBufferReader* reader = CVvDecodeBufferReader::create();
    if (reader == nullptr) {
      CV_LOG_ALLOCATION_ERROR(logger(), "CVvDecodeBufferReader");
      return E_OUTOFMEMORY;
    }
    // Handed over before initialize, so that when it fails the caller's StageRef still releases
    // the reader.
    image = reader;
    JP2_EXPORT_CHECK(reader->initialize(config, content), "reader->initialize(pBuffer,pISource)");
    return S_OK;
  }
  CVvContentImpImageReader* reader = CVvContentImpImageReader::create();
  if (reader == nullptr) {
    CV_LOG_ALLOCATION_ERROR(logger(), "CVvContentImpImageReader");
    return E_OUTOFMEMORY;
  }
  image = reader;
  JP2_EXPORT_CHECK(reader->initialize(content), "reader->initialize(pISource)");
  return S_OK;
}

HRESULT JP2Exporter::write(CVIImageStage* image, CVIOStreamInf& stream) {
  // Declared outside the try block, so the filter's reference outlives the writer that is given
  // the filter.
  StageRef filter;
  CVIViewerImageFilter* viewer = CVIViewerImageFilter::create();
  if (viewer == nullptr) {
    CV_LOG_ALLOCATION_ERROR(logger(), "CVIViewerImageFilter");
    return E_OUTOFMEMORY;
  }
  filter.p = viewer;
  JP2_EXPORT_CHECK(viewer->initialize(image, false, false), "filter->initialize(pImage, false, false)");

  CV_STATUS s;
  try {
    // The writer is destroyed when the try block ends, before the caller closes the stream or
    // detaches its buffer.
    GMLJP2WriterManager w(&stream, false);
    JP2_EXPORT_CHECK(w.initialize(), "w.initialize()");
    w.setWriteGML(true);
    w.setUseCRSDictionary(true);
    w.setEmbedSchemas(false);
    JP2_EXPORT_CHECK(w.addImageStage(0, viewer), "w.addImageStage(0, filter)");
    s = w.write();
  } catch (const CVUtilException& e) {
    s = e.getStatus();
  } catch (...) {
    // Exceptions become a status, so the check below logs and returns them like an ordinary failed
    // write.
    s = CV_FAILURE;
  }
  JP2_EXPORT_CHECK(s, "w.write()");
  return S_OK;
}

HRESULT JP2Exporter::Export(int32_t, const char* fileName, CVvDecodeBufConfig* config, ICVContentImp* content) {
  if (fileName == nullptr) {
    CV_LOG_NULL_POINTER(logger(), "fileName");
    return E_INVALIDARG;
  }
  StageRef image;
  // The caller's pixels are used when the request carries a buffer; a null request or one without
  // a buffer makes the content be read instead.
  HRESULT hr = makeImage(config, content, config != nullptr && config->buffer != nullptr, image.p);
  if (FAILED(hr)) return hr;

  CVIOFileStream stream;
  CV_STATUS s;
  try {
    s = stream.initialize(CVFileSpec(fileName), "wb");
  } catch (const CVUtilException& e) {
    s = e.getStatus();
  }
  JP2_EXPORT_CHECK(s, "stream.initialize(fileSpec, \"wb\")");
  JP2_EXPORT_CHECK(stream.open(), "stream.open()");
  hr = write(image.p, stream);
  // What was written must reach the file.
  const CV_STATUS closed = stream.close();
  // The stream has been closed either way, but the write's error wins, since it came first. A
  // failed close alone also fails the export, because data still buffered may not have been
  // stored.
  if (FAILED(hr)) return hr;
  JP2_EXPORT_CHECK(closed, "stream.close()");
  return S_OK;
}

HRESULT JP2Exporter::ExportToMemoryObject(int32_t, ICVMemoryObject** out, CVvDecodeBufConfig* config,
                                          ICVContentImp* content) {
  if (out == nullptr) {
    CV_LOG_NULL_POINTER(logger(), "ppIMemoryObject");
    return E_INVALIDARG;
  }
  *out = nullptr;
  StageRef image;
  HRESULT hr = makeImage(config, content, true, image.p);
  if (FAILED(hr)) return hr;

  CVIODynamicMemStream stream;
  JP2_EXPORT_CHECK(stream.initialize(4096, 2.0f), "stream.initialize()");
  JP2_EXPORT_CHECK(stream.open(), "stream.open()");
  if (FAILED(hr = write(image.p, stream))) return hr;

  // Read while the stream still holds the buffer, as the next step takes it away.
  const uint32_t length = stream.getLength();
  uint8_t* bytes = nullptr;
  JP2_EXPORT_CHECK(stream.detachBuffer(bytes), "stream.detachBuffer(pBytes)");
  CVvMallocMemoryObject* object = new (std::nothrow) CVvMallocMemoryObject(true);
  if (object == nullptr) {
    CV_LOG_ALLOCATION_ERROR(logger(), "CVvMallocMemoryObject");
    // After the detach neither the stream nor an object owns the bytes, so they are freed here;
    // attach passes them to the memory object.
    std::free(bytes);
    return E_OUTOFMEMORY;
  }
  object->attach(bytes, length);
  *out = object;  // the creation's reference
  return S_OK;
}

}  // namespace Corvane
