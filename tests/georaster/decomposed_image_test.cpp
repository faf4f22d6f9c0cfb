// The decomposed image (through its one subclass, GeoRasterImage, before any
// database work) and the recomposer base: properties set from metadata
// values and from another image seen through a scene, the magnification
// range and levels, and the reference the recomposer holds.
#include <gtest/gtest.h>

#include <cmath>

#include "GeoRasterTestUtil.h"
#include "foundation/io/CVFilePath.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/readers/TIFFXImageReader.h"

using namespace Corvane;
using namespace cvtest;

namespace {

ImageRef<GeoRasterImage> freshImage() {
  ImageRef<GeoRasterImage> image(GeoRasterImage::create());
  EXPECT_NE(image.get(), nullptr);
  return image;
}

}  // namespace

TEST(DecomposedImage, StartsWithoutPropertiesAndUnknownCodes) {
  auto image = freshImage();
  EXPECT_EQ(image->getInterleaving(), GeoRasterInterleaving::Unknown);
  EXPECT_EQ(static_cast<uint32_t>(image->getInterleaving()), 3u);
  EXPECT_EQ(image->getCompression(), GeoRasterCompression::Unknown);
  EXPECT_EQ(static_cast<uint32_t>(image->getCompression()), 0u);
  EXPECT_EQ(image->getWidth(), 0u);
  EXPECT_EQ(image->getStreamDelegate(), nullptr);
  EXPECT_EQ(image->getSRID(), 0u);
}

TEST(DecomposedImage, SetPropertiesGivesSizeImplicitGeoAndTheLevelRange) {
  struct Case {
    uint32_t width, height;
    uint8_t level;
    double minMag;
  } cases[] = {{1000, 800, 4, 0.0625}, {1000, 800, 0, 1.0}, {7, 3, 9, 1.0 / 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    auto image = freshImage();
    const CVIPixel rgb16(CVIColorSpace::RGB, 3, CVIDataType::Uint16);
    ASSERT_EQ(image->setProperties(rgb16, c.width, c.height, c.level), 0u);
    EXPECT_EQ(image->getWidth(), c.width);
    EXPECT_EQ(image->getHeight(), c.height);
    EXPECT_EQ(image->getNumBands(), 3);
    EXPECT_EQ(image->getDataType(), CVIDataType::Uint16);
    EXPECT_TRUE(image->isGeoCoordImplicit());
    EXPECT_EQ(image->getGeoCoord().getY(), c.height - 1.0);
    EXPECT_EQ(image->getGeoCoord().getXResolution(), 1.0);
    EXPECT_EQ(image->getGeoCoord().getYResolution(), -1.0);
    EXPECT_EQ(image->getMinMagnification(), c.minMag);
    EXPECT_EQ(image->getMaxMagnification(), 1.0);
    EXPECT_EQ(image->getMaxLevel(), c.level);
    // the dynamic range is the data type's whole range
    EXPECT_EQ(image->getMaxDynamicRange().getSampleValueUint16(2), 65535);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(image->getDimsAtMag(c.minMag, w, h), 0u);
    EXPECT_EQ(w, (uint32_t)std::ceil(c.width * c.minMag));
    EXPECT_EQ(image->getDimsAtMag(c.minMag / 2, w, h), 3u);  // beyond the coarsest level
    EXPECT_EQ(image->getDimsAtMag(2.0, w, h), 3u);
  }
}

TEST(DecomposedImage, PropertiesFromAnImageSeenThroughAScene) {
  const std::string dir = georasterFixtureDir();
  ASSERT_FALSE(dir.empty());
  ImageRef<TIFFXImageReader> tiff(TIFFXImageReader::create());
  ASSERT_EQ(tiff->initialize(CVFileSpec((dir + "/rgb.tif").c_str()), false), 0u);
  tiff->setMagnification(0.125, 1.0);
  CVIPixel noData(tiff->getPixelProps());
  noData.setAllSamplesUint8(7);
  ASSERT_EQ(tiff->setNoDataPixel(&noData), 0u);
  ASSERT_EQ(CVIMetadataWriteAccessor(tiff->metadataDatabase()).setString("TEST::NOTE", "from the tiff"), 0u);

  auto image = freshImage();
  // the metadata database setStreamDelegate makes (and empties again)
  ASSERT_EQ(image->setStreamDelegate(nullptr), 0u);
  ASSERT_EQ(image->setPropertiesFromImage(*tiff, CVIScene(10.4, 20, 100.0, 50, 0.5)), 0u);
  EXPECT_EQ(image->getWidth(), 100u);  // floor(110.4 + 0.5) - floor(10.4 + 0.5)
  EXPECT_EQ(image->getHeight(), 50u);
  EXPECT_EQ(image->getMinMagnification(), 0.25);
  EXPECT_EQ(image->getMaxMagnification(), 2.0);
  EXPECT_EQ(image->getNumBands(), 3);
  EXPECT_EQ(image->getColorSpace(), CVIColorSpace::RGB);
  ASSERT_NE(image->getNoDataPixel(), nullptr);
  EXPECT_EQ(image->getNoDataPixel()->getSampleValueUint8(0), 7);
  EXPECT_FALSE(image->isGeoCoordImplicit());
  EXPECT_TRUE(image->getGeoCoord().equals(tiff->getGeoCoord()));
  ASSERT_NE(image->getGeoCoord().getWKT(), nullptr);
  const char* note = nullptr;
  EXPECT_EQ(CVIMetadataReadAccessor(&image->getMetadata()).getString("TEST::NOTE", note), 0u);
  EXPECT_STREQ(note, "from the tiff");

  // an image with implicit geo coordinates gives this image its own
  auto other = freshImage();
  ASSERT_EQ(other->setProperties(CVIPixel(CVIColorSpace::Grayscale, 1, CVIDataType::Uint8), 40, 30, 2), 0u);
  ASSERT_EQ(image->setPropertiesFromImage(*other, CVIScene(0, 0, 20, 10, 1.0)), 0u);
  EXPECT_TRUE(image->isGeoCoordImplicit());
  EXPECT_EQ(image->getGeoCoord().getY(), 9.0);
  EXPECT_EQ(image->getNoDataPixel(), nullptr);
  EXPECT_EQ(image->getMinMagnification(), 0.25);
  EXPECT_NE(CVIMetadataReadAccessor(&image->getMetadata()).getString("TEST::NOTE", note), 0u);
  EXPECT_EQ(image->setPropertiesFromImage(*other, CVIScene(0, 0, 20, 10, 0.0)), CV_IMG_INVALID_ARGUMENT);
}

TEST(DecomposedImage, GeoCoordinatesSetAreExplicit) {
  auto image = freshImage();
  ASSERT_EQ(image->setProperties(CVIPixel(CVIColorSpace::Grayscale, 1, CVIDataType::Uint8), 10, 10, 0), 0u);
  ASSERT_EQ(image->setGeoCoord(CVIGeoCoord(0, 9, 1, -1, 0, 0, nullptr)), 0u);
  EXPECT_FALSE(image->isGeoCoordImplicit());
}

namespace {

// The least recomposer: it only counts the scenes it was asked for.
class CountingRecomposer : public Recomposer {
 public:
  CV_STATUS prepareForScene(const CVIScene* scene) override {
    held = scene != nullptr;
    return 0;
  }
  bool held = false;
};

}  // namespace

TEST(Recomposer, HoldsOneReferenceToItsImageUntilDestroyed) {
  GeoRasterImage* image = GeoRasterImage::create();
  ASSERT_NE(image, nullptr);
  auto* recomposer = new CountingRecomposer();
  ASSERT_EQ(recomposer->setImage(image), 0u);
  EXPECT_EQ(recomposer->getImage(), image);
  image->release();  // the creator's reference; the recomposer's keeps the image
  EXPECT_EQ(recomposer->getImage()->getInterleaving(), GeoRasterInterleaving::Unknown);
  EXPECT_EQ(image->retain(), 2);  // one of the recomposer, one of ours
  image->release();
  delete recomposer;  // its reference goes with it (ASan reports a leak or a double release)
}
