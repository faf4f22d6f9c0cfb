// The token reader, OGC URNs, the Unicode string holder and the text helpers.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "jpeg2000/crs/CVCoordinateReferenceSystem.h"
#include "jpeg2000/xml/CVStringUtils.h"
#include "jpeg2000/xml/CVTokenReader.h"
#include "jpeg2000/xml/CVUnicodeString.h"
#include "support/comma_locale.h"

using namespace Corvane;

namespace {

// Runs the text helpers over tables of inputs with exact expected results, covering splitting,
// URNs, conversion between UTF-8 and UTF-16, comparison and number reading. This function gathers
// what a CVTokenReader yields until a call returns anything but CV_TOKEN_READ. A one-character
// delimiter goes to the character overload and a longer one to the text overload, so one table
// tests both. A token too long for the 64-byte buffer would end the list early, so table tokens
// must stay shorter.
std::vector<std::string> tokens(const char* text, const char* delimiter) {
  CVTokenReader r(text);
  std::vector<std::string> out;
  char buf[64];
  for (;;) {
    // The call writes a length back into size, so the capacity has to be set again for each token.
    uint32_t size = sizeof buf;
    CVTokenResult res =
        std::strlen(delimiter) == 1 ? r.nextToken(buf, size, delimiter[0]) : r.nextToken(buf, size, delimiter);
    if (res != CV_TOKEN_READ) break;
    out.push_back(buf);
  }
  return out;
}

}  // namespace

TEST(TokenReader, SplitsAsGMLTextsNeedIt) {
  // Two cases traced: in "::a" the first colon is skipped, the second ends an empty token, and "a"
  // follows. In "a::" the rest after "a" is a lone colon, which ends the reading without an empty
  // token.
  struct Case {
    const char* text;
    const char* delimiter;
    std::vector<std::string> expected;
  } cases[] = {
      {"500000.0 4100000.0", " ", {"500000.0", "4100000.0"}},
      {"500000.0,4100000.0", ",", {"500000.0", "4100000.0"}},
      // a delimiter at the very start is skipped, one later gives an empty token
      {" 1 2", " ", {"1", "2"}},
      {"1  2", " ", {"1", "", "2"}},
      {"::a", ":", {"", "a"}},
      // the rest after the last delimiter ends the reading when empty or the delimiter itself
      {"a:b:", ":", {"a", "b"}},
      {"a::", ":", {"a"}},
      {"urn:ogc:def:crs:EPSG::4326", ":", {"urn", "ogc", "def", "crs", "EPSG", "", "4326"}},
      {"urn:ogc:def:uom:EPSG::", ":", {"urn", "ogc", "def", "uom", "EPSG"}},
      // delimiters inside double quotes do not split; enclosing quotes go
      {"a:\"b:c\":d", ":", {"a", "b:c", "d"}},
      {"\"x\"", ",", {"x"}},
      {"a\"b,c\"d,e", ",", {"a\"b,c\"d", "e"}},
      // a delimiter text
      {"gmljp2://xml/crsdictionary.gml", "gmljp2://xml/", {"crsdictionary.gml"}},
      {"a--b--c", "--", {"a", "b", "c"}},
      {"a-b--c", "--", {"a-b", "c"}},
      {"", " ", {}},
      {" ", " ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.text, c.delimiter), c.expected) << '"' << c.text << '"';
}

TEST(TokenReader, TwoCallSizeProtocolAndNewTexts) {
  CVTokenReader r("alpha beta");
  uint32_t size = 3;
  char small[3];
  EXPECT_EQ(r.nextToken(small, size, ' '), CV_TOKEN_TOO_SMALL);
  EXPECT_EQ(size, 6u);  // "alpha" and its terminator; nothing was consumed
  char buf[6];
  size = sizeof buf;
  ASSERT_EQ(r.nextToken(buf, size, ' '), CV_TOKEN_READ);
  EXPECT_STREQ(buf, "alpha");
  // Success reports the length without the terminator, 5, while the refusal above reported the
  // buffer size needed, 6.
  EXPECT_EQ(size, 5u);
  // This form allocates the token itself. The caller frees it with std::free, and null means that
  // no token is left.
  char* next = r.nextTokenText(' ');
  ASSERT_NE(next, nullptr);
  EXPECT_STREQ(next, "beta");
  std::free(next);
  EXPECT_EQ(r.nextTokenText(' '), nullptr);
  EXPECT_TRUE(r.atEnd());
}

TEST(TokenReader, NonEmptyTokensAndCount) {
  CVTokenReader r("gmljp2://xml/gml.root-instance");
  char buf[64];
  uint32_t size = sizeof buf;
  ASSERT_EQ(r.nextNonEmptyToken(buf, size, "gmljp2://xml/"), CV_TOKEN_READ);
  EXPECT_STREQ(buf, "gml.root-instance");

  CVTokenReader location(
      "http://www.opengis.net/gml http://schemas.opengis.net/gml/3.1.1/base/gml.xsd  urn:x  other.xsd");
  // The two spaces before the third entry enclose an empty token, which is not counted, so the
  // result is 4 and not 5.
  EXPECT_EQ(location.tokenCount(' '), 4u);
  size = sizeof buf;
  ASSERT_EQ(location.nextNonEmptyToken(buf, size, ' '), CV_TOKEN_READ);  // the count kept the position
  EXPECT_STREQ(buf, "http://www.opengis.net/gml");

  // Counting stops at the first token of 256 characters or more.
  std::string longText = "a " + std::string(300, 'x') + " b";
  CVTokenReader withLong(longText.c_str());
  // Only "a" is counted. The 300-character token stops the count, so the "b" behind it is not
  // reached.
  EXPECT_EQ(withLong.tokenCount(' '), 1u);
}

TEST(OGCURN, ParseAndBuildVectors) {
  // A null part was not present, while an empty one was present without text. "EPSG::4326"
  // therefore has an empty version, but "EPSG::" at the end has neither version nor code. The
  // prefix must match in case, and parts after the code are ignored, yet getURN still returns the
  // whole text.
  struct Parse {
    const char* text;
    const char *type, *authority, *version, *code;
  } parses[] = {
      {"urn:ogc:def:crs:EPSG::4326", "crs", "EPSG", "", "4326"},
      {"urn:ogc:def:crs:EPSG:6.6:4326", "crs", "EPSG", "6.6", "4326"},
      {"urn:ogc:def:derivedCRSType:OGC:1.0:image", "derivedCRSType", "OGC", "1.0", "image"},
      {"urn:ogc:def:uom:EPSG::", "uom", "EPSG", nullptr, nullptr},
      {"urn:ogc:def:crs", "crs", nullptr, nullptr, nullptr},
      {"urn:ogc:def:crs:EPSG::4326:extra:more", "crs", "EPSG", "", "4326"},
      {"urn:x-ogc:def:crs:EPSG::4326", nullptr, nullptr, nullptr, nullptr},
      {"URN:OGC:DEF:crs:EPSG::4326", nullptr, nullptr, nullptr, nullptr},
      {"EPSG", nullptr, nullptr, nullptr, nullptr},
      {"urn:ogc:def:crs:\"a:b\"::c", "crs", "a:b", "", "c"},
  };
  for (const Parse& p : parses) {
    CVOGCURN u;
    u.parse(p.text);
    EXPECT_STREQ(u.getURN(), p.text);
    // Keeps null and empty apart, and avoids passing null to strcmp, which is undefined.
    auto same = [](const char* a, const char* b) { return (!a && !b) || (a && b && std::strcmp(a, b) == 0); };
    EXPECT_TRUE(same(u.getObjectType(), p.type)) << p.text;
    EXPECT_TRUE(same(u.getAuthority(), p.authority)) << p.text;
    EXPECT_TRUE(same(u.getVersion(), p.version)) << p.text;
    EXPECT_TRUE(same(u.getCode(), p.code)) << p.text;
  }

  // A missing part still gets its colon, so the positions of the others hold: with four null parts
  // the prefix is followed by four bare colons.
  struct Build {
    const char *type, *authority, *version, *code, *expected;
  } builds[] = {
      {"crs", "EPSG", nullptr, "4326", "urn:ogc:def:crs:EPSG::4326"},
      {"uom", "EPSG", nullptr, nullptr, "urn:ogc:def:uom:EPSG::"},
      {"uom", "EPSG", nullptr, "9001", "urn:ogc:def:uom:EPSG::9001"},
      {"derivedCRSType", "OGC", "1.0", "image", "urn:ogc:def:derivedCRSType:OGC:1.0:image"},
      {nullptr, nullptr, nullptr, nullptr, "urn:ogc:def::::"},
  };
  for (const Build& b : builds) {
    CVOGCURN u;
    u.build(b.type, b.authority, b.version, b.code);
    EXPECT_STREQ(u.getURN(), b.expected);
  }
  // Long parts are kept whole, not cut at a fixed buffer.
  const std::string longCode(3000, '7');
  CVOGCURN u;
  u.build("crs", "EPSG", nullptr, longCode.c_str());
  EXPECT_EQ(std::string(u.getURN()), "urn:ogc:def:crs:EPSG::" + longCode);
}

TEST(UnicodeString, ConvertsOnceAndKeepsTheResult) {
  {
    CVUnicodeString s("fileName");
    const char* utf8 = s.getUtf8();
    EXPECT_STREQ(utf8, "fileName");
    EXPECT_EQ(s.getUtf8(), utf8);  // the same pointer on every call
    ASSERT_NE(s.getUtf16(), nullptr);
    EXPECT_EQ(std::u16string(s.getUtf16()), u"fileName");
    EXPECT_EQ(s.getUtf16(), s.getUtf16());
  }
  {
    // U+1D11E MUSICAL SYMBOL G CLEF as a surrogate pair, and accented text.
    CVUnicodeString s(u"a\U0001D11Eb \u00e9t\u00e9 \u00c5ngstr\u00f6m");
    // The literal is split before "b" because b is a hexadecimal digit and would otherwise be
    // taken into the escape \x9E.
    EXPECT_STREQ(s.getUtf8(), "a\xF0\x9D\x84\x9E" "b \xC3\xA9t\xC3\xA9 \xC3\x85ngstr\xC3\xB6m");
  }
  {
    CVUnicodeString s("Z\xC3\xBCrich");
    EXPECT_EQ(std::u16string(s.getUtf16()), u"Z\u00fcrich");
  }
  {
    CVUnicodeString fromNull(static_cast<const char*>(nullptr));
    // Null stays null in both forms and does not become an empty string.
    EXPECT_EQ(fromNull.getUtf8(), nullptr);
    EXPECT_EQ(fromNull.getUtf16(), nullptr);
    CVUnicodeString wideNull(static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(wideNull.getUtf8(), nullptr);
  }
  {
    // Setting UTF-16 text after the UTF-8 form was read drops the old form.
    CVUnicodeString s("old");
    EXPECT_STREQ(s.getUtf8(), "old");
    s.setUtf16(u"new");
    EXPECT_STREQ(s.getUtf8(), "new");
    // Setting null clears the text, including the UTF-16 form set just before.
    s.setUtf8(nullptr);
    EXPECT_EQ(s.getUtf16(), nullptr);
  }
  {
    // Invalid UTF-8 converts up to its first bad sequence.
    CVUnicodeString s("ok\xFFrest");
    // The byte 0xFF cannot occur in UTF-8. What follows it is dropped too, although "rest" is
    // valid by itself.
    EXPECT_EQ(std::u16string(s.getUtf16()), u"ok");
  }
}

TEST(UnicodeString, ThreadsAskingTogetherGetOneConversion) {
  // Each round starts with a new string that has no UTF-8 form yet, so the threads can meet in the
  // first conversion. Repeating it gives a race more chances to show.
  for (int round = 0; round < 20; ++round) {
    CVUnicodeString s(u"shared \u00e9");
    std::vector<const char*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Every thread writes its own element of a vector that no longer grows, so the results need no
    // lock. The index is captured by value because the loop goes on changing it.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = s.getUtf8(); });
    for (std::thread& t : threads) t.join();
    for (const char* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_STREQ(seen[0], "shared \xC3\xA9");
  }
}

TEST(StringUtils, ComparisonNumbersAndPowersOfTwo) {
  EXPECT_EQ(CVStringUtils::compare_no_case("PROJCS", "projcs"), 0);
  EXPECT_LT(CVStringUtils::compare_no_case("GEOGCS", "projcs"), 0);
  EXPECT_GT(CVStringUtils::compare_no_case("b", "A"), 0);
  // When one text is the beginning of the other, the shorter sorts first.
  EXPECT_LT(CVStringUtils::compare_no_case("ab", "ABC"), 0);
  EXPECT_EQ(CVStringUtils::compare_no_case(nullptr, ""), 0);

  EXPECT_EQ(intToString(-42), "-42");
  EXPECT_EQ(intToString(0), "0");
  std::string out;
  // The smallest value has no positive counterpart in 32 bits, so a conversion that negates first
  // would overflow.
  intToString(INT32_MIN, out);
  EXPECT_EQ(out, "-2147483648");

  struct LongCase {
    const char* text;
    long value;
  } longs[] = {{"  42abc", 42}, {"-7", -7}, {"+5", 5}, {"x1", 0}, {"", 0}, {"99999999999999999999999", LONG_MAX}};
  for (const LongCase& c : longs) EXPECT_EQ(stringToLong(c.text), c.value) << c.text;

  // Numbers are read in the "C" form whatever the process locale says.
  CommaDecimalLocale comma;
  // Without an active comma locale the cases below would pass even for a conversion that follows
  // the locale.
  EXPECT_TRUE(comma.active());
  struct DoubleCase {
    const char* text;
    double value;
  } doubles[] = {{"0.9996", 0.9996},    {" 6378137", 6378137.0}, {"-1.5e3x", -1500.0}, {"298.257223563", 298.257223563},
                 {"abc", 0.0},          {"", 0.0},               {"+.5", 0.5},         {"1e400", HUGE_VAL},
                 {"1e-400", 0.0},       {"0,5", 0.0}};
  for (const DoubleCase& c : doubles) EXPECT_EQ(stringToDouble(c.text), c.value) << c.text;
  comma.restore();

  for (uint32_t v : {1u, 2u, 1024u, 2147483648u}) EXPECT_TRUE(isPowerOfTwo(v)) << v;
  // Zero needs its own care: the usual test v & (v - 1) gives 0 for it, just as for a real power
  // of two.
  for (uint32_t v : {0u, 3u, 6u, 1023u, 4294967295u}) EXPECT_FALSE(isPowerOfTwo(v)) << v;
}
