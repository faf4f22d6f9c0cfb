/*
 * Decodes scenes that a streaming data source delivers as image files. Init takes the raster
 * properties from the source and keeps its streaming interface. DecodeBands checks the request,
 * decodeScene has the source download the area to a file and deletes it afterwards, and
 * decodeDownloaded reads it with the TIFF or JPEG reader that the transport format selects.
 * Changing that format drops the connection and, if the decoder was initialized, runs Init again.
 * These calls hold the decode mutex, which guards the format, the connection and the state
 * counter.
 */
#include "waveletcodec/component/CVDtPintleReader.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <new>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVvDecodeBufConfig.h"
#include "foundation/com/CVvMallocMemoryObject.h"
#include "foundation/com/CVvNavigator.h"
#include "foundation/io/CVFilePath.h"
#include "imagepipeline/readers/JpegImageReader.h"
#include "imagepipeline/readers/TIFFXImageReader.h"

namespace Corvane {

namespace {

constexpr uint32_t kPintleCaps = 0xCF2B;
constexpr size_t kMaxFormatLength = 255;
const char* const kDecodeCategory = "PTLDecode";
const char* const kDownloadCategory = "PTLDownload";
const char* const kTraceCategory = "PTLTrace";

LogLevel category(uint32_t level) { return static_cast<LogLevel>(level); }

// Logs how long a decode took when it ends, whichever way it ends.
class DecodeTimer {
 public:
  // The logger is copied into the timer, so a temporary one may be passed. A steady clock keeps
  // the duration right when the system time is changed.
  explicit DecodeTimer(const CVLogger& logger) : m_logger(logger), m_start(std::chrono::steady_clock::now()) {}
  ~DecodeTimer() {
    // The cast cuts off fractions: a decode of 1.9 seconds is logged as time=1. The line starts
    // with PTLDecodeFINISH after finished() and with PTLDecode otherwise.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_start).count();
    m_logger.log(category(CV_LOG_PINTLE_DECODE), "%s%s time=%d (%s)", kDecodeCategory, m_finished ? "FINISH" : "",
                 (int)seconds, "decode jpg");
  }
  void finished() { m_finished = true; }

 private:
  CVLogger m_logger;
  std::chrono::steady_clock::time_point m_start;
  bool m_finished = false;
};

// Exact comparison is enough because SetTransportFormat stores the text in lower case. Any other
// format, the empty one included, means JPEG.
bool isTiffFormat(const std::string& format) { return format == "tif" || format == "tiff"; }

}  // namespace

HRESULT CVDtPintleReader::create(IUnknown* outer, IUnknown** out) {
  return comCreateInstance<CVDtPintleReader>(outer, out);
}

CVDtPintleReader::CVDtPintleReader() {}

CVDtPintleReader::~CVDtPintleReader() { reset(); }

// Ends the connection but keeps the format and the state counter, so a later Init goes on with the
// chosen format. It may run with nothing connected.
void CVDtPintleReader::reset() {
  if (m_streaming != nullptr) m_streaming->Release();
  m_streaming = nullptr;
  setImageStage(nullptr);
  setInitialized(false);
}

HRESULT CVDtPintleReader::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVContentState)) return answer(static_cast<ICVContentState*>(this), out);
  if (IsEqualIID(iid, IID_ICVTransportFormat)) return answer(static_cast<ICVTransportFormat*>(this), out);
  return CVDtOrvixReaderBase::queryOwnInterface(iid, out);
}

HRESULT CVDtPintleReader::SetLogWriter(ICVLogWriter* writer) {
  // A decode logs while it holds this mutex, so the writer is not exchanged under it.
  CVMutexLock lock(decodeMutex());
  return CVDtOrvixReaderBase::SetLogWriter(writer);
}

HRESULT CVDtPintleReader::Init() {
  CVMutexLock lock(decodeMutex());
  if (isInitialized()) return S_OK;
  HRESULT hr;
  try {
    hr = initLocked();
  } catch (...) {
    hr = E_FAIL;
  }
  if (FAILED(hr)) reset();
  return hr;
}

HRESULT CVDtPintleReader::initLocked() {
  const CVLogger log = logger();
  CVComRef<ICVDataSourceBase> source;
  HRESULT hr = GetDataSource(source.out());
  if (FAILED(hr) || !source) {
    log.log(CV_LOG_ERROR, "no data source");
    return FAILED(hr) ? hr : E_FAIL;
  }
  CVComRef<ICVMemoryObject> url;
  hr = source->GetURL(url.out());
  if (FAILED(hr)) {
    log.logResultText(hr, "failed getting URL from data source");
    return hr;
  }
  m_url = url ? memoryObjectText(url.get()) : std::string();
  CVComRef<ICVStreamingDataSource> streaming;
  hr = source->QueryInterface(IID_ICVStreamingDataSource, streaming.outVoid());
  if (FAILED(hr) || !streaming) {
    log.log(CV_LOG_ERROR, "data source does not support ICVStreamingDataSource");
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  hr = streaming->GetInfo(&rasterProps());
  if (FAILED(hr)) return hr;
  // GetInfo fills the record first; these bits are then added to what the source reported.
  rasterProps().caps |= kPintleCaps;
  initNativeLayout();
  // The reference moves to the member only after the last early return; before that, the local
  // holder releases it. From here on reset does.
  m_streaming = streaming.detach();
  setInitialized(true);
  return S_OK;
}

HRESULT CVDtPintleReader::SetTransportFormat(const char* format) {
  if (format == nullptr) return E_INVALIDARG;
  // Looks at 256 bytes at most: a text of 255 characters gives n = 255 and is accepted, any longer
  // one gives 256 and is refused without reading on.
  const size_t n = strnlen(format, kMaxFormatLength + 1);
  if (n == 0 || n > kMaxFormatLength) return E_INVALIDARG;
  CVMutexLock lock(decodeMutex());
  try {
    std::string text(format, n);
    // The unsigned char parameter matters, as tolower is undefined for negative values other than
    // EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    if (text == m_format) return S_OK;
    const bool wasInitialized = isInitialized();
    reset();
    // Emptied before the steps that may throw, so that after a failure the same format is not
    // mistaken for the current one and can be set again.
    m_format.clear();
    // These two names are only stored here; others are passed on to the source. Its answer is
    // ignored, and the format is stored even if the source lacks the interface.
    if (text != "native" && text != "quickest") {
      CVComRef<ICVDataSourceBase> source;
      CVComRef<ICVTransportFormat> transport;
      if (SUCCEEDED(GetDataSource(source.out())) && source &&
          SUCCEEDED(source->QueryInterface(IID_ICVTransportFormat, transport.outVoid())) && transport)
        transport->SetTransportFormat(text.c_str());
    }
    m_format = text;
    ++m_state;
    if (!wasInitialized) return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Init locks the decode mutex while this method still holds it, so the mutex must allow a second
  // lock by the same thread.
  return Init();
}

HRESULT CVDtPintleReader::DecodeBands(CVvDecodeBufConfig* config, int32_t quality, const uint16_t* bandMap,
                                      CVvDecodeProgress* reserved) {
  if (config == nullptr) return E_INVALIDARG;
  CVMutexLock lock(decodeMutex());
  if (!isInitialized()) return E_FAIL;
  logger().log(category(CV_LOG_PINTLE_TRACE), "%s: CVDtPintleReader::Decode(%f,%f,%f,%f) mag:%f q:%d", kTraceCategory,
               config->x, config->y, config->width, config->height, config->mag, quality);
  HRESULT hr = validate(config, getNativeLayout(), getRasterPropsRecord());
  // Two failures are let through: a missing pixel buffer, and any failure at quality 0, for which
  // decodeScene returns S_OK without downloading.
  if (FAILED(hr) && hr != CVV_E_NO_PIXEL_BUFFER && quality != 0) return hr;
  try {
    return decodeScene(config, quality, bandMap, reserved);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CVDtPintleReader::decodeScene(CVvDecodeBufConfig* config, int32_t quality, const uint16_t* bandMap,
                                      CVvDecodeProgress* progress) {
  if (quality == 0) return S_OK;
  if (progress != nullptr) progress->start();
  HRESULT hr = E_FAIL;
  std::string file;
  if (m_streaming != nullptr) {
    const CVLogger log = logger();
    const CVvSceneRecord scene = config->getScene();
    CVvNavigator navigator;
    navigator.init(getRasterPropsRecord());
    navigator.setMag(scene.mag, CVV_SPACE_NORMALIZED, 0.5);
    // Both corners are converted and then subtracted, because the source takes a normalized origin
    // and extent: corners at x = 0.25 and 0.75 give a width of 0.5.
    const CVvPoint upperLeft = navigator.pointToNormalized({scene.x, scene.y}, CVV_SPACE_MAG);
    const CVvPoint lowerRight =
        navigator.pointToNormalized({scene.x + scene.width, scene.y + scene.height}, CVV_SPACE_MAG);
    CVComRef<ICVMemoryObject> path;
    hr = m_streaming->DownloadScene(upperLeft.x, upperLeft.y, lowerRight.x - upperLeft.x, lowerRight.y - upperLeft.y,
                                    magToLevelCeil(scene.mag), path.out());
    if (SUCCEEDED(hr) && path) file = memoryObjectText(path.get());
    if (FAILED(hr) || file.empty()) {
      // A download that reports success but names no file counts as a failure.
      if (SUCCEEDED(hr)) hr = E_FAIL;
      log.logResultText(hr, "failed downloading scene");
    } else {
      log.log(category(CV_LOG_PINTLE_DOWNLOAD), "%s downloaded jpg, size=%d", kDownloadCategory,
              (int)getFileSize(CVFileSpec(file.c_str())));
      if (progress != nullptr) progress->progress(0.5);
      hr = decodeDownloaded(file, config, quality, bandMap, progress);
    }
  }
  if (progress != nullptr) progress->end(1);
  // The file is ours to delete, whatever became of the decode.
  if (!file.empty()) deleteFile(CVFileSpec(file.c_str()));
  return hr;
}

HRESULT CVDtPintleReader::decodeDownloaded(const std::string& file, CVvDecodeBufConfig* config, int32_t quality,
                                           const uint16_t* bandMap, CVvDecodeProgress* progress) {
  // Declared first, so it is destroyed last: the time covers opening, decoding and releasing the
  // reader, but not the download.
  DecodeTimer timer(logger());
  const CVFileSpec spec(file.c_str());
  CVIImageStage* stage = nullptr;
  CV_STATUS s;
  if (isTiffFormat(m_format)) {
    TIFFImageReader* reader = TIFFImageReader::create();
    if (reader == nullptr) return E_OUTOFMEMORY;
    stage = reader;
    s = reader->initialize(spec, false);
  } else {
    JpegImageReader* reader = JpegImageReader::create();
    if (reader == nullptr) return E_OUTOFMEMORY;
    stage = reader;
    s = reader->initialize(spec, false);
  }
  HRESULT hr = statusToHResult(s);
  if (s == CV_OK) {
    if (progress != nullptr) progress->progress(0.5);
    // The file holds just the requested area, so it is read from its own origin at magnification
    // 1: a 512 x 512 scene at (4000, 2000) is read as (0, 0, 512, 512).
    hr = decodeWithBandMap(stage, CVIScene(0.0, 0.0, config->width, config->height, 1.0), config, quality, bandMap,
                           progress, 0.5, 1.0, 1);
    if (progress != nullptr) progress->progress(1.0);
    // Counted once the reader has opened the file, even if the decode then fails; finished() needs
    // a successful decode.
    ++m_state;
    if (SUCCEEDED(hr)) timer.finished();
  }
  // Reached also when initialize failed, so the reader is released either way.
  stage->release();
  return hr;
}

}  // namespace Corvane
