/*
 * Checks span lists, the per-row masks made of them, the merge kernels that turn two pixel buffers
 * into such a mask, and the buffer copies and merges driven by the result. The helpers build small
 * buffers and no-data pixels from plain numbers and turn spans back into text, so that an expected
 * mask reads as "[1,2] [4,4]". The kernel tests feed tables of cases through one runner, which
 * asks for whole-pixel masks in modes 0 and 1 and for one mask per band in the later modes. The
 * merge tests then compare destination samples after the copy, including merges cut by a mask that
 * a stub source supplies for a scene.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imagepipeline/core/CVIScene.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/core/CVISpanMask.h"

using namespace Corvane;

namespace {

// Start and end columns of each span. Both ends are inclusive, so {2, 2} is one column wide.
typedef std::vector<std::pair<int32_t, int32_t>> Spans;

// Returns a raw list that the caller has to pass on: the tests either wrap it in a CVISpanListPtr
// or give it straight to setRow. Spans are stored exactly as given, with no sorting, joining or
// clipping, which lets tests pass negative or oversized columns.
CVISpanList* listOf(const Spans& spans) {
  CVISpanList* l = CVISpanList::create((int32_t)spans.size());
  for (size_t i = 0; i < spans.size(); ++i) l->getSpans()[i] = {spans[i].first, spans[i].second};
  return l;
}

// A null list gives "-" and a list without spans gives an empty string, so an expected "-" also
// proves that the row holds no list at all.
std::string text(const CVISpanList* l) {
  if (l == nullptr) return "-";
  std::string s;
  for (const CVISpan& sp : *l) s += (s.empty() ? "" : " ") + std::string("[") + std::to_string(sp.start) + "," +
                                   std::to_string(sp.end) + "]";
  return s;
}

// Leaves the builder's content in place, which is why the tests call reset() before each new
// operation.
std::string built(const CVISpanListBuilder& b) {
  CVISpanListPtr l(b.createList());
  return text(l.get());
}

// Two bands, or four and more, count as multispectral. Buffers and no-data pixels both take their
// space from here, so equal band counts give matching color spaces.
CVIColorSpace spaceFor(uint16_t bands) {
  return bands == 1 ? CVIColorSpace::Grayscale : bands == 3 ? CVIColorSpace::RGB : CVIColorSpace::Multispectral;
}

// A buffer of one row per entry of rows[band], values given as doubles and
// stored in the buffer's type.
std::unique_ptr<CVISceneBuffer> makeBuffer(CVIDataType type, const std::vector<std::vector<double>>& bands,
                                           uint32_t rows = 1) {
  // Every band needs as many values as bands[0], and that number has to be a multiple of rows: 12
  // values in 2 rows give 6 columns.
  const uint16_t n = (uint16_t)bands.size();
  CVIPixel props(spaceFor(n), n, type);
  const uint32_t cols = (uint32_t)bands[0].size() / rows;
  std::unique_ptr<CVISceneBuffer> buf(new CVISceneBuffer(props, cols, rows));
  for (uint16_t b = 0; b < n; ++b) {
    void* p = buf->getWindowBandData(b);
    // One running index crosses row ends, which works because the buffer is its own full window
    // and its rows follow each other without a gap.
    for (size_t i = 0; i < bands[b].size(); ++i) {
      const double v = bands[b][i];
      switch (type) {
        case CVIDataType::Uint8: static_cast<uint8_t*>(p)[i] = (uint8_t)v; break;
        case CVIDataType::Sint8: static_cast<int8_t*>(p)[i] = (int8_t)v; break;
        case CVIDataType::Uint16: static_cast<uint16_t*>(p)[i] = (uint16_t)v; break;
        case CVIDataType::Sint16: static_cast<int16_t*>(p)[i] = (int16_t)v; break;
        case CVIDataType::Float32: static_cast<float*>(p)[i] = (float)v; break;
        case CVIDataType::Float64: static_cast<double*>(p)[i] = v; break;
        default: break;
      }
    }
  }
  return buf;
}

// Float64 is not handled and yields -1 like any other type not listed, so results can be read back
// only for the five types above the default.
double sampleAt(const CVISceneBuffer& buf, uint16_t band, uint32_t i) {
  const void* p = buf.getWindowBandData(band);
  switch (buf.getPixelProps().getSample(band).getDataType()) {
    case CVIDataType::Uint8: return static_cast<const uint8_t*>(p)[i];
    case CVIDataType::Sint8: return static_cast<const int8_t*>(p)[i];
    case CVIDataType::Uint16: return static_cast<const uint16_t*>(p)[i];
    case CVIDataType::Sint16: return static_cast<const int16_t*>(p)[i];
    case CVIDataType::Float32: return static_cast<const float*>(p)[i];
    default: return -1;
  }
}

// Flattens the band row by row. In a buffer 6 columns wide, entry 6 is column 0 of row 1.
std::vector<double> band(const CVISceneBuffer& buf, uint16_t b) {
  std::vector<double> out;
  for (uint32_t i = 0; i < buf.getNumCols() * buf.getNumRows(); ++i) out.push_back(sampleAt(buf, b, i));
  return out;
}

// Signed values go in through the unsigned setter of the same width and keep their bit pattern: -1
// as Sint8 is stored as 255, -32768 as Sint16 as 32768. The step through int is needed because
// converting a negative double directly to an unsigned type is undefined.
CVIPixel noDataPixel(CVIDataType type, const std::vector<double>& values) {
  const uint16_t n = (uint16_t)values.size();
  CVIPixel p(spaceFor(n), n, type);
  for (uint16_t i = 0; i < n; ++i) {
    CVISample& s = p.getSample(i);
    switch (type) {
      case CVIDataType::Uint8:
      case CVIDataType::Sint8: s.setValueUint8((uint8_t)(int)values[i]); break;
      case CVIDataType::Uint16:
      case CVIDataType::Sint16: s.setValueUint16((uint16_t)(int)values[i]); break;
      case CVIDataType::Float32: s.setValueFloat32((float)values[i]); break;
      default: break;
    }
  }
  return p;
}

const char* typeName(CVIDataType t) {
  switch (t) {
    case CVIDataType::Uint8: return "u8";
    case CVIDataType::Sint8: return "s8";
    case CVIDataType::Uint16: return "u16";
    case CVIDataType::Sint16: return "s16";
    case CVIDataType::Float32: return "f32";
    default: return "?";
  }
}

// One row of a mask case: source and destination samples per band.
struct MaskCase {
  CVIDataType type;
  std::vector<std::vector<double>> src, dst;
  std::vector<double> noData;  // empty: none
  // Magnification handed to the kernel. Only the tolerance modes 1 and 5 have expectations that
  // depend on it.
  double mag;
  std::vector<std::string> want;  // per band for modes 2-5, one entry for 0 and 1
};

// Builds one-row buffers for each case and compares the single mask row with the expected text.
// The number of entries in want decides how many masks are built, so a band without an entry goes
// unchecked.
void runMaskTable(int32_t mode, const std::vector<MaskCase>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    const MaskCase& c = cases[i];
    auto src = makeBuffer(c.type, c.src);
    auto dst = makeBuffer(c.type, c.dst);
    std::unique_ptr<CVIPixel> nd;
    // Stays null when the case lists no values, as in the tables for modes 2 and 3, which compare
    // source with destination and need no no-data pixel.
    if (!c.noData.empty()) nd.reset(new CVIPixel(noDataPixel(c.type, c.noData)));
    const bool whole = mode <= 1;
    for (size_t b = 0; b < c.want.size(); ++b) {
      CVISpanMask mask;
      // Band -1 asks for whole pixels. Modes 0 and 1 accept only that, and modes 2 to 5 accept
      // only a real band index.
      const int32_t band = whole ? -1 : (int32_t)b;
      // The destination comes before the source here, the reverse of the order of the fields in
      // MaskCase.
      ASSERT_EQ(buildMergeMask(mode, c.mag, *dst, band, *src, band, nd.get(), mask), CV_OK)
          << "mode " << mode << " case " << i;
      ASSERT_EQ(mask.getRowCount(), 1);
      EXPECT_EQ(text(mask.getRow(0)), c.want[b])
          << "mode " << mode << " case " << i << " (" << typeName(c.type) << ") band " << b;
    }
  }
}

typedef CVIDataType DT;

}  // namespace

// ------------------------------------------------------------------ lists and builder

TEST(SpanList, BuilderUnionIntersectionNormalize) {
  CVISpanListBuilder b;
  CVISpanListPtr a04(listOf({{0, 4}})), a39(listOf({{3, 9}})), a59(listOf({{5, 9}}));
  b.addUnion(a04.get(), a39.get());
  EXPECT_EQ(built(b), "[0,9]");
  b.reset();
  b.addUnion(a04.get(), a59.get());
  EXPECT_EQ(built(b), "[0,4] [5,9]");  // touching spans stay apart
  b.reset();
  CVISpanListPtr x(listOf({{0, 4}, {6, 9}})), y(listOf({{3, 7}}));
  // [3,7] spans the gap between the two spans of x, so it is cut into the part shared with each:
  // [3,4] and [6,7].
  b.addIntersection(x.get(), y.get());
  EXPECT_EQ(built(b), "[3,4] [6,7]");
  b.reset();
  CVISpanListPtr p(listOf({{0, 2}, {10, 12}, {20, 30}})), q(listOf({{1, 11}, {25, 25}, {40, 41}}));
  // A chain of overlaps: [0,2] meets [1,11], which meets [10,12], and all three become [0,12].
  // [25,25] vanishes inside [20,30].
  b.addUnion(p.get(), q.get());
  EXPECT_EQ(built(b), "[0,12] [20,30] [40,41]");
  b.reset();
  b.addIntersection(p.get(), q.get());
  EXPECT_EQ(built(b), "[1,2] [10,11] [25,25]");
  b.reset();
  // A null operand counts as an empty row: the union is the other list, and the intersection below
  // is empty.
  b.addUnion(nullptr, q.get());
  EXPECT_EQ(built(b), "[1,11] [25,25] [40,41]");
  b.reset();
  b.addIntersection(nullptr, q.get());
  EXPECT_EQ(b.createList(), nullptr);  // empty: no list

  b.reset();
  // Covers a partial overlap, two spans with the same start, and a span inside another. [0,5] and
  // [6,8] are adjacent but share no column, so normalize() keeps them apart.
  for (auto s : Spans{{0, 3}, {2, 5}, {6, 6}, {6, 8}, {10, 20}, {11, 12}}) b.append(s.first, s.second);
  b.normalize();
  EXPECT_EQ(built(b), "[0,5] [6,8] [10,20]");

  // findSpan: the first span ending at or after x.
  CVISpanListPtr f(listOf({{2, 4}, {8, 9}}));
  // Column 0 lies before every span and 5 lies in the gap, yet both find the next span. Only a
  // column past the last end, such as 10, gives end().
  EXPECT_EQ(f->findSpan(0), f->begin());
  EXPECT_EQ(f->findSpan(5), f->begin() + 1);
  EXPECT_EQ(f->findSpan(10), f->end());
  EXPECT_EQ(f->getLastSpan()->end, 9);
}

TEST(SpanList, BuilderGrowsInMultiplesOf256) {
  CVISpanListBuilder b;
  EXPECT_EQ(b.getCapacity(), 256);
  // Single columns with a gap after each cannot be joined, so the builder has to hold all 5000
  // spans and grow well past its first 256.
  for (int32_t i = 0; i < 5000; ++i) b.append(2 * i, 2 * i);  // a checkerboard row
  EXPECT_EQ(b.getCount(), 5000);
  EXPECT_EQ(b.getCapacity() % 256, 0);
  EXPECT_GE(b.getCapacity(), 5000);
  CVISpanListPtr l(b.createList());
  ASSERT_EQ(l->getCount(), 5000);
  EXPECT_EQ(l->getSpans()[4999].start, 9998);
}

TEST(SpanMask, RowsIntersectionAndBounds) {
  CVISpanMask m;
  int32_t x0, y0, x1, y1;
  // A mask without rows reports an inverted box, with minimum above maximum, which callers can
  // tell apart from any real area.
  m.getBounds(x0, y0, x1, y1);
  EXPECT_EQ(x0, INT_MAX);
  EXPECT_EQ(y0, INT_MAX);
  EXPECT_EQ(x1, INT_MIN);
  EXPECT_EQ(y1, INT_MIN);

  ASSERT_EQ(m.setRowCount(4), CV_OK);
  m.setRow(1, listOf({{3, 5}, {9, 12}}));
  m.setRow(2, listOf({}));  // an empty list leaves the row empty
  m.setRow(3, listOf({{1, 2}}));
  EXPECT_EQ(m.getRow(2), nullptr);
  EXPECT_EQ(m.setRow(4, listOf({{0, 0}})), CV_IMG_INVALID_ARGUMENT);
  EXPECT_EQ(m.getRow(-1), nullptr);
  // The box takes the smallest start, 1 from row 3, and the largest end, 12 from row 1. Empty rows
  // add nothing, so y0 is 1 although the mask begins at row 0, and y1 is the last filled row, not
  // one past it.
  m.getBounds(x0, y0, x1, y1);
  EXPECT_EQ(x0, 1);
  EXPECT_EQ(y0, 1);
  EXPECT_EQ(x1, 12);
  EXPECT_EQ(y1, 3);

  CVISpanMask other;
  ASSERT_EQ(other.setRowCount(2), CV_OK);
  other.setRow(0, listOf({{0, 100}}));
  other.setRow(1, listOf({{4, 10}}));
  CVISpanMask r;
  // The result keeps the 4 rows of m although other has only 2. Row 0 is empty because m has no
  // spans there, even though other covers [0,100].
  ASSERT_EQ(r.intersect(m, other), CV_OK);
  EXPECT_EQ(r.getRowCount(), 4);
  EXPECT_EQ(text(r.getRow(0)), "-");
  EXPECT_EQ(text(r.getRow(1)), "[4,5] [9,10]");
  EXPECT_EQ(text(r.getRow(3)), "-");  // beyond the shorter mask

  CVISpanMask c;
  ASSERT_EQ(c.copy(m), CV_OK);
  // The target is also the first operand, so a row must be read before its result replaces it.
  // Working on a copy leaves m unchanged for the check two lines below.
  ASSERT_EQ(c.intersect(c, other), CV_OK);  // in place
  EXPECT_EQ(text(c.getRow(1)), "[4,5] [9,10]");
  EXPECT_EQ(text(m.getRow(1)), "[3,5] [9,12]");  // the copy was deep
  EXPECT_EQ(m.setRowCount(0), CV_OK);
  EXPECT_EQ(m.getRowCount(), 0);
}

// ------------------------------------------------------------------ the kernels, one table per mode

TEST(MergeMask, Mode0WholePixelExact) {
  // A pixel is copied as soon as one band differs from its no-data value, whatever the destination
  // holds. In the second case column 1 is (0,0,1) and is copied, while column 0 is (0,0,0) and is
  // not.
  runMaskTable(0, {
      {DT::Uint8, {{0, 5, 0, 0, 7}, {0, 0, 0, 0, 7}, {0, 0, 0, 0, 7}}, {{9, 9, 9, 9, 9}, {9, 9, 9, 9, 9}, {9, 9, 9, 9, 9}},
       {0, 0, 0}, 1.0, {"[1,1] [4,4]"}},
      {DT::Uint8, {{0, 0, 0, 1, 1}, {0, 0, 1, 1, 0}, {0, 1, 1, 1, 0}}, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
       {0, 0, 0}, 1.0, {"[1,4]"}},
      {DT::Sint8, {{-1, 0, -1}}, {{0, 0, 0}}, {-1}, 1.0, {"[1,1]"}},
      {DT::Uint16, {{65535, 3, 65535}}, {{0, 0, 0}}, {65535}, 1.0, {"[1,1]"}},
      {DT::Sint16, {{-32768, -2, -32768, 7}}, {{0, 0, 0, 0}}, {-32768}, 1.0, {"[1,1] [3,3]"}},
      {DT::Float32, {{-9999, -9999.5, 0.25, -9999}}, {{0, 0, 0, 0}}, {-9999}, 1.0, {"[1,2]"}},
      // four bands take the general kernel
      {DT::Uint8, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 2, 0}}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
       {0, 0, 0, 0}, 1.0, {"[1,1]"}},
  });
}

TEST(MergeMask, Mode1WholePixelTolerance) {
  // The distance is the sum over the bands of (source - no-data) squared, and T is 16 per band
  // divided by the magnification, which counts as at most 1. A pixel is copied when its distance
  // exceeds T, or when the destination itself lies within T and the source is not exactly no-data.
  // In the first case 3 over 200 stays out (9 <= 16), 3 over 2 goes in (the destination has 4), 0
  // over 2 stays out, and 4 over 15 stays out because 16 does not exceed 16.
  runMaskTable(1, {
      // one band, no-data 0, magnification 1: T = 16
      {DT::Uint8, {{3, 3, 5, 0, 1, 4}}, {{200, 2, 200, 2, 0, 15}}, {0}, 1.0, {"[1,2] [4,4]"}},
      // magnification 0.25: T = 64; 7 over 200 stays, 9 over 200 is copied
      {DT::Uint8, {{7, 9}}, {{200, 200}}, {0}, 0.25, {"[1,1]"}},
      // magnifications above 1 tolerate as much as 1
      {DT::Uint8, {{4, 5}}, {{200, 200}}, {0}, 4.0, {"[1,1]"}},
      // three bands: T = 48 over the summed squares
      {DT::Uint8, {{4, 4, 4, 1}, {4, 4, 4, 0}, {0, 4, 5, 0}}, {{200, 200, 200, 3}, {200, 200, 200, 3}, {200, 200, 200, 3}},
       {0, 0, 0}, 1.0, {"[2,3]"}},
      // sint8 is differenced as unsigned bytes: -3 is 253, far from 0
      {DT::Sint8, {{-3, 3}}, {{100, 100}}, {0}, 1.0, {"[0,0]"}},
      // uint16 at magnification 0.5: T = 32
      {DT::Uint16, {{1005, 1006, 1000}}, {{5000, 5000, 1003}}, {1000}, 0.5, {"[1,1]"}},
      {DT::Sint16, {{-100, -96, -95}}, {{300, 300, 300}}, {-100}, 1.0, {"[2,2]"}},
      {DT::Float32, {{-9999.5, -9990, -9998}}, {{0, 0, -9999}}, {-9999}, 1.0, {"[1,2]"}},
  });
}

TEST(MergeMask, Mode2SmallerWins) {
  // The comparison is strict, so equal samples keep the destination: 5 over 5 is not in the mask.
  // The Uint16 row uses 40000 over 30000 because a signed 16-bit comparison would see 40000 as
  // negative and wrongly pick it.
  runMaskTable(2, {
      {DT::Uint8, {{1, 5, 9}, {7, 7, 7}}, {{5, 5, 5}, {9, 6, 0}}, {}, 1.0, {"[0,0]", "[0,0]"}},
      // sint8 is compared as unsigned bytes: -1 (255) is not below 3
      {DT::Sint8, {{-1, 2}}, {{3, 3}}, {}, 1.0, {"[1,1]"}},
      {DT::Uint16, {{100, 40000, 7}}, {{200, 30000, 7}}, {}, 1.0, {"[0,0]"}},
      {DT::Sint16, {{-5, 4, -32768}}, {{3, 3, -32767}}, {}, 1.0, {"[0,0] [2,2]"}},
      {DT::Float32, {{0.5, 0.75, -1}}, {{0.75, 0.5, -1}}, {}, 1.0, {"[0,0]"}},
  });
}

TEST(MergeMask, Mode3LargerWins) {
  // Same samples as the table for mode 2, with the opposite result. Ties are in neither mask, so
  // the two are not complements: 7 over 7 in the Uint16 row is left out of both.
  runMaskTable(3, {
      {DT::Uint8, {{1, 5, 9}, {7, 7, 7}}, {{5, 5, 5}, {9, 6, 0}}, {}, 1.0, {"[2,2]", "[1,2]"}},
      {DT::Sint8, {{-1, 2}}, {{3, 3}}, {}, 1.0, {"[0,0]"}},
      {DT::Uint16, {{100, 40000, 7}}, {{200, 30000, 7}}, {}, 1.0, {"[1,1]"}},
      {DT::Sint16, {{-5, 4, -32768}}, {{3, 3, -32767}}, {}, 1.0, {"[1,1]"}},
      {DT::Float32, {{0.5, 0.75, -1}}, {{0.75, 0.5, -1}}, {}, 1.0, {"[1,1]"}},
  });
}

TEST(MergeMask, Mode4BandExact) {
  // A sample is copied when it differs from the no-data value of its own band, so 0 is transparent
  // in the first band but copied in the third, where no-data is 2.
  runMaskTable(4, {
      // each band against its own no-data value
      {DT::Uint8, {{0, 5, 0, 7}, {1, 1, 0, 7}, {0, 0, 2, 2}}, {{9, 9, 9, 9}, {9, 9, 9, 9}, {9, 9, 9, 9}}, {0, 1, 2}, 1.0,
       {"[1,1] [3,3]", "[2,3]", "[0,1]"}},
      {DT::Sint16, {{-1, 0, -1}}, {{5, 5, 5}}, {-1}, 1.0, {"[1,1]"}},
      {DT::Uint16, {{0, 1, 0}}, {{5, 5, 5}}, {0}, 1.0, {"[1,1]"}},
      {DT::Float32, {{1.5, 1.25, 1.5}}, {{0, 0, 0}}, {1.5}, 1.0, {"[1,1]"}},
  });
}

TEST(MergeMask, Mode5BandTolerance) {
  // Applies the rule of mode 1 to one band at a time, so T does not grow with the band count. The
  // pixel (5,5,5) is judged as three separate distances of 25 against 16.
  runMaskTable(5, {
      // the single-band vectors of the whole-pixel rule
      {DT::Uint8, {{3, 3, 5}}, {{200, 2, 200}}, {0}, 1.0, {"[1,2]"}},
      {DT::Uint8, {{7, 9}}, {{200, 200}}, {0}, 0.25, {"[1,1]"}},
      // each band alone with T = 16: 5 (25) is copied, 4 (16) is not
      {DT::Uint8, {{5, 4}, {5, 4}, {5, 4}}, {{200, 200}, {200, 200}, {200, 200}}, {0, 0, 0}, 1.0,
       {"[0,0]", "[0,0]", "[0,0]"}},
      // at magnification 0.5 one band tolerates 32
      {DT::Uint16, {{1005, 1006}}, {{5000, 5000}}, {1000}, 0.5, {"[1,1]"}},
      {DT::Float32, {{-9999.5, -9990}}, {{0, 0}}, {-9999}, 1.0, {"[1,1]"}},
  });
}

TEST(MergeMask, RefusedCombinations) {
  auto u8 = makeBuffer(DT::Uint8, {{1, 2}, {1, 2}, {1, 2}});
  auto gray = makeBuffer(DT::Uint8, {{1, 2}});
  auto f64 = makeBuffer(DT::Float64, {{1, 2}});
  CVIPixel nd = noDataPixel(DT::Uint8, {0, 0, 0});
  CVIPixel ndGray = noDataPixel(DT::Uint8, {0});
  CVISpanMask m;
  // These modes measure against no-data and cannot run without it. Modes 2 and 3 are left out
  // because they accept a null pixel.
  for (int32_t mode : {0, 1, 4, 5}) {
    const int32_t b = mode < 2 ? -1 : 0;
    EXPECT_EQ(buildMergeMask(mode, 1.0, *u8, b, *u8, b, nullptr, m), 3u) << mode;
  }
  EXPECT_EQ(buildMergeMask(6, 1.0, *u8, 0, *u8, 0, &nd, m), 3u);
  EXPECT_EQ(buildMergeMask(6, 1.0, *u8, -1, *u8, -1, &nd, m), 3u);
  EXPECT_EQ(buildMergeMask(2, 1.0, *u8, -1, *u8, -1, &nd, m), 3u);   // a band mode on whole pixels
  EXPECT_EQ(buildMergeMask(0, 1.0, *u8, 0, *u8, 0, &nd, m), 3u);     // a pixel mode on one band
  EXPECT_EQ(buildMergeMask(2, 1.0, *u8, 0, *u8, -1, &nd, m), 3u);    // one band and -1
  // The one-band no-data pixel fits the Float64 buffer, so the sample type is the reason left for
  // the refusal, in every mode.
  for (int32_t mode : {0, 1, 2, 3, 4, 5}) {
    const int32_t b = mode < 2 ? -1 : 0;
    EXPECT_EQ(buildMergeMask(mode, 1.0, *f64, b, *f64, b, &ndGray, m), 3u) << mode;
  }
  EXPECT_EQ(buildMergeMask(0, 1.0, *u8, -1, *gray, -1, &nd, m), CV_IMG_COLOR_SPACE_MISMATCH);
  // Outside inputs checked before they index anything.
  EXPECT_EQ(buildMergeMask(0, 1.0, *u8, -1, *u8, -1, &ndGray, m), CV_IMG_BAND_COUNT_MISMATCH);
  // The buffers do have a band 2, but the no-data pixel has only band 0, so looking up its value
  // would run past its samples.
  EXPECT_EQ(buildMergeMask(4, 1.0, *u8, 2, *u8, 2, &ndGray, m), CV_IMG_BAND_COUNT_MISMATCH);
  // Bands are checked on both sides: index 3 is one past the three destination bands, and on the
  // next line index 1 is one past the single source band.
  EXPECT_EQ(buildMergeMask(2, 1.0, *u8, 3, *u8, 0, nullptr, m), CV_IMG_INVALID_ARGUMENT);
  EXPECT_EQ(buildMergeMask(2, 1.0, *u8, 0, *gray, 1, nullptr, m), CV_IMG_INVALID_ARGUMENT);
  EXPECT_EQ(buildMergeMask(2, 1.0, *u8, 0, *f64, 0, nullptr, m), CV_IMG_DATA_TYPE_MISMATCH);
  // The tolerance is divided by the magnification, so zero gives no usable threshold and a
  // negative value would give a negative one.
  EXPECT_EQ(buildMergeMask(1, 0.0, *u8, -1, *u8, -1, &nd, m), CV_IMG_MAG_OUT_OF_RANGE);
  EXPECT_EQ(buildMergeMask(5, -1.0, *u8, 0, *u8, 0, &nd, m), CV_IMG_MAG_OUT_OF_RANGE);
}

// The kernels read both windows from their origins, rows stepping by each
// buffer's total columns; the mask covers the common rows and columns.
TEST(MergeMask, WindowsAndCommonArea) {
  CVIPixel gray(CVIColorSpace::Grayscale, 1, DT::Uint8);
  CVISceneBuffer big(gray, 6, 5);
  uint8_t* p = static_cast<uint8_t*>(big.getWindowBandData(0));
  for (int i = 0; i < 30; ++i) p[i] = (uint8_t)(i % 6 == 2 ? 1 : 0);  // column 2 set
  p[3 * 6 + 4] = 9;                                                    // (4, 3)
  // Column 2 of the big buffer becomes column 1 of the window, and (4, 3) becomes column 3 of
  // window row 2. Stepping rows by the window's 4 columns instead of the buffer's 6 would move the
  // set column from row to row.
  CVISceneBuffer window(big, 1, 1, 4, 3);                              // columns 1-4, rows 1-3
  // Narrower but taller than the window, so the common area takes its 3 columns from here and its
  // 3 rows from the window.
  CVISceneBuffer dst(gray, 3, 8);
  CVIPixel nd = noDataPixel(DT::Uint8, {0});
  CVISpanMask m;
  ASSERT_EQ(buildMergeMask(0, 1.0, dst, -1, window, -1, &nd, m), CV_OK);
  ASSERT_EQ(m.getRowCount(), 3);
  EXPECT_EQ(text(m.getRow(0)), "[1,1]");
  EXPECT_EQ(text(m.getRow(1)), "[1,1]");
  EXPECT_EQ(text(m.getRow(2)), "[1,1]");  // (4, 3) lies beyond the 3 common columns
}

// ------------------------------------------------------------------ copies and merges

TEST(SceneBufferMerge, MaskedCopiesCutSpansToTheCommonArea) {
  auto dst = makeBuffer(DT::Uint16, {std::vector<double>(12, 0), std::vector<double>(12, 0)}, 2);  // 6 x 2
  auto src = makeBuffer(DT::Uint16, {std::vector<double>(15, 7), std::vector<double>(15, 8)}, 3);  // 5 x 3
  CVISpanMask m;
  ASSERT_EQ(m.setRowCount(1), CV_OK);  // row 1 has no mask row: nothing copied there
  // The buffers share columns 0 to 4, so [-3,0] shrinks to column 0 and [4,50] to column 4. Column
  // 5 exists only in the destination and keeps its 0.
  m.setRow(0, listOf({{-3, 0}, {2, 2}, {4, 50}}));
  ASSERT_EQ(dst->copyMasked(*src, m), CV_OK);
  EXPECT_EQ(band(*dst, 0), (std::vector<double>{7, 0, 7, 0, 7, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(band(*dst, 1), (std::vector<double>{8, 0, 8, 0, 8, 0, 0, 0, 0, 0, 0, 0}));

  // One band from another band; spans ending before column 0 are skipped.
  CVISpanMask b;
  ASSERT_EQ(b.setRowCount(2), CV_OK);
  b.setRow(0, listOf({{-5, -1}, {1, 1}}));
  // Cut to [0,4] by the 5 source columns, so the last destination sample stays 0. Row 0 still
  // shows the 7s of the copy before, since only column 1 is in its mask.
  b.setRow(1, listOf({{0, 5}}));
  ASSERT_EQ(dst->copyBandMasked(0, *src, 1, b), CV_OK);
  EXPECT_EQ(band(*dst, 0), (std::vector<double>{7, 8, 7, 0, 7, 0, 8, 8, 8, 8, 8, 0}));
  EXPECT_EQ(dst->copyBandMasked(2, *src, 0, b), CV_IMG_INVALID_ARGUMENT);
  auto u8 = makeBuffer(DT::Uint8, {{1, 2, 3}});
  EXPECT_EQ(dst->copyBandMasked(0, *u8, 0, b), CV_IMG_DATA_TYPE_MISMATCH);
  EXPECT_EQ(dst->copyMasked(*u8, b), CV_IMG_DATA_TYPE_MISMATCH);
}

TEST(SceneBufferMerge, MergeModes) {
  // Destination 9 everywhere but band 1 column 2 (0); no-data (0, 0).
  struct {
    int32_t mode;
    // Whether merge() gets the no-data pixel or null. Unlike buildMergeMask, merge() accepts null
    // in mode 0 and copies everything.
    bool withNoData;
    std::vector<double> want0, want1;
  } cases[] = {
      {0, true, {9, 5, 2, 0}, {9, 0, 1, 3}},   // whole pixels: only (0, 0) is transparent
      {1, true, {9, 9, 9, 9}, {9, 9, 0, 9}},   // every source pixel lies within T = 32
      {2, true, {0, 5, 2, 0}, {0, 0, 0, 3}},   // the smaller value per band
      {3, true, {9, 9, 9, 9}, {9, 9, 1, 9}},   // the larger value per band
      {4, true, {9, 5, 2, 9}, {9, 9, 1, 3}},   // per band against 0
      {5, true, {9, 5, 9, 9}, {9, 9, 1, 9}},   // per band T = 16; 1 over a no-data 0 is copied
      {0, false, {0, 5, 2, 0}, {0, 0, 1, 3}},  // no no-data pixel: a plain copy
      {2, false, {0, 5, 2, 0}, {0, 0, 0, 3}},  // still compares
  };
  // merge() changes the destination in place, so each case starts from fresh buffers. In mode 0
  // the pixel (5,0) is copied whole and brings its 0 into band 1, while mode 4 leaves that 9
  // alone.
  for (const auto& c : cases) {
    auto dst = makeBuffer(DT::Uint8, {{9, 9, 9, 9}, {9, 9, 0, 9}});
    auto src = makeBuffer(DT::Uint8, {{0, 5, 2, 0}, {0, 0, 1, 3}});
    CVIPixel nd = noDataPixel(DT::Uint8, {0, 0});
    ASSERT_EQ(dst->merge(c.mode, *src, c.withNoData ? &nd : nullptr, 1.0), CV_OK) << c.mode;
    EXPECT_EQ(band(*dst, 0), c.want0) << c.mode << " " << c.withNoData;
    EXPECT_EQ(band(*dst, 1), c.want1) << c.mode << " " << c.withNoData;
  }

  auto dst = makeBuffer(DT::Uint8, {{9, 9}});
  auto src = makeBuffer(DT::Uint8, {{1, 2}});
  auto rgb = makeBuffer(DT::Uint8, {{1, 2}, {1, 2}, {1, 2}});
  auto f64 = makeBuffer(DT::Float64, {{1, 2}});
  CVIPixel nd = noDataPixel(DT::Uint8, {0});
  EXPECT_EQ(dst->merge(6, *src, &nd, 1.0), 3u);
  EXPECT_EQ(f64->merge(2, *f64, nullptr, 1.0), 3u);
  EXPECT_EQ(f64->merge(0, *f64, &nd, 1.0), 3u);
  EXPECT_EQ(dst->merge(0, *rgb, &nd, 1.0), CV_IMG_COLOR_SPACE_MISMATCH);
  EXPECT_EQ(band(*dst, 0), (std::vector<double>{9, 9}));  // nothing copied
}

namespace {

// Valid where the mask source says: columns [1, 2] of row 0 and column 0 of
// row 1.
class FixedMaskSource : public CVIMaskSource {
 public:
  CV_STATUS getSceneMask(const CVIScene& scene, CVISpanMask& out) override {
    // Recorded before the failure check, so the magnification is known even when the call reports
    // an error.
    lastMag = scene.getMagnification();
    if (fail != CV_OK) return fail;
    // The row count has to be set first, because setRow refuses a row outside it.
    CV_STATUS s = out.setRowCount(2);
    if (s != CV_OK) return s;
    out.setRow(0, listOf({{1, 2}}));
    out.setRow(1, listOf({{0, 0}}));
    return CV_OK;
  }
  // Any value other than CV_OK is returned in place of a mask, and out is left untouched.
  CV_STATUS fail = CV_OK;
  double lastMag = 0;
};

}  // namespace

TEST(SceneBufferMerge, MergeWithMaskIntersectsTheSceneMask) {
  CVIScene scene(0, 0, 3, 2, 0.25);
  FixedMaskSource source;
  CVIPixel nd = noDataPixel(DT::Uint8, {0});
  // Source samples outside the scene mask, the 5 at (0, 0) and the 7s in row 1, must not show up
  // in any expected result, even where the mode alone would copy them.
  struct {
    int32_t mode;
    bool withNoData;
    std::vector<double> want;
  } cases[] = {
      {0, false, {9, 1, 0, 3, 9, 9}},  // a plain copy through the scene mask
      {0, true, {9, 1, 9, 3, 9, 9}},   // no-data 0 at (2, 0) stays transparent
      {2, false, {9, 1, 0, 3, 9, 9}},
      {3, false, {9, 9, 9, 9, 9, 9}},
      {4, true, {9, 1, 9, 3, 9, 9}},
  };
  for (const auto& c : cases) {
    auto dst = makeBuffer(DT::Uint8, {{9, 9, 9, 9, 9, 9}}, 2);
    auto src = makeBuffer(DT::Uint8, {{5, 1, 0, 3, 7, 7}}, 2);
    // There is no magnification argument here. It comes from the scene, which also goes to the
    // mask source.
    ASSERT_EQ(dst->mergeWithMask(c.mode, *src, c.withNoData ? &nd : nullptr, source, scene), CV_OK) << c.mode;
    EXPECT_EQ(band(*dst, 0), c.want) << c.mode << " " << c.withNoData;
    EXPECT_EQ(source.lastMag, 0.25);
  }
  // Magnification 0.25 widens the tolerance to 64: 7 over 200 stays.
  auto dst = makeBuffer(DT::Uint8, {{200, 200, 200}});
  auto src = makeBuffer(DT::Uint8, {{7, 7, 9}});
  CVIScene all(0, 0, 3, 1, 0.25);
  FixedMaskSource wide;
  // Column 0 is outside the scene mask, so column 1 is the one that proves the tolerance: 7 has
  // distance 49, within 64 but beyond the 16 used at magnification 1. 9 has 81 and is copied. The
  // second row of the stub's mask lies below this one-row buffer and has no effect.
  ASSERT_EQ(dst->mergeWithMask(1, *src, &nd, wide, all), CV_OK);
  EXPECT_EQ(band(*dst, 0), (std::vector<double>{200, 200, 9}));

  // An arbitrary status from the mask source has to reach the caller unchanged.
  source.fail = 50014;
  auto d = makeBuffer(DT::Uint8, {{9}});
  EXPECT_EQ(d->mergeWithMask(0, *d, &nd, source, scene), 50014u);
}
