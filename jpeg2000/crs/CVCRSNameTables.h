// Process-wide tables that map the names WKT and GML give to datums,
// ellipsoids, units, prime meridians, projection methods and projection
// parameters onto EPSG codes, and back; plus the unit conversion factors.
//
// Name matching (crsNameLess): ASCII case is ignored, and the separators
// '_', '-' and white space are interchangeable, so "Lambert_Conformal_Conic_1SP"
// is "Lambert Conformal Conic 1SP" and "Cassini-Soldner" is "Cassini Soldner".
// Nothing is trimmed or collapsed: "radians" is not "radian". Names are
// compared through a normal form (lower case, every separator a blank), which
// makes the order a strict weak ordering, as an ordered map needs; comparing
// raw characters and calling two different separators equal would not be
// one ('-' and '_' equal, yet digits sort between them).
//
// The tables are built once per process, on the first lookup from any
// thread, and only read afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Corvane {

// The normal form of a name under which it is a key.
std::string crsNameKey(const char* name);

// Orders names by their normal form.
struct crsNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

class CVCRSNameTable {
 public:
  struct Entry {
    std::string name;  // the first spelling listed for the key
    int32_t code;
  };
  typedef std::map<std::string, Entry> Map;  // keyed by crsNameKey

  // A later row whose name has the same key replaces the code.
  void add(const char* name, int32_t code);
  // 0 when the name is not in the table (null included).
  int32_t lookup(const char* name) const;
  // The first name in key order with that code, or null.
  const char* nameForCode(int32_t code) const;

  const Map& entries() const { return m_entries; }
  size_t size() const { return m_entries.size(); }

 private:
  Map m_entries;
};

enum class CVCRSTable {
  GEOGRAPHIC_CRS,
  DATUM,
  ELLIPSOID,
  UNIT,
  PRIME_MERIDIAN,
  PROJECTION_METHOD,
  PARAMETERS_NATURAL_ORIGIN,
  PARAMETERS_FALSE_ORIGIN,
  PARAMETERS_OBLIQUE_MERCATOR,
  PARAMETERS_KROVAK,
  PARAMETERS_SPHERICAL,
  PARAMETERS_GENERAL,
};

// Builds every table (once per process; later calls do nothing).
void buildCRSNameTables();
const CVCRSNameTable& crsNameTable(CVCRSTable which);
// The unit factor map: EPSG unit code to the factor into the SI unit of its
// kind (metre, radian, or 1 for the scale units).
const std::map<int32_t, double>& unitFactorTable();

int32_t lookupCRSName(CVCRSTable which, const char* name);
int32_t lookupGeographicCRSCode(const char* name);
int32_t lookupDatumCode(const char* name);
int32_t lookupEllipsoidCode(const char* name);
int32_t lookupUnitCode(const char* name);
int32_t lookupPrimeMeridianCode(const char* name);
int32_t lookupProjectionMethodCode(const char* name);
// The parameter's code for a method: the method family's table first (for
// methods 9801 to 9822), then the general table; 0 when neither has it.
int32_t lookupProjectionParameterCode(int32_t methodCode, const char* name);

const char* codeToCRSName(CVCRSTable which, int32_t code);
// 9001 "metre", 9002 "foot", any other code its name in the unit table.
const char* unitNameForCode(int32_t code);
// The factor, or 0.0 for a code that has none (the sexagesimal units among
// them).
double unitFactorForCode(int32_t code);

// EPSG unit codes 9101 to 9122 are angles.
inline bool isAngularUnitCode(int32_t code) { return code >= 9101 && code <= 9122; }
// EPSG projection parameters that are angles (latitudes, longitudes,
// azimuths, grid angles).
bool isAngularParameterCode(int32_t code);

}  // namespace Corvane
