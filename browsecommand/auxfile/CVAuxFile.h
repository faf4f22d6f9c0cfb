// The ERDAS IMAGINE auxiliary file (.aux) that ArcMap reads the size, band
// count, sample type, geotransform and coordinate system of a raster from,
// written by GDAL's HFA driver in its auxiliary-file mode (no pixel file).
// The catalog mirror tools write one beside each reference-list file they
// make, and so does the GeoRaster browse command.
//
// Callers' contract:
// - geoTransform is GDAL's: the upper-left corner of the upper-left pixel,
//   not its centre (callers holding a pixel centre shift it by half a pixel).
// - The coordinate system is taken from wkt when it is set, else from a
//   non-zero epsg; one that GDAL cannot read or validate is left out, and
//   the file is still written.
// - The target is replaced only once the new file is complete: it is
//   written under a temporary name beside the target and renamed over it,
//   so a failure keeps an earlier .aux as it was.
// - Thread-safe: the GDAL work runs under the process's coordinate-system
//   lock with the numeric locale at "C".
#pragma once

#include <cstdint>

#include "foundation/io/CVFilePath.h"
#include "foundation/support/CVStatus.h"

namespace Corvane {

enum : CV_STATUS {
  CV_AUX_NO_GEOTRANSFORM = 7,  // AuxFileInfo::geoTransform is null
};

struct AuxFileInfo {
  // x of the upper-left corner, pixel width, row rotation, y of the
  // upper-left corner, column rotation, pixel height (GDAL's order).
  const double* geoTransform = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bands = 0;
  // The imaging library's data-type code (CVIDataType): 1 and 2 are written
  // as bytes, 3 to 8 as the integer and float types of their size, 11 and
  // 12 as 8- and 16-byte complex values; the 64-bit integers cannot be.
  int32_t dataType = 0;
  const char* wkt = nullptr;  // or null
  int32_t epsg = 0;           // used when wkt is null; 0 for none
  CVFileSpec file;            // the .aux file
};

// 0 when the file was written; CV_AUX_NO_GEOTRANSFORM; 1 for every other
// failure (no HFA driver, a data type or size that cannot be written, the
// file cannot be made, GDAL refuses the geotransform or the projection).
CV_STATUS writeAuxFile(const AuxFileInfo& info);

}  // namespace Corvane
