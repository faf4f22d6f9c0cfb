// The libgeotiff handle over an in-memory tag directory. Kept apart from the
// OGR code: libgeotiff's private header redeclares parts of GDAL's.
#include <geo_tiffp.h>
#include <geotiff.h>

#include "imagepipeline/georef/CVIGeoRef.h"

namespace Corvane {

namespace {

// libgeotiff calls its methods with its own "file" type: our directory.
int geoTagGetThunk(tiff_t* tif, pinfo_t tag, int* count, void* values) {
  return geoTagGet(reinterpret_cast<CVITiffTagDirectory*>(tif), tag, count, values);
}
int geoTagSetThunk(tiff_t* tif, pinfo_t tag, int count, void* values) {
  return geoTagSet(reinterpret_cast<CVITiffTagDirectory*>(tif), tag, count, values);
}

}  // namespace

GTIF* newGeoTiffHandle(CVITiffTagDirectory* directory) {
  TIFFMethod methods;
  _GTIFSetDefaultTIFF(&methods);  // libgeotiff's own type method
  methods.get = &geoTagGetThunk;
  methods.set = &geoTagSetThunk;
  return GTIFNewWithMethods(directory, &methods);
}

void* geoTiffCalloc(size_t bytes) { return _GTIFcalloc((gsize_t)bytes); }

}  // namespace Corvane
