/*
 * Builds a small TIFF in a stream from an image's metadata, and finds the EPSG code of a WKT text.
 * writeGeoJP2Payload gathers fixed tags and then GeoTIFF tags in one CVITiffTagDirectory, and
 * stops without output if no GeoTIFF tag was added. The directory is written twice: first to
 * reserve its space, then over the same bytes once the long values are out and their offsets
 * known. The stream must therefore be seekable, and no tag may be added or removed between the two
 * passes.
 */
#include "jpeg2000/boxes/GeoJP2Payload.h"

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <cpl_error.h>
#include <ogr_spatialref.h>

#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/core/CVIMetadataTags.h"

namespace Corvane {

namespace {

enum : uint16_t {
  TIFF_SHORT = 3,
  TIFF_LONG = 4,
  TIFF_RATIONAL = 5,
  TAG_IMAGE_WIDTH = 256,
  TAG_IMAGE_LENGTH = 257,
  TAG_COMPRESSION = 259,
  TAG_PHOTOMETRIC = 262,
  TAG_STRIP_OFFSETS = 273,
  TAG_ROWS_PER_STRIP = 278,
  TAG_STRIP_BYTE_COUNTS = 279,
  TAG_X_RESOLUTION = 282,
  TAG_Y_RESOLUTION = 283,
  TAG_RESOLUTION_UNIT = 296,
};

constexpr double kTwo28 = 268435456.0;  // 2^28

bool hostIsBigEndian() {
  const uint16_t probe = 1;
  uint8_t first;
  std::memcpy(&first, &probe, 1);
  return first == 0;
}

// The values of a tag in the requested byte order.
std::vector<uint8_t> orderedValues(const CVITiffTag& tag, bool bigEndian) {
  const size_t bytes = size_t(tag.byteSize());
  std::vector<uint8_t> out(tag.values, tag.values + bytes);
  const uint32_t unit = tiffSwapUnit(tag.type);
  // Tags hold their values in the machine's order, so bytes are reversed only when the other order
  // is asked for. With a unit of 4, the bytes 1 2 3 4 become 4 3 2 1.
  if (bigEndian != hostIsBigEndian() && unit > 1)
    for (size_t at = 0; at + unit <= bytes; at += unit)
      for (uint32_t a = 0, b = unit - 1; a < b; ++a, --b) std::swap(out[at + a], out[at + b]);
  return out;
}

void put16(uint8_t* p, uint16_t v, bool bigEndian) {
  if (bigEndian) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
  } else {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
  }
}

void put32(uint8_t* p, uint32_t v, bool bigEndian) {
  if (bigEndian) {
    put16(p, uint16_t(v >> 16), true);
    put16(p + 2, uint16_t(v), true);
  } else {
    put16(p, uint16_t(v), false);
    put16(p + 2, uint16_t(v >> 16), false);
  }
}

bool writeAll(CVIOStreamInf& stream, const uint8_t* data, uint32_t n) { return stream.write(data, n) == n; }

// A failed seek may leave no error on the stream; CV_FAILURE then keeps the caller from returning
// CV_OK.
CV_STATUS seekFailure(CVIOStreamInf& stream) {
  const CV_STATUS s = stream.getLastError();
  return s != CV_OK ? s : CV_FAILURE;
}

CV_STATUS addTag(CVITiffTagDirectory& directory, uint16_t tag, uint16_t type, const void* value) {
  // The count is fixed at 1, so value must point to one whole element in machine order: for a
  // RATIONAL that is two uint32_t, numerator first.
  CVITiffTag* t = CVITiffTag::create(tag, type, 1, value);
  if (t == nullptr) return CV_OUT_OF_MEMORY;
  directory.insert(t);
  return CV_OK;
}

// Truncation into an unsigned 32-bit field, held to its range.
uint32_t truncatedField(double v) {
  if (!(v > 0.0)) return 0;  // also NaN
  // Converting a double beyond the range of uint32_t is undefined in C++, so the cap has to come
  // before the cast.
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return uint32_t(v);
}

}  // namespace

CV_STATUS addShortTag(CVITiffTagDirectory& directory, uint16_t tag, uint16_t value) {
  return addTag(directory, tag, TIFF_SHORT, &value);
}

CV_STATUS addLongTag(CVITiffTagDirectory& directory, uint16_t tag, uint32_t value) {
  return addTag(directory, tag, TIFF_LONG, &value);
}

// Scales by 8 until the numerator or the denominator reaches 2^28. For 300, seven steps give
// 629145600 / 2097152. The numerator stays below 2^31, because x was below 2^28 before the last
// step.
void rationalParts(double x, uint32_t& numerator, uint32_t& denominator) {
  if (x > 0.0 && x < kTwo28) {
    double d = 1.0;
    for (;;) {
      // Tested before the multiplication, so d ends at 8^10 = 2^30 at most. A positive x below
      // 2^-31 still rounds to a numerator of 0 there.
      if (d >= kTwo28) break;
      x *= 8.0;
      d *= 8.0;
      if (x >= kTwo28) break;
    }
    numerator = truncatedField(x + 0.5);
    denominator = uint32_t(d);
    return;
  }
  // Zero, negative, huge or NaN: a whole number over 1. A RATIONAL holds no
  // sign, so negative values become 0 rather than a wrapped integer.
  numerator = truncatedField(x + 0.5);
  denominator = 1;
}

CV_STATUS addRationalTag(CVITiffTagDirectory& directory, uint16_t tag, double x) {
  uint32_t parts[2];
  rationalParts(x, parts[0], parts[1]);
  return addTag(directory, tag, TIFF_RATIONAL, parts);
}

CV_STATUS writeTagEntry(CVIOStreamInf& stream, const CVITiffTag& tag, uint32_t valueOffset, bool bigEndian) {
  if (tiffTypeSize(tag.type) == 0) return CV_FAILURE;
  uint8_t e[12] = {};
  put16(e, tag.tag, bigEndian);
  put16(e + 2, tag.type, bigEndian);
  put32(e + 4, tag.count, bigEndian);
  // The entry was zeroed above, so a short value leaves the rest of the field 0: a little-endian
  // SHORT 1 is stored as 1 0 0 0.
  if (tag.byteSize() <= 4) {
    const std::vector<uint8_t> v = orderedValues(tag, bigEndian);
    std::memcpy(e + 8, v.data(), v.size());
  } else {
    put32(e + 8, valueOffset, bigEndian);
  }
  return writeAll(stream, e, 12) ? CV_STATUS(CV_OK) : CV_STATUS(CV_GEO_TIFF_WRITE);
}

CV_STATUS writeTagData(CVIOStreamInf& stream, const CVITiffTag& tag, bool bigEndian) {
  if (tiffTypeSize(tag.type) == 0) return CV_FAILURE;
  // The stream takes a 32-bit length; without this test the cast below would cut a longer value.
  if (tag.byteSize() > 0xFFFFFFFFu) return CV_GEO_TIFF_WRITE;
  const std::vector<uint8_t> v = orderedValues(tag, bigEndian);
  return writeAll(stream, v.data(), uint32_t(v.size())) ? CV_STATUS(CV_OK) : CV_STATUS(CV_GEO_TIFF_WRITE);
}

CV_STATUS writeGeoJP2Payload(const CVIMetadataDatabase& database, CVIOStreamInf& stream) {
  CVIMetadataReadAccessor meta(&database);
  CVITiffTagDirectory directory;
  double xResolution = 1.0, yResolution = 1.0;
  // Any failure gives a resolution of 1, not just an absent tag. The units below are stricter.
  if (meta.getFloat64(CVI_TAG_IMAGE_X_RESOLUTION, xResolution) != CV_OK) xResolution = 1.0;
  if (meta.getFloat64(CVI_TAG_IMAGE_Y_RESOLUTION, yResolution) != CV_OK) yResolution = 1.0;
  uint16_t units = 1;
  CV_STATUS s = meta.getUint16(CVI_TAG_IMAGE_HORIZONTAL_UNITS, units);
  // Vertical units are tried after any failure of the horizontal ones, and from then on only their
  // status counts: not found means 1, another error ends the write.
  if (s != CV_OK) s = meta.getUint16(CVI_TAG_IMAGE_VERTICAL_UNITS, units);
  if (s == CV_META_TAG_NOT_FOUND) {
    units = 1;
    s = CV_OK;
  }
  if (s != CV_OK) return s;

  const uint16_t one = 1;
  // StripOffsets gets a placeholder of 8. It is a LONG so that its four bytes can be replaced in
  // place once the entry count is known.
  if ((s = addShortTag(directory, TAG_IMAGE_WIDTH, one)) != CV_OK ||
      (s = addShortTag(directory, TAG_IMAGE_LENGTH, one)) != CV_OK ||
      (s = addShortTag(directory, TAG_COMPRESSION, one)) != CV_OK ||
      (s = addShortTag(directory, TAG_PHOTOMETRIC, one)) != CV_OK ||
      (s = addLongTag(directory, TAG_STRIP_OFFSETS, 8)) != CV_OK ||
      (s = addShortTag(directory, TAG_ROWS_PER_STRIP, one)) != CV_OK ||
      (s = addShortTag(directory, TAG_STRIP_BYTE_COUNTS, one)) != CV_OK ||
      (s = addRationalTag(directory, TAG_X_RESOLUTION, xResolution)) != CV_OK ||
      (s = addRationalTag(directory, TAG_Y_RESOLUTION, yResolution)) != CV_OK ||
      (s = addShortTag(directory, TAG_RESOLUTION_UNIT, units)) != CV_OK)
    return s;
  const uint16_t fixedCount = directory.getCount();
  if ((s = geoTiffTagsFromMetadata(database, directory)) != CV_OK) return s;
  // Nothing has been written so far, so the stream is untouched; writeGeoJP2Box recognises this
  // case by a length of 0.
  if (directory.getCount() == fixedCount) return CV_OK;

  const bool big = false;  // "II"
  const int64_t start = stream.tell();
  if (start < 0) return seekFailure(stream);
  const uint16_t n = directory.getCount();
  uint8_t header[10] = {'I', 'I'};
  put16(header + 2, 42, big);
  // It stays 0 until both passes have succeeded, so a payload cut short by an error points to no
  // directory.
  put32(header + 4, 0, big);  // the directory offset, written last
  put16(header + 8, n, big);
  if (!writeAll(stream, header, 10)) return CV_GEO_TIFF_WRITE;
  // First pass: value offsets are still unknown and written as 0.
  for (const CVITiffTag* t = directory.getHead(); t != nullptr; t = t->next)
    if ((s = writeTagEntry(stream, *t, 0, big)) != CV_OK) return s;
  const uint8_t tail[5] = {0, 0, 0, 0, 0};  // no next directory, then the pixel
  if (!writeAll(stream, tail, 5)) return CV_GEO_TIFF_WRITE;
  // 14 is 8 header bytes, 2 for the count and 4 for the next directory. With 13 entries the pixel
  // is at 170 and the first long value at 171.
  const uint32_t pixelOffset = 14u + 12u * n;

  std::vector<uint32_t> offsets;
  for (const CVITiffTag* t = directory.getHead(); t != nullptr; t = t->next) {
    uint32_t offset = 0;
    if (t->byteSize() > 4) {
      const int64_t at = stream.tell();
      if (at < start || at - start > int64_t(0xFFFFFFFFu)) return seekFailure(stream);
      offset = uint32_t(at - start);
      if ((s = writeTagData(stream, *t, big)) != CV_OK) return s;
    }
    // Pushed for short values too, so that offsets stays in step with the list; writeTagEntry
    // ignores the 0 of those.
    offsets.push_back(offset);
  }
  CVITiffTag* strips = const_cast<CVITiffTag*>(directory.find(TAG_STRIP_OFFSETS));
  // Copied in machine order, as the directory expects; writeTagEntry does the swapping.
  if (strips != nullptr) std::memcpy(strips->values, &pixelOffset, 4);

  const int64_t end = stream.tell();
  // Second pass, starting at the first entry, just after the 8-byte header and the 2-byte count.
  if (end < 0 || stream.seek(start + 10, CVIO_SEEK_SET) != CV_OK) return seekFailure(stream);
  size_t i = 0;
  for (const CVITiffTag* t = directory.getHead(); t != nullptr; t = t->next, ++i)
    if ((s = writeTagEntry(stream, *t, offsets[i], big)) != CV_OK) return s;
  uint8_t directoryOffset[4];
  put32(directoryOffset, 8, big);
  if (stream.seek(start + 4, CVIO_SEEK_SET) != CV_OK) return seekFailure(stream);
  if (!writeAll(stream, directoryOffset, 4)) return CV_GEO_TIFF_WRITE;
  // The caller continues after the payload, not after the patched header.
  if (stream.seek(end, CVIO_SEEK_SET) != CV_OK) return seekFailure(stream);
  return CV_OK;
}

// ---------------------------------------------------------------- EPSG from WKT

CV_STATUS epsgCodeFromWKT(const char* wkt, int32_t& code) {
  // Set first, so that each failure below leaves -1.
  code = -1;
  if (wkt == nullptr) return 7;
  // The root node: the name before the first '[' (or '{'), after the last
  // white space or ':' in front of it.
  const char* bracket = std::strchr(wkt, '[');
  if (bracket == nullptr) bracket = std::strchr(wkt, '{');
  if (bracket == nullptr) return CV_GEO_BAD_WKT_ROOT;
  const char* name = bracket;
  while (name > wkt && !std::isspace((unsigned char)name[-1]) && name[-1] != ':') --name;
  // An empty name passes this test and is left to OGR.
  if (bracket - name > 30) return CV_GEO_BAD_WKT_ROOT;

  // The numeric locale belongs to the whole process, hence the lock. The guard is declared after
  // it and so is destroyed before the lock is.
  CVMutexLock lock(&geoLock());
  CVILocaleGuard locale;
  CV_STATUS s = locale.set(LC_NUMERIC, "C");
  if (s != CV_OK) return s;
  // Must be matched by the pop below, so there is no return in between.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  OGRSpatialReference srs;
  const bool read = srs.importFromWkt(wkt) == OGRERR_NONE;
  int32_t found = -1;
  if (read) {
    const char* authority = srs.GetAuthorityName(nullptr);
    const char* number = srs.GetAuthorityCode(nullptr);
    if (authority != nullptr && number != nullptr && EQUAL(authority, "EPSG")) {
      const int32_t candidate = std::atoi(number);
      // An authority node alone proves little, since the WKT may carry changed parameters under a
      // known code. The code counts only if its own definition equals the text's.
      OGRSpatialReference fromCode;
      if (candidate > 0 && fromCode.importFromEPSG(candidate) == OGRERR_NONE && fromCode.IsSame(&srs))
        found = candidate;
    }
  }
  CPLPopErrorHandler();
  if (!read) return CV_GEO_BAD_WKT_ROOT;
  code = found;
  return CV_OK;
}

}  // namespace Corvane
