/*
 * Translates between metadata tag numbers and the names under which records are stored, using one
 * constant table. Both directions scan the rows from the start and stop at the first match:
 * tagName() goes through tagIndex(), while tagFromName() compares the strings itself. The table is
 * never modified, so the pointers handed out stay valid for the whole run and must not be freed.
 */
#include "imagepipeline/core/CVIMetadataTags.h"

#include <cstring>

namespace Corvane {

namespace {

// Searched linearly by number. Only a few rows carry a description; no
// operation reads them.
const CVIMetadataTagEntry kTagTable[] = {
    {0, "(invalid)", "(invalid)"},
    {2, "TEST::TestScalar", ""},
    {3, "TEST::TestVector", ""},
    {4, "TEST::TestArray", ""},
    {10, "IMAGE::SOM", "Start of Metadata"},
    {11, "IMAGE::EOM", "End of Metadata"},
    {100, "IMAGE::INPUT_FORMAT", ""},
    {101, "IMAGE::CREATION_DATE", ""},
    {102, "IMAGE::INPUT_NAME", ""},
    {103, "IMAGE::NO_DATA_VALUE", "NODATA pixel value"},
    {104, "IMAGE::INPUT_LUT", ""},
    {105, "IMAGE::NO_DITHER", ""},
    {106, "IMAGE::INPUT_FILE_SIZE", ""},
    {107, "IMAGE::DYNAMIC_RANGE_WINDOW", ""},
    {108, "IMAGE::DYNAMIC_RANGE_LEVEL", ""},
    {109, "IMAGE::TARGET_COMPRESSION_RATIO", ""},
    {110, "IMAGE::COMPRESSION_WEIGHT", ""},
    {111, "IMAGE::COMPRESSION_KWEIGHT", ""},
    {112, "IMAGE::COMPRESSION_GAMMA", ""},
    {113, "IMAGE::WIDTH", ""},
    {114, "IMAGE::HEIGHT", ""},
    {115, "IMAGE::COMPRESSION_BLOCK_SIZE", ""},
    {116, "IMAGE::COLOR_SCHEME", ""},
    {117, "IMAGE::COMPRESSION_NLEV", ""},
    {118, "IMAGE::COMPRESSION_VERSION", ""},
    {119, "IMAGE::DEFAULT_DATA_VALUE", "Background pixel value"},
    {120, "IMAGE::TRANSPARENT_DATA_VALUE", "Transparent pixel value"},
    {121, "IMAGE::FILE_IS_LOCKED", ""},
    {122, "IMAGE::KEY", ""},
    {123, "IMAGE::SIGNATURE", ""},
    {124, "IMAGE::XY_ORIGIN", ""},
    {125, "IMAGE::Z_ORIGIN", ""},
    {126, "IMAGE::X_RESOLUTION", ""},
    {127, "IMAGE::Y_RESOLUTION", ""},
    {128, "IMAGE::Z_RESOLUTION", ""},
    {129, "IMAGE::X_ROTATION", ""},
    {130, "IMAGE::BITS_PER_SAMPLE", ""},
    {131, "IMAGE::HORIZONTAL_UNITS", ""},
    {132, "IMAGE::VERTICAL_UNITS", ""},
    {133, "IMAGE::DATA_TYPE", ""},
    {134, "IMAGE::Z_UNITS", ""},
    {135, "IMAGE::Y_ROTATION", ""},
    {137, "IMAGE::WKT", "Geographic Well-Known Text (WKT) string"},
    {138, "IMAGE::ENCODING_APPLICATION", ""},
    {139, "IMAGE::CVI_ESDK_VERSION", ""},
    {200, "GEO::PCSCitationGeoKey", ""},
    {201, "GEO::HORIZONTAL_DATUM", ""},
    {202, "GEO::ModelTypeGeoKey", ""},
    {203, "GEO::ProjectedCSTypeGeoKey", ""},
    {204, "GEO::HORIZONTAL_COORDSYSTEMZONE", ""},
    {300, "USGS::QUADCOMMENT:", ""},
    {301, "USGS::QUADRECT:", ""},
    {400, "IMG::CLASSNAME:", ""},
    {401, "IMG::HORIZONTAL_UNITS", ""},
    {402, "IMG::TIME_STAMP", ""},
    {403, "IMG::PROJECTION:NAME", ""},
    {404, "IMG::PROJECTION:TYPE", ""},
    {405, "IMG::PROJECTION:PARAMETERS", ""},
    {406, "IMG::SPHEROID:NAME", ""},
    {407, "IMG::BYTE_ORDER", ""},
    {408, "IMG::SPHEROID:SEMI_MAJOR_AXIS", ""},
    {409, "IMG::SPHEROID:SEMI_MINOR_AXIS", ""},
    {410, "IMG::SPHEROID:ECCENTRICITY_SQUARED", ""},
    {411, "IMG::SPHEROID:RADIUS", ""},
    {412, "IMG::STATISTICS:MEAN", ""},
    {413, "IMG::STATISTICS:MEDIAN", ""},
    {414, "IMG::STATISTICS:MODE", ""},
    {415, "IMG::STATISTICS:STDDEV", ""},
    {416, "IMG::PROJECTION:NUMBER", ""},
    {417, "IMG::PROJECTION:ZONE", ""},
    {500, "ICC::Profile", ""},
    {501, "PShop::ImageResources", ""},
    {600, "USER::COMPANY_NAME", ""},
    {601, "USER::COPYRIGHT", ""},
    {602, "USER::CREDIT", ""},
    {603, "USER::SUMMARY", ""},
    {604, "USER::KEYWORDS", ""},
    {605, "USER::COMMENTS", ""},
    {606, "USER::IMAGE_ID", ""},
    {607, "USER::IMAGING_DATE", ""},
    {608, "USER::IMAGING_TIME", ""},
    {609, "USER::SOURCE_DEVICE", ""},
    {610, "USER::SCAN_INFO", ""},
    {611, "USER::GEOGRAPHIC_LOCATION", ""},
    {700, "ASCII::COMMENT", ""},
    {800, "GDAL::COORDINATE_SYSTEM", ""},
    {900, "IMAGE::STATISTICS:MIN", ""},
    {901, "IMAGE::STATISTICS:MAX", ""},
    {902, "IMAGE::STATISTICS:MEAN", ""},
    {903, "IMAGE::STATISTICS:STANDARD_DEVIATION", ""},
    {1, "", ""},
    {10000, "", ""},
};

constexpr int32_t kTagCount = (int32_t)(sizeof(kTagTable) / sizeof(kTagTable[0]));
// Adding or removing a row stops the build until this number is changed too.
static_assert(kTagCount == 92, "the tag table has 92 entries");

}  // namespace

// The number of rows to walk comes from metadataTagTableSize().
const CVIMetadataTagEntry* metadataTagTable() { return kTagTable; }
int32_t metadataTagTableSize() { return kTagCount; }

// Returns the row position, not the tag number: 100 is found at row 6, and 136, which has no row,
// gives -1. The rows are not fully sorted, since 1 stands near the end, so a binary search would
// miss entries.
int32_t tagIndex(int32_t number) {
  for (int32_t i = 0; i < kTagCount; ++i)
    if (kTagTable[i].number == number) return i;
  return -1;
}

// Null means the number has no row. Numbers 1 and 10000 do have rows, with empty names, so they
// give an empty string and pass a null check.
const char* tagName(int32_t number) {
  int32_t i = tagIndex(number);
  return i < 0 ? nullptr : kTagTable[i].name;
}

// The match is exact, including case and any trailing colon, as in "USGS::QUADRECT:". When false
// is returned, out is left as it was.
bool tagFromName(const char* name, CVIMetadataTag& out) {
  // Without the empty-name test, an empty string would match the row of number 1 and be reported
  // as a known tag.
  if (name == nullptr || *name == '\0') return false;
  for (int32_t i = 0; i < kTagCount; ++i) {
    if (std::strcmp(kTagTable[i].name, name) == 0) {
      out = (CVIMetadataTag)kTagTable[i].number;
      return true;
    }
  }
  return false;
}

}  // namespace Corvane
