// The content image reader and the export plug-in base: contents as image
// stages, and exports of callers' buffers in every layout and of contents
// through a raw writer, into files and memory objects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/com/CVvMallocMemoryObject.h"
#include "foundation/io/CVIOStream.h"
#include "imagecom_helpers.h"
#include "imagepipeline/com/CVvContentImpImageReader.h"
#include "imagepipeline/com/CVvDecodeBufferReader.h"
#include "imagepipeline/com/CVvExportPlugin2Base.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/readers/CVIImageWriter.h"
#include "support/io_tempdir.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

// Pixel-interleaved rows, nothing else: what the source gives, byte for byte.
class RawWriter : public CVIGeoFileImageWriter {
 public:
  explicit RawWriter(CVIImageStage* source) : CVIGeoFileImageWriter(source, true) {}
  CV_STATUS writeStrip(CVISceneBuffer& buffer, const CVIScene&) override {
    // Pixel stride and row bytes are both packed, so no padding reaches the output: an 11-column
    // strip of three uint8 bands has pixel 3 and rows of 33 bytes. The tests compare the output
    // byte for byte and depend on this.
    const int32_t pixel = buffer.getPixelProps().getNumBytes();
    const int32_t s = buffer.getPixelProps().getMaxBytesPerSample();
    std::vector<uint8_t> rows((size_t)buffer.getNumPixels() * pixel);
    CV_STATUS st = buffer.exportData(rows.data(), pixel, pixel * (int32_t)buffer.getNumCols(), s);
    if (st != CV_OK) return st;
    // A short write counts as a failure too, so a truncated file or memory object can't pass as
    // CV_OK.
    return getOutputStream()->write(rows.data(), (uint32_t)rows.size()) == rows.size() ? CV_OK : CV_IMG_FILE_WRITE;
  }
};

// The smallest usable exporter: the base calls createWriter with the stage it has built over the
// buffer or content, and gets a RawWriter back. Setting hookStatus makes the hook fail with that
// status, which lets a test follow it to the HRESULT.
class RawExporter : public CVvExportPlugin2Base {
 public:
  CV_STATUS hookStatus = CV_OK;
  CV_STATUS createWriter(int32_t, CVIImageStage* input, CVIGeoFileImageWriter*& writer) override {
    // Cleared first, so the failing path leaves the base a null writer and not an indeterminate
    // pointer.
    writer = nullptr;
    if (hookStatus != CV_OK) return hookStatus;
    writer = new RawWriter(input);
    // The writer is already stored in the out parameter here, so the base receives the object even
    // when initialize fails.
    return writer->initialize();
  }
};

// The stage's pixels of a window, pixel-interleaved u8.
std::vector<uint8_t> expectedPixels(int bands, int x, int y, int w, int h) {
  std::vector<uint8_t> out;
  // Row, column, band from outer to inner gives the interleaved order RawWriter emits. With x 2
  // and y 1, the first pixel of three bands is 0 + 2 + 7 = 9, then 49 and 89.
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      for (int b = 0; b < bands; ++b) out.push_back(sampleU8(b, c + x, r + y));
  return out;
}

// Copies the bytes out, so the result stays valid after the caller releases the memory object. The
// checks are non-fatal; data and length start as null and 0, so a GetData that fails without
// setting them yields an empty vector.
std::vector<uint8_t> memoryBytes(ICVMemoryObject* mem) {
  void* data = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(mem->GetData(&data, &length), S_OK);
  EXPECT_EQ(length, mem->GetDataSize());
  const uint8_t* p = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(p, p + length);
}

// A content whose spatial reference has only an SRS text, and a spatial
// domain of its own.
class SrsOnlyDecoder : public TestStageDecoder {
 public:
  HRESULT STDMETHODCALLTYPE GetSpatialDomain(CVvSpatialDomain* domain) override {
    *domain = {500.0, 9000.0, 30.0, -30.0};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSpatialReference(ICVGeoSpatialReference** reference) override {
    // Only the text is given and the second argument is null, so the reader has nothing but this
    // string to take its coordinate system from.
    return CVvGeoSpatialRefInst::create("EPSG:31985", nullptr, reference);
  }
};

// A content with raster properties and pixels only: no background, no
// spatial interfaces.
class PlainContent : public CVvDatatypeBase {
 public:
  HRESULT STDMETHODCALLTYPE GetRasterProps(CVvRasterProps* props) override {
    *props = {};
    props->size = 48;
    props->caps = CVV_CAP_SUBSCENE;
    props->width = 6;
    props->height = 4;
    props->colorSpace = 3;
    props->samples = 1;
    props->bitsPerSample = 8;
    // Equal limits of 1.0 offer full resolution only, which matches Decode below: it ignores the
    // requested magnification.
    props->maxMag = props->minMag = 1.0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Init() override { return S_OK; }
  // Fills band 0 of the requested window, adding the window's x and y so the values are those of
  // the whole image. Going through getSamplePtr leaves stride and row bytes to the config. Quality
  // and progress are ignored.
  HRESULT STDMETHODCALLTYPE Decode(CVvDecodeBufConfig* config, int32_t, CVvDecodeProgress*) override {
    for (int r = 0; r < (int)config->height; ++r)
      for (int c = 0; c < (int)config->width; ++c)
        *config->getSamplePtr(0, c, r) = sampleU8(0, c + (int)config->x, r + (int)config->y);
    return S_OK;
  }
};

}  // namespace

TEST(ContentImageReader, PropertiesPixelsAndGeoOfAContent) {
  // 12 bits per sample become a uint16 image; strips decode through the
  // content.
  CVIRawImageReader* stage = makeStage(CVIColorSpace::RGB, 3, CVIDataType::Uint16, 9, 7);
  ASSERT_TRUE(stage);
  // The samples must fit the declared precision: the largest one in this 9 x 7 image is 2 * 1000 +
  // 8 * 3 + 6 * 101 = 2630, below 4096.
  stage->setPrecision(12);
  SrsOnlyDecoder* content = new SrsOnlyDecoder();
  ASSERT_EQ(content->open(stage), CV_OK);
  // The content retains the stage when opened, so the test drops its own reference here and the
  // stage lives as long as the content needs it.
  stage->release();
  CVvContentImpImageReader* reader = CVvContentImpImageReader::create();
  ASSERT_EQ(reader->initialize(content), CV_OK);
  EXPECT_EQ(reader->getDataType(), CVIDataType::Uint16);
  EXPECT_EQ(reader->getColorSpace(), CVIColorSpace::RGB);
  EXPECT_EQ(reader->getWidth(), 9u);
  EXPECT_EQ(reader->getHeight(), 7u);
  ASSERT_TRUE(reader->getBackgroundPixel());
  ASSERT_TRUE(reader->getNoDataPixel());
  // The stage was given no background, so zero in each band is expected, both as background and as
  // no-data value.
  for (uint16_t b = 0; b < 3; ++b) {
    EXPECT_EQ(reader->getBackgroundPixel()->getSampleValueUint16(b), 0);
    EXPECT_EQ(reader->getNoDataPixel()->getSampleValueUint16(b), 0);
  }
  EXPECT_FALSE(reader->isGeoCoordImplicit());
  // The text comes back exactly as the content gave it; it is not expanded into WKT.
  EXPECT_STREQ(reader->getGeoCoord().getWKT(), "EPSG:31985");
  EXPECT_EQ(reader->getGeoCoord().getX(), 500.0);
  EXPECT_EQ(reader->getGeoCoord().getYResolution(), -30.0);

  CVISceneBuffer buffer(reader->getPixelProps(), 5, 4);
  // The window covers columns 2 to 6 and rows 3 to 6, so an offset lost on either axis changes the
  // values. Its first sample is 2 * 3 + 3 * 101 = 309 in band 0 and 1309 in band 1.
  ASSERT_EQ(reader->read(CVIScene(2, 3, 5, 4, 1.0), buffer), CV_OK);
  for (uint16_t b = 0; b < 3; ++b) {
    // Each band is a plane of its own, and the buffer is exactly as wide as the window, hence the
    // row step of 5 samples.
    const uint16_t* plane = static_cast<const uint16_t*>(buffer.getWindowBandData(b));
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 5; ++c) ASSERT_EQ(plane[r * 5 + c], sampleU16(b, c + 2, r + 3));
  }
  reader->release();
  content->Release();
}

// A content lacking the optional interfaces is still accepted: the reader then has no background
// pixel and an implicit geo coordinate. Asking for the background directly fails, and a null
// content has its own status.
TEST(ContentImageReader, ContentWithoutBackgroundInterfaceOrContent) {
  PlainContent* plain = new PlainContent();
  CVvContentImpImageReader* reader = CVvContentImpImageReader::create();
  EXPECT_EQ(reader->initialize(plain), CV_OK);
  EXPECT_EQ(reader->getBackgroundPixel(), nullptr);
  EXPECT_TRUE(reader->isGeoCoordImplicit());
  EXPECT_EQ(reader->loadBackgroundPixels(CVvRasterProps{}), CV_FAILURE);
  EXPECT_EQ(reader->initialize(nullptr), CV_CONTENT_READER_NO_CONTENT);
  reader->release();
  plain->Release();
}

// The content's metadata records travel with it, so that an export keeps
// them: texts, scalars, vectors and two-dimensional arrays, each of its own
// type; the image-property tags stay behind (the reader's properties stand
// for them).
TEST(ContentImageReader, TakesTheContentsMetadataRecords) {
  CVIRawImageReader* stage = makeStage(CVIColorSpace::Grayscale, 1, CVIDataType::Uint8, 8, 6);
  ASSERT_TRUE(stage);
  CVIMetadataDatabase metadata;
  const char* text = "south coast";
  const uint16_t bits = 8;
  const double vector[3] = {1.5, -2.25, 1e10};
  const int32_t table[6] = {1, -2, 3, -4, 5, -6};
  const uint32_t dims[2] = {3, 2};
  // An Ascii scalar is passed as the address of a char pointer, not as the characters themselves;
  // the check below dereferences the returned data in the same way.
  metadata.add(CVIMetadataRecord("USER::survey::site", CVIMetadataDataType::Ascii, &text));
  metadata.add(CVIMetadataRecord("USER::scale", CVIMetadataDataType::Float64, vector, 3u));
  // Two dimensions of 3 and 2 describe the six values of table; their product has to match the
  // array's length.
  metadata.add(CVIMetadataRecord("USER::table", CVIMetadataDataType::Sint32, table, 2u, dims));
  metadata.add(CVIMetadataRecord(CVI_TAG_IMAGE_BITS_PER_SAMPLE, CVIMetadataDataType::Uint16, &bits));
  // The records are put on the stage before the content opens it, and the reader sees them only
  // through the content.
  ASSERT_EQ(stage->setMetadata(&metadata), CV_OK);
  TestStageDecoder* content = new TestStageDecoder();
  ASSERT_EQ(content->open(stage), CV_OK);
  stage->release();
  CVvContentImpImageReader* reader = CVvContentImpImageReader::create();
  ASSERT_EQ(reader->initialize(content), CV_OK);
  const CVIMetadataDatabase& got = reader->getMetadata();
  const CVIMetadataRecord* r = nullptr;
  ASSERT_EQ(got.get("USER::survey::site", r), CV_OK);
  EXPECT_STREQ(*static_cast<const char* const*>(r->getScalarData()), "south coast");
  ASSERT_EQ(got.get("USER::scale", r), CV_OK);
  uint32_t n = 0;
  // The type is asserted before the cast, because the record hands out untyped data.
  ASSERT_EQ(r->getDataType(), CVIMetadataDataType::Float64);
  const double* v = static_cast<const double*>(r->getVectorData(n));
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(std::vector<double>(v, v + 3), std::vector<double>(vector, vector + 3));
  ASSERT_EQ(got.get("USER::table", r), CV_OK);
  ASSERT_EQ(r->getDataType(), CVIMetadataDataType::Sint32);
  uint32_t numDims = 0;
  const uint32_t* sizes = nullptr;
  const int32_t* t = static_cast<const int32_t*>(r->getArrayData(numDims, sizes));
  ASSERT_EQ(numDims, 2u);
  EXPECT_EQ(sizes[0], 3u);
  EXPECT_EQ(sizes[1], 2u);
  EXPECT_EQ(std::vector<int32_t>(t, t + 6), std::vector<int32_t>(table, table + 6));
  // This tag was on the stage next to the USER records, so its absence shows that it was filtered
  // out and not merely never set.
  EXPECT_FALSE(got.has(CVI_TAG_IMAGE_BITS_PER_SAMPLE));
  reader->release();
  content->Release();
}

// A caller's buffer in any layout, exported through the raw writer, gives
// back the content's pixels: the buffer is read in its own order, stride,
// row bytes and sample map.
TEST(ExportPlugin, BufferExportRoundTripInEveryLayout) {
  TestStageDecoder* content = makeDecoder(CVIColorSpace::RGB, 3, CVIDataType::Uint8, 13, 9);
  ASSERT_TRUE(content);
  CVvRasterProps props;
  content->GetRasterProps(&props);
  struct Case {
    const char* name;
    bool display;
    int32_t order, stride;
    bool reversed;
  } cases[] = {{"pixel", false, 0, 0, false},       {"display bgr align 4", true, 0, 0, false},
               {"pixel stride 4", false, 0, 4, false}, {"line", false, 1, 0, false},
               {"band", false, 2, 0, false},          {"band reversed", false, 2, 0, true},
               {"line reversed", false, 1, 0, true}};
  RawExporter* exporter = new RawExporter();
  for (const Case& k : cases) {
    CVvDecodeBufConfig req;
    // The window is 11 pixels wide, so packed three-byte rows take 33 bytes, not a multiple of 4.
    // Any row alignment therefore adds padding that the export has to skip.
    req.init({2, 1, 11, 7, 1.0}, props, k.display);
    // A zero order or stride in the table means that the value chosen by init is kept.
    if (k.order) req.setOrder(k.order);
    if (k.stride) req.setStride(k.stride);
    if (k.reversed) {
      // This map is its own inverse, so it gives the same layout whether read as sample to
      // position or as position to sample.
      const uint8_t positions[3] = {2, 1, 0};
      req.setSampleMap(positions);
    }
    // Order, stride and sample map are settled before the allocation, and Decode then fills the
    // buffer in that layout.
    ASSERT_GT(req.alloc(), 0u) << k.name;
    ASSERT_EQ(content->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK) << k.name;
    ICVMemoryObject* mem = nullptr;
    ASSERT_EQ(exporter->ExportToMemoryObject(0, &mem, &req, content), S_OK) << k.name;
    // The expectation is the same 231 bytes (11 x 7 x 3) for each case, since RawWriter's output
    // doesn't depend on the layout of the buffer read. One exporter serves all cases, so nothing
    // may carry over from one export to the next.
    EXPECT_EQ(memoryBytes(mem), expectedPixels(3, 2, 1, 11, 7)) << k.name;
    mem->Release();
  }
  exporter->Release();
  content->Release();
}

// Covers the path where the pixels come from the content itself, then the failures: no source of
// pixels, a memory export without a buffer, and errors from the createWriter hook. The same
// exporter is used throughout, so it must stay usable after a failed export.
TEST(ExportPlugin, ContentExportToAFileAndFailures) {
  TestStageDecoder* content = makeDecoder(CVIColorSpace::RGB, 3, CVIDataType::Uint8, 13, 9);
  ASSERT_TRUE(content);
  IoTempDir dir;
  const std::string path = dir.file("scene.raw");
  RawExporter* exporter = new RawExporter();
  CVvDecodeBufConfig scene;  // a scene without a buffer: read from the content
  CVvRasterProps props;
  content->GetRasterProps(&props);
  scene.init({4, 2, 6, 5, 1.0}, props, false);
  ASSERT_EQ(exporter->Export(0, path.c_str(), &scene, content), S_OK);
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, expectedPixels(3, 4, 2, 6, 5));

  // The status fits in 16 bits, so the OR leaves it whole in the HRESULT's code field, under the
  // failure bit and FACILITY_ITF.
  EXPECT_EQ(exporter->Export(0, path.c_str(), nullptr, nullptr), (HRESULT)(54101 | 0x80040000u));
  EXPECT_EQ(exporter->Export(0, path.c_str(), &scene, nullptr), (HRESULT)(54101 | 0x80040000u));
  ICVMemoryObject* mem = nullptr;
  // The scene that exported to a file above is refused here, because it holds no buffer; the
  // content doesn't stand in for it, and mem stays null.
  EXPECT_EQ(exporter->ExportToMemoryObject(0, &mem, &scene, content), statusToHResult(CV_UTIL_NULL_POINTER));
  EXPECT_EQ(mem, nullptr);
  // Out of memory maps to the standard E_OUTOFMEMORY, while the other hook status tried below goes
  // through statusToHResult.
  exporter->hookStatus = CV_OUT_OF_MEMORY;
  EXPECT_EQ(exporter->Export(0, path.c_str(), &scene, content), E_OUTOFMEMORY);
  exporter->hookStatus = 50005;
  EXPECT_EQ(exporter->Export(0, path.c_str(), &scene, content), statusToHResult(50005));

  ICVExportPlugin* first = nullptr;
  ASSERT_EQ(exporter->QueryInterface(IID_ICVExportPlugin, reinterpret_cast<void**>(&first)), S_OK);
  ICVExportPlugin2* second = nullptr;
  ASSERT_EQ(first->QueryInterface(IID_ICVExportPlugin2, reinterpret_cast<void**>(&second)), S_OK);
  // Converting the newer interface to the older one gives the very pointer queried first, so both
  // IIDs lead to the same interface object. Each successful QueryInterface added a reference,
  // which the releases below balance.
  EXPECT_EQ(static_cast<ICVExportPlugin*>(second), first);
  second->Release();
  first->Release();
  exporter->Release();
  content->Release();
}

// A reader over a caller's buffer takes its size from the request, but its position and background
// from the content. The second part checks that a layout contradicting its own width is refused.
TEST(ExportPlugin, BufferReaderTakesGeoAndBackgroundFromTheContent) {
  CVIRawImageReader* stage = makeStage(CVIColorSpace::RGB, 3, CVIDataType::Uint8, 40, 24);
  ASSERT_TRUE(stage);
  stage->setMagnification(0.125, 1.0);
  CVIPixel background(CVIColorSpace::RGB, 3, CVIDataType::Uint8);
  const uint8_t rgb[3] = {1, 2, 3};
  background.setSampleValuesUint8(rgb);
  ASSERT_EQ(stage->setBackgroundPixel(&background), CV_OK);
  TestStageDecoder* content = new TestStageDecoder();
  ASSERT_EQ(content->open(stage, true), CV_OK);  // any magnification
  stage->release();
  CVvRasterProps props;
  content->GetRasterProps(&props);

  // No spatial domain: (0, height) and resolutions 1, -1, at magnification
  // 0.5 twice as coarse; the scene starts 4, 2 pixels in.
  CVvDecodeBufConfig req;
  req.init({4, 2, 10, 6, 0.5}, props, true);
  ASSERT_GT(req.alloc(), 0u);
  CVvDecodeBufferReader* reader = CVvDecodeBufferReader::create();
  ASSERT_EQ(reader->initialize(&req, content), CV_OK);
  EXPECT_EQ(reader->getWidth(), 10u);
  EXPECT_EQ(reader->getHeight(), 6u);
  // One pixel at 0.5 spans 2 units, so X is 4 * 2 = 8. Y starts from 6, the height of the
  // requested scene, and goes down 2 * 2 to 2.
  EXPECT_EQ(reader->getGeoCoord().getX(), 8.0);
  EXPECT_EQ(reader->getGeoCoord().getY(), 6.0 - 4.0);
  EXPECT_EQ(reader->getGeoCoord().getXResolution(), 2.0);
  EXPECT_EQ(reader->getGeoCoord().getYResolution(), -2.0);
  ASSERT_TRUE(reader->getBackgroundPixel());
  // The reader's bands are the buffer's samples in their own order.
  for (uint16_t b = 0; b < 3; ++b) EXPECT_EQ(reader->getBackgroundPixel()->getSampleValueUint8(b), rgb[b]);
  EXPECT_EQ(reader->getNoDataPixel(), nullptr);
  reader->release();

  // Row bytes too small for the rows are refused, not read past.
  CVvDecodeBufConfig bad;
  bad.init({0, 0, 10, 6, 1.0}, props, false);
  ASSERT_GT(bad.alloc(), 0u);
  // Ten RGB pixels need 30 bytes a row. Changing the layout only after alloc leaves the memory
  // large enough, so the refusal must come from checking the row bytes.
  bad.layout.rowBytes = 20;
  CVvDecodeBufferReader* refused = CVvDecodeBufferReader::create();
  EXPECT_NE(refused->initialize(&bad, nullptr), CV_OK);
  refused->release();
  content->Release();
}

// Runs once for each allocator: SetData takes a copy of the caller's bytes, while attach takes
// over a block that the object later frees itself.
TEST(ExportPlugin, MallocMemoryObjectOwnsItsBytes) {
  for (bool useMalloc : {true, false}) {
    CVvMallocMemoryObject* mem = new CVvMallocMemoryObject(useMalloc);
    const char text[] = "encoded";
    // sizeof counts the terminator, so 8 bytes are stored and the string comparison below has its
    // end.
    ASSERT_EQ(mem->SetData(text, sizeof text), S_OK);
    EXPECT_EQ(mem->GetDataSize(), sizeof text);
    EXPECT_STREQ(static_cast<const char*>(mem->GetDataPtr()), "encoded");
    EXPECT_EQ(mem->GetData(nullptr, nullptr), E_INVALIDARG);
    // The block must come from the allocator chosen in the constructor, because the object will
    // free it with that one; mixing malloc with delete[] is undefined behaviour.
    uint8_t* block = useMalloc ? static_cast<uint8_t*>(std::malloc(3)) : new uint8_t[3];
    block[0] = 7;
    // Replaces the 8 bytes set earlier and passes ownership of the block, so the test must not
    // free it.
    mem->attach(block, 3);
    EXPECT_EQ(mem->GetDataSize(), 3u);
    EXPECT_EQ(static_cast<uint8_t*>(mem->GetDataPtr())[0], 7);
    mem->Release();  // frees with its own allocator (the sanitizer checks the match)
  }
}
