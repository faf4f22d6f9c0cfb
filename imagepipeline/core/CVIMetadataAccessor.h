// Typed access to a metadata database, and the encoding under which image
// properties (size, pixel properties, dynamic range, lookup table,
// background and no-data pixels, geo coordinates, areas of interest) are
// stored as tagged records.
#pragma once

#include <cstdint>

#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIImage.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/core/CVIPixel.h"
#include "imagepipeline/core/CVIScene.h"

namespace Corvane {

// Methods of an area of interest.
enum : int32_t {
  CVI_AOI_METHOD_UNKNOWN = -1,
  CVI_AOI_METHOD_WEIGHT = 0,
  CVI_AOI_METHOD_SHIFT_INNER = 1,
  CVI_AOI_METHOD_SHIFT_OUTER = 2,
};

// Getters find the record (50503 when absent), refuse one of another element
// type (50021) or shape (50507: a scalar getter on a record that is not one
// element, a vector getter on a record of several dimensions), and hand out
// values or pointers into the record.
class CVIMetadataReadAccessor {
 public:
  explicit CVIMetadataReadAccessor(const CVIMetadataDatabase* database) : m_database(database) {}

  const CVIMetadataDatabase* getDatabase() const { return m_database; }

  CV_STATUS getUint8(CVIMetadataTag tag, uint8_t& value) const;
  CV_STATUS getUint8Vector(CVIMetadataTag tag, const uint8_t*& values, uint32_t& count) const;
  CV_STATUS getUint16(CVIMetadataTag tag, uint16_t& value) const;
  CV_STATUS getUint16(const char* name, uint16_t& value) const;
  CV_STATUS getUint32(CVIMetadataTag tag, uint32_t& value) const;
  CV_STATUS getSint32(const char* name, int32_t& value) const;
  CV_STATUS getFloat64(CVIMetadataTag tag, double& value) const;
  CV_STATUS getFloat64(const char* name, double& value) const;
  CV_STATUS getFloat64Vector(CVIMetadataTag tag, const double*& values, uint32_t& count) const;
  CV_STATUS getFloat64Vector(const char* name, const double*& values, uint32_t& count) const;
  CV_STATUS getString(CVIMetadataTag tag, const char*& text) const;
  CV_STATUS getString(const char* name, const char*& text) const;

  CV_STATUS getProjectedCSTypeGeoKey(uint16_t& value) const;
  CV_STATUS getHorizontalDatum(uint16_t& value) const;
  CV_STATUS getHorizontalUnits(uint16_t& value) const;
  CV_STATUS getInputName(const char*& text) const;
  CV_STATUS getInputFileSize(double& value) const;

  // Replaces `pixel` by a pixel of the stored colour space and data type
  // (unmapped or absent codes keep the pixel's own) with the pixel's band
  // count, then sets the stored or derived bits per sample.
  CV_STATUS getPixelProps(CVIPixel& pixel) const;
  CV_STATUS getDynamicRange(double& min, double& max) const;
  // Every band of the two pixels gets min and max in its own data type.
  CV_STATUS getDynamicRangePixels(CVIPixel& minPixel, CVIPixel& maxPixel) const;
  // Fill the first bands of `pixel` from the tag. Element values that the
  // sample type cannot hold exactly are refused (50021, pixel unchanged).
  CV_STATUS getBackgroundPixel(CVIPixel& pixel) const;
  CV_STATUS getNoDataPixel(CVIPixel& pixel) const;
  // A new table owned by the caller, or null with status 0 when there is no
  // table.
  CV_STATUS getPixelLookupTable(const CVIPixel& pixel, CVIPixelLookupTable*& table) const;
  CV_STATUS getGeoCoord(CVIGeoCoord& geo) const;

  // The area of interest at index n. xs and ys point into the records. The
  // optional outputs are read when their pointer is given; the layer only
  // when *layer is not -1 on entry.
  CV_STATUS getAOI(uint16_t n, const double*& xs, const double*& ys, uint32_t& count,
                   double& magnification, int32_t& method, double& weight,
                   const char** overlay = nullptr, int32_t* layer = nullptr,
                   const char** name = nullptr, const char** comment = nullptr,
                   const char** url = nullptr) const;
  // 0 and the rectangle when the area is an axis-aligned rectangle of four
  // vertices; otherwise its bounding box and 50112.
  CV_STATUS getAOIScene(uint16_t n, CVIScene& scene, int32_t& method, double& weight,
                        const char** overlay = nullptr, int32_t* layer = nullptr,
                        const char** name = nullptr, const char** comment = nullptr,
                        const char** url = nullptr) const;

 protected:
  CV_STATUS find(const char* name, CVIMetadataDataType type, const CVIMetadataRecord*& record) const;
  CV_STATUS getScalar(const char* name, CVIMetadataDataType type, void* value, size_t size) const;
  CV_STATUS getVector(const char* name, CVIMetadataDataType type, const void*& values, uint32_t& count) const;
  CV_STATUS readPixel(CVIMetadataTag tag, CVIPixel& pixel) const;

 private:
  const CVIMetadataDatabase* m_database;
};

// Setters first remove any record of the same name (a failing removal is
// ignored), then add the new one (8 when out of memory).
class CVIMetadataWriteAccessor : public CVIMetadataReadAccessor {
 public:
  explicit CVIMetadataWriteAccessor(CVIMetadataDatabase* database)
      : CVIMetadataReadAccessor(database), m_database(database) {}

  CVIMetadataDatabase* getWritableDatabase() const { return m_database; }

  CV_STATUS setUint8Vector(CVIMetadataTag tag, const uint8_t* values, uint32_t count);
  CV_STATUS setUint16(CVIMetadataTag tag, uint16_t value);
  CV_STATUS setUint16Vector(const char* name, const uint16_t* values, uint32_t count);
  CV_STATUS setUint32(CVIMetadataTag tag, uint32_t value);
  CV_STATUS setSint32(const char* name, int32_t value);
  CV_STATUS setFloat64(CVIMetadataTag tag, double value);
  CV_STATUS setFloat64(const char* name, double value);
  CV_STATUS setFloat64Vector(CVIMetadataTag tag, const double* values, uint32_t count);
  CV_STATUS setFloat64Vector(const char* name, const double* values, uint32_t count);
  CV_STATUS setString(CVIMetadataTag tag, const char* text);
  CV_STATUS setString(const char* name, const char* text);

  CV_STATUS setInputFormat(const char* text);
  CV_STATUS setInputName(const char* text);
  CV_STATUS setInputFileSize(double value);
  CV_STATUS setDimensions(uint32_t width, uint32_t height);

  CV_STATUS setPixelProps(const CVIPixel& pixel, bool forceBits);
  CV_STATUS setDynamicRange(double min, double max);
  CV_STATUS setDynamicRangePixels(const CVIPixel& minPixel, const CVIPixel& maxPixel);
  CV_STATUS setBackgroundPixel(const CVIPixel& pixel);
  CV_STATUS setNoDataPixel(const CVIPixel& pixel);
  CV_STATUS setPixelLookupTable(const CVIPixelLookupTable& table);
  CV_STATUS setGeoCoord(const CVIGeoCoord& geo);

  CV_STATUS removeGeoCoord();
  CV_STATUS removeDimensions();
  CV_STATUS removePixelProps();
  CV_STATUS removeDynamicRange();
  CV_STATUS removePixelLookupTable();
  CV_STATUS removeBackgroundPixel();
  CV_STATUS removeNoDataPixel();
  CV_STATUS removeImageProperties();
  CV_STATUS setImageProperties(const CVIImage& image);

  // 1 when there are no vertices. Null texts are not written; an empty name,
  // comment or url removes its record.
  CV_STATUS setAOI(uint16_t n, const double* xs, const double* ys, uint32_t count,
                   double magnification, int32_t method, double weight, const char* overlay,
                   int32_t layer, const char* name, const char* comment, const char* url);
  CV_STATUS setAOIFromScene(uint16_t n, const CVIScene& scene, int32_t method, double weight,
                            const char* overlay, int32_t layer, const char* name,
                            const char* comment, const char* url);
  // Writes the scene at the first free index and returns that index.
  CV_STATUS addAOI(uint16_t& index, const CVIScene& scene, int32_t method, double weight,
                   const char* overlay, int32_t layer, const char* name, const char* comment,
                   const char* url);

 private:
  CV_STATUS replace(const CVIMetadataRecord& record);
  CV_STATUS setScalar(const char* name, CVIMetadataDataType type, const void* value);
  CV_STATUS setVector(const char* name, CVIMetadataDataType type, const void* values, uint32_t count);
  CV_STATUS removeTags(const CVIMetadataTag* tags, size_t count);
  CV_STATUS writePixel(CVIMetadataTag tag, const CVIPixel& pixel);

  CVIMetadataDatabase* m_database;
};

}  // namespace Corvane
