/*
 * Turns a data source into decoded pixels along one of two paths, which openInput picks from the
 * interfaces the source answers. Bytes or a local file become a reader source, then a manager, the
 * stage of codestream 0 and an alpha filter that the base class decodes through. A streaming
 * source skips those objects, and each decode downloads one JPEG scene and reads it from disk.
 * Helpers leave half-made members in place on failure, and Init's failure branch or the destructor
 * releases them, users before what they use.
 */
#include "jpeg2000/component/CVDtJPEG2000Reader.h"

#include <cstring>
#include <new>

#include "foundation/com/CVvDecodeBufConfig.h"
#include "foundation/com/CVvNavigator.h"
#include "foundation/io/CVFilePath.h"
#include "foundation/io/CVIOStream.h"
#include "imagepipeline/readers/JpegImageReader.h"
#include "jpeg2000/boxes/Jpeg2000ReaderSource.h"
#include "jpeg2000/codestream/CVIAlphaMaskFilter.h"
#include "jpeg2000/codestream/JPCReader.h"
#include "jpeg2000/codestream/Jpeg2000ReaderManager.h"
#include "jpeg2000/gmljp2/GMLJP2ReaderManager.h"

namespace Corvane {

namespace {

constexpr uint32_t kStreamingCaps = 0xCF21;

// The text a memory object holds (up to its NUL or its end), the object
// released.
HRESULT takeText(ICVMemoryObject* object, std::string& text) {
  // strnlen keeps a block without a terminator from being read past its size, and a null data
  // pointer gives an empty text. The release stands after the try block so that it also runs when
  // the string cannot be allocated; the caller must not release the object again.
  HRESULT hr = S_OK;
  try {
    const char* bytes = static_cast<const char*>(object->GetDataPtr());
    text.assign(bytes != nullptr ? bytes : "", bytes != nullptr ? strnlen(bytes, object->GetDataSize()) : 0);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  object->Release();
  return hr;
}

}  // namespace

HRESULT CVDtJPEG2000Reader::create(IUnknown* outer, IUnknown** out) {
  return comCreateInstance<CVDtJPEG2000Reader>(outer, out);
}

CVDtJPEG2000Reader::CVDtJPEG2000Reader() : CVDtImageStageBase(true) {}

CVDtJPEG2000Reader::~CVDtJPEG2000Reader() {
  if (m_streamingSource != nullptr) m_streamingSource->Release();
  m_streamingSource = nullptr;
  // The filter goes first because it was built over the codestream stage that releaseInput drops
  // next.
  setImageStage(nullptr);  // the alpha filter
  releaseInput();
}

// Works from user to used: stage, manager, source, then byte stream. Each pointer is nulled, so a
// second call, such as the destructor's after a failed Init, does nothing.
void CVDtJPEG2000Reader::releaseInput() {
  if (m_codestreamStage != nullptr) m_codestreamStage->release();
  m_codestreamStage = nullptr;
  if (m_manager != nullptr) m_manager->release();
  m_manager = nullptr;
  // The stages and the manager are gone, so nothing reads the source now.
  delete m_source;
  m_source = nullptr;
  if (m_byteStream != nullptr) {
    CVIOStreamInf* stream = streamOf(m_byteStream);
    // The stream may be held yet not open, as when open failed in openInput, so the close is
    // conditional.
    if (stream->isOpen()) stream->close();
    m_byteStream->Release();
  }
  m_byteStream = nullptr;
}

HRESULT CVDtJPEG2000Reader::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  return CVDtImageStageBase::queryOwnInterface(iid, out);
}

JPCReader* CVDtJPEG2000Reader::codestreamReader() const { return dynamic_cast<JPCReader*>(m_codestreamStage); }

void CVDtJPEG2000Reader::logKitMessage(HRESULT result, const char* what) {
  std::string text;
  // The reader's text comes first; the manager's covers a stage creation that failed and so left
  // no reader to ask.
  if (const JPCReader* reader = codestreamReader()) text = reader->getLastKitMessage();
  if (text.empty() && m_manager != nullptr) text = m_manager->getLastKitMessage();
  if (text.empty())
    logger().logResult(result, "%s %s", what, getURL().c_str());
  else
    logger().logResult(result, "%s %s: %s", what, getURL().c_str(), text.c_str());
}

HRESULT CVDtJPEG2000Reader::openInput() {
  ICVDataSourceBase* source = nullptr;
  HRESULT hr = GetDataSource(&source);
  if (FAILED(hr)) return hr;
  if (source == nullptr) return E_FAIL;

  // The first interface of the three that the source answers decides.
  ICVDataAccessorByte* bytes = nullptr;
  // Each query takes its own reference, so the source's can be dropped as soon as one answers. A
  // source that offers both bytes and a file name is read through its bytes.
  hr = source->QueryInterface(IID_ICVDataAccessorByte, reinterpret_cast<void**>(&bytes));
  if (SUCCEEDED(hr) && bytes != nullptr) {
    source->Release();
    hr = bytes->GetByteStream(&m_byteStream);
    bytes->Release();
    if (FAILED(hr) || m_byteStream == nullptr) return FAILED(hr) ? hr : E_FAIL;
    CVIOStreamInf* stream = streamOf(m_byteStream);
    if (stream->open() != CV_OK) return E_FAIL;
    m_source = new (std::nothrow) Jpeg2000ReaderStreamSource();
    if (m_source == nullptr) return E_OUTOFMEMORY;
    return m_source->initialize(stream, nullptr) == CV_OK ? S_OK : E_FAIL;
  }
  ICVSimpleDataSource* simple = nullptr;
  hr = source->QueryInterface(IID_ICVSimpleDataSource, reinterpret_cast<void**>(&simple));
  if (SUCCEEDED(hr) && simple != nullptr) {
    source->Release();
    ICVMemoryObject* name = nullptr;
    hr = simple->GetContent(&name);
    simple->Release();
    if (FAILED(hr) || name == nullptr) return FAILED(hr) ? hr : E_FAIL;
    std::string path;
    if (FAILED(hr = takeText(name, path))) return hr;
    m_source = new (std::nothrow) Jpeg2000ReaderStreamSource();
    if (m_source == nullptr) return E_OUTOFMEMORY;
    try {
      return m_source->initializeFromFile(CVFileSpec(path.c_str()), true) == CV_OK ? S_OK : E_FAIL;
    } catch (const CVUtilException& e) {
      return e.getStatus() == CV_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_FAIL;
    }
  }
  ICVStreamingDataSource* streaming = nullptr;
  hr = source->QueryInterface(IID_ICVStreamingDataSource, reinterpret_cast<void**>(&streaming));
  source->Release();
  if (SUCCEEDED(hr) && streaming != nullptr) {
    m_streamingSource = streaming;
    m_isStreaming = true;
    return S_OK;
  }
  return FAILED(hr) ? hr : E_NOINTERFACE;
}

HRESULT CVDtJPEG2000Reader::openStages() {
  GMLJP2ReaderManager* manager = GMLJP2ReaderManager::create();
  // Stored before any check, so that Init's failure branch releases the manager whichever later
  // step returns early.
  m_manager = manager;
  if (manager == nullptr) return E_OUTOFMEMORY;
  if (manager->initialize(m_source, false, 0) != CV_OK) return E_FAIL;
  m_manager->setReaderParams(0, true, -1.0f, -1);
  if (m_manager->createImageStage(0, m_codestreamStage) != CV_OK) return E_FAIL;

  CVIAlphaMaskFilter* filter = CVIAlphaMaskFilter::create();
  if (filter == nullptr) return E_OUTOFMEMORY;
  CV_STATUS s = filter->initialize(m_codestreamStage, CVIAlphaMaskFilter::kDefaultThreshold);
  if (s == CV_OK) {
    setImageStage(filter);
    s = initRasterProps(false);
  }
  // The creation's reference is dropped on both outcomes. If initialize failed, the filter was
  // never given to the base; if initRasterProps failed, the base keeps it until Init calls
  // setImageStage(nullptr).
  filter->release();  // the base holds it now
  return statusToHResult(s);
}

HRESULT CVDtJPEG2000Reader::Init() {
  if (isInitialized()) return S_OK;
  HRESULT hr;
  try {
    hr = openInput();
    if (SUCCEEDED(hr) && !m_isStreaming) hr = openStages();
    if (SUCCEEDED(hr) && m_isStreaming) {
      hr = m_streamingSource->GetInfo(&rasterProps());
      if (SUCCEEDED(hr)) rasterProps().caps = kStreamingCaps;
    }
  } catch (const CVUtilException& e) {
    hr = e.getStatus() == CV_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_FAIL;
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) {
    // Logged before the release, because the text is fetched from the reader and manager that
    // releaseInput drops.
    logKitMessage(hr, "CVDtJPEG2000Reader::Init");
    // Nothing half-made stays: a later Init starts again.
    setImageStage(nullptr);
    releaseInput();
    if (m_streamingSource != nullptr) m_streamingSource->Release();
    m_streamingSource = nullptr;
    m_isStreaming = false;
    return hr;
  }
  rasterProps().caps |= CVV_CAP_OCTAVE_MAG;
  initNativeLayout();
  setInitialized(true);
  return S_OK;
}

HRESULT CVDtJPEG2000Reader::DecodeBands(CVvDecodeBufConfig* config, int32_t quality, const uint16_t* bandMap,
                                        CVvDecodeProgress* reserved) {
  // Decode reaches here too (the base's Decode calls DecodeBands).
  if (m_isStreaming) return decodeFromStreamingSource(config, quality, reserved);
  JPCReader* reader = codestreamReader();
  // Old text is cleared so that what is found after the decode belongs to this call; a failure
  // that left no kit text is not logged here.
  if (reader != nullptr) reader->clearKitMessages();
  const HRESULT hr = CVDtImageStageBase::DecodeBands(config, quality, bandMap, reserved);
  if (FAILED(hr) && reader != nullptr && !reader->getLastKitMessage().empty())
    logKitMessage(hr, "CVDtJPEG2000Reader::Decode");
  return hr;
}

HRESULT CVDtJPEG2000Reader::decodeFromStreamingSource(CVvDecodeBufConfig* config, int32_t quality,
                                                      CVvDecodeProgress* progress) {
  if (quality == 0) return S_OK;
  if (m_streamingSource == nullptr || config == nullptr) return E_FAIL;
  const CVvSceneRecord scene = config->getScene();
  CVvNavigator navigator;
  navigator.init(getRasterPropsRecord());
  navigator.setMag(scene.mag, CVV_SPACE_NORMALIZED, 0.5);
  // Both corners are converted, and the extent is their difference: a scene at x 256 with width
  // 512 converts 256 and 768 and asks for the distance between the results.
  const CVvPoint upperLeft = navigator.pointToNormalized({scene.x, scene.y}, CVV_SPACE_MAG);
  const CVvPoint lowerRight = navigator.pointToNormalized({scene.x + scene.width, scene.y + scene.height}, CVV_SPACE_MAG);
  ICVMemoryObject* path = nullptr;
  HRESULT hr = m_streamingSource->DownloadScene(upperLeft.x, upperLeft.y, lowerRight.x - upperLeft.x,
                                                lowerRight.y - upperLeft.y, magToLevelCeil(scene.mag), &path);
  if (FAILED(hr)) {
    // A failed download may still have set the object, so it is released here; on success takeText
    // releases it.
    if (path != nullptr) path->Release();
    return hr;
  }
  if (path == nullptr) return E_FAIL;
  std::string file;
  if (FAILED(hr = takeText(path, file))) return hr;
  const CVFileSpec spec(file.c_str());

  if (progress != nullptr) progress->start();
  JpegImageReader* reader = JpegImageReader::create();
  if (reader == nullptr) {
    // From here on each exit deletes the downloaded file, and where a reader exists it is released
    // first.
    deleteFile(spec);
    return E_OUTOFMEMORY;
  }
  CV_STATUS s = reader->initialize(spec, true);
  if (s != CV_OK) {
    reader->release();
    deleteFile(spec);
    return statusToHResult(s);
  }
  if (progress != nullptr) progress->progress(0.0);
  // The JPEG already holds just the requested scene, so it is read from its own origin at
  // magnification 1, with the width and height of the caller's request, and not at the scene's
  // position in the full image.
  hr = decodeWithBandMap(reader, CVIScene(0.0, 0.0, config->width, config->height, 1.0), config, quality, nullptr,
                         progress, 0.5, 1.0, 1);
  if (progress != nullptr) progress->progress(1.0);
  reader->release();
  deleteFile(spec);
  return hr;
}

}  // namespace Corvane
