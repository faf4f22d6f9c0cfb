// The process-wide XML library start and the safe parser: counted starts
// from several users and threads, a foreign user of Xerces in the same
// process, UTF-8 conversions, and hostile documents refused without
// anything being fetched.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "foundation/xml/CVXMLPlatform.h"
#include "foundation/xml/CVXMLSafeParser.h"
#include "support/io_tempdir.h"
#include "xml_test_util.h"

using namespace Corvane;

namespace {

std::string parseError(CVXMLSafeParser& parser, const std::string& text) {
  xercesc::DOMDocument* d = parser.parseBuffer(text.data(), text.size());
  if (d) {
    d->release();
    return "";
  }
  return parser.error().empty() ? std::string("(refused without a message)") : parser.error();
}

// Ten levels of ten entity references each: 10^10 characters once expanded.
std::string entityBomb() {
  std::string bomb = "<?xml version='1.0'?><!DOCTYPE a [<!ENTITY e0 'xxxxxxxxxx'>";
  for (int i = 1; i < 10; ++i) {
    bomb += "<!ENTITY e" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) bomb += "&e" + std::to_string(i - 1) + ";";
    bomb += "'>";
  }
  return bomb + "]><a>&e9;</a>";
}

// A TCP listener on a free loopback port that only counts who connects.
class Listener {
 public:
  Listener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 16) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      m_port = 0;
      return;
    }
    m_port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int port() const { return m_port; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
  // Connections that arrived so far.
  int connections() {
    int n = 0;
    for (int c; (c = ::accept(m_fd, nullptr, nullptr)) >= 0; ++n) ::close(c);
    return n;
  }

 private:
  int m_fd = -1;
  int m_port = 0;
};

}  // namespace

TEST(XMLLibrary, CountedStartAndStop) {
  ASSERT_EQ(xmlLibraryStartCount(), 0u);
  const uint32_t before = xmlLibraryInitialisations();
  EXPECT_FALSE(xmlLibraryIsUp());
  EXPECT_EQ(xmlLibraryStop(nullptr), CV_OK);  // a stop without a start does nothing
  EXPECT_EQ(xmlLibraryStartCount(), 0u);

  // Two users one after the other: initialised once, terminated when the
  // second stops.
  EXPECT_EQ(xmlLibraryStart(nullptr), CV_OK);
  EXPECT_EQ(xmlLibraryStart(nullptr), CV_OK);
  EXPECT_TRUE(xmlLibraryIsUp());
  EXPECT_EQ(xmlLibraryInitialisations(), before + 1);
  EXPECT_NE(xmlUtf8Transcoder(), nullptr);
  EXPECT_EQ(xmlLibraryStop(nullptr), CV_OK);
  EXPECT_TRUE(xmlLibraryIsUp());
  EXPECT_EQ(xmlLibraryStop(nullptr), CV_OK);
  EXPECT_FALSE(xmlLibraryIsUp());
  EXPECT_EQ(xmlUtf8Transcoder(), nullptr);

  // A later start brings it up again and it works.
  {
    CVXMLLibraryUse use;
    EXPECT_EQ(use.status(), CV_OK);
    EXPECT_EQ(xmlLibraryInitialisations(), before + 2);
    CVXMLSafeParser p;
    EXPECT_EQ(parseError(p, "<a/>"), "");
  }
  EXPECT_EQ(xmlLibraryStartCount(), 0u);
}

TEST(XMLLibrary, StartsAndStopsFromManyThreadsNeverPullItFromUnderAUser) {
  CVXMLLibraryUse holder;
  const uint32_t inits = xmlLibraryInitialisations();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        CVXMLLibraryUse use;
        CVXMLSafeParser p;
        const std::string doc = "<gml:a xmlns:gml='http://www.opengis.net/gml'>" + std::to_string(i) + "</gml:a>";
        if (!parseError(p, doc).empty()) ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(xmlLibraryInitialisations(), inits);  // the holder kept it up throughout
  EXPECT_EQ(xmlLibraryStartCount(), 1u);
}

// Without a holder the threads race for the first start and the last stop;
// the lock keeps the count whole and every user finds the library up.
TEST(XMLLibrary, RacingFirstStartsAndLastStops) {
  ASSERT_EQ(xmlLibraryStartCount(), 0u);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        CVXMLLibraryUse use;
        if (!use.isUp()) ++failures;
        CVXMLSafeParser p;
        if (!parseError(p, "<a>x</a>").empty()) ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(xmlLibraryStartCount(), 0u);
  EXPECT_FALSE(xmlLibraryIsUp());
}

// Another library of the process (GDAL, the GeoRaster component) starts
// Xerces itself. Our last stop must leave it a working library: Xerces'
// global memory manager is its own, so nothing it still uses is gone.
TEST(XMLLibrary, AForeignUserOfXercesOutlivesOurStop) {
  using namespace xercesc;
  ASSERT_EQ(xmlLibraryStart(nullptr), CV_OK);
  XMLPlatformUtils::Initialize();  // the foreign user
  ASSERT_EQ(xmlLibraryStop(nullptr), CV_OK);
  EXPECT_FALSE(xmlLibraryIsUp());
  {
    XercesDOMParser parser;
    parser.setDoNamespaces(true);
    const char text[] = "<root><child>kept</child></root>";
    MemBufInputSource in(reinterpret_cast<const XMLByte*>(text), sizeof text - 1, "foreign");
    parser.parse(in);
    ASSERT_NE(parser.getDocument(), nullptr);
    EXPECT_EQ(std::u16string(parser.getDocument()->getDocumentElement()->getTextContent()), u"kept");
  }
  XMLPlatformUtils::Terminate();

  // And the other order: the foreign user stops first while we go on.
  XMLPlatformUtils::Initialize();
  ASSERT_EQ(xmlLibraryStart(nullptr), CV_OK);
  XMLPlatformUtils::Terminate();
  {
    CVXMLSafeParser p;
    EXPECT_EQ(parseError(p, "<a>still</a>"), "");
  }
  EXPECT_EQ(xmlLibraryStop(nullptr), CV_OK);
}

TEST(XMLLibrary, UTF8Conversions) {
  ASSERT_EQ(xmlLibraryStartCount(), 0u);
  EXPECT_EQ(xmlUtf8ToWide("abc"), nullptr);  // not started
  EXPECT_EQ(xmlWideToUtf8(u"abc"), nullptr);
  CVXMLLibraryUse use;
  struct Case {
    const char* utf8;
    const char16_t* wide;
  } cases[] = {
      {"Lambert zone II", u"Lambert zone II"},
      // accented letters need more bytes than characters: a second attempt
      {"\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB\xC3\xA0\xC3\xA2\xC3\xB4\xC3\xBB", u"\u00e9\u00e8\u00ea\u00eb\u00e0\u00e2\u00f4\u00fb"},
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", u"\u20ac\u20ac\u20ac"},
      {"G\xF0\x9D\x84\x9E" "clef", u"G\U0001D11Eclef"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<XMLCh, void (*)(void*)> w(xmlUtf8ToWide(c.utf8), std::free);
    ASSERT_NE(w, nullptr) << c.utf8;
    EXPECT_EQ(std::u16string(w.get()), c.wide);
    std::unique_ptr<char, void (*)(void*)> n(xmlWideToUtf8(c.wide), std::free);
    ASSERT_NE(n, nullptr) << c.utf8;
    EXPECT_STREQ(n.get(), c.utf8);
  }
  EXPECT_EQ(xmlUtf8ToWide(""), nullptr);
  EXPECT_EQ(xmlUtf8ToWide(nullptr), nullptr);
  EXPECT_EQ(xmlUtf8ToWide("bad \xFF byte"), nullptr);
  std::unique_ptr<char, void (*)(void*)> empty(xmlWideToUtf8(u""), std::free);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty.get(), "");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(xmlWideToUtf8(lone), nullptr);
}

TEST(SafeParser, RefusesHostileDocumentsWithoutFetchingAnything) {
  cvtest::XmlUp up;
  Listener net;
  ASSERT_NE(net.port(), 0);
  IoTempDir dir;
  ASSERT_TRUE(dir.write("x.dtd", "<!ATTLIST a b CDATA \"loaded\">"));
  ASSERT_TRUE(dir.write("secret.txt", "secret"));
  const std::string bomb = entityBomb();

  struct Case {
    std::string what;
    std::string text;
    std::string message;  // part of the refusal, "" for a document that parses
  } cases[] = {
      {"plain", "<a xmlns='urn:x'><b>text &amp; &#x41;</b></a>", ""},
      {"external DTD over the network", "<!DOCTYPE a SYSTEM '" + net.url("/x.dtd") + "'><a/>",
       "invalid document structure"},
      {"external DTD file", "<!DOCTYPE a SYSTEM 'file://" + dir.file("x.dtd") + "'><a/>", "invalid document structure"},
      {"external entity", "<!DOCTYPE a [<!ENTITY s SYSTEM 'file://" + dir.file("secret.txt") + "'>]><a>&s;</a>",
       "invalid document structure"},
      {"network entity", "<!DOCTYPE a [<!ENTITY s SYSTEM '" + net.url("/s") + "'>]><a>&s;</a>",
       "invalid document structure"},
      {"parameter entity", "<!DOCTYPE a [<!ENTITY % p SYSTEM '" + net.url("/p") + "'> %p;]><a/>",
       "invalid document structure"},
      {"entity bomb", bomb, "invalid document structure"},
      // Schema locations and XInclude are not followed: they parse as plain
      // attributes and elements.
      {"schema location",
       "<a xmlns='urn:x' xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xsi:schemaLocation='urn:x " +
           net.url("/x.xsd") + "'/>",
       ""},
      {"xinclude", "<a xmlns:xi='http://www.w3.org/2001/XInclude'><xi:include href='" + net.url("/i") + "'/></a>",
       ""},
      {"unbound prefix", "<gml:a/>", "prefix 'gml' can not be resolved"},
      {"not well-formed", "<a><b></a>", "expected end of tag 'b'"},
      {"empty", "", "invalid document structure"},
  };
  CVXMLSafeParser parser;
  ASSERT_TRUE(parser.isReady());
  for (const Case& c : cases) {
    const std::string e = parseError(parser, c.text);
    if (c.message.empty())
      EXPECT_EQ(e, "") << c.what;
    else
      EXPECT_NE(e.find(c.message), std::string::npos) << c.what << ": " << e;
  }
  EXPECT_EQ(net.connections(), 0);
}

// With the document type allowed, the inner settings still hold: no
// external DTD is loaded, no external entity resolved, and entity
// expansion is limited.
TEST(SafeParser, InnerDefencesHoldWithDocumentTypesAllowed) {
  cvtest::XmlUp up;
  Listener net;
  IoTempDir dir;
  ASSERT_TRUE(dir.write("x.dtd", "<!ATTLIST a b CDATA \"loaded\">"));
  ASSERT_TRUE(dir.write("secret.txt", "secret"));
  CVXMLSafeParser parser;
  parser.lsParser()->getDomConfig()->setParameter(xercesc::XMLUni::fgDOMDisallowDoctype, false);

  const std::string dtd = "<!DOCTYPE a SYSTEM 'file://" + dir.file("x.dtd") + "'><a/>";
  xercesc::DOMDocument* d = parser.parseBuffer(dtd.data(), dtd.size());
  ASSERT_NE(d, nullptr) << parser.error();
  EXPECT_EQ(d->getDocumentElement()->getAttributeNode(u"b"), nullptr);  // the DTD's default never came in
  d->release();

  const std::string netDTD = "<!DOCTYPE a SYSTEM '" + net.url("/x.dtd") + "'><a/>";
  d = parser.parseBuffer(netDTD.data(), netDTD.size());
  if (d) d->release();

  const std::string entity = "<!DOCTYPE a [<!ENTITY s SYSTEM 'file://" + dir.file("secret.txt") + "'>]><a>&s;</a>";
  EXPECT_EQ(parser.parseBuffer(entity.data(), entity.size()), nullptr);
  EXPECT_EQ(parser.error(), "refused to load the outside resource file://" + dir.file("secret.txt"));

  const std::string netEntity = "<!DOCTYPE a [<!ENTITY s SYSTEM '" + net.url("/s") + "'>]><a>&s;</a>";
  EXPECT_EQ(parser.parseBuffer(netEntity.data(), netEntity.size()), nullptr);
  EXPECT_NE(parser.error().find("refused to load the outside resource http://127.0.0.1"), std::string::npos);

  const std::string bomb = entityBomb();
  EXPECT_EQ(parser.parseBuffer(bomb.data(), bomb.size()), nullptr);
  EXPECT_NE(parser.error().find("entity expansions"), std::string::npos) << parser.error();
  EXPECT_EQ(net.connections(), 0);
}
