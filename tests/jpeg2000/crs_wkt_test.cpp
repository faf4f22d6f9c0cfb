// The CRS model from OGR's WKT trees, converted to OGR spatial references,
// and the whole round trip WKT -> model -> dictionary -> model -> OGR for
// CRSs whose WKT gdalsrsinfo writes.
#include <gtest/gtest.h>

#include <string>

#include "crs_test_util.h"
#include "jpeg2000/crs/CVCRSNameTables.h"

using namespace Corvane;

namespace {

// Carries an AUTHORITY at each level down to SPHEROID, PRIMEM and both UNITs, so a test can tell
// an identifier that was passed through from one that was looked up. There are no AXIS nodes in
// the text, so the axes seen in the model come from OGR's tree or from the defaults.
const char kUTM33N[] =
    "PROJCS[\"WGS 84 / UTM zone 33N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
    "298.257223563,AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,"
    "AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]],"
    "AUTHORITY[\"EPSG\",\"4326\"]],PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
    "PARAMETER[\"central_meridian\",15],PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],"
    "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],AUTHORITY[\"EPSG\",\"32633\"]]";

// The same names and numbers as kUTM33N with each AUTHORITY removed. Read as a raw tree, it leaves
// the names as the only source of codes. Keep the two texts in step, or the comparison between
// them loses its meaning.
const char kUTM33NBare[] =
    "PROJCS[\"WGS 84 / UTM zone 33N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
    "298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",15],"
    "PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],"
    "UNIT[\"metre\",1]]";

// A projected CRS on WGS 84 with the given projection and parameter part.
std::string projected(const std::string& tail, const std::string& unit = "UNIT[\"metre\",1]") {
  // The name is child 0 and the GEOGCS child 1, so tail has to start with PROJECTION to put it at
  // child 2, where no misplacement is logged. The commas around tail are added here; it must not
  // bring its own at either end.
  return "PROJCS[\"test\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
         "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]," +
         tail + "," + unit + "]";
}

// Returns the text of the value stored under key, not a code. "(none)" keeps an absent parameter
// apart from one whose text is empty. The iterator is compared with end() of a second call, so
// getParameterValues has to return a reference to one and the same map.
std::string paramCode(const CVCRSConversion& c, const std::string& key) {
  auto it = c.getParameterValues().find(key);
  return it == c.getParameterValues().end() ? std::string("(none)") : std::string(it->second->getValueText());
}

// OGR answers null for a node without an AUTHORITY. Turning that into "" lets EXPECT_EQ report a
// plain mismatch, where building a std::string from null would be undefined. The path names the
// nodes from the root down, separated by "|".
std::string authorityOf(const OGRSpatialReference& ogr, const char* path) {
  const char* a = ogr.GetAuthorityCode(path);
  return a ? a : "";
}

}  // namespace

// The text passes through importFromWkt first, so the model sees the tree as OGR rebuilds it, axes
// included. The raw-tree test below covers the same CRS without that step.
TEST(CRSFromWKT, UTM33NThroughOGRsTree) {
  CVCoordinateReferenceSystem crs;
  cvtest::TestLog log;
  ASSERT_EQ(cvtest::modelFromWKT(kUTM33N, crs, log.writer()), CV_OK) << log.all();
  const CVProjectedCRS* p = crs.getProjectedCRS();
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->getSRSName(), "WGS 84 / UTM zone 33N");
  EXPECT_STREQ(p->getSRSID()->getAuthority(), "EPSG");
  EXPECT_STREQ(p->getSRSID()->getCode(), "32633");
  const CVCRSConversion* c = p->getConversion();
  EXPECT_STREQ(c->getMethodID()->getCode(), "9807");
  EXPECT_STREQ(c->getName(), "Transverse_Mercator");
  // Collected in the map's own order, so the comparison checks three things at once: each of the
  // five PARAMETERs got a code, none was added, and iteration runs in ascending order of code.
  std::vector<std::string> keys;
  for (const auto& e : c->getParameterValues()) keys.push_back(e.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"8801", "8802", "8805", "8806", "8807"}));
  EXPECT_EQ(paramCode(*c, "8805"), "0.9996");  // kept as the text read
  EXPECT_EQ(paramCode(*c, "8806"), "500000");
  EXPECT_STREQ(c->getParameter(8802)->getParameter()->getURN(), "urn:ogc:def:parameter:EPSG::8802");
  EXPECT_STREQ(c->getParameter(8802)->getParameterName(), "central_meridian");
  // A WKT PARAMETER holds a name and a number but no unit, and the model leaves the unit null
  // instead of inventing one. Code that reads units from a conversion has to expect this.
  EXPECT_EQ(c->getParameter(8802)->getUnit(), nullptr);
  EXPECT_EQ(c->getParameterValue(8802), 15.0);
  // 8830 is not among the five keys, yet the numeric getter answers 0.0. A result of 0 therefore
  // doesn't prove that the parameter is present: 8807 is present and its WKT value is 0 as well.
  // Look in getParameterValues to tell the two apart.
  EXPECT_EQ(c->getParameterValue(8830), 0.0);

  // GDAL 3's tree carries AXIS["Easting",EAST],AXIS["Northing",NORTH]:
  // they get their EPSG axis codes.
  const CVCartesianCS* cs = p->getCartesianCS();
  ASSERT_EQ(cs->getAxisCount(), 2u);
  EXPECT_STREQ(cs->getKind(), "Cartesian");
  EXPECT_STREQ(cs->getAxis(0)->getName(), "Easting");
  EXPECT_STREQ(cs->getAxis(0)->getAxisID()->getCode(), "9906");
  // The direction keeps the capitals of the WKT. Default axes have it in lower case ("east" in the
  // raw-tree test), so code that compares directions must allow for both spellings.
  EXPECT_STREQ(cs->getAxis(0)->getDirection(), "EAST");
  EXPECT_STREQ(cs->getAxis(1)->getAxisID()->getCode(), "9907");
  EXPECT_STREQ(cs->getAxis(1)->getUnit()->getCode(), "9001");

  const CVGeographicCRS* g = p->getBaseCRS()->getGeographicCRS();
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->getSRSID()->getCode(), "4326");
  const CVEllipsoidalCS* ecs = g->getEllipsoidalCS();
  ASSERT_EQ(ecs->getAxisCount(), 2u);  // OGR's base GEOGCS has no AXIS: the defaults
  EXPECT_STREQ(ecs->getAxis(0)->getName(), "Geodetic latitude");
  EXPECT_STREQ(ecs->getAxis(0)->getAbbreviation(), "Lat");
  EXPECT_STREQ(ecs->getAxis(1)->getAxisID()->getCode(), "9902");
  // The default axes take their unit from the GEOGCS, whose UNIT names 9122 here. The bare text
  // has the same degree without an AUTHORITY, and its axes end up with 9102.
  EXPECT_STREQ(ecs->getAxis(1)->getUnit()->getCode(), "9122");
  const CVEllipsoid* e = g->getGeodeticDatum()->getEllipsoid();
  EXPECT_STREQ(e->getSemiMajorAxis()->getValueText(), "6378137");
  // SPHEROID gives bare numbers, so the model supplies the units itself: 9001 for the semi-major
  // axis and 9201 for the inverse flattening.
  EXPECT_STREQ(e->getSemiMajorAxis()->getUnit()->getCode(), "9001");
  EXPECT_STREQ(e->getInverseFlattening()->getUnit()->getCode(), "9201");
  // The meridian's angle has 9102 although the GEOGCS unit, and with it the axes, has 9122.
  // Passing the GEOGCS code on to the meridian would break this line.
  EXPECT_STREQ(g->getGeodeticDatum()->getPrimeMeridian()->getAngle()->getUnit()->getCode(), "9102");
}

// Runs in three stages: the bare UTM text in detail, a table of mostly malformed or unusual trees
// checked by status and log text, then a closer look at models whose status alone says too little.
// Raw trees are needed because OGR's import could reject or repair such input before the model
// sees it.
TEST(CRSFromWKT, RawTreesFollowTheReadingRules) {
  // Without AUTHORITY nodes the tables give the codes; without AXIS nodes
  // the default axes.
  {
    CVCoordinateReferenceSystem crs;
    cvtest::TestLog log;
    auto tree = cvtest::rawTree(kUTM33NBare);
    ASSERT_EQ(crs.initialize(tree.get(), log.writer()), CV_OK) << log.all();
    const CVProjectedCRS* p = crs.getProjectedCRS();
    // A projected CRS that can't be identified still loads: the status is CV_OK, the identifier is
    // null and a warning is logged. Callers must test getSRSID for null before using it. The base
    // CRS "WGS 84" does get its code, 4326, from its name.
    EXPECT_EQ(p->getSRSID(), nullptr);
    EXPECT_TRUE(log.has("unable to discern srsID from OGR WGS 84 / UTM zone 33N", CV_LOG_WARNING));
    const CVGeographicCRS* g = p->getBaseCRS()->getGeographicCRS();
    EXPECT_STREQ(g->getSRSID()->getCode(), "4326");
    EXPECT_STREQ(g->getGeodeticDatum()->getDatumID()->getCode(), "6326");
    EXPECT_STREQ(g->getGeodeticDatum()->getEllipsoid()->getEllipsoidID()->getCode(), "7030");
    EXPECT_STREQ(g->getGeodeticDatum()->getPrimeMeridian()->getMeridianID()->getCode(), "8901");
    const CVCartesianCS* cs = p->getCartesianCS();
    ASSERT_EQ(cs->getAxisCount(), 2u);
    struct Axis {
      const char *name, *abbreviation, *code, *direction;
    } axes[] = {{"Easting", "E", "9906", "east"}, {"Northing", "N", "9907", "north"}};
    for (uint32_t i = 0; i < 2; ++i) {
      EXPECT_STREQ(cs->getAxis(i)->getName(), axes[i].name);
      EXPECT_STREQ(cs->getAxis(i)->getAbbreviation(), axes[i].abbreviation);
      EXPECT_STREQ(cs->getAxis(i)->getAxisID()->getCode(), axes[i].code);
      EXPECT_STREQ(cs->getAxis(i)->getDirection(), axes[i].direction);
      EXPECT_STREQ(cs->getAxis(i)->getUnit()->getCode(), "9001");
    }
    EXPECT_STREQ(g->getEllipsoidalCS()->getAxis(0)->getAbbreviation(), "Lat");
    EXPECT_STREQ(g->getEllipsoidalCS()->getAxis(1)->getUnit()->getCode(), "9102");
  }

  // The checks after the loop pick cases[0] and cases[1] by index, so new rows belong further
  // down. A row with CV_OK and a message describes input that is tolerated but logged, such as the
  // three-child PARAMETER.
  struct Case {
    const char* what;
    std::string wkt;
    // A PROJECTION or PRIMEM missing directly under the CRS node gives 3, while a SPHEROID missing
    // one level down, inside the DATUM, gives 1. The other refusals in the table also give 1.
    CV_STATUS status;
    const char* message;  // logged text, or ""
  } cases[] = {
      {"Lambert 2SP routes its parameters to the false-origin codes",
       projected("PROJECTION[\"Lambert_Conformal_Conic_2SP\"],PARAMETER[\"latitude_of_origin\",46.5],"
                 "PARAMETER[\"central_meridian\",3],PARAMETER[\"standard_parallel_1\",49],"
                 "PARAMETER[\"standard_parallel_2\",44],PARAMETER[\"false_easting\",700000],"
                 "PARAMETER[\"false_northing\",6600000]"),
       CV_OK, ""},
      {"Polar_Stereographic is variant A", projected("PROJECTION[\"Polar_Stereographic\"],PARAMETER[\"latitude_of_origin\",-71]"),
       CV_OK, ""},
      {"Krovak has no method id", projected("PROJECTION[\"Krovak\"],PARAMETER[\"latitude_of_center\",49.5]"), 1,
       "CVCRSConversion no method id for Krovak"},
      {"an unknown parameter fails the CRS",
       projected("PROJECTION[\"Krovak\",AUTHORITY[\"EPSG\",\"9819\"]],PARAMETER[\"pseudo_standard_parallel_1\",78.5]"),
       1, "paramVal->initialize( methodCode, paramNode, logWriter )"},
      {"a PARAMETER of three children is skipped",
       projected("PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"scale_factor\",0.9996,1],PARAMETER[\"false_easting\",5]"),
       CV_OK, "CVCRSConversion: malformed PARAM ((paramNode->GetChildCount()==2))"},
      {"PROJECTION misplaced at child 3",
       "PROJCS[\"m\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
       "PRIMEM[\"Greenwich\",0]],UNIT[\"metre\",1],PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"false_easting\",5]]",
       CV_OK, "CVProjectedCRS::initialize - PROJECTION node is misplaced in WKT"},
      {"no PROJECTION at all",
       "PROJCS[\"m\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
       "PRIMEM[\"Greenwich\",0]],UNIT[\"metre\",1]]",
       3, "null pointer projNode"},
      {"an unknown linear unit without AUTHORITY", projected("PROJECTION[\"Transverse_Mercator\"]", "UNIT[\"furlong\",201.168]"),
       1, "CVCRSIdentifier::initFromUNITSNode - unable to get units EPSG code for furlong"},
      {"GDAL's Web Mercator carries a PROJ EXTENSION the model cannot keep",
       projected("PROJECTION[\"Mercator_1SP\"],PARAMETER[\"central_meridian\",0],EXTENSION[\"PROJ4\",\"+proj=merc +a=6378137 +b=6378137\"]"),
       1, "CVProjectedCRS::initialize - EXTENSION PROJ4 cannot be kept"},
      {"a LOCAL_CS root", "LOCAL_CS[\"image\"]", 1, ""},
      {"a GEOCCS root", "GEOCCS[\"g\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]]]", 1, ""},
      {"a geographic AXIS of another name",
       "GEOGCS[\"g\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
       "UNIT[\"degree\",0.0174532925199433],AXIS[\"Up\",UP],AXIS[\"Longitude\",EAST]]",
       1, "unsupported axis Up"},
      {"a geographic AXIS last, without a second",
       "GEOGCS[\"g\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
       "UNIT[\"degree\",0.0174532925199433],AXIS[\"Latitude\",NORTH]]",
       1, "unsupported axis (missing)"},
      {"a PRIMEM with a third child that is no AUTHORITY",
       "GEOGCS[\"g\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0,\"x\"]]", 1,
       "m_primeMeridian->initialize( pmNode, logWriter )"},
      {"a DATUM without a SPHEROID",
       "GEOGCS[\"g\",DATUM[\"WGS_1984\"],PRIMEM[\"Greenwich\",0]]", 1, "null pointer spheroidNode"},
      {"a GEOGCS without a PRIMEM", "GEOGCS[\"g\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]]]", 3,
       "null pointer pmNode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CVCoordinateReferenceSystem crs;
    cvtest::TestLog log;
    auto tree = cvtest::rawTree(c.wkt);
    // EXPECT instead of ASSERT lets the remaining rows run after a failure, and the trace above
    // names the row concerned.
    EXPECT_EQ(crs.initialize(tree.get(), log.writer()), c.status) << log.all();
    // An empty message leaves the log unchecked. The LOCAL_CS and GEOCCS rows are the exception,
    // handled just below.
    if (*c.message) {
      EXPECT_TRUE(log.has(c.message)) << log.all();
    }
    // These two root types are turned down with status 1 and without a single log entry. Five
    // characters are compared, so "GEOCC" doesn't match the GEOGCS rows, which do log.
    if (c.wkt.compare(0, 5, "LOCAL") == 0 || c.wkt.compare(0, 5, "GEOCC") == 0) {
      EXPECT_EQ(log.all(), "");
    }
  }
  // Texts of the first cases.
  {
    CVCoordinateReferenceSystem crs;
    auto tree = cvtest::rawTree(cases[0].wkt);
    ASSERT_EQ(crs.initialize(tree.get(), nullptr), CV_OK);
    const CVCRSConversion* c = crs.getProjectedCRS()->getConversion();
    EXPECT_STREQ(c->getMethodID()->getCode(), "9802");
    // Under transverse Mercator latitude_of_origin is stored as 8801; with method 9802 the same
    // WKT name goes to 8821, and false_easting to 8826 instead of 8806. The code thus depends on
    // the method as well as the name, and the method has to be known before the parameters are
    // read. The last check makes sure no second copy stays under 8801.
    EXPECT_EQ(paramCode(*c, "8821"), "46.5");
    EXPECT_EQ(paramCode(*c, "8822"), "3");
    EXPECT_EQ(paramCode(*c, "8826"), "700000");
    EXPECT_EQ(paramCode(*c, "8801"), "(none)");
  }
  {
    CVCoordinateReferenceSystem crs;
    auto tree = cvtest::rawTree(cases[1].wkt);
    ASSERT_EQ(crs.initialize(tree.get(), nullptr), CV_OK);
    // The name alone decides the method: the case gives a latitude_of_origin of -71, and the code
    // is still 9810.
    EXPECT_STREQ(crs.getProjectedCRS()->getConversion()->getMethodID()->getCode(), "9810");
  }
  {
    CVCoordinateReferenceSystem crs;
    cvtest::TestLog log;
    // This GEOGCS has no UNIT at all. The default axes still get a unit, 9102, so getUnit can be
    // used on them without a null check.
    auto tree = cvtest::rawTree("GEOGCS[\"g\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0]]");
    ASSERT_EQ(crs.initialize(tree.get(), log.writer()), CV_OK);
    EXPECT_STREQ(crs.getGeographicCRS()->getEllipsoidalCS()->getAxis(0)->getUnit()->getCode(), "9102");
  }
  {
    CVCoordinateReferenceSystem crs;
    // initialize also accepts a GMLObject, as modelFromDictionary uses it; the cast selects the
    // overload for OGR nodes. A null pointer and a node without a value both give 7.
    EXPECT_EQ(crs.initialize(static_cast<const OGR_SRSNode*>(nullptr), nullptr), 7u);
    OGR_SRSNode empty;
    EXPECT_EQ(crs.initialize(&empty, nullptr), 7u);
    // The root keyword is recognised here but has no children, so reading gets as far as the name
    // and stops there with 3, not with the 7 of an unusable root.
    OGR_SRSNode bare("PROJCS");
    cvtest::TestLog log;
    EXPECT_EQ(crs.initialize(&bare, log.writer()), 3u);
    EXPECT_TRUE(log.has("null pointer nameNode")) << log.all();
  }
}

// Takes the longest path: WKT to model, model to dictionary text, text to a second model, and that
// one to OGR. Only `back` is converted, so an identifier lost in the dictionary shows up as an
// empty authority below.
TEST(CRSToOGR, DictionaryEntryOfUTM33NGivesAllAuthorities) {
  cvtest::XmlUp up;
  CVCoordinateReferenceSystem fromWkt, back;
  ASSERT_EQ(cvtest::modelFromWKT(kUTM33N, fromWkt), CV_OK);
  std::string dictionary;
  ASSERT_EQ(cvtest::dictionaryText(fromWkt, dictionary), CV_OK);
  // The id has to be the one dictionaryText writes. With another, elementById finds nothing and
  // the helper returns 96 before any model is read.
  ASSERT_EQ(cvtest::modelFromDictionary(dictionary, u"crs1", back), CV_OK);
  OGRSpatialReference ogr;
  cvtest::TestLog log;
  ASSERT_EQ(cvtest::modelToOGR(back, ogr, log.writer()), CV_OK) << log.all();
  EXPECT_TRUE(ogr.IsProjected());
  EXPECT_EQ(authorityOf(ogr, "PROJCS"), "32633");
  EXPECT_EQ(authorityOf(ogr, "PROJCS|GEOGCS"), "4326");
  EXPECT_EQ(authorityOf(ogr, "PROJCS|GEOGCS|DATUM"), "6326");
  EXPECT_EQ(authorityOf(ogr, "PROJCS|GEOGCS|DATUM|SPHEROID"), "7030");
  EXPECT_EQ(authorityOf(ogr, "PROJCS|GEOGCS|PRIMEM"), "8901");
  EXPECT_EQ(authorityOf(ogr, "PROJCS|GEOGCS|UNIT"), "9122");
  EXPECT_EQ(authorityOf(ogr, "PROJCS|UNIT"), "9001");
  EXPECT_STREQ(ogr.GetAttrValue("PROJECTION"), "Transverse_Mercator");
  EXPECT_EQ(ogr.GetProjParm(SRS_PP_CENTRAL_MERIDIAN), 15.0);
  EXPECT_EQ(ogr.GetProjParm(SRS_PP_SCALE_FACTOR), 0.9996);
  EXPECT_EQ(ogr.GetProjParm(SRS_PP_FALSE_EASTING), 500000.0);
  // GetLinearUnits points unit at a string that ogr owns: it must not be freed, nor used after ogr
  // is gone.
  const char* unit = nullptr;
  EXPECT_EQ(ogr.GetLinearUnits(&unit), 1.0);
  EXPECT_STREQ(unit, "metre");
  OGRSpatialReference epsg;
  epsg.importFromEPSG(32633);
  // Compares with the definition OGR builds from the bare code, independently of the WKT above.
  // This also covers values not checked one by one, such as the latitude of origin and the false
  // northing.
  EXPECT_TRUE(ogr.IsSame(&epsg));
}

TEST(CRSToOGR, UnitsMethodsAndAuthorities) {
  // cases[0] and cases[1] are used again by index after the loop, so their places are fixed.
  struct Case {
    const char* what;
    std::string wkt;
    CV_STATUS status;
    const char* message;
  } cases[] = {
      {"foot", projected("PROJECTION[\"Transverse_Mercator\"]", "UNIT[\"foot\",0.3048,AUTHORITY[\"EPSG\",\"9002\"]]"),
       CV_OK, ""},
      {"a unit without a factor is refused",
       projected("PROJECTION[\"Transverse_Mercator\"]", "UNIT[\"sexagesimal DMS\",0,AUTHORITY[\"EPSG\",\"9110\"]]"), 1,
       "linear unit 9110 has no conversion factor to metres"},
      {"an angle as linear unit is refused",
       projected("PROJECTION[\"Transverse_Mercator\"]", "UNIT[\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\",\"9102\"]]"),
       1, "linear unit 9102 has no conversion factor to metres"},
      {"method 9824", projected("PROJECTION[\"TM zoned\",AUTHORITY[\"EPSG\",\"9824\"]]"), 1,
       "No support for projection method 9824."},
      {"method of another authority", projected("PROJECTION[\"Transverse_Mercator\",AUTHORITY[\"OGP\",\"9807\"]]"),
       CV_OK, "unsupported authority: OGP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CVCoordinateReferenceSystem crs;
    auto tree = cvtest::rawTree(c.wkt);
    // Each of these trees must load, including the ones refused later: with an AUTHORITY present
    // the model accepts units 9110 and 9102 and method 9824 as they stand. The refusal comes only
    // from the conversion to OGR. The furlong of the raw-tree test, which has no AUTHORITY,
    // already fails at this step.
    ASSERT_EQ(crs.initialize(tree.get(), nullptr), CV_OK);
    OGRSpatialReference ogr;
    cvtest::TestLog log;
    EXPECT_EQ(cvtest::modelToOGR(crs, ogr, log.writer()), c.status) << log.all();
    if (*c.message) {
      EXPECT_TRUE(log.has(c.message)) << log.all();
    }
  }
  {
    CVCoordinateReferenceSystem crs;
    auto tree = cvtest::rawTree(cases[0].wkt);
    ASSERT_EQ(crs.initialize(tree.get(), nullptr), CV_OK);
    OGRSpatialReference ogr;
    ASSERT_EQ(cvtest::modelToOGR(crs, ogr), CV_OK);
    const char* unit = nullptr;
    EXPECT_EQ(ogr.GetLinearUnits(&unit), 0.3048);
    EXPECT_STREQ(unit, "foot");
    EXPECT_EQ(authorityOf(ogr, "PROJCS|UNIT"), "9002");
    EXPECT_STREQ(ogr.GetAttrValue("PROJECTION"), "Transverse_Mercator");
  }
  {
    // The refused unit is not stamped on OGR's metre.
    CVCoordinateReferenceSystem crs;
    auto tree = cvtest::rawTree(cases[1].wkt);
    ASSERT_EQ(crs.initialize(tree.get(), nullptr), CV_OK);
    OGRSpatialReference ogr;
    EXPECT_EQ(cvtest::modelToOGR(crs, ogr), 1u);
    // Tests only that the refused code is absent, so a unit without an authority and one with the
    // metre's code both pass.
    EXPECT_NE(authorityOf(ogr, "PROJCS|UNIT"), "9110");
  }
  {
    // Without a scale factor the projection gets 1, not 0 (which PROJ
    // refuses): scale_factor absent from a transverse Mercator.
    CVCoordinateReferenceSystem crs;
    auto tree = cvtest::rawTree(projected("PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"central_meridian\",9]"));
    ASSERT_EQ(crs.initialize(tree.get(), nullptr), CV_OK);
    OGRSpatialReference ogr;
    ASSERT_EQ(cvtest::modelToOGR(crs, ogr), CV_OK);
    // The WKT sets only the central meridian. getParameterValue would answer 0 for the absent
    // scale, so the conversion has to supply the 1 itself.
    EXPECT_EQ(ogr.GetProjParm(SRS_PP_SCALE_FACTOR), 1.0);
    EXPECT_EQ(ogr.GetProjParm(SRS_PP_CENTRAL_MERIDIAN), 9.0);
  }

  // Geographic units and missing identifiers.
  struct Geo {
    const char* what;
    std::string wkt;
    const char* unitName;
    // In radians per unit. For grad the WKT stops at 0.0157079632679489 and the value here has two
    // more digits; the gap of about 6.7e-17 is well inside the tolerance of 1e-15 used below.
    double factor;
    const char* unitAuthority;
  } geos[] = {
      {"9122 keeps OGR's degree",
       "GEOGCS[\"g\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
       "UNIT[\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]]]",
       "degree", 0.0174532925199433, "9122"},
      {"radian", "GEOGCS[\"g\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
                 "UNIT[\"radian\",1,AUTHORITY[\"EPSG\",\"9101\"]]]",
       "radian", 1.0, "9101"},
      {"grad keeps its name and factor",
       "GEOGCS[\"g\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
       "UNIT[\"grad\",0.0157079632679489,AUTHORITY[\"EPSG\",\"9105\"]]]",
       "grad", 0.015707963267948967, "9105"},
  };
  for (const Geo& g : geos) {
    SCOPED_TRACE(g.what);
    CVCoordinateReferenceSystem crs;
    auto tree = cvtest::rawTree(g.wkt);
    ASSERT_EQ(crs.initialize(tree.get(), nullptr), CV_OK);
    OGRSpatialReference ogr;
    ASSERT_EQ(cvtest::modelToOGR(crs, ogr), CV_OK);
    const char* unit = nullptr;
    EXPECT_NEAR(ogr.GetAngularUnits(&unit), g.factor, 1e-15);
    EXPECT_STREQ(unit, g.unitName);
    // The GEOGCS is the root here, so the path starts with it and not with PROJCS.
    EXPECT_EQ(authorityOf(ogr, "GEOGCS|UNIT"), g.unitAuthority);
  }
  {
    // Names without a known code don't stop the conversion. Ellipsoid, datum and prime meridian
    // each leave one INFO entry, the CRS itself a WARNING, and the numbers 6370000 and 300 reach
    // OGR unchanged.
    CVCoordinateReferenceSystem crs;
    auto tree = cvtest::rawTree(
        "GEOGCS[\"Local\",DATUM[\"Somewhere\",SPHEROID[\"Round\",6370000,300]],PRIMEM[\"Nowhere\",0]]");
    ASSERT_EQ(crs.initialize(tree.get(), nullptr), CV_OK);
    OGRSpatialReference ogr;
    cvtest::TestLog log;
    ASSERT_EQ(cvtest::modelToOGR(crs, ogr, log.writer()), CV_OK);
    EXPECT_EQ(log.count(CV_LOG_INFO), 3) << log.all();
    EXPECT_TRUE(log.has("no authority on ellipsoid", CV_LOG_INFO));
    EXPECT_TRUE(log.has("no authority on datum", CV_LOG_INFO));
    EXPECT_TRUE(log.has("no authority on prime meridian", CV_LOG_INFO));
    EXPECT_TRUE(log.has("no authority on geographic crs", CV_LOG_WARNING));
    EXPECT_EQ(ogr.GetSemiMajor(), 6370000.0);
    EXPECT_EQ(ogr.GetInvFlattening(), 300.0);
  }
}

// WKT as gdalsrsinfo writes it, through the model, a dictionary and back,
// compared with the original by OGR. The cases that cannot come back say
// why in `reason`.
TEST(CRSRoundTrip, GdalsrsinfoWKTComesBackAsTheSameCRS) {
  // The WKT of each case comes from fixtures. Checking for them first gives one clear failure here
  // in place of one for each EPSG code.
  ASSERT_FALSE(cvtest::wktFixtureDir().empty());
  cvtest::XmlUp up;
  struct Case {
    int epsg;
    // The status expected from the first step, WKT to model. The later steps have to give CV_OK
    // for each case that gets that far.
    CV_STATUS fromWkt;
    const char* reason;  // why it does not come back; null when it does
  } cases[] = {
      {32633, CV_OK, nullptr},
      {2154, CV_OK, nullptr},
      {27572, CV_OK, nullptr},  // grads: the unit stays, the angles are converted for OGR
      {3031, CV_OK, nullptr},   // no scale_factor in the WKT: the projection takes 1
      {4326, CV_OK, nullptr},
      {3994, CV_OK, nullptr},   // Mercator (2SP)
      {2227, CV_OK, nullptr},   // US survey feet
      {4807, CV_OK, nullptr},   // geographic in grads, Paris meridian
      {3857, 1, "EXTENSION PROJ4"},  // spherical Web Mercator lives only in GDAL's EXTENSION
      {2056, 1, "no method id for Hotine_Oblique_Mercator_Azimuth_Center"},  // no table row for GDAL's name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("EPSG:" + std::to_string(c.epsg));
    const std::string wkt = cvtest::wktOf(c.epsg);
    ASSERT_FALSE(wkt.empty());
    OGRSpatialReference original;
    // original has two roles: its tree feeds the first model, and it is the reference for the
    // result at the end. It therefore has to stay unchanged in between.
    ASSERT_EQ(original.importFromWkt(wkt.c_str()), OGRERR_NONE);
    CVCoordinateReferenceSystem first;
    cvtest::TestLog log;
    ASSERT_EQ(first.initialize(original.GetRoot(), log.writer()), c.fromWkt) << log.all();
    // A case with a reason has already failed to load as expected. The log must name the cause,
    // and the rest is skipped because `first` holds no usable CRS to write out.
    if (c.reason) {
      EXPECT_TRUE(log.has(c.reason)) << log.all();
      continue;
    }
    std::string dictionary;
    ASSERT_EQ(cvtest::dictionaryText(first, dictionary, log.writer()), CV_OK) << log.all();
    CVCoordinateReferenceSystem second;
    ASSERT_EQ(cvtest::modelFromDictionary(dictionary, u"crs1", second, log.writer()), CV_OK) << log.all();
    OGRSpatialReference back;
    ASSERT_EQ(cvtest::modelToOGR(second, back, log.writer()), CV_OK) << log.all();
    EXPECT_TRUE(back.IsSame(&original)) << cvtest::wktOf(back) << "\n" << wkt;
    const char* code = original.GetAuthorityCode(nullptr);
    // EXPECT_STREQ treats two null pointers as equal, so without this check a pair of CRSs that
    // both lack a code would pass.
    ASSERT_NE(code, nullptr);
    EXPECT_STREQ(back.GetAuthorityCode(nullptr), code);
    EXPECT_EQ(std::string(back.GetName()), std::string(original.GetName()));
  }
}

// A geographic CRS on its own: GDAL 3 writes AXIS["Latitude",NORTH] and
// AXIS["Longitude",EAST], which get their EPSG axis codes.
TEST(CRSFromWKT, GeographicAxesAsGDALWritesThem) {
  const std::string wkt = cvtest::wktOf(4326);
  ASSERT_FALSE(wkt.empty());
  CVCoordinateReferenceSystem crs;
  ASSERT_EQ(cvtest::modelFromWKT(wkt, crs), CV_OK);
  const CVEllipsoidalCS* cs = crs.getGeographicCRS()->getEllipsoidalCS();
  ASSERT_EQ(cs->getAxisCount(), 2u);
  EXPECT_STREQ(cs->getAxis(0)->getName(), "Geodetic latitude");
  // The WKT's own axis name "Latitude" survives as the abbreviation, while the name becomes
  // "Geodetic latitude". Default axes have the same name but the abbreviation "Lat", which shows
  // which route an axis took.
  EXPECT_STREQ(cs->getAxis(0)->getAbbreviation(), "Latitude");
  EXPECT_STREQ(cs->getAxis(0)->getAxisID()->getCode(), "9901");
  EXPECT_STREQ(cs->getAxis(0)->getDirection(), "NORTH");
  EXPECT_STREQ(cs->getAxis(1)->getName(), "Geodetic longitude");
  EXPECT_STREQ(cs->getAxis(1)->getAxisID()->getCode(), "9902");
  // GDAL's UNIT carries 9122, and axes read from AXIS nodes take it over just as the default ones
  // do.
  EXPECT_STREQ(cs->getAxis(1)->getUnit()->getCode(), "9122");
}
