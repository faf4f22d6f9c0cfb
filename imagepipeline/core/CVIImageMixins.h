// The stored properties of a stage, one mixin per property group. Each
// mixin is a template over its base class that implements the stage's
// virtual operations by calling a plain data class (same name plus Data),
// which holds the fields and the logic. Readers nest all ten (see
// CVIImageReader.h); filters nest the few they store themselves.
//
// Setters store copies and own them. A copy is made before the old value
// goes, so a stage may be handed its own value back; when the copy cannot
// be made the property is left cleared and 8 is returned.
#pragma once

#include <cstdint>

#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIImageStage.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/core/CVIPixel.h"

namespace Corvane {

// ---------------------------------------------------------------- metadata

class CVIOverrideMetadataData {
 public:
  CVIOverrideMetadataData() {}
  CVIOverrideMetadataData(const CVIOverrideMetadataData&) = delete;
  CVIOverrideMetadataData& operator=(const CVIOverrideMetadataData&) = delete;
  ~CVIOverrideMetadataData();

  // An empty database when none was set.
  const CVIMetadataDatabase& metadataData() const;
  // Null until the first store.
  CVIMetadataDatabase* metadataDatabase() const { return m_metadata; }
  // An existing database is emptied and the argument's records merged in
  // (the merge's status); without one a copy (or an empty one for null).
  CV_STATUS storeMetadata(const CVIMetadataDatabase* database);

 protected:
  CVIMetadataDatabase* m_metadata = nullptr;
};

template <class Base>
class CVIOverrideMetadata : public Base, public CVIOverrideMetadataData {
 public:
  const CVIMetadataDatabase& getMetadata() const override { return metadataData(); }
  CV_STATUS setMetadata(const CVIMetadataDatabase* database) override { return storeMetadata(database); }
};

// ------------------------------------------------------------ lookup table

class CVIOverridePixelLookupTablesData {
 public:
  CVIOverridePixelLookupTablesData() {}
  CVIOverridePixelLookupTablesData(const CVIOverridePixelLookupTablesData&) = delete;
  CVIOverridePixelLookupTablesData& operator=(const CVIOverridePixelLookupTablesData&) = delete;
  ~CVIOverridePixelLookupTablesData();

  const CVIPixelLookupTable* lookupTableData() const { return m_lookupTable; }
  CV_STATUS storePixelLookupTable(const CVIPixelLookupTable* table);

 protected:
  CVIPixelLookupTable* m_lookupTable = nullptr;
};

template <class Base>
class CVIOverridePixelLookupTables : public Base, public CVIOverridePixelLookupTablesData {
 public:
  const CVIPixelLookupTable* getPixelLookupTable() const override { return lookupTableData(); }
  CV_STATUS setPixelLookupTable(const CVIPixelLookupTable* table) override { return storePixelLookupTable(table); }
};

// --------------------------------------------------------------- delegates

class CVIOverrideDelegatesData {
 protected:
  CVIProgressDelegate* m_progressDelegate = nullptr;    // not owned
  CVIInterruptDelegate* m_interruptDelegate = nullptr;  // not owned
};

template <class Base>
class CVIOverrideDelegates : public Base, public CVIOverrideDelegatesData {
 public:
  void setProgressDelegate(CVIProgressDelegate* delegate) override { m_progressDelegate = delegate; }
  CVIProgressDelegate* getProgressDelegate() const override { return m_progressDelegate; }
  void setInterruptDelegate(CVIInterruptDelegate* delegate) override { m_interruptDelegate = delegate; }
  CVIInterruptDelegate* getInterruptDelegate() const override { return m_interruptDelegate; }
};

// ------------------------------------------------------------ strip height

class CVIOverrideStripHeightData {
 public:
  // A height below 1 would leave a read without strips: refused with 50003,
  // the stored height unchanged.
  CV_STATUS storeStripHeight(int32_t height);

 protected:
  int32_t m_stripHeight = 16;
};

template <class Base>
class CVIOverrideStripHeight : public Base, public CVIOverrideStripHeightData {
 public:
  int32_t getStripHeight() const override { return m_stripHeight; }
  CV_STATUS setStripHeight(int32_t height) override { return storeStripHeight(height); }
};

// --------------------------------------------------------------- selective

class CVIOverrideIsSelectiveData {
 public:
  void setSelective(bool selective) { m_selective = selective; }

 protected:
  bool m_selective = true;
};

template <class Base>
class CVIOverrideIsSelective : public Base, public CVIOverrideIsSelectiveData {
 public:
  bool isSelective() const override { return m_selective; }
};

// ----------------------------------------------------------- magnification

class CVIOverrideMagnificationData {
 public:
  CV_STATUS setMagnification(double minMagnification, double maxMagnification) {
    m_minMagnification = minMagnification;
    m_maxMagnification = maxMagnification;
    return CV_OK;
  }

 protected:
  double m_minMagnification = 1.0;
  double m_maxMagnification = 1.0;
};

template <class Base>
class CVIOverrideMagnification : public Base, public CVIOverrideMagnificationData {
 public:
  double getMinMagnification() const override { return m_minMagnification; }
  double getMaxMagnification() const override { return m_maxMagnification; }
};

// -------------------------------------------------------- geo coordinates

class CVIOverrideGeoCoordData {
 public:
  CVIOverrideGeoCoordData() {}
  CVIOverrideGeoCoordData(const CVIOverrideGeoCoordData&) = delete;
  CVIOverrideGeoCoordData& operator=(const CVIOverrideGeoCoordData&) = delete;
  ~CVIOverrideGeoCoordData();

  // The default mapping when none was set.
  const CVIGeoCoord& geoCoordData() const;
  bool geoCoordImplicitData() const { return m_geoCoordImplicit; }
  // A copy, no longer implicit.
  CV_STATUS storeGeoCoord(const CVIGeoCoord& geo);
  // The implicit mapping of an image of that height: origin (0, height - 1),
  // resolutions 1 and -1, no rotation, no WKT; implicit.
  CV_STATUS setDefaultGeoCoordForHeight(uint32_t height);

 protected:
  CVIGeoCoord* m_geoCoord = nullptr;
  bool m_geoCoordImplicit = false;
};

template <class Base>
class CVIOverrideGeoCoord : public Base, public CVIOverrideGeoCoordData {
 public:
  const CVIGeoCoord& getGeoCoord() const override { return geoCoordData(); }
  bool isGeoCoordImplicit() const override { return m_geoCoordImplicit; }
  CV_STATUS setGeoCoord(const CVIGeoCoord& geo) override { return storeGeoCoord(geo); }
  // The implicit mapping for this image's height.
  CV_STATUS setDefaultGeoCoord() { return setDefaultGeoCoordForHeight(this->getHeight()); }
};

// ------------------------------------------------ background and no-data

class CVIOverrideBackgroundPixelData {
 public:
  CVIOverrideBackgroundPixelData() {}
  CVIOverrideBackgroundPixelData(const CVIOverrideBackgroundPixelData&) = delete;
  CVIOverrideBackgroundPixelData& operator=(const CVIOverrideBackgroundPixelData&) = delete;
  ~CVIOverrideBackgroundPixelData();

  CV_STATUS storeBackgroundPixel(const CVIPixel* pixel);
  CV_STATUS storeNoDataPixel(const CVIPixel* pixel);

 protected:
  CVIPixel* m_backgroundPixel = nullptr;
  CVIPixel* m_noDataPixel = nullptr;
};

template <class Base>
class CVIOverrideBackgroundPixel : public Base, public CVIOverrideBackgroundPixelData {
 public:
  const CVIPixel* getBackgroundPixel() const override { return m_backgroundPixel; }
  const CVIPixel* getNoDataPixel() const override { return m_noDataPixel; }
  CV_STATUS setBackgroundPixel(const CVIPixel* pixel) override { return storeBackgroundPixel(pixel); }
  CV_STATUS setNoDataPixel(const CVIPixel* pixel) override { return storeNoDataPixel(pixel); }
};

// ----------------------------------------- pixel props and dynamic range

class CVIOverridePixelPropsData {
 public:
  CVIOverridePixelPropsData() {}
  CVIOverridePixelPropsData(const CVIOverridePixelPropsData&) = delete;
  CVIOverridePixelPropsData& operator=(const CVIOverridePixelPropsData&) = delete;
  ~CVIOverridePixelPropsData();

  // Until they are set, a one-band uint8 grey pixel stands in.
  const CVIPixel& pixelPropsData() const;
  const CVIPixel& minDynamicRangeData() const;
  const CVIPixel& maxDynamicRangeData() const;
  // A copy of the props, then resetDynamicRange.
  CV_STATUS setPixelProps(const CVIPixel& props);
  // Minimum and maximum become the props set to their types' extremes.
  CV_STATUS resetDynamicRange();
  CV_STATUS storeDynamicRange(const CVIPixel& min, const CVIPixel& max);
  // Bits per sample of every sample of the props (not of the range
  // pixels); 0 bits changes nothing.
  CV_STATUS storePrecision(uint8_t bits);

 protected:
  CVIPixel* m_pixelProps = nullptr;
  CVIPixel* m_minDynamicRange = nullptr;
  CVIPixel* m_maxDynamicRange = nullptr;
};

template <class Base>
class CVIOverridePixelProps : public Base, public CVIOverridePixelPropsData {
 public:
  const CVIPixel& getPixelProps() const override { return pixelPropsData(); }
  const CVIPixel& getMinDynamicRange() const override { return minDynamicRangeData(); }
  const CVIPixel& getMaxDynamicRange() const override { return maxDynamicRangeData(); }
  CV_STATUS setDynamicRange(const CVIPixel& min, const CVIPixel& max) override { return storeDynamicRange(min, max); }
  CV_STATUS setPrecision(uint8_t bits) override { return storePrecision(bits); }
};

// -------------------------------------------------------------- dimensions

class CVIOverrideDimensionsData {
 public:
  CV_STATUS setDimensions(uint32_t width, uint32_t height) {
    m_width = width;
    m_height = height;
    return CV_OK;
  }

 protected:
  uint32_t m_width = 0;
  uint32_t m_height = 0;
};

template <class Base>
class CVIOverrideDimensions : public Base, public CVIOverrideDimensionsData {
 public:
  uint32_t getWidth() const override { return m_width; }
  uint32_t getHeight() const override { return m_height; }
};

// ---------------------------------------------------- the image alone

// An image that is no stage (its data lies elsewhere, such as a raster
// kept in database blocks, and is read through other stages) still stores
// its properties in the mixins above; this base declares the setters they
// implement, with the stage's signatures.
class CVIPropertyImage : public CVIImage {
 public:
  virtual CV_STATUS setBackgroundPixel(const CVIPixel* pixel) = 0;
  virtual CV_STATUS setNoDataPixel(const CVIPixel* pixel) = 0;
  virtual CV_STATUS setGeoCoord(const CVIGeoCoord& geo) = 0;
  virtual CV_STATUS setDynamicRange(const CVIPixel& min, const CVIPixel& max) = 0;
  virtual CV_STATUS setPrecision(uint8_t bits) = 0;
  virtual CV_STATUS setPixelLookupTable(const CVIPixelLookupTable* table) = 0;
  virtual CV_STATUS setMetadata(const CVIMetadataDatabase* database) = 0;
};

// The reader's stack without what only a stage has (strip height,
// delegates, selectivity); outermost first as there.
typedef CVIOverrideDimensions<CVIOverridePixelProps<CVIOverrideBackgroundPixel<CVIOverrideGeoCoord<
    CVIOverrideMagnification<CVIOverridePixelLookupTables<CVIOverrideMetadata<CVIPropertyImage>>>>>>>
    CVIImageOnlyStack;

}  // namespace Corvane
