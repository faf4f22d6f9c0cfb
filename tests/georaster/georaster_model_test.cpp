// The metadata vocabulary and the georeferencing model without a database:
// the code tables both ways, the polynomial model to geo coordinates and
// back, rectification, the extent of the pixels, number texts, and the EPSG
// code of WKT that gdalsrsinfo writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "GeoRasterTestUtil.h"
#include "georaster/model/GeoRasterCodes.h"
#include "georaster/model/GeoRasterMetadata.h"
#include "georaster/model/GeoRasterModel.h"
#include "georaster/model/GeoRasterStatus.h"
#include "support/comma_locale.h"

using namespace Corvane;
using namespace cvtest;

// Texts match exactly: a lower-case letter or a leading blank gives the unknown code, and so does
// a null pointer. That code is 0 for compressions but 3 for interleavings, where 0 already means
// BSQ. The enum values are compared as plain numbers, so renumbering either enum fails here.
TEST(GeoRasterCodes, CompressionAndInterleavingTextsBothWays) {
  struct {
    const char* text;
    uint32_t code;
  } compressions[] = {{"NONE", 1},   {"CV-OG2", 2},  {"CV-OG3", 3}, {"CV-JP2", 4},
                      {"cv-og3", 0}, {" CV-OG3", 0}, {"", 0},       {nullptr, 0}};
  for (const auto& c : compressions)
    EXPECT_EQ(static_cast<uint32_t>(compressionFromString(c.text)), c.code) << (c.text ? c.text : "(null)");
  // Indexed by code. Code 0 is the unknown value itself and code 5 lies one past CV-JP2, so both
  // ends must come out as UNKNOWN.
  const char* written[] = {"UNKNOWN", "NONE", "CV-OG2", "CV-OG3", "CV-JP2", "UNKNOWN"};
  for (uint32_t code = 0; code < 6; ++code)
    EXPECT_STREQ(compressionToString(static_cast<GeoRasterCompression>(code)), written[code]);

  struct {
    const char* text;
    uint32_t code;
  } interleavings[] = {{"BSQ", 0}, {"BIL", 1}, {"BIP", 2}, {"bip", 3}, {"BIP ", 3}, {nullptr, 3}};
  for (const auto& c : interleavings)
    EXPECT_EQ(static_cast<uint32_t>(interleavingFromString(c.text)), c.code) << (c.text ? c.text : "(null)");
  // Code 3 is the unknown interleaving and code 4 is outside the enum; both are written as
  // UNKNOWN.
  const char* layouts[] = {"BSQ", "BIL", "BIP", "UNKNOWN", "UNKNOWN"};
  for (uint32_t code = 0; code < 5; ++code)
    EXPECT_STREQ(interleavingToString(static_cast<GeoRasterInterleaving>(code)), layouts[code]);

  // A refused code must leave the output as it was, so the variable starts with a value that the
  // call would have had to change.
  GeoRasterCompression c = GeoRasterCompression::None;
  EXPECT_FALSE(compressionFromCode(5, c));
  EXPECT_EQ(c, GeoRasterCompression::None);
  GeoRasterInterleaving i = GeoRasterInterleaving::BIP;
  // 3 is accepted although it stands for the unknown layout, because it is a code of the enum; 4
  // is the first one refused.
  EXPECT_TRUE(interleavingFromCode(3, i));
  EXPECT_FALSE(interleavingFromCode(4, i));
}

// Reading takes two steps, text to cell depth and cell depth to data type, and each can refuse.
// 1BIT passes the first step and fails the second, while 8BIT already fails the first.
TEST(GeoRasterCodes, CellDepthsReadBackAsWrittenAndUnknownTextsAreRefused) {
  struct Row {
    const char* text;
    CVIDataType read;  // what the text reads as (Invalid: refused)
    bool written;      // the writer names that type by this text
  } rows[] = {
      {"8BIT_U", CVIDataType::Uint8, true},          {"8BIT_S", CVIDataType::Sint8, true},
      {"16BIT_U", CVIDataType::Uint16, true},        {"16BIT_S", CVIDataType::Sint16, true},
      {"32BIT_U", CVIDataType::Uint32, true},        {"32BIT_S", CVIDataType::Sint32, true},
      {"32BIT_REAL", CVIDataType::Float32, true},    {"64BIT_REAL", CVIDataType::Float64, true},
      {"32BIT_COMPLEX", CVIDataType::Opaque8, true}, {"64BIT_COMPLEX", CVIDataType::Opaque16, true},
      {"1BIT", CVIDataType::Invalid, false},         {"2BIT", CVIDataType::Invalid, false},
      {"4BIT", CVIDataType::Invalid, false},         {"128BIT_COMPLEX", CVIDataType::Invalid, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    const GeoRasterCellDepth depth = cellDepthFromString(r.text);
    // Every text of the table is a known depth, including those that no sample type can hold.
    EXPECT_NE(depth, GeoRasterCellDepth::Unrecognised);
    EXPECT_EQ(cellDepthIndexToDataType(depth), r.read);
    // Depths without a sample type read as Invalid, which the writer names UNKNOWN, so the way
    // back is compared only for the others.
    if (r.written) {
      EXPECT_STREQ(cellDepthToString(r.read), r.text);
    }
  }
  // UNKNOWN is what the writer gives for a type without a depth, so it must not read back as a
  // depth.
  for (const char* unknown : {"8BIT", "8bit_u", "16BIT_U ", "", "UNKNOWN"}) {
    EXPECT_EQ(cellDepthFromString(unknown), GeoRasterCellDepth::Unrecognised) << unknown;
    EXPECT_EQ(cellDepthIndexToDataType(cellDepthFromString(unknown)), CVIDataType::Invalid) << unknown;
  }
  // 64-bit integers have a sample type but no cell depth text, the reverse of 1BIT.
  for (CVIDataType t : {CVIDataType::Invalid, CVIDataType::Uint64, CVIDataType::Sint64})
    EXPECT_STREQ(cellDepthToString(t), "UNKNOWN");
}

// The model gives row = p0 + p1 X + p2 Y and column = r0 + r1 X + r2 Y. Without rotation terms it
// inverts to x = -r0 / r1, y = -p0 / p2 and resolutions 1 / r1 and 1 / p2. In the first row x =
// -100 / 0.5 = -200 and the resolutions are 2 and -2. For UpperLeft, half a pixel is taken off p0
// and r0 first: 20.5 becomes 20 and -9.5 becomes -10.
TEST(GeoRasterModel, PolynomialsToGeoCoordinates) {
  struct Case {
    double p[3], r[3];
    GeoRasterModelLocation location;
    CV_STATUS status;
    double x = 0, y = 0, xRes = 0, yRes = 0;
  } cases[] = {
      {{0, 0, -0.5}, {100, 0.5, 0}, GeoRasterModelLocation::Center, 0, -200, 0, 2, -2},
      {{20, 0, -0.1}, {-10, 0.1, 0}, GeoRasterModelLocation::Center, 0, 100, 200, 10, -10},
      // the same pixels described by their upper-left corners
      {{20.5, 0, -0.1}, {-9.5, 0.1, 0}, GeoRasterModelLocation::UpperLeft, 0, 100, 200, 10, -10},
      // positions within 1e-9 of 0 are 0
      {{4e-10, 0, 1}, {-3e-10, 1, 0}, GeoRasterModelLocation::Center, 0, 0, 0, 1, 1},
      // rotation terms, zero divisors, NaN
      {{0, 0.01, -0.5}, {100, 0.5, 0}, GeoRasterModelLocation::Center, 53332},
      {{0, 0, -0.5}, {100, 0.5, 1e-12}, GeoRasterModelLocation::Center, 53332},
      {{0, 0, -0.5}, {100, 0, 0}, GeoRasterModelLocation::Center, 53332},
      {{0, 0, 0}, {100, 0.5, 0}, GeoRasterModelLocation::Center, 53332},
      {{0, NAN, -0.5}, {100, 0.5, 0}, GeoRasterModelLocation::Center, 53332},
      {{0, 0, -0.5}, {INFINITY, 0.5, 0}, GeoRasterModelLocation::Center, 53332},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p[0] + c.p[1] + c.r[0]);
    // Filled with distinct values beforehand, so that a refused model can be shown to change
    // nothing and an accepted one to replace the old position, resolutions and rotation.
    CVIGeoCoord geo(1, 2, 3, 4, 5, 6, "WKT");
    EXPECT_EQ(geoCoordFromPolynomial(geo, c.p[0], c.p[1], c.p[2], c.r[0], c.r[1], c.r[2], c.location), c.status);
    if (c.status != 0) {
      EXPECT_TRUE(geo.equals(CVIGeoCoord(1, 2, 3, 4, 5, 6, "WKT")));  // unchanged
      continue;
    }
    EXPECT_NEAR(geo.getX(), c.x, 1e-9);
    EXPECT_NEAR(geo.getY(), c.y, 1e-9);
    EXPECT_DOUBLE_EQ(geo.getXResolution(), c.xRes);
    EXPECT_DOUBLE_EQ(geo.getYResolution(), c.yRes);
    EXPECT_EQ(geo.getXRotation(), 0.0);
    // The polynomials carry no coordinate system, so the WKT that was there before has to survive.
    EXPECT_STREQ(geo.getWKT(), "WKT");
  }
}

// The inverse direction divides by d = xRes * yRes - xRot * yRot, so a model exists only if d is
// finite and not zero. In the last row d is a usable -1e-20, but r1 is 1e10 and r0 would be
// -1e318, which no double holds. A model counts as rectified when it has no rotation, square
// pixels and a y axis that runs against the rows.
TEST(GeoRasterModel, GeoCoordinatesToPolynomialsAndRectification) {
  struct Case {
    CVIGeoCoord geo;
    CV_STATUS status;
    bool rectified;
  } cases[] = {
      {CVIGeoCoord(100, 200, 10, -10, 0, 0, nullptr), 0, true},
      {CVIGeoCoord(100, 200, 10, -20, 0, 0, nullptr), 0, false},
      {CVIGeoCoord(100, 200, 10, 10, 0, 0, nullptr), 0, false},  // y axis not reversed
      {CVIGeoCoord(100, 200, 10, -10, 0.5, 0, nullptr), 0, false},
      {CVIGeoCoord(100, 200, 10, -10, 0, -0.25, nullptr), 0, false},
      {CVIGeoCoord(100, 200, 0, -10, 0, 0, nullptr), 53329, false},
      {CVIGeoCoord(100, 200, 2, 8, 4, 4, nullptr), 53329, false},  // 2 x 8 - 4 x 4 = 0
      // beyond what a stored model can hold: d overflows, or underflows to 0
      {CVIGeoCoord(100, 200, 1e200, -1e200, 0, 0, nullptr), 53329, false},
      {CVIGeoCoord(100, 200, 1e-200, -1e-200, 0, 0, nullptr), 53329, false},
      {CVIGeoCoord(1e308, 200, 1e-10, -1e-10, 0, 0, nullptr), 53329, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.geo.getYResolution() + c.geo.getXRotation());
    GeoRasterAffine a;
    // The coefficients mean nothing after a failure, so a status other than the expected one ends
    // the test here.
    ASSERT_EQ(getAffineCoefficients(c.geo, a), c.status);
    if (c.status != 0) continue;
    EXPECT_EQ(isRectifiedModel(a), c.rectified);
    // the polynomials map every pixel centre's ground point back to it
    for (double col : {0.0, 3.0, 17.5})
      for (double row : {0.0, 9.0, 2.25}) {
        // For the first row of the table, column 3 and row 9 lie at X = 130, Y = 110. The
        // polynomials then give row 20 - 0.1 * 110 = 9 and column -10 + 0.1 * 130 = 3.
        double X, Y;
        c.geo.pixelToGeo(col, row, 1.0, X, Y);
        EXPECT_NEAR(a.p0 + a.p1 * X + a.p2 * Y, row, 1e-9);
        EXPECT_NEAR(a.r0 + a.r1 * X + a.r2 * Y, col, 1e-9);
      }
    // geoCoordFromPolynomial refuses rotation terms, so only unrotated models can make the round
    // trip. The call names no model location; the result equals the input because the coefficients
    // describe pixel centres.
    if (c.geo.getXRotation() == 0 && c.geo.getYRotation() == 0) {
      CVIGeoCoord back;
      ASSERT_EQ(geoCoordFromPolynomial(back, a.p0, a.p1, a.p2, a.r0, a.r1, a.r2), 0u);
      EXPECT_TRUE(back.equals(c.geo));
    }
  }
  // The zero rotation terms come out of -rotation / d: a plain zero for the
  // usual negative y resolution (d < 0), a zero with a minus sign for a
  // positive one, and "%.15G" prints that sign.
  GeoRasterAffine a;
  ASSERT_EQ(getAffineCoefficients(CVIGeoCoord(100, 200, 10, -10, 0, 0, nullptr), a), 0u);
  // Here d = 10 * -10 = -100, so p2 = 10 / -100 = -0.1 and p0 = 0.1 * 200 = 20; likewise r1 = -10
  // / -100 = 0.1 and r0 = -0.1 * 100 = -10.
  EXPECT_EQ(formatCoefficient(a.p0) + " " + formatCoefficient(a.p1) + " " + formatCoefficient(a.p2), "20 0 -0.1");
  EXPECT_EQ(formatCoefficient(a.r0) + " " + formatCoefficient(a.r1) + " " + formatCoefficient(a.r2), "-10 0.1 0");
  ASSERT_EQ(getAffineCoefficients(CVIGeoCoord(100, 200, 10, 10, 0, 0, nullptr), a), 0u);
  EXPECT_EQ(formatCoefficient(a.p0) + " " + formatCoefficient(a.p1) + " " + formatCoefficient(a.p2), "-20 -0 0.1");
}

// The coordinates name the centre of the first pixel, while the extent runs along the outer pixel
// edges, half a pixel further out. In the first row x starts at 100 - 5 = 95 and ends 30 pixels of
// 10 later at 395, and y falls from 205 to 5.
TEST(GeoRasterModel, ExtentCoversThePixelsForEverySignAndRotation) {
  struct Case {
    CVIGeoCoord geo;
    uint32_t width, height;
    GeoRasterExtent extent;
  } cases[] = {
      {CVIGeoCoord(100, 200, 10, -10, 0, 0, nullptr), 30, 20, {95, 205 - 200, 95 + 300, 205}},
      {CVIGeoCoord(100, 200, 10, 10, 0, 0, nullptr), 30, 20, {95, 195, 395, 395}},  // south up
      {CVIGeoCoord(100, 200, -10, -10, 0, 0, nullptr), 30, 20, {-195, 5, 105, 205}},
      // rotated a quarter turn: columns run south, rows west
      {CVIGeoCoord(0, 0, 0, 0, -1, -1, nullptr), 4, 2, {-1.5, -3.5, 0.5, 0.5}},
  };
  for (const Case& c : cases) {
    // A negative resolution or a rotation changes which corner pixel holds the smallest x or y, so
    // the minimum must be sought over the corners and not taken from the first pixel.
    const GeoRasterExtent e = pixelExtent(c.geo, c.width, c.height);
    EXPECT_DOUBLE_EQ(e.minX, c.extent.minX);
    EXPECT_DOUBLE_EQ(e.minY, c.extent.minY);
    EXPECT_DOUBLE_EQ(e.maxX, c.extent.maxX);
    EXPECT_DOUBLE_EQ(e.maxY, c.extent.maxY);
  }
}

TEST(GeoRasterModel, NumberTextsIgnoreTheProcessLocale) {
  CommaDecimalLocale comma;
  // Under a locale with a decimal point the comparisons below would pass without proving anything,
  // so a missing comma locale fails the test.
  ASSERT_TRUE(comma.active()) << "no comma-decimal locale";
  EXPECT_EQ(formatCoefficient(-0.1), "-0.1");
  EXPECT_EQ(formatCoefficient(1234567.891), "1234567.891");
  // Coefficients carry 15 significant digits and an upper-case exponent. Samples, further down,
  // use a lower-case exponent and as many digits as their own type needs: one third as a Float64
  // has 16.
  EXPECT_EQ(formatCoefficient(1.0 / 3.0), "0.333333333333333");
  EXPECT_EQ(formatCoefficient(2.5e-7), "2.5E-07");
  EXPECT_EQ(formatCoefficient(1e20), "1E+20");
  EXPECT_EQ(formatCoefficient(-0.0), "-0");
  EXPECT_EQ(formatCoefficient(INFINITY), "INF");
  struct Case {
    CVIDataType type;
    double value;
    const char* text;
  } samples[] = {
      {CVIDataType::Float32, 0.1, "0.1"},
      {CVIDataType::Float32, 1e-7, "1e-07"},
      {CVIDataType::Float32, -9999, "-9999"},
      {CVIDataType::Float64, 0.1, "0.1"},
      {CVIDataType::Float64, 1.0 / 3, "0.3333333333333333"},
  };
  for (const Case& c : samples) {
    CVISample s;
    if (c.type == CVIDataType::Float32) {
      // The sample reads its value through a pointer to its own type, so the double is narrowed to
      // a real float first. The text must then be 0.1, not the longer decimal expansion of the
      // nearest float.
      const float f = (float)c.value;
      s = CVISample(CVISampleColor::Gray, c.type, &f);
    } else {
      s = CVISample(CVISampleColor::Gray, c.type, &c.value);
    }
    std::string text;
    ASSERT_TRUE(sampleToString(s, text));
    EXPECT_EQ(text, c.text);
  }
}

// The values sit at the limits where a detour through another type would show:
// 18446744073709551615 has no exact double, 4000000000 exceeds a signed 32-bit integer, and an
// int8_t printed as a character would not give -128.
TEST(GeoRasterModel, IntegerSamplesAndTheirEquality) {
  const int16_t minus = -9999;
  const uint32_t big = 4000000000u;
  const int8_t small = -128;
  const uint64_t huge = 18446744073709551615ull;
  struct Case {
    CVIDataType type;
    const void* value;
    const char* text;
  } cases[] = {{CVIDataType::Sint16, &minus, "-9999"},
               {CVIDataType::Uint32, &big, "4000000000"},
               {CVIDataType::Sint8, &small, "-128"},
               {CVIDataType::Uint64, &huge, "18446744073709551615"}};
  for (const Case& c : cases) {
    std::string text;
    ASSERT_TRUE(sampleToString(CVISample(CVISampleColor::Gray, c.type, c.value), text));
    EXPECT_EQ(text, c.text);
  }
  std::string text;
  // Opaque samples have no number text, so the conversion reports failure.
  EXPECT_FALSE(sampleToString(CVISample(CVISampleColor::Gray, CVIDataType::Opaque8, nullptr), text));

  CVIPixel same(CVIColorSpace::RGB, 3, CVIDataType::Uint16);
  same.setAllSamplesUint16(500);
  EXPECT_TRUE(samplesAllEqual(same));
  // The odd value goes into the last of the three samples, so a comparison that stops early would
  // miss it.
  same.setSampleValueUint16(2, 501);
  EXPECT_FALSE(samplesAllEqual(same));
  CVIPixel nan(CVIColorSpace::Grayscale, 1, CVIDataType::Float32);
  nan.getSample(0).setValueFloat32(NAN);
  EXPECT_FALSE(samplesAllEqual(nan));  // NaN is not equal to itself
  // A single sample is not equal by default: its type must also be one whose values can be
  // compared.
  EXPECT_FALSE(samplesAllEqual(CVIPixel(CVIColorSpace::Grayscale, 1, CVIDataType::Opaque16)));
}

// Parts of a WKT such as its units carry EPSG codes of their own. Only the code of the whole
// system may be returned, so the last row, a projected system without one, must give 0 and not the
// code of a part.
TEST(GeoRasterModel, EpsgCodesOfGdalsWkt) {
  struct Case {
    std::string srs;
    int32_t code;
  } cases[] = {{"EPSG:4326", 4326},
               {"EPSG:32633", 32633},
               {"EPSG:31985", 31985},
               // a projected system without an authority of its own
               {"'+proj=utm +zone=33 +ellps=intl +units=m +no_defs'", 0}};
  for (const Case& c : cases) {
    const std::string wkt = capture("gdalsrsinfo -o wkt1 " + c.srs);
    // Makes sure that the tool really wrote a WKT; with empty output the row that expects 0 would
    // pass for the wrong reason.
    ASSERT_NE(wkt.find('['), std::string::npos) << c.srs;
    EXPECT_EQ(epsgCodeFromWKT(wkt.c_str()), c.code) << wkt;
  }
  // A text that cannot be parsed, an empty one and a null pointer all answer 0, the same as a
  // system without a code.
  EXPECT_EQ(epsgCodeFromWKT("GEOGCS[broken"), 0);
  EXPECT_EQ(epsgCodeFromWKT(""), 0);
  EXPECT_EQ(epsgCodeFromWKT(nullptr), 0);
}
