// The navigator's union of extents and its corners, as the catalog mirror
// uses them to make one extent of a folder's images.
#include <gtest/gtest.h>

#include "foundation/com/CVvNavigator.h"

using namespace Corvane;

namespace {

CVvRasterProps imageProps(uint32_t width, uint32_t height) {
  CVvRasterProps p = {};
  p.size = sizeof(CVvRasterProps);
  p.caps = CVV_CAP_SUBSCENE | CVV_CAP_ANY_MAG;
  p.width = width;
  p.height = height;
  p.colorSpace = 0;
  p.samples = 3;
  p.bitsPerSample = 8;
  p.minMag = 0.125;
  p.maxMag = 4;
  return p;
}

void expectRect(const CVvRect& r, double x, double y, double w, double h, const char* what) {
  EXPECT_DOUBLE_EQ(r.x, x) << what;
  EXPECT_DOUBLE_EQ(r.y, y) << what;
  EXPECT_DOUBLE_EQ(r.width, w) << what;
  EXPECT_DOUBLE_EQ(r.height, h) << what;
}

}  // namespace

TEST(NavigatorUnion, GrowsOnlyWhereTheRectangleReachesOut) {
  struct Case {
    const char* what;
    CVvRect add;  // normalized
    bool grew;
    CVvRect scene;
  } cases[] = {
      {"inside", {0.3, 0.3, 0.1, 0.1}, false, {0.2, 0.2, 0.5, 0.5}},
      {"the scene itself", {0.2, 0.2, 0.5, 0.5}, false, {0.2, 0.2, 0.5, 0.5}},
      {"left and below", {0.1, 0.5, 0.2, 0.4}, true, {0.1, 0.2, 0.6, 0.7}},
      {"above and right", {0.6, 0.1, 0.3, 0.2}, true, {0.2, 0.1, 0.7, 0.6}},
      {"around it", {0.0, 0.0, 1.0, 1.0}, true, {0.0, 0.0, 1.0, 1.0}},
      {"beyond the image", {1.5, -0.5, 0.5, 0.5}, true, {0.2, -0.5, 1.8, 1.2}},
  };
  for (const Case& c : cases) {
    CVvNavigator nav;
    nav.init(imageProps(1000, 800));
    nav.setMag(0.5, CVV_SPACE_NORMALIZED, 0.5);
    nav.setRect({0.2, 0.2, 0.5, 0.5}, CVV_SPACE_NORMALIZED);
    EXPECT_EQ(nav.unionRect(c.add, CVV_SPACE_NORMALIZED), c.grew) << c.what;
    expectRect(nav.getNormalizedScene(), c.scene.x, c.scene.y, c.scene.width, c.scene.height, c.what);
    EXPECT_EQ(nav.getMag(), 0.5) << c.what;
  }
  // Rectangles in other spaces are converted first: pixels at full
  // resolution here.
  CVvNavigator nav;
  nav.init(imageProps(1000, 800));
  nav.setRect({0.2, 0.2, 0.5, 0.5}, CVV_SPACE_NORMALIZED);
  EXPECT_TRUE(nav.unionRect({100, 400, 200, 320}, CVV_SPACE_FULLRES));
  expectRect(nav.getNormalizedScene(), 0.1, 0.2, 0.6, 0.7, "full-resolution pixels");
}

TEST(NavigatorUnion, CornersOfTheWholeImageAndOfAGeographicUnion) {
  CVvNavigator nav;
  nav.init(imageProps(1000, 800));
  CVvPoint p;
  nav.getUpperRight(p, CVV_SPACE_FULLRES);
  EXPECT_DOUBLE_EQ(p.x, 1000);
  EXPECT_DOUBLE_EQ(p.y, 0);
  nav.getLowerLeft(p, CVV_SPACE_FULLRES);
  EXPECT_DOUBLE_EQ(p.x, 0);
  EXPECT_DOUBLE_EQ(p.y, 800);
  nav.getUpperRight(p, CVV_SPACE_NORMALIZED);
  EXPECT_DOUBLE_EQ(p.x, 1);
  EXPECT_DOUBLE_EQ(p.y, 0);

  // Two images of a folder: this one (200 x 100 map units from (1000, 5000))
  // and one to its east and south; the union's corners are the folder's
  // north-east and south-west.
  CVvGeoNavigator geo;
  geo.init(imageProps(100, 50));
  geo.setSpatialDomain(1000, 5000, 2, -2);
  EXPECT_TRUE(geo.unionRect({1300, 4950, 100, 100}, CVV_SPACE_GEO));
  geo.getUpperRight(p, CVV_SPACE_GEO);
  EXPECT_DOUBLE_EQ(p.x, 1400);
  EXPECT_DOUBLE_EQ(p.y, 5000);
  geo.getLowerLeft(p, CVV_SPACE_GEO);
  EXPECT_DOUBLE_EQ(p.x, 1000);
  EXPECT_DOUBLE_EQ(p.y, 4850);
  CVvRect r;
  CVvRect& back = geo.getRectOf(r, CVV_SPACE_FULLRES, false);
  EXPECT_EQ(&back, &r);
  expectRect(r, 0, 0, 200, 75, "union in pixels");
  expectRect(geo.getRect(CVV_SPACE_FULLRES, false), 0, 0, 200, 75, "getRect");
}
