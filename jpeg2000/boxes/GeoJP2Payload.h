// The GeoJP2 payload: a little-endian TIFF file image of one 1 x 1 pixel
// strip whose first directory carries the GeoTIFF tags of an image, kept in
// a uuid box of a JP2 file. Readers take it with CVITiffTagDirectory and
// metadataFromGeoTiffTags.
//
//   0        "II", 42, 8 (offset of the directory)
//   8        entry count N, then N entries of 12 bytes in ascending tag order
//   10+12N   0 (no next directory)
//   14+12N   the pixel, one byte 0 (StripOffsets points here)
//   15+12N   the values longer than 4 bytes, in entry order
//
// Entries always there: ImageWidth, ImageLength, Compression,
// PhotometricInterpretation, StripOffsets, RowsPerStrip, StripByteCounts,
// XResolution and YResolution (from IMAGE::X_RESOLUTION / Y_RESOLUTION, 1
// when absent) and ResolutionUnit (IMAGE::HORIZONTAL_UNITS, else
// IMAGE::VERTICAL_UNITS, else 1); then the GeoTIFF tags of the image's geo
// coordinates and keys. Values after the pixel byte start at an odd offset,
// which TIFF readers accept.
#pragma once

#include <cstdint>

#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVStatus.h"
#include "imagepipeline/georef/CVIGeoRef.h"

namespace Corvane {

class CVIMetadataDatabase;

// Tags of one value into the directory (replacing one of the same number);
// 8 when out of memory.
CV_STATUS addShortTag(CVITiffTagDirectory& directory, uint16_t tag, uint16_t value);
CV_STATUS addLongTag(CVITiffTagDirectory& directory, uint16_t tag, uint32_t value);
// x as a RATIONAL of denominator up to 2^30: for 0 < x < 2^28 the numerator
// and denominator grow by factors of 8 while both stay below 2^28 (0.5 gives
// 2^29 / 2^30, 1.0 gives 2^30 / 2^30); otherwise x + 0.5 truncated over 1,
// held to 0 .. 2^32 - 1 (a RATIONAL is unsigned).
void rationalParts(double x, uint32_t& numerator, uint32_t& denominator);
CV_STATUS addRationalTag(CVITiffTagDirectory& directory, uint16_t tag, double x);

// One directory entry (tag, type, count, then the value left-justified or
// valueOffset for values longer than 4 bytes) and a tag's values, in the
// given byte order (the tag directory holds them in the machine's order).
// 1 for a type outside 1 to 12, 51302 for a short write.
CV_STATUS writeTagEntry(CVIOStreamInf& stream, const CVITiffTag& tag, uint32_t valueOffset, bool bigEndian);
CV_STATUS writeTagData(CVIOStreamInf& stream, const CVITiffTag& tag, bool bigEndian);

// Writes the payload of the database's georeferencing from the stream's
// position (offsets count from there) and leaves the stream at its end.
// Nothing is written, and 0 returned, when the database has neither geo
// coordinates nor GeoTIFF keys. 51302 for a short write, the stream's last
// error for a failed seek, or the status of geoTiffTagsFromMetadata.
CV_STATUS writeGeoJP2Payload(const CVIMetadataDatabase& database, CVIOStreamInf& stream);

// The EPSG code of a WKT whose root node has authority EPSG and which reads
// back the same from that code; code -1 (and 0 returned) when there is no
// such code. 7 for a null text, 51312 when the root node is missing or its
// name longer than 30 characters, or OGR cannot read the text; the locale
// guard's failure. Runs under geoLock with the numeric locale "C".
CV_STATUS epsgCodeFromWKT(const char* wkt, int32_t& code);

}  // namespace Corvane
