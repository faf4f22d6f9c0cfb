// The base of every image reader: all stored properties over the stage, so a
// concrete reader sets its properties at initialisation and supplies only
// decodeBegin, decodeStrip and decodeEnd.
#pragma once

#include <cstdint>

#include "imagepipeline/core/CVIImageMixins.h"
#include "imagepipeline/core/CVIImageStage.h"

namespace Corvane {

class CVFileSpec;
class CVIOStreamInf;

// Innermost first, so the fields follow the stage's read state in this
// order.
typedef CVIOverrideDimensions<CVIOverridePixelProps<CVIOverrideBackgroundPixel<CVIOverrideGeoCoord<
    CVIOverrideMagnification<CVIOverrideIsSelective<CVIOverrideStripHeight<CVIOverrideDelegates<
        CVIOverridePixelLookupTables<CVIOverrideMetadata<CVIImageStage>>>>>>>>>>
    CVIImageReaderStack;

class CVIImageReader : public CVIImageReaderStack {
 public:
  // 3 when mag lies outside [min, max] magnification; else the stored size
  // scaled up to whole pixels.
  CV_STATUS getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
  int64_t getReadCost(const CVIScene& scene) const override;
  bool getClippedScene(const CVIScene& in, CVIScene& out) const override;
  CVIMaskSource* getPixelMask() const override { return nullptr; }

  // Copies every property of the image (null: only makes sure a metadata
  // database exists, emptying it), then drops the image-property tags from
  // the copied metadata.
  CV_STATUS initFromImage(const CVIImage* image);
  // Properties from the image-property tags of the database: the pixel
  // props (when propsFromTags; pixelProps is updated), dynamic range,
  // background and no-data pixels, lookup table and (when geoFromTags) geo
  // coordinates; then drops those tags from this reader's metadata.
  CV_STATUS initFromMetadata(const CVIMetadataDatabase* database, CVIPixel& pixelProps, bool propsFromTags,
                             bool geoFromTags);
};

class CVIGeoImageReader : public CVIImageReader {
 public:
  // Stores whether world files are used, then initFromImage(null).
  CV_STATUS init(bool useWorldFile);
  bool getUseWorldFile() const { return m_useWorldFile; }
  // The six numbers of a world file replace those of the current geo
  // coordinates (their WKT is kept), which are no longer implicit. With
  // honourFlag set and world files not in use, nothing is read (found
  // false, 0).
  CV_STATUS readWorldFile(CVIOStreamInf& stream, bool& found, bool honourFlag);
  // The same from the world file next to the image at imagePath (its
  // extension replaced); a missing world file leaves found false and the
  // geo coordinates unchanged.
  CV_STATUS readWorldFileFor(const CVFileSpec& imagePath, bool& found, bool honourFlag);

 protected:
  bool m_useWorldFile = true;
};

}  // namespace Corvane
