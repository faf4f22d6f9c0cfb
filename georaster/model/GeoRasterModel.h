// The georeferencing of a GeoRaster object, between the stored model and the
// image's geo coordinates.
//
// The document stores Oracle's functional fitting model of order 1 in the
// ground coordinates X and Y:
//   row    = p0 + p1 X + p2 Y    (pPolynomial, over the constant qPolynomial 1)
//   column = r0 + r1 X + r2 Y    (rPolynomial, over the constant sPolynomial 1)
// The image's geo coordinates (CVIGeoCoord.h) map the other way, from the
// centre of pixel (column, row) to the ground:
//   X = x + xRes column + xRot row,   Y = y + yRot column + yRes row.
// Which point of a pixel the model's whole row and column numbers name is
// the document's modelCoordinateLocation: its centre ("CENTER", what this
// system writes) or its upper-left corner ("UPPERLEFT"); a corner-based
// model is moved by half a pixel so that both read to the same pixel.
//
// Numbers go to and from the document's texts in the "C" locale whatever
// the process locale is.
#pragma once

#include <cstdint>

#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIGeoCoord.h"

namespace Corvane {

// Where the model's pixel coordinates sit in a pixel.
enum class GeoRasterModelLocation : int32_t { Center = 0, UpperLeft = 1 };

// The geo coordinates of a model without rotation (p1 and r2 exactly 0):
// x = -r0 / r1, y = -p0 / p2, resolutions 1 / r1 and 1 / p2, positions
// within 1e-9 of 0 become 0, for a model whose coordinates name pixel
// centres; an upper-left model moves x and y by half a resolution. 53332,
// geo unchanged, for a rotation term that is not 0 (NaN included), a zero
// r1 or p2, or a result that is not finite. The WKT stays.
CV_STATUS geoCoordFromPolynomial(CVIGeoCoord& geo, double p0, double p1, double p2, double r0, double r1, double r2,
                                 GeoRasterModelLocation location = GeoRasterModelLocation::Center);

struct GeoRasterAffine {
  double p0, p1, p2;  // row = p0 + p1 X + p2 Y
  double r0, r1, r2;  // column = r0 + r1 X + r2 Y
};
// The inverse of the geo coordinates' mapping (pixel centres); 53329 when
// xRes yRes - xRot yRot is exactly 0, or when the numbers overflow (or a
// divisor of the model read back would). A zero rotation gives p1 and r2 as
// zeros that may carry a minus sign.
CV_STATUS getAffineCoefficients(const CVIGeoCoord& geo, GeoRasterAffine& out);
// No rotation (|p1| and |r2| at most 1e-9) and square pixels with the y
// axis reversed (|p2 + r1| at most 1e-9 |p2|, p2 not 0).
bool isRectifiedModel(const GeoRasterAffine& a);

// The ground rectangle the image's pixels cover: the outer edges of its
// corner pixels, for any sign of the resolutions and with rotation.
struct GeoRasterExtent {
  double minX, minY, maxX, maxY;
};
GeoRasterExtent pixelExtent(const CVIGeoCoord& geo, uint32_t width, uint32_t height);

// The EPSG code the WKT's authority gives its GEOGCS (geographic) or PROJCS
// (projected) node; 0 when it has none, or for a WKT that GDAL cannot read
// or validate. Runs under the coordinate-system lock with the numeric
// locale "C".
int32_t epsgCodeFromWKT(const char* wkt);

}  // namespace Corvane
