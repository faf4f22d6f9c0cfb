// The decode-stage base in process: the filter chain it builds per request,
// band maps, the buffer layouts it fills and refuses, its properties,
// background pixels and metadata records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imagecom_helpers.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "support/CVTestDoubles.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

// Takes over the caller's single reference and releases it when the test ends, also when an ASSERT
// leaves early. It must not be copied, as both copies would release the same reference. operator->
// does not check for null, so tests assert on p first.
struct DecoderHolder {
  TestStageDecoder* p;
  explicit DecoderHolder(TestStageDecoder* d) : p(d) {}
  ~DecoderHolder() {
    if (p) p->Release();
  }
  TestStageDecoder* operator->() const { return p; }
};

// A request for scene (x, y, w, h) at mag 1 in the decoder's native layout,
// then changed to colour space / data type / order (-1: unchanged).
CVvDecodeBufConfig request(TestStageDecoder* d, double x, double y, double w, double h, int32_t cs = -2,
                           int32_t type = -1, int32_t order = -1) {
  // The request is returned without a buffer, so the caller can still change stride, alignment or
  // sample map before alloc() fixes the size.
  CVvDecodeBufConfig req;
  CVvRasterProps props;
  d->GetRasterProps(&props);
  req.init({x, y, w, h, 1.0}, props, false);
  // For the colour space the value that means unchanged is -2, while type and order are left alone
  // for any negative value.
  if (cs != -2) req.setColorSpace(cs);
  if (type >= 0) req.setDataType(type);
  if (order >= 0) req.setOrder(order);
  return req;
}

// Sample b of pixel (c, r) of a decoded request, as a double.
double valueAt(const CVvDecodeBufConfig& req, int b, int64_t c, int64_t r) {
  // getSamplePtr resolves order, stride, padding and sample map, so the tests can compare pixels
  // without knowing the layout. Wider samples are copied out with memcpy because the address need
  // not be aligned for their type.
  const uint8_t* p = req.getSamplePtr(b, c, r);
  switch (req.layout.dataType) {
    case 0: return *p;
    case 2: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case 10: {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
  // NaN is unequal to everything, itself included, so a data type not handled above fails the
  // comparison instead of passing by chance.
  return NAN;
}

}  // namespace

TEST(DecodeStageBase, MultispectralToRgbTakesTheFirstBandsAndRepeatsTheLast) {
  struct Case {
    uint16_t bands;
    // The band expected in each of the three RGB samples. With two bands there is no band 2, so
    // the third sample takes band 1 again.
    int expected[3];
  } cases[] = {{5, {0, 1, 2}}, {2, {0, 1, 1}}};
  for (const Case& k : cases) {
    DecoderHolder d(makeDecoder(CVIColorSpace::Multispectral, k.bands, CVIDataType::Uint8, 17, 11));
    ASSERT_TRUE(d.p);
    CVvDecodeBufConfig req = request(d.p, 3, 2, 9, 6, 0);
    ASSERT_EQ(req.layout.samples, 3);
    ASSERT_GT(req.alloc(), 0u);
    ASSERT_EQ(d->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK) << k.bands;
    EXPECT_EQ(req.decoded, 1);
    EXPECT_EQ(req.state, CVV_STATE_DECODED);
    // The scene starts at (3, 2), so buffer pixel (0, 0) must hold image pixel (3, 2).
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 9; ++c)
        for (int b = 0; b < 3; ++b)
          ASSERT_EQ(valueAt(req, b, c, r), sampleU8(k.expected[b], c + 3, r + 2)) << k.bands << " " << b;
  }
}

// The request's layout decides where each sample lands: a BGR display
// buffer with padded rows, a stride with a spare slot, line and band order,
// a fractional width (whole pixels round), for 8 and 16 bits.
TEST(DecodeStageBase, ExportHonoursEveryLayout) {
  DecoderHolder d(makeDecoder(CVIColorSpace::RGB, 3, CVIDataType::Uint16, 23, 13));
  ASSERT_TRUE(d.p);
  struct Case {
    const char* name;
    // Zero for stride or alignment means that the setter is not called and the layout keeps what
    // init() and the order gave it.
    int32_t type, order, stride, alignment;
    bool bgr;
    double width;
  } cases[] = {
      {"pixel u16", 2, 0, 0, 0, false, 7},         {"pixel u8 bgr align 4", 0, 0, 0, 4, true, 7},
      {"pixel u8 stride 4", 0, 0, 4, 0, false, 7}, {"line u16 align 4", 2, 1, 0, 4, false, 7},
      {"band u8", 0, 2, 0, 0, false, 7},           {"band u16 reversed", 2, 2, 0, 0, true, 7},
      {"line u8 width 6.6", 0, 1, 0, 0, false, 6.6},
  };
  for (const Case& k : cases) {
    CVvDecodeBufConfig req = request(d.p, 5, 4, k.width, 5, -2, k.type, k.order);
    if (k.stride) req.setStride(k.stride);
    if (k.alignment) req.setAlignment(k.alignment);
    if (k.bgr) {
      // Entry b is the position of sample b: red goes last and blue first. In band order the same
      // map reverses the planes.
      const uint8_t positions[3] = {2, 1, 0};
      req.setSampleMap(positions);
    }
    ASSERT_GT(req.alloc(), 0u) << k.name;
    ASSERT_EQ(d->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK) << k.name;
    // 6.6 + 0.5 rounds down to 7, so the fractional case must fill as many columns as the others.
    const int cols = (int)std::floor(k.width + 0.5);
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < cols; ++c)
        for (int b = 0; b < 3; ++b) {
          // The source value comes from the scene offset (5, 4). Going to 8 bits, 383 gives 1 and
          // 384 gives 2; 65535 would round to 256, hence the limit of 255.
          const double full = sampleU16(b, c + 5, r + 4);
          // 16 bits down to 8: 256 levels of 256, rounded.
          const double expected = k.type == 0 ? std::min(255.0, std::floor(full / 256.0 + 0.5)) : full;
          ASSERT_EQ(valueAt(req, b, c, r), expected) << k.name << " c" << c << " r" << r << " b" << b;
        }
  }
}

// bandMap[k] is the band at the k-th sample position of the buffer, for 8-
// and 16-bit and float requests and for every order alike; each position is
// compared with a gray decode of the band the map names.
TEST(DecodeStageBase, BandMapIsIndexedBySamplePosition) {
  DecoderHolder d(makeDecoder(CVIColorSpace::Multispectral, 5, CVIDataType::Uint8, 12, 9));
  ASSERT_TRUE(d.p);
  // The bands are neither in order nor adjacent, so a decoder that ignored the map or sorted it
  // would fail.
  const uint16_t map[3] = {4, 3, 1};
  struct Case {
    int32_t type, order;
    bool bgr;
  } cases[] = {{0, 0, false}, {0, 0, true}, {2, 0, false}, {10, 0, true}, {2, 1, false}, {10, 2, false}, {0, 2, true}};
  for (const Case& k : cases) {
    CVvDecodeBufConfig rgb = request(d.p, 1, 2, 8, 5, 0, k.type, k.order);
    uint8_t positions[3] = {0, 1, 2};
    if (k.bgr) {
      positions[0] = 2;
      positions[2] = 0;
      rgb.setSampleMap(positions);
    }
    ASSERT_GT(rgb.alloc(), 0u);
    ASSERT_EQ(d->DecodeBands(&rgb, CVV_BEST_QUALITY, map, nullptr), S_OK);
    for (int b = 0; b < 3; ++b) {
      // The reference is decoded with the same data type as the RGB request, so both sides go
      // through the same range mapping and can be compared exactly.
      CVvDecodeBufConfig gray = request(d.p, 1, 2, 8, 5, 3, k.type);
      ASSERT_GT(gray.alloc(), 0u);
      // Sample b sits at position positions[b], and the map is indexed by that position. In the
      // reversed cases sample 0 is at position 2 and so takes band map[2] = 1; otherwise it takes
      // band 4.
      const uint16_t band = map[positions[b]];
      ASSERT_EQ(d->DecodeBands(&gray, CVV_BEST_QUALITY, &band, nullptr), S_OK);
      for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 8; ++c)
          ASSERT_EQ(valueAt(rgb, b, c, r), valueAt(gray, 0, c, r))
              << "type " << k.type << " order " << k.order << " sample " << b;
    }
  }
  // The gray decode itself takes the band it is given.
  CVvDecodeBufConfig gray = request(d.p, 0, 0, 4, 3, 3);
  ASSERT_GT(gray.alloc(), 0u);
  const uint16_t band = 3;
  ASSERT_EQ(d->DecodeBands(&gray, CVV_BEST_QUALITY, &band, nullptr), S_OK);
  // Compares with the generated image itself. The loop above only compares two decodes with each
  // other and would miss an error that both share.
  EXPECT_EQ(valueAt(gray, 0, 2, 1), sampleU8(3, 2, 1));
}

TEST(DecodeStageBase, RefusesWhatItCannotFill) {
  DecoderHolder d(makeDecoder(CVIColorSpace::RGB, 3, CVIDataType::Uint8, 20, 10));
  ASSERT_TRUE(d.p);
  CVTestLogWriter* log = new CVTestLogWriter(CV_LOG_DEBUG);
  // The decoder keeps its own reference, so log stays usable after the release below for as long
  // as d lives.
  d->SetLogWriter(log);
  log->Release();

  // Band order whose planes are not evenly spaced.
  CVvDecodeBufConfig bsq = request(d.p, 0, 0, 10, 10, -2, -1, 2);
  ASSERT_GT(bsq.alloc(), 0u);
  // Each plane takes 10 x 10 = 100 bytes, so even spacing would be 0, 100, 200. Here the gaps are
  // 100 and 150. The map is written after alloc(), so only its consistency is wrong and the buffer
  // is present.
  bsq.layout.sampleMap[0] = 0;
  bsq.layout.sampleMap[1] = 100;
  bsq.layout.sampleMap[2] = 250;
  // A snapshot of the buffer, to show that the refusal comes before any pixel is written.
  std::vector<uint8_t> before(bsq.buffer, bsq.buffer + bsq.getBufferSize());
  EXPECT_EQ(d->Decode(&bsq, CVV_BEST_QUALITY, nullptr), E_FAIL);
  bool logged = false;
  for (const auto& call : log->calls())
    logged |= call.level == CV_LOG_ERROR &&
              call.text == "output BSQ buffer has invalid layout - inconsistent sample map";
  EXPECT_TRUE(logged);
  EXPECT_EQ(std::memcmp(before.data(), bsq.buffer, before.size()), 0) << "no pixel written";
  EXPECT_EQ(bsq.decoded, 0);

  // A band map naming a band the image does not have.
  CVvDecodeBufConfig rgb = request(d.p, 0, 0, 4, 4);
  ASSERT_GT(rgb.alloc(), 0u);
  // The image has bands 0 to 2, so only the last entry is invalid; one bad entry must be enough to
  // refuse the whole request.
  const uint16_t map[3] = {0, 1, 7};
  // Drops the messages of the previous refusal, so that the search below can only match what this
  // call logs.
  log->clear();
  EXPECT_EQ(d->DecodeBands(&rgb, CVV_BEST_QUALITY, map, nullptr), E_FAIL);
  bool bandLogged = false;
  for (const auto& call : log->calls())
    bandLogged |= call.text.find("CVDtImageStageBase::doDecode2 failed initializing CVIBandSelectFilter url:unknown") !=
                  std::string::npos;
  EXPECT_TRUE(bandLogged);

  // No buffer; before Init.
  CVvDecodeBufConfig none = request(d.p, 0, 0, 4, 4);
  EXPECT_EQ(d->Decode(&none, CVV_BEST_QUALITY, nullptr), CVV_E_NO_PIXEL_BUFFER);
  // Never opened. The same request without a buffer now gives E_FAIL and not the missing-buffer
  // code, so the decoder checks for initialisation first.
  TestStageDecoder* fresh = new TestStageDecoder();
  CVvRasterProps props;
  EXPECT_EQ(fresh->GetRasterProps(&props), E_FAIL);
  EXPECT_EQ(fresh->Decode(&none, CVV_BEST_QUALITY, nullptr), E_FAIL);
  uint32_t w, h;
  EXPECT_EQ(fresh->GetDimsAtMag(1.0, &w, &h), E_FAIL);
  fresh->Release();
}

TEST(DecodeStageBase, RasterPropsAndMagnifications) {
  CVIRawImageReader* stage = makeStage(CVIColorSpace::Grayscale, 1, CVIDataType::Uint16, 64, 40);
  ASSERT_TRUE(stage);
  stage->setPrecision(12);
  // The upper limit lies above the 64 expected in the properties and the lower one below 1, which
  // lets the checks tell a capped limit from one passed through.
  stage->setMagnification(0.125, 256.0);
  // Both decoders are opened on the same stage, one after the other, so the test keeps its own
  // reference to the stage until the loop is over.
  for (bool multiRes : {false, true}) {
    TestStageDecoder* d = new TestStageDecoder();
    ASSERT_EQ(d->open(stage, multiRes), CV_OK);
    CVvRasterProps props;
    ASSERT_EQ(d->GetRasterProps(&props), S_OK);
    EXPECT_EQ(props.size, 48u);
    // The two values differ in one bit, 0x4, which is set only when the decoder is opened as
    // multi-resolution.
    EXPECT_EQ(props.caps, multiRes ? 0xCF25u : 0xCF21u);
    EXPECT_EQ(props.width, 64u);
    EXPECT_EQ(props.height, 40u);
    EXPECT_EQ(props.colorSpace, 3);
    EXPECT_EQ(props.samples, 1);
    // The precision set on the stage is reported, not the 16 bits of the data type that stores it.
    EXPECT_EQ(props.bitsPerSample, 12);
    EXPECT_EQ(props.minMag, 0.125);
    EXPECT_EQ(props.maxMag, 64.0);
    uint32_t w = 0, h = 0;
    // 64 x 0.25 = 16 and 40 x 0.25 = 10.
    EXPECT_EQ(d->GetDimsAtMag(0.25, &w, &h), S_OK);
    EXPECT_EQ(w, 16u);
    EXPECT_EQ(h, 10u);
    // Outside the reader's range; the multi-resolution filter serves any.
    EXPECT_EQ(d->GetDimsAtMag(0.01, &w, &h), multiRes ? S_OK : statusToHResult(3));
    d->Release();
  }
  stage->release();
}

TEST(DecodeStageBase, BackgroundAndNoDataPixelsInTheCallersLayout) {
  CVIRawImageReader* stage = makeStage(CVIColorSpace::RGB, 3, CVIDataType::Uint8, 8, 8);
  ASSERT_TRUE(stage);
  TestStageDecoder* d = new TestStageDecoder();
  ASSERT_EQ(d->open(stage), CV_OK);
  CVvRasterProps props;
  d->GetRasterProps(&props);
  CVvDecodeBufConfig display;
  display.init({0, 0, 1, 1, 1}, props, true);
  ASSERT_GT(display.alloc(), 0u);
  // Starts at a value that is neither 0 nor 1, so the check shows that the call wrote the answer.
  // Having no background is still a success, reported through this flag.
  int32_t present = 7;
  EXPECT_EQ(d->GetBackgroundPixel(&present, &display), S_OK);
  EXPECT_EQ(present, 0);
  EXPECT_EQ(d->GetBackgroundPixel(nullptr, &display), E_INVALIDARG);

  CVIPixel background(CVIColorSpace::RGB, 3, CVIDataType::Uint8);
  const uint8_t rgb[3] = {10, 20, 30};
  background.setSampleValuesUint8(rgb);
  // Set on the stage after the decoder was opened, so the decoder has to ask for the pixel at each
  // call and not keep what it saw in open().
  ASSERT_EQ(stage->setBackgroundPixel(&background), CV_OK);
  EXPECT_EQ(d->GetBackgroundPixel(&present, &display), S_OK);
  EXPECT_EQ(present, 1);
  EXPECT_EQ(display.buffer[0], 30);  // blue first in a display buffer
  EXPECT_EQ(display.buffer[1], 20);
  EXPECT_EQ(display.buffer[2], 10);

  // A 16-bit request takes the pixel through the same range mapping.
  CVvDecodeBufConfig wide;
  wide.init({0, 0, 1, 1, 1}, props, false);
  wide.setDataType(2);
  ASSERT_GT(wide.alloc(), 0u);
  EXPECT_EQ(d->GetBackgroundPixel(&present, &wide), S_OK);
  EXPECT_EQ(valueAt(wide, 2, 0, 0), 30 * 256);  // 256 levels onto 65536
  // The no-data pixel is separate from the background: setting one must not make the other appear.
  EXPECT_EQ(d->GetNoDataPixel(&present, &wide), S_OK);
  EXPECT_EQ(present, 0);

  // A scene partly left of and above the image: background outside.
  CVvDecodeBufConfig req = request(d, -3, -2, 6, 5);
  ASSERT_GT(req.alloc(), 0u);
  ASSERT_EQ(d->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 6; ++c)
      for (int b = 0; b < 3; ++b) {
        // Buffer column 3 and row 2 are the image's first column and row. Everything before them
        // must hold the background value of its band.
        const bool inside = c >= 3 && r >= 2;
        ASSERT_EQ(valueAt(req, b, c, r), inside ? sampleU8(b, c - 3, r - 2) : rgb[b]) << c << "," << r;
      }
  d->Release();
  stage->release();
}

TEST(DecodeStageBase, QualityZeroAdaptsTheRequestOnly) {
  DecoderHolder d(makeDecoder(CVIColorSpace::RGB, 3, CVIDataType::Uint8, 20, 10));
  ASSERT_TRUE(d.p);
  // Takes away the decoder's ability to convert colours, which makes the gray request below one it
  // cannot serve.
  d->rasterPropsForTest().caps &= ~CVV_CAP_COLOR_SPACE;
  CVvDecodeBufConfig gray = request(d.p, 0, 0, 5, 5, 3);
  // The refusal rewrites the request from gray to the image's own RGB with 3 samples. The caller
  // allocates only afterwards, so the buffer fits the adapted layout.
  EXPECT_EQ(d->Decode(&gray, 0, nullptr), CVV_E_INCOMPATIBLE_REQUEST);
  EXPECT_EQ(gray.layout.colorSpace, 0);
  EXPECT_EQ(gray.layout.samples, 3);
  EXPECT_EQ(gray.buffer, nullptr);
  // Once adapted there is nothing left to refuse; quality 0 decodes nothing.
  ASSERT_GT(gray.alloc(), 0u);
  EXPECT_EQ(d->Decode(&gray, 0, nullptr), S_OK);
  EXPECT_EQ(gray.decoded, 0);
  EXPECT_EQ(gray.buffer[0], 0);
}

TEST(DecodeStageBase, MetadataRecordsThroughTheCursor) {
  CVIRawImageReader* stage = makeStage(CVIColorSpace::Grayscale, 1, CVIDataType::Uint8, 4, 4);
  ASSERT_TRUE(stage);
  CVIMetadataDatabase db;
  const uint16_t vec[3] = {1, 2, 3};
  const char* text = "hello";
  const double scalar = 2.5;
  const uint32_t sizes[2] = {2, 3};
  const int32_t grid[6] = {0, 1, 2, 3, 4, 5};
  const uint64_t big = 5;
  ASSERT_EQ(db.add(CVIMetadataRecord("A", CVIMetadataDataType::Uint16, vec, 3)), CV_OK);
  // The data argument is the address of the char pointer, not the text itself, unlike the numeric
  // records, which pass the address of their values.
  ASSERT_EQ(db.add(CVIMetadataRecord("B", CVIMetadataDataType::Ascii, &text)), CV_OK);
  ASSERT_EQ(db.add(CVIMetadataRecord("C", CVIMetadataDataType::Float64, &scalar)), CV_OK);
  ASSERT_EQ(db.add(CVIMetadataRecord("D", CVIMetadataDataType::Sint32, grid, 2, sizes)), CV_OK);
  ASSERT_EQ(db.add(CVIMetadataRecord("E", CVIMetadataDataType::Uint64, &big)), CV_OK);
  ASSERT_EQ(stage->setMetadata(&db), CV_OK);
  TestStageDecoder* d = new TestStageDecoder();
  ASSERT_EQ(d->open(stage), CV_OK);
  // The decoder holds the stage from open() on, so the records stay reachable through d alone.
  stage->release();

  uint32_t count = 0;
  ASSERT_EQ(d->GetMetadataCount(&count), S_OK);
  EXPECT_EQ(count, 5u);
  const char* name = nullptr;
  uint32_t length = 0, first = 0, second = 0;
  int32_t type = 0;
  // A newly opened decoder has its cursor on the first record, so no NextMetadata() is needed
  // before reading.
  ASSERT_EQ(d->GetMetadataInfo(&name, &length, &first, &second, &type), S_OK);
  EXPECT_STREQ(name, "A");
  // The length counts the terminating zero: 2 for the name "A".
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(first, 3u);
  // A vector is reported as its element count by 1, so 3 by 1 here.
  EXPECT_EQ(second, 1u);
  EXPECT_EQ(type, 2);
  CVvMetadataValue v;
  ASSERT_EQ(d->GetMetadataVectorElement(&v, 2), S_OK);
  EXPECT_EQ(v.type, 2);
  EXPECT_EQ(v.value.u16, 3);
  // The index is zero-based, so 2 is the last element of the three and 3 is refused.
  EXPECT_EQ(d->GetMetadataVectorElement(&v, 3), E_INVALIDARG);

  ASSERT_EQ(d->NextMetadata(), S_OK);
  ASSERT_EQ(d->GetMetadataScalar(&v), S_OK);
  EXPECT_EQ(v.type, 5);
  EXPECT_STREQ(v.value.text, "hello");

  // A successful search moves the cursor that the other calls read from, so the NextMetadata()
  // further down continues from D to E.
  ASSERT_EQ(d->FindMetadata("D"), S_OK);
  ASSERT_EQ(d->GetMetadataInfo(&name, &length, &first, &second, &type), S_OK);
  EXPECT_EQ(first, 2u);
  EXPECT_EQ(second, 3u);
  EXPECT_EQ(type, 10);
  ASSERT_EQ(d->GetMetadataElement(&v, 2, 1), S_OK);  // first 1 + second 2 x 2
  EXPECT_EQ(v.value.s32, 5);
  // The index in the second dimension comes first, with a limit of 3, then the one in the first
  // dimension, with a limit of 2. Each of these two calls is exactly one past its limit.
  EXPECT_EQ(d->GetMetadataElement(&v, 3, 0), E_INVALIDARG);
  EXPECT_EQ(d->GetMetadataElement(&v, 0, 2), E_INVALIDARG);

  ASSERT_EQ(d->NextMetadata(), S_OK);  // E: a type without a classical code
  ASSERT_EQ(d->GetMetadataInfo(&name, &length, &first, &second, &type), S_OK);
  EXPECT_EQ(type, 11);
  // The record can be described but not read, since its type has no form in the returned value.
  EXPECT_EQ(d->GetMetadataScalar(&v), E_FAIL);
  EXPECT_EQ(d->NextMetadata(), E_FAIL);  // past the last record
  // The failed step has left the cursor past the end, so there is no current record to describe.
  EXPECT_EQ(d->GetMetadataInfo(&name, &length, &first, &second, &type), E_FAIL);
  EXPECT_EQ(d->FindMetadata("nothing"), E_FAIL);
  // C lies before the position the cursor had reached, so the search covers the records from the
  // start and not only those that follow.
  EXPECT_EQ(d->FindMetadata("C"), S_OK);
  ASSERT_EQ(d->GetMetadataScalar(&v), S_OK);
  EXPECT_EQ(v.type, 7);
  EXPECT_EQ(v.value.f64, 2.5);
  EXPECT_EQ(d->ResetMetadataCursor(), S_OK);
  ASSERT_EQ(d->GetMetadataInfo(&name, &length, &first, &second, &type), S_OK);
  EXPECT_STREQ(name, "A");
  d->Release();
}

TEST(DecodeStageBase, SpatialDomainAndReference) {
  CVIRawImageReader* stage = makeStage(CVIColorSpace::Grayscale, 1, CVIDataType::Uint8, 4, 4);
  ASSERT_TRUE(stage);
  TestStageDecoder* d = new TestStageDecoder();
  ASSERT_EQ(d->open(stage), CV_OK);
  CVvSpatialDomain dom;
  EXPECT_EQ(d->GetSpatialDomain(&dom), E_FAIL);  // implicit georeferencing
  ICVGeoSpatialReference* ref = nullptr;
  EXPECT_EQ(d->GetSpatialReference(&ref), E_FAIL);
  // Given after open(), so the decoder has to read the coordinates from the stage on each call.
  // The row resolution is negative because y falls from one row to the next, and that sign must be
  // kept.
  ASSERT_EQ(stage->setGeoCoord(CVIGeoCoord(100.0, 200.0, 2.0, -3.0, 0, 0, "PROJCS[\"x\"]")), CV_OK);
  ASSERT_EQ(d->GetSpatialDomain(&dom), S_OK);
  EXPECT_EQ(dom.upperLeftX, 100.0);
  EXPECT_EQ(dom.upperLeftY, 200.0);
  EXPECT_EQ(dom.resolutionX, 2.0);
  EXPECT_EQ(dom.resolutionY, -3.0);
  ASSERT_EQ(d->GetSpatialReference(&ref), S_OK);
  EXPECT_STREQ(ref->GetWKT(), "PROJCS[\"x\"]");
  // The reference made from the stage carries only the WKT text.
  EXPECT_EQ(ref->GetSRS(), nullptr);
  ref->Release();

  // The data source answers first.
  CVTestDataSource* source = new CVTestDataSource();
  // The values differ from those of the stage, which stay set, so the checks show which of the two
  // answered.
  source->setSpatialDomain({1.0, 2.0, 3.0, 4.0});
  d->SetDataSource(source);
  source->Release();
  ASSERT_EQ(d->GetSpatialDomain(&dom), S_OK);
  EXPECT_EQ(dom.upperLeftX, 1.0);
  EXPECT_EQ(dom.resolutionY, 4.0);
  d->Release();
  stage->release();
}
