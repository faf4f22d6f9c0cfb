/*
 * Turns the names of geographic reference systems, datums, ellipsoids, units, projection methods
 * and projection parameters into numeric codes, and codes back into names and unit factors. Static
 * row arrays feed one shared set of tables, built on first use and read-only afterwards. A name is
 * first folded to a key that ignores ASCII case and the kind of separator, then searched in the
 * table for its category; 0 means no match. Parameter names need the projection method code too,
 * because the same name stands for different codes in different method families.
 */
#include "jpeg2000/crs/CVCRSNameTables.h"

#include <cmath>

namespace Corvane {

namespace {

// The test covers a fixed ASCII set rather than calling isspace, so the result does not depend on
// the current locale.
bool isSeparator(unsigned char c) {
  return c == '_' || c == '-' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The same layout serves every name table. Several rows may share a code, which gives that code
// alternative spellings.
struct Row {
  int32_t code;
  const char* name;
};

// Geographic CRS names.
const Row kGeographicCRS[] = {{4326, "WGS 84"}, {4326, "WGS 1984"}};

// "WGS 84" is 6326 here, 4326 as a geographic CRS and 7030 as an ellipsoid, so the categories must
// stay in separate tables: in a shared one the last row added would replace the other codes.
const Row kDatums[] = {{6326, "WGS 84"}, {6326, "WGS 1984"}, {6326, "World Geodetic System 1984"}};

const Row kPrimeMeridians[] = {
    {8901, "Greenwich"}, {8902, "Lisbon"},   {8903, "Paris"},    {8904, "Bogota"},    {8905, "Madrid"},
    {8906, "Rome"},      {8907, "Bern"},     {8908, "Jakarta"},  {8909, "Ferro"},     {8910, "Brussels"},
    {8911, "Stockholm"}, {8912, "Athens"},   {8913, "Oslo"},
};

// 51 rows, 50 keys: "GRS 1980 Authalic Sphere" comes with 7047 and then with
// 7048, which wins.
const Row kEllipsoids[] = {
    {7001, "Airy 1830"},
    {7002, "Airy Modified 1849"},
    {7003, "Australian National Spheroid"},
    {7004, "Bessel 1841"},
    {7005, "Bessel Modified"},
    {7006, "Bessel Namibia"},
    {7007, "Clarke 1858"},
    {7008, "Clarke 1866"},
    {7009, "Clarke 1866 Michigan"},
    {7010, "Clarke 1880 (Benoit)"},
    {7011, "Clarke 1880 (IGN)"},
    {7012, "Clarke 1880 (RGS)"},
    {7013, "Clarke 1880 (Arc)"},
    {7014, "Clarke 1880 (SGA 1922)"},
    {7015, "Everest 1830 (1937 Adjustment)"},
    {7016, "Everest 1830 (1967 Definition)"},
    {7018, "Everest 1830 Modified"},
    {7019, "GRS 1980"},
    {7020, "Helmert 1906"},
    {7021, "Indonesian National Spheroid"},
    {7022, "International 1924"},
    {7024, "Krassowsky 1940"},
    {7025, "NWL 9D"},
    {7027, "Plessis 1817"},
    {7028, "Struve 1860"},
    {7029, "War Office"},
    {7030, "WGS 84"},
    {7030, "WGS 1984"},
    {7030, "World Geodetic System 1984"},
    {7031, "GEM 10C"},
    {7032, "OSU86F"},
    {7033, "OSU91A"},
    {7034, "Clarke 1880"},
    {7035, "Sphere"},
    {7036, "GRS 1967"},
    {7041, "Average Terrestrial System 1977"},
    {7042, "Everest (1830 Definition)"},
    {7043, "WGS 72"},
    {7043, "WGS 1972"},
    {7043, "World Geodetic System 1972"},
    {7044, "Everest 1830 (1962 Definition)"},
    {7045, "Everest 1830 (1975 Definition)"},
    {7046, "Bessel Namibia (GLM)"},
    {7047, "GRS 1980 Authalic Sphere"},
    {7048, "GRS 1980 Authalic Sphere"},
    {7049, "Xian 1980"},
    {7050, "GRS 1967 (SAD69)"},
    {7051, "Danish 1876"},
    {7052, "Clarke 1866 Authalic Sphere"},
    {7053, "Hough 1960"},
    {7054, "PZ-90"},
};

// 75 rows.
const Row kUnits[] = {
    {9001, "metre"},
    {9001, "metres"},
    {9001, "meter"},
    {9001, "meters"},
    {9002, "foot"},
    {9002, "feet"},
    {9003, "US survey foot"},
    {9005, "Clarke's foot"},
    {9014, "fathom"},
    {9030, "nautical mile"},
    {9031, "German legal metre"},
    {9033, "US survey chain"},
    {9034, "US survey link"},
    {9035, "US survey mile"},
    {9036, "kilometre"},
    {9037, "Clarke's yard"},
    {9038, "Clarke's chain"},
    {9039, "Clarke's link"},
    {9040, "British yard (Sears 1922)"},
    {9041, "British foot (Sears 1922)"},
    {9042, "British chain (Sears 1922)"},
    {9043, "British link (Sears 1922)"},
    {9050, "British yard (Benoit 1895 A)"},
    {9051, "British foot (Benoit 1895 A)"},
    {9052, "British chain (Benoit 1895 A)"},
    {9053, "British link (Benoit 1895 A)"},
    {9060, "British yard (Benoit 1895 B)"},
    {9061, "British foot (Benoit 1895 B)"},
    {9062, "British chain (Benoit 1895 B)"},
    {9063, "British link (Benoit 1895 B)"},
    {9070, "British foot (1865)"},
    {9080, "Indian foot"},
    {9081, "Indian foot (1937)"},
    {9082, "Indian foot (1962)"},
    {9083, "Indian foot (1975)"},
    {9084, "Indian yard"},
    {9085, "Indian yard (1937)"},
    {9086, "Indian yard (1962)"},
    {9087, "Indian yard (1975)"},
    {9093, "Statute mile"},
    {9094, "Gold Coast foot"},
    {9095, "British foot (1936)"},
    {9101, "radian"},
    {9102, "degree"},
    {9103, "arc-minute"},
    {9104, "arc-second"},
    {9105, "grad"},
    {9106, "gon"},
    {9107, "degree minute second"},
    {9108, "degree minute second hemisphere"},
    {9109, "microradian"},
    {9110, "sexagesimal DMS"},
    {9111, "sexagesimal DM"},
    {9112, "centesimal minute"},
    {9113, "centesimal second"},
    {9114, "mil_6400"},
    {9115, "degree minute"},
    {9116, "degree hemisphere"},
    {9117, "hemisphere degree"},
    {9118, "degree minute hemisphere"},
    {9119, "hemisphere degree minute"},
    {9120, "hemisphere degree minute second"},
    {9121, "sexagesimal DMS.s"},
    {9122, "degree (supplier to define representation)"},
    {9201, "unity"},
    {9202, "parts per million"},
    {9203, "coefficient"},
    {9204, "Bin width 330 US survey feet"},
    {9205, "Bin width 165 US survey feet"},
    {9206, "Bin width 82.5 US survey feet"},
    {9207, "Bin width 37.5 metres"},
    {9208, "Bin width 25 metres"},
    {9209, "Bin width 12.5 metres"},
    {9210, "Bin width 6.25 metres"},
    {9211, "Bin width 3.125 metres"},
};

// 42 rows; "Cassini-Soldner" and "Cassini Soldner" are one key.
const Row kMethods[] = {
    {9801, "Lambert Conic Conformal (1SP)"},
    {9801, "Lambert Conic Conformal 1SP"},
    {9801, "Lambert Conformal Conic 1SP"},
    {9802, "Lambert Conic Conformal (2SP)"},
    {9802, "Lambert Conic Conformal 2SP"},
    {9802, "Lambert Conformal Conic 2SP"},
    {9803, "Lambert Conic Conformal (2SP Belgium)"},
    {9803, "Lambert Conic Conformal 2SP Belgium"},
    {9803, "Lambert Conformal Conic 2SP Belgium"},
    {9804, "Mercator (1SP)"},
    {9804, "Mercator 1SP"},
    {9805, "Mercator (2SP)"},
    {9805, "Mercator 2SP"},
    {9806, "Cassini-Soldner"},
    {9806, "Cassini Soldner"},
    {9807, "Transverse Mercator"},
    {9808, "Transverse Mercator (South Orientated)"},
    {9809, "Oblique Stereographic"},
    {9810, "Polar Stereographic (variant A)"},
    {9811, "New Zealand Map Grid"},
    {9812, "Hotine Oblique Mercator"},
    {9813, "Laborde Oblique Mercator"},
    {9814, "Swiss Oblique Cylindrical"},
    {9815, "Oblique Mercator"},
    {9816, "Tunisia Mining Grid"},
    {9817, "Lambert Conic Near-Conformal"},
    {9818, "American Polyconic"},
    {9819, "Krovak Oblique Conic Conformal"},
    {9820, "Lambert Azimuthal Equal Area"},
    {9821, "Lambert Azimuthal Equal Area (Spherical)"},
    {9822, "Albers Equal Area"},
    {9822, "Albers Conic Equal Area"},
    {9823, "Equidistant Cylindrical"},
    {9824, "Transverse Mercator Zoned Grid System"},
    {9825, "Pseudo Plate Carree"},
    {9826, "Lambert Conic Conformal (West Orientated)"},
    {9827, "Bonne"},
    {9828, "Bonne (South Orientated)"},
    {9829, "Polar Stereographic (variant B)"},
    {9830, "Polar Stereographic (variant C)"},
    {9831, "Guam Projection"},
    {9832, "Modified Azimuthal Equidistant"},
};

// Here the centre spellings are aliases of the origin: "latitude_of_center" gives 8801, whereas
// kGeneral gives 8811 for it. The capital C in "longitude_of_Center" has no effect on matching, as
// keys are lower case.
const Row kNaturalOrigin[] = {
    {8801, "latitude_of_origin"}, {8802, "longitude_of_origin"}, {8802, "central_meridian"},
    {8805, "scale_factor"},       {8806, "false_easting"},       {8807, "false_northing"},
    {8801, "latitude_of_center"}, {8802, "longitude_of_Center"},
};

// Plain names are redirected to the false-origin codes: "false_easting" gives 8826 instead of the
// 8806 found in kNaturalOrigin and kGeneral, and "latitude_of_origin" gives 8821 instead of 8801.
const Row kFalseOrigin[] = {
    {8823, "Latitude of 1st standard parallel"},
    {8823, "standard_parallel_1"},
    {8824, "Latitude of 2nd standard parallel"},
    {8824, "standard_parallel_2"},
    {8821, "Latitude of false origin"},
    {8822, "Longitude of false origin"},
    {8821, "latitude_of_center"},
    {8822, "longitude_of_Center"},
    {8821, "latitude_of_origin"},
    {8822, "longitude_of_origin"},
    {8822, "central_meridian"},
    {8826, "Easting at false origin"},
    {8827, "Northing at false origin"},
    {8826, "false_easting"},
    {8827, "false_northing"},
};

// "scale_factor" means 8815 in this family, not the general 8805. The false_easting and
// false_northing rows keep 8806 and 8807, distinct from the projection centre pair 8816 and 8817.
const Row kObliqueMercator[] = {
    {8811, "latitude_of_center"},
    {8812, "longitude_of_Center"},
    {8813, "azimuth"},
    {8814, "rectified_grid_angle"},
    {8815, "Scale factor on initial line"},
    {8815, "scale_factor"},
    {8806, "false_easting"},
    {8807, "false_northing"},
    {8816, "Easting at projection centre"},
    {8817, "Northing at projection centre"},
};

// Names absent here still resolve through kGeneral: "false_easting" with method 9819 misses this
// table and comes back as 8806.
const Row kKrovak[] = {
    {8811, "latitude_of_center"},
    {8812, "longitude_of_Center"},
    {8813, "azimuth"},
    {8818, "Latitude of pseudo standard parallel"},
    {8819, "Scale factor on pseudo standard parallel"},
    {8816, "Easting at projection centre"},
    {8817, "Northing at projection centre"},
};

// Only the two "Spherical ..." names select 8828 and 8829. A plain "latitude_of_origin" misses
// here and falls back to 8801 from kGeneral.
const Row kSpherical[] = {
    {8828, "Spherical latitude of origin"},
    {8829, "Spherical longitude of origin"},
    {8806, "false_easting"},
    {8807, "false_northing"},
};

// Used for method codes without a family and as the second try after a family miss. Where families
// disagree about a name, this table holds one fixed choice, such as 8811 for "latitude_of_center"
// and 8805 for "scale_factor", so a family that needs another code must list the name itself.
const Row kGeneral[] = {
    {8801, "latitude_of_origin"},
    {8802, "longitude_of_origin"},
    {8802, "central_meridian"},
    {8805, "scale_factor"},
    {8806, "false_easting"},
    {8807, "false_northing"},
    {8811, "latitude_of_center"},
    {8812, "longitude_of_Center"},
    {8813, "azimuth"},
    {8814, "rectified_grid_angle"},
    {8815, "Scale factor on initial line"},
    {8816, "Easting at projection centre"},
    {8817, "Northing at projection centre"},
    {8818, "Latitude of pseudo standard parallel"},
    {8819, "Scale factor on pseudo standard parallel"},
    {8821, "Latitude of false origin"},
    {8822, "Longitude of false origin"},
    {8823, "Latitude of 1st standard parallel"},
    {8823, "standard_parallel_1"},
    {8824, "Latitude of 2nd standard parallel"},
    {8824, "standard_parallel_2"},
    {8826, "Easting at false origin"},
    {8827, "Northing at false origin"},
    {8828, "Spherical latitude of origin"},
    {8829, "Spherical longitude of origin"},
    {8830, "Initial longitude"},
    {8831, "Zone width"},
};

// EPSG's factor B / C of every unit that has one. The US survey units are
// 1200/3937 metre per foot; the Sears, Benoit B and Indian imperial units
// come from their inch-to-metre ratios.
const double kPi = 3.14159265358979323846;
// 12 inches at 39.37 inches to the metre, about 0.3048006 m. The bin widths in US survey feet are
// multiples of it: 330 feet come to about 100.584 m.
const double kUsFoot = 12.0 / 39.37;
// The factor multiplies a value in the unit to give metres for lengths, radians for angles, or a
// plain ratio for the 92xx codes. It does not tell which kind applies: 9001, 9101 and 9201 all
// carry 1.0.
struct FactorRow {
  int32_t code;
  double factor;
};
// Units written as composite degree notations, such as 9107, 9110 or 9121, are named in kUnits but
// have no row here, since a single multiplier cannot convert them. Quotients follow the inch count
// of the unit: a chain is 792 inches and a link 7.92, so 9033 is 792 / 39.37, about 20.1168 m. The
// mil 9114 is a full circle over 6400, hence kPi / 3200.
const FactorRow kFactors[] = {
    {9001, 1.0},
    {9002, 0.3048},
    {9003, 0.3048006096012192},
    {9005, 0.3047972654},
    {9014, 1.8288},
    {9030, 1852.0},
    {9031, 1.0000135965},
    {9033, 792.0 / 39.37},
    {9034, 7.92 / 39.37},
    {9035, 63360.0 / 39.37},
    {9036, 1000.0},
    {9037, 0.9143917962},
    {9038, 20.1166195164},
    {9039, 0.201166195164},
    {9040, 36.0 / 39.370147},
    {9041, 12.0 / 39.370147},
    {9042, 792.0 / 39.370147},
    {9043, 7.92 / 39.370147},
    {9050, 0.9143992},
    {9051, 0.9143992 / 3.0},
    {9052, 20.1167824},
    {9053, 0.201167824},
    {9060, 36.0 / 39.370113},
    {9061, 12.0 / 39.370113},
    {9062, 792.0 / 39.370113},
    {9063, 7.92 / 39.370113},
    {9070, 0.9144025 / 3.0},
    {9080, 12.0 / 39.370142},
    {9081, 0.30479841},
    {9082, 0.3047996},
    {9083, 0.3047995},
    {9084, 36.0 / 39.370142},
    {9085, 0.91439523},
    {9086, 0.9143988},
    {9087, 0.9143985},
    {9093, 1609.344},
    {9094, 0.3047997101815088},
    {9095, 0.3048007491},
    {9101, 1.0},
    {9102, kPi / 180.0},
    {9103, kPi / 10800.0},
    {9104, kPi / 648000.0},
    {9105, kPi / 200.0},
    {9106, kPi / 200.0},
    {9109, 1.0e-6},
    {9112, kPi / 20000.0},
    {9113, kPi / 2000000.0},
    {9114, kPi / 3200.0},
    {9122, kPi / 180.0},
    {9201, 1.0},
    {9202, 1.0e-6},
    {9203, 1.0},
    {9204, 330.0 * kUsFoot},
    {9205, 165.0 * kUsFoot},
    {9206, 82.5 * kUsFoot},
    {9207, 37.5},
    {9208, 25.0},
    {9209, 12.5},
    {9210, 6.25},
    {9211, 3.125},
};

// One table per CVCRSTable value, indexed by the enum's integer value. The constructor fills 12
// categories, so a new category needs a larger array as well as its own fill call.
struct Tables {
  CVCRSNameTable table[12];
  std::map<int32_t, double> factors;

  // N is deduced from the array, so rows can be added without keeping a count in step. Rows go in
  // from top to bottom, which matters for repeated keys because the later code replaces the
  // earlier one.
  template <size_t N>
  void fill(CVCRSTable which, const Row (&rows)[N]) {
    for (const Row& r : rows) table[int(which)].add(r.name, r.code);
  }

  Tables() {
    fill(CVCRSTable::GEOGRAPHIC_CRS, kGeographicCRS);
    fill(CVCRSTable::DATUM, kDatums);
    fill(CVCRSTable::ELLIPSOID, kEllipsoids);
    fill(CVCRSTable::UNIT, kUnits);
    fill(CVCRSTable::PRIME_MERIDIAN, kPrimeMeridians);
    fill(CVCRSTable::PROJECTION_METHOD, kMethods);
    fill(CVCRSTable::PARAMETERS_NATURAL_ORIGIN, kNaturalOrigin);
    fill(CVCRSTable::PARAMETERS_FALSE_ORIGIN, kFalseOrigin);
    fill(CVCRSTable::PARAMETERS_OBLIQUE_MERCATOR, kObliqueMercator);
    fill(CVCRSTable::PARAMETERS_KROVAK, kKrovak);
    fill(CVCRSTable::PARAMETERS_SPHERICAL, kSpherical);
    fill(CVCRSTable::PARAMETERS_GENERAL, kGeneral);
    for (const FactorRow& f : kFactors) factors[f.code] = f.factor;
  }
};

// Built once, on first use from any thread (a function-local static is
// initialised exactly once); never destroyed, so lookups from static
// destructors of other objects stay safe.
const Tables& tables() {
  // The pointer is static and the object is deliberately left on the heap. References and name
  // pointers handed out from it therefore stay valid until the process ends.
  static const Tables* t = new Tables();
  return *t;
}

}  // namespace

// Bytes are replaced one for one, so the key is as long as the name: "WGS_84" and "wgs-84" both
// become "wgs 84". Runs of separators are not collapsed and ends are not trimmed, so "WGS84" or a
// name with two spaces gives a different key. Bytes outside ASCII pass through unchanged. A null
// name gives an empty key.
std::string crsNameKey(const char* name) {
  std::string key;
  if (name == nullptr) return key;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    unsigned char c = *p;
    if (isSeparator(c))
      c = ' ';
    else if (c >= 'A' && c <= 'Z')
      c = (unsigned char)(c + ('a' - 'A'));
    key += char(c);
  }
  return key;
}

// Names that fold to the same key are equivalent under this ordering, since neither sorts before
// the other. Folding a key again leaves it unchanged, so raw names and finished keys can be
// compared with each other.
bool crsNameLess::operator()(const std::string& a, const std::string& b) const {
  return crsNameKey(a.c_str()) < crsNameKey(b.c_str());
}

// The first spelling of a key is kept for display while a repeat replaces just the code. After
// both "GRS 1980 Authalic Sphere" rows the entry holds 7048, so the reverse search finds no name
// for 7047.
void CVCRSNameTable::add(const char* name, int32_t code) {
  std::string key = crsNameKey(name);
  auto it = m_entries.find(key);
  if (it == m_entries.end())
    m_entries.emplace(std::move(key), Entry{name, code});
  else
    it->second.code = code;
}

// Returns 0 both for null and for an unknown name; no row uses 0 as a code, so callers can take it
// as "not found".
int32_t CVCRSNameTable::lookup(const char* name) const {
  if (name == nullptr) return 0;
  auto it = m_entries.find(crsNameKey(name));
  return it == m_entries.end() ? 0 : it->second.code;
}

// Scans the entries and returns the first with this code, so for a code with several spellings the
// order of m_entries decides, not the order of the rows. The result is the original spelling, not
// the folded key, and points into the entry: it lasts as long as the entry is unchanged. An
// unknown code gives nullptr.
const char* CVCRSNameTable::nameForCode(int32_t code) const {
  for (const auto& e : m_entries)
    if (e.second.code == code) return e.second.name.c_str();
  return nullptr;
}

// Optional: it forces construction at a moment the caller chooses, so that a later lookup does not
// pay for it. Repeated calls do nothing more.
void buildCRSNameTables() { tables(); }

// The enum value is used directly as an array index and must lie in 0 to 11.
const CVCRSNameTable& crsNameTable(CVCRSTable which) { return tables().table[int(which)]; }

// Codes without a factor are absent from this map, whereas unitFactorForCode reports them as 0.0.
const std::map<int32_t, double>& unitFactorTable() { return tables().factors; }

int32_t lookupCRSName(CVCRSTable which, const char* name) { return crsNameTable(which).lookup(name); }
int32_t lookupGeographicCRSCode(const char* name) { return lookupCRSName(CVCRSTable::GEOGRAPHIC_CRS, name); }
int32_t lookupDatumCode(const char* name) { return lookupCRSName(CVCRSTable::DATUM, name); }
int32_t lookupEllipsoidCode(const char* name) { return lookupCRSName(CVCRSTable::ELLIPSOID, name); }
int32_t lookupUnitCode(const char* name) { return lookupCRSName(CVCRSTable::UNIT, name); }
int32_t lookupPrimeMeridianCode(const char* name) { return lookupCRSName(CVCRSTable::PRIME_MERIDIAN, name); }
int32_t lookupProjectionMethodCode(const char* name) {
  return lookupCRSName(CVCRSTable::PROJECTION_METHOD, name);
}

// Tries the method's family first and the general table second. "false_easting" gives 8826 for
// method 9802, found in the false-origin table, but 8806 for 9807. "scale_factor" with 9802 misses
// the family and gets 8805 from the general table. Codes outside 9801 to 9822, including 0 for an
// unknown method, go straight to the general table.
int32_t lookupProjectionParameterCode(int32_t methodCode, const char* name) {
  if (methodCode >= 9801 && methodCode <= 9822) {
    CVCRSTable family = CVCRSTable::PARAMETERS_NATURAL_ORIGIN;
    // Methods in the range that match no branch, such as 9801, 9807 or 9820, keep the
    // natural-origin family set above.
    if (methodCode == 9802 || methodCode == 9803 || methodCode == 9816 || methodCode == 9822)
      family = CVCRSTable::PARAMETERS_FALSE_ORIGIN;
    else if (methodCode >= 9812 && methodCode <= 9815)
      family = CVCRSTable::PARAMETERS_OBLIQUE_MERCATOR;
    else if (methodCode == 9819)
      family = CVCRSTable::PARAMETERS_KROVAK;
    else if (methodCode == 9821)
      family = CVCRSTable::PARAMETERS_SPHERICAL;
    const int32_t code = lookupCRSName(family, name);
    // A miss is 0 and must not end the search here, or names the family table leaves out would be
    // lost.
    if (code > 0) return code;
  }
  return lookupCRSName(CVCRSTable::PARAMETERS_GENERAL, name);
}

const char* codeToCRSName(CVCRSTable which, int32_t code) { return crsNameTable(which).nameForCode(code); }

// Metre and foot are fixed here because each has several spellings under one code, and the reverse
// scan could return another one: in key order "meter" precedes "metre" and "feet" precedes "foot".
const char* unitNameForCode(int32_t code) {
  if (code == 9001) return "metre";
  if (code == 9002) return "foot";
  return codeToCRSName(CVCRSTable::UNIT, code);
}

// 0.0 means that the code is unknown or has no single factor, as with 9107. Test for it before
// scaling, since multiplying by it would turn a value into zero without an error.
double unitFactorForCode(int32_t code) {
  const auto& f = tables().factors;
  auto it = f.find(code);
  return it == f.end() ? 0.0 : it->second;
}

// Tells whether a parameter's value is an angle, and so needs an angular unit rather than a length
// or scale unit. Azimuth 8813, grid angle 8814 and zone width 8831 count as angles; scale factors
// such as 8805 and 8815 and eastings and northings such as 8806 and 8827 do not. The lookup's 0
// also gives false, so check for an unknown parameter first. A new angular code in the parameter
// tables must be added here too.
bool isAngularParameterCode(int32_t code) {
  switch (code) {
    case 8801: case 8802: case 8811: case 8812: case 8813: case 8814: case 8818:
    case 8821: case 8822: case 8823: case 8824: case 8828: case 8829: case 8830: case 8831:
      return true;
    default:
      return false;
  }
}

}  // namespace Corvane
