// The image-model members the JPEG 2000 codecs use: signedness by data-type
// code, the address of one sample in a scene buffer, and a pixel made from a
// sample array.
#include <gtest/gtest.h>

#include "imagepipeline/core/CVIDataType.h"
#include "imagepipeline/core/CVIPixel.h"
#include "imagepipeline/core/CVISceneBuffer.h"

using namespace Corvane;

TEST(ImageModelAdditions, SignedDataTypes) {
  const bool expected[14] = {false, false, true, false, true, false, true, true, true, false, true, true, true, false};
  for (int32_t code = 0; code < 14; ++code)
    EXPECT_EQ(isSignedDataType(static_cast<CVIDataType>(code)), expected[code]) << code;
  EXPECT_FALSE(isSignedDataType(static_cast<CVIDataType>(-1)));
}

TEST(ImageModelAdditions, SampleAddressIsOfTheWholePlanes) {
  CVIPixel props(CVIColorSpace::RGB, 3, CVIDataType::Uint16);
  CVISceneBuffer parent(props, 10, 6);
  // A window: the address still counts from the planes' origin.
  CVISceneBuffer window(parent, 2, 1, 4, 3);
  uint8_t* plane = static_cast<uint8_t*>(window.getTotalBandData(2));
  EXPECT_EQ(window.getSampleAddress(3, 4, 2), plane + (4 * 10 + 3) * 2);
  EXPECT_EQ(window.getSampleAddress(0, 0, 0), window.getTotalBandData(0));
  EXPECT_EQ(window.getSampleAddress(10, 0, 0), nullptr);
  EXPECT_EQ(window.getSampleAddress(0, 6, 0), nullptr);
  EXPECT_EQ(window.getSampleAddress(0, 0, 3), nullptr);
}

TEST(ImageModelAdditions, PixelFromSampleArray) {
  const int16_t values[2] = {-5, 300};
  const CVISample samples[2] = {CVISample(CVISampleColor::Gray, CVIDataType::Sint16, &values[0]),
                                CVISample(CVISampleColor::Alpha, CVIDataType::Sint16, &values[1])};
  const CVIPixel p(samples, 2, colorSpaceWithAlpha(CVIColorSpace::Grayscale));
  EXPECT_EQ(p.getNumBands(), 2);
  EXPECT_EQ(p.getColorSpace(), colorSpaceWithAlpha(CVIColorSpace::Grayscale));
  EXPECT_EQ(p.getDataType(), CVIDataType::Sint16);
  EXPECT_EQ(p.getSampleValueSint16(0), -5);
  EXPECT_EQ(p.getSample(1).getColor(), CVISampleColor::Alpha);
  EXPECT_THROW(CVIPixel(samples, 1, CVIColorSpace::RGB), CVUtilException);
}
