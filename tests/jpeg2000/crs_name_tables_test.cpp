// The CRS name tables: the lookup rules and every factor and name checked
// against PROJ's EPSG database (proj.db, read with SQLite).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "jpeg2000/crs/CVCRSNameTables.h"

using namespace Corvane;

namespace {

// Runs first in its process (each test runs in a process of its own under
// CTest), so the threads race for the tables' first build.
TEST(CRSNameTables, FirstUseFromManyThreadsBuildsOnce) {
  // -1 is neither an expected code nor the 0 that a failed lookup gives, so a slot that no thread
  // wrote shows up in the checks. Each thread writes just its own element and the vector is not
  // resized while they run, so the writes need no lock.
  std::vector<int32_t> got(16, -1);
  std::vector<std::thread> threads;
  // i is captured by value because the loop changes it while earlier threads may still be running.
  // Even threads ask for a unit and odd ones for a projection method, so lookups in two tables
  // overlap.
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back(
        [&, i] { got[i] = i % 2 ? lookupProjectionMethodCode("Transverse_Mercator") : lookupUnitCode("metre"); });
  // Joining first makes the threads' writes visible to the checks below.
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i % 2 ? 9807 : 9001);
  EXPECT_EQ(&crsNameTable(CVCRSTable::UNIT), &crsNameTable(CVCRSTable::UNIT));
}

// Case is ignored, and space, tab, hyphen and underscore match one another one for one. 0 means
// not found, and null and the empty string give it too. The table is part of the question:
// "WGS_1984" is 6326 as a datum, 7030 as an ellipsoid and 4326 as a geographic CRS.
TEST(CRSNameTables, LookupRules) {
  struct Case {
    CVCRSTable table;
    const char* name;
    int32_t code;
  } cases[] = {
      {CVCRSTable::PROJECTION_METHOD, "transverse_mercator", 9807},
      {CVCRSTable::PROJECTION_METHOD, "Transverse-Mercator", 9807},
      {CVCRSTable::PROJECTION_METHOD, "TRANSVERSE MERCATOR", 9807},
      {CVCRSTable::PROJECTION_METHOD, "Transverse\tMercator", 9807},
      {CVCRSTable::PROJECTION_METHOD, "Transverse_Mercator_South_Orientated", 0},
      {CVCRSTable::PROJECTION_METHOD, "Polar_Stereographic", 0},
      {CVCRSTable::PROJECTION_METHOD, "Albers_Conic_Equal_Area", 9822},
      {CVCRSTable::PROJECTION_METHOD, "Polyconic", 0},
      {CVCRSTable::PROJECTION_METHOD, "Krovak", 0},
      {CVCRSTable::PROJECTION_METHOD, "Lambert_Conformal_Conic_1SP", 9801},
      {CVCRSTable::PROJECTION_METHOD, "Lambert_Conformal_Conic_2SP", 9802},
      {CVCRSTable::PROJECTION_METHOD, "Cassini-Soldner", 9806},
      {CVCRSTable::PROJECTION_METHOD, "Cassini_Soldner", 9806},
      {CVCRSTable::PROJECTION_METHOD, "Mercator_2SP", 9805},
      {CVCRSTable::PROJECTION_METHOD, "Transverse  Mercator", 0},  // runs are not collapsed
      {CVCRSTable::PROJECTION_METHOD, " Transverse Mercator", 0},  // nor trimmed
      {CVCRSTable::PROJECTION_METHOD, "Transverse Mercator2", 0},
      {CVCRSTable::PROJECTION_METHOD, "Transverse", 0},
      {CVCRSTable::PROJECTION_METHOD, "", 0},
      {CVCRSTable::PROJECTION_METHOD, nullptr, 0},
      {CVCRSTable::DATUM, "WGS_1984", 6326},
      {CVCRSTable::ELLIPSOID, "WGS_1984", 7030},
      {CVCRSTable::GEOGRAPHIC_CRS, "WGS_1984", 4326},
      {CVCRSTable::DATUM, "World_Geodetic_System_1984", 6326},
      {CVCRSTable::ELLIPSOID, "GRS 1980 Authalic Sphere", 7048},
      {CVCRSTable::ELLIPSOID, "pz_90", 7054},
      {CVCRSTable::UNIT, "meters", 9001},
      {CVCRSTable::UNIT, "feet", 9002},
      {CVCRSTable::UNIT, "radians", 0},
      {CVCRSTable::UNIT, "US_survey_foot", 9003},
      {CVCRSTable::UNIT, "Degree", 9102},
      {CVCRSTable::PRIME_MERIDIAN, "paris", 8903},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lookupCRSName(c.table, c.name), c.code) << (c.name ? c.name : "(null)");
  // The per-table functions must give what lookupCRSName gives for the same name, so one wired to
  // the wrong table fails here.
  EXPECT_EQ(lookupDatumCode("WGS_1984"), 6326);
  EXPECT_EQ(lookupEllipsoidCode("WGS_1984"), 7030);
  EXPECT_EQ(lookupGeographicCRSCode("WGS_1984"), 4326);
  EXPECT_EQ(lookupPrimeMeridianCode("Greenwich"), 8901);

  // A lookup of an absent name adds nothing.
  const size_t before = crsNameTable(CVCRSTable::UNIT).size();
  EXPECT_EQ(lookupUnitCode("no such unit"), 0);
  // An access that inserts a missing key would still return 0 above, and only the size would give
  // it away.
  EXPECT_EQ(crsNameTable(CVCRSTable::UNIT).size(), before);

  // The sizes the rows give: duplicates by the matching rule are one key.
  EXPECT_EQ(crsNameTable(CVCRSTable::ELLIPSOID).size(), 50u);
  EXPECT_EQ(crsNameTable(CVCRSTable::UNIT).size(), 75u);
  EXPECT_EQ(crsNameTable(CVCRSTable::PROJECTION_METHOD).size(), 41u);
  EXPECT_EQ(crsNameTable(CVCRSTable::PRIME_MERIDIAN).size(), 13u);
  // The name of 7047 is also the name of 7048 and a name holds one code, so no entry is left that
  // leads back to 7047.
  EXPECT_EQ(codeToCRSName(CVCRSTable::ELLIPSOID, 7047), nullptr);
}

// The method picks the meaning of a name: "latitude_of_origin" is 8821 under 9802 but 8801 under
// 9807. A method of 0 or 9999 still finds general names such as "Zone width", while a name with no
// match gives 0.
TEST(CRSNameTables, ParametersAreRoutedByMethod) {
  struct Case {
    int32_t method;
    const char* name;
    int32_t code;
  } cases[] = {
      {9802, "latitude_of_origin", 8821},         {9807, "latitude_of_origin", 8801},
      {9812, "scale_factor", 8815},               {9822, "false_easting", 8826},
      {9807, "Latitude of false origin", 8821},   // general table after natural origin
      {9802, "central_meridian", 8822},           {9802, "standard_parallel_1", 8823},
      {9819, "latitude_of_center", 8811},         {9820, "latitude_of_center", 8801},
      {9821, "false_easting", 8806},              {9821, "Spherical latitude of origin", 8828},
      {9815, "Easting at projection centre", 8816}, {9805, "standard_parallel_1", 8823},
      {9823, "latitude_of_origin", 8801},         {9999, "azimuth", 8813},
      {0, "Zone width", 8831},                    {9819, "pseudo_standard_parallel_1", 0},
      {9807, "longitude_of_center", 8802},        // the key's "Center" is matched ignoring case
  };
  for (const Case& c : cases)
    EXPECT_EQ(lookupProjectionParameterCode(c.method, c.name), c.code) << c.method << " " << c.name;
}

TEST(CRSNameTables, UnitNamesAndFactors) {
  // Several names can share a code, but the way back gives one spelling: "meters" finds 9001, and
  // 9001 returns "metre".
  EXPECT_STREQ(unitNameForCode(9001), "metre");
  EXPECT_STREQ(unitNameForCode(9002), "foot");
  EXPECT_STREQ(unitNameForCode(9003), "US survey foot");
  EXPECT_STREQ(unitNameForCode(9105), "grad");
  EXPECT_EQ(unitNameForCode(9999), nullptr);
  // 0.0 stands for "no factor", whether or not the code is a known unit, so a caller must test for
  // it before scaling with the result.
  EXPECT_EQ(unitFactorForCode(9110), 0.0);
  EXPECT_EQ(unitFactorForCode(9999), 0.0);
  // The rows the tables give as literals, exactly.
  struct Literal {
    int32_t code;
    double factor;
  } literals[] = {{9001, 1.0},    {9002, 0.3048},     {9003, 0.3048006096012192}, {9005, 0.3047972654},
                  {9014, 1.8288}, {9030, 1852.0},     {9036, 1000.0},             {9093, 1609.344},
                  {9094, 0.3047997101815088}, {9101, 1.0}, {9201, 1.0}};
  // Equality is exact on purpose: the same decimal literal always becomes the same double, so even
  // a last-bit change in a factor fails.
  for (const Literal& l : literals) EXPECT_EQ(unitFactorForCode(l.code), l.factor) << l.code;

  // Exactly these codes have factors.
  std::set<int32_t> expected = {9001, 9002, 9003, 9005, 9014, 9030, 9031, 9070, 9122, 9109};
  // Both ends of these ranges belong to the set, so this loop adds 11 codes, 9033 to 9043.
  for (int32_t c = 9033; c <= 9043; ++c) expected.insert(c);
  for (int32_t c : {9050, 9051, 9052, 9053, 9060, 9061, 9062, 9063}) expected.insert(c);
  for (int32_t c = 9080; c <= 9087; ++c) expected.insert(c);
  for (int32_t c : {9093, 9094, 9095, 9101, 9102, 9103, 9104, 9105, 9106, 9112, 9113, 9114}) expected.insert(c);
  for (int32_t c = 9201; c <= 9211; ++c) expected.insert(c);
  std::set<int32_t> have;
  for (const auto& f : unitFactorTable()) have.insert(f.first);
  // Comparing whole sets catches a factor that was added as well as one that was lost.
  EXPECT_EQ(have, expected);
}

// ---------------------------------------------------------------- against proj.db

class ProjDb {
 public:
  ProjDb() {
    for (const char* p : {"/usr/share/proj/proj.db", "/usr/local/share/proj/proj.db"}) {
      // Read-only mode without the create flag makes a missing file an error instead of a new
      // empty database. The first path that opens is kept.
      if (sqlite3_open_v2(p, &m_db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) return;
      // SQLite usually hands back a handle even when opening fails, and it must still be closed.
      // Resetting it to null keeps ok() truthful and stops the destructor from closing it again.
      if (m_db) sqlite3_close(m_db);
      m_db = nullptr;
    }
  }
  ~ProjDb() {
    if (m_db) sqlite3_close(m_db);
  }
  // Check this before calling rows(), which passes m_db to SQLite as it is.
  bool ok() const { return m_db != nullptr; }
  // code -> (name, factor or NaN) of an EPSG table.
  std::map<int32_t, std::pair<std::string, double>> rows(const char* table, const char* factorColumn) const {
    std::map<int32_t, std::pair<std::string, double>> out;
    // SQL parameters cannot stand for table or column names, so these are joined in as text.
    // Without a factor column a literal NULL is selected, as in "SELECT code, name, NULL FROM
    // ellipsoid", so column 2 always exists.
    std::string sql = std::string("SELECT code, name, ") + (factorColumn ? factorColumn : "NULL") + " FROM " + table +
                      " WHERE auth_name = 'EPSG'";
    sqlite3_stmt* st = nullptr;
    // A query that cannot be prepared gives an empty map, and the callers' assertions then fail on
    // the first code they look for. st stays null in that case, so there is nothing to finalize.
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      // SQLite owns these strings and they last only until the next step, so the name is copied
      // into the map within this pass.
      const char* code = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      const char* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      if (!code || !name) continue;
      char* end = nullptr;
      const long c = std::strtol(code, &end, 10);
      // A code with anything after its digits is skipped: "12A" would stop at the A.
      if (*end) continue;
      // sqlite3_column_double returns 0.0 for NULL, so the type is tested first and NaN marks a
      // missing factor.
      const double f = sqlite3_column_type(st, 2) == SQLITE_NULL ? NAN : sqlite3_column_double(st, 2);
      out[int32_t(c)] = {name, f};
    }
    // The connection cannot be closed by sqlite3_close while a statement is still open.
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3* m_db = nullptr;
};

// Every name of a table's code against EPSG's name of that code: EPSG's name
// is one of ours, unless the code is among the literals that differ.
void checkNames(const ProjDb& db, CVCRSTable table, const char* sqlTable,
                const std::map<int32_t, std::string>& literalsThatDiffer) {
  auto epsg = db.rows(sqlTable, nullptr);
  // All spellings of a code are gathered, and EPSG's name has to equal just one of them. This
  // comparison is exact, unlike a lookup, so case and separators count.
  std::map<int32_t, std::set<std::string>> ours;
  for (const auto& e : crsNameTable(table).entries()) ours[e.second.code].insert(e.second.name);
  for (const auto& o : ours) {
    auto it = epsg.find(o.first);
    auto differ = literalsThatDiffer.find(o.first);
    if (differ != literalsThatDiffer.end()) {
      // A documented difference: ours is kept, EPSG says otherwise.
      EXPECT_TRUE(o.second.count(differ->second)) << o.first;
      // A code that EPSG lacks is accepted here. If EPSG's name becomes one of ours, the check
      // fails, so the list of differences cannot go stale.
      if (it != epsg.end()) {
        EXPECT_EQ(o.second.count(it->second.first), 0u) << o.first << " now matches EPSG";
      }
      continue;
    }
    // The iterator is dereferenced on the next line, so this must stop. It leaves only checkNames,
    // and the calling test goes on with its next table.
    ASSERT_NE(it, epsg.end()) << "EPSG has no code " << o.first;
    EXPECT_TRUE(o.second.count(it->second.first)) << o.first << ": EPSG calls it " << it->second.first;
  }
}

TEST(CRSNameTables, NamesAndFactorsAgreeWithProjDb) {
  ProjDb db;
  ASSERT_TRUE(db.ok()) << "proj.db not found";

  // Units: EPSG's name is ours; factors agree to the 15 digits proj.db keeps,
  // the literals above winning where it rounds them.
  auto units = db.rows("unit_of_measure", "conv_factor");
  for (const auto& e : crsNameTable(CVCRSTable::UNIT).entries()) {
    const int32_t code = e.second.code;
    // The loops below index units with [], which would insert a missing code with a factor of 0.0
    // rather than NaN, so presence is settled first.
    ASSERT_TRUE(units.count(code)) << code;
  }
  checkNames(db, CVCRSTable::UNIT, "unit_of_measure", {});
  for (const auto& f : unitFactorTable()) {
    ASSERT_TRUE(units.count(f.first)) << f.first;
    const double theirs = units[f.first].second;
    ASSERT_FALSE(std::isnan(theirs)) << f.first;
    // The tolerance grows with the factor: about 2e-14 for the metre and 2e-11 for a factor of
    // 1000.
    EXPECT_NEAR(f.second, theirs, std::fabs(theirs) * 2e-14) << f.first << " " << units[f.first].first;
  }
  // And the units without a factor have none in EPSG either.
  for (const auto& e : crsNameTable(CVCRSTable::UNIT).entries()) {
    if (unitFactorForCode(e.second.code) == 0.0) {
      EXPECT_TRUE(std::isnan(units[e.second.code].second)) << e.second.code;
    }
  }

  // Each pair is a code and our own name for it. An empty list means that every code in the table
  // must carry EPSG's name.
  checkNames(db, CVCRSTable::ELLIPSOID, "ellipsoid", {{7049, "Xian 1980"}, {7050, "GRS 1967 (SAD69)"}});
  checkNames(db, CVCRSTable::PRIME_MERIDIAN, "prime_meridian", {});
  checkNames(db, CVCRSTable::GEOGRAPHIC_CRS, "geodetic_crs", {});
  checkNames(db, CVCRSTable::DATUM, "geodetic_datum", {{6326, "World Geodetic System 1984"}});
  checkNames(db, CVCRSTable::PROJECTION_METHOD, "conversion_method",
             {{9804, "Mercator (1SP)"},
              {9805, "Mercator (2SP)"},
              {9812, "Hotine Oblique Mercator"},
              {9814, "Swiss Oblique Cylindrical"},
              {9815, "Oblique Mercator"},
              {9819, "Krovak Oblique Conic Conformal"},
              {9823, "Equidistant Cylindrical"},
              {9825, "Pseudo Plate Carree"}});
  // EPSG's ellipsoids 7047 and 7048 share the name; the later row wins.
  auto ellipsoids = db.rows("ellipsoid", nullptr);
  EXPECT_EQ(ellipsoids[7047].first, ellipsoids[7048].first);
  // EPSG's own spelling goes through the lookup, so this also shows that the shared name is found
  // as stored there.
  EXPECT_EQ(lookupEllipsoidCode(ellipsoids[7048].first.c_str()), 7048);
}

// The comparator is a strict weak ordering over every key of every table
// and a few tricky neighbours: irreflexive, asymmetric, transitive, and
// equivalence transitive.
TEST(CRSNameTables, ComparatorIsAStrictWeakOrdering) {
  // In byte order "a0" falls between "a-" and "a_", since '-' is 45, '0' is 48 and '_' is 95. A
  // comparator that did not treat separators as one character before ordering them would break
  // here.
  std::vector<std::string> names = {"a-", "a_", "a0", "a ", "a(", "A-", "a", "", "a--", "a-_"};
  for (CVCRSTable t : {CVCRSTable::UNIT, CVCRSTable::PROJECTION_METHOD, CVCRSTable::ELLIPSOID})
    for (const auto& e : crsNameTable(t).entries()) names.push_back(e.second.name);
  crsNameLess less;
  for (const std::string& a : names) {
    EXPECT_FALSE(less(a, a)) << a;
    for (const std::string& b : names) {
      if (less(a, b)) {
        EXPECT_FALSE(less(b, a)) << a << " / " << b;
      }
      // Limiting the third key to three values keeps the work at three checks per pair instead of
      // growing with the cube of the list.
      for (const std::string& c : {std::string("a-"), std::string("a0"), std::string("a_")}) {
        if (less(a, b) && less(b, c)) {
          EXPECT_TRUE(less(a, c)) << a << " < " << b << " < " << c;
        }
        // Two keys are equivalent when neither is less than the other, which is how an ordered
        // container decides that they are the same key.
        const bool ab = !less(a, b) && !less(b, a), bc = !less(b, c) && !less(c, b);
        if (ab && bc) {
          EXPECT_TRUE(!less(a, c) && !less(c, a)) << a << " ~ " << b << " ~ " << c;
        }
      }
    }
  }
  EXPECT_TRUE(!less("a-", "a_") && !less("a_", "a-"));  // separators are one another
  // A name and the same name with a trailing separator therefore stay distinct keys.
  EXPECT_TRUE(less("a", "a-"));                          // the end sorts first
}

}  // namespace
