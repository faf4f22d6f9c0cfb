/*
 * Builds the coordinate system of an image in ESRI form and derives from it the short projection
 * and unit names the host shows. The content supplies either an EPSG code or WKT, which is
 * imported, has its placeholder names replaced from the tables and is then morphed to ESRI. The
 * two naming functions read the finished reference and accept null.
 */
#include "zelplugin/raster/CVZelSpatialReference.h"

#include <ogr_spatialref.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/com/CVComPtrUtil.h"
#include "zelplugin/raster/CVZelEsriNames.h"
#include "zelplugin/start/CVZelTrace.h"

namespace Corvane {

namespace {

// A positive decimal number at text (digits only), or 0.
int leadingNumber(const char* text) {
  // strtol would skip blanks and accept a sign, so the first character is checked here. Text after
  // the digits is ignored.
  if (text == nullptr || *text < '0' || *text > '9') return 0;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || v <= 0 || v > INT_MAX) return 0;
  return (int)v;
}

// The number after marker in text ("EPSG ID 6326" -> 6326), or 0.
int numberAfter(const char* text, const char* marker) {
  if (text == nullptr) return 0;
  const char* at = std::strstr(text, marker);
  return at ? leadingNumber(at + std::strlen(marker)) : 0;
}

OGR_SRSNode* firstChildOf(OGRSpatialReference& reference, const char* path) {
  OGR_SRSNode* node = reference.GetAttrNode(path);
  return node != nullptr && node->GetChildCount() > 0 ? node->GetChild(0) : nullptr;
}

const char* firstChildValue(const OGRSpatialReference* reference, const char* path) {
  if (reference == nullptr) return nullptr;
  const OGR_SRSNode* node = reference->GetAttrNode(path);
  if (node == nullptr || node->GetChildCount() == 0) return nullptr;
  return node->GetChild(0)->GetValue();
}

bool contains(const char* text, const char* part) { return text != nullptr && std::strstr(text, part) != nullptr; }

}  // namespace

// "EPSG:4326" and "4326" both give 4326. Anything else gives 0, which makes
// zelBuildSpatialReference turn to the WKT.
int zelEpsgCodeOf(const char* srs) {
  if (srs == nullptr) return 0;
  if (std::strncmp(srs, "EPSG:", 5) == 0) return leadingNumber(srs + 5);
  return leadingNumber(srs);
}

// Changes nodes in place. A name without a marker, or with a code the tables lack, stays as it is.
void zelFixEsriNames(OGRSpatialReference& reference) {
  if (OGR_SRSNode* projection = firstChildOf(reference, "PROJECTION")) {
    const int operation = numberAfter(projection->GetValue(), "EPSG OP ");
    const char* name = operation ? zelEsriProjectionName(zelMethodOfOperation(operation)) : nullptr;
    if (name != nullptr) projection->SetValue(name);
  }
  if (OGR_SRSNode* datum = firstChildOf(reference, "DATUM")) {
    const int code = numberAfter(datum->GetValue(), "EPSG ID ");
    const char* name = code ? zelEsriDatumName(code) : nullptr;
    if (name != nullptr) datum->SetValue(name);
  }
  if (OGR_SRSNode* spheroidNode = reference.GetAttrNode("SPHEROID")) {
    if (spheroidNode->GetChildCount() > 0) {
      const int code = numberAfter(spheroidNode->GetChild(0)->GetValue(), "EPSG ID ");
      // The axis and flattening are replaced along with the name, so all three come from one table
      // row. A node with fewer children gets just the values it has room for.
      if (const ZelSpheroidName* spheroid = code ? zelEsriSpheroid(code) : nullptr) {
        spheroidNode->GetChild(0)->SetValue(spheroid->esriName);
        if (spheroidNode->GetChildCount() > 1) spheroidNode->GetChild(1)->SetValue(spheroid->semiMajorAxis);
        if (spheroidNode->GetChildCount() > 2) spheroidNode->GetChild(2)->SetValue(spheroid->inverseFlattening);
      }
    }
  }
  // Runs after the table lookup and also catches spheroids that carry a plain name instead of an
  // "EPSG ID" one.
  if (OGR_SRSNode* spheroidName = firstChildOf(reference, "SPHEROID")) {
    const char* v = spheroidName->GetValue();
    if (std::strcmp(v, "WGS 84") == 0 || std::strcmp(v, "WGS84") == 0) spheroidName->SetValue("WGS 1984");
  }
}

OGRSpatialReference* zelBuildSpatialReference(ICVContentImp* content) {
  if (content == nullptr) return nullptr;
  CVComRef<ICVGeoSpatialInfo> info;
  if (FAILED(content->FindInterface(IID_ICVGeoSpatialInfo, info.outVoid())) || !info) return nullptr;
  CVComRef<ICVGeoSpatialReference> given;
  if (FAILED(info->GetSpatialReference(given.out())) || !given) return nullptr;

  const int code = zelEpsgCodeOf(given->GetSRS());
  std::string wkt;
  bool hasWkt = false;
  // A code wins over WKT, which is not even asked for when there is one.
  if (code == 0) {
    if (const char* text = given->GetWKT()) {
      wkt = text;
      hasWkt = true;
    }
  }
  OGRSpatialReference* reference = new (std::nothrow) OGRSpatialReference();
  if (reference == nullptr) return nullptr;
  OGRErr err = OGRERR_FAILURE;
  if (hasWkt) {
    zelTraceText("rawwkt", wkt.c_str());
    err = reference->importFromWkt(wkt.c_str());
  } else if (code != 0) {
    zelTraceInt("rawepsg", code);
    err = reference->importFromEPSG(code);
  }
  // err starts as a failure, so content with neither code nor WKT ends here too.
  if (err != OGRERR_NONE || reference->IsEmpty()) {
    delete reference;
    return nullptr;
  }
  // Has to come before the morph, which then works on real names instead of "EPSG ID" texts.
  zelFixEsriNames(*reference);
  if (reference->morphToESRI() != OGRERR_NONE) {
    delete reference;
    return nullptr;
  }
  // The caller owns the result; ZelImage keeps it and deletes it on close.
  return reference;
}

std::string zelUnitsName(const OGRSpatialReference* reference) {
  if (reference == nullptr) return "other";
  // A projected system whose unit is not recognized is "other" and never falls through to the
  // degrees of its geographic base.
  if (reference->GetAttrNode("PROJCS|UNIT") != nullptr) {
    const char* unit = firstChildValue(reference, "PROJCS|UNIT");
    // First letters are left out so that "Foot_US" and "foot" both match, as do "Meter" and
    // "metre" below.
    if (contains(unit, "eet") || contains(unit, "oot")) return "Feet";
    if (contains(unit, "eter") || contains(unit, "etre")) return "Meters";
    return "other";
  }
  if (reference->GetAttrNode("PROJCS") == nullptr && contains(firstChildValue(reference, "GEOGCS|UNIT"), "egree"))
    return "Degrees";
  return "other";
}

std::string zelProjectionName(const OGRSpatialReference* reference) {
  if (reference == nullptr) return "Unknown";
  if (reference->GetAttrNode("PROJECTION") != nullptr) {
    const char* value = firstChildValue(reference, "PROJECTION");
    std::string name = value ? value : "";
    // ESRI names use underscores, so "Transverse_Mercator" becomes "Transverse Mercator" and is
    // then reported as "State Plane". Names outside the four are returned with blanks.
    std::replace(name.begin(), name.end(), '_', ' ');
    if (name == "Lambert Conformal Conic" || name == "Transverse Mercator" || name == "Polyconic" ||
        name == "Oblique Mercator")
      return "State Plane";
    return name;
  }
  // Without a PROJCS node there is no projection to name; with one that lacks its PROJECTION the
  // answer is "Unknown".
  if (reference->GetAttrNode("PROJCS") == nullptr) return "None";
  return "Unknown";
}

}  // namespace Corvane
