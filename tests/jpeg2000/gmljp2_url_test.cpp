// The gmljp2 URL value and the input source factories: parsing and
// resolution as tables, box lookups over box trees built in memory (the
// structure check, the exact-label rule and each refusal with its message),
// and the documents the factories hand to the GML parser, from boxes and
// from real local files.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/sax/InputSource.hpp>

#include "jpeg2000/gmljp2/GMLInputSources.h"
#include "jpeg2000/gmljp2/GMLJP2Boxes.h"
#include "jpeg2000/gmljp2/GMLJP2Constants.h"
#include "jpeg2000/gmljp2/GMLJP2URL.h"
#include "jpeg2000/Gmljp2TestUtil.h"
#include "support/io_tempdir.h"

using namespace Corvane;
using namespace Corvane::gmlkit;
using xercesc::XMLExcepts;

namespace {

std::string narrow(const XMLCh* t) { return t ? toUtf8(t) : std::string("<none>"); }

class GMLJP2URLTest : public ::testing::Test {
 protected:
  // As a fixture member this is built before the test body runs and destroyed after the body's
  // locals, so the URLs, input sources and builders a test creates all live within its lifetime.
  cvtest::XmlUp xml;
};

struct ParseCase {
  const char* text;
  int protocol;
  const char* user;
  const char* password;
  const char* host;
  uint32_t port;
  const char* path;
  const char* query;
  const char* fragment;
  bool relative;
  const char* full;
};

TEST_F(GMLJP2URLTest, ParsesTheTable) {
  // The fragment starts at the first '#' and the query at a '?' before it, so "a.xsd?q#f?g" gives
  // query "q" and fragment "f?g". A file URL with three slashes has no host, and its path keeps
  // the slash before a drive letter.
  const ParseCase cases[] = {
      {"gmljp2://xml/gml.root-instance", GMLJP2URL::PROTOCOL_GMLJP2, nullptr, nullptr, "xml", 0,
       "/gml.root-instance", nullptr, nullptr, false, "gmljp2://xml/gml.root-instance"},
      {"GMLJP2://xml/a", GMLJP2URL::PROTOCOL_GMLJP2, nullptr, nullptr, "xml", 0, "/a", nullptr, nullptr, false,
       "gmljp2://xml/a"},
      {"gmljp2://codestream/2", GMLJP2URL::PROTOCOL_GMLJP2, nullptr, nullptr, "codestream", 0, "/2", nullptr,
       nullptr, false, "gmljp2://codestream/2"},
      {"http://user:pw@host.example:8080/dir/a.xsd?x=1#frag", GMLJP2URL::PROTOCOL_HTTP, "user", "pw",
       "host.example", 8080, "/dir/a.xsd", "x=1", "frag", false,
       "http://user:pw@host.example:8080/dir/a.xsd?x=1#frag"},
      {"ftp://h/x", GMLJP2URL::PROTOCOL_FTP, nullptr, nullptr, "h", 0, "/x", nullptr, nullptr, false, "ftp://h/x"},
      {"file:///c:/data/x.xsd", GMLJP2URL::PROTOCOL_FILE, nullptr, nullptr, nullptr, 0, "/c:/data/x.xsd", nullptr,
       nullptr, false, "file:///c:/data/x.xsd"},
      {"file:///data/x.xsd", GMLJP2URL::PROTOCOL_FILE, nullptr, nullptr, nullptr, 0, "/data/x.xsd", nullptr,
       nullptr, false, "file:///data/x.xsd"},
      {"crsdictionary.gml#crs1", GMLJP2URL::PROTOCOL_NONE, nullptr, nullptr, nullptr, 0, "crsdictionary.gml",
       nullptr, "crs1", true, "crsdictionary.gml#crs1"},
      {"#crs1", GMLJP2URL::PROTOCOL_NONE, nullptr, nullptr, nullptr, 0, nullptr, nullptr, "crs1", true, "#crs1"},
      {"a.xsd?q#f?g", GMLJP2URL::PROTOCOL_NONE, nullptr, nullptr, nullptr, 0, "a.xsd", "q", "f?g", true,
       "a.xsd?q#f?g"},
      {"gmljp2://xml", GMLJP2URL::PROTOCOL_GMLJP2, nullptr, nullptr, "xml", 0, nullptr, nullptr, nullptr, true,
       "gmljp2://xml"},
      {"  gmljp2://xml/a", GMLJP2URL::PROTOCOL_GMLJP2, nullptr, nullptr, "xml", 0, "/a", nullptr, nullptr, false,
       "gmljp2://xml/a"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    GMLJP2URL url(c.text);
    EXPECT_EQ(url.getProtocol(), c.protocol);
    EXPECT_EQ(narrow(url.getUser()), c.user ? c.user : "<none>");
    EXPECT_EQ(narrow(url.getPassword()), c.password ? c.password : "<none>");
    EXPECT_EQ(narrow(url.getHost()), c.host ? c.host : "<none>");
    EXPECT_EQ(url.getPort(), c.port);
    EXPECT_EQ(narrow(url.getPath()), c.path ? c.path : "<none>");
    EXPECT_EQ(narrow(url.getQuery()), c.query ? c.query : "<none>");
    EXPECT_EQ(narrow(url.getFragment()), c.fragment ? c.fragment : "<none>");
    EXPECT_EQ(url.isRelative(), c.relative);
    EXPECT_EQ(narrow(url.getFullText()), c.full);
  }
  // A blank inside the path does not make the constructor throw; it is only reported by this
  // query, so a caller that cares has to ask.
  EXPECT_FALSE(GMLJP2URL("gmljp2://xml/a").hasInvalidChar());
  EXPECT_TRUE(GMLJP2URL("gmljp2://xml/a b").hasInvalidChar());
  EXPECT_EQ(GMLJP2URL::defaultPort(GMLJP2URL::PROTOCOL_HTTP), 80u);
  EXPECT_EQ(GMLJP2URL::defaultPort(GMLJP2URL::PROTOCOL_FTP), 21u);
  EXPECT_EQ(GMLJP2URL::defaultPort(GMLJP2URL::PROTOCOL_GMLJP2), 0u);
}

// Each text must fail with its own error code. An empty text and a blank one differ: the first has
// no protocol, the second is malformed. A single letter before the colon is taken as a drive and
// not as a scheme, so "c:/data/x.xsd" is malformed rather than of an unsupported protocol. A port
// that is empty, holds a letter or is too large gives the same port error.
TEST_F(GMLJP2URLTest, RefusesMalformedTexts) {
  const struct {
    const char* text;
    XMLExcepts::Codes error;
  } cases[] = {
      {"", XMLExcepts::URL_NoProtocolPresent},
      {"c:/data/x.xsd", XMLExcepts::URL_MalformedURL},
      {"c:\\data\\x.xsd", XMLExcepts::URL_MalformedURL},
      {"   ", XMLExcepts::URL_MalformedURL},
      {"urn:ogc:def:crs:EPSG::4326", XMLExcepts::URL_UnsupportedProto1},
      {"https://host/x", XMLExcepts::URL_UnsupportedProto1},
      {"http:host/x", XMLExcepts::URL_ExpectingTwoSlashes},
      {"http://host:80a/x", XMLExcepts::URL_BadPortField},
      {"http://host:/x", XMLExcepts::URL_BadPortField},
      {"http://host:99999999999/x", XMLExcepts::URL_BadPortField},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      GMLJP2URL url(c.text);
      // Reached only when the constructor accepted the text; without this line a row that wrongly
      // parses would pass unnoticed.
      ADD_FAILURE() << "parsed";
    } catch (const MalformedURLException& e) {
      EXPECT_EQ(e.getURLError(), c.error);
      EXPECT_EQ(narrow(e.getType()), "MalformedURLException");
      EXPECT_STREQ(e.getSrcFile(), "GMLJP2URL");
      EXPECT_FALSE(narrow(e.getMessage()).empty());
      // The duplicate is a heap object that the caller owns, and it must carry the error code
      // along with it.
      std::unique_ptr<MalformedURLException> copy(e.duplicate());
      EXPECT_EQ(copy->getURLError(), c.error);
    }
  }
  // The same drive path as a file URL is a path of the file protocol.
  GMLJP2URL drive("file:///c:/data/x.xsd");
  EXPECT_EQ(narrow(drive.getPath()), "/c:/data/x.xsd");
  // Caught as the XML library's own exception too.
  EXPECT_THROW(GMLJP2URL("http:x"), xercesc::XMLException);
}

// The last segment of the base path is dropped, the reference is appended, and dot segments are
// then folded. For "/schemas/gml/base/feature.xsd" and "../geometry.xsd" that gives
// "/schemas/gml/base/../geometry.xsd" and so "/schemas/gml/geometry.xsd". Steps above the root are
// discarded, as the row with three "../" shows. The base's query survives a new path, and a file
// base keeps its own host where an http base takes the one from "//other".
TEST_F(GMLJP2URLTest, ResolvesAgainstABase) {
  const struct {
    const char* base;
    const char* relative;
    const char* full;
  } cases[] = {
      {"gmljp2://xml/gml.root-instance", "crsdictionary.gml#crs1", "gmljp2://xml/crsdictionary.gml#crs1"},
      {"gmljp2://xml/gml.root-instance", "crsdictionary.gml", "gmljp2://xml/crsdictionary.gml"},
      {"http://h/schemas/gml/base/feature.xsd", "../geometry.xsd", "http://h/schemas/gml/geometry.xsd"},
      {"http://h/a/b.xsd", "./c.xsd", "http://h/a/c.xsd"},
      {"http://h/a/b.xsd", "../../../c.xsd", "http://h/c.xsd"},
      {"http://h/a/b.xsd", "/root.xsd", "http://h/root.xsd"},
      {"http://h:8080/a/b.xsd", "#frag", "http://h:8080/a/b.xsd#frag"},
      {"http://h/a/b.xsd", "ftp://other/x", "ftp://other/x"},
      {"http://h/a/b.xsd", "//other/c.xsd", "http://other/c.xsd"},
      {"http://h/a/b.xsd?q=1", "c.xsd", "http://h/a/c.xsd?q=1"},
      {"file:///data/a/b.xsd", "c.xsd", "file:///data/a/c.xsd"},
      {"file://host/data/b.xsd", "//other/c.xsd", "file://host/c.xsd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.relative);
    EXPECT_EQ(narrow(GMLJP2URL(c.base, c.relative).getFullText()), c.full);
  }
  // The resolved URL must also have the right components, not just the right text, since the box
  // lookup needs the path without the fragment.
  GMLJP2URL dictionary("gmljp2://xml/gml.root-instance", "crsdictionary.gml#crs1");
  EXPECT_EQ(dictionary.getProtocol(), GMLJP2URL::PROTOCOL_GMLJP2);
  EXPECT_EQ(narrow(dictionary.getHost()), "xml");
  EXPECT_EQ(narrow(dictionary.getPath()), "/crsdictionary.gml");
  EXPECT_EQ(narrow(dictionary.getFragment()), "crs1");

  // A base that is itself relative cannot make anything absolute, so the constructor throws.
  EXPECT_THROW(GMLJP2URL("a/b.xsd", "c.xsd"), MalformedURLException);
  GMLJP2URL relative("c.xsd");
  // With false as the second argument the same failure comes back as the return value instead of
  // an exception.
  EXPECT_FALSE(relative.makeAbsolute(GMLJP2URL("a/b.xsd"), false));

  // The segment is what follows the last slash; a path without a slash is returned whole, and a
  // URL without a path gives an empty string.
  EXPECT_EQ(GMLJP2URL("http://h/a/gmlJP2Profile.xsd").lastPathSegment(), u"gmlJP2Profile.xsd");
  EXPECT_EQ(GMLJP2URL("gmlJP2Profile.xsd").lastPathSegment(), u"gmlJP2Profile.xsd");
  EXPECT_EQ(GMLJP2URL("gmljp2://xml").lastPathSegment(), u"");
}

// ---------------------------------------------------------------- boxes in memory

const char kRoot[] = "<gml:FeatureCollection xmlns:gml=\"http://www.opengis.net/gml\"/>";
// The two dictionaries differ only in their gml:id, "lower" and "upper", which stand for the case
// of the label each is stored under. The id read back therefore shows which box a lookup reached.
const char kDictionary[] = "<gml:Dictionary xmlns:gml=\"http://www.opengis.net/gml\" gml:id=\"lower\"/>";
const char kGdalDictionary[] = "<gml:Dictionary xmlns:gml=\"http://www.opengis.net/gml\" gml:id=\"upper\"/>";

// Supplies a box that is not XML, for labels whose second box must be refused as a document. The
// id bytes after the first three are zero.
JPXBox* uuidBox() {
  JPXBoxUUID* u = new JPXBoxUUID();
  const uint8_t id[16] = {1, 2, 3};
  u->setId(id);
  return u;
}

// gml.data: the root instance, our dictionary, GDAL's dictionary label, a
// label whose second box is a uuid box, and a label without a second box.
void buildTree(JPXBoxList& list) {
  JPXBoxAssoc* data = makeLabelledAssoc("gml.data");
  // The size leaves out the terminating null, so the box holds exactly the characters of the text
  // and the lookup test can compare by length.
  data->addChild(makeLabelledXMLBox("gml.root-instance", kRoot, sizeof kRoot - 1));
  data->addChild(makeLabelledXMLBox("crsdictionary.gml", kDictionary, sizeof kDictionary - 1));
  data->addChild(makeLabelledXMLBox("CRSDictionary.gml", kGdalDictionary, sizeof kGdalDictionary - 1));
  JPXBoxAssoc* withUuid = makeLabelledAssoc("uuidlabel");
  withUuid->addChild(uuidBox());
  data->addChild(withUuid);
  data->addChild(makeLabelledAssoc("lonely"));
  // An association of another label before it is not looked into.
  JPXBoxAssoc* other = makeLabelledAssoc("other");
  // This box carries the same label as the real root instance, so a search that ignored the outer
  // label would find "<x/>" first and the root lookup would fail its comparison.
  other->addChild(makeLabelledXMLBox("gml.root-instance", "<x/>", 4));
  list.append(other);
  list.append(data);
}

// The label is the path without its leading slash, compared with regard to case; the fragment
// plays no part, so "#crs1" still finds "crsdictionary.gml". A bare relative name works like the
// full URI. With nothing after the slash there is no label to look for, and the URI itself is
// refused.
TEST_F(GMLJP2URLTest, BoxLookupFollowsTheExactLabel) {
  JPXBoxList list;
  buildTree(list);
  GMLJP2BoxTree tree(&list);
  const struct {
    const char* uri;
    const char* text;     // null: none
    const char* message;  // logged at level 3 when none
  } cases[] = {
      {"gmljp2://xml/gml.root-instance", kRoot, nullptr},
      {"gmljp2://xml/crsdictionary.gml#crs1", kDictionary, nullptr},
      {"gmljp2://xml/CRSDictionary.gml#ogrcrs1", kGdalDictionary, nullptr},
      {"crsdictionary.gml", kDictionary, nullptr},
      {"gmljp2://xml/crsdictionary", nullptr, "could not locate labeled ASOC box(crsdictionary)"},
      {"gmljp2://xml/Crsdictionary.gml", nullptr, "could not locate labeled ASOC box(Crsdictionary.gml)"},
      {"gmljp2://xml/uuidlabel", nullptr, "Second box of ASOC box with label uuidlabel is not XML box"},
      {"gmljp2://xml/lonely", nullptr, "Missing XML box of ASOC box with label lonely"},
      {"gmljp2://xml/", nullptr, "invalid URI: gmljp2://xml/"},
      {"gmljp2://xml/#crs1", nullptr, "invalid URI: gmljp2://xml/#crs1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    // A new log for each row keeps an earlier message from satisfying a later check, and lets a
    // successful lookup be required to log nothing.
    cvtest::TestLog log;
    const JPXBoxXML* box = tree.findDocument(c.uri, log.writer());
    if (c.text == nullptr) {
      EXPECT_EQ(box, nullptr);
      EXPECT_TRUE(log.has(c.message, CV_LOG_ERROR)) << log.all();
    } else {
      ASSERT_NE(box, nullptr);
      // The string is built from pointer and length, so the comparison does not depend on a null
      // after the box data.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(box->getData()), box->getLength()), c.text);
      EXPECT_EQ(log.all(), "");
    }
  }
  JPXBoxList none;
  cvtest::TestLog log;
  EXPECT_EQ(GMLJP2BoxTree(&none).findDocument("gmljp2://xml/gml.root-instance", log.writer()), nullptr);
  EXPECT_TRUE(log.has("could not locate GML data box (gml.data)", CV_LOG_ERROR));
}

// Inside "gml.data" each child must be an association made of a label and exactly one more box.
// The type of that second box is not part of this check: the uuid row passes here, and only
// findDocument refuses it when that label is asked for.
TEST_F(GMLJP2URLTest, StructureCheckRefusesWhatIsNotALabelledDocument) {
  // Puts the child under test behind a valid root instance, so a bad status can only come from
  // that child. A null child leaves the valid tree alone.
  auto dataWith = [](JPXBox* child) {
    JPXBoxAssoc* data = makeLabelledAssoc("gml.data");
    data->addChild(makeLabelledXMLBox("gml.root-instance", kRoot, sizeof kRoot - 1));
    if (child != nullptr) data->addChild(child);
    return data;
  };
  auto bareXML = [] {
    JPXBoxXML* x = new JPXBoxXML();
    x->setText(kRoot);
    return x;
  };
  auto twoBoxes = [&] {
    JPXBoxAssoc* a = makeLabelledXMLBox("a", kRoot, sizeof kRoot - 1);
    a->addChild(bareXML());
    return a;
  };
  auto unlabelled = [&] {
    JPXBoxAssoc* a = new JPXBoxAssoc();
    // The XML box is put in the place where the label belongs, giving an association with two
    // boxes of which neither is a label.
    a->setFirstBox(bareXML());
    a->addChild(bareXML());
    return a;
  };
  const struct {
    const char* what;
    std::function<JPXBox*()> make;
    CV_STATUS status;
  } cases[] = {
      {"labelled documents only", [] { return nullptr; }, CV_OK},
      {"a bare XML child", bareXML, CV_GMLJP2_BAD_BOX_TREE},
      {"a label and two boxes", twoBoxes, CV_GMLJP2_BAD_BOX_TREE},
      {"an association without a label", unlabelled, CV_GMLJP2_BAD_BOX_TREE},
      {"a label alone", [] { return makeLabelledAssoc("alone"); }, CV_GMLJP2_BAD_BOX_TREE},
      {"a label and a uuid box", [] {
         JPXBoxAssoc* a = makeLabelledAssoc("u");
         a->addChild(uuidBox());
         return a;
       },
       CV_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JPXBoxList list;
    list.append(dataWith(c.make()));
    EXPECT_EQ(GMLJP2BoxTree(&list).checkStructure(), c.status);
  }
  // Only "gml.data" associations are checked, every one of them.
  JPXBoxList list;
  JPXBoxAssoc* other = makeLabelledAssoc("other");
  // The same bare XML child that fails under "gml.data" is harmless here.
  other->addChild(bareXML());
  list.append(other);
  list.append(dataWith(nullptr));
  EXPECT_EQ(GMLJP2BoxTree(&list).checkStructure(), CV_OK);
  // The faulty association comes after a good one, so a check that stopped at the first "gml.data"
  // would still answer CV_OK.
  list.append(dataWith(bareXML()));
  EXPECT_EQ(GMLJP2BoxTree(&list).checkStructure(), CV_GMLJP2_BAD_BOX_TREE);
}

// The manager refuses such a file as a whole: a bare XML child of the GML
// data association fails initialisation with 51703.
TEST_F(GMLJP2URLTest, ManagerRefusesABareXMLChild) {
  ASSERT_FALSE(gmltest::gmlFixtureDir().empty());
  // The XML box sits directly beside the "gml.data" label, without the labelled association that
  // should wrap it. The boxes are written as bytes so that the refusal is seen when a whole file
  // is opened, not just on a tree in memory.
  const std::vector<uint8_t> data = j2ktest::box(
      "asoc", j2ktest::cat({gmltest::lbl("gml.data"), gmltest::xml(gmltest::rootInstance(gmltest::Coverage()))}));
  gmltest::GmlFile file(gmltest::assembleJP2(gmltest::gmlFixture("bare.jp2"), data));
  EXPECT_EQ(file.status, CV_GMLJP2_BAD_BOX_TREE);
}

// ---------------------------------------------------------------- factories

std::string parsedRootName(GMLDocumentBuilder& builder, xercesc::InputSource* source) {
  // The factories return raw pointers that the caller must delete, so the source is owned here and
  // freed on every way out.
  std::unique_ptr<xercesc::InputSource> owned(source);
  if (!owned) return "<no source>";
  GMLDocument* d = builder.parse(*owned);
  // Failures come back as text in angle brackets, which matches no expected name and puts the
  // parser's error into the test output.
  if (d == nullptr) return "<no document: " + builder.lastError() + ">";
  // The root instance has no gml:id and is recognised by its element name, "FeatureCollection";
  // the dictionaries are told apart by their ids.
  return toUtf8(d->root().gmlId() ? d->root().gmlId() : d->root().localName());
}

// Follows one factory through its current document, which starts as the root instance, is what
// makeDefaultInputSource opens, and is the base for relative references.
TEST_F(GMLJP2URLTest, BoxFactoryServesTheFilesDocuments) {
  JPXBoxList list;
  buildTree(list);
  cvtest::TestLog log;
  GMLJPXInputSourceFactory factory(&list, log.writer());
  GMLDocumentBuilder builder;
  EXPECT_EQ(narrow(factory.getCurrentDocument()), "gmljp2://xml/gml.root-instance");
  EXPECT_EQ(parsedRootName(builder, factory.makeDefaultInputSource()), "FeatureCollection");

  // Relative references are references into the file.
  std::unique_ptr<xercesc::InputSource> source(factory.makeInputSource(u"crsdictionary.gml#crs1"));
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(narrow(source->getSystemId()), "gmljp2://xml/crsdictionary.gml#crs1");
  // Ownership passes to the helper, which deletes the source; source must not be used after this.
  EXPECT_EQ(parsedRootName(builder, source.release()), "lower");
  EXPECT_EQ(parsedRootName(builder, factory.makeInputSource(u"gmljp2://xml/CRSDictionary.gml#ogrcrs1")), "upper");
  EXPECT_EQ(parsedRootName(builder, factory.makeRelativeInputSource(u"gmljp2://xml/gml.root-instance",
                                                                    u"crsdictionary.gml")),
            "lower");
  EXPECT_EQ(parsedRootName(builder, factory.makeRelativeInputSourceIgnoring(nullptr, u"gmljp2://xml/x",
                                                                            u"CRSDictionary.gml")),
            "upper");
  EXPECT_EQ(parsedRootName(builder, factory.makeInputSourceIgnoring(nullptr, u"crsdictionary.gml")), "lower");
  EXPECT_EQ(factory.makeInputSource(u"gmljp2://xml/uuidlabel"), nullptr);
  EXPECT_EQ(factory.makeInputSource(nullptr), nullptr);

  // The current document moves textually, relative to the last '/'.
  factory.setCurrentDocument(u"crsdictionary.gml#crs1");
  EXPECT_EQ(narrow(factory.getCurrentDocument()), "gmljp2://xml/crsdictionary.gml#crs1");
  EXPECT_EQ(parsedRootName(builder, factory.makeDefaultInputSource()), "lower");
  factory.setCurrentDocument(u"gmljp2://xml/CRSDictionary.gml#ogrcrs1");
  EXPECT_EQ(narrow(factory.getCurrentDocument()), "gmljp2://xml/CRSDictionary.gml#ogrcrs1");
  EXPECT_EQ(parsedRootName(builder, factory.makeDefaultInputSource()), "upper");
  factory.setCurrentDocument(u"gmljp2://xml/sub/a", u"b.gml");
  EXPECT_EQ(narrow(factory.getCurrentDocument()), "gmljp2://xml/sub/b.gml");
  // Setting a document that does not exist is accepted without a check; the failure shows only
  // when the source is made.
  factory.setCurrentDocument(u"gmljp2://xml/missing");
  EXPECT_EQ(factory.makeDefaultInputSource(), nullptr);
  EXPECT_TRUE(log.has("could not locate labeled ASOC box(missing)", CV_LOG_ERROR));
}

// The slash before the path is dropped only when a drive follows, written as a letter and ':' or
// '|'. "/x.xsd" keeps its slash because the letter is followed by a dot.
TEST_F(GMLJP2URLTest, FileURIsNameLocalPaths) {
  const struct {
    const char* uri;
    const char16_t* path;
  } cases[] = {
      {"file:///data/x.xsd", u"/data/x.xsd"},
      {"file:///c:/data/x.xsd", u"c:/data/x.xsd"},
      {"file:///C|/data/x.xsd", u"C|/data/x.xsd"},
      {"file:///x.xsd", u"/x.xsd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(URIInputSourceFactory::localPathOfFileURI(xmlWideString(c.uri)), c.path);
  }
}

// The URI factory reads real local files, but only once it is told that it
// may; a relative reference is resolved against its current document.
TEST_F(GMLJP2URLTest, URIFactoryReadsOutsideDocumentsOnlyWhenAllowed) {
  IoTempDir dir;
  const std::string a = dir.path() + "/a.xsd";
  const std::string b = dir.path() + "/b.xsd";
  cvtest::writeFile(a, j2ktest::text("<schema xmlns=\"http://www.w3.org/2001/XMLSchema\" id=\"first\"/>"));
  cvtest::writeFile(b, j2ktest::text("<schema xmlns=\"http://www.w3.org/2001/XMLSchema\" id=\"second\"/>"));
  cvtest::TestLog log;
  // The path already starts with a slash, so the prefix gives the three slashes of a file URL
  // without a host.
  URIInputSourceFactory factory(("file://" + a).c_str(), log.writer());
  // Without permission even the factory's own starting document is refused, although the file
  // exists.
  EXPECT_EQ(factory.makeDefaultInputSource(), nullptr);
  EXPECT_EQ(factory.makeInputSource(u"b.xsd"), nullptr);
  EXPECT_TRUE(log.has("documents outside the file are not read", CV_LOG_ERROR)) << log.all();

  factory.setOutsideAccess(true);
  // Takes ownership of the source. The id is copied into a string before the local builder goes
  // away, so the result does not depend on the document's lifetime.
  auto idOf = [](xercesc::InputSource* s) {
    std::unique_ptr<xercesc::InputSource> owned(s);
    if (!owned) return std::string("<no source>");
    GMLDocumentBuilder builder;
    GMLDocument* d = builder.parse(*owned);
    return d ? toUtf8(d->root().attribute(u"id")) : "<no document: " + builder.lastError() + ">";
  };
  EXPECT_EQ(idOf(factory.makeDefaultInputSource()), "first");
  EXPECT_EQ(idOf(factory.makeInputSource(u"b.xsd")), "second");
  EXPECT_EQ(idOf(factory.makeRelativeInputSource(xmlWideString(("file://" + a).c_str()).c_str(), u"b.xsd")),
            "second");
  // The debug message names the reference as it was asked for, not the resolved URL.
  EXPECT_TRUE(log.has("URIInputSourceFactory - using xerces to get b.xsd", CV_LOG_DEBUG));
  // From here on the default source is b.xsd, found beside a.xsd because the new name is resolved
  // against the old document.
  factory.setCurrentDocument(u"b.xsd");
  EXPECT_EQ(narrow(factory.getCurrentDocument()), "file://" + b);
  EXPECT_EQ(idOf(factory.makeDefaultInputSource()), "second");

  // Clearing the log makes sure the critical message comes from the null call below; a null URI is
  // logged at a higher level than a refused document.
  log.clear();
  EXPECT_EQ(factory.makeInputSource(nullptr), nullptr);
  EXPECT_TRUE(log.has("null pointer uri in file URIInputSourceFactory", CV_LOG_CRITICAL)) << log.all();
}

}  // namespace
