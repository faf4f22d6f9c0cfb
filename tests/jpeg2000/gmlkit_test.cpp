// The GML object layer and the node helpers over it: a root instance that
// gdal_translate wrote, navigated to its grid, origin, offset vectors and
// file name; a feature collection we build, re-read by plain Xerces; and
// the lookup rules of the helpers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include "jpeg2000/xml/CVGMLNodeUtils.h"
#include "jpeg2000/xml/CVTokenReader.h"
#include "platform/gmlkit/GMLCoverage.h"
#include "platform/gmlkit/GMLException.h"
#include "jpeg2000/Jp2TestUtil.h"
#include "xml_test_util.h"

using namespace Corvane;
using namespace Corvane::gmlkit;

namespace {

// Empty tokens, such as those between doubled delimiters, are dropped, so the size of the result
// counts real numbers only. std::stod throws on a token that does not begin with a number, which
// fails the calling test.
std::vector<double> numbers(const XMLCh* text, char delimiter) {
  std::vector<double> out;
  for (const std::string& t : splitTokens(toUtf8(text).c_str(), delimiter, 16))
    if (!t.empty()) out.push_back(std::stod(t));
  return out;
}

// Hands the builder one text held in memory. Only makeDefaultInputSource yields a document; the
// lookups by name all answer null and the current-document calls are ignored, so whatever a parse
// reads must have come from the default source.
class SourceFactory : public GMLInputSourceFactory {
 public:
  explicit SourceFactory(std::string text) : m_text(std::move(text)) {}
  xercesc::InputSource* makeInputSource(const XMLCh*) override { return nullptr; }
  // The input source refers to the bytes of m_text and does not copy them, so the factory has to
  // outlive the parse. No pointer to the new object is kept here; releasing it is up to the
  // receiver.
  xercesc::InputSource* makeDefaultInputSource() override {
    // An empty text stands for a factory with no document, the case the builder test further down
    // relies on.
    if (m_text.empty()) return nullptr;
    return new xercesc::MemBufInputSource(reinterpret_cast<const XMLByte*>(m_text.data()), m_text.size(),
                                          u"gmljp2://xml/gml.root-instance");
  }
  xercesc::InputSource* makeInputSourceIgnoring(const XMLCh*, const XMLCh*) override { return nullptr; }
  xercesc::InputSource* makeRelativeInputSource(const XMLCh*, const XMLCh*) override { return nullptr; }
  xercesc::InputSource* makeRelativeInputSourceIgnoring(const XMLCh*, const XMLCh*, const XMLCh*) override {
    return nullptr;
  }
  void setCurrentDocument(const XMLCh*, const XMLCh*) override {}
  void setCurrentDocument(const XMLCh*) override {}
  xercesc::InputSource* makeInputSource(const XMLCh*, bool) override { return nullptr; }

 private:
  std::string m_text;
};

}  // namespace

// Compares the GML with the geotransform GDAL reports for the same file, so the expected positions
// are not typed in by hand. The grid is reached twice, through the typed classes and through the
// node helpers, and both ways must end at equal objects.
TEST(GMLKit, GdalRootInstanceNavigatesToItsGrid) {
  ASSERT_FALSE(j2ktest::fixtureDir().empty());
  const std::string file = j2ktest::fixture("gmljp2.jp2");  // 64 x 48 pixels in UTM 25S
  auto docs = cvtest::gmlDataDocuments(file);
  ASSERT_TRUE(docs.count("gml.root-instance"));
  // GDAL's order: x = gt[0] + column * gt[1] + row * gt[2] and y = gt[3] + column * gt[4] + row *
  // gt[5], counted from the outer corner of the first pixel.
  double gt[6];
  ASSERT_TRUE(cvtest::gdalGeoTransform(file, gt));

  // Declared first and so destroyed last, after the builder and the factory that are used under
  // it.
  cvtest::XmlUp up;
  GMLDocumentBuilder builder;
  SourceFactory factory(docs["gml.root-instance"]);
  // The document stays the property of the builder, so the raw pointer is not deleted here and
  // must not be used once the builder is gone.
  GMLDocument* doc = builder.parse(factory);
  ASSERT_NE(doc, nullptr) << builder.lastError();
  GMLFeatureCollection root(doc->root());
  ASSERT_TRUE(root.hasName(GML_NAMESPACE, u"FeatureCollection"));

  // The coverage lies two feature members down, inside an inner FeatureCollection. With 2 the call
  // returns the coverage alone and not the collection in between.
  std::vector<GMLObject> coverages = root.childFeatures(2);
  ASSERT_EQ(coverages.size(), 1u);
  GMLRectifiedGridCoverage coverage(coverages[0]);
  EXPECT_TRUE(coverage.hasName(GML_NAMESPACE, u"RectifiedGridCoverage"));
  // The lookup by identifier has to give an object equal to the one found by walking down the
  // tree.
  EXPECT_EQ(doc->elementById(u"RGC0001"), coverage);
  EXPECT_EQ(std::u16string(coverage.fileName()), u"gmljp2://codestream/0");
  EXPECT_EQ(std::u16string(coverage.file().fileStructure()), u"Record Interleaved");

  GMLRectifiedGrid grid = coverage.rectifiedGridDomain();
  ASSERT_TRUE(grid);
  std::vector<int64_t> low, high;
  ASSERT_TRUE(grid.limits().low(low));
  ASSERT_TRUE(grid.limits().high(high));
  EXPECT_EQ(low, (std::vector<int64_t>{0, 0}));
  // Grid limits are inclusive: 64 columns and 48 rows counted from 0 end at 63 and 47.
  EXPECT_EQ(high, (std::vector<int64_t>{63, 47}));
  ASSERT_EQ(grid.axisNames().size(), 2u);
  EXPECT_EQ(std::u16string(grid.axisNames()[1]), u"y");

  GMLPoint origin = grid.origin();
  ASSERT_TRUE(origin);
  EXPECT_EQ(std::u16string(origin.srsName()), u"urn:ogc:def:crs:EPSG::31985");
  // This origin carries its position in pos, so the other accessor answers null rather than an
  // empty string.
  EXPECT_EQ(origin.coordinates(), nullptr);
  // The grid point is the centre of the first pixel: GDAL's corner plus
  // half a pixel step.
  std::vector<double> pos = numbers(origin.pos(), ' ');
  ASSERT_EQ(pos.size(), 2u);
  EXPECT_NEAR(pos[0], gt[0] + gt[1] / 2 + gt[2] / 2, 1e-6);
  EXPECT_NEAR(pos[1], gt[3] + gt[4] / 2 + gt[5] / 2, 1e-6);
  std::vector<const XMLCh*> offsets = grid.offsetVectors();
  ASSERT_EQ(offsets.size(), 2u);
  // The first offset vector is the step from one column to the next, (gt[1], gt[4]), and the
  // second the step from one row to the next, (gt[2], gt[5]). Swapping them would transpose the
  // grid.
  std::vector<double> column = numbers(offsets[0], ' '), row = numbers(offsets[1], ' ');
  ASSERT_EQ(column.size(), 2u);
  ASSERT_EQ(row.size(), 2u);
  EXPECT_NEAR(column[0], gt[1], 1e-9);
  EXPECT_NEAR(column[1], gt[4], 1e-9);
  EXPECT_NEAR(row[0], gt[2], 1e-9);
  EXPECT_NEAR(row[1], gt[5], 1e-9);

  // The same path through the node helpers.
  GMLObject inner = getPropertyObject(root, u"featureMember", nullptr);
  // One helper call goes down one level only: the first stops at the inner collection, and a
  // second is needed to reach the coverage.
  ASSERT_TRUE(inner.hasName(GML_NAMESPACE, u"FeatureCollection"));
  GMLObject cov = getPropertyObject(inner, u"featureMember", nullptr);
  EXPECT_EQ(cov, coverage);
  // rangeSet is a property, not an object, so its File value is picked by local name before the
  // file name can be read from it.
  GMLObject fileObject = getValueByName(cov.property(GML_NAMESPACE, u"rangeSet"), u"File");
  EXPECT_EQ(std::u16string(getPropertyText(fileObject, u"fileName", nullptr)), u"gmljp2://codestream/0");
  EXPECT_EQ(doc->elementById(u"P0001"), origin);
}

// Builds a tree nested like the one GDAL writes, serializes it and reads the text with a parser
// that knows nothing of the GML classes. A mistake shared by our writer and our reader would
// therefore still show; only at the end does our own builder read the same text.
TEST(GMLKit, BuiltFeatureCollectionReparsesWithPlainXerces) {
  cvtest::XmlUp up;
  std::unique_ptr<GMLDocument> doc = GMLDocument::create();
  ASSERT_TRUE(doc);
  GMLFeatureCollection fc = createFeatureCollection(*doc);
  declareGMLJP2Namespaces(fc);
  // The text goes in as raw UTF-8 with markup characters and without escapes. Escaping is the
  // serializer's work, which the search for &amp; and &lt; below confirms.
  addTextProperty(fc, u"description", "Grid & <image> of Z\xC3\xBCrich");
  // Despite the variable's name this is a real element, gml:Null with a text inside, used as the
  // value of boundedBy.
  GMLObject null = doc->createObject(GML_NAMESPACE, u"gml:Null");
  null.setText(u"withheld");
  fc.addObjectProperty(GML_NAMESPACE, u"gml:boundedBy", null);

  GMLRectifiedGridCoverage coverage = createRectifiedGridCoverage(*doc, 2);
  GMLRectifiedGrid grid = createRectifiedGrid(*doc, 2);
  // Inclusive limits again: 0 to 999 and 0 to 799 describe a grid of 1000 by 800 points.
  grid.addObjectProperty(GML_NAMESPACE, u"gml:limits", createGridEnvelope(*doc, {0, 0}, {999, 799}));
  grid.addTextProperty(GML_NAMESPACE, u"gml:axisName", u"x");
  grid.addTextProperty(GML_NAMESPACE, u"gml:axisName", u"y");
  grid.addObjectProperty(GML_NAMESPACE, u"gml:origin",
                         createPoint(*doc, u"urn:ogc:def:crs:EPSG::32611", u"500000.000000000000 4100000.000000000000"));
  // The last argument is the number of decimals, so 30.0 is written as 30.000000000000, the exact
  // text searched for after serializing.
  grid.addNumberList(GML_NAMESPACE, u"gml:offsetVector", {30.0, 0.0}, 12);
  grid.addNumberList(GML_NAMESPACE, u"gml:offsetVector", {0.0, -30.0}, 12);
  coverage.addObjectProperty(GML_NAMESPACE, u"gml:rectifiedGridDomain", grid);
  GMLFile file = createFile(*doc);
  file.addObjectProperty(GML_NAMESPACE, u"gml:rangeParameters", createQuantityList(*doc, u"urn:ogc:def:uom:EPSG::9001"));
  file.addTextProperty(GML_NAMESPACE, u"gml:fileName", u"gmljp2://codestream/0");
  file.addTextProperty(GML_NAMESPACE, u"gml:fileStructure", u"Record Interleaved");
  coverage.addObjectProperty(GML_NAMESPACE, u"gml:rangeSet", file);
  // The coverage is wrapped in a second collection, so it sits two members below the root, where
  // childFeatures(2) looks for it at the end of this test.
  GMLFeatureCollection innerFc = createFeatureCollection(*doc);
  innerFc.addObjectProperty(GML_NAMESPACE, u"gml:featureMember", coverage);
  fc.addObjectProperty(GML_NAMESPACE, u"gml:featureMember", innerFc);
  doc->setRoot(fc);

  std::string text;
  ASSERT_TRUE(doc->serialize(text));
  // rfind with position 0 can match only at the very start, which makes this a starts-with check.
  // The blank at the end of the pattern leaves room for further attributes in the XML declaration.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ", 0), 0u) << text.substr(0, 60);
  EXPECT_NE(text.find("Grid &amp; &lt;image&gt; of Z\xC3\xBCrich"), std::string::npos) << text;
  EXPECT_NE(text.find("<gml:offsetVector>30.000000000000 0.000000000000</gml:offsetVector>"), std::string::npos);

  using namespace xercesc;
  XercesDOMParser plain;
  plain.setDoNamespaces(true);
  // The source points into text, which must stay alive and unchanged until the parse is done.
  MemBufInputSource in(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "built");
  plain.parse(in);
  ASSERT_EQ(plain.getErrorCount(), 0u) << text;
  xercesc::DOMDocument* d = plain.getDocument();
  ASSERT_NE(d, nullptr);
  xercesc::DOMElement* r = d->getDocumentElement();
  EXPECT_EQ(std::u16string(r->getNamespaceURI()), GML_NAMESPACE);
  EXPECT_EQ(std::u16string(r->getLocalName()), u"FeatureCollection");
  // schemaLocation holds pairs of a namespace and a schema location parted by white space; here
  // exactly one pair is expected.
  EXPECT_EQ(std::u16string(r->getAttributeNS(XSI_NAMESPACE, u"schemaLocation")),
            std::u16string(GML_NAMESPACE) + u" " + GMLJP2_PROFILE_SCHEMA);
  // In the DOM a namespace declaration is itself an attribute in the XMLNS namespace, so the xlink
  // declaration can be looked up even though no element here needs to use the prefix.
  EXPECT_EQ(std::u16string(r->getAttributeNS(XMLNS_NAMESPACE, u"xlink")), XLINK_NAMESPACE);
  // Collects the texts of all GML elements with this local name, at any depth and in document
  // order. Comparing whole vectors therefore also catches an element written twice or axes written
  // in the wrong order.
  auto texts = [&](const XMLCh* local) {
    std::vector<std::u16string> out;
    DOMNodeList* l = d->getElementsByTagNameNS(GML_NAMESPACE, local);
    for (XMLSize_t i = 0; i < l->getLength(); ++i) out.push_back(l->item(i)->getTextContent());
    return out;
  };
  EXPECT_EQ(texts(u"high"), (std::vector<std::u16string>{u"999 799"}));
  EXPECT_EQ(texts(u"axisName"), (std::vector<std::u16string>{u"x", u"y"}));
  EXPECT_EQ(texts(u"fileName"), (std::vector<std::u16string>{u"gmljp2://codestream/0"}));
  // Parsing has to undo the escapes and turn the two UTF-8 bytes C3 BC back into the single
  // character U+00FC.
  EXPECT_EQ(texts(u"description"), (std::vector<std::u16string>{u"Grid & <image> of Z\u00fcrich"}));
  DOMElement* point = static_cast<DOMElement*>(d->getElementsByTagNameNS(GML_NAMESPACE, u"Point")->item(0));
  // item(0) answers null when no such element exists, so the pointer is checked before its
  // attribute is read.
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(std::u16string(point->getAttribute(u"srsName")), u"urn:ogc:def:crs:EPSG::32611");
  DOMElement* quantities = static_cast<DOMElement*>(d->getElementsByTagNameNS(GML_NAMESPACE, u"QuantityList")->item(0));
  ASSERT_NE(quantities, nullptr);
  EXPECT_EQ(std::u16string(quantities->getAttribute(u"uom")), u"urn:ogc:def:uom:EPSG::9001");
  EXPECT_EQ(std::u16string(static_cast<DOMElement*>(
                               d->getElementsByTagNameNS(GML_NAMESPACE, u"RectifiedGrid")->item(0))->getAttribute(u"dimension")),
            u"2");

  // Our own reader finds the same grid.
  GMLDocumentBuilder builder;
  GMLDocument* back = cvtest::parseText(builder, text);
  ASSERT_NE(back, nullptr);
  std::vector<GMLObject> members = GMLFeatureCollection(back->root()).childFeatures(2);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(std::u16string(GMLRectifiedGridCoverage(members[0]).rectifiedGridDomain().origin().pos()),
            u"500000.000000000000 4100000.000000000000");
}

// One small document holds the same names in several namespaces, as elements and as attributes, to
// pin down which one a lookup prefers, and how an absent value differs from an empty one.
TEST(GMLKit, LookupsByLocalNameInAnyNamespace) {
  cvtest::XmlUp up;
  cvtest::TestLog log;
  GMLDocumentBuilder builder;
  GMLDocument* doc = cvtest::parseText(
      builder,
      "<x:Thing xmlns:x='urn:other' xmlns:gml='http://www.opengis.net/gml' xmlns:q='urn:q'"
      " uom='plain' q:uom='qualified'>"
      "<x:srsName>own namespace</x:srsName>"
      "<x:csName>own</x:csName><gml:csName>gml wins</gml:csName>"
      "<gml:usesAxis><gml:CoordinateSystemAxis gml:uom='urn:ogc:def:uom:EPSG::9002'>"
      "<gml:name>Easting</gml:name></gml:CoordinateSystemAxis></gml:usesAxis>"
      "<gml:literal>  spaced  </gml:literal><gml:empty/>"
      "</x:Thing>");
  ASSERT_NE(doc, nullptr);
  GMLObject thing = doc->root();

  EXPECT_EQ(std::u16string(getPropertyText(thing, u"srsName", log.writer())), u"own namespace");
  // Both namespaces have a csName, and the GML one wins although it comes second in the document.
  // srsName above exists only in the element's own namespace and is still found.
  EXPECT_EQ(std::u16string(getPropertyText(thing, u"csName", log.writer())), u"gml wins");
  // White space around a literal is kept as it stands, so callers that parse the text must allow
  // for it.
  EXPECT_EQ(std::u16string(getPropertyText(thing, u"literal", nullptr)), u"  spaced  ");
  // A property that exists without content gives an empty string; null is kept for a property that
  // does not exist, as datumName shows below.
  EXPECT_EQ(std::u16string(getPropertyText(thing, u"empty", nullptr)), u"");
  // Not a literal: the text of its first value.
  EXPECT_EQ(std::u16string(getPropertyText(thing, u"usesAxis", nullptr)), u"Easting");
  // Has to run before the lookup of datumName, since that one does write the message. Up to here
  // every lookup given the log has succeeded.
  EXPECT_FALSE(log.has("missing"));
  EXPECT_EQ(getPropertyText(thing, u"datumName", log.writer()), nullptr);
  EXPECT_TRUE(log.has("missing or malformed property datumName", 3));
  // An absent object is no error: the helper returns an empty GMLObject that tests false, and a
  // null writer is accepted.
  EXPECT_FALSE(getPropertyObject(thing, u"nothing", nullptr));

  GMLObject axis = getPropertyObject(thing, u"usesAxis", nullptr);
  ASSERT_TRUE(axis.hasName(GML_NAMESPACE, u"CoordinateSystemAxis"));
  EXPECT_EQ(std::u16string(axis.attribute(u"uom")), u"urn:ogc:def:uom:EPSG::9002");  // gml:uom by local name
  // With a null namespace only an unqualified attribute matches, so gml:uom, which the lookup by
  // local name found, is not seen here.
  EXPECT_EQ(axis.attributeNS(nullptr, u"uom"), nullptr);
  EXPECT_EQ(std::u16string(thing.attribute(u"uom")), u"plain");  // an unqualified one first
  EXPECT_EQ(std::u16string(thing.attributeNS(u"urn:q", u"uom")), u"qualified");
  EXPECT_EQ(getValueByName(thing.property(GML_NAMESPACE, u"usesAxis"), u"CoordinateSystemAxis"), axis);
  // The property does have a value, but of another name, and the result is empty rather than the
  // nearest object.
  EXPECT_FALSE(getValueByName(thing.property(GML_NAMESPACE, u"usesAxis"), u"Other"));

  // Writing texts from UTF-8.
  GMLProperty p = addTextProperty(thing, u"remarks", "caf\xC3\xA9");
  EXPECT_EQ(std::u16string(p.namespaceURI()), GML_NAMESPACE);
  EXPECT_EQ(std::u16string(p.element()->getTagName()), u"gml:remarks");
  EXPECT_EQ(std::u16string(p.literal()), u"caf\u00e9");
  // The old text is replaced, not extended. The three bytes E2 82 AC become the one character
  // U+20AC.
  setPropertyText(p, "new \xE2\x82\xAC");
  EXPECT_EQ(std::u16string(getPropertyText(thing, u"remarks", nullptr)), u"new \u20ac");
}

// Covers the builder itself: its feature switches, the two ways a parse can fail, identifiers in a
// very deep document, and how long documents live.
TEST(GMLKit, BuilderFeaturesFactoryAndDeepDocuments) {
  cvtest::XmlUp up;
  GMLDocumentBuilder builder;
  ASSERT_TRUE(builder.isReady());
  // Each switch starts off, is read back after being set, and is turned off again so that the
  // parses below run with none of them on.
  for (const char* f : {FEATURE_SCHEMA_AWARE, FEATURE_SCHEMA_VALIDATION, FEATURE_GML_VALIDATION}) {
    EXPECT_FALSE(builder.getFeature(f));
    builder.setFeature(f, true);
    EXPECT_TRUE(builder.getFeature(f));
    builder.setFeature(f, false);
  }
  // An unknown feature name throws instead of being ignored, so a misspelt name cannot pass
  // unnoticed.
  EXPECT_THROW(builder.setFeature("http://gml/GOM/features/other", true), GMLException);

  SourceFactory none("");
  EXPECT_EQ(builder.parse(none), nullptr);
  EXPECT_EQ(builder.lastError(), "the input source factory has no document");
  // The element is never closed. Malformed text gives a null document and a message rather than an
  // exception; the wording is left open because only its presence is checked.
  SourceFactory broken("<gml:a xmlns:gml='http://www.opengis.net/gml'>");
  EXPECT_EQ(builder.parse(broken), nullptr);
  EXPECT_FALSE(builder.lastError().empty());

  // An element deep in a document is found by its identifier.
  std::string deep;
  // Each level is one open element, so the target has 5000 ancestors and a lookup that handled
  // only shallow trees would miss it.
  const int depth = 5000;
  for (int i = 0; i < depth; ++i) deep += "<e>";
  // The element is in no namespace; only its id attribute is a GML one, and that is enough for
  // elementById.
  deep += "<f xmlns:gml='http://www.opengis.net/gml' gml:id='bottom'/>";
  for (int i = 0; i < depth; ++i) deep += "</e>";
  GMLDocument* doc = cvtest::parseText(builder, deep);
  ASSERT_NE(doc, nullptr);
  GMLObject bottom = doc->elementById(u"bottom");
  ASSERT_TRUE(bottom);
  EXPECT_EQ(std::u16string(bottom.localName()), u"f");
  EXPECT_FALSE(doc->elementById(u"absent"));

  // The documents live as long as the builder, also past the caller's start.
  std::string text;
  {
    GMLDocumentBuilder own;
    GMLDocument* kept = cvtest::parseText(own, "<a>text</a>");
    ASSERT_NE(kept, nullptr);
    // Serialized inside the block because the document goes away together with own; the string
    // declared outside carries the result past it.
    ASSERT_TRUE(kept->serialize(text));
  }
  EXPECT_NE(text.find("<a>text</a>"), std::string::npos);
}
