/*
 * Decodes scenes of one image, strip by strip, into the caller's pixel buffers. Initialising
 * publishes the image's pixel type, size, georeferencing, dynamic range and magnification limits;
 * beginning a scene then maps it to a level and a rectangle of the planeset and starts a wavelet
 * synthesis that pulls its rows from the decode cache. Strips must follow in order from the top,
 * and parts of the scene beyond the image are filled with a background. The file variant wraps the
 * begin and strip calls so that the stream is accessible while they run.
 */
#include "waveletcodec/og3/OG3DecoderTool.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVISceneBuffer.h"

namespace Corvane {

namespace {

// A pixel of props with every sample set to value (sample types uint8,
// sint8, uint16, sint16 only).
CV_STATUS rangePixel(const CVIPixel& props, int32_t value, std::unique_ptr<CVIPixel>& out) {
  try {
    out.reset(new CVIPixel(props));
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  for (uint16_t b = 0; b < props.getNumBands(); ++b) {
    CVISample& s = out->getSample(b);
    switch (props.getDataType()) {
      case CVIDataType::Uint8:
      // Signed types go through the unsigned setters. The cast keeps the bit pattern, so -128 is
      // passed as 0x80.
      case CVIDataType::Sint8: s.setValueUint8((uint8_t)value); break;
      case CVIDataType::Uint16:
      case CVIDataType::Sint16: s.setValueUint16((uint16_t)value); break;
      default: return CV_IMG_UNSUPPORTED_DATA_TYPE;
    }
  }
  return CV_OK;
}

// The level of a magnification; false when there is none.
bool levelOf(double mag, int8_t& n) {
  // Written as a negated comparison so that NaN is refused as well.
  if (!(mag > 0.0)) return false;
  // Rounds to the nearest power of two: 0.25 gives level 2, 0.3 gives floor(1.74 + 0.5) = 2, and
  // 2.0 gives level -1, an enlargement. The range check before the cast keeps infinities and
  // anything int8_t can't hold out of it.
  const double l = std::floor(-std::log2(mag) + 0.5);
  if (!(l >= -127.0 && l <= 127.0)) return false;
  n = (int8_t)l;
  return true;
}

// Rectangles that don't meet give one with x1 < x0 or y1 < y0, which isEmpty recognises. Bounds
// are inclusive, so x0 == x1 is one column wide.
OG3Rect intersect(const OG3Rect& a, const OG3Rect& b) {
  OG3Rect r;
  r.x0 = std::max(a.x0, b.x0);
  r.y0 = std::max(a.y0, b.y0);
  r.x1 = std::min(a.x1, b.x1);
  r.y1 = std::min(a.y1, b.y1);
  return r;
}

bool isEmpty(const OG3Rect& r) { return r.x1 < r.x0 || r.y1 < r.y0; }

}  // namespace

// ---------------------------------------------------------------------------
// OG3DecoderTool
// ---------------------------------------------------------------------------

OG3DecoderTool* OG3DecoderTool::create() { return new (std::nothrow) OG3DecoderTool(); }

OG3DecoderTool::~OG3DecoderTool() {}

// The plane source and the client are borrowed and must outlive the tool's use of them. Both are
// stored first because setupImageProperties reads the image through m_planes.
CV_STATUS OG3DecoderTool::init(OG3PlaneSource* planes, OG3PlaneStoreClient* client) {
  if (planes == nullptr || client == nullptr || planes->store() == nullptr) return CV_UTIL_NULL_POINTER;
  m_planes = planes;
  m_client = client;
  CV_STATUS st = initFromImage(nullptr);
  if (st != CV_OK) return st;
  if ((st = setupImageProperties()) != CV_OK) return st;
  const OG3ImageInfo& info = planes->planeInfo();
  // The region is the part of the planeset that this image shows, and m_removed counts the finest
  // levels an extract leaves out. m_levels stays the planeset's full count, so it is compared with
  // m_fullLevel and not with m_level.
  m_extract = info.region;
  m_removed = info.extract ? info.removedLevels : 0;
  m_levels = info.levels;
  return CV_OK;
}

// Fills in what the base tool reports to its callers. Colour space, sample type and band count are
// checked before the pixel description is built from them, and the first failing setter ends the
// setup with its status.
CV_STATUS OG3DecoderTool::setupImageProperties() {
  const OG3ImageSource& image = m_planes->imageSource();
  const OG3ImageInfo& info = m_planes->planeInfo();
  const CVIColorSpace cs = colorSpaceFromColorModel(info.colorModel);
  if (cs == CVIColorSpace::Invalid) return CV_IMG_UNSUPPORTED_COLOR_SPACE;
  const CVIDataType type = dataTypeFromSampleType(info.sampleType);
  switch (type) {
    case CVIDataType::Uint8:
    case CVIDataType::Sint8:
    case CVIDataType::Uint16:
    case CVIDataType::Sint16: break;
    default: return CV_IMG_UNSUPPORTED_DATA_TYPE;  // the synthesis writes 8 and 16 bits only
  }
  CV_STATUS st = CVIPixel::checkSampleCount(cs, info.bands);
  if (st != CV_OK) return st;
  try {
    const CVIPixel props(cs, info.bands, type);
    if ((st = setPixelProps(props)) != CV_OK) return st;
    if ((st = setDimensions((uint32_t)image.width(), (uint32_t)image.height())) != CV_OK) return st;
    if (image.hasProperties()) {
      const OG3GeoPixelRecord& p = image.properties();
      if (p.background && (st = setBackgroundPixel(p.background.get())) != CV_OK) return st;
      if (p.noData && (st = setNoDataPixel(p.noData.get())) != CV_OK) return st;
      if (p.geoPresent) {
        // The record keeps the centre of the upper-left pixel, as the geo
        // coordinates do; north up, no rotation.
        const CVIGeoCoord geo(p.geo[0], p.geo[1], p.geo[4], -std::fabs(p.geo[5]), 0.0, 0.0, nullptr);
        if ((st = setGeoCoord(geo)) != CV_OK) return st;
      } else if ((st = setDefaultGeoCoord()) != CV_OK) {
        return st;
      }
    } else if ((st = setDefaultGeoCoord()) != CV_OK) {
      return st;
    }
    // The dynamic range comes from the image's record, with the same limits for each band. They
    // are the limits that startScene hands to the synthesis as well.
    std::unique_ptr<CVIPixel> low, high;
    if ((st = rangePixel(props, info.rangeMin, low)) != CV_OK) return st;
    if ((st = rangePixel(props, info.rangeMax, high)) != CV_OK) return st;
    if ((st = setDynamicRange(*low, *high)) != CV_OK) return st;
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  // The smallest magnification is that of the coarsest level left to the image: with 5 levels it
  // is 1/32. The upper limit 2^127 is level -127, the lowest that levelOf accepts.
  if ((st = setMagnification(std::ldexp(1.0, -(int32_t)image.levels()), std::ldexp(1.0, 127))) != CV_OK) return st;
  return setStripHeight(16);
}

// Width and height are written only on success. With m_removed 2, magnification 0.5 is level 1 of
// the image, so the size of level 3 is asked for.
CV_STATUS OG3DecoderTool::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
  int8_t n;
  if (!(getMinMagnification() <= mag && mag <= getMaxMagnification()) || !levelOf(mag, n)) return 3;
  // Level n of the image is level n + R of the plane set.
  int32_t w = 0, h = 0;
  CV_STATUS st = m_planes->imageSource().levelSize(n + m_removed, w, h);
  if (st != CV_OK) return st;
  width = (uint32_t)std::max(w, 0);
  height = (uint32_t)std::max(h, 0);
  return CV_OK;
}

// Moves the scene into planeset coordinates at m_fullLevel and cuts it to the image. The extract's
// region is scaled by m_level alone, since it is already expressed at the level the removed ones
// lead to. If the scaled region starts at column 500, scene column 10 becomes 510. A scene that
// misses the image altogether is an error here, not a strip of background.
CV_STATUS OG3DecoderTool::computeSceneRect() {
  const OG3ImageInfo& info = m_planes->planeInfo();
  if (m_fullLevel > (int32_t)m_levels) return CV_OG3_BAD_ARGUMENT;
  CV_STATUS st = dimsAtLevel((int32_t)info.width, (int32_t)info.height, m_fullLevel, m_outWidth, m_outHeight);
  if (st != CV_OK) return st;
  OG3Rect region;
  scaleRectShift(m_level, m_extract, region);
  // In 64 bits: a scene near the int32 limits must not wrap into the image.
  auto moved = [](int32_t v, int32_t by) {
    return (int32_t)std::min<int64_t>(std::max<int64_t>((int64_t)v + by, INT32_MIN), INT32_MAX);
  };
  m_movedRect.x0 = moved(m_sceneRect.x0, region.x0);
  m_movedRect.y0 = moved(m_sceneRect.y0, region.y0);
  m_movedRect.x1 = moved(m_sceneRect.x1, region.x0);
  m_movedRect.y1 = moved(m_sceneRect.y1, region.y0);
  // m_movedRect keeps the whole scene and m_decodeRect just the part with image data; startScene
  // needs both to work out where the decoded part lies in the scene.
  m_decodeRect = intersect(m_movedRect, region);
  if (isEmpty(m_decodeRect) || m_decodeRect.x0 < 0 || m_decodeRect.y0 < 0 || m_decodeRect.x1 >= m_outWidth ||
      m_decodeRect.y1 >= m_outHeight)
    return CV_OG3_BAD_ARGUMENT;
  return CV_OK;
}

CV_STATUS OG3DecoderTool::startScene() {
  const OG3ImageInfo& info = m_planes->planeInfo();
  // The cache outlives a scene, so strips decoded before the client's data changed have to be
  // dropped before new rows are pulled.
  if (m_base && m_client->dataChanged()) m_base->release();
  if (!m_base) {
    m_base.reset(new (std::nothrow) DecodeBase(info, m_client, getInterruptDelegate()));
    if (!m_base) return CV_OG3_OUT_OF_MEMORY;
  }
  m_wavelet.reset();
  if (info.reservedWord() != 0 || info.reservedByte() != 0) return CV_OG3_BAD_ARGUMENT;
  if (isEmpty(m_decodeRect)) return CV_OG3_BAD_ARGUMENT;
  // The number of synthesis steps is what remains from the coarsest level to the wanted one: with
  // 5 levels and m_fullLevel 2 it is 3, and with m_fullLevel -1 it is 6. computeSceneRect has
  // already refused levels beyond m_levels, so the difference can't go negative in the cast.
  m_wavelet.reset(createWaveletDecoder(m_decodeRect, (uint8_t)(m_levels - m_fullLevel), m_outHeight, m_outWidth,
                                       info.bands, m_fullLevel, m_base.get()));
  if (!m_wavelet) return CV_OG3_BAD_ARGUMENT;
  // Sample range, type and strip height are set before the rows are allocated and the synthesis
  // starts. decodeStrip later asks for no more rows at once than this height.
  m_wavelet->setOutput(info.rangeMin, info.rangeMax, info.sampleType);
  m_wavelet->setStripHeight(getStripHeight());
  CV_STATUS st = m_wavelet->allocateRows();
  if (st == CV_OK) st = m_wavelet->start();
  if (st != CV_OK) {
    m_wavelet.reset();
    return st;
  }
  // The decoded part relative to the scene's first pixel. A scene over columns -10..89 of an image
  // that starts at 0 decodes 0..89, which gives 10..99 here: ten columns of background come first.
  m_relativeRect.x0 = m_decodeRect.x0 - m_movedRect.x0;
  m_relativeRect.x1 = m_decodeRect.x1 - m_movedRect.x0;
  m_relativeRect.y0 = m_decodeRect.y0 - m_movedRect.y0;
  m_relativeRect.y1 = m_decodeRect.y1 - m_movedRect.y0;
  m_nextRow = 0;
  // Set last, so that after any failure above decodeStrip refuses to run.
  m_sceneStarted = true;
  return CV_OK;
}

CV_STATUS OG3DecoderTool::decodeBegin(const CVIScene& scene) {
  // The previous scene is given up before anything is checked; a refused scene therefore leaves
  // none active.
  m_sceneStarted = false;
  m_wavelet.reset();
  if (m_planes == nullptr) return CV_OG3_BAD_CONTEXT;
  if (!levelOf(scene.getMagnification(), m_level) || !scene.isInt32Representable() || scene.getNumCols() <= 0 ||
      scene.getNumRows() <= 0)
    return CV_OG3_BAD_ARGUMENT;
  m_scene = scene;
  m_sceneRect.x0 = scene.getCol();
  m_sceneRect.y0 = scene.getRow();
  m_sceneRect.x1 = scene.getLastCol();
  m_sceneRect.y1 = scene.getLastRow();
  // Added in 32 bits because both parts may be valid while the sum is not: level 127 with 2
  // removed levels gives 129, which int8_t can't hold.
  const int32_t full = (int32_t)m_level + m_removed;
  if (full > 127) return CV_OG3_BAD_ARGUMENT;
  m_fullLevel = (int8_t)full;
  CV_STATUS st = computeSceneRect();
  if (st != CV_OK) return st;
  return startScene();
}

CV_STATUS OG3DecoderTool::fillOutside(CVISceneBuffer& window, const CVIScene& strip) {
  // The background first, then the no-data pixel, when they fit the buffer.
  for (const CVIPixel* p : {getBackgroundPixel(), getNoDataPixel()})
    if (p != nullptr && fillWithPixel(strip, window, *p) == CV_OK) return CV_OK;
  // The last resort when neither pixel is set or fits. Here a failing fill is reported, while
  // above it just leads on to the next candidate.
  std::unique_ptr<CVIPixel> black(makeBackgroundPixel());
  if (!black) return CV_OUT_OF_MEMORY;
  return fillWithPixel(strip, window, *black);
}

CV_STATUS OG3DecoderTool::decodeStrip(CVISceneBuffer& buffer, const CVIScene& strip) {
  if (!m_sceneStarted || !m_wavelet) return CV_OG3_BAD_CONTEXT;
  const int32_t cols = m_sceneRect.width();
  const int64_t r0 = (int64_t)strip.getRow() - m_sceneRect.y0;
  const int32_t rows = strip.getNumRows();
  // A strip must span the scene's full width and start exactly where the last one ended, since the
  // synthesis moves only downwards. In a scene that starts at row 100, the strip after a first one
  // of 16 rows has to start at row 116.
  if (strip.getCol() != m_sceneRect.x0 || strip.getNumCols() != cols || r0 != m_nextRow || rows <= 0 ||
      r0 + rows > m_sceneRect.height())
    return CV_OG3_BAD_ARGUMENT;
  if ((int64_t)buffer.getNumCols() < cols || (int64_t)buffer.getNumRows() < rows) return CV_IMG_SCENE_BUFFER_SIZE;
  CV_STATUS st = getPixelProps().checkCompatible(buffer.getPixelProps());
  if (st != CV_OK) return st;

  // The strip's rows that hold image data, counted from the scene's top. If the image starts at
  // relative row 10, a strip of rows 0..15 decodes 10..15 and the rest is background. For a strip
  // wholly outside the image, first exceeds last and the loop below doesn't run.
  const int32_t first = (int32_t)std::max<int64_t>(r0, m_relativeRect.y0);
  const int32_t last = (int32_t)std::min<int64_t>(r0 + rows - 1, m_relativeRect.y1);
  const bool covered = first == r0 && last == r0 + rows - 1 && m_relativeRect.x0 == 0 &&
                       m_relativeRect.x1 == cols - 1;
  try {
    // The whole strip is filled and the decoded part then overwrites its share, so the fill has to
    // come first. A fully covered strip skips it.
    if (!covered) {
      CVISceneBuffer window(buffer, 0, 0, (uint32_t)cols, (uint32_t)rows);
      if ((st = fillOutside(window, strip)) != CV_OK) return st;
    }
    // Decoded rows in pieces the synthesis accepts, each straight into the
    // part of the window that it covers.
    const int32_t step = std::max(1, getStripHeight());
    for (int32_t y = first; y <= last; y += step) {
      const int32_t y1 = std::min(last, y + step - 1);
      const uint8_t* bytes = nullptr;
      // The synthesis counts rows in planeset coordinates and takes an inclusive range, hence the
      // shift by m_movedRect.y0. With a step of 16, rows 10..40 are requested as 10..25 and
      // 26..40.
      st = m_wavelet->nextStrip(y + m_movedRect.y0, y1 + m_movedRect.y0, &bytes);
      if (st != CV_OK) return st;
      CVISceneBuffer part(buffer, (uint32_t)m_relativeRect.x0, (uint32_t)(y - r0), (uint32_t)m_relativeRect.width(),
                          (uint32_t)(y1 - y + 1));
      // The import takes its row and column counts from the window, so a window of another size
      // would misread the decoded bytes.
      if (part.getNumCols() != (uint32_t)m_relativeRect.width() || part.getNumRows() != (uint32_t)(y1 - y + 1))
        return CV_IMG_SCENE_BUFFER_SIZE;
      if ((st = part.importPixelInterleaved(bytes)) != CV_OK) return st;
    }
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  // Advanced only once the whole strip has been delivered.
  m_nextRow = (int32_t)(r0 + rows);
  return CV_OK;
}

// The synthesis goes before the cache is emptied because it reads its rows from there. The cache
// object itself stays for the next scene. Calling this without an active scene, or twice, does no
// harm.
CV_STATUS OG3DecoderTool::decodeEnd() {
  CV_STATUS st = CV_OK;
  if (m_wavelet) {
    st = m_wavelet->release();
    m_wavelet.reset();
  }
  if (m_base) m_base->release();
  m_sceneStarted = false;
  return st;
}

// ---------------------------------------------------------------------------
// OG3FileSimpleDecoderTool
// ---------------------------------------------------------------------------

OG3FileSimpleDecoderTool* OG3FileSimpleDecoderTool::createFileSimpleDecoderTool() {
  return new (std::nothrow) OG3FileSimpleDecoderTool();
}

OG3FileSimpleDecoderTool::~OG3FileSimpleDecoderTool() {
  // The decode cache refers to the client: it goes first.
  decodeEnd();
}

CV_STATUS OG3FileSimpleDecoderTool::initWithPlaneSource(OG3FileSimplePlaneSource* planes) {
  if (planes == nullptr) return CV_UTIL_NULL_POINTER;
  // The tool owns this client, and the base class keeps a plain pointer to it.
  m_fileClient.reset(planes->createClient());
  if (!m_fileClient) return CV_OG3_BAD_CONTEXT;
  m_filePlanes = planes;
  return init(planes, m_fileClient.get());
}

// Opens the container's stream first and then the client's own. If the second fails, the first is
// closed again, so a failed call needs no endAccess.
CV_STATUS OG3FileSimpleDecoderTool::beginAccess() {
  if (!m_filePlanes || !m_fileClient) return CV_OG3_BAD_CONTEXT;
  OG3FileSimpleContainer& container = m_filePlanes->fileImageSource().fileContainer();
  CV_STATUS st = container.beginAccess();
  if (st != CV_OK) return st;
  if ((st = m_fileClient->beginAccess()) != CV_OK) container.endAccess();
  return st;
}

// Both sides are closed even if the first reports an error; the container's status takes
// precedence. Call it only after a successful beginAccess, as the pointers are not checked here.
CV_STATUS OG3FileSimpleDecoderTool::endAccess() {
  CV_STATUS st = m_filePlanes->fileImageSource().fileContainer().endAccess();
  CV_STATUS client = m_fileClient->endAccess();
  return st != CV_OK ? st : client;
}

// Access lasts for this one call, so with a container that doesn't keep its stream open, the file
// is closed between strips. It is ended after a failed decode too, and the decode's status wins
// over that of closing.
CV_STATUS OG3FileSimpleDecoderTool::decodeBegin(const CVIScene& scene) {
  CV_STATUS st = beginAccess();
  if (st != CV_OK) return st;
  st = OG3DecoderTool::decodeBegin(scene);
  CV_STATUS closed = endAccess();
  return st != CV_OK ? st : closed;
}

// Bracketed like decodeBegin, because the synthesis may fetch further subblocks from the file for
// each strip.
CV_STATUS OG3FileSimpleDecoderTool::decodeStrip(CVISceneBuffer& buffer, const CVIScene& strip) {
  CV_STATUS st = beginAccess();
  if (st != CV_OK) return st;
  st = OG3DecoderTool::decodeStrip(buffer, strip);
  CV_STATUS closed = endAccess();
  return st != CV_OK ? st : closed;
}

}  // namespace Corvane
