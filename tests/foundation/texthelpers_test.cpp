// Casing, widening, UTF-32, the base64 variant, wide numbers and the decimal
// width, against the vectors the callers depend on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/io/CVTextHelpers.h"

using namespace Corvane;

namespace {

// Runs the text helpers on fixed inputs and checks the status, the output and, for several
// converters, how far the source was read. The UTF converters take source and target cursors by
// address and move them as they go. The two helpers below set up those cursors, call a converter
// and turn the final positions into a result that can be compared. The tests share no state, so
// each can run alone.
struct Utf32Result {
  int32_t status;
  std::vector<uint32_t> out;  // what was written
  // Source units the cursor has moved past. After a stop it is the index of the unit that was not
  // converted.
  size_t consumed;
};

Utf32Result fromUtf8(const std::vector<uint8_t>& in, size_t room, int32_t mode) {
  // The vector holds one element more than the end pointer allows, so its data is a real address
  // even with no room.
  std::vector<uint32_t> out(room + 1, 0xDEADu);
  const uint8_t* s = in.data();
  uint32_t* t = out.data();
  int32_t r = convertUtf8ToUtf32(&s, in.data() + in.size(), &t, out.data() + room, mode);
  // Output is cut at the final target cursor, so whatever was written before an early stop is kept
  // and can be checked.
  return {r, std::vector<uint32_t>(out.data(), t), (size_t)(s - in.data())};
}

// Unit comes first because callers must name it, as in fromUtf32<uint16_t>, while F is deduced
// from the lambda.
template <class Unit, class F>
std::pair<int32_t, std::vector<Unit>> fromUtf32(F convert, const std::vector<uint32_t>& in, size_t room, int32_t mode,
                                                size_t* consumed = nullptr) {
  std::vector<Unit> out(room + 1, (Unit)0x5A);
  const uint32_t* s = in.data();
  Unit* t = out.data();
  int32_t r = convert(&s, in.data() + in.size(), &t, out.data() + room, mode);
  if (consumed) *consumed = (size_t)(s - in.data());
  return {r, std::vector<Unit>(out.data(), t)};
}

}  // namespace

TEST(TextHelpers, CasingWideningAndNarrowing) {
  EXPECT_EQ(toLowerString("MIXED Case 9"), "mixed case 9");
  EXPECT_EQ(toUpperString("mixed Case \xc3\xa9"), "MIXED CASE \xc3\xa9");  // only ASCII letters change
  EXPECT_EQ(toLowerString(nullptr), "");
  EXPECT_EQ(toUpperString(nullptr), "");
  EXPECT_EQ(toLowerWString(u"HTTP://Host"), u"http://host");
  EXPECT_EQ(toUpperWString(u"oracle"), u"ORACLE");
  EXPECT_EQ(toLowerWString(nullptr), u"");

  // Widening extends the sign: 0xE9 as a signed char is -23, which becomes 0xFFE9 and not 0x00E9.
  EXPECT_EQ(widenBytes("A\xe9"), std::u16string({u'A', (char16_t)0xFFE9}));
  EXPECT_EQ(widenBytes(std::string("x")), u"x");
  // The cast selects the pointer form, since widenBytes accepts a std::string as well.
  EXPECT_EQ(widenBytes(static_cast<const char*>(nullptr)), u"");
  // Narrowing keeps the low byte of each unit, so 0x20AC becomes 0xAC.
  EXPECT_EQ(narrowUnits(u"\u20ac!"), std::string("\xac!"));
  EXPECT_EQ(narrowUnits(static_cast<const char16_t*>(nullptr)), "");
  std::string s = "old";
  // A null source empties the target instead of leaving the old text in place.
  assignText(s, nullptr);
  EXPECT_EQ(s, "");
  std::u16string w = u"old";
  assignText(w, u"new");
  EXPECT_EQ(w, u"new");

  const char16_t* text = u"a=b";
  EXPECT_EQ(findWideChar(text, u'='), text + 1);
  // Searching for 0 finds the terminator, at index 3 here, and does not return null.
  EXPECT_EQ(findWideChar(text, 0), text + 3);
  EXPECT_EQ(findWideChar(text, u'?'), nullptr);
  EXPECT_EQ(findWideChar(nullptr, u'a'), nullptr);
}

TEST(TextHelpers, OemCodePageRoundTrip) {
  // The two bytes C3 A9 come through both directions unchanged, so the OEM side is expected to
  // hold UTF-8 here.
  char* utf8 = oemToUtf8("caf\xc3\xa9");
  ASSERT_NE(utf8, nullptr);
  EXPECT_STREQ(utf8, "caf\xc3\xa9");
  char* oem = utf8ToOem(utf8);
  ASSERT_NE(oem, nullptr);
  EXPECT_STREQ(oem, "caf\xc3\xa9");
  // The caller owns both results and must release them with free, not delete.
  std::free(utf8);
  std::free(oem);
  EXPECT_EQ(oemToUtf8(nullptr), nullptr);
  EXPECT_EQ(utf8ToOem(nullptr), nullptr);
}

TEST(TextHelpers, Utf32ToUtf16Vectors) {
  auto conv = [](const uint32_t** s, const uint32_t* se, uint16_t** t, uint16_t* te, int32_t m) {
    return convertUtf32ToUtf16(s, se, t, te, m);
  };
  size_t used = 0;
  auto r = fromUtf32<uint16_t>(conv, {0x1F600}, 4, CV_STRICT_CONVERSION);
  EXPECT_EQ(r.first, CV_CONVERSION_OK);
  // 0x1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give 0xD83D and its lower ten,
  // 0x200, give 0xDE00.
  EXPECT_EQ(r.second, (std::vector<uint16_t>{0xD83D, 0xDE00}));
  // One unit of room: nothing of the pair is written.
  r = fromUtf32<uint16_t>(conv, {0x41, 0x1F600}, 2, CV_STRICT_CONVERSION, &used);
  EXPECT_EQ(r.first, CV_TARGET_EXHAUSTED);
  EXPECT_EQ(r.second, (std::vector<uint16_t>{0x41}));
  // The cursor stays on 0x1F600, so a caller can carry on from there with a fresh target.
  EXPECT_EQ(used, 1u);
  // Beyond U+10FFFF: skipped with 3 at the end (strict), U+FFFD (lenient).
  r = fromUtf32<uint16_t>(conv, {0x41, 0x110000, 0x42}, 8, CV_STRICT_CONVERSION);
  EXPECT_EQ(r.first, CV_SOURCE_ILLEGAL);
  EXPECT_EQ(r.second, (std::vector<uint16_t>{0x41, 0x42}));
  r = fromUtf32<uint16_t>(conv, {0x41, 0x110000, 0x42}, 8, CV_LENIENT_CONVERSION);
  EXPECT_EQ(r.first, CV_CONVERSION_OK);
  EXPECT_EQ(r.second, (std::vector<uint16_t>{0x41, 0xFFFD, 0x42}));
  // A surrogate value stops strict mode where it stands.
  r = fromUtf32<uint16_t>(conv, {0x41, 0xD800, 0x42}, 8, CV_STRICT_CONVERSION, &used);
  EXPECT_EQ(r.first, CV_SOURCE_ILLEGAL);
  EXPECT_EQ(r.second, (std::vector<uint16_t>{0x41}));
  // Unlike a value beyond the range, which strict mode steps over, the surrogate is left unread
  // and 0x42 is never reached.
  EXPECT_EQ(used, 1u);
  r = fromUtf32<uint16_t>(conv, {0xDFFF}, 8, CV_LENIENT_CONVERSION);
  EXPECT_EQ(r.second, (std::vector<uint16_t>{0xFFFD}));
}

TEST(TextHelpers, Utf32ToUtf8Vectors) {
  auto conv = [](const uint32_t** s, const uint32_t* se, char** t, char* te, int32_t m) {
    return convertUtf32ToUtf8(s, se, t, te, m);
  };
  // Takes ints and casts them, because values such as 0xC3 do not fit a signed char in a braced
  // list.
  auto bytes = [](std::initializer_list<int> b) {
    std::vector<char> v;
    for (int x : b) v.push_back((char)x);
    return v;
  };
  auto r = fromUtf32<char>(conv, {0x41, 0xE9, 0x20AC, 0x1F600}, 16, CV_STRICT_CONVERSION);
  EXPECT_EQ(r.first, CV_CONVERSION_OK);
  // The four characters take one, two, three and four bytes, ten in all.
  EXPECT_EQ(r.second, bytes({0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}));
  size_t used = 0;
  // 0xE9 takes two of the five bytes and 0x1F600 needs four, so the second character is held back
  // whole.
  r = fromUtf32<char>(conv, {0xE9, 0x1F600}, 5, CV_STRICT_CONVERSION, &used);
  EXPECT_EQ(r.first, CV_TARGET_EXHAUSTED);
  EXPECT_EQ(r.second, bytes({0xC3, 0xA9}));
  EXPECT_EQ(used, 1u);
  // This converter writes U+FFFD and goes on, yet still reports an illegal source in lenient mode,
  // where the UTF-16 one reports success for the same value.
  r = fromUtf32<char>(conv, {0x110000, 0x41}, 8, CV_LENIENT_CONVERSION);
  EXPECT_EQ(r.first, CV_SOURCE_ILLEGAL);
  EXPECT_EQ(r.second, bytes({0xEF, 0xBF, 0xBD, 0x41}));
  r = fromUtf32<char>(conv, {0xDC00}, 8, CV_STRICT_CONVERSION);
  EXPECT_EQ(r.first, CV_SOURCE_ILLEGAL);
  EXPECT_TRUE(r.second.empty());
}

TEST(TextHelpers, Utf8AndUtf16ToUtf32Vectors) {
  auto r = fromUtf8({0xC3, 0xA9}, 4, CV_STRICT_CONVERSION);
  EXPECT_EQ(r.status, CV_CONVERSION_OK);
  EXPECT_EQ(r.out, (std::vector<uint32_t>{0xE9}));
  r = fromUtf8({0x41, 0xC3}, 4, CV_STRICT_CONVERSION);
  EXPECT_EQ(r.status, CV_SOURCE_EXHAUSTED);
  EXPECT_EQ(r.out, (std::vector<uint32_t>{0x41}));
  // The cursor rests on the lead byte 0xC3, so the cut sequence can be joined to the bytes that
  // follow it.
  EXPECT_EQ(r.consumed, 1u);
  for (int32_t mode : {CV_STRICT_CONVERSION, CV_LENIENT_CONVERSION}) {
    r = fromUtf8({0xC0, 0x80}, 4, mode);  // an overlong NUL
    EXPECT_EQ(r.status, CV_SOURCE_ILLEGAL);
    EXPECT_TRUE(r.out.empty());
  }
  // Four bytes fill the single slot, then 0x42 finds no room and stays unread.
  r = fromUtf8({0xF0, 0x9F, 0x98, 0x80, 0x42}, 1, CV_STRICT_CONVERSION);
  EXPECT_EQ(r.status, CV_TARGET_EXHAUSTED);
  EXPECT_EQ(r.out, (std::vector<uint32_t>{0x1F600}));
  EXPECT_EQ(r.consumed, 4u);

  auto from16 = [](std::vector<uint16_t> in, int32_t mode, size_t* consumed) {
    // Eight slots are enough, as a UTF-16 unit yields at most one code point and the inputs here
    // have at most three units.
    std::vector<uint32_t> out(8);
    const uint16_t* s = in.data();
    uint32_t* t = out.data();
    int32_t st = convertUtf16ToUtf32(&s, in.data() + in.size(), &t, out.data() + out.size(), mode);
    out.resize((size_t)(t - out.data()));
    *consumed = (size_t)(s - in.data());
    return std::make_pair(st, out);
  };
  size_t used = 0;
  auto w = from16({0xD83D, 0xDE00, 0x41}, CV_STRICT_CONVERSION, &used);
  EXPECT_EQ(w.first, CV_CONVERSION_OK);
  EXPECT_EQ(w.second, (std::vector<uint32_t>{0x1F600, 0x41}));
  // A high surrogate at the very end counts as unfinished input, not as an illegal one.
  w = from16({0x41, 0xD83D}, CV_STRICT_CONVERSION, &used);
  EXPECT_EQ(w.first, CV_SOURCE_EXHAUSTED);
  EXPECT_EQ(used, 1u);
  w = from16({0xDE00, 0x41}, CV_STRICT_CONVERSION, &used);
  EXPECT_EQ(w.first, CV_SOURCE_ILLEGAL);
  EXPECT_EQ(used, 0u);
  w = from16({0xDE00, 0x41}, CV_LENIENT_CONVERSION, &used);
  EXPECT_EQ(w.second, (std::vector<uint32_t>{0xDE00, 0x41}));  // copied unchanged

  const uint8_t seq[] = {0xE2, 0x82, 0xAC, 0xC3};
  EXPECT_TRUE(isLegalUtf8Sequence(seq, seq + 3));
  // Cut after two of its three bytes, the sequence is not legal; nor is the lone lead byte 0xC3
  // below.
  EXPECT_FALSE(isLegalUtf8Sequence(seq, seq + 2));
  EXPECT_FALSE(isLegalUtf8Sequence(seq + 3, seq + 4));
}

// The allocating forms hold supplementary characters whole.
TEST(TextHelpers, AllocatingUtf32FormsKeepSupplementaryCharacters) {
  // The final 0 ends the text. Its four characters need 12 + 1 bytes in UTF-8 and 6 + 1 units in
  // UTF-16.
  const uint32_t text[] = {0x1F600, 0x1F601, 0x1F602, 0x41, 0};
  char* utf8 = utf32ToUtf8(text);
  ASSERT_NE(utf8, nullptr);
  // The literal is split before A because A is a hex digit and would be taken into the \x82
  // escape.
  EXPECT_STREQ(utf8, "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82" "A");
  char16_t* utf16 = utf32ToUtf16(text);
  ASSERT_NE(utf16, nullptr);
  EXPECT_EQ(std::u16string(utf16), std::u16string(u"\U0001F600\U0001F601\U0001F602A"));
  std::free(utf8);
  std::free(utf16);
  EXPECT_EQ(utf32ToUtf8(nullptr), nullptr);
  EXPECT_EQ(utf32ToUtf16(nullptr), nullptr);
}

TEST(TextHelpers, Base64VariantVectors) {
  // Decoding takes - or + as 62 and . or / as 63, so "-.-." and "+/+/" give the same three bytes.
  // Padding may be =, _ or absent. A single digit carries only six bits and yields no byte.
  struct Row {
    const char* text;
    std::string bytes;
  } rows[] = {
      {"QUJD", "ABC"},   {"QUJD==", "ABC"}, {"QUJD__", "ABC"}, {"QQ__", "A"},   {"QQ", "A"},
      {"QUI", "AB"},     {"QUI_", "AB"},    {"Q", ""},         {"", ""},        {"-.-.", "\xfb\xff\xbf"},
      {"+/+/", "\xfb\xff\xbf"},
      // Anything outside both alphabets ends the text, wherever it stands.
      {"QUJD\xc3\xa9QUJD", "ABC"}, {"QUJD\x80\xff", "ABC"}, {"QU JD", "A"}, {"QQ_=QUJD", "A"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    uint8_t out[16];
    uint32_t n = decodeBase64Variant(r.text, r.text + std::strlen(r.text), out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), r.bytes);
  }

  // Encoding has one form only: it writes - and . for 62 and 63 and pads with _.
  struct Enc {
    std::string bytes;
    const char* text;
  } encs[] = {{"ABC", "QUJD"}, {"A", "QQ__"}, {"AB", "QUI_"}, {"", ""}, {"\xfb\xff\xbf", "-.-."}};
  for (const Enc& e : encs) {
    char out[16];
    const uint8_t* b = reinterpret_cast<const uint8_t*>(e.bytes.data());
    uint32_t n = encodeBase64Variant(b, b + e.bytes.size(), out);
    // The text is built from the returned count, so the check does not rely on a terminator.
    EXPECT_EQ(std::string(out, n), e.text) << e.bytes;
  }
  // Every length and byte value round-trips.
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = (uint8_t)(255 - i);
  // The lengths run 0, 37, 74 and so on up to 222. As 37 leaves 1 when divided by 3, they pass
  // through all three padding cases.
  for (size_t len = 0; len <= all.size(); len += 37) {
    std::vector<char> text(4 * (len / 3 + 1));
    uint32_t n = encodeBase64Variant(all.data(), all.data() + len, text.data());
    // Output is in whole groups of four: 37 bytes make 13 groups, or 52 characters.
    EXPECT_EQ(n, (uint32_t)(4 * ((len + 2) / 3)));
    std::vector<uint8_t> back(len + 3);
    EXPECT_EQ(decodeBase64Variant(text.data(), text.data() + n, back.data()), (uint32_t)len);
    EXPECT_TRUE(std::equal(all.begin(), all.begin() + len, back.begin())) << len;
  }
}

TEST(TextHelpers, NumbersAndComparison) {
  // The expected width is not always the digit count. From a power of ten up to just below 1.1
  // times it, the rows expect one less: 109 gives 2 and 110 gives 3, 1099 gives 3 and 1100 gives
  // 4. A plain digit count would fail these rows.
  const struct {
    uint32_t value, width;
  } widths[] = {{0, 1},  {9, 1},     {10, 1},    {11, 2},    {99, 2},          {100, 2},
                {105, 2}, {109, 2},  {110, 3},   {1050, 3},  {1099, 3},        {1100, 4},
                {1521, 4}, {8080, 4}, {10000, 4}, {65535, 5}, {4294967295u, 10}};
  for (auto& w : widths) EXPECT_EQ(decimalWidth(w.value), w.width) << w.value;

  std::u16string s;
  intToWString(-1521, s);
  EXPECT_EQ(s, u"-1521");
  // The string still holds the previous number, so this also shows that the call replaces the text
  // and does not append.
  intToWString(2147483647, s);
  EXPECT_EQ(s, u"2147483647");
  // Leading spaces are skipped and parsing ends at the first character that is not a digit.
  EXPECT_EQ(wstringToLong(u"  42abc"), 42);
  EXPECT_EQ(wstringToLong(u"-7"), -7);
  // A value too large for 32 bits is held at the maximum and does not wrap.
  EXPECT_EQ(wstringToLong(u"99999999999"), 2147483647);
  EXPECT_EQ(wstringToLong(u"\u0661"), 0);  // only ASCII digits count
  EXPECT_EQ(wstringToLong(u""), 0);
  EXPECT_DOUBLE_EQ(wstringToDouble(u"2.5e3x"), 2500.0);
  EXPECT_DOUBLE_EQ(wstringToDouble(u"-0.125"), -0.125);

  EXPECT_EQ(compareNoCase(std::string("Image/Jpeg"), std::string("image/JPEG")), 0);
  EXPECT_LT(compareNoCase(std::string("abc"), std::string("ABD")), 0);
  // When one text is a prefix of the other apart from case, the longer one sorts after it.
  EXPECT_GT(compareNoCase(std::string("abcd"), std::string("ABC")), 0);
  EXPECT_EQ(compareNoCase(std::u16string(u"Oracle"), std::u16string(u"ORACLE")), 0);
  EXPECT_LT(compareNoCase(std::u16string(u"ab"), std::u16string(u"AC")), 0);
  EXPECT_GT(compareNoCase(std::u16string(u"ab"), std::u16string(u"A")), 0);
}
