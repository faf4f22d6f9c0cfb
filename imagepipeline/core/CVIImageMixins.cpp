/*
 * Holds the storage logic behind the property mixins: owned heap copies that start out null, are
 * replaced by the store methods and are freed by the destructors. Where a getter must return a
 * reference, a static default answers while the pointer is null, so callers need no null check.
 * Pixel props and dynamic range are coupled: setting the props rebuilds the range, so a specific
 * range has to be stored after them. Allocation failures are turned into status codes here rather
 * than thrown.
 */
#include "imagepipeline/core/CVIImageMixins.h"

#include <new>

namespace Corvane {

namespace {

// A copy of value (null for null) into slot. The copy is made before the
// old value is deleted, so value may be the stored object itself; when the
// copy fails the slot is left empty.
template <class T>
CV_STATUS replaceWithCopy(T*& slot, const T* value) {
  T* fresh = nullptr;
  if (value != nullptr) {
    try {
      fresh = new T(*value);
    } catch (...) {
      delete slot;
      slot = nullptr;
      return CV_OUT_OF_MEMORY;
    }
  }
  delete slot;
  slot = fresh;
  return CV_OK;
}

// One object shared by every stage and by all three pixel getters; until something is stored,
// props, minimum and maximum are the same pixel. It must therefore stay const.
const CVIPixel& standInPixel() {
  static const CVIPixel pixel(CVIColorSpace::Grayscale, 1, CVIDataType::Uint8);
  return pixel;
}

}  // namespace

// ---------------------------------------------------------------- metadata

CVIOverrideMetadataData::~CVIOverrideMetadataData() { delete m_metadata; }

const CVIMetadataDatabase& CVIOverrideMetadataData::metadataData() const {
  static const CVIMetadataDatabase empty;
  return m_metadata ? *m_metadata : empty;
}

CV_STATUS CVIOverrideMetadataData::storeMetadata(const CVIMetadataDatabase* database) {
  if (m_metadata != nullptr) {
    // Emptying our own database before merging it into itself would lose
    // every record; handing a stage its own metadata changes nothing.
    if (database == m_metadata) return CV_OK;
    // The database object is emptied and refilled, not replaced, so a pointer obtained from
    // metadataDatabase() stays valid across later stores.
    m_metadata->removeAll();
    return database ? m_metadata->merge(*database) : CV_OK;
  }
  try {
    m_metadata = database ? new CVIMetadataDatabase(*database) : new CVIMetadataDatabase();
  } catch (const CVUtilException& e) {
    m_metadata = nullptr;
    return e.getStatus();
  } catch (...) {
    m_metadata = nullptr;
    return CV_OUT_OF_MEMORY;
  }
  return CV_OK;
}

// ------------------------------------------------------------ lookup table

CVIOverridePixelLookupTablesData::~CVIOverridePixelLookupTablesData() { delete m_lookupTable; }

// Null removes the table.
CV_STATUS CVIOverridePixelLookupTablesData::storePixelLookupTable(const CVIPixelLookupTable* table) {
  return replaceWithCopy(m_lookupTable, table);
}

// ------------------------------------------------------------ strip height

CV_STATUS CVIOverrideStripHeightData::storeStripHeight(int32_t height) {
  if (height < 1) return CV_IMG_INVALID_ARGUMENT;
  m_stripHeight = height;
  return CV_OK;
}

// -------------------------------------------------------- geo coordinates

CVIOverrideGeoCoordData::~CVIOverrideGeoCoordData() { delete m_geoCoord; }

const CVIGeoCoord& CVIOverrideGeoCoordData::geoCoordData() const {
  static const CVIGeoCoord standIn;
  return m_geoCoord ? *m_geoCoord : standIn;
}

CV_STATUS CVIOverrideGeoCoordData::storeGeoCoord(const CVIGeoCoord& geo) {
  // Cleared before the copy is attempted, so the flag is false even when the copy fails and
  // geoCoordData falls back to its default.
  m_geoCoordImplicit = false;
  return replaceWithCopy(m_geoCoord, &geo);
}

CV_STATUS CVIOverrideGeoCoordData::setDefaultGeoCoordForHeight(uint32_t height) {
  CVIGeoCoord* fresh = nullptr;
  try {
    // The height becomes a double before 1 is subtracted: 100 gives an origin of (0, 99), and 0
    // gives -1 instead of wrapping to 4294967295.
    fresh = new CVIGeoCoord(0.0, (double)height - 1.0, 1.0, -1.0, 0.0, 0.0, nullptr);
  } catch (...) {
    delete m_geoCoord;
    m_geoCoord = nullptr;
    return CV_OUT_OF_MEMORY;
  }
  delete m_geoCoord;
  m_geoCoord = fresh;
  m_geoCoordImplicit = true;
  return CV_OK;
}

// ------------------------------------------------ background and no-data

CVIOverrideBackgroundPixelData::~CVIOverrideBackgroundPixelData() {
  delete m_backgroundPixel;
  delete m_noDataPixel;
}

// Null clears the pixel, after which makeBackgroundPixel derives one from the pixel props.
CV_STATUS CVIOverrideBackgroundPixelData::storeBackgroundPixel(const CVIPixel* pixel) {
  return replaceWithCopy(m_backgroundPixel, pixel);
}

CV_STATUS CVIOverrideBackgroundPixelData::storeNoDataPixel(const CVIPixel* pixel) {
  return replaceWithCopy(m_noDataPixel, pixel);
}

// ----------------------------------------- pixel props and dynamic range

CVIOverridePixelPropsData::~CVIOverridePixelPropsData() {
  delete m_pixelProps;
  delete m_minDynamicRange;
  delete m_maxDynamicRange;
}

const CVIPixel& CVIOverridePixelPropsData::pixelPropsData() const {
  return m_pixelProps ? *m_pixelProps : standInPixel();
}
const CVIPixel& CVIOverridePixelPropsData::minDynamicRangeData() const {
  return m_minDynamicRange ? *m_minDynamicRange : standInPixel();
}
const CVIPixel& CVIOverridePixelPropsData::maxDynamicRangeData() const {
  return m_maxDynamicRange ? *m_maxDynamicRange : standInPixel();
}

CV_STATUS CVIOverridePixelPropsData::setPixelProps(const CVIPixel& props) {
  CV_STATUS s = replaceWithCopy(m_pixelProps, &props);
  // On failure the props are cleared and the range is not touched.
  if (s != CV_OK) return s;
  return resetDynamicRange();
}

CV_STATUS CVIOverridePixelPropsData::resetDynamicRange() {
  const CVIPixel& props = pixelPropsData();
  CV_STATUS s = replaceWithCopy(m_minDynamicRange, &props);
  if (s == CV_OK) s = replaceWithCopy(m_maxDynamicRange, &props);
  if (s != CV_OK) {
    // When the maximum is the copy that failed, its slot is already empty; dropping the minimum
    // too avoids keeping half a range.
    delete m_minDynamicRange;
    m_minDynamicRange = nullptr;
    return s;
  }
  m_minDynamicRange->setToMin();
  m_maxDynamicRange->setToMax();
  return CV_OK;
}

// Band counts and types are not checked against the props; isFullDynamicRange makes its own check
// for that reason or returns false.
CV_STATUS CVIOverridePixelPropsData::storeDynamicRange(const CVIPixel& min, const CVIPixel& max) {
  // Both copies first: min or max may be one of the stored pixels.
  CVIPixel* freshMin = nullptr;
  CVIPixel* freshMax = nullptr;
  try {
    freshMin = new CVIPixel(min);
    freshMax = new CVIPixel(max);
  } catch (...) {
    delete freshMin;
    delete m_minDynamicRange;
    delete m_maxDynamicRange;
    m_minDynamicRange = m_maxDynamicRange = nullptr;
    return CV_OUT_OF_MEMORY;
  }
  delete m_minDynamicRange;
  delete m_maxDynamicRange;
  m_minDynamicRange = freshMin;
  m_maxDynamicRange = freshMax;
  return CV_OK;
}

CV_STATUS CVIOverridePixelPropsData::storePrecision(uint8_t bits) {
  if (bits == 0 || m_pixelProps == nullptr) return CV_OK;
  for (uint16_t i = 0; i < m_pixelProps->getNumBands(); ++i) m_pixelProps->getSample(i).setPrecision(bits);
  return CV_OK;
}

}  // namespace Corvane
