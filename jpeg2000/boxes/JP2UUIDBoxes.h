// The three uuid boxes this system keeps in JP2 and JPX files, read into and
// written from an image's metadata database:
//   metadata box    a classical metadata block without its marker bytes
//   world-file box  a WorldFileBox with one georeferencing chunk
//   GeoJP2 box      the GeoJP2 TIFF payload (GeoJP2Payload.h)
//
// Sign of the y resolution in the world-file box: the writer stores the
// image's y resolution as its geo coordinates hold it (negative for a
// north-up image) and the reader takes the stored value as it is, so that a
// file written here reads back north-up. Files of the earlier convention,
// which negated the value only on reading, were written the same way and
// read the same way here.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIImage.h"
#include "platform/jp2kit/JP2KitBoxes.h"

namespace Corvane {

class CVIMetadataDatabase;
class CVIScene;
class Jpeg2000ReaderSource;

extern const uint8_t kMetadataBoxId[16];
extern const uint8_t kWorldFileBoxId[16];
extern const uint8_t kGeoJP2BoxId[16];

// Each fills the database from its box of the source; a missing box is 0.
// The metadata box: the classical reader's status. The world-file box:
// 50983 when it does not parse (a chunk of an unknown type included);
// otherwise its georeferencing chunk, when there is one, becomes the geo
// coordinates (no WKT). The GeoJP2 box: the tag-directory reader's and
// metadataFromGeoTiffTags' status.
CV_STATUS readMetadataBox(Jpeg2000ReaderSource& source, CVIMetadataDatabase& database);
CV_STATUS readWorldFileBox(Jpeg2000ReaderSource& source, CVIMetadataDatabase& database);
CV_STATUS readGeoJP2Box(Jpeg2000ReaderSource& source, CVIMetadataDatabase& database);
// The three in that order into one database; their results are ignored, so
// a damaged box costs only what it carries.
void readUUIDBoxes(Jpeg2000ReaderSource& source, CVIMetadataDatabase& database);

// The world-file box content for geo coordinates: version 1.4.7, no flags,
// one georeferencing chunk; exactly 76 bytes. 50982 when it serialises to
// another size.
CV_STATUS makeWorldFileBoxContent(const CVIGeoCoord& geo, std::vector<uint8_t>& content);

// A region-of-interest mask image as the metadata box records it.
class UUIDBoxROIMask {
 public:
  virtual ~UUIDBoxROIMask() {}
  // The mask's scene on codestream index.
  virtual CV_STATUS getScene(int32_t codestreamIndex, CVIScene& scene) = 0;
  virtual const char* getVectorOverlay() const = 0;
  virtual int32_t getOverlayLayer() const = 0;
};

// What the uuid boxes take of a codestream's writing parameters.
struct UUIDBoxParams {
  enum : int32_t { ROI_NONE = 1, ROI_RECTANGLE = 2, ROI_MASK = 3 };           // shape
  enum : int32_t { ROI_MODE_NONE = 1, ROI_MAX_SHIFT = 2, ROI_WEIGHTING = 3 };  // mode

  bool metadataBox = true;
  bool worldFileBox = true;
  bool geoJP2Box = true;
  int32_t precision = 32;    // bits per sample coded
  int32_t storageBits = 32;  // bits per sample stored
  int32_t roiShape = ROI_NONE;
  int32_t roiMode = ROI_MODE_NONE;
  const CVIScene* roiRectangle = nullptr;  // not owned
  bool roiInside = true;
  UUIDBoxROIMask* roiMask = nullptr;  // not owned
  float roiWeight = 1.0f;
};

class UUIDBoxWriter {
 public:
  // The image whose metadata and geo coordinates are written (retained).
  explicit UUIDBoxWriter(CVIImage* image) : m_image(image) {}
  UUIDBoxWriter(const UUIDBoxWriter&) = delete;
  UUIDBoxWriter& operator=(const UUIDBoxWriter&) = delete;

  // With system boxes: the metadata, world-file and GeoJP2 boxes, each when
  // its parameter is set, from a copy of the image's metadata with the
  // image's properties written into it; then every caller box in the order
  // added. Boxes go on the level of parent (reopened as the next box of its
  // level) when one is given, else to the top level of target. The first
  // failure is returned.
  CV_STATUS writeAll(jp2kit::OutputBox* parent, jp2kit::FamilyTarget* target, const UUIDBoxParams& params,
                     int32_t codestreamIndex, bool withSystemBoxes);
  // One uuid box: the 16 id bytes, then the data. 50005 when a write fails.
  CV_STATUS writeUUIDBox(jp2kit::OutputBox* parent, jp2kit::FamilyTarget* target, const uint8_t id[16],
                         const uint8_t* data, uint32_t length);
  // A caller box: its data is the stream's bytes from its position to its
  // end when written. Takes ownership of the stream.
  void addCallerBox(const uint8_t id[16], CVIOStreamInf* stream);

  CV_STATUS writeMetadataBox(jp2kit::OutputBox* parent, jp2kit::FamilyTarget* target, CVIMetadataDatabase& database,
                             const UUIDBoxParams& params, int32_t codestreamIndex);
  CV_STATUS writeWorldFileBox(jp2kit::OutputBox* parent, jp2kit::FamilyTarget* target);
  CV_STATUS writeGeoJP2Box(jp2kit::OutputBox* parent, jp2kit::FamilyTarget* target,
                           const CVIMetadataDatabase& database);

 private:
  struct CallerBox {
    uint8_t id[16];
    std::unique_ptr<CVIOStreamInf> stream;
  };
  CV_STATUS writeCallerBox(jp2kit::OutputBox* parent, jp2kit::FamilyTarget* target, const CallerBox& box);

  CVIRefHolder<CVIImage> m_image;
  std::vector<CallerBox> m_callerBoxes;
};

}  // namespace Corvane
