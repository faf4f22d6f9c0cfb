/*
 * Fills a reader's stored properties from another image, from metadata tags or from a world file,
 * and answers size, cost and clipping queries from them. The init methods run in sequence and
 * return at the first error, leaving the properties stored so far in place. Image-property tags
 * are stripped last, once their values live in the fields. Exceptions raised while building
 * temporary pixels and geo coordinates become status codes.
 */
#include "imagepipeline/core/CVIImageReader.h"

#include <new>

#include "foundation/io/CVFilePath.h"
#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"

namespace Corvane {

CV_STATUS CVIImageReader::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
  // Both bounds allowed; NaN is outside.
  if (!(getMinMagnification() <= mag && mag <= getMaxMagnification())) return 3;
  return dimsAtMag(getWidth(), getHeight(), mag, width, height);
}

// Cost in units of 1024 bytes, rounded down: 4096 by 4096 pixels of 3 bytes give 49152, and a
// scene under 1024 bytes gives 0. The overflow value is the largest the normal path can return, so
// comparisons still hold.
int64_t CVIImageReader::getReadCost(const CVIScene& scene) const {
  int64_t bytes = 0;
  // Saturates rather than wrapping for scenes of absurd size.
  if (__builtin_mul_overflow((int64_t)getPixelProps().getNumBytes(), (int64_t)scene.getNumRows(), &bytes) ||
      __builtin_mul_overflow(bytes, (int64_t)scene.getNumCols(), &bytes))
    return INT64_MAX / 1024;
  return bytes / 1024;
}

bool CVIImageReader::getClippedScene(const CVIScene& in, CVIScene& out) const {
  CVIImageScene clipped(this, in);
  bool left = clipped.clipToImage();
  // Written even when the result is false.
  out = clipped;
  return left;
}

CV_STATUS CVIImageReader::initFromImage(const CVIImage* image) {
  if (image == nullptr) return storeMetadata(nullptr);
  CV_STATUS s;
  if ((s = setDimensions(image->getWidth(), image->getHeight())) != CV_OK) return s;
  // Must precede storeDynamicRange below, because setPixelProps resets the range to the types'
  // extremes.
  if ((s = setPixelProps(image->getPixelProps())) != CV_OK) return s;
  if ((s = storeBackgroundPixel(image->getBackgroundPixel())) != CV_OK) return s;
  if ((s = storeNoDataPixel(image->getNoDataPixel())) != CV_OK) return s;
  if ((s = storePixelLookupTable(image->getPixelLookupTable())) != CV_OK) return s;
  if ((s = storeDynamicRange(image->getMinDynamicRange(), image->getMaxDynamicRange())) != CV_OK) return s;
  // An implicit mapping is rebuilt rather than copied, which keeps it flagged implicit; it uses
  // getHeight(), so the dimensions must already be set.
  s = image->isGeoCoordImplicit() ? setDefaultGeoCoord() : storeGeoCoord(image->getGeoCoord());
  if (s != CV_OK) return s;
  if ((s = setMagnification(image->getMinMagnification(), image->getMaxMagnification())) != CV_OK) return s;
  if ((s = storeMetadata(&image->getMetadata())) != CV_OK) return s;
  return CVIMetadataWriteAccessor(metadataDatabase()).removeImageProperties();
}

// The database is only read, not stored: tags are dropped from whatever metadata this reader
// already holds. With geoFromTags the dimensions must be set beforehand, since the default mapping
// needs the height.
CV_STATUS CVIImageReader::initFromMetadata(const CVIMetadataDatabase* database, CVIPixel& pixelProps,
                                           bool propsFromTags, bool geoFromTags) {
  CVIMetadataReadAccessor tags(database);
  CV_STATUS s;
  try {
    if (propsFromTags && (s = tags.getPixelProps(pixelProps)) != CV_OK) return s;
    CVIPixel lo(pixelProps), hi(pixelProps);
    // An unreadable range is not an error; both pixels are reset to the full range, whatever the
    // attempt left in them.
    if (tags.getDynamicRangePixels(lo, hi) != CV_OK) {
      lo.setToMin();
      hi.setToMax();
    }
    if (propsFromTags && (s = setPixelProps(pixelProps)) != CV_OK) return s;
    if ((s = storeDynamicRange(lo, hi)) != CV_OK) return s;

    CVIPixel background(pixelProps);
    // Any status but CV_OK counts as no background, and the null then clears a previously stored
    // one.
    s = storeBackgroundPixel(tags.getBackgroundPixel(background) == CV_OK ? &background : nullptr);
    if (s != CV_OK) return s;
    CVIPixel noData(pixelProps);
    s = storeNoDataPixel(tags.getNoDataPixel(noData) == CV_OK ? &noData : nullptr);
    if (s != CV_OK) return s;

    CVIPixelLookupTable* table = nullptr;
    if ((s = tags.getPixelLookupTable(pixelProps, table)) != CV_OK) return s;
    s = storePixelLookupTable(table);
    // The store made its own copy and reports failure by status, so the table is freed on both
    // outcomes before s is checked.
    delete table;
    if (s != CV_OK) return s;

    if (geoFromTags && database != nullptr) {
      CVIGeoCoord geo;
      bool found = false;
      if ((s = geo.readFromMetadata(*database, found)) != CV_OK) return s;
      if ((s = found ? storeGeoCoord(geo) : setDefaultGeoCoord()) != CV_OK) return s;
    } else if (geoFromTags) {
      if ((s = setDefaultGeoCoord()) != CV_OK) return s;
    }
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  if (metadataDatabase() == nullptr) return CV_OK;
  return CVIMetadataWriteAccessor(metadataDatabase()).removeImageProperties();
}

CV_STATUS CVIGeoImageReader::init(bool useWorldFile) {
  m_useWorldFile = useWorldFile;
  return initFromImage(nullptr);
}

CV_STATUS CVIGeoImageReader::readWorldFile(CVIOStreamInf& stream, bool& found, bool honourFlag) {
  found = false;
  if (honourFlag && !m_useWorldFile) return CV_OK;
  try {
    // Works on a copy, so a failed read leaves the stored coordinates and their implicit flag as
    // they were.
    CVIGeoCoord geo(getGeoCoord());
    CV_STATUS s = geo.readWorldFile(stream);
    if (s != CV_OK) return s;
    found = true;
    return storeGeoCoord(geo);
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
}

CV_STATUS CVIGeoImageReader::readWorldFileFor(const CVFileSpec& imagePath, bool& found, bool honourFlag) {
  found = false;
  if (honourFlag && !m_useWorldFile) return CV_OK;
  try {
    CVIGeoCoord geo(getGeoCoord());
    CV_STATUS s = geo.readWorldFileFor(imagePath, true, found);
    // A missing file returns here with the status of the read, before storeGeoCoord could clear
    // the implicit flag.
    if (s != CV_OK || !found) return s;
    return storeGeoCoord(geo);
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
}

}  // namespace Corvane
