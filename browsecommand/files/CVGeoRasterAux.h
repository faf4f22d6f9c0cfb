// The .aux file beside a GeoRaster object's reference-list file: the
// object's size, band count, sample type, geotransform and coordinate
// system, read from the database and written by writeAuxFile
// (browsecommand/auxfile), so that ArcMap knows where the layer lies before
// it opens it.
//
// The path is the reference-list file's with the extension "aux". The
// geotransform starts half a pixel up and left of the centre of the
// upper-left pixel (the object's georeferencing names the centre), without
// rotation terms (the object's georeferencing has none). The coordinate
// system is the one the database gives for the object's SRID (its WKT from
// MDSYS.cs_srs), so a database's own SRIDs keep theirs and an SRID equal to
// an unrelated EPSG code never gives that code's system; SRID 0, or a WKT
// GDAL cannot read, leaves the file without one. An earlier .aux is kept as
// it was when the new one cannot be written.
#pragma once

#include <cstdint>

#include "foundation/support/CVStatus.h"

namespace Corvane {

class CVOCIConnection;
class CVFileSpec;
class DecomposedImage;

// Reads the object (rasterId of rasterDataTable) through the process's
// connection (browseConnection), which must be logged on, and writes the
// .aux beside zelPath. 0; the GeoRaster object's status (53318 when no
// object has the id, and the statuses of loading its properties); the C
// library's error number when the .aux cannot be opened for writing; 1
// when writeAuxFile fails (a sample type it cannot write, such as the
// 64-bit integers); 3 for a null text.
CV_STATUS writeAuxForGeoRaster(int64_t rasterId, const char* rasterDataTable, const char* zelPath);
// The same through a connection of the caller's; the connection's mutex (if
// it has one) is held while the object is read.
CV_STATUS writeAuxForGeoRaster(CVOCIConnection& connection, int64_t rasterId, const char* rasterDataTable,
                               const char* zelPath);
// The writing step alone, for an image whose properties are loaded.
CV_STATUS writeAuxForImage(const DecomposedImage& image, const CVFileSpec& zelPath);

}  // namespace Corvane
