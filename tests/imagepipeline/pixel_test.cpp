/*
 * Checks the small value types of the imaging core, from integer codes up to pixels and lookup
 * tables. The first tests take raw codes through the data type and colour space helpers and
 * through the maps between engine and image codes, with codes that name nothing among them. The
 * later ones build upwards: a sample holds one typed value, a pixel builds its samples from a
 * colour space, a band count and a data type, and a lookup table takes its layout from a pixel.
 * Most tests walk a table of cases that holds the expected results. No state is shared between
 * tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "imagepipeline/core/CVICodeMaps.h"
#include "imagepipeline/core/CVIDataType.h"
#include "imagepipeline/core/CVIPixel.h"

using namespace Corvane;

namespace {
// The cast checks nothing, so a test can pass codes that are no known colour space, such as
// 0x0501, and see how the library answers them.
CVIColorSpace cs(uint32_t code) { return static_cast<CVIColorSpace>(code); }
CVIDataType dt(int32_t code) { return static_cast<CVIDataType>(code); }
}  // namespace

TEST(DataType, ByteSizes) {
  // The index is the type code: code 3 takes two bytes, code 12 takes sixteen, and code 0 is a
  // code without a size.
  const uint8_t sizes[] = {0, 1, 1, 2, 2, 4, 4, 4, 8, 8, 8, 8, 16};
  for (int32_t c = 0; c <= 12; ++c) EXPECT_EQ(dataTypeByteSize(dt(c)), sizes[c]) << c;
  // Codes next to the range on both sides and the extremes of int32_t give 0, so a size of 0 marks
  // a type whose samples cannot be laid out.
  for (int32_t c : {-1, 13, 100, INT32_MIN, INT32_MAX}) EXPECT_EQ(dataTypeByteSize(dt(c)), 0) << c;
}

TEST(ColorSpace, SampleCountsAndAlpha) {
  // The low 16 bits are the base colour space, and 0x10000 and 0x20000 are alpha flags above it.
  // One flag or both add a single sample: 769 has three, and 769 | 0x30000 has four, not five.
  // 65281 fixes no count, so it gives 0 with or without alpha.
  struct { uint32_t code; uint8_t samples; uint32_t base; } cases[] = {
      {257, 1, 257},          {769, 3, 769},          {771, 3, 771},         {1025, 4, 1025},
      {1026, 4, 1026},        {1027, 4, 1027},        {65281, 0, 65281},     {769 | 0x10000, 4, 769},
      {769 | 0x30000, 4, 769}, {257 | 0x20000, 2, 257}, {65281 | 0x10000, 0, 65281}, {0, 0, 0},
  };
  for (auto& c : cases) {
    EXPECT_EQ(colorSpaceNumSamples(cs(c.code)), c.samples) << c.code;
    EXPECT_EQ(colorSpaceCode(colorSpaceWithoutAlpha(cs(c.code))), c.base) << c.code;
    // A code has alpha exactly when removing the flags changes it, so the base column serves for
    // this check as well.
    EXPECT_EQ(colorSpaceHasAlpha(cs(c.code)), c.code != c.base) << c.code;
  }
  // 0x10301 is 769 with the 0x10000 flag: adding alpha sets the lower of the two flags and leaves
  // the other clear.
  EXPECT_EQ(colorSpaceWithAlpha(CVIColorSpace::RGB), cs(0x10301));
}

TEST(DataType, NeedsByteSwap) {
  // A one-byte sample has no byte order, so even orders outside the known range, such as -1 and
  // 1000, must not ask for a swap.
  for (int32_t order : {0, 1, 2, 3, -1, 1000}) {
    EXPECT_FALSE(needsByteSwap(CVIDataType::Uint8, order));
    EXPECT_FALSE(needsByteSwap(CVIDataType::Sint8, order));
  }
  for (int32_t t = 3; t <= 12; ++t) {
    // For wider samples orders 1 and 2 mean the bytes are used as they are, while 3 and 0 call for
    // a swap.
    EXPECT_FALSE(needsByteSwap(dt(t), 1));
    EXPECT_FALSE(needsByteSwap(dt(t), 2));
    EXPECT_TRUE(needsByteSwap(dt(t), 3));
    EXPECT_TRUE(needsByteSwap(dt(t), 0));
  }
}

// Every value of every scheme both ways, and every other code refused.
TEST(CodeMaps, ComponentColorSpaces) {
  struct { int32_t engine; uint32_t image; } pairs[] = {
      {0, 769}, {2, 1026}, {3, 257}, {4, 1025}, {10, 771}, {11, 1027}, {3000, 65281},
  };
  // -1 is accepted as an engine code but has no image colour space, so it is missing from the
  // pairs and has to be entered here for the sweep below to expect success.
  std::set<int32_t> known = {-1};
  for (auto& p : pairs) {
    known.insert(p.engine);
    CVvColorSpace e{};
    ASSERT_TRUE(engineColorSpaceFromCode(p.engine, e));
    EXPECT_EQ(engineColorSpaceCode(e), p.engine);
    EXPECT_EQ(colorSpaceCode(toImageColorSpace(e)), p.image);
    EXPECT_EQ(toEngineColorSpace(cs(p.image)), e);
    // An alpha flag has no component code.
    EXPECT_EQ(toEngineColorSpace(colorSpaceWithAlpha(cs(p.image))), CVvColorSpace::Unknown);
  }
  EXPECT_EQ(toImageColorSpace(CVvColorSpace::Unknown), CVIColorSpace::Invalid);
  // 770 is a valid image colour space with no engine counterpart, and 0x10000 is an alpha flag
  // without a base. The others lie next to valid codes.
  for (uint32_t image : {0u, 770u, 258u, 0x10000u, 65280u})
    EXPECT_EQ(toEngineColorSpace(cs(image)), CVvColorSpace::Unknown) << image;
  // The sweep runs below -1 and beyond 3000, the lowest and highest accepted codes, so it covers
  // both ends as well as the gaps between.
  for (int32_t code = -100; code <= 4000; ++code) {
    CVvColorSpace e = CVvColorSpace::RGB;
    EXPECT_EQ(engineColorSpaceFromCode(code, e), known.count(code) == 1) << code;
    if (!known.count(code)) {
      EXPECT_EQ(e, CVvColorSpace::RGB) << "unchanged on refusal";
      // Casting a refused code straight to the enum goes round engineColorSpaceFromCode, so the
      // conversion has to answer Invalid by itself.
      EXPECT_EQ(toImageColorSpace(static_cast<CVvColorSpace>(code)), CVIColorSpace::Invalid) << code;
    }
  }
}

TEST(CodeMaps, ComponentDataTypes) {
  // The two numberings do not run in step: engine code 10 is image code 7, a four-byte type, while
  // the first four differ by one.
  struct { int32_t engine; int32_t image; int32_t bytes; } pairs[] = {
      {0, 1, 1}, {1, 2, 1}, {2, 3, 2}, {3, 4, 2}, {10, 7, 4},
  };
  std::set<int32_t> knownEngine, knownImage;
  for (auto& p : pairs) {
    knownEngine.insert(p.engine);
    knownImage.insert(p.image);
    CVvDataType e{};
    ASSERT_TRUE(engineDataTypeFromCode(p.engine, e));
    EXPECT_EQ(engineDataTypeCode(e), p.engine);
    EXPECT_EQ(getSampleSize(e), p.bytes);
    EXPECT_EQ(dataTypeCode(toImageDataType(e)), p.image);
    // Unlike the way out, the way back reports success separately from its result, because many
    // image types have no engine type: image code 8 is valid but is refused here.
    CVvDataType back{};
    ASSERT_TRUE(toEngineDataType(dt(p.image), back));
    EXPECT_EQ(back, e);
  }
  for (int32_t code = -100; code <= 100; ++code) {
    CVvDataType e = CVvDataType::Sint8;
    EXPECT_EQ(engineDataTypeFromCode(code, e), knownEngine.count(code) == 1) << code;
    if (!knownEngine.count(code)) {
      EXPECT_EQ(e, CVvDataType::Sint8);
      EXPECT_EQ(getSampleSize(static_cast<CVvDataType>(code)), 0) << code;
      EXPECT_EQ(toImageDataType(static_cast<CVvDataType>(code)), CVIDataType::Invalid) << code;
    }
    // The image code is tried in the same pass with an output of its own, since a number can be
    // known in one scheme and not in the other: 10 is an engine code only, 7 an image code only.
    CVvDataType out = CVvDataType::Sint8;
    EXPECT_EQ(toEngineDataType(dt(code), out), knownImage.count(code) == 1) << code;
    if (!knownImage.count(code)) {
      EXPECT_EQ(out, CVvDataType::Sint8);
    }
  }
}

TEST(CodeMaps, ImagingCodesFromIntegers) {
  for (int32_t code = -50; code <= 50; ++code) {
    CVIDataType t = CVIDataType::Float64;
    bool ok = dataTypeFromCode(code, t);
    // Code 0 is accepted although its size is 0; being a known code does not mean that samples of
    // the type can be stored.
    EXPECT_EQ(ok, code >= 0 && code <= 12) << code;
    EXPECT_EQ(t, ok ? dt(code) : CVIDataType::Float64);
  }
  const std::set<uint32_t> bases = {257, 769, 770, 771, 1025, 1026, 1027, 65281};
  for (uint32_t flags : {0u, 0x10000u, 0x20000u, 0x30000u}) {
    for (uint32_t base = 0; base <= 0xFFFF; ++base) {
      uint32_t code = base | flags;
      CVIColorSpace out = CVIColorSpace::YIQ;
      // Zero is valid only as a whole code. A flag over a zero base, such as 0x10000, is refused,
      // while every listed base is accepted with each combination of flags.
      bool expected = bases.count(base) == 1 || code == 0;
      // ASSERT stops at the first wrong code; the two loops try 262144 codes and could otherwise
      // report as many failures.
      ASSERT_EQ(colorSpaceFromCode(code, out), expected) << code;
      EXPECT_EQ(out, expected ? cs(code) : CVIColorSpace::YIQ);
    }
  }
  CVIColorSpace out;
  // Bits above the two alpha flags are refused rather than masked off: without its top bit
  // 0x80000301 would be 769, a valid code.
  EXPECT_FALSE(colorSpaceFromCode(769 | 0x40000, out));
  EXPECT_FALSE(colorSpaceFromCode(0x80000301u, out));
}

TEST(Sample, ConstructionAndWidthLimitedSetters) {
  // This default matters beyond this test: a pixel leaves it in place for samples that its colour
  // space does not describe.
  CVISample d;
  EXPECT_EQ(d.getDataType(), CVIDataType::Uint8);
  EXPECT_EQ(d.getColor(), CVISampleColor::None);
  EXPECT_EQ(d.getBytesPerSample(), 1);
  EXPECT_EQ(d.getBitsPerSample(), 8);
  EXPECT_EQ(d.getValueUint64(), 0u);

  const uint16_t v = 0xBEEF;
  CVISample s(CVISampleColor::Red, CVIDataType::Uint16, &v);
  EXPECT_EQ(s.getBytesPerSample(), 2);
  EXPECT_EQ(s.getBitsPerSample(), 16);
  EXPECT_EQ(s.getValueUint64(), 0xBEEFu) << "only two bytes copied, rest zero";
  // The low word comes first, so the sample now holds 0x5566778811223344. The narrower setters
  // that follow replace the low one or two bytes and keep the rest.
  s.setValueUint64(0x11223344, 0x55667788);
  s.setValueUint8(0xAA);
  EXPECT_EQ(s.getValueUint64(), 0x55667788112233AAull);
  s.setValueUint16(0xBBCC);
  EXPECT_EQ(s.getValueUint64(), 0x556677881122BBCCull);
  s.setValueBytes(&v);  // a uint16 sample copies two bytes
  EXPECT_EQ(s.getValueUint64(), 0x556677881122BEEFull);
  // Precision is kept apart from the data type, so a copy has to carry the 12 over instead of
  // working out 16 from the type again.
  s.setPrecision(12);
  EXPECT_EQ(s.getBitsPerSample(), 12);
  CVISample c(s);
  EXPECT_EQ(c.getValueUint64(), s.getValueUint64());
  EXPECT_EQ(c.getBitsPerSample(), 12);
  EXPECT_EQ(c.getColor(), CVISampleColor::Red);
}

TEST(Sample, MinMaxPerType) {
  CVISample f(CVISampleColor::None, CVIDataType::Float32, nullptr);
  f.setToMin();
  // For floating-point types the minimum is the smallest positive normal value, so zero and
  // negative values lie below it.
  EXPECT_EQ(f.getValueFloat32(), FLT_MIN);
  EXPECT_FLOAT_EQ(f.getValueFloat32(), 1.17549435e-38f);
  f.setToMax();
  EXPECT_FLOAT_EQ(f.getValueFloat32(), 3.40282347e38f);

  // The limits are given as 64-bit patterns. Signed minimums are not sign-extended: -128 in type 2
  // reads back as 0x80 with the upper bytes zero.
  struct { int32_t type; uint64_t min; uint64_t max; } cases[] = {
      {1, 0, 0xFF},
      {2, 0x80, 0x7F},
      {3, 0, 0xFFFF},
      {4, 0x8000, 0x7FFF},
      {5, 0, 0xFFFFFFFFu},
      {6, 0x80000000u, 0x7FFFFFFFu},
      {9, 0, ~0ull},
      {10, 0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull},
  };
  for (auto& c : cases) {
    CVISample s(CVISampleColor::None, dt(c.type), nullptr);
    s.setToMin();
    EXPECT_EQ(s.getValueUint64(), c.min) << c.type;
    s.setToMax();
    EXPECT_EQ(s.getValueUint64(), c.max) << c.type;
  }
  CVISample d(CVISampleColor::None, CVIDataType::Float64, nullptr);
  d.setToMin();
  EXPECT_EQ(d.getValueFloat64(), DBL_MIN);
  d.setToMax();
  EXPECT_EQ(d.getValueFloat64(), DBL_MAX);
  // These types have no limits to set, so both calls leave the value alone: low word 5 and high
  // word 6 read back as 0x600000005.
  for (int32_t t : {0, 11, 12}) {
    CVISample o(CVISampleColor::None, dt(t), nullptr);
    o.setValueUint64(5, 6);
    o.setToMin();
    o.setToMax();
    EXPECT_EQ(o.getValueUint64(), 0x600000005ull) << t;
  }
}

TEST(Sample, LesserAndGreaterCompareByType) {
  auto make = [](CVIDataType t, uint64_t bits) {
    CVISample s(CVISampleColor::None, t, &bits);
    return s;
  };
  // Sets all eight bytes whatever the type, while make goes through the constructor, which copies
  // only as many bytes as the type has. The check of bits above a type's width depends on this.
  auto mk64 = [](CVIDataType t, uint64_t bits) {
    CVISample s(CVISampleColor::None, t, nullptr);
    s.setValueUint64((uint32_t)bits, (uint32_t)(bits >> 32));
    return s;
  };
  // bLess says whether b is the smaller value when the bits are read as the row's type. Some rows
  // turn on the sign: 40000 is -25536 as type 4, so it is less than 30000. The type 9 row turns on
  // the high word, since comparing low words alone would put 0x100000000 below 0xFFFFFFFF.
  struct { int32_t type; uint64_t a, b; bool bLess; } cases[] = {
      {1, 200, 100, true},
      {2, 100, 200, true},  // 200 is -56 as sint8
      {3, 40000, 30000, true},
      {4, 30000, 40000, true},
      {5, 0x80000000u, 1, true},
      {6, 1, 0x80000000u, true},
      {9, 0x100000000ull, 0xFFFFFFFFull, true},
      {10, 0, 0xFFFFFFFFFFFFFFFFull, true},  // -1
      {10, 0x100000000ull, 0x0FFFFFFFFull, true},
      {1, 7, 7, false},
  };
  for (auto& c : cases) {
    CVISample a = mk64(dt(c.type), c.a), b = mk64(dt(c.type), c.b);
    // Each direction starts from the value that should lose, so a call that does nothing fails
    // whenever the two differ. For the equal pair both answers are 7.
    CVISample lo = a;
    lo.setToLesser(b);
    EXPECT_EQ(lo.getValueUint64(), c.bLess ? c.b : c.a) << c.type << " " << c.a;
    CVISample hi = b;
    hi.setToGreater(a);
    EXPECT_EQ(hi.getValueUint64(), c.bLess ? c.a : c.b) << c.type << " " << c.a;
  }
  float one = 1.0f, minusTwo = -2.0f, nan = std::numeric_limits<float>::quiet_NaN();
  uint32_t bits;
  std::memcpy(&bits, &minusTwo, 4);
  CVISample f = make(CVIDataType::Float32, 0);
  f.setValueFloat32(one);
  CVISample g = make(CVIDataType::Float32, bits);
  f.setToLesser(g);
  EXPECT_EQ(f.getValueFloat32(), -2.0f);
  CVISample n(CVISampleColor::None, CVIDataType::Float32, &nan);
  f.setToLesser(n);
  f.setToGreater(n);
  EXPECT_EQ(f.getValueFloat32(), -2.0f) << "NaN copies nothing";
  // Comparing with NaN is false whichever side it is on, so a running maximum that starts as NaN
  // stays NaN.
  n.setToGreater(f);
  EXPECT_TRUE(std::isnan(n.getValueFloat32()));
  // A whole 8-byte value is taken, even beyond the type's width.
  CVISample u = mk64(CVIDataType::Uint8, 0xAB00000000000005ull), w = mk64(CVIDataType::Uint8, 9);
  // As uint8 the two are 5 and 9, so u counts as the lesser although its full 64 bits are far
  // larger.
  w.setToLesser(u);
  EXPECT_EQ(w.getValueUint64(), 0xAB00000000000005ull);
  // Types without an ordering copy nothing, so x keeps 5 even though 1 is offered.
  for (int32_t t : {0, 11, 12}) {
    CVISample x = mk64(dt(t), 5), y = mk64(dt(t), 1);
    x.setToLesser(y);
    EXPECT_EQ(x.getValueUint64(), 5u) << t;
  }
}

TEST(Pixel, SamplesBuiltFromColorSpace) {
  using C = CVISampleColor;
  // Each row gives a colour space code, a band count, a data type code and the colours expected in
  // order. Alpha follows the last colour sample, except for 65281, where the count is open and the
  // flag names no sample.
  struct Case {
    uint32_t cs;
    uint16_t n;
    int32_t type;
    std::vector<C> colors;
  } cases[] = {
      {769 | 0x10000, 4, 3, {C::Red, C::Green, C::Blue, C::Alpha}},
      {1025, 4, 3, {C::None, C::None, C::None, C::None}},
      {65281, 7, 7, std::vector<C>(7, C::None)},
      {65281 | 0x10000, 7, 7, std::vector<C>(7, C::None)},
      {257, 1, 1, {C::Gray}},
      {257 | 0x30000, 2, 4, {C::Gray, C::Alpha}},
      {1026, 4, 1, {C::Cyan, C::Magenta, C::Yellow, C::Black}},
      {1026 | 0x10000, 5, 1, {C::Cyan, C::Magenta, C::Yellow, C::Black, C::Alpha}},
      {771, 3, 2, {C::None, C::None, C::None}},
      {1027 | 0x10000, 5, 1, {C::None, C::None, C::None, C::None, C::Alpha}},
      // More samples than the colour space names keep the default sample.
      {769, 5, 3, {C::Red, C::Green, C::Blue, C::None, C::None}},
  };
  for (auto& c : cases) {
    CVIPixel p(cs(c.cs), c.n, dt(c.type));
    ASSERT_EQ(p.getNumBands(), c.n);
    EXPECT_EQ(p.getColorSpace(), cs(c.cs));
    for (uint16_t i = 0; i < c.n; ++i) {
      const CVISample& s = p.getSample(i);
      EXPECT_EQ(s.getColor(), c.colors[i]) << c.cs << " sample " << i;
      // The pixel's type reaches the samples that the colour space accounts for. Multispectral has
      // to be asked for separately because its count is 0 although all its samples are typed. With
      // RGB and five bands of type 3, samples 0 to 2 are uint16 and samples 3 and 4 stay uint8.
      bool named = i < colorSpaceNumSamples(cs(c.cs)) || colorSpaceWithoutAlpha(cs(c.cs)) == CVIColorSpace::Multispectral;
      CVIDataType want = named ? dt(c.type) : CVIDataType::Uint8;
      EXPECT_EQ(s.getDataType(), want) << c.cs << " sample " << i;
      EXPECT_EQ(s.getBytesPerSample(), dataTypeByteSize(want));
      EXPECT_EQ(s.getBitsPerSample(), 8 * dataTypeByteSize(want));
      EXPECT_EQ(s.getValueUint64(), 0u);
    }
  }
  // An unknown colour space leaves default samples.
  CVIPixel u(cs(0x0501), 5, CVIDataType::Uint16);
  EXPECT_EQ(u.getSample(4).getDataType(), CVIDataType::Uint8);
}

// Counts come from file headers: a count below what the colour space implies
// is refused instead of writing colour samples past the array.
TEST(Pixel, RefusesTooFewSamples) {
  // The two counts are neighbours, so the limit is pinned from both sides. 65281 needs at least
  // one sample although colorSpaceNumSamples gives 0 for it.
  struct { uint32_t cs; uint16_t tooFew; uint16_t enough; } cases[] = {
      {257, 0, 1},          {257 | 0x10000, 1, 2}, {769, 2, 3},  {769 | 0x10000, 3, 4}, {769 | 0x30000, 3, 4},
      {771, 2, 3},          {1025, 3, 4},          {1026, 3, 4}, {1026 | 0x10000, 4, 5}, {1027, 3, 4},
      {65281, 0, 1},        {65281 | 0x10000, 0, 1},
  };
  CVISample given[8];
  for (auto& c : cases) {
    EXPECT_EQ(CVIPixel::checkSampleCount(cs(c.cs), c.tooFew), CV_IMG_BAND_COUNT_MISMATCH) << c.cs;
    EXPECT_EQ(CVIPixel::checkSampleCount(cs(c.cs), c.enough), CV_OK) << c.cs;
    // Both ways of construction must refuse: samples made from the colour space and samples copied
    // from the caller. The array of eight is longer than the largest count used, 5.
    for (const CVISample* samples : {(const CVISample*)nullptr, (const CVISample*)given}) {
      // Written out instead of EXPECT_THROW because the status inside the exception is checked
      // too.
      try {
        CVIPixel p(cs(c.cs), c.tooFew, CVIDataType::Uint8, samples);
        ADD_FAILURE() << "accepted " << c.tooFew << " samples for " << c.cs;
      } catch (const CVUtilException& e) {
        EXPECT_EQ(e.getStatus(), CV_IMG_BAND_COUNT_MISMATCH);
      }
      EXPECT_NO_THROW(CVIPixel(cs(c.cs), c.enough, CVIDataType::Uint8, samples));
    }
  }
  // Colour spaces that imply no count accept any, even none.
  EXPECT_NO_THROW(CVIPixel(cs(0), 0, CVIDataType::Uint8));
  // Band indices beyond the array are refused, not read.
  CVIPixel p(CVIColorSpace::RGB, 3, CVIDataType::Uint8);
  // Only getSample throws here. The address comes back null, and a value set beyond the array is
  // dropped, so reading it gives 0.
  EXPECT_THROW(p.getSample(3), CVUtilException);
  EXPECT_EQ(p.getSampleValueAddr(3), nullptr);
  p.setSampleValueUint8(3, 9);
  EXPECT_EQ(p.getSampleValueUint8(3), 0);
}

TEST(Pixel, TypesSizesAndCompatibility) {
  CVISample mixed[3] = {CVISample(CVISampleColor::Red, CVIDataType::Uint8, nullptr),
                        CVISample(CVISampleColor::Green, CVIDataType::Uint16, nullptr),
                        CVISample(CVISampleColor::Blue, CVIDataType::Float64, nullptr)};
  // The pixel is given Invalid as its type because its samples differ. Sizes then come from the
  // samples: 1 + 2 + 8 = 11 bytes in all and 8 for the widest.
  CVIPixel m(CVIColorSpace::RGB, 3, CVIDataType::Invalid, mixed);
  EXPECT_EQ(m.getDataType(), CVIDataType::Invalid);
  EXPECT_EQ(m.getNumBytes(), 11);
  EXPECT_EQ(m.getMaxBytesPerSample(), 8);

  CVIPixel rgb8(CVIColorSpace::RGB, 3, CVIDataType::Uint8);
  EXPECT_EQ(rgb8.getDataType(), CVIDataType::Uint8);
  EXPECT_EQ(rgb8.getNumBytes(), 3);
  // Where several things differ, the rows fix which is reported: the data type before the colour
  // space, and the colour space before the band count. One gray uint16 band differs from rgb8 in
  // all three and gives the type mismatch.
  struct { const CVIPixel* a; CVIPixel b; CV_STATUS want; } cases[] = {
      {&m, rgb8, CV_IMG_DATA_TYPE_MISMATCH},
      {&rgb8, CVIPixel(CVIColorSpace::RGB, 3, CVIDataType::Uint8), CV_OK},
      {&rgb8, CVIPixel(CVIColorSpace::RGB, 3, CVIDataType::Sint8), CV_IMG_DATA_TYPE_MISMATCH},
      {&rgb8, CVIPixel(CVIColorSpace::Grayscale, 3, CVIDataType::Uint8), CV_IMG_COLOR_SPACE_MISMATCH},
      {&rgb8, CVIPixel(CVIColorSpace::RGB, 4, CVIDataType::Uint8), CV_IMG_BAND_COUNT_MISMATCH},
      {&rgb8, CVIPixel(CVIColorSpace::Grayscale, 1, CVIDataType::Uint16), CV_IMG_DATA_TYPE_MISMATCH},
      {&rgb8, CVIPixel(CVIColorSpace::Grayscale, 1, CVIDataType::Uint8), CV_IMG_COLOR_SPACE_MISMATCH},
  };
  for (auto& c : cases) EXPECT_EQ(c.a->checkCompatible(c.b), c.want);
  EXPECT_EQ(CVIPixel(cs(0), 0, CVIDataType::Uint8).getMaxBytesPerSample(), 0);
}

TEST(Pixel, ValuesCopyAndAssign) {
  CVIPixel p(CVIColorSpace::RGB, 3, CVIDataType::Uint16);
  const uint16_t vals[3] = {1, 2, 60000};
  p.setSampleValuesUint16(vals);
  EXPECT_EQ(p.getSampleValueUint16(2), 60000);
  // The same 16 bits read as signed: 60000 - 65536 = -5536.
  EXPECT_EQ(p.getSampleValueSint16(2), (int16_t)-5536);
  p.setSampleValueUint16(0, 7);
  CVIPixel q(p);
  EXPECT_EQ(q.getSampleValueUint16(0), 7);
  q.setAllSamplesUint16(9);
  EXPECT_EQ(p.getSampleValueUint16(0), 7) << "copies own their samples";
  CVIPixel g(CVIColorSpace::Grayscale, 1, CVIDataType::Float32);
  g.setToMax();
  EXPECT_FLOAT_EQ(g.getSampleValueFloat32(0), FLT_MAX);
  // Assignment replaces the shape as well as the values: g goes from one float band to three
  // uint16 bands.
  g = q;
  EXPECT_EQ(g.getNumBands(), 3);
  EXPECT_EQ(g.getColorSpace(), CVIColorSpace::RGB);
  EXPECT_EQ(g.getSampleValueUint16(1), 9);
  // Assigning a pixel to itself must keep its samples; releasing the old ones before copying would
  // lose them.
  g = g;
  EXPECT_EQ(g.getSampleValueUint16(1), 9);
  CVIPixel b(CVIColorSpace::RGB, 3, CVIDataType::Uint8);
  const uint8_t bytes[3] = {10, 20, 30};
  b.setSampleValuesUint8(bytes);
  EXPECT_EQ(b.getSampleValueUint8(1), 20);
  // Filled with 5 first, so that the 0 read below can only come from setToMin.
  b.setAllSamplesUint8(5);
  b.setToMin();
  EXPECT_EQ(b.getSampleValueUint8(2), 0);
}

TEST(PixelLookupTable, LayoutAndCopies) {
  CVIPixel rgb(CVIColorSpace::RGB, 3, CVIDataType::Uint8);
  // The pixel serves as a template for one entry: 256 entries of 3 one-byte samples make 768
  // bytes, all zero at first.
  CVIPixelLookupTable t(rgb, 256);
  EXPECT_EQ(t.getNumEntries(), 256u);
  EXPECT_EQ(t.getTableBytes(), 768u);
  const uint8_t* z = static_cast<const uint8_t*>(t.getTable());
  for (size_t i = 0; i < 768; ++i) ASSERT_EQ(z[i], 0);
  std::vector<uint8_t> data(768);
  // One band's entries lie together, so entry e of band b is at b x 256 + e: green for entry 0 is
  // byte 256 and holds 255.
  for (size_t e = 0; e < 256; ++e) {
    data[e] = (uint8_t)e;              // red entries first
    data[256 + e] = (uint8_t)(255 - e);  // then green
    data[512 + e] = 7;                 // then blue
  }
  t.setTable(data.data());
  // A null pointer changes nothing, so the comparison below still finds the data set just before.
  t.setTable(nullptr);
  EXPECT_EQ(std::memcmp(t.getTable(), data.data(), 768), 0);
  CVIPixelLookupTable c(t);
  EXPECT_EQ(std::memcmp(c.getTable(), data.data(), 768), 0);
  EXPECT_NE(c.getTable(), t.getTable());
  EXPECT_EQ(c.getNumBands(), 3);

  // Ten two-byte entries take 20 bytes. The assignment below has to grow that to 768 and take over
  // the entry count and sample layout of the source.
  CVIPixelLookupTable u16(CVIPixel(CVIColorSpace::Grayscale, 1, CVIDataType::Uint16), 10);
  EXPECT_EQ(u16.getTableBytes(), 20u);
  u16 = c;
  EXPECT_EQ(u16.getTableBytes(), 768u);
  EXPECT_EQ(std::memcmp(u16.getTable(), data.data(), 768), 0);
}
