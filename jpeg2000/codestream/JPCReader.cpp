/*
 * Decodes one codestream into image strips. Initialization reads the header, takes sizes, bit
 * depth and coding parameters from it, then derives the colour space, pixel type and geo
 * coordinates. A read runs in three steps: decodeBegin restricts the codestream to level,
 * components and region and starts the decompressor, decodeStrip pulls rows from it strictly
 * downwards, and decodeEnd drops it. The codestream belongs to the source and may be shared, so
 * the sinks and restrictions are set again for each read. The kit's errors travel as exceptions
 * and become statuses in guarded.
 */
#include "jpeg2000/codestream/JPCReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "jpeg2000/boxes/Jpeg2000ReaderSource.h"
#include "jpeg2000/boxes/Jpeg2000Status.h"
#include "jpeg2000/codestream/Jpeg2000ReaderManager.h"

namespace Corvane {

using jp2kit::Dims;

namespace {

// The count is cast to uint16_t when the pixel is built, and 65535 is the largest value that
// survives the cast.
constexpr int32_t kMaxComponents = 65535;
// JPEG 2000 allows at most 32 decomposition levels.
constexpr int32_t kMaxLevel = 32;

// ceil(value / 2^shift) for value >= 0.
int64_t ceilShift(int64_t value, int32_t shift) {
  // Level 0 and below leave the value as it is, which also keeps a negative shift away from the
  // operator.
  if (shift <= 0) return value;
  const int64_t d = int64_t(1) << std::min(shift, 62);
  // Adding d - 1 before the division rounds up: 5 at shift 2 gives (5 + 3) / 4 = 2. A negative
  // value would round differently, hence the precondition.
  return (value + d - 1) / d;
}

// The level of a magnification, held to what a codestream can have.
int32_t levelOfScene(double mag) {
  // Written as a negation so that NaN takes this branch too, along with zero and negative
  // magnifications.
  if (!(mag > 0.0)) return kMaxLevel;
  // A magnification above 1 has a negative level; it is raised to 0 because the codestream holds
  // nothing finer than full resolution.
  return std::min(std::max(nearestLevelOfMag(mag), 0), kMaxLevel);
}

// A step whose exceptions become statuses: the kit's errors and the
// pipeline's failures carry theirs, anything else is unexpected.
template <class Step>
CV_STATUS guarded(Step&& step) {
  // Needed because the error sink reports by throwing, while callers of the stage expect a status.
  try {
    return step();
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  } catch (...) {
    return CV_J2K_UNEXPECTED;
  }
}

// Zero means no alpha and leaves the colour space untouched.
CVIColorSpace withAlpha(CVIColorSpace cs, uint32_t alpha) {
  return alpha != 0 ? colorSpaceWithAlpha(cs, alpha) : cs;
}

}  // namespace

JPCReader* JPCReader::create() { return new (std::nothrow) JPCReader(); }

JPCReader::JPCReader() {}

JPCReader::~JPCReader() {
  // The decompressor goes first, while the codestream it was started on still exists. The sinks
  // are taken off next, since they are members of this object and die with it.
  delete m_decompressor;
  m_decompressor = nullptr;
  detach();
  // Last: the manager may own the source, and with it the kit codestream.
  if (m_manager != nullptr) m_manager->release();
  m_manager = nullptr;
}

jp2kit::Codestream* JPCReader::attach() {
  // Asked for anew at every call, so a null result also clears a pointer kept from before.
  m_codestream = m_source != nullptr ? m_source->getCodestream(m_index) : nullptr;
  if (m_codestream != nullptr) m_codestream->setMessageSinks(&m_errorSink, &m_warningSink);
  return m_codestream;
}

void JPCReader::detach() {
  // Another reader of the same codestream may have attached since; its sinks must stay, so only
  // this reader's own pair is removed.
  if (m_codestream != nullptr && m_codestream->getErrorSink() == &m_errorSink)
    m_codestream->setMessageSinks(nullptr, nullptr);
  m_codestream = nullptr;
}

CV_STATUS JPCReader::initialize(Jpeg2000ReaderManager* manager, Jpeg2000ReaderSource* source, int32_t index,
                                bool persistent, float bitRate, int32_t component,
                                const CVIMetadataDatabase* database) {
  if (source == nullptr) return CV_UTIL_NULL_POINTER;
  // Retained before the old one is released, so passing the same manager again cannot drop its
  // count to zero in between.
  if (manager != nullptr) manager->retain();
  if (m_manager != nullptr) m_manager->release();
  m_manager = manager;
  m_source = source;
  m_index = index;
  m_control = source->getSourceControl();
  // initImage relies on the component range, precisions and codestream pointer that initCodestream
  // sets, so it runs only after that succeeded.
  return guarded([&] {
    const CV_STATUS s = initCodestream(index, persistent, bitRate, component);
    return s == CV_OK ? initImage(database) : s;
  });
}

CV_STATUS JPCReader::initCodestream(int32_t index, bool persistent, float bitRate, int32_t component) {
  CV_STATUS s = m_source->openCodestream(index);
  if (s != CV_OK) return s;
  jp2kit::Codestream* cs = attach();
  if (cs == nullptr) return CV_UTIL_NULL_POINTER;
  {
    // The access bracket covers the header read alone; the sizes and coding style below are asked
    // for after it has ended.
    Jpeg2000SourceAccess access(m_control);
    if (access.status() != CV_OK) return access.status();
    // A failure has thrown 50905 through the error sink already.
    if (!cs->readHeader()) return CV_J2K_KIT_ERROR;
    if ((s = access.end()) != CV_OK) return s;
  }
  const jp2kit::CodestreamSize& size = cs->getSize();
  m_originX = size.originX;
  m_originY = size.originY;
  m_params.tileWidth = size.tileWidth;
  m_params.tileHeight = size.tileHeight;

  cs->setResilient(true);
  if (persistent) cs->setPersistent(true);
  m_persistent = persistent;

  const int32_t n = cs->getNumComponents();
  if (component == -1) {
    m_firstComponent = 0;
    // The -1 is kept as a marker: chooseColorSpace looks for a colour space only when all
    // components were asked for. Picking component 0 of a one-component codestream therefore gives
    // Multispectral, not Grayscale.
    m_componentCount = -1;
    m_numComponents = n;
  } else {
    if (component < 0 || component >= n) return CV_J2K_BAD_COMPONENT;
    m_firstComponent = component;
    m_componentCount = 1;
    m_numComponents = 1;
  }
  if (m_numComponents > kMaxComponents) return CV_J2K_TOO_MANY_COMPONENTS;
  m_precisions.assign(size_t(m_numComponents), 0);
  m_signed.assign(size_t(m_numComponents), false);
  m_stripeHeights.assign(size_t(m_numComponents), 0);
  m_rowGaps.assign(size_t(m_numComponents), 0);
  // A pixel has one data type for all its bands, so the first used component sets depth and sign
  // and the others must match.
  const int32_t depth = cs->getBitDepth(m_firstComponent);
  const bool sign = cs->getSigned(m_firstComponent);
  for (int32_t i = 0; i < m_numComponents; ++i) {
    const int32_t c = m_firstComponent + i;
    if (cs->getBitDepth(c) != depth || cs->getSigned(c) != sign) return CV_J2K_COMPONENTS_DIFFER;
    m_precisions[size_t(i)] = depth;
    m_signed[size_t(i)] = sign;
  }

  const jp2kit::CodingStyle& coding = cs->getCoding();
  m_params.layers = coding.layers;
  m_params.reversible = coding.reversible;
  m_params.usePrecincts = coding.usePrecincts;
  m_params.precincts = coding.precincts;
  m_params.blockWidth = coding.blockWidth;
  m_params.blockHeight = coding.blockHeight;
  if (coding.order < jp2kit::ORDER_LRCP || coding.order > jp2kit::ORDER_CPRL) return CV_J2K_BAD_PROGRESSION;
  // CodestreamParams counts the orders from 1, the kit one lower; the range check above keeps the
  // result within 1 to 5.
  m_params.order = coding.order + 1;
  m_params.ycc = coding.colourTransform;
  m_params.levels = coding.levels;

  if (bitRate > 0.0f) {
    // Bits per pixel to bytes: an area of 1,000,000 at 0.5 bits gives 62,500 bytes.
    const double bytes = double(cs->getMaxComponentArea()) * double(bitRate) / 8.0;
    // The bound is tested on the double, because converting a value beyond the int64_t range is
    // undefined. The lower bound of 1 keeps a tiny rate from becoming a limit of 0 bytes.
    cs->setMaxBytes(bytes >= 9.0e18 ? INT64_MAX : std::max<int64_t>(1, int64_t(bytes)));
  }
  return CV_OK;
}

// Starts from Multispectral, so each early return leaves a valid answer. The bands are matched
// against the first layer's colours; without a described colour only the component count decides.
CV_STATUS JPCReader::chooseColorSpace(CVIColorSpace& colorSpace) const {
  const int32_t n = m_numComponents;
  colorSpace = CVIColorSpace::Multispectral;
  if (m_componentCount != -1) return CV_OK;
  const jp2kit::JpxSource* jpx = m_source->getJpxSource();
  if (jpx == nullptr || !jpx->exists() || !jpx->getFirstLayer().hasColour) {
    colorSpace = n == 1 ? CVIColorSpace::Grayscale : n == 3 ? CVIColorSpace::RGB : CVIColorSpace::Multispectral;
    return CV_OK;
  }
  const jp2kit::LayerDescription& layer = jpx->getFirstLayer();
  uint32_t alpha = 0;
  // As many components as colours leaves no room for alpha. With 4 components and 3 colours, alpha
  // is accepted only if all three colours name component 3.
  if (size_t(n) != layer.colours.size()) {
    // One component carries the opacity of every colour. The alpha filter
    // takes the last band as alpha, so only the last component counts.
    auto allOn = [&](int32_t jp2kit::LayerColour::*member) {
      // Without this an empty list would pass the loop and count as alpha.
      if (layer.colours.empty()) return false;
      for (const jp2kit::LayerColour& c : layer.colours)
        if (c.*member != n - 1) return false;
      return true;
    };
    // Plain opacity is tried before premultiplied opacity, and the two end in different flags, so
    // later stages can tell them apart.
    if (allOn(&jp2kit::LayerColour::opacityComponent))
      alpha = CVI_ALPHA_FLAG;
    else if (allOn(&jp2kit::LayerColour::premultipliedComponent))
      alpha = CVI_ALPHA_FLAG_ALT;
    else
      return CV_OK;  // multispectral
  }
  CVIColorSpace space;
  switch (layer.colour.getSpace()) {
    case 11: space = CVIColorSpace::CMY; break;
    case 12: space = CVIColorSpace::CMYK; break;
    case 16:
    case 20:
    case 21:
    case jp2kit::COLOUR_SPACE_ICC_RGB: space = CVIColorSpace::RGB; break;
    case 17:
    case jp2kit::COLOUR_SPACE_ICC_GREY: space = CVIColorSpace::Grayscale; break;
    default: space = CVIColorSpace::Multispectral; break;
  }
  // A colour space must fit the bands: grey with two extra channels and an
  // alpha (what GDAL writes for four bands that are not RGB) is four bands,
  // not a grey pixel.
  if (space != CVIColorSpace::Multispectral &&
      int32_t(colorSpaceNumSamples(space)) + (alpha != 0 ? 1 : 0) != n)
    space = CVIColorSpace::Multispectral;
  // The alpha flag is added after the fit check and survives it: grey with alpha on four
  // components fails 1 + 1 = 4, and becomes Multispectral with alpha.
  colorSpace = withAlpha(space, alpha);
  return CV_OK;
}

CV_STATUS JPCReader::initImage(const CVIMetadataDatabase* database) {
  CV_STATUS s = initFromImage(nullptr);
  if (s != CV_OK) return s;
  if (database != nullptr && metadataDatabase() != nullptr && (s = metadataDatabase()->merge(*database)) != CV_OK)
    return s;

  jp2kit::Codestream* cs = m_codestream;
  // Level 0 and no region, so the sizes compared below are those of the full image for the used
  // components.
  cs->applyInputRestrictions(m_firstComponent, m_numComponents, 0, 0, nullptr);
  Dims first;
  cs->getDims(m_firstComponent, first);
  for (int32_t i = 1; i < m_numComponents; ++i) {
    Dims d;
    cs->getDims(m_firstComponent + i, d);
    // Position counts as well as size. Subsampled components fail here, since the strips give
    // every band the same rows and columns.
    if (!(d == first)) return CV_J2K_COMPONENTS_DIFFER;
  }

  CVIColorSpace colorSpace;
  if ((s = chooseColorSpace(colorSpace)) != CV_OK) return s;
  if (m_numComponents > kMaxComponents) return CV_J2K_TOO_MANY_COMPONENTS;
  const int32_t depth = m_precisions.empty() ? 0 : m_precisions[0];
  const bool sign = !m_signed.empty() && m_signed[0];
  // The pixel types chosen below end at 16 bits.
  if (depth > 16) return CV_J2K_TOO_MANY_BITS;
  const CVIDataType type = depth > 8 ? (sign ? CVIDataType::Sint16 : CVIDataType::Uint16)
                                     : (sign ? CVIDataType::Sint8 : CVIDataType::Uint8);

  if ((s = setDimensions(uint32_t(first.width), uint32_t(first.height))) != CV_OK) return s;
  // Checked before the pixel is constructed from the same colour space and band count.
  if ((s = CVIPixel::checkSampleCount(colorSpace, uint16_t(m_numComponents))) != CV_OK) return s;
  CVIPixel pixel(colorSpace, uint16_t(m_numComponents), type);
  // The data type only gives the container; the precision keeps the real depth, such as 12 bits in
  // a Uint16 sample.
  for (uint16_t b = 0; b < pixel.getNumBands(); ++b) pixel.getSample(b).setPrecision(m_precisions[b]);
  if ((s = setPixelProps(pixel)) != CV_OK) return s;
  if ((s = initFromMetadata(database, pixel, false, true)) != CV_OK) return s;
  // The lower limit follows from the fewest wavelet levels: 5 levels give 2^-5 = 0.03125. The
  // upper limit is full size.
  if ((s = setMagnification(std::ldexp(1.0, -cs->getMinDwtLevels()), 1.0)) != CV_OK) return s;

  // A world file next to the image wins over the boxes' georeferencing.
  if (CVIOStreamInf* world = m_source->getWorldFileStream()) {
    if ((s = world->open()) != CV_OK) return s;
    CVIGeoCoord geo(getGeoCoord());
    s = geo.readWorldFile(*world);
    // Closed before the status is looked at, so a world file that cannot be parsed does not stay
    // open.
    world->close();
    if (s == CV_OK) s = storeGeoCoord(geo);
    if (s != CV_OK) return s;
  }
  return CV_OK;
}

CV_STATUS JPCReader::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
  const int32_t level = nearestLevelOfMag(mag);
  auto size = [&](int64_t extent, int64_t origin) -> uint32_t {
    // Enlargement: level -2 turns 100 columns into 400. The shift is capped at 32 and the result
    // at UINT32_MAX, as the output is 32 bits wide.
    if (level < 0) {
      const int32_t up = std::min(-level, 32);
      const int64_t v = extent << up;
      return uint32_t(std::min<int64_t>(v, UINT32_MAX));
    }
    // Both edges are rounded on the codestream's grid and then subtracted. Extent 5 at origin 3,
    // level 1, gives ceil(8 / 2) - ceil(3 / 2) = 4 - 2 = 2, where halving the extent alone would
    // give 3.
    return uint32_t(ceilShift(extent + origin, level) - ceilShift(origin, level));
  };
  width = size(getWidth(), m_originX);
  height = size(getHeight(), m_originY);
  return CV_OK;
}

CV_STATUS JPCReader::decodeBegin(const CVIScene& scene) {
  m_source->prepareCodestreamRead(m_index);
  if (m_reads > 0 && !m_persistent) return CV_J2K_SECOND_READ;
  // Counted before the setup, so a failed attempt uses up the single read of a reader that is not
  // persistent.
  ++m_reads;
  const CV_STATUS s = guarded([&] { return setupDecompression(scene); });
  if (s != CV_OK) {
    // Without a decompressor, decodeStrip refuses to run after a failed begin.
    delete m_decompressor;
    m_decompressor = nullptr;
  }
  m_stripRows = 0;
  return s;
}

CV_STATUS JPCReader::setupDecompression(const CVIScene& scene) {
  delete m_decompressor;
  m_decompressor = new (std::nothrow) jp2kit::StripeDecompressor();
  if (m_decompressor == nullptr) return CV_OUT_OF_MEMORY;
  // Puts this reader's sinks back, in case another reader has used the codestream since the last
  // read.
  jp2kit::Codestream* cs = attach();
  if (cs == nullptr) return CV_UTIL_NULL_POINTER;
  const int32_t level = levelOfScene(scene.getMagnification());
  m_level = level;
  // The first restriction carries no region, so that getDims below gives the whole image at this
  // level; the second one adds the region.
  cs->applyInputRestrictions(m_firstComponent, m_numComponents, level, m_params.layers, nullptr);

  // From image pixels to the codestream's grid: with origin 3 at level 1, scene column 0 lies at
  // grid column 2.
  const int64_t sceneCol = int64_t(scene.getCol()) + ceilShift(m_originX, level);
  const int64_t sceneRow = int64_t(scene.getRow()) + ceilShift(m_originY, level);
  uint32_t width = 0, height = 0;
  CV_STATUS s = getDimsAtMag(scene.getMagnification(), width, height);
  if (s != CV_OK) return s;
  Dims image;
  cs->getDims(m_firstComponent, image);
  // The far edges are exclusive and computed in 64 bits, so column plus width cannot overflow. A
  // scene that only partly overlaps the image is clipped; decodeStrip fills the rest with zeros.
  const int64_t x1 = std::min<int64_t>(sceneCol + scene.getNumCols(), int64_t(image.x) + image.width);
  const int64_t y1 = std::min<int64_t>(sceneRow + scene.getNumRows(), int64_t(image.y) + image.height);
  const int64_t x0 = std::max<int64_t>(sceneCol, image.x), y0 = std::max<int64_t>(sceneRow, image.y);
  if (scene.getNumCols() <= 0 || scene.getNumRows() <= 0 || x1 <= x0 || y1 <= y0) return CV_J2K_SCENE_OUTSIDE;
  Dims region;
  region.x = int32_t(x0);
  region.y = int32_t(y0);
  region.width = int32_t(x1 - x0);
  region.height = int32_t(y1 - y0);

  // The region is on the level's grid, while the restriction wants it mapped back by the kit.
  const Dims full = cs->mapRegion(m_firstComponent, region);
  cs->applyInputRestrictions(m_firstComponent, m_numComponents, level, m_params.layers, &full);
  {
    Jpeg2000SourceAccess access(m_control);
    if (access.status() != CV_OK) return access.status();
    if (!m_decompressor->start(*cs)) return CV_J2K_KIT_ERROR;
    if ((s = access.end()) != CV_OK) return s;
  }
  // Strips are placed against the area the decompressor reports, not the requested one. Its index
  // counts used components, so 0 is m_firstComponent.
  m_decoded = m_decompressor->getDims(0);
  return CV_OK;
}

CV_STATUS JPCReader::decodeStrip(CVISceneBuffer& buffer, const CVIScene& strip) {
  if (m_decompressor == nullptr || !m_decompressor->isStarted()) return CV_IMG_INVALID_ARGUMENT;
  // More bands than components are accepted; the extra ones are not written.
  if (buffer.getNumBands() < m_numComponents) return CV_IMG_BAND_COUNT_MISMATCH;
  const CVIDataType type = buffer.getPixelProps().getDataType();
  if (type != CVIDataType::Uint8 && type != CVIDataType::Sint8 && type != CVIDataType::Uint16 &&
      type != CVIDataType::Sint16)
    return CV_IMG_UNSUPPORTED_DATA_TYPE;
  return guarded([&]() -> CV_STATUS {
    // Where the strip lies on the decoded region.
    const int32_t level = m_level;
    // Strip coordinates count from the image, not from the scene. With origin 0 and a scene
    // starting at row 100, m_decoded.y is 100 and the strip at row 100 gets row 0 of the region.
    const int64_t row = int64_t(strip.getRow()) + ceilShift(m_originY, level) - m_decoded.y;
    const int64_t col = int64_t(strip.getCol()) + ceilShift(m_originX, level) - m_decoded.x;
    const int32_t rows = std::min<int32_t>(strip.getNumRows(), int32_t(buffer.getNumRows()));
    // Rows already pulled: a region of 64 rows with 48 left has 16 done. The decompressor only
    // moves forward, so an earlier row cannot be had again.
    const int64_t done = int64_t(m_decoded.height) - m_decompressor->getRowsLeft(0);
    if (row < done) return CV_IMG_INVALID_ARGUMENT;  // strips come in order
    // Rows of the region above the strip (none when strips follow the
    // scene) are decoded past.
    if (row > done) {
      const int32_t skip = int32_t(std::min<int64_t>(row - done, m_decompressor->getRowsLeft(0)));
      if (skip > 0) {
        // Skipped rows still have to be pulled to advance the decompressor; their samples are
        // thrown away with this buffer.
        CVISceneBuffer scratch(buffer.getPixelProps(), uint32_t(m_decoded.width), uint32_t(skip));
        CV_STATUS s = pullRows(scratch, 0, skip);
        if (s != CV_OK) return s;
      }
    }
    // The strip's rows that the region really has: 16 rows asked for at row 56 of 64 leave 8. A
    // strip wholly below the region gives 0.
    const int32_t have = int32_t(std::max<int64_t>(0, std::min<int64_t>(rows, m_decoded.height - row)));
    const int64_t cols = buffer.getNumCols();
    // The decompressor writes whole decoded rows, so the buffer can take them directly only if it
    // starts at the region's first column and is at least as wide.
    const bool direct = col == 0 && m_decoded.width <= cols;
    if (have > 0) {
      if (direct) {
        CV_STATUS s = pullRows(buffer, 0, have);
        if (s != CV_OK) return s;
      } else {
        // The strip covers only part of the decoded rows: through a scratch
        // buffer, of which the common columns are copied.
        CVISceneBuffer scratch(buffer.getPixelProps(), uint32_t(m_decoded.width), uint32_t(have));
        CV_STATUS s = pullRows(scratch, 0, have);
        if (s != CV_OK) return s;
        // The common columns, counted in the region. A strip of 10 columns starting 4 to the left
        // of a region 20 wide has col -4, from 0 and to 6: six samples land at buffer column 4.
        const int64_t from = std::max<int64_t>(0, col), to = std::min<int64_t>(m_decoded.width, col + cols);
        for (uint16_t b = 0; b < m_numComponents; ++b) {
          const size_t bytes = size_t(buffer.getBandBytes(b));
          for (int32_t r = 0; r < have; ++r) {
            uint8_t* dst = static_cast<uint8_t*>(buffer.getWindowBandData(b)) + size_t(r) * buffer.getTotalNumCols() * bytes;
            // The row is cleared first, so columns on either side of the copied part are black.
            std::memset(dst, 0, size_t(cols) * bytes);
            if (to > from)
              std::memcpy(dst + size_t(from - col) * bytes,
                          static_cast<const uint8_t*>(scratch.getWindowBandData(b)) +
                              (size_t(r) * scratch.getTotalNumCols() + size_t(from)) * bytes,
                          size_t(to - from) * bytes);
          }
        }
      }
    }
    // What the codestream does not cover stays black.
    for (uint16_t b = 0; b < m_numComponents; ++b) {
      const size_t bytes = size_t(buffer.getBandBytes(b));
      uint8_t* base = static_cast<uint8_t*>(buffer.getWindowBandData(b));
      const size_t rowBytes = size_t(buffer.getTotalNumCols()) * bytes;
      // Rows that came through the scratch buffer are cleared already; a direct pull leaves only
      // the margin right of the region.
      if (direct && m_decoded.width < cols)
        for (int32_t r = 0; r < have; ++r)
          std::memset(base + size_t(r) * rowBytes + size_t(m_decoded.width) * bytes, 0,
                      size_t(cols - m_decoded.width) * bytes);
      // Rows past the end of the region are cleared in both cases.
      for (int32_t r = std::max(have, 0); r < rows; ++r) std::memset(base + size_t(r) * rowBytes, 0, size_t(cols) * bytes);
    }
    m_stripRows += have;
    return CV_OK;
  });
}

CV_STATUS JPCReader::pullRows(CVISceneBuffer& buffer, uint32_t firstRow, int32_t rows) {
  const size_t n = size_t(m_numComponents);
  for (size_t i = 0; i < n; ++i) {
    m_stripeHeights[i] = rows;
    // The gap from row to row is counted in samples, not bytes, and spans the buffer's total
    // columns, which can exceed its window.
    m_rowGaps[i] = int32_t(buffer.getTotalNumCols());
  }
  const CVIDataType type = buffer.getPixelProps().getDataType();
  bool ok;
  if (type == CVIDataType::Uint8 || type == CVIDataType::Sint8) {
    std::vector<uint8_t*> planes(n);
    for (size_t i = 0; i < n; ++i)
      planes[i] = static_cast<uint8_t*>(buffer.getWindowBandData(uint16_t(i))) + size_t(firstRow) * m_rowGaps[i];
    ok = m_decompressor->pullStripe(planes.data(), m_stripeHeights.data(), m_rowGaps.data(), m_precisions.data());
    // The 8-bit pull is unsigned; signed samples lose the offset again.
    if (ok && type == CVIDataType::Sint8)
      for (size_t i = 0; i < n; ++i) {
        // At precision 8 the offset is 128: a sample of -3 arrives as 125, and 125 - 128 stores -3
        // again.
        const int32_t half = 1 << (m_precisions[i] - 1);
        for (int32_t r = 0; r < rows; ++r) {
          uint8_t* p = planes[i] + size_t(r) * m_rowGaps[i];
          // Stops at the decoded width; samples beyond it were not written by the pull and must
          // not be shifted.
          for (int32_t c = 0; c < m_decoded.width; ++c) p[c] = uint8_t(int32_t(p[c]) - half);
        }
      }
  } else {
    // Uint16 buffers go through int16_t pointers as well; the sign flags tell the kit how to write
    // each component.
    std::vector<int16_t*> planes(n);
    for (size_t i = 0; i < n; ++i)
      planes[i] = static_cast<int16_t*>(buffer.getWindowBandData(uint16_t(i))) + size_t(firstRow) * m_rowGaps[i];
    // std::vector<bool> packs its bits and has no bool array to hand out, so the flags are copied.
    std::unique_ptr<bool[]> isSigned(new bool[n]);
    for (size_t i = 0; i < n; ++i) isSigned[i] = m_signed[i];
    ok = m_decompressor->pullStripe(planes.data(), m_stripeHeights.data(), m_rowGaps.data(), m_precisions.data(),
                                    isSigned.get());
  }
  return ok ? CV_STATUS(CV_OK) : CV_STATUS(CV_IMG_INVALID_ARGUMENT);
}

CV_STATUS JPCReader::decodeEnd() {
  try {
    // The error sink can throw from here. The exception is dropped so that the decompressor is
    // deleted in any case, and the call succeeds even when no read is running.
    if (m_decompressor != nullptr) m_decompressor->finish();
  } catch (...) {
  }
  delete m_decompressor;
  m_decompressor = nullptr;
  return CV_OK;
}

}  // namespace Corvane
