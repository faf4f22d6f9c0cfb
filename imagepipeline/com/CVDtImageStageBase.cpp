/*
 * Serves an image stage to COM-style callers as a decoder: raster properties, pixels in the
 * caller's own buffer layout, background and no-data pixels, georeferencing and metadata records.
 * A decode request is checked against the stored properties and native layout, optionally narrowed
 * by a band map, then run through a temporary chain of filters built on the stage and read strip
 * by strip before export. Single pixels take the same path as one-by-one images. Properties must
 * be filled before the native layout is derived from them, and most calls fail until the object is
 * initialized. Metadata calls share one cursor, which outlives each call.
 */
#include "imagepipeline/com/CVDtImageStageBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVICodeMaps.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/core/CVIRawImageReader.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/core/CVvDecodeBufConfigImage.h"
#include "imagepipeline/filters/CVIBandSelectFilter.h"
#include "imagepipeline/filters/CVIColorTransformer.h"
#include "imagepipeline/filters/CVIDynamicRangeFilter.h"
#include "imagepipeline/filters/CVIEmbeddedImage.h"
#include "imagepipeline/filters/CVIMultiResFilter.h"

namespace Corvane {

namespace {

// CVV_CAP_ANY_MAG is left out on purpose of this set: initRasterProps adds it only once a
// multi-resolution filter is in place. Changing a flag here breaks the assertion below until its
// value is changed as well.
constexpr uint32_t kCaps = CVV_CAP_SUBSCENE | CVV_CAP_BEYOND_IMAGE | CVV_CAP_COLOR_SPACE | CVV_CAP_STRIDE |
                           CVV_CAP_DATA_TYPE | CVV_CAP_ORDER | CVV_CAP_SAMPLE_MAP | CVV_CAP_BITS;
static_assert(kCaps == 0xCF21, "the capabilities every decoder on this base offers");
// Upper limit on the magnification reported to callers, whatever the stage itself offers.
constexpr double kMaxMagnification = 64.0;
// Rows asked for per strip. It limits how much one readStrip call delivers, not the memory of a
// decode, since the buffer in chainDecodeLocked holds the whole scene.
constexpr int32_t kStripHeight = 512;
// Type code reported for a metadata record whose data type has no classical counterpart.
constexpr int32_t kClassicalOther = 11;

// These texts go through logFailure, which fills %s with the URL. kReadFailed also covers failures
// around the read itself: dimensions, buffer size, strip height, begin and end.
const char* const kBandSelectFailed = "CVDtImageStageBase::doDecode2 failed initializing CVIBandSelectFilter %s";
const char* const kDynamicRangeFailed = "CVDtImageStageBase::doDecode2 failed initializing CVIDynamicRangeFilter %s";
const char* const kColorFailed = "CVDtImageStageBase::doDecode2 failed initializing CVIColorTransformer %s";
const char* const kEmbeddedFailed = "CVDtImageStageBase::doDecode2 failed initializing CVIEmbeddedImage %s";
const char* const kReadFailed = "CVDtImageStageBase::doDecode2 failed calling filter->read() %s";
const char* const kInconsistentMap = "output BSQ buffer has invalid layout - inconsistent sample map";
// Both decode texts take x, y, width, height and magnification as doubles, then the URL. The
// argument lists in Decode must keep that order.
const char* const kDecodeText = "CVDtImageStageBase::Decode -ul %f,%f -wh %f,%f -mag %f -url %s";
const char* const kDecodeException = "exception caught in CVDtImageStageBase::Decode -ul %f,%f -wh %f,%f -mag %f -url %s";

// Whole pixels of a request dimension, the rule of row bytes and sample maps.
int64_t wholePixels(double v) {
  // Rounds halves up: 2.4 gives 2 and 2.5 gives 3.
  const double r = std::floor(v + 0.5);
  // Written as a negated comparison so that NaN ends up here too, along with zero and negative
  // sizes.
  if (!(r > 0.0)) return 0;
  return r > 2147483647.0 ? 2147483647 : (int64_t)r;
}

// The chain built for one request: every filter it adds, released at the end
// so that the stage itself is left as it was.
class Chain {
 public:
  // The starting stage is only borrowed: it is neither retained nor released here, so it must
  // outlive the chain.
  explicit Chain(CVIImageStage* stage) : m_head(stage) {}
  ~Chain() {
    // Last pushed goes first, so a filter is let go before the input it reads from.
    for (auto it = m_filters.rbegin(); it != m_filters.rend(); ++it) (*it)->release();
  }
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;
  CVIImageStage* head() const { return m_head; }
  // The filter holds the previous head now; it becomes the head.
  void push(CVIImageStage* filter) {
    // Callers push a filter right after creating it and before initializing it, so that a failed
    // initialize still gets its release from the destructor.
    m_filters.push_back(filter);
    m_head = filter;
  }

 private:
  CVIImageStage* m_head;
  std::vector<CVIImageStage*> m_filters;
};

// A pixel of the given properties with every sample zero.
CVIPixel zeroPixel(const CVIPixel& props) {
  // Copies the properties and then clears the values byte by byte; all-zero bytes mean zero for
  // integer and floating-point samples alike.
  CVIPixel pixel(props);
  const uint8_t zero[8] = {};
  for (uint16_t b = 0; b < pixel.getNumBands(); ++b) pixel.getSample(b).setValueBytes(zero);
  return pixel;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life
// ---------------------------------------------------------------------------

CVDtImageStageBase::CVDtImageStageBase(bool withMutex) {
  // Zeroed records keep the properties and the native layout defined until initRasterProps and
  // initNativeLayout fill them.
  std::memset(&m_props, 0, sizeof m_props);
  std::memset(&m_native, 0, sizeof m_native);
  if (withMutex) {
    m_mutex = new (std::nothrow) CVMutex();
    // A constructor has no status to return, so running out of memory is reported by exception.
    if (m_mutex == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
  }
}

CVDtImageStageBase::~CVDtImageStageBase() {
  delete m_mutex;
  m_mutex = nullptr;
  // Passing null drops the reference the base holds on its stage.
  setImageStage(nullptr);
}

void CVDtImageStageBase::setImageStage(CVIImageStage* stage) {
  // Retaining before releasing matters when the same stage is set again: with a count of 1,
  // releasing first would destroy the object about to be stored.
  if (stage != nullptr) stage->retain();
  if (m_stage != nullptr) m_stage->release();
  m_stage = stage;
}

// Each static_cast picks the base subobject of the requested interface, whose address can differ
// from that of the object; casting straight to void would hand out the wrong table. Identifiers
// not listed here are left to CVvDatatypeBase.
HRESULT CVDtImageStageBase::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVGeoSpatialInfo)) return answer(static_cast<ICVGeoSpatialInfo*>(this), out);
  if (IsEqualIID(iid, IID_ICVOG2MetaData)) return answer(static_cast<ICVOG2MetaData*>(this), out);
  if (IsEqualIID(iid, IID_ICVMultibandDecoder)) return answer(static_cast<ICVMultibandDecoder*>(this), out);
  if (IsEqualIID(iid, IID_ICVDimsAtMag)) return answer(static_cast<ICVDimsAtMag*>(this), out);
  if (IsEqualIID(iid, IID_ICVBackgroundColor)) return answer(static_cast<ICVBackgroundColor*>(this), out);
  return CVvDatatypeBase::queryOwnInterface(iid, out);
}

// ---------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------

CV_STATUS CVDtImageStageBase::initRasterProps(bool addMultiResFilter) {
  // The stage must be set first, because every property below is read from it.
  if (m_stage == nullptr) return CV_FAILURE;
  const CVIPixel& props = m_stage->getPixelProps();
  std::memset(&m_props, 0, sizeof m_props);
  m_props.size = sizeof(CVvRasterProps);
  m_props.caps = kCaps;
  m_props.width = m_stage->getWidth();
  m_props.height = m_stage->getHeight();
  m_props.colorSpace = engineColorSpaceCode(toEngineColorSpace(props.getColorSpace()));
  m_props.samples = props.getNumBands();
  // Sample 0 speaks for all bands; a stage without bands reports 0 bits.
  m_props.bitsPerSample = props.getNumBands() > 0 ? props.getSample(0).getBitsPerSample() : 0;
  m_props.minMag = m_stage->getMinMagnification();
  // A stage that goes up to 128 is reported as 64, one that goes up to 16 stays at 16. The capped
  // value is also the limit given to the filter below.
  m_props.maxMag = std::min(kMaxMagnification, m_stage->getMaxMagnification());
  if (!addMultiResFilter) return CV_OK;

  // The filter wraps the current stage and then takes its place in m_stage, so a second call with
  // addMultiResFilter set would wrap the filter again. Width, height and the other properties stay
  // those read from the stage beneath it.
  CVIMultiResFilter* filter = CVIMultiResFilter::create();
  if (filter == nullptr) return CV_OUT_OF_MEMORY;
  CV_STATUS s = filter->initialize(m_stage, 1.0, m_props.minMag, m_props.maxMag);
  if (s == CV_OK) s = filter->setResampleMethod(2);
  if (s != CV_OK) {
    // On failure m_stage is still the unwrapped stage and CVV_CAP_ANY_MAG is not set, so the
    // properties filled above still describe it.
    filter->release();
    return s;
  }
  setImageStage(filter);
  filter->release();  // the base holds it now
  m_props.caps |= CVV_CAP_ANY_MAG;
  return CV_OK;
}

// Derives the native layout from a request for the whole image, so m_props must already be
// complete. DecodeBands later measures each request against this layout.
void CVDtImageStageBase::initNativeLayout() {
  CVvDecodeBufConfig request;
  request.initWholeImage(m_props, false);
  m_native = request.layout;
}

// Copies the whole record out, so the caller's structure must have room for a full CVvRasterProps.
HRESULT CVDtImageStageBase::GetRasterProps(CVvRasterProps* props) {
  if (props == nullptr) return E_INVALIDARG;
  if (!m_initialized) return E_FAIL;
  std::memcpy(props, &m_props, sizeof m_props);
  return S_OK;
}

HRESULT CVDtImageStageBase::GetDimsAtMag(double mag, uint32_t* width, uint32_t* height) {
  if (width == nullptr || height == nullptr) return E_INVALIDARG;
  if (!m_initialized || m_stage == nullptr) return E_FAIL;
  return statusToHResult(m_stage->getDimsAtMag(mag, *width, *height));
}

// ---------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------

HRESULT CVDtImageStageBase::Decode(CVvDecodeBufConfig* config, int32_t quality, CVvDecodeProgress* reserved) {
  // The scene is copied before decoding, so the log shows the request as it came in even if
  // checking changes it. A null config logs as all zeros and is then refused by DecodeBands.
  const CVvSceneRecord scene = config ? config->getScene() : CVvSceneRecord{0, 0, 0, 0, 0};
  HRESULT hr;
  try {
    hr = DecodeBands(config, quality, nullptr, reserved);
  } catch (...) {
    // Catching everything keeps C++ exceptions from crossing the interface, where callers expect
    // only an HRESULT.
    logger().log(CV_LOG_ALERT, kDecodeException, scene.x, scene.y, scene.width, scene.height, scene.mag,
                 getURL().c_str());
    return E_FAIL;
  }
  if (FAILED(hr))
    logger().logResult(hr, kDecodeText, scene.x, scene.y, scene.width, scene.height, scene.mag, getURL().c_str());
  else
    logger().log(CV_LOG_DEBUG, kDecodeText, scene.x, scene.y, scene.width, scene.height, scene.mag,
                 getURL().c_str());
  return hr;
}

HRESULT CVDtImageStageBase::DecodeBands(CVvDecodeBufConfig* config, int32_t quality, const uint16_t* bandMap,
                                        CVvDecodeProgress* reserved) {
  if (config == nullptr) return E_INVALIDARG;
  if (!m_initialized || m_stage == nullptr) return E_FAIL;
  // Quality 0 only asks whether the request can be served: it goes through check, and
  // decodeWithBandMap then returns S_OK without reading a pixel. Other values go through validate
  // first.
  if (quality != 0) {
    HRESULT hr = validate(config, m_native, m_props);
    if (FAILED(hr)) return hr;
  } else if (config->check(m_native, m_props, logger()) != 0) {
    return CVV_E_INCOMPATIBLE_REQUEST;  // the request, when unallocated, now names what is served
  }
  if (reserved != nullptr) reserved->start();
  // Progress runs over the full span from 0 to 1, and the last argument is the value stored in
  // config->decoded on success.
  HRESULT hr = decodeWithBandMap(m_stage, sceneOf(*config), config, quality, bandMap, reserved, 0.0, 1.0, 1);
  // Sent after a failed decode too, so that each start is matched by an end once decodeWithBandMap
  // has returned.
  if (reserved != nullptr) reserved->end(1);
  return hr;
}

// The status itself reaches only the log; the caller gets E_FAIL whatever it was. A CV_OK passed
// in is logged as CV_FAILURE, so that a failure never reads as a success.
HRESULT CVDtImageStageBase::logFailure(CV_STATUS status, const char* what) {
  // Only a filter that cannot be created answers E_OUTOFMEMORY; whatever
  // fails after that is E_FAIL.
  logger().logStatus(status != CV_OK ? status : CV_FAILURE, what, getURL().c_str());
  return E_FAIL;
}

HRESULT CVDtImageStageBase::decodeWithBandMap(CVIImageStage* stage, const CVIScene& scene,
                                              CVvDecodeBufConfig* config, int32_t quality, const uint16_t* bandMap,
                                              CVvDecodeProgress* progress, double progressFrom, double progressTo,
                                              int32_t doneValue) {
  // Comes before the null checks, so a request without pixels succeeds even without a stage.
  if (quality < 1) return S_OK;
  if (stage == nullptr || config == nullptr) return E_FAIL;
  try {
    // Holds at most the band selection. chainDecode builds a second chain on top of this one and
    // tears it down before returning, so the filters come off from the outside in.
    Chain chain(stage);
    const int32_t cs = config->layout.colorSpace;
    const bool gray = cs == engineColorSpaceCode(CVvColorSpace::Grayscale);
    const bool rgb = cs == engineColorSpaceCode(CVvColorSpace::RGB);
    const bool multi = cs == engineColorSpaceCode(CVvColorSpace::Multispectral);
    const CVIColorSpace stageCs = stage->getColorSpace();
    // A multispectral request of a multispectral image takes its listed bands
    // too (two, four, ... of them), not the image's first ones.
    if (bandMap != nullptr && ((gray && stage->getNumBands() > 1) ||
                               (rgb && (stageCs == CVIColorSpace::Multispectral || stageCs == CVIColorSpace::RGB)) ||
                               (multi && stageCs == CVIColorSpace::Multispectral))) {
      // The map is read at sample positions (the order of the samples in
      // the caller's buffer), never at the byte offsets of the sample map,
      // which run far past it for wider samples and other orders.
      uint16_t ranks[CVV_MAX_SAMPLES];
      // Ranks say at which place in the caller's buffer each sample lies, which makes bandMap a
      // list in buffer order. With ranks {2, 1, 0} and a bandMap of {4, 2, 1}, bands becomes {1,
      // 2, 4}; the export then puts sample 2 in the first place, which therefore shows band 4, the
      // first one listed.
      if (!config->layout.getSampleRanks(ranks)) return logFailure(CV_IMG_INVALID_ARGUMENT, kBandSelectFailed);
      std::vector<uint16_t> bands((size_t)config->layout.sampleCount());
      for (size_t i = 0; i < bands.size(); ++i) bands[i] = bandMap[ranks[i]];
      CVIBandSelectFilter* select = CVIBandSelectFilter::create();
      if (select == nullptr) return E_OUTOFMEMORY;
      chain.push(select);
      // The selected bands are labelled with the requested colour space, so three bands picked
      // from a multispectral image for an RGB request go on as RGB.
      CV_STATUS s = select->initialize(stage, bands.data(), (uint16_t)bands.size(),
                                       toImageColorSpace(static_cast<CVvColorSpace>(cs)));
      if (s != CV_OK) return logFailure(s, kBandSelectFailed);
    }
    // chainDecode works on a copy. The caller's request is marked decoded only after success, so
    // after a failed decode its decoded and state fields are not touched here.
    CVvDecodeBufConfig copy(*config);
    HRESULT hr = chainDecode(chain.head(), scene, copy, progress, progressFrom, progressTo);
    if (FAILED(hr)) return hr;
    config->decoded = (uint8_t)doneValue;
    config->state = CVV_STATE_DECODED;
    return hr;
  } catch (const CVUtilException& e) {
    // Tells lack of memory apart from other failures, so a caller can retry with a smaller scene.
    return e.getStatus() == CV_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CVDtImageStageBase::chainDecode(CVIImageStage* stage, const CVIScene& scene, CVvDecodeBufConfig& config,
                                        CVvDecodeProgress* progress, double progressFrom, double progressTo) {
  // Held from the first filter to the export, because a stage keeps its read state between
  // readBegin and readEnd and two interleaved decodes would disturb each other. Pixel queries come
  // through here as well, so they wait for a running decode.
  CVMutexLock lock(m_mutex);
  try {
    return chainDecodeLocked(stage, scene, config, progress, progressFrom, progressTo);
  } catch (const CVUtilException& e) {
    return e.getStatus() == CV_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CVDtImageStageBase::chainDecodeLocked(CVIImageStage* stage, const CVIScene& sceneIn,
                                              CVvDecodeBufConfig& config, CVvDecodeProgress* progress,
                                              double progressFrom, double progressTo) {
  // 1. What the caller's buffer holds.
  CVIPixel* targetPtr = nullptr;
  if (pixelPropsOf(config, targetPtr) != CV_OK) return E_FAIL;
  // Copied to a local and the original deleted at once, so that the many early returns below have
  // nothing to free.
  const CVIPixel target(*targetPtr);
  delete targetPtr;
  const CVIColorSpace targetCs = target.getColorSpace();
  const uint16_t targetBands = target.getNumBands();
  const CVIDataType targetType = target.getDataType();

  // The buffer layout is checked before any pixel is read.
  const int32_t order = config.layout.order;
  if (order == engineOrderCode(CVvOrder::Band) && config.layout.sampleCount() > 1) {
    // Band order needs planes at equal distances. Offsets {0, 100, 200} pass, {0, 100, 250} fail
    // because 150 differs from 100. The signed 64-bit difference lets a descending map such as
    // {200, 100, 0} pass with a step of -100.
    const int64_t step = (int64_t)config.layout.sampleMap[1] - config.layout.sampleMap[0];
    for (int i = 2; i < config.layout.sampleCount(); ++i)
      if ((int64_t)config.layout.sampleMap[i] - config.layout.sampleMap[i - 1] != step) {
        logger().log(CV_LOG_ERROR, "%s", kInconsistentMap);
        return E_FAIL;
      }
  } else if (order != engineOrderCode(CVvOrder::Pixel) && order != engineOrderCode(CVvOrder::Line) &&
             order != engineOrderCode(CVvOrder::Band)) {
    return E_FAIL;
  }

  Chain chain(stage);
  // 2. Sample type and range.
  CVIImageStage* head = chain.head();
  // A matching type is not enough: 16-bit samples that use only 0 to 4095 still need the filter
  // for a 16-bit request, because their range is not the full one.
  if (head->getDataType() != targetType || !head->isFullDynamicRange()) {
    // The first sample's limits are applied to all bands, so the bands keep their brightness
    // relative to each other.
    const double lo = CVIDynamicRangeFilter::firstSampleValue(head->getMinDynamicRange());
    const double hi = CVIDynamicRangeFilter::firstSampleValue(head->getMaxDynamicRange());
    CVIDynamicRangeFilter* filter = CVIDynamicRangeFilter::create();
    if (filter == nullptr) return E_OUTOFMEMORY;
    chain.push(filter);
    // head still names the stage before the push. Passing chain.head() here would make the filter
    // its own input; the same holds for the filters added below.
    CV_STATUS s = filter->initialize(head, lo, hi, targetType);
    if (s != CV_OK) return logFailure(s, kDynamicRangeFailed);
  }
  // 3. Multispectral bands to the caller's sample count, the last band
  // repeated where there are fewer.
  head = chain.head();
  // Reached with a multispectral head only, so bands already chosen through a band map for gray or
  // RGB are not selected a second time.
  if (head->getColorSpace() == CVIColorSpace::Multispectral) {
    const uint16_t have = head->getNumBands();
    // Without this check have - 1 would wrap around to 65535 and select a band that does not
    // exist.
    if (have == 0) return logFailure(CV_FILTER_ILLEGAL_BAND, kBandSelectFailed);
    std::vector<uint16_t> bands(targetBands);
    // Two bands asked for as three give {0, 1, 1}; five asked for as three give {0, 1, 2}.
    for (uint16_t i = 0; i < targetBands; ++i) bands[i] = std::min<uint16_t>(i, (uint16_t)(have - 1));
    CVIBandSelectFilter* filter = CVIBandSelectFilter::create();
    if (filter == nullptr) return E_OUTOFMEMORY;
    chain.push(filter);
    CV_STATUS s = filter->initialize(head, bands.data(), targetBands, targetCs);
    if (s != CV_OK) return logFailure(s, kBandSelectFailed);
  }
  // 4. Colour space.
  head = chain.head();
  if (head->getColorSpace() != targetCs) {
    CVIColorTransformer* filter = CVIColorTransformer::create();
    if (filter == nullptr) return E_OUTOFMEMORY;
    chain.push(filter);
    CV_STATUS s = filter->initialize(head, targetCs, targetBands);
    if (s != CV_OK) return logFailure(s, kColorFailed);
  }
  // 5. Sample order: nothing to reorder here. The export below puts band b
  // at the request's own offset for sample b, so a reversed or any other
  // sample map is honoured without a filter (reordering as well would swap
  // the samples twice).

  // 6. A scene that reaches beyond the image: the image is embedded in a
  // canvas of the scene's size, filled with its background.
  head = chain.head();
  CVIScene scene = sceneIn;
  const double mag = scene.getMagnification();
  uint32_t dimsW = 0, dimsH = 0;
  // Scene coordinates are pixels at the requested magnification, so the image size has to be taken
  // at that magnification before the two are compared.
  CV_STATUS s = head->getDimsAtMag(mag, dimsW, dimsH);
  if (s != CV_OK) return logFailure(s, kReadFailed);
  if (scene.getUpperLeftX() < 0 || scene.getUpperLeftY() < 0 || scene.getLowerRightX() > dimsW ||
      scene.getLowerRightY() > dimsH) {
    // The canvas is measured at magnification 1, hence the divisions by mag. A 100 by 100 scene at
    // 0.5 with its corner at (-10, -20) gets a 200 by 200 canvas with the image placed at (20,
    // 40).
    const double canvasW = std::ceil(scene.getWidth() / mag), canvasH = std::ceil(scene.getHeight() / mag);
    // The negated test also turns away NaN and infinite sizes, such as those from a zero
    // magnification, before the casts to 32 bits, which would be undefined for them.
    if (!(canvasW >= 0 && canvasW <= 4294967295.0 && canvasH >= 0 && canvasH <= 4294967295.0))
      return logFailure(CV_IMG_SCENE_TOO_LARGE, kEmbeddedFailed);
    const CVIPixel background = head->getBackgroundPixel() ? *head->getBackgroundPixel()
                                                           : zeroPixel(head->getPixelProps());
    CVIEmbeddedImage* filter = CVIEmbeddedImage::create();
    if (filter == nullptr) return E_OUTOFMEMORY;
    chain.push(filter);
    s = filter->initialize(head, (uint32_t)canvasW, (uint32_t)canvasH, -scene.getUpperLeftX() / mag,
                           -scene.getUpperLeftY() / mag, &background, head->getNoDataPixel());
    if (s == CV_OK) s = filter->setFillBackground(true);
    if (s != CV_OK) return logFailure(s, kEmbeddedFailed);
    // The canvas begins where the scene began, so from here on the scene starts at the origin.
    // Keeping the old corner would shift the image twice.
    scene = CVIScene(0.0, 0.0, scene.getWidth(), scene.getHeight(), mag);
  }

  // 7. Read strip by strip.
  head = chain.head();
  const int32_t cols = scene.getNumCols(), rows = scene.getNumRows();
  if (cols <= 0 || rows <= 0) return logFailure(CV_IMG_EMPTY_SCENE, kReadFailed);
  // The size is checked before the buffer is built, so an oversized scene ends with a status and
  // not with a huge allocation.
  if ((s = CVISceneBuffer::checkSize(head->getPixelProps(), (uint32_t)cols, (uint32_t)rows)) != CV_OK)
    return logFailure(s, kReadFailed);
  CVISceneBuffer buffer(head->getPixelProps(), (uint32_t)cols, (uint32_t)rows);
  if ((s = head->setStripHeight(kStripHeight)) != CV_OK) return logFailure(s, kReadFailed);
  // readBegin runs only with an accepted buffer. If either step fails the method returns without
  // readEnd, which belongs to a read that has begun.
  if ((s = head->checkBuffer(scene, buffer)) == CV_OK) s = head->readBegin(scene);
  if (s != CV_OK) return logFailure(s, kReadFailed);
  const int32_t strips = head->getNumStrips();
  for (int32_t i = 0; i < strips && s == CV_OK; ++i) {
    // With four strips from 0 to 1 this reports 0, 0.25, 0.5 and 0.75; the end value follows only
    // after a successful read.
    if (progress != nullptr) progress->progress(progressFrom + (progressTo - progressFrom) * i / strips);
    const CVIScene strip = head->getStripScene(i);
    // Turns the strip's position into a buffer row. For a scene starting at 10.4, a strip at 522.4
    // lands on row 512; rounding absorbs small floating-point errors that a plain cast would turn
    // into a row too few.
    const double offset = std::floor(strip.getUpperLeftY() - scene.getUpperLeftY() + 0.5);
    if (!(offset >= 0.0) || strip.getNumCols() <= 0 || strip.getNumRows() <= 0) {
      s = CV_IMG_SCENE_TOO_LARGE;
      break;
    }
    // A view into the big buffer, so the strip lands directly in its rows without a further copy.
    CVISceneBuffer window(buffer, 0, (uint32_t)offset, (uint32_t)strip.getNumCols(), (uint32_t)strip.getNumRows());
    s = window.getNumPixels() == 0 ? CV_IMG_SCENE_TOO_LARGE : head->readStrip(window, strip);
  }
  // Reached after a failed strip as well, since the read has begun and must be closed. The first
  // error wins over the status of readEnd.
  const CV_STATUS ended = head->readEnd();
  if (s == CV_OK) s = ended;
  if (s != CV_OK) return logFailure(s, kReadFailed);
  if (progress != nullptr) progress->progress(progressTo);

  // 8. Into the caller's buffer, in its order, sample map and row bytes.
  const uint32_t outCols = (uint32_t)std::min<int64_t>(cols, wholePixels(config.width));
  const uint32_t outRows = (uint32_t)std::min<int64_t>(rows, wholePixels(config.height));
  CVISceneBuffer out(buffer, 0, 0, outCols, outRows);
  if (exportToDecodeBuf(out, config) != CV_OK) return E_FAIL;
  return S_OK;
}

// Turns one pixel into a one-by-one raw image and decodes that, so it gets the same type, band,
// colour and layout conversion as the image's own pixels.
HRESULT CVDtImageStageBase::pixelDecode(const CVIPixel& pixel, CVvDecodeBufConfig& config) {
  CVIODynamicMemStream* stream = new (std::nothrow) CVIODynamicMemStream();
  if (stream == nullptr) return E_OUTOFMEMORY;
  CVIRawImageReader* reader = CVIRawImageReader::create();
  if (reader == nullptr) {
    delete stream;
    return E_OUTOFMEMORY;
  }
  reader->setOwnsStream(true);  // from here the reader deletes the stream
  CV_STATUS s = stream->initialize(64, 2.0f);
  if (s == CV_OK) s = stream->open();
  // Samples are written one after another in band order without padding, which is the whole
  // content of a one-pixel image. A short write ends the loop with the stream's error.
  for (uint16_t b = 0; s == CV_OK && b < pixel.getNumBands(); ++b) {
    const CVISample& sample = pixel.getSample(b);
    const uint32_t n = (uint32_t)sample.getBytesPerSample();
    if (stream->write(static_cast<const uint8_t*>(sample.getValueAddr()), n) != n) s = stream->getLastError();
  }
  // Writing left the position behind the last sample, so it goes back to the start for the reader.
  if (s == CV_OK) s = stream->seek(0, CVIO_SEEK_SET);
  if (s == CV_OK) s = reader->initialize(stream, pixel, 1, 1, false);
  else delete stream;
  // The pixel goes through the same range mapping as the image's pixels.
  if (s == CV_OK && m_stage != nullptr &&
      m_stage->getPixelProps().checkCompatible(pixel) == CV_OK)
    s = reader->setDynamicRange(m_stage->getMinDynamicRange(), m_stage->getMaxDynamicRange());
  if (s != CV_OK) {
    reader->release();
    return statusToHResult(s);
  }
  CVvDecodeBufConfig copy(config);
  // The scene covers exactly the single pixel at magnification 1, so no canvas is needed. Only the
  // copy is passed on, and the caller's request is not marked as decoded.
  HRESULT hr = chainDecode(reader, CVIScene(0.0, 0.0, 1.0, 1.0, 1.0), copy, nullptr, 0.0, 1.0);
  reader->release();
  return hr;
}

// present says whether the image has such a pixel, not whether its decode worked: it stays 1 when
// the decode fails, so callers need the result as well. An image without the pixel answers S_OK
// with present 0 and leaves config alone.
HRESULT CVDtImageStageBase::pixelQuery(const CVIPixel* pixel, int32_t* present, CVvDecodeBufConfig* config) {
  if (present == nullptr || config == nullptr) return E_INVALIDARG;
  if (!m_initialized || m_stage == nullptr) return E_FAIL;
  if (pixel == nullptr) {
    *present = 0;
    return S_OK;
  }
  *present = 1;
  try {
    return pixelDecode(*pixel, *config);
  } catch (const CVUtilException& e) {
    return e.getStatus() == CV_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CVDtImageStageBase::GetBackgroundPixel(int32_t* present, CVvDecodeBufConfig* config) {
  // A missing stage passes null here, and pixelQuery then answers E_FAIL, not "no such pixel",
  // because it tests the stage before the pixel.
  return pixelQuery(m_stage ? m_stage->getBackgroundPixel() : nullptr, present, config);
}

HRESULT CVDtImageStageBase::GetNoDataPixel(int32_t* present, CVvDecodeBufConfig* config) {
  return pixelQuery(m_stage ? m_stage->getNoDataPixel() : nullptr, present, config);
}

// ---------------------------------------------------------------------------
// Georeferencing
// ---------------------------------------------------------------------------

HRESULT CVDtImageStageBase::GetSpatialDomain(CVvSpatialDomain* domain) {
  if (domain == nullptr) return E_INVALIDARG;
  if (!m_initialized) return E_FAIL;
  HRESULT hr = E_FAIL;
  // The data source has the first word; the stage's own coordinates are used only when the source
  // is absent, lacks the interface or fails.
  if (ICVDataSourceBase* source = dataSource()) {
    ICVGeoSpatialInfo* info = nullptr;
    hr = source->QueryInterface(IID_ICVGeoSpatialInfo, reinterpret_cast<void**>(&info));
    if (SUCCEEDED(hr) && info != nullptr) {
      hr = info->GetSpatialDomain(domain);
      info->Release();
      if (SUCCEEDED(hr)) return hr;
    }
  }
  if (m_stage == nullptr) return hr;
  // Implicit coordinates were not given by the image, so they are not reported as a position.
  if (m_stage->isGeoCoordImplicit()) return E_FAIL;
  const CVIGeoCoord& geo = m_stage->getGeoCoord();
  domain->upperLeftX = geo.getX();
  domain->upperLeftY = geo.getY();
  domain->resolutionX = geo.getXResolution();
  domain->resolutionY = geo.getYResolution();
  return S_OK;
}

// Asks the data source first, as GetSpatialDomain does, but works before initialization on that
// path; only the fallback to the stage needs the object initialized. If the fallback has no WKT
// either, the source's result is returned.
HRESULT CVDtImageStageBase::GetSpatialReference(ICVGeoSpatialReference** reference) {
  if (reference == nullptr) return E_INVALIDARG;
  *reference = nullptr;
  HRESULT hr = E_FAIL;
  if (ICVDataSourceBase* source = dataSource()) {
    ICVGeoSpatialInfo* info = nullptr;
    hr = source->QueryInterface(IID_ICVGeoSpatialInfo, reinterpret_cast<void**>(&info));
    if (SUCCEEDED(hr) && info != nullptr) {
      hr = info->GetSpatialReference(reference);
      info->Release();
      if (SUCCEEDED(hr)) return hr;
      *reference = nullptr;
    }
  }
  if (m_initialized && m_stage != nullptr && !m_stage->isGeoCoordImplicit()) {
    const char* wkt = m_stage->getGeoCoord().getWKT();
    if (wkt != nullptr) return CVvGeoSpatialRefInst::create(nullptr, wkt, reference);
  }
  return hr;
}

// ---------------------------------------------------------------------------
// Metadata records
// ---------------------------------------------------------------------------

const CVIMetadataRecord* CVDtImageStageBase::currentRecord() const {
  // Null when the cursor stands past the last record. Callers must have checked m_stage, which is
  // used here without a test.
  const CVIMetadataRecord* record = nullptr;
  if (m_stage->getMetadata().getRecordByIndex(m_metadataCursor, record) != CV_OK) return nullptr;
  return record;
}

HRESULT CVDtImageStageBase::GetMetadataCount(uint32_t* count) {
  if (!m_initialized || m_stage == nullptr) return E_FAIL;
  if (count == nullptr) return E_INVALIDARG;
  *count = m_stage->getMetadata().getRecordCount();
  return S_OK;
}

HRESULT CVDtImageStageBase::ResetMetadataCursor() {
  if (!m_initialized || m_stage == nullptr) return E_FAIL;
  m_metadataCursor = 0;
  return S_OK;
}

// The cursor stops at the record count. With three records it moves to 1 and 2 with S_OK, then to
// 3 with E_FAIL, and stays there until ResetMetadataCursor or a successful FindMetadata. To visit
// all records, reset, read, and repeat while this succeeds.
HRESULT CVDtImageStageBase::NextMetadata() {
  if (!m_initialized || m_stage == nullptr) return E_FAIL;
  const uint32_t count = m_stage->getMetadata().getRecordCount();
  if (m_metadataCursor < count) ++m_metadataCursor;
  return m_metadataCursor < count ? S_OK : E_FAIL;
}

// Searches from record 0 whatever the cursor's position, so among records of equal name only the
// first is ever found. The comparison is case-sensitive, and a failed search leaves the cursor
// where it was.
HRESULT CVDtImageStageBase::FindMetadata(const char* name) {
  if (!m_initialized || m_stage == nullptr) return E_FAIL;
  if (name == nullptr) return E_INVALIDARG;
  const CVIMetadataDatabase& db = m_stage->getMetadata();
  for (uint32_t i = 0; i < db.getRecordCount(); ++i) {
    const CVIMetadataRecord* record = nullptr;
    if (db.getRecordByIndex(i, record) == CV_OK && std::strcmp(record->getTagName(), name) == 0) {
      m_metadataCursor = i;
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT CVDtImageStageBase::GetMetadataInfo(const char** name, uint32_t* nameLength, uint32_t* firstDim,
                                            uint32_t* secondDim, int32_t* type) {
  if (!m_initialized || m_stage == nullptr) return E_FAIL;
  if (name == nullptr || nameLength == nullptr || firstDim == nullptr || secondDim == nullptr || type == nullptr)
    return E_INVALIDARG;
  // The name handed out below points into this record and is not a copy; its length counts the
  // terminating zero, so "Make" gives 5.
  const CVIMetadataRecord* record = currentRecord();
  if (record == nullptr) return E_FAIL;
  uint32_t dims = 0;
  const uint32_t* sizes = nullptr;
  record->getArrayData(dims, sizes);
  // Dimensions past the second fold into it, so that the two indices still
  // address every element and nothing beyond.
  uint64_t second = 1;
  // Sizes {4, 3, 2} are reported as 4 by 6. The product is built in 64 bits and capped on output;
  // a record with one dimension or none reports 1 here.
  for (uint32_t d = 1; d < dims; ++d) second *= sizes[d];
  *name = record->getTagName();
  *nameLength = (uint32_t)std::strlen(record->getTagName()) + 1;
  *firstDim = dims > 0 ? sizes[0] : 1;
  *secondDim = (uint32_t)std::min<uint64_t>(second, UINT32_MAX);
  const CVIClassicalType t = classicalTypeFromMetadataType(record->getDataType());
  *type = t == CVIClassicalType::Invalid ? kClassicalOther : (int32_t)classicalTypeCode(t);
  return S_OK;
}

// The second index comes before the first in the parameter list. Both count from 0 and refer to
// the dimensions reported by GetMetadataInfo for the record under the cursor.
HRESULT CVDtImageStageBase::GetMetadataElement(CVvMetadataValue* value, uint32_t second, uint32_t first) {
  if (!m_initialized || m_stage == nullptr) return E_FAIL;
  if (value == nullptr) return E_INVALIDARG;
  const CVIMetadataRecord* record = currentRecord();
  if (record == nullptr) return E_FAIL;
  uint32_t dims = 0;
  const uint32_t* sizes = nullptr;
  const uint8_t* data = static_cast<const uint8_t*>(record->getArrayData(dims, sizes));
  const uint64_t firstDim = dims > 0 ? sizes[0] : 1;
  const uint64_t count = record->getElementCount();
  if (first >= firstDim || firstDim == 0) return E_INVALIDARG;
  // The first dimension varies fastest. For sizes {4, 3, 2}, first 1 and second 5 give 1 + 5 * 4 =
  // 21, within the 24 elements. Widening to 64 bits keeps the product from wrapping before the
  // bound check.
  const uint64_t index = (uint64_t)first + (uint64_t)second * firstDim;
  if (index >= count) return E_INVALIDARG;
  const CVIClassicalType t = classicalTypeFromMetadataType(record->getDataType());
  if (t == CVIClassicalType::Invalid || data == nullptr) {
    value->type = kClassicalOther;
    return E_FAIL;
  }
  // Clears the whole value, so that the bytes beyond a short element read as zero.
  std::memset(value, 0, sizeof *value);
  value->type = (int32_t)classicalTypeCode(t);
  if (t == CVIClassicalType::Ascii) {
    // Text records hold pointers to strings, and only the first string is served. The caller
    // receives that pointer, not a copy of the characters.
    if (index != 0) return E_FAIL;
    value->value.text = static_cast<const char* const*>(static_cast<const void*>(data))[0];
    return S_OK;
  }
  const uint32_t size = metadataElementSize(record->getDataType());
  // An element must fit into the value's byte area, or the copy below would write past it. On this
  // failure the type is already set and the value is zero.
  if (size == 0 || size > sizeof value->value.bytes) return E_FAIL;
  std::memcpy(value->value.bytes, data + index * size, size);
  return S_OK;
}

HRESULT CVDtImageStageBase::GetMetadataVectorElement(CVvMetadataValue* value, uint32_t index) {
  // The index goes in as the first dimension with the second at 0, so only the first row of a
  // record with more dimensions can be reached this way.
  return GetMetadataElement(value, 0, index);
}

HRESULT CVDtImageStageBase::GetMetadataScalar(CVvMetadataValue* value) { return GetMetadataElement(value, 0, 0); }

}  // namespace Corvane
