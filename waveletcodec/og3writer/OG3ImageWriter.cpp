/*
 * Writes a scene of an image stage as an OG3 file by preparing the source and driving an
 * OG3EncoderTool. OG3WriterParams derives defaults from the source, the setters keep the caller's
 * choices, and write scales and crops the stage, builds the metadata, passes every parameter to
 * the tool and encodes. Several values are judged only in write, where a refusal by the tool
 * becomes a status naming the parameter. The tool's setters depend on each other, so their order
 * in write matters.
 */
#include "waveletcodec/og3writer/OG3ImageWriter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "foundation/support/CVLogger.h"
#include "foundation/support/CVUtils.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/filters/CVICropFilter.h"
#include "imagepipeline/filters/CVIMultiResFilter.h"
#include "imagepipeline/readers/CVIMetadataClassical.h"
#include "waveletcodec/og3writer/OG3EncoderTool.h"

namespace Corvane {

// The description is not consulted: the block is the whole database in its classical form,
// produced when the tool asks for it.
CV_STATUS MetadataAdder::write(const OG3MetadataDesc&, CVIOStreamInf& stream) {
  CVIMetadataClassicalWriter w(m_database, &stream, false);
  return w.write();
}

OG3WriterParams::OG3WriterParams(const CVIImage* source) {
  if (!source) return;
  const uint32_t w = source->getWidth(), h = source->getHeight();
  const uint32_t M = std::max(w, h), m = std::min(w, h);
  // A source of 1000 x 40 gets 128 here and 64 as its block size; one of 50 x 20 gets 50 for both.
  blockSizeUnclamped = (uint16_t)std::min<uint32_t>(M, 128);
  blockSize = blockSizeCopy = std::min<uint16_t>(blockSizeUnclamped, 64);
  defaultLevels = (uint8_t)og3DefaultLevelCount(w, h);
  levels = defaultLevels;
  // ceil(log2(m)) - 2, at least 0.
  uint32_t bits = 0;
  while (bits < 32 && (1ull << bits) < m) ++bits;
  maxLevels = (uint8_t)(bits > 2 ? bits - 2 : 0);
  // write compares the output range with this source range to decide whether the metadata must
  // record a changed one.
  og3SourceDynamicRange(*source, sourceMin, sourceMax);
  outputMin = sourceMin;
  outputMax = sourceMax;
}

OG3ImageWriter::OG3ImageWriter(CVIImageStage* source)
    : CVIGeoFileImageWriter(source, true), OG3WriterParams(source) {}

OG3ImageWriter::~OG3ImageWriter() {
  m_metadataAdder.reset();
  m_key.reset();
}

CV_STATUS OG3ImageWriter::initialize() {
  CV_STATUS st = CVIGeoFileImageWriter::initialize();
  if (st) return st;
  const CVIImageStage* src = getSource();
  switch (src->getDataType()) {
    case CVIDataType::Uint8:
    case CVIDataType::Sint8:
    case CVIDataType::Uint16:
    case CVIDataType::Sint16: break;
    default: return CV_OG3W_UNSUPPORTED_DATATYPE;
  }
  uint32_t a, b, c;
  // Only the answer matters here; the three codes are discarded.
  if (!og3ColorCodes(src->getColorSpace(), a, b, c)) return CV_OG3W_UNSUPPORTED_COLORSPACE;
  return CV_OK;
}

CV_STATUS OG3ImageWriter::setStripHeight(int32_t height) {
  // The encoder's copy is stored unchecked. An odd or non-positive height comes to light in write,
  // as CV_OG3W_INVALID_STRIP_HEIGHT.
  m_encoderStripHeight = height;
  return CVIGeoFileImageWriter::setStripHeight(height);
}

int64_t OG3ImageWriter::getRawSize(const CVIScene& scene) const {
  // A target size, when set, serves as the estimate; otherwise half the base class's figure is
  // assumed.
  if (targetFileSize > 0) return targetFileSize;
  return CVIGeoFileImageWriter::getRawSize(scene) / 2;
}

void OG3ImageWriter::setPassword(const char* password) {
  // A null or empty password removes the key, including one set through setKeyProvider, and write
  // then sets up no lock.
  if (!password || !*password) {
    m_key.reset();
    return;
  }
  CVSharedPtr<KeyProvider> p;
  p.reset(new KeyProviderPwdBuf(password));
  setKeyProvider(p);
}

void OG3ImageWriter::setKeyProvider(const CVSharedPtr<KeyProvider>& provider) {
  if (provider.isNull()) {
    m_key.reset();
    return;
  }
  m_key.reset(new Key());
  m_key->provider = provider;
}

namespace {

// Halves go up for negative values too: 2.5 gives 3 and -1.5 gives -1, where a plain cast after
// adding 0.5 would give 0 for the latter's neighbour -0.9 and for -1.4 alike.
int32_t roundPixel(double v) { return (int32_t)std::floor(v + 0.5); }

// Holds a pipeline object made by create(): the holder's reference replaces
// the creation's.
template <class T>
void adopt(CVIRefHolder<CVIImageStage>& holder, T* object) {
  // The holder must take its reference before the release, or the object could be destroyed in
  // between.
  holder = object;
  object->release();
}

}  // namespace

CV_STATUS OG3ImageWriter::write(const CVIScene& scene) {
  // Reset first, so that a writer used again does not report the previous run's results.
  m_warning = CV_OK;
  m_planeBytes = 0;
  CVIRefHolder<CVIImageStage> src(getSource());
  CV_STATUS st;

  const double mag = scene.getMagnification();
  if (mag != 1.0) {
    CVIMultiResFilter* f = CVIMultiResFilter::create();
    if (!f) return CV_OUT_OF_MEMORY;
    st = f->initialize(src.get(), mag, 1.0, 1.0);
    // Adopted before the status is checked, so the holder also frees a filter that failed to
    // initialise.
    adopt(src, f);
    if (st) return st;
  }
  // The scene's rectangle is in pixels of the scaled image, so scaling has to come before the
  // crop.
  const int32_t x = roundPixel(scene.getUpperLeftX()), y = roundPixel(scene.getUpperLeftY());
  const int32_t w = roundPixel(scene.getWidth()), h = roundPixel(scene.getHeight());
  if (w < 3 || h < 3) return CV_OG3W_IMAGE_TOO_SMALL;
  // A scene that covers the stage exactly needs no crop filter.
  if (x != 0 || y != 0 || (uint32_t)w != src->getWidth() || (uint32_t)h != src->getHeight()) {
    CVICropFilter* c = CVICropFilter::create();
    if (!c) return CV_OUT_OF_MEMORY;
    st = c->initialize(src.get(), x, y, (uint32_t)w, (uint32_t)h);
    adopt(src, c);
    if (st) return st;
  }
  if (src->getWidth() < 3 || src->getHeight() < 3) return CV_OG3W_IMAGE_TOO_SMALL;

  if ((st = writeBegin(scene)) != CV_OK) return st;

  // The metadata that goes into the file.
  try {
    // The changes below go into a database of this write's own, built from the metadata of the
    // scaled and cropped stage. Exceptions from the copy are turned into statuses here.
    m_metadata.reset(new CVIMetadataDatabase(src->getMetadata()));
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  CVIMetadataWriteAccessor acc(m_metadata.get());
  if ((st = acc.setImageProperties(*src.get())) != CV_OK) return st;
  if ((outputMin != sourceMin || outputMax != sourceMax) &&
      (st = acc.setDynamicRange(outputMin, outputMax)) != CV_OK)
    return st;
  // A scene takes precedence over a mask when both are set, here and again when the tool is
  // configured.
  if (aoiScene) {
    uint16_t index;
    if ((st = acc.addAOI(index, *aoiScene, CVI_AOI_METHOD_WEIGHT, aoiWeight, nullptr, 0, nullptr, nullptr,
                         nullptr)) != CV_OK)
      return st;
  } else if (aoiMask) {
    CVISpanMask mask;
    if ((st = aoiMask->getSceneMask(CVIScene(0, 0, src->getWidth(), src->getHeight(), 1.0), mask)) != CV_OK)
      return CV_OG3W_BAD_AOI_MASK;
    int32_t x0, y0, x1, y1;
    mask.getBounds(x0, y0, x1, y1);
    // An x0 of INT_MAX marks a mask without any pixels, which cannot serve as an area.
    if (x0 == INT_MAX) return CV_OG3W_BAD_AOI_MASK;
    uint16_t index;
    // The bounds are inclusive, hence the + 1: columns 10 to 19 are 10 wide. The metadata gets
    // just this bounding rectangle, while the tool later receives the mask itself.
    if ((st = acc.addAOI(index, CVIScene(x0, y0, x1 - x0 + 1, y1 - y0 + 1, 1.0), CVI_AOI_METHOD_WEIGHT, aoiWeight,
                         nullptr, 0, nullptr, nullptr, nullptr)) != CV_OK)
      return st;
  }
  m_metadata->sortByName();

  // src is declared earlier and so outlives the tool, which does not own its source.
  // buildDescription must come before the setters, which work on the record it makes.
  OG3EncoderTool tool(src.get(), getProgressDelegate(), getInterruptDelegate());
  if ((st = tool.buildDescription()) != CV_OK) return st;
  tool.requestGeoref();

  // The parameters, in order; each refusal names the parameter.
  if (m_tempStream && !tool.setTempStream(m_tempStream)) return CV_OG3W_INVALID_TEMP_STREAM;
  if (!tool.setStripHeight(m_encoderStripHeight)) return CV_OG3W_INVALID_STRIP_HEIGHT;
  if (!tool.setDynamicRange(outputMin, outputMax)) return CV_OG3W_INVALID_DYNAMIC_RANGE;
  // The level count was chosen for the original source; a scaled or cropped stage may allow fewer,
  // so it is capped rather than refused.
  const uint32_t levelCount =
      std::min<uint32_t>(levels, OG3ImageInfo::maxLevelCount(src->getWidth(), src->getHeight()));
  if (!tool.setLevels(levelCount)) return CV_OG3W_INVALID_LEVELS;
  // Must precede setTargetSize and setAreaTargetSize, which depend on the chunk words.
  if (!tool.setChunkWords(mseFlag)) return CV_OG3W_INVALID_MSE;
  if (!tool.setOptimizerType(twoPass ? 2 : 1)) return CV_OG3W_INVALID_OPTIMIZER;
  if (!tool.setFrequencyBalance(frequencyBalance)) return CV_OG3W_INVALID_FREQ_BALANCE;
  if (!tool.setWeight(weight)) return CV_OG3W_INVALID_WEIGHT;
  if (!tool.setKWeight(kWeight)) return CV_OG3W_INVALID_KWEIGHT;
  if (!tool.setSharpness(sharpness)) return CV_OG3W_INVALID_SHARPNESS;
  if (!tool.setTargetSize(targetFileSize)) return CV_OG3W_INVALID_TARGET_SIZE;
  // The block size is only ever lowered: against a record of 64, a request for 32 is applied and
  // one for 128 leaves 64.
  if (blockSize < tool.record().blockSize && !tool.setBlockSize(blockSize)) return CV_OG3W_INVALID_BLOCK_SIZE;
  // A negative removedLevels counts as none: 5 levels with 2 removed leave 3 for the area, with -1
  // they leave 5.
  const uint32_t areaLevels = tool.record().levels - (uint32_t)std::max<int32_t>(tool.record().removedLevels, 0);
  if (aoiScene) {
    const double amag = aoiScene->getMagnification();
    uint32_t dw = 0, dh = 0;
    // Written as !(amag > 0) so that a NaN is refused as well.
    if (!(amag > 0) || src->getMinMagnification() > amag || src->getDimsAtMag(amag, dw, dh) != CV_OK)
      return CV_OG3W_BAD_AOI_SCENE;
    const int32_t ax = roundPixel(aoiScene->getUpperLeftX()), ay = roundPixel(aoiScene->getUpperLeftY());
    const int32_t aw = roundPixel(aoiScene->getWidth()), ah = roundPixel(aoiScene->getHeight());
    // The rectangle must lie within the image as it measures at the area's own magnification. The
    // sums are 64-bit because two large int32 values could overflow.
    if (ax < 0 || ay < 0 || aw <= 0 || ah <= 0 || (int64_t)ax + aw > dw || (int64_t)ay + ah > dh)
      return CV_OG3W_BAD_AOI_SCENE;
    const int32_t level = nearestLevelOfMag(amag);
    if (level < 0) return CV_OG3W_BAD_AOI_SCENE;
    // OG3Rect takes inclusive corners: x = 100 with a width of 50 becomes 100 to 149.
    if (tool.setAreaOfInterest(OG3Rect{ax, ay, ax + aw - 1, ay + ah - 1}, (uint32_t)level, areaLevels, aoiWeight) !=
        CV_OK)
      return CV_OG3W_BAD_AOI_SCENE;
  } else if (aoiMask) {
    if (tool.setAreaMask(aoiMask.get(), areaLevels, aoiWeight) != CV_OK) return CV_OG3W_BAD_AOI_MASK;
  }
  // Comes after the area has been set, since the tool refuses an area target without one.
  if ((aoiScene || aoiMask) && !tool.setAreaTargetSize(aoiTargetSize)) return CV_OG3W_INVALID_TARGET_SIZE;
  if ((st = tool.setEncodeMask(encodeOffset, encodeMask.get())) != CV_OK) return st;

  if (m_key) {
    tool.setKeyProviderType(CV_KEY_PROVIDER_PASSWORD);
    // With a provider given here, the tool does not ask the process registry for one.
    tool.setKeyProvider(m_key->provider);
  }
  if (writeMetadata) {
    try {
      m_metadataAdder = std::make_shared<MetadataAdder>(m_metadata.get());
    } catch (...) {
      return CV_OUT_OF_MEMORY;
    }
    OG3MetadataDesc desc;
    desc.kind = OG3_METADATA_CLASSICAL;
    desc.index = 0;
    desc.imageId = 0;
    if ((st = tool.addMetadata(desc, m_metadataAdder)) != CV_OK) return st;
  }
  st = tool.encodeToStream(getOutputStream());
  // Read before the status is examined, so the count is also available after a failed encode.
  m_planeBytes = tool.planeBytes();
  // Without a key a security failure keeps its own status, as there is no password to blame.
  if (st == CV_OG3_SECURITY && m_key) return CV_OG3W_INVALID_PASSWORD;
  if (st) return st;
  // Lost rotation terms are a warning, not a failure: the file is still finished by writeEnd.
  if (tool.rotationDropped()) {
    m_warning = CV_OG3W_ROTATION_DROPPED;
    CVLogger(m_log).log(CV_LOG_WARNING, "OG3 writer: %s", og3WriterStatusText(CV_OG3W_ROTATION_DROPPED));
  }
  return writeEnd();
}

}  // namespace Corvane
