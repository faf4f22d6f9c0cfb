/*
 * Tests the geometry of scenes: rectangles in floating point pixel coordinates at a given
 * magnification. Plain scenes are checked for their integer forms, striped scenes for how they
 * divide rows, and the magnification helpers for rounding to powers of two. Image scenes tie a
 * rectangle to an image and are tested against it for containment, clipping and the fit modes. A
 * fake image supplies the extent and magnification range, and most cases are tables of input and
 * expected result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "imagepipeline/core/CVIImage.h"
#include "imagepipeline/core/CVIScene.h"

using namespace Corvane;

namespace {

// An image of a given size and magnification range; only the extent and
// the range are asked by scenes.
class FakeImage : public CVIImage {
 public:
  FakeImage(uint32_t w, uint32_t h, double minMag = 1.0, double maxMag = 1.0)
      : m_w(w), m_h(h), m_min(minMag), m_max(maxMag), m_props(CVIColorSpace::Grayscale, 1, CVIDataType::Uint8) {}
  uint32_t getWidth() const override { return m_w; }
  uint32_t getHeight() const override { return m_h; }
  CV_STATUS getDimsAtMag(double mag, uint32_t& w, uint32_t& h) const override {
    // Outside the range the call returns status 3 and leaves w and h unset, so a caller has to
    // look at the status first. Clipping at magnification 8 below relies on this path.
    if (mag < m_min || mag > m_max) return 3;
    return dimsAtMag(m_w, m_h, mag, w, h);
  }
  const CVIPixel& getPixelProps() const override { return m_props; }
  const CVIPixel* getBackgroundPixel() const override { return nullptr; }
  const CVIPixel* getNoDataPixel() const override { return nullptr; }
  const CVIPixelLookupTable* getPixelLookupTable() const override { return nullptr; }
  const CVIPixel& getMinDynamicRange() const override { return m_props; }
  const CVIPixel& getMaxDynamicRange() const override { return m_props; }
  // There is no coordinate object to return a reference to, so a call from scene code would fail
  // the test with an exception.
  const CVIGeoCoord& getGeoCoord() const override { throw std::logic_error("unused"); }
  bool isGeoCoordImplicit() const override { return true; }
  const CVIMetadataDatabase& getMetadata() const override { throw std::logic_error("unused"); }
  double getMinMagnification() const override { return m_min; }
  double getMaxMagnification() const override { return m_max; }

 private:
  uint32_t m_w, m_h;
  double m_min, m_max;
  CVIPixel m_props;
};

// Gives the image back with release() even when an ASSERT leaves the test early. Holders must not
// be copied, since each one releases in its destructor.
struct ImageHolder {
  FakeImage* image;
  explicit ImageHolder(FakeImage* i) : image(i) {}
  ~ImageHolder() { image->release(); }
};

void expectScene(const CVIScene& s, double x, double y, double w, double h, double mag) {
  EXPECT_EQ(s.getUpperLeftX(), x);
  EXPECT_EQ(s.getUpperLeftY(), y);
  EXPECT_EQ(s.getWidth(), w);
  EXPECT_EQ(s.getHeight(), h);
  EXPECT_EQ(s.getMagnification(), mag);
}

}  // namespace

TEST(Scene, IntegerForms) {
  // Both edges are rounded half up and the count is their difference. For x = 0.4, w = 10.2 the
  // edges 0.4 and 10.6 become 0 and 11, so there are 11 columns, 0 to 10. For x = 0.5, w = 10 they
  // become 1 and 11, so 10 columns. Scenes that share an edge therefore neither overlap nor leave
  // a gap. An empty scene has its last column one before its first.
  struct { double x, y, w, h; int32_t col, row, cols, rows, lastCol, lastRow; } cases[] = {
      {0.4, 0, 10.2, 1, 0, 0, 11, 1, 10, 0},
      {0.5, 0, 10, 1, 1, 0, 10, 1, 10, 0},
      {0, 0.49, 5, 2.0, 0, 0, 5, 2, 4, 1},
      {-0.6, -0.4, 1.0, 1.0, -1, 0, 1, 1, -1, 0},
      {2.5, 2.5, 0.0, 0.0, 3, 3, 0, 0, 2, 2},
      {0, 0, 0.49, 0.5, 0, 0, 0, 1, -1, 0},
  };
  for (auto& c : cases) {
    CVIScene s(c.x, c.y, c.w, c.h, 1.0);
    EXPECT_EQ(s.getCol(), c.col) << c.x;
    EXPECT_EQ(s.getRow(), c.row) << c.y;
    EXPECT_EQ(s.getNumCols(), c.cols) << c.x;
    EXPECT_EQ(s.getNumRows(), c.rows) << c.y;
    int32_t fc, fr, lc, lr;
    s.getPixelBounds(fc, fr, lc, lr);
    EXPECT_EQ(fc, c.col);
    EXPECT_EQ(fr, c.row);
    EXPECT_EQ(lc, c.lastCol) << c.x;
    EXPECT_EQ(lr, c.lastRow) << c.y;
    EXPECT_EQ(s.getLowerRightX(), c.x + c.w);
    EXPECT_TRUE(s.isInt32Representable());
  }
  CVIScene d;
  // A default scene has magnification -1, which marks it as unset.
  expectScene(d, 0, 0, 0, 0, -1.0);
  // Beyond int32: saturated, and reported.
  CVIScene huge(0, 0, 3e9, 1, 1.0);
  EXPECT_FALSE(huge.isInt32Representable());
  EXPECT_EQ(huge.getNumCols(), INT32_MAX);
  CVIScene nan(NAN, 0, 1, 1, 1.0);
  // NaN turns into column 0, which looks like a valid position; isInt32Representable is what tells
  // the two apart.
  EXPECT_FALSE(nan.isInt32Representable());
  EXPECT_EQ(nan.getCol(), 0);
  EXPECT_TRUE(CVIScene(1, 2, 3, 4, 1) == CVIScene(1, 2, 3, 4, 1));
  EXPECT_TRUE(CVIScene(1, 2, 3, 4, 1) != CVIScene(1, 2, 3, 4, 0.5));
  // Equality has no tolerance: a height that differs by 1e-12 makes another scene.
  EXPECT_TRUE(CVIScene(1, 2, 3, 4, 1) != CVIScene(1, 2, 3, 4 + 1e-12, 1));
}

TEST(StripedScene, StripsCoverTheRows) {
  CVIStripedScene s(CVIScene(3, 0, 50, 1000, 1.0), 16);
  // 1000 / 16 = 62.5, rounded up to 63 strips. Strip 62 starts at 62 * 16 = 992 and holds the 8
  // rows left over.
  ASSERT_EQ(s.getNumStrips(), 63);
  expectScene(s.getStripScene(0), 3, 0, 50, 16, 1.0);
  expectScene(s.getStripScene(61), 3, 976, 50, 16, 1.0);
  expectScene(s.getStripScene(62), 3, 992, 50, 8, 1.0);
  struct { double y, h; int32_t height; int32_t strips; } cases[] = {
      {0, 16, 16, 1}, {0, 17, 16, 2}, {0.4, 10.2, 5, 3}, {0, 0, 16, 0}, {0, 10, 0, 0}, {0, 10, -3, 0},
  };
  // Strips are counted on integer rows: y = 0.4, h = 10.2 is 11 rows, so 3 strips of 5. A strip
  // height of zero or less gives no strips.
  for (auto& c : cases) EXPECT_EQ(CVIStripedScene(CVIScene(0, c.y, 1, c.h, 1), c.height).getNumStrips(), c.strips);
  // Scene rows 0..10 (11) in strips of 5: rows 0-4, 5-9, 10.
  CVIStripedScene f(CVIScene(0, 0.4, 1, 10.2, 1), 5);
  // The sum shows that the strips neither skip nor repeat a row when the scene starts at a
  // fraction.
  int32_t total = 0;
  for (int32_t i = 0; i < f.getNumStrips(); ++i) total += f.getStripScene(i).getNumRows();
  EXPECT_EQ(total, 11);
}

TEST(Magnification, Helpers) {
  struct { double mag; int32_t level; double snapped; bool pow2; } cases[] = {
      {1.0, 0, 1.0, true},     {0.5, 1, 0.5, true},      {0.25, 2, 0.25, true}, {2.0, -1, 2.0, true},
      {0.7, 1, 1.0, false},    {0.55, 1, 0.5, false},    {0.6, 1, 1.0, false},  {0.5946, 1, 0.5, false},
      {0.5947, 1, 1.0, false}, {0.504, 1, 0.5, true},    {0.995, 0, 1.0, true}, {0.99, 0, 1.0, false}, {1.02, 0, 1.0, false},
      {0.126, 3, 0.125, true}, {3.0, -2, 4.0, false},
  };
  // The level is -log2(mag) rounded to the nearest integer, but snapping prefers the larger power:
  // it drops to the smaller one only from three quarters of the way. Between 1 and 0.5 that point
  // is 2^-0.75, about 0.594604, hence the pair 0.5946 and 0.5947. The power of two test allows a
  // small deviation: 0.504 is 0.8 percent off and passes, 0.99 is 1 percent off and does not.
  for (auto& c : cases) {
    EXPECT_EQ(magnificationToLevel(c.mag), c.level) << c.mag;
    EXPECT_EQ(snapMagnification(c.mag), c.snapped) << c.mag;
    EXPECT_EQ(isPowerOfTwoMagnification(c.mag), c.pow2) << c.mag;
  }
  EXPECT_DOUBLE_EQ(magnificationLevel(0.25), 2.0);
  EXPECT_EQ(levelToMagnification(3), 0.125);
  EXPECT_EQ(levelToMagnification(-1), 2.0);

  uint32_t w = 0, h = 0;
  // Sizes are rounded up, so 7 * 0.25 = 1.75 gives 2, and a result beyond 32 bits is held at the
  // maximum. A negative magnification gives 0 x 0 but still returns CV_OK.
  struct { uint32_t w, h; double mag; uint32_t ow, oh; } dims[] = {
      {1001, 1001, 0.5, 501, 501}, {1000, 7, 0.25, 250, 2}, {100, 100, 1.0, 100, 100},
      {3, 3, 2.0, 6, 6},           {0xFFFFFFFFu, 1, 4.0, 0xFFFFFFFFu, 4}, {5, 5, -1.0, 0, 0},
  };
  for (auto& d : dims) {
    EXPECT_EQ(dimsAtMag(d.w, d.h, d.mag, w, h), CV_OK);
    EXPECT_EQ(w, d.ow) << d.w << " at " << d.mag;
    EXPECT_EQ(h, d.oh) << d.h << " at " << d.mag;
  }

  ImageHolder img(new FakeImage(100, 100, 0.125, 1.0));
  // The value is snapped as above and held within the image's range. So 0.3 becomes 0.5 and not
  // the nearer 0.25, and 0.01 is raised to the minimum 0.125.
  struct { double mag, want; } clamp[] = {{0.01, 0.125}, {0.3, 0.5}, {0.2, 0.25}, {0.7, 1.0}, {4.0, 1.0}, {0.125, 0.125}};
  for (auto& c : clamp) EXPECT_EQ(clampMagnification(c.mag, *img.image), c.want) << c.mag;
}

TEST(ImageScene, InsideClipAndFit) {
  ImageHolder img(new FakeImage(10, 5, 0.5, 2.0));
  CVIImageScene whole(img.image);
  expectScene(whole, 0, 0, 10, 5, 1.0);
  EXPECT_TRUE(whole.isInsideImage());

  struct { CVIScene s; bool inside; } inside[] = {
      {CVIScene(), false},                       // unset magnification
      {CVIScene(-0.3, 0, 10.3, 5, 1.0), false},  // x < 0
      {CVIScene(0, 0, 10.01, 5, 1.0), false},
      {CVIScene(0, 0, 5, 3, 0.5), true},         // 10 x 5 is 5 x 3 at half size
      {CVIScene(0, 0, 5, 3.5, 0.5), false},
      {CVIScene(0, 0, 20, 10, 2.0), true},
      {CVIScene(0, 0, 1, 1, 0.25), false},       // below the range
      {CVIScene(0, 0, 1, 1, 4.0), false},        // above it
  };
  // The extent at half size is rounded up, 5 * 0.5 = 2.5 to 3, which is why a height of 3 is
  // inside and 3.5 is not.
  for (auto& c : inside) EXPECT_EQ(CVIImageScene(img.image, c.s).isInsideImage(), c.inside) << c.s.getWidth();

  CVIImageScene a(img.image, CVIScene(-0.3, 0, 10.3, 5, 1.0));
  ASSERT_TRUE(a.clipToImage());
  expectScene(a, 0, 0, 10, 5, 1.0);

  CVIImageScene b(img.image, CVIScene(0, 0, 5, 5, 1.0));
  EXPECT_FALSE(b.clipTo(CVIScene(5, 0, 5, 5, 1.0))) << "shared edge only";
  EXPECT_FALSE(b.clipTo(CVIScene(6, 0, 5, 5, 1.0)));
  EXPECT_FALSE(b.clipTo(CVIScene(4.999999999, 0, 5, 5, 1.0))) << "below 1e-8";
  // The three refused clips above must leave the scene as it was.
  expectScene(b, 0, 0, 5, 5, 1.0);
  // The other scene's coordinates are used as they stand, without scaling between magnifications
  // 0.5 and 1.0: x from 2 to 5 and y from 1 to 3 remain.
  EXPECT_TRUE(b.clipTo(CVIScene(2, 1, 10, 2, 0.5)));
  expectScene(b, 2, 1, 3, 2, 1.0);  // own magnification kept
  EXPECT_FALSE(std::signbit(b.getWidth()));

  CVIImageScene r(img.image, CVIScene(0.5, 1.49, 2.5, 0.4, 1.0));
  // Each of the four numbers is rounded on its own. The width 2.5 becomes 3, although rounding the
  // edges 0.5 and 3.0 would give 2 columns, as getNumCols counts them. The height 0.4 becomes 0.
  r.roundToIntegers();
  expectScene(r, 1, 1, 3, 0, 1.0);

  CVIImageScene outside(img.image, CVIScene(0, 0, 1, 1, 8.0));
  EXPECT_FALSE(outside.clipToImage()) << "dimensions unavailable at this magnification";
}

TEST(ImageScene, SetSceneModes) {
  ImageHolder img(new FakeImage(10, 5));
  CVIImageScene s(img.image);
  const CVIScene off(-2, 0, 4, 4, 1.0), far(20, 0, 4, 4, 1.0);
  struct { CVIScene in; CVIFitMode mode; CV_STATUS want; CVIScene stored; } cases[] = {
      {off, CVIFitMode::Keep, CV_OK, off},
      {off, CVIFitMode::Inside, CV_IMG_EMPTY_SCENE, off},
      {off, CVIFitMode::Clip, CV_OK, CVIScene(0, 0, 2, 4, 1.0)},
      {far, CVIFitMode::Clip, CV_IMG_EMPTY_SCENE, far},
      {CVIScene(1, 1, 2, 2, 1.0), CVIFitMode::Inside, CV_OK, CVIScene(1, 1, 2, 2, 1.0)},
      {off, static_cast<CVIFitMode>(4), 2, off},
      {off, static_cast<CVIFitMode>(0), 2, off},
  };
  // The scene is stored whatever the status: a failed Inside or Clip keeps the input unclipped,
  // and so does an unknown mode, which returns 2. Callers cannot take a failure to mean that the
  // old scene is still there.
  for (auto& c : cases) {
    EXPECT_EQ(s.setScene(c.in, c.mode), c.want);
    EXPECT_TRUE(static_cast<const CVIScene&>(s) == c.stored) << (int)c.mode;
  }
  ASSERT_EQ(s.setScene(CVIScene(1, 1, 2, 2, 1.0), CVIFitMode::Keep), CV_OK);
  EXPECT_EQ(s.offsetScene(3, 1, CVIFitMode::Inside), CV_OK);
  expectScene(s, 4, 2, 2, 2, 1.0);
  // The scene moves to x = 9 and would end at 11, past the width 10. The status reports it, yet
  // the moved position stays.
  EXPECT_EQ(s.offsetScene(5, 0, CVIFitMode::Inside), CV_IMG_EMPTY_SCENE);
  expectScene(s, 9, 2, 2, 2, 1.0);
}
