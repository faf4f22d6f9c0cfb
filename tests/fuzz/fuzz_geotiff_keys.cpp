// Fuzz target over the TIFF directory reader and the GeoTIFF key parsing:
// file bytes -> tag directory -> key list -> metadata and WKT -> tags again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/georef/CVIGeoRef.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Corvane;
  if (size == 0 || size > (1u << 20)) return 0;
  std::vector<uint8_t> copy(data, data + size);
  CVIOMemStream stream;
  if (stream.initialize(copy.data(), (uint32_t)copy.size()) != CV_OK || stream.open() != CV_OK) return 0;
  CVITiffTagDirectory directory;
  if (directory.readFromStream(stream) != CV_OK) return 0;
  CVIGeoKeyList keys;
  keys.readFromTags(directory);
  CVIMetadataDatabase database;
  if (metadataFromGeoTiffTags(directory, database) != CV_OK) return 0;
  CVITiffTagDirectory back;
  geoTiffTagsFromMetadata(database, back);
  return 0;
}
