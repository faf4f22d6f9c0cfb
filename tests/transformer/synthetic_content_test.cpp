// The synthetic content that the transformer's filters are tested on, as
// the filters meet it: its pixels at several magnifications and sample
// types, the background outside the image, its size at a magnification,
// its georeferencing, and what it refuses, so that tests built on it rely
// on what it promises.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "XformComTestUtil.h"
#include "XformFilterTestUtil.h"
#include "foundation/com/CVvContentBase.h"

using namespace Corvane;
using namespace Corvane::testing;
using xformtest::queried;

namespace {

class SyntheticContent : public xformtest::XformComTest {};

}  // namespace

// Each case decodes a 40 x 30 scene that runs past an edge of the 70 x 50 image and checks every
// sample of both bands against syntheticValue or the background. Scene coordinates count pixels at
// the case's magnification, not at full resolution.
TEST_F(SyntheticContent, PixelsAtMagnificationsAndTypesWithTheBackgroundOutside) {
  struct Case {
    int32_t dataType;
    double mag;
    double x, y;
  };
  const Case cases[] = {{0, 1.0, -3, -2}, {1, 0.5, 10, 4}, {2, 0.25, 5, 3}, {3, 2.0, 120, 90}, {10, 0.3, 15, 12}};
  for (const Case& c : cases) {
    CVTestSyntheticSpec s;
    s.width = 70;
    s.height = 50;
    s.bands = 2;
    s.dataType = c.dataType;
    s.minMag = 0.25;
    s.maxMag = 2.0;
    s.xStep = 3;
    s.yStep = 1000;  // wraps in 8 bits, turns negative in the signed types
    s.hasBackground = 1;
    // The bands get different background values, so a decode that mixed up the bands would show
    // outside the image too.
    s.background[0] = 7;
    s.background[1] = 9;
    CVComRef<ICVContentImp> content = makeSynthetic(s);
    CVvRasterProps props = {};
    ASSERT_EQ(content->GetRasterProps(&props), S_OK);
    CVvDecodeBufConfig req;
    req.init({c.x, c.y, 40, 30, c.mag}, props, false);
    // The sample type and depth are set before alloc, so the buffer is allocated for the samples
    // this case decodes.
    req.setDataType(c.dataType);
    req.setBitsPerSample(props.bitsPerSample);
    ASSERT_GT(req.alloc(), 0u);
    ASSERT_EQ(content->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK) << c.dataType;
    uint32_t w = 0, h = 0;
    CVComRef<ICVDimsAtMag> dims = queried<ICVDimsAtMag>(content, IID_ICVDimsAtMag);
    ASSERT_EQ(dims->GetDimsAtMag(c.mag, &w, &h), S_OK);
    // A partly covered last pixel still counts: at 0.25 the sides 17.5 and 12.5 become 18 and 13.
    EXPECT_EQ(w, (uint32_t)std::ceil(70 * c.mag));
    EXPECT_EQ(h, (uint32_t)std::ceil(50 * c.mag));
    int outside = 0;
    for (int r = 0; r < 30; ++r)
      for (int col = 0; col < 40; ++col) {
        const int64_t X = (int64_t)c.x + col, Y = (int64_t)c.y + r;
        const bool inside = X >= 0 && Y >= 0 && X < (int64_t)w && Y < (int64_t)h;
        outside += !inside;
        for (int b = 0; b < 2; ++b) {
          // The column and row are taken back to full resolution first, because syntheticValue is
          // defined on full-resolution coordinates.
          const double want = inside ? syntheticValue(s, b, syntheticFullRes(X, c.mag), syntheticFullRes(Y, c.mag))
                                     : s.background[b];
          ASSERT_EQ(xformtest::sampleValue(req, b, col, r), want) << c.dataType << " c" << col << " r" << r << " b" << b;
        }
      }
    // Guards the case table: a scene wholly inside the image would leave the background untested.
    // The first case, starting at (-3, -2), has 1200 - 37 * 28 = 164 pixels outside.
    EXPECT_GT(outside, 0) << c.dataType;
    CVvSceneRecord last = {};
    ASSERT_EQ(queried<ICVTestSyntheticContent>(content, IID_ICVTestSyntheticContent)->GetLastScene(&last), S_OK);
    EXPECT_EQ(last.mag, c.mag);
    EXPECT_EQ(last.x, c.x);
  }
  EXPECT_EQ(syntheticValue(CVTestSyntheticSpec(), 0, 300, 0), 300 - 256);  // u8 wraps
}

TEST_F(SyntheticContent, AnswersWhatDecodersAnswer) {
  CVTestSyntheticSpec s;
  s.bands = 4;
  s.dataType = 2;
  s.bitsPerSample = 12;
  s.caps = CVV_CAP_SUBSCENE | CVV_CAP_OCTAVE_MAG;
  s.minMag = 0.125;
  s.hasGeo = 1;
  s.domain = {500000.0, 4100000.0, 30.0, -30.0};
  std::strcpy(s.srs, "EPSG:32633");
  // With false the content comes back without Init having run, which the E_FAIL check below needs.
  CVComRef<ICVContentImp> content = makeSynthetic(s, false);
  CVvRasterProps props = {};
  EXPECT_EQ(content->GetRasterProps(&props), E_FAIL);  // before Init
  ASSERT_EQ(content->Init(), S_OK);
  ASSERT_EQ(content->GetRasterProps(&props), S_OK);
  EXPECT_EQ(props.colorSpace, 3000);
  EXPECT_EQ(props.samples, 4);
  EXPECT_EQ(props.bitsPerSample, 12);
  EXPECT_EQ(props.caps, CVV_CAP_SUBSCENE | CVV_CAP_OCTAVE_MAG);

  CVComRef<ICVBackgroundColor> colors = queried<ICVBackgroundColor>(content, IID_ICVBackgroundColor);
  ASSERT_TRUE(colors);
  // Starts at 1 so that the 0 expected below can only come from the call. The interface is offered
  // even though this spec sets no background.
  int32_t present = 1;
  EXPECT_EQ(colors->GetBackgroundPixel(&present, nullptr), S_OK);
  EXPECT_EQ(present, 0);

  CVComRef<ICVGeoSpatialInfo> geo = queried<ICVGeoSpatialInfo>(content, IID_ICVGeoSpatialInfo);
  ASSERT_TRUE(geo);
  CVvSpatialDomain domain = {};
  ASSERT_EQ(geo->GetSpatialDomain(&domain), S_OK);
  EXPECT_EQ(domain.upperLeftX, 500000.0);
  EXPECT_EQ(domain.resolutionY, -30.0);
  CVComRef<ICVGeoSpatialReference> ref;
  ASSERT_EQ(geo->GetSpatialReference(ref.out()), S_OK);
  EXPECT_STREQ(ref->GetSRS(), "EPSG:32633");
  EXPECT_EQ(ref->GetWKT(), nullptr);
  ASSERT_TRUE(queried<ICVMultibandDecoder>(content, IID_ICVMultibandDecoder));

  // Octave magnifications only, and none below the smallest.
  CVvDecodeBufConfig req;
  // 0.3 lies above the minimum of 0.125 but is no power of two, so only the octave rule can refuse
  // it.
  req.init({0, 0, 8, 8, 0.3}, props, false);
  ASSERT_GT(req.alloc(), 0u);
  EXPECT_EQ(content->Decode(&req, CVV_BEST_QUALITY, nullptr), CVV_E_INCOMPATIBLE_REQUEST);
  // 1/16 is an octave but lies below 0.125, so here only the minimum can refuse. The same record
  // and buffer serve all three requests.
  req.mag = 0.0625;
  EXPECT_EQ(content->Decode(&req, CVV_BEST_QUALITY, nullptr), CVV_E_INCOMPATIBLE_REQUEST);
  req.mag = 0.25;
  EXPECT_EQ(content->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK);
  uint32_t w = 0, h = 0;
  EXPECT_EQ(queried<ICVDimsAtMag>(content, IID_ICVDimsAtMag)->GetDimsAtMag(4.0, &w, &h), E_INVALIDARG);

  // A band list names bands by sample position; one beyond the content fails.
  CVvDecodeBufConfig four;
  xformtest::initRecord(four, {0, 0, 4, 4, 1}, 3000, 4, 2, 12);
  ASSERT_GT(four.alloc(), 0u);
  CVComRef<ICVMultibandDecoder> bands = queried<ICVMultibandDecoder>(content, IID_ICVMultibandDecoder);
  // Positions count from 0, so with four bands 4 is the first one beyond. The valid list puts
  // content band 3 into output sample 0, which the sample check below relies on.
  const uint16_t beyond[4] = {3, 0, 4, 1}, list[4] = {3, 0, 2, 1};
  EXPECT_EQ(bands->DecodeBands(&four, CVV_BEST_QUALITY, beyond, nullptr), E_INVALIDARG);
  ASSERT_EQ(bands->DecodeBands(&four, CVV_BEST_QUALITY, list, nullptr), S_OK);
  EXPECT_EQ(xformtest::sampleValue(four, 0, 1, 2), syntheticValue(s, 3, 1, 2));

  CVComRef<ICVTestSyntheticContent> setup = queried<ICVTestSyntheticContent>(content, IID_ICVTestSyntheticContent);
  CVTestSyntheticSpec bad;
  bad.bands = 0;
  EXPECT_EQ(setup->Configure(&bad), E_INVALIDARG);
  // Made valid again, so that the bit depth alone causes the next refusal.
  bad.bands = 3;
  bad.bitsPerSample = 9;  // beyond 8-bit samples
  EXPECT_EQ(setup->Configure(&bad), E_INVALIDARG);
  // Only the decode at 0.25 and the DecodeBands call with the valid list count. The three refused
  // requests add nothing, and the refused Configure calls do not reset the count.
  EXPECT_EQ(setup->GetDecodeCount(), 2);
}
