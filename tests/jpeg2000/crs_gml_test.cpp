// The CRS model read from GML (hand-written elements for the reading
// rules, GDAL's own dictionaries) and written as a dictionary (a golden
// document for UTM 33N).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "crs_test_util.h"
#include "jpeg2000/Jp2TestUtil.h"
#include "support/comma_locale.h"

using namespace Corvane;
using namespace Corvane::gmlkit;

namespace {

// Parses text (with the gml and xlink prefixes declared on its root) and
// hands its root to fn.
template <class Fn>
void withRoot(const std::string& text, Fn fn) {
  // The root's attributes go in right after its tag name. The search starts at index 1 to pass the
  // "<" and stops at the first space, ">" or "/", so "<gml:Conversion>" and "<gml:ProjectedCRS
  // gml:id='p'>" both work. The text must therefore begin with the root element itself, with no
  // XML declaration or comment before it.
  std::string withNs = text;
  const size_t end = withNs.find_first_of(" >/", 1);
  withNs.insert(end, std::string(" ") + cvtest::gmlNamespaces());
  GMLDocumentBuilder builder;
  GMLDocument* doc = cvtest::parseText(builder, withNs);
  // A fatal assertion here leaves withRoot alone, and one inside fn leaves fn alone; the calling
  // test goes on with its next block either way.
  ASSERT_NE(doc, nullptr);
  // The builder is destroyed when this function returns, so fn must do all its work with the root
  // during the call and keep no reference to it.
  fn(doc->root());
}

// geographic() embeds this text verbatim, and the oblique Mercator test finds it there by exact
// match to swap in another datum. Any change to how geographic() inserts it must keep it one
// unbroken piece.
const char kDatum[] =
    "<gml:GeodeticDatum gml:id='d'><gml:datumName>WGS_1984</gml:datumName>"
    "<gml:usesPrimeMeridian><gml:PrimeMeridian><gml:meridianName>Greenwich</gml:meridianName>"
    "<gml:greenwichLongitude><gml:angle uom='urn:ogc:def:uom:EPSG::9102'>0</gml:angle></gml:greenwichLongitude>"
    "</gml:PrimeMeridian></gml:usesPrimeMeridian>"
    "<gml:usesEllipsoid><gml:Ellipsoid><gml:ellipsoidName>WGS 84</gml:ellipsoidName>"
    "<gml:semiMajorAxis uom='urn:ogc:def:uom:EPSG::9001'>6378137</gml:semiMajorAxis>"
    "<gml:secondDefiningParameter><gml:inverseFlattening uom='urn:ogc:def:uom:EPSG::9201'>298.257223563"
    "</gml:inverseFlattening></gml:secondDefiningParameter></gml:Ellipsoid></gml:usesEllipsoid></gml:GeodeticDatum>";

// Builds one usesAxis property. The unit goes in as gml:uom, with the prefix, while the measures
// elsewhere in these texts carry a plain uom. Arguments are pasted in unescaped between single
// quotes or tags, so they must not hold apostrophes or markup.
std::string axis(const char* name, const char* abbrev, const char* code, const char* dir, const char* uom) {
  return std::string("<gml:usesAxis><gml:CoordinateSystemAxis gml:uom='") + uom + "'><gml:name>" + name +
         "</gml:name><gml:axisID><gml:name codeSpace='urn:ogc:def:axis:EPSG::'>" + code +
         "</gml:name></gml:axisID><gml:axisAbbrev>" + abbrev + "</gml:axisAbbrev><gml:axisDirection>" + dir +
         "</gml:axisDirection></gml:CoordinateSystemAxis></gml:usesAxis>";
}

// The default axes are latitude then longitude, both in degrees (EPSG unit 9102). A caller's
// argument replaces the whole axis list, which is how the axis cases put a single malformed axis
// into an otherwise valid CRS.
std::string geographic(const std::string& axes = axis("Geodetic latitude", "Lat", "9901", "north",
                                                      "urn:ogc:def:uom:EPSG::9102") +
                                                 axis("Geodetic longitude", "Lon", "9902", "east",
                                                      "urn:ogc:def:uom:EPSG::9102")) {
  return "<gml:GeographicCRS gml:id='g'><gml:srsName>WGS 84</gml:srsName><gml:usesEllipsoidalCS><gml:EllipsoidalCS>"
         "<gml:csName>ellipsoidal</gml:csName>" +
         axes + "</gml:EllipsoidalCS></gml:usesEllipsoidalCS><gml:usesGeodeticDatum>" + kDatum +
         "</gml:usesGeodeticDatum></gml:GeographicCRS>";
}

// The base is a parameter so that a projected CRS can serve as the base of another. The nesting
// case stacks five of these on one geographic CRS, six CRSs in all, to pass the reader's limit of
// 4 levels.
std::string projected(const std::string& conversion, const std::string& base = geographic()) {
  return "<gml:ProjectedCRS gml:id='p'><gml:srsName>test</gml:srsName><gml:baseCRS>" + base +
         "</gml:baseCRS><gml:definedByConversion>" + conversion +
         "</gml:definedByConversion><gml:usesCartesianCS><gml:CartesianCS><gml:csName>Cartesian</gml:csName>" +
         axis("Easting", "E", "9906", "east", "urn:ogc:def:uom:EPSG::9001") +
         axis("Northing", "N", "9907", "north", "urn:ogc:def:uom:EPSG::9001") +
         "</gml:CartesianCS></gml:usesCartesianCS></gml:ProjectedCRS>";
}

// One usesValue property: the number with its unit, and the EPSG parameter code at the end of the
// href. The unit defaults to degrees, so scales and lengths have to pass theirs (9201 for a pure
// number, 9001 for metres).
std::string value(const char* code, const char* v, const char* uom = "urn:ogc:def:uom:EPSG::9102") {
  return std::string("<gml:usesValue><gml:value uom='") + uom + "'>" + v +
         "</gml:value><gml:valueOfParameter xlink:href='urn:ogc:def:parameter:EPSG::" + code +
         "'/></gml:usesValue>";
}

// Transverse Mercator (method 9807) with the UTM 33N values by default: origin at latitude 0 and
// longitude 15, scale 0.9996, false easting 500000, false northing 0. Passing values replaces all
// five and keeps just the method, so a case can hold a partial or broken parameter list.
std::string tmConversion(const std::string& values = value("8801", "0") + value("8802", "15") +
                                                     value("8805", "0.9996", "urn:ogc:def:uom:EPSG::9201") +
                                                     value("8806", "500000", "urn:ogc:def:uom:EPSG::9001") +
                                                     value("8807", "0", "urn:ogc:def:uom:EPSG::9001")) {
  return "<gml:Conversion><gml:usesMethod xlink:href='urn:ogc:def:method:EPSG::9807'/>" + values +
         "</gml:Conversion>";
}

// A GDAL CRS element (OGRSpatialReference::exportToXML, which declares no
// namespaces) inside a dictionary, as GDAL's GMLJP2 writer embeds it.
std::string gdalDictionary(const OGRSpatialReference& srs) {
  // exportToXML allocates the string and the caller frees it with CPLFree, so it is copied into
  // entry first. The null check keeps a failed export from building a string from a null pointer;
  // the EXPECT above it then reports the failure.
  char* xml = nullptr;
  EXPECT_EQ(srs.exportToXML(&xml), OGRERR_NONE);
  std::string entry = xml ? xml : "";
  CPLFree(xml);
  // The exported element uses the gml and xlink prefixes without declaring them, so the dictionary
  // root has to declare both or the entry would not parse with namespaces.
  return "<gml:Dictionary gml:id='CRSU1' xmlns:gml='http://www.opengis.net/gml' "
         "xmlns:xlink='http://www.w3.org/1999/xlink'><gml:name>dictionary</gml:name><gml:dictionaryEntry>" +
         entry + "</gml:dictionaryEntry></gml:Dictionary>";
}

}  // namespace

// Pins the status and the log text of each reading outcome. A message does not imply a failure:
// the row whose parameter href is no URN logs that it skipped the value and still returns CV_OK.
TEST(CRSFromGML, ReadingRules) {
  // Declared first so that it is destroyed last, after every document and model object of the
  // test.
  cvtest::XmlUp up;
  struct Case {
    const char* what;
    std::string text;
    CV_STATUS status;
    // Text the log must contain; empty means that the log is not checked.
    const char* message;
  } cases[] = {
      {"a projected CRS", projected(tmConversion()), CV_OK, ""},
      {"a geographic CRS", geographic(), CV_OK, ""},
      {"a geocentric CRS", "<gml:GeocentricCRS><gml:srsName>g</gml:srsName></gml:GeocentricCRS>", 1,
       "unsupported crs node: GeocentricCRS"},
      {"a CRS without srsName", "<gml:GeographicCRS><gml:usesEllipsoidalCS/></gml:GeographicCRS>", 1,
       "null pointer name"},
      {"an identifier whose codeSpace is no URN",
       "<gml:GeographicCRS><gml:srsName>x</gml:srsName><gml:srsID><gml:name codeSpace='EPSG'>4326</gml:name>"
       "</gml:srsID></gml:GeographicCRS>",
       1, "CVCRSIdentifier::initialize - unable to discern authority from codespace EPSG"},
      {"an identifier without codeSpace",
       "<gml:GeographicCRS><gml:srsName>x</gml:srsName><gml:srsID><gml:name>4326</gml:name></gml:srsID>"
       "</gml:GeographicCRS>",
       1, "null pointer codeSpace"},
      {"an axis without axisID",
       geographic("<gml:usesAxis><gml:CoordinateSystemAxis><gml:name>Geodetic latitude</gml:name>"
                  "<gml:axisAbbrev>Lat</gml:axisAbbrev><gml:axisDirection>north</gml:axisDirection>"
                  "</gml:CoordinateSystemAxis></gml:usesAxis>"),
       1, "missing or malformed property axisID"},
      {"an axis unit that is no URN",
       geographic(axis("Geodetic latitude", "Lat", "9901", "north", "http://www.opengis.net/def/uom/EPSG/0/9102")), 1,
       "axis->initialize( axisOjectNode, logWriter )"},
      {"a usesValue wrapped in a ParameterValue",
       projected(tmConversion("<gml:usesValue><gml:ParameterValue><gml:value uom=''>0</gml:value>"
                              "<gml:valueOfParameter xlink:href='urn:ogc:def:parameter:EPSG::8801'/>"
                              "</gml:ParameterValue></gml:usesValue>")),
       1, "paramVal->initialize( propNode, logWriter )"},
      {"a usesValue without a parameter reference",
       projected(tmConversion("<gml:usesValue><gml:value uom=''>0</gml:value><gml:valueOfParameter/>"
                              "</gml:usesValue>")),
       1, "paramVal->initialize( propNode, logWriter )"},
      {"a usesValue whose parameter is no URN is skipped",
       projected(tmConversion(value("8802", "15") +
                              "<gml:usesValue><gml:value uom=''>7</gml:value><gml:valueOfParameter "
                              "xlink:href='http://example.org/parameter/8801'/></gml:usesValue>")),
       CV_OK, "usesValue without a parameter code skipped (http://example.org/parameter/8801)"},
      {"a conversion whose method href is no URN",
       projected("<gml:Conversion><gml:usesMethod xlink:href='#tm'/></gml:Conversion>"), 1,
       "CVCRSConversion: unable to discern conversion method (m_methodID)"},
      {"CRSs nested deeper than the limit",
       projected(tmConversion(), projected(tmConversion(), projected(tmConversion(), projected(tmConversion(),
                 projected(tmConversion(), geographic()))))),
       1, "crs nesting deeper than 4 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    withRoot(c.text, [&](const GMLObject& root) {
      // A new model and a new log for each row, so that neither state nor messages of an earlier
      // row can satisfy a later one.
      CVCoordinateReferenceSystem crs;
      cvtest::TestLog log;
      EXPECT_EQ(crs.initialize(root, log.writer()), c.status) << log.all();
      if (*c.message) {
        EXPECT_TRUE(log.has(c.message)) << log.all();
      }
    });
  }
}

// Reads single parts on their own, outside a full CRS, to show which gaps the model fills or
// tolerates and which value wins when the input repeats one.
TEST(CRSFromGML, PartsAndTheirFallbacks) {
  cvtest::XmlUp up;
  // A prime meridian without meridianID takes its code from the table.
  withRoot("<gml:PrimeMeridian><gml:meridianName>Paris</gml:meridianName><gml:greenwichLongitude>"
           "<gml:angle uom='urn:ogc:def:uom:EPSG::9105'>2.5969213</gml:angle></gml:greenwichLongitude>"
           "</gml:PrimeMeridian>",
           [](const GMLObject& e) {
             CVPrimeMeridian pm;
             ASSERT_EQ(pm.initialize(e, nullptr), CV_OK);
             EXPECT_STREQ(pm.getMeridianID()->getCode(), "8903");
             // The value is compared as text: the model hands back the digits of the document, not
             // a number formatted again.
             EXPECT_STREQ(pm.getAngle()->getValueText(), "2.5969213");
             EXPECT_STREQ(pm.getAngle()->getUnit()->getCode(), "9105");
           });
  // A failing meridianID is logged and kept; the read succeeds.
  withRoot("<gml:PrimeMeridian><gml:meridianName>Paris</gml:meridianName><gml:meridianID><gml:name "
           "codeSpace='x'>8903</gml:name></gml:meridianID><gml:greenwichLongitude><gml:angle "
           "uom='urn:ogc:def:uom:EPSG::9102'>2.33722917</gml:angle></gml:greenwichLongitude></gml:PrimeMeridian>",
           [](const GMLObject& e) {
             CVPrimeMeridian pm;
             cvtest::TestLog log;
             // An unusable identifier is not fatal here, unlike the srsID of a CRS, where a
             // codeSpace that is no URN makes the read fail with status 1.
             ASSERT_EQ(pm.initialize(e, log.writer()), CV_OK);
             EXPECT_TRUE(log.has("m_meridianID->initialize( idNode )")) << log.all();
             ASSERT_NE(pm.getMeridianID(), nullptr);
             // The code is readable even though initialising the identifier failed, so a non-null
             // meridianID does not prove that its codeSpace was understood.
             EXPECT_STREQ(pm.getMeridianID()->getCode(), "8903");
           });
  // The method by name, by href, and by methodID; a later value of the same
  // parameter wins.
  struct Method {
    std::string conversion;
    // The EPSG method code expected. The first row names the method in words alone, so its 9807
    // has to come from a lookup by name.
    const char* code;
  } methods[] = {
      {"<gml:Conversion><gml:coordinateOperationName>Transverse Mercator</gml:coordinateOperationName>" +
           value("8801", "1") + value("8801", "2") + "</gml:Conversion>",
       "9807"},
      {tmConversion(value("8801", "1") + value("8801", "2")), "9807"},
      {"<gml:Conversion><gml:methodID><gml:name codeSpace='urn:ogc:def:method:EPSG::'>9801</gml:name></gml:methodID>" +
           value("8801", "1") + value("8801", "2") + "</gml:Conversion>",
       "9801"},
  };
  for (const Method& m : methods) {
    withRoot(m.conversion, [&](const GMLObject& e) {
      CVCRSConversion c;
      ASSERT_EQ(c.initialize(e, nullptr), CV_OK);
      EXPECT_STREQ(c.getMethodID()->getCode(), m.code);
      // The authority is filled in on all three routes, including the one by name, where the input
      // mentions no authority for the method.
      EXPECT_STREQ(c.getMethodID()->getAuthority(), "EPSG");
      // Parameter 8801 occurs twice in each row, as 1 and then 2. One entry means that the second
      // replaced the first and was not appended beside it.
      ASSERT_EQ(c.getParameterValues().size(), 1u);
      EXPECT_EQ(c.getParameterValue(8801), 2.0);
      // The unit is the default of value(), which travels with the parameter from the uom
      // attribute.
      EXPECT_STREQ(c.getParameter(8801)->getUnit()->getCode(), "9102");
    });
  }
  // An ellipsoid with both second defining parameters keeps both, and a
  // literal secondDefiningParameter is skipped.
  withRoot("<gml:Ellipsoid><gml:ellipsoidName>GRS 1980</gml:ellipsoidName>"
           "<gml:semiMajorAxis uom='urn:ogc:def:uom:EPSG::9001'>6378137</gml:semiMajorAxis>"
           "<gml:secondDefiningParameter>text</gml:secondDefiningParameter>"
           "<gml:secondDefiningParameter><gml:inverseFlattening uom='urn:ogc:def:uom:EPSG::9201'>298.257222101"
           "</gml:inverseFlattening></gml:secondDefiningParameter><gml:secondDefiningParameter><gml:semiMinorAxis "
           "uom='urn:ogc:def:uom:EPSG::9001'>6356752.314140356</gml:semiMinorAxis></gml:secondDefiningParameter>"
           "</gml:Ellipsoid>",
           [](const GMLObject& e) {
             CVEllipsoid ellipsoid;
             cvtest::TestLog log;
             ASSERT_EQ(ellipsoid.initialize(e, log.writer()), CV_OK);
             EXPECT_STREQ(ellipsoid.getInverseFlattening()->getValueText(), "298.257222101");
             EXPECT_STREQ(ellipsoid.getSemiMinorAxis()->getValueText(), "6356752.314140356");
             // A missing ellipsoidID leaves a null pointer and a log line but no error, so users
             // of the model have to check for null. A missing axisID, by contrast, fails the read.
             EXPECT_EQ(ellipsoid.getEllipsoidID(), nullptr);
             EXPECT_TRUE(log.has("missing or malformed property ellipsoidID")) << log.all();

             // Written again: two secondDefiningParameter elements.
             std::unique_ptr<GMLDocument> doc = GMLDocument::create();
             CVCRSConfigurator config;
             // The element belongs to doc, which is declared before it and so outlives it.
             GMLObject out;
             ASSERT_EQ(config.ellipsoidToGML(ellipsoid, *doc, out), CV_OK);
             // The input had three secondDefiningParameter elements. The one holding literal text
             // was dropped on reading, so two come out.
             EXPECT_EQ(out.properties(GML_NAMESPACE, u"secondDefiningParameter").size(), 2u);
           });
}

// GDAL's own dictionaries: what OGRSpatialReference::exportToXML writes, and
// the dictionary gdal_translate embeds in a GMLJP2 file for a CRS without an
// EPSG code. Read through the model into OGR, they give the same CRS.
TEST(CRSFromGML, GdalDictionariesReadToTheSameCRS) {
  cvtest::XmlUp up;
  // SAME requires IsSame. SAME_POSITIONS requires that IsSame fails but that coordinates pass
  // unchanged from one CRS to the other. DIFFERENT requires just that IsSame fails.
  enum Outcome { SAME, SAME_POSITIONS, DIFFERENT };
  struct Case {
    int epsg;
    Outcome outcome;
    // Printed when a CRS expected to differ turns out the same; the SAME rows leave the loop
    // before it is used, hence their null.
    const char* reason;
  } cases[] = {
      {32633, SAME, nullptr},
      {4326, SAME, nullptr},
      {27572, SAME_POSITIONS, "GDAL's dictionary gives this grad CRS's angles and axes in degrees"},
      {2227, DIFFERENT, "GDAL writes no method or parameters for Lambert 2SP (\"Unhandled projection method\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("EPSG:" + std::to_string(c.epsg));
    OGRSpatialReference original;
    ASSERT_EQ(original.importFromEPSG(c.epsg), OGRERR_NONE);
    // IsSame also compares the mapping of data axes to CRS axes, so both sides get the same
    // strategy. It also fixes the order as easting, northing for the points transformed below.
    original.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    CVCoordinateReferenceSystem crs;
    cvtest::TestLog log;
    // No id is passed, as the dictionary built here holds a single entry.
    ASSERT_EQ(cvtest::modelFromDictionary(gdalDictionary(original), nullptr, crs, log.writer()), CV_OK) << log.all();
    OGRSpatialReference back;
    ASSERT_EQ(cvtest::modelToOGR(crs, back, log.writer()), CV_OK) << log.all();
    back.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (c.outcome == SAME) {
      EXPECT_TRUE(back.IsSame(&original)) << cvtest::wktOf(back);
      continue;
    }
    // This pins a limit of GDAL's export. If a GDAL release starts writing these CRSs in full, the
    // check fails and the row's outcome has to change.
    EXPECT_FALSE(back.IsSame(&original)) << c.reason;
    if (c.outcome == SAME_POSITIONS) {
      // Positions in one are positions in the other.
      std::unique_ptr<OGRCoordinateTransformation> t(OGRCreateCoordinateTransformation(&back, &original));
      // OGR returns null when it finds no way between the two CRSs.
      ASSERT_TRUE(t);
      // Projected metres of EPSG:27572. The first point, 600000 / 2200000, is the false origin of
      // that grid, and the other two lie away from it in both directions, so an error in scale or
      // angle would show.
      double x[3] = {600000, 450000, 800000}, y[3] = {2200000, 1900000, 2600000};
      // Transform overwrites x and y in place, so the inputs are copied for the comparison.
      const double x0[3] = {x[0], x[1], x[2]}, y0[3] = {y[0], y[1], y[2]};
      ASSERT_TRUE(t->Transform(3, x, y));
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(x[i], x0[i], 1e-6);
        EXPECT_NEAR(y[i], y0[i], 1e-6);
      }
    }
  }

  // The folder name is empty when the fixture commands failed; stopping here avoids looking for
  // the file in the root directory.
  ASSERT_FALSE(j2ktest::fixtureDir().empty());
  auto docs = cvtest::gmlDataDocuments(j2ktest::fixture("gmljp2_custom_tm.jp2"));
  // Both documents are required up front, so that the lookups by label below find real content.
  ASSERT_TRUE(docs.count("CRSDictionary.gml"));
  ASSERT_TRUE(docs.count("gml.root-instance"));
  // The fragment after "#" is the gml:id of the entry in the dictionary, the same ogrcrs1 that is
  // asked for when the dictionary is read next.
  EXPECT_NE(docs["gml.root-instance"].find("gmljp2://xml/CRSDictionary.gml#ogrcrs1"), std::string::npos);
  CVCoordinateReferenceSystem crs;
  cvtest::TestLog log;
  ASSERT_EQ(cvtest::modelFromDictionary(docs["CRSDictionary.gml"], u"ogrcrs1", crs, log.writer()), CV_OK) << log.all();
  OGRSpatialReference back, custom;
  ASSERT_EQ(cvtest::modelToOGR(crs, back, log.writer()), CV_OK) << log.all();
  // The definition has to stay in step with the -a_srs option that made the fixture: central
  // meridian 13, scale 0.9996, false easting 500000.
  ASSERT_EQ(custom.SetFromUserInput(cvtest::customTMProj().c_str()), OGRERR_NONE);
  EXPECT_TRUE(back.IsSame(&custom)) << cvtest::wktOf(back);
  // GetProjParm gives 0 for a parameter that is absent, so 13 shows that the meridian really came
  // through the dictionary.
  EXPECT_EQ(back.GetProjParm(SRS_PP_CENTRAL_MERIDIAN), 13.0);
}

// Hotine Oblique Mercator variant B (EPSG 9815, used by the Swiss LV95
// grid): its false origin is the projection centre, so it needs OGR's
// azimuth-centre form.
TEST(CRSToOGR, ObliqueMercatorVariantBFromADictionary) {
  cvtest::XmlUp up;
  // The centre is in decimal degrees: 46.9524055555556 is 46° 57' 08.66" and 7.43958333333333 is
  // 7° 26' 22.50". Azimuth (8813) and rectified grid angle (8814) are both 90, and 8816 and 8817
  // give the easting and northing at the centre itself.
  const std::string conversion =
      "<gml:Conversion><gml:usesMethod xlink:href='urn:ogc:def:method:EPSG::9815'/>" + value("8811", "46.9524055555556") +
      value("8812", "7.43958333333333") + value("8813", "90") + value("8814", "90") +
      value("8815", "1", "urn:ogc:def:uom:EPSG::9201") + value("8816", "2600000", "urn:ogc:def:uom:EPSG::9001") +
      value("8817", "1200000", "urn:ogc:def:uom:EPSG::9001") + "</gml:Conversion>";
  std::string base = geographic();
  const std::string wgs = kDatum;
  // Swaps the datum for CH1903+ on the Bessel ellipsoid. If kDatum were no longer found verbatim,
  // find would give npos and replace would throw. The base keeps its srsName WGS 84, so the match
  // with EPSG:2056 below cannot rest on that name.
  base.replace(base.find(wgs), wgs.size(),
               "<gml:GeodeticDatum><gml:datumName>CH1903+</gml:datumName><gml:usesPrimeMeridian><gml:PrimeMeridian>"
               "<gml:meridianName>Greenwich</gml:meridianName><gml:greenwichLongitude><gml:angle "
               "uom='urn:ogc:def:uom:EPSG::9102'>0</gml:angle></gml:greenwichLongitude></gml:PrimeMeridian>"
               "</gml:usesPrimeMeridian><gml:usesEllipsoid><gml:Ellipsoid><gml:ellipsoidName>Bessel 1841"
               "</gml:ellipsoidName><gml:semiMajorAxis uom='urn:ogc:def:uom:EPSG::9001'>6377397.155</gml:semiMajorAxis>"
               "<gml:secondDefiningParameter><gml:inverseFlattening uom='urn:ogc:def:uom:EPSG::9201'>299.1528128"
               "</gml:inverseFlattening></gml:secondDefiningParameter></gml:Ellipsoid></gml:usesEllipsoid>"
               "</gml:GeodeticDatum>");
  withRoot(projected(conversion, base), [](const GMLObject& e) {
    CVCoordinateReferenceSystem crs;
    ASSERT_EQ(crs.initialize(e, nullptr), CV_OK);
    OGRSpatialReference back, lv95;
    ASSERT_EQ(cvtest::modelToOGR(crs, back), CV_OK);
    ASSERT_EQ(lv95.importFromEPSG(2056), OGRERR_NONE);
    EXPECT_TRUE(back.IsSame(&lv95)) << cvtest::wktOf(back);
  });
}

// Angles in GML carry their unit: a Lambert 1SP in grads whose values say
// so reads to the same CRS as the one written in degrees.
TEST(CRSToOGR, AngularValuesFollowTheirUnits) {
  cvtest::XmlUp up;
  // Just the two angles are in grads (9105), while the base CRS and its axes stay in degrees. The
  // unit must thus be taken from each value and not from the CRS around it.
  const std::string conversion =
      "<gml:Conversion><gml:usesMethod xlink:href='urn:ogc:def:method:EPSG::9801'/>" +
      value("8801", "52", "urn:ogc:def:uom:EPSG::9105") + value("8802", "0", "urn:ogc:def:uom:EPSG::9105") +
      value("8805", "0.99987742", "urn:ogc:def:uom:EPSG::9201") + value("8806", "600000", "urn:ogc:def:uom:EPSG::9001") +
      value("8807", "2200000", "urn:ogc:def:uom:EPSG::9001") + "</gml:Conversion>";
  withRoot(projected(conversion), [](const GMLObject& e) {
    CVCoordinateReferenceSystem crs;
    ASSERT_EQ(crs.initialize(e, nullptr), CV_OK);
    OGRSpatialReference back;
    ASSERT_EQ(cvtest::modelToOGR(crs, back), CV_OK);
    // A grad is 0.9 degrees, so 52 grads become 52 × 0.9 = 46.8. The small tolerance allows for
    // rounding in the conversion.
    EXPECT_NEAR(back.GetProjParm(SRS_PP_LATITUDE_OF_ORIGIN), 46.8, 1e-12);
  });
}

// The dictionary of UTM 33N as written, element by element, with the
// random identifiers masked.
TEST(CRSDictionary, GoldenDocumentForUTM33N) {
  cvtest::XmlUp up;
  const std::string wkt = cvtest::wktOf(32633);
  // An empty text here points to OGR failing on the EPSG code, not to the dictionary writer.
  ASSERT_FALSE(wkt.empty());
  CVCoordinateReferenceSystem crs;
  ASSERT_EQ(cvtest::modelFromWKT(wkt, crs), CV_OK);
  std::string text;
  ASSERT_EQ(cvtest::dictionaryText(crs, text), CV_OK);
  // The golden file lies in the source tree, so regenerating it changes a tracked input of the
  // test and not a build product.
  const std::string goldenPath = std::string(CV_SOURCE_DIR) + "/tests/jpeg2000/data/utm33n_dictionary.gml";
  // With the variable set, the comparison below reads back what was just written and so passes.
  // The temporary stream closes at the end of its statement, which puts the text on disk before it
  // is read.
  if (std::getenv("CV_UPDATE_GOLDEN")) {  // regenerates the file after a deliberate change
    std::ofstream(goldenPath, std::ios::binary) << cvtest::maskRandomIds(text);
  }
  // Masking hides the identifiers from this comparison, so their uniqueness is checked separately
  // below on the unmasked text.
  EXPECT_EQ(cvtest::maskRandomIds(text), cvtest::readText(goldenPath));

  // Every element but the entry has its own id of the form id<number>.
  std::set<std::string> ids;
  size_t count = 0;
  for (size_t at = text.find("gml:id=\""); at != std::string::npos; at = text.find("gml:id=\"", at + 1)) {
    // The search text gml:id=" is 8 characters long, so the id starts 8 past the match and runs to
    // the next double quote.
    const size_t start = at + 8;
    ids.insert(text.substr(start, text.find('"', start) - start));
    ++count;
  }
  // The set drops repeats while count does not, so the two are equal just when no id occurs twice.
  EXPECT_EQ(ids.size(), count);
  // The entry's id is fixed, not random, so that a reader can ask for it by name, as the reading
  // below does.
  EXPECT_TRUE(ids.count("crs1"));

  // The numbers of the document never depend on the process locale.
  CommaDecimalLocale comma;
  if (comma.active()) {
    // The text was written before the locale changed, so this block exercises reading and the
    // conversion to OGR. A parser that followed the locale would stop at the point and take 0.9996
    // as 0.
    CVCoordinateReferenceSystem back;
    ASSERT_EQ(cvtest::modelFromDictionary(text, u"crs1", back), CV_OK);
    OGRSpatialReference ogr, epsg;
    ASSERT_EQ(cvtest::modelToOGR(back, ogr), CV_OK);
    // The usual locale returns before the reference CRS is made, so that just the dictionary's
    // path runs under the decimal comma.
    comma.restore();
    epsg.importFromEPSG(32633);
    EXPECT_TRUE(ogr.IsSame(&epsg)) << cvtest::wktOf(ogr);
  }
}

// The coordinate system's identifier is written with the object type "crs"
// (GDAL writes "cs"); the reader takes only the authority from either.
TEST(CRSDictionary, CoordinateSystemIdentifiersAreWrittenAsCRS) {
  cvtest::XmlUp up;
  OGRSpatialReference original;
  ASSERT_EQ(original.importFromEPSG(4326), OGRERR_NONE);
  CVCoordinateReferenceSystem crs;
  ASSERT_EQ(cvtest::modelFromDictionary(gdalDictionary(original), nullptr, crs), CV_OK);
  // The identifier is optional in the model, so it is checked before its code is read.
  ASSERT_NE(crs.getGeographicCRS()->getEllipsoidalCS()->getCSID(), nullptr);
  EXPECT_STREQ(crs.getGeographicCRS()->getEllipsoidalCS()->getCSID()->getCode(), "6402");
  std::string text;
  ASSERT_EQ(cvtest::dictionaryText(crs, text), CV_OK);
  // The line break is part of the check: the name element starts on a line of its own inside csID.
  EXPECT_NE(text.find("<gml:csID>\n"), std::string::npos);
  EXPECT_NE(text.find("<gml:name codeSpace=\"urn:ogc:def:crs:EPSG::\">6402</gml:name>"), std::string::npos) << text;
  // Searches the whole document, so the object type "cs" may not appear on any other identifier
  // either.
  EXPECT_EQ(text.find("urn:ogc:def:cs:"), std::string::npos);
}
