/*
 * Checks conversion between UTF-8, UTF-16 and the ANSI code page. Valid text is run through the
 * cursor-based converters and compared with iconv, then through the heap-returning wrappers, whose
 * results the caller frees. Malformed or oversized input is driven from tables that pin the result
 * code, the source position and the output written so far. The byte and unit helpers bridge
 * iconv's byte strings and the UTF-16 strings used here, fixing little-endian order on both sides.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <string>

#include "foundation/io/CVFilePath.h"

using namespace Corvane;

namespace {

// glibc's iconv as the reference for well-formed text.
std::string iconvConvert(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  // Failures come back as marker text, so a missing converter shows up as a mismatch in the
  // calling test instead of passing unnoticed.
  if (cd == (iconv_t)-1) return "<iconv_open failed>";
  // Four output bytes per input byte exceeds the worst growth here, which is one ASCII byte
  // becoming two UTF-16 bytes. The extra 16 keep the buffer non-empty for empty input.
  std::string out(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = &out[0];
  size_t dstLeft = out.size();
  size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (r == (size_t)-1) return "<iconv failed>";
  out.resize(out.size() - dstLeft);
  return out;
}

std::string unitsToBytes(const std::u16string& u) {
  std::string b;
  for (char16_t c : u) {
    // Low byte first, as UTF-16LE requires: 0x65E5 becomes E5 65.
    b.push_back((char)(c & 0xFF));
    b.push_back((char)(c >> 8));
  }
  return b;
}

std::u16string bytesToUnits(const std::string& b) {
  std::u16string u;
  // The uint8_t casts matter where char is signed: 0xE5 would otherwise sign-extend and fill the
  // upper byte with ones. An odd trailing byte is ignored.
  for (size_t i = 0; i + 1 < b.size(); i += 2)
    u.push_back((char16_t)((uint8_t)b[i] | ((uint8_t)b[i + 1] << 8)));
  return u;
}

}  // namespace

TEST(TextConvert, ValidTextMatchesIconv) {
  const char* texts[] = {
      "",
      "plain ascii / path\\x.tif",
      "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80",              // 1/2/3-byte boundaries
      "\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",  // U+FFFF, U+10000, U+10FFFF
      "h\xc3\xa4user \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xe2\x82\xac",
      "\xed\x9f\xbf\xee\x80\x80",  // U+D7FF and U+E000 around the surrogates
  };
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    std::string utf8(t);
    std::u16string expect = bytesToUnits(iconvConvert("UTF-16LE", "UTF-8", utf8));

    // UTF-16 never needs more units than UTF-8 has bytes (four bytes become two units), so this
    // can't run out. The extra unit leaves a real element to point at when the text is empty.
    std::u16string got(utf8.size() + 1, u'\0');
    const uint8_t* s = reinterpret_cast<const uint8_t*>(utf8.data());
    uint16_t* d = reinterpret_cast<uint16_t*>(&got[0]);
    EXPECT_EQ(convertUtf8ToUtf16(&s, s + utf8.size(), &d, d + got.size(), CV_STRICT_CONVERSION), 0);
    EXPECT_EQ(s, reinterpret_cast<const uint8_t*>(utf8.data()) + utf8.size());
    // The converter advances d past the last unit written, so the distance from the start is the
    // converted length; no terminator is involved.
    got.resize(d - reinterpret_cast<uint16_t*>(&got[0]));
    EXPECT_EQ(got, expect);

    // Three bytes per unit is the worst case, since a surrogate pair takes four bytes for two
    // units.
    std::string back(got.size() * 3 + 1, '\0');
    const uint16_t* s16 = reinterpret_cast<const uint16_t*>(got.data());
    char* d8 = &back[0];
    EXPECT_EQ(convertUtf16ToUtf8(&s16, s16 + got.size(), &d8, d8 + back.size(), CV_STRICT_CONVERSION), 0);
    back.resize(d8 - back.data());
    EXPECT_EQ(back, iconvConvert("UTF-8", "UTF-16LE", unitsToBytes(got)));
    EXPECT_EQ(back, utf8);

    char16_t* w = utf8ToUtf16(t);
    // ASSERT rather than EXPECT, because the pointer is dereferenced next and a null one has to
    // end the test here.
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::u16string(w), expect);
    char* n = utf16ToUtf8(w);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n, t);
    char* a = utf8ToAnsi(t);  // 3 bytes per unit: CJK text fits
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, t);
    char* u = ansiToUtf8(a);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u, t);
    std::free(w);
    std::free(n);
    std::free(a);
    std::free(u);
  }
  EXPECT_EQ(utf8ToUtf16(nullptr), nullptr);
  EXPECT_EQ(utf16ToUtf8(nullptr), nullptr);
  EXPECT_EQ(ansiToUtf8(nullptr), nullptr);
  EXPECT_EQ(utf8ToAnsi(nullptr), nullptr);
}

// Result code, where the source cursor stops and what was written before.
TEST(TextConvert, Utf8ToUtf16Failures) {
  // Result 1 means the source ends inside a sequence, 2 means the target is full, and 3 means the
  // sequence is illegal. The cursor stays at the start of the sequence that failed and nothing of
  // it is written: with room for 2, "a" plus a four-byte character stores only "a" and stops at 1.
  // Mode 1 is lenient, yet encoded surrogates are still refused in this direction.
  struct {
    const char* name;
    std::string in;
    size_t room;
    int32_t mode;
    int32_t result;
    size_t cursor;
    std::u16string out;
  } rows[] = {
      {"C3 28", std::string("a\xc3\x28z"), 8, 0, 3, 1, u"a"},
      {"overlong 2-byte /", std::string("\xc0\xaf"), 8, 0, 3, 0, u""},
      {"overlong C1", std::string("x\xc1\xbf"), 8, 0, 3, 1, u"x"},
      {"overlong 3-byte", std::string("\xe0\x80\xaf"), 8, 0, 3, 0, u""},
      {"overlong 4-byte", std::string("\xf0\x80\x80\xaf"), 8, 0, 3, 0, u""},
      {"encoded surrogate", std::string("\xed\xa0\x80"), 8, 0, 3, 0, u""},
      {"encoded surrogate, lenient", std::string("\xed\xa0\x80"), 8, 1, 3, 0, u""},
      {"U+110000", std::string("ab\xf4\x90\x80\x80"), 8, 0, 3, 2, u"ab"},
      {"lead F5", std::string("\xf5\x80\x80\x80"), 8, 0, 3, 0, u""},
      {"5-byte form", std::string("\xf8\x88\x80\x80\x80"), 8, 0, 3, 0, u""},
      {"6-byte form", std::string("\xfc\x84\x80\x80\x80\x80"), 8, 1, 3, 0, u""},
      {"lone continuation", std::string("\x80"), 8, 0, 3, 0, u""},
      {"truncated 3-byte", std::string("ab\xe6\x97"), 8, 0, 1, 2, u"ab"},
      {"truncated 4-byte", std::string("\xf0\x9f\x98"), 8, 0, 1, 0, u""},
      {"no room for a pair", std::string("a\xf0\x9f\x98\x80"), 2, 0, 2, 1, u"a"},
      {"no room at all", std::string("ab"), 1, 0, 2, 1, u"a"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    uint16_t buf[16] = {};
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(r.in.data());
    const uint8_t* s = begin;
    uint16_t* d = buf;
    EXPECT_EQ(convertUtf8ToUtf16(&s, begin + r.in.size(), &d, buf + r.room, r.mode), r.result);
    EXPECT_EQ((size_t)(s - begin), r.cursor);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buf), d - buf), r.out);
  }
  // The heap form stops before an illegal sequence.
  char16_t* w = utf8ToUtf16("ok\xc3\x28tail");
  EXPECT_EQ(std::u16string(w), u"ok");
  std::free(w);
}

TEST(TextConvert, Utf16ToUtf8Failures) {
  // Strict mode rejects an unpaired surrogate with 3, while lenient mode encodes it as three
  // bytes, so D800 becomes ED A0 80. A high surrogate at the very end gives 1, as its partner
  // could still follow. D83D DE00 combines to U+1F600 and needs four bytes, so room for 3 gives 2
  // with nothing written.
  struct {
    const char* name;
    std::u16string in;
    size_t room;
    int32_t mode;
    int32_t result;
    size_t cursor;
    std::string out;
  } rows[] = {
      {"high surrogate last", std::u16string{u'a', 0xD800}, 16, 0, 1, 1, "a"},
      {"high then letter, strict", std::u16string{0xD800, u'a'}, 16, 0, 3, 0, ""},
      {"high then letter, lenient", std::u16string{0xD800, u'a'}, 16, 1, 0, 2, "\xed\xa0\x80" "a"},
      {"lone low, strict", std::u16string{u'x', 0xDC00}, 16, 0, 3, 1, "x"},
      {"lone low, lenient", std::u16string{0xDC00}, 16, 1, 0, 1, "\xed\xb0\x80"},
      {"reversed pair", std::u16string{0xDC00, 0xD800}, 16, 0, 3, 0, ""},
      {"pair", std::u16string{0xD83D, 0xDE00}, 16, 0, 0, 2, "\xf0\x9f\x98\x80"},
      {"no room for 3 bytes", std::u16string{u'a', 0x65E5}, 3, 0, 2, 1, "a"},
      {"no room for a pair", std::u16string{0xD83D, 0xDE00}, 3, 0, 2, 0, ""},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    char buf[16] = {};
    const uint16_t* begin = reinterpret_cast<const uint16_t*>(r.in.data());
    const uint16_t* s = begin;
    char* d = buf;
    EXPECT_EQ(convertUtf16ToUtf8(&s, begin + r.in.size(), &d, buf + r.room, r.mode), r.result);
    EXPECT_EQ((size_t)(s - begin), r.cursor);
    EXPECT_EQ(std::string(buf, d - buf), r.out);
  }
  // The heap form stops at the unpaired DC01, so the z after it is lost as well.
  const char16_t unpaired[] = {u'o', u'k', 0xDC01, u'z', 0};
  char* n = utf16ToUtf8(unpaired);
  EXPECT_STREQ(n, "ok");
  std::free(n);
}

TEST(TextConvert, LegalUtf8Table) {
  // The second byte's range depends on the lead: E0 needs at least A0 and F0 at least 90, which
  // excludes overlong forms; ED stops at 9F, which excludes surrogates; F4 stops at 8F, which caps
  // values at U+10FFFF. Lengths 0 and 5 are refused.
  struct {
    const char* seq;
    int32_t len;
    bool legal;
  } rows[] = {
      {"A", 1, true},          {"\x80", 1, false},         {"\xc1\xbf", 2, false},
      {"\xc2\x80", 2, true},   {"\xc2\x7f", 2, false},     {"\xe0\x9f\xbf", 3, false},
      {"\xe0\xa0\x80", 3, true}, {"\xed\x9f\xbf", 3, true}, {"\xed\xa0\x80", 3, false},
      {"\xf0\x8f\xbf\xbf", 4, false}, {"\xf0\x90\x80\x80", 4, true}, {"\xf4\x8f\xbf\xbf", 4, true},
      {"\xf4\x90\x80\x80", 4, false}, {"\xf5\x80\x80\x80", 4, false}, {"\xe6\x97\xc0", 3, false},
      {"\xf8\x88\x80\x80\x80", 5, false}, {"A", 0, false},
  };
  for (auto& r : rows)
    EXPECT_EQ(isLegalUtf8(reinterpret_cast<const uint8_t*>(r.seq), r.len), r.legal) << r.len << " " << r.seq;
}

// The ANSI code page is UTF-8: bytes that are not become U+FFFD.
TEST(TextConvert, AnsiCodePage) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xff
  // escape.
  char* u = ansiToUtf8("a\xff" "b");
  EXPECT_STREQ(u, "a\xef\xbf\xbd" "b");
  std::free(u);
  // Bad input is handled differently in this direction: the text is cut before the illegal
  // sequence, with no replacement character.
  char* a = utf8ToAnsi("x\xc3\x28y");
  EXPECT_STREQ(a, "x");
  std::free(a);
}
