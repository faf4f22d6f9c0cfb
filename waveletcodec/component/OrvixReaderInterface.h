// What every image reader of the Orvix format has besides its image stage:
// the open settings it was given, its level count, whether it needs a key
// and its version; and what the extractors among them add, the answers for
// remote clients (a description of the image's compressed data, and replies
// to request messages).
//
// Memory models, as the format front numbers them: 1 the default (decided
// from the image's size), 2 partial tables, 3 full tables, 4 full tables and
// (generation 2) cached block indexes. Stream modes: 2 keeps the file open
// between reads, 3 opens and closes it around each read.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIGeoCoord.h"

namespace Corvane {

class CVIMetadataDatabase;

// The format front's and the readers' statuses (the catalogue's texts).
enum : CV_STATUS {
  CV_WAV_BAD_IMAGE_INDEX = 3,            // an image index beyond the file's images
  CV_WAV_NO_IMAGE = 4,                   // no image to describe
  CV_LOCK_NO_KEY = 4005,                 // "can't unlock a locked image without a key"
  CV_LOCK_KEY_MISMATCH = 4006,           // "key is valid but doesn't match image's lock"
  CV_LOCK_NO_PROVIDER = 4011,            // "can't unlock without a key provider"
  CV_WAV_UNSUPPORTED_COLOR_SPACE = 50601,  // "unsupported colorspace"
  CV_WAV_UNSUPPORTED_DATA_TYPE = 50602,    // "unsupported datatype"
  CV_WAV_METADATA_READ = 50605,            // "error reading metadata"
  CV_WAV_FILE_OPEN = 50613,                // the file cannot be opened (its path as status data)
};

enum : int32_t {
  ORVIX_MEMORY_DEFAULT = 1,
  ORVIX_MEMORY_PARTIAL = 2,
  ORVIX_MEMORY_FULL = 3,
  ORVIX_MEMORY_FULL_CACHED = 4,
  ORVIX_STREAM_KEEP_OPEN = 2,
  ORVIX_STREAM_REOPEN = 3,
};

class OrvixImageReaderInterface {
 public:
  virtual ~OrvixImageReaderInterface() {}
  // Resolution levels of the image (less the levels an extract removed).
  virtual uint8_t getNumLevels() const = 0;
  // The image needs a key before it can be decoded.
  virtual bool isLocked() const = 0;
  // Major, minor, revision and a fourth byte (0 for generation 2).
  virtual void getVersion(uint8_t& major, uint8_t& minor, uint8_t& revision, uint8_t& fourth) const = 0;

  void init(int32_t memoryModel, int32_t streamMode) {
    m_memoryModel = memoryModel;
    m_streamMode = streamMode;
  }
  int32_t memoryModel() const { return m_memoryModel; }
  int32_t streamMode() const { return m_streamMode; }

 protected:
  int32_t m_memoryModel = ORVIX_MEMORY_DEFAULT;
  int32_t m_streamMode = ORVIX_STREAM_REOPEN;
};

// Serves an image's compressed data: a description (written to out) and the
// replies to a stream of requests. Requests come from remote clients and are
// not trusted.
class OrvixImageExtractorBase {
 public:
  virtual CV_STATUS writeDescription(CVIOStreamInf& out) = 0;
  virtual CV_STATUS handleRequests(CVIOStreamInf& requests, CVIOStreamInf& replies) = 0;
  virtual ~OrvixImageExtractorBase() {}
};

// The geo coordinates of a metadata database (found false when it has
// none). When they carry no coordinate system, the first WKT that the
// GeoTIFF key records, the GEO:: key records or the IMG:: projection records
// give is added.
CV_STATUS geoCoordFromMetadata(const CVIMetadataDatabase& database, CVIGeoCoord& geo, bool& found);
// Only the WKT that the database's records give (empty when none).
bool wktFromMetadata(const CVIMetadataDatabase& database, std::string& wkt);

}  // namespace Corvane
