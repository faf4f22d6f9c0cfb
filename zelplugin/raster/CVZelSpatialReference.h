// The coordinate system of an open reference list as the raster host reads
// it: GDAL's spatial reference, built from the content's georeferencing
// (an "EPSG:<code>" or leading-number SRS identifier first, else the WKT),
// its EPSG-only names replaced by ESRI ones (CVZelEsriNames.h), a spheroid
// named "WGS 84" renamed "WGS 1984", then morphed to the ESRI dialect; and
// the names of its projection and units that the host's map information
// shows.
#pragma once

#include <string>

#include "foundation/com/CVInterfaces.h"

class OGRSpatialReference;

namespace Corvane {

// The reference of content, owned by the caller; null when the content has
// no georeferencing, no coordinate system, or one GDAL cannot read or
// morph. Traces "rawwkt" or "rawepsg" with what it imported.
OGRSpatialReference* zelBuildSpatialReference(ICVContentImp* content);

// The EPSG code of an SRS identifier: the number after a leading "EPSG:",
// or the number the text starts with; 0 when there is none (or it does not
// fit a positive int).
int zelEpsgCodeOf(const char* srs);

// The fix-ups on an imported reference, before the morph.
void zelFixEsriNames(OGRSpatialReference& reference);

// "Feet", "Meters", "Degrees" or "other" (also for a null reference).
std::string zelUnitsName(const OGRSpatialReference* reference);
// The projection's name with spaces for underscores ("State Plane" for the
// projections of the state plane systems), "None" for a geographic system,
// "Unknown" otherwise (also for a null reference).
std::string zelProjectionName(const OGRSpatialReference* reference);

}  // namespace Corvane
