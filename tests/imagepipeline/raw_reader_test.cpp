/*
 * Checks that the raw image reader turns pixel-interleaved, band-sequential and line-interleaved
 * data into the separate band planes of a scene buffer. The fixture has gdal_translate write the
 * same image in all three layouts, and its band-sequential file is the expected result for each of
 * them. The other tests use small blocks whose bytes follow from their position, so expected
 * values can be worked out by hand. Layout, byte order and the row, header and trailer sizes are
 * set before initialize, which checks them against the stream; the strip height is set after it,
 * and then read fills the buffer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/io/CVFilePath.h"
#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/core/CVIRawImageReader.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "support/io_tempdir.h"
#include "support/shared_fixture_dir.h"

using namespace Corvane;

namespace {

// A file that cannot be opened gives an empty vector, just as an empty file does, so callers that
// need the data have to check its size.
std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  std::fclose(f);
  return out;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose comes first in the expression so that the file is closed even after a short write. Its
  // result counts as well, because buffered bytes may only reach the disk there.
  return std::fclose(f) == 0 && ok;
}

CVIPixel pixelOf(uint16_t bands, CVIDataType type) {
  // Multispectral takes any other band count, such as the six bands of u8x6, because it does not
  // fix the number of samples.
  CVIColorSpace cs = bands == 1 ? CVIColorSpace::Grayscale : bands == 3 ? CVIColorSpace::RGB : CVIColorSpace::Multispectral;
  return CVIPixel(cs, bands, type);
}

// Owns a reader and the stream it reads.
struct Raw {
  CVIRawImageReader* reader = CVIRawImageReader::create();
  CVIOStreamInf* stream = nullptr;
  ~Raw() {
    // The reader goes first, while the stream it was given still exists. The stream may be null if
    // no open function was called, and deleting null does nothing.
    reader->release();
    delete stream;
  }
};

// A reader over a memory block (open, as callers hand it over).
CV_STATUS openMemory(Raw& raw, std::vector<uint8_t>& data, const CVIPixel& props, uint32_t w, uint32_t h) {
  CVIOMemStream* m = new CVIOMemStream();
  // Handed over before anything can fail, so ~Raw deletes the stream whatever initialize returns.
  raw.stream = m;
  m->initialize(data.data(), (uint32_t)data.size());
  m->open();
  return raw.reader->initialize(m, props, w, h, false);
}

CV_STATUS openFile(Raw& raw, const std::string& path, const CVIPixel& props, uint32_t w, uint32_t h) {
  CVIOFileStream* f = new CVIOFileStream();
  raw.stream = f;
  // Each step runs only if the one before it succeeded, and the first failure is the status
  // returned.
  CV_STATUS s = f->initialize(CVFileSpec(path.c_str()), "rb");
  if (s == CV_OK) s = f->open();
  if (s == CV_OK) s = raw.reader->initialize(f, props, w, h, false);
  return s;
}

// The window's planes, band after band, row after row (the band-sequential
// file layout).
std::vector<uint8_t> planesOf(const CVISceneBuffer& buf) {
  std::vector<uint8_t> out;
  for (uint16_t b = 0; b < buf.getNumBands(); ++b) {
    const size_t s = (size_t)buf.getBandBytes(b);
    const uint8_t* p = static_cast<const uint8_t*>(buf.getWindowBandData(b));
    // The buffer can be wider than its window, so rows are stepped by the total columns and cut at
    // the window's columns. With 10 columns in all and a window of 4, row 1 is samples 10 to 13.
    for (uint32_t r = 0; r < buf.getNumRows(); ++r)
      out.insert(out.end(), p + r * buf.getTotalNumCols() * s, p + (r * buf.getTotalNumCols() + buf.getNumCols()) * s);
  }
  return out;
}

// Raw files written by GDAL from the Landsat sample, made once for the suite.
class GdalRaw : public ::testing::Test {
 protected:
  struct Source {
    const char* name;
    const char* options;  // gdal_translate options making the GeoTIFF
    uint16_t bands;
    CVIDataType type;
  };
  static constexpr uint32_t W = 349, H = 352;

  // Every source's GeoTIFF and GDAL's raw files of it, made once per build.
  static bool writeRawFiles(const std::string& dir) {
    const std::string sample = CV_SOURCE_DIR "/samples/L7_ETMs.tif";
    const std::vector<Source> all = sources();
    // Atomic because the sources are converted in parallel and any of them may clear it.
    std::atomic<bool> ok{true};
    cvtest::forEachInParallel(all.size(), [&](size_t i) {
      const Source& src = all[i];
      std::string tif = dir + "/" + std::string(src.name) + ".tif";
      // The GeoTIFF comes first because the three raw files are all made from it, which gives them
      // the same samples in different orders.
      std::string cmd = "gdal_translate -q " + std::string(src.options) + " '" + sample + "' '" + tif + "'";
      if (std::system(cmd.c_str()) != 0) {
        ok = false;
        return;
      }
      for (const char* il : {"BSQ", "BIL", "BIP"}) {
        cmd = "gdal_translate -q -of ENVI -co INTERLEAVE=" + std::string(il) + " '" + tif + "' '" +
              rawPath(dir, src, il) + "'";
        if (std::system(cmd.c_str()) != 0) {
          ok = false;
          return;
        }
      }
    });
    return ok;
  }
  // Two outcomes are kept apart: without gdal_translate the tests are skipped, while an empty
  // folder name counts as a failed conversion and makes SetUp fail them.
  static void SetUpTestSuite() {
    if (std::system("command -v gdal_translate >/dev/null 2>&1") != 0) return;
    s_haveGdal = true;
    s_dir = cvtest::sharedFixtureDir("rawreader", writeRawFiles);
    s_ready = !s_dir.empty();
  }
  void SetUp() override {
    if (!s_haveGdal) GTEST_SKIP() << "gdal_translate is not installed";
    ASSERT_TRUE(s_ready) << "gdal_translate failed";
  }

  // SubScenesAndByteSwappedSamples takes entry 1 by its index and counts on two-byte samples
  // there, so the order matters.
  static std::vector<Source> sources() {
    return {
        {"u8x6", "", 6, CVIDataType::Uint8},
        {"u16x3", "-ot UInt16 -scale 0 255 0 65535 -b 1 -b 2 -b 3", 3, CVIDataType::Uint16},
        {"u8x1", "-b 4", 1, CVIDataType::Uint8},
    };
  }
  static std::string rawPath(const std::string& dir, const Source& src, const char* interleave) {
    return dir + "/" + std::string(src.name) + "_" + interleave + ".raw";
  }
  static std::string rawPath(const Source& src, const char* interleave) { return rawPath(s_dir, src, interleave); }
  // Any name other than BIP and BSQ gives the line-interleaved layout.
  static int32_t layoutOf(const std::string& il) {
    return il == "BIP" ? CVIRawImageReader::LAYOUT_PIXEL_INTERLEAVED
           : il == "BSQ" ? CVIRawImageReader::LAYOUT_BAND_SEQUENTIAL
                         : CVIRawImageReader::LAYOUT_LINE_INTERLEAVED;
  }

  // The generated files, shared: read only.
  static std::string s_dir;
  static bool s_haveGdal;
  static bool s_ready;
  // Files a test writes itself.
  IoTempDir m_tmp;
};
std::string GdalRaw::s_dir;
bool GdalRaw::s_haveGdal = false;
bool GdalRaw::s_ready = false;

}  // namespace

TEST_F(GdalRaw, EveryInterleavingDecodesToGdalsBytes) {
  for (const Source& src : sources()) {
    // GDAL's band-sequential file is the plane layout of a scene buffer.
    const std::vector<uint8_t> planes = readFile(rawPath(src, "BSQ"));
    const size_t S = dataTypeByteSize(src.type);
    // 349 x 352 pixels make 737088 bytes for both u8x6 and u16x3. The check also stops the test if
    // the file could not be read.
    ASSERT_EQ(planes.size(), (size_t)W * H * src.bands * S);
    for (const char* il : {"BSQ", "BIL", "BIP"}) {
      // The heights cover single rows, a height that leaves a short last strip (352 = 50 x 7 + 2),
      // one that divides the image evenly (22 x 16) and the whole image at once.
      for (int32_t stripHeight : {1, 7, 16, (int32_t)H}) {
        SCOPED_TRACE(std::string(src.name) + " " + il + " strips of " + std::to_string(stripHeight));
        Raw raw;
        raw.reader->setLayout(layoutOf(il));
        const CVIPixel props = pixelOf(src.bands, src.type);
        ASSERT_EQ(openFile(raw, rawPath(src, il), props, W, H), CV_OK);
        ASSERT_EQ(raw.reader->setStripHeight(stripHeight), CV_OK);
        CVISceneBuffer buf(props, W, H);
        ASSERT_EQ(raw.reader->read(CVIScene(0, 0, W, H, 1.0), buf), CV_OK);
        ASSERT_TRUE(planesOf(buf) == planes);
      }
    }
  }
}

TEST_F(GdalRaw, SubScenesAndByteSwappedSamples) {
  const Source src = sources()[1];  // 16-bit, 3 bands
  const CVIPixel props = pixelOf(src.bands, src.type);
  const std::vector<uint8_t> planes = readFile(rawPath(src, "BSQ"));
  // A big-endian copy of each interleaving, swapped here.
  for (const char* il : {"BSQ", "BIL", "BIP"}) {
    std::vector<uint8_t> data = readFile(rawPath(src, il));
    // Stepping by two exchanges the bytes within each sample and leaves the order of the samples
    // alone, so this works for every interleaving.
    for (size_t i = 0; i + 1 < data.size(); i += 2) std::swap(data[i], data[i + 1]);
    const std::string swapped = m_tmp.file(std::string("swapped_") + il + ".raw");
    ASSERT_TRUE(writeFile(swapped, data));
    // The second scene touches no edge of the image: it covers columns 13 to 113 and rows 29 to
    // 105, so data has to be skipped on all sides.
    for (const CVIScene& scene : {CVIScene(0, 0, W, H, 1.0), CVIScene(13, 29, 101, 77, 1.0)}) {
      SCOPED_TRACE(std::string(il) + " at column " + std::to_string(scene.getCol()));
      Raw raw;
      raw.reader->setLayout(layoutOf(il));
      raw.reader->setByteOrder(3);
      ASSERT_EQ(openFile(raw, swapped, props, W, H), CV_OK);
      ASSERT_EQ(raw.reader->setStripHeight(7), CV_OK);
      CVISceneBuffer buf(props, (uint32_t)scene.getNumCols(), (uint32_t)scene.getNumRows());
      ASSERT_EQ(raw.reader->read(scene, buf), CV_OK);
      std::vector<uint8_t> want;
      for (uint32_t b = 0; b < src.bands; ++b)
        for (int32_t r = scene.getRow(); r <= scene.getLastRow(); ++r) {
          // Offset in samples, doubled for two-byte samples. Band 1, row 29, column 13 is sample
          // 122848 + 10121 + 13 = 132982, at byte 265964.
          const uint8_t* row = planes.data() + ((size_t)b * H * W + (size_t)r * W + scene.getCol()) * 2;
          want.insert(want.end(), row, row + scene.getNumCols() * 2);
        }
      ASSERT_TRUE(planesOf(buf) == want);
    }
  }
}

TEST(RawReader, SmallImagesInMemory) {
  {  // a single RGB pixel
    // With a single pixel the interleaved and the plane order are the same, so the input is also
    // the expected output.
    std::vector<uint8_t> data = {10, 20, 30};
    Raw raw;
    ASSERT_EQ(openMemory(raw, data, pixelOf(3, CVIDataType::Uint8), 1, 1), CV_OK);
    CVISceneBuffer buf(pixelOf(3, CVIDataType::Uint8), 1, 1);
    ASSERT_EQ(raw.reader->read(CVIScene(0, 0, 1, 1, 1.0), buf), CV_OK);
    EXPECT_EQ(planesOf(buf), data);
    const char* name = nullptr;
    double size = 0;
    // The reader's metadata describes its input: a memory block has no path and gets a fixed name,
    // and the size is the three bytes of the block.
    CVIMetadataReadAccessor tags(&raw.reader->getMetadata());
    EXPECT_EQ(tags.getInputName(name), CV_OK);
    EXPECT_STREQ(name, "cv_memstream:");
    EXPECT_EQ(tags.getInputFileSize(size), CV_OK);
    EXPECT_EQ(size, 3.0);
    EXPECT_TRUE(raw.reader->isGeoCoordImplicit());
  }
  // Band-sequential and line-interleaved 10 x 4 images, 3 bands, byte i = i.
  for (int32_t layout : {2, 3}) {
    std::vector<uint8_t> data(120);
    for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)i;
    Raw raw;
    raw.reader->setLayout(layout);
    ASSERT_EQ(openMemory(raw, data, pixelOf(3, CVIDataType::Uint8), 10, 4), CV_OK);
    CVISceneBuffer buf(pixelOf(3, CVIDataType::Uint8), 10, 4);
    ASSERT_EQ(raw.reader->read(CVIScene(0, 0, 10, 4, 1.0), buf), CV_OK);
    const uint8_t* band2 = static_cast<uint8_t*>(buf.getWindowBandData(2));
    // Band-sequential data puts band 2 after two planes of 40 bytes, at 80. Line-interleaved data
    // puts it after two 10-byte lines of the first row, at 20.
    EXPECT_EQ(band2[0], layout == 2 ? 80 : 20);
    EXPECT_EQ(band2[39], layout == 2 ? 119 : 119);
    // One row further on, a plane advances by 10 to 90, while a line-interleaved row takes 30
    // bytes for all bands, so band 2 is at 30 + 20 = 50.
    EXPECT_EQ(band2[10], layout == 2 ? 90 : 50);
  }
}

TEST(RawReader, PixelInterleavedStripWithSwappedBytes) {
  // 10 x 4, 3 bands of uint16 stored big-endian: sample (c, r, b) holds
  // r x 1000 + c x 10 + b.
  std::vector<uint8_t> data;
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t c = 0; c < 10; ++c)
      for (uint32_t b = 0; b < 3; ++b) {
        uint16_t v = (uint16_t)(r * 1000 + c * 10 + b);
        // High byte first: 1020, the value at row 1, column 2, band 0, is 0x03FC and is stored as
        // 03 then FC.
        data.push_back((uint8_t)(v >> 8));
        data.push_back((uint8_t)v);
      }
  Raw raw;
  raw.reader->setByteOrder(3);
  const CVIPixel props = pixelOf(3, CVIDataType::Uint16);
  ASSERT_EQ(openMemory(raw, data, props, 10, 4), CV_OK);
  CVISceneBuffer buf(props, 3, 2);
  // The scene starts at column 2 of row 1, so the first value in band 0 is 1020 and the last in
  // band 2 is 2 x 1000 + 4 x 10 + 2 = 2042.
  ASSERT_EQ(raw.reader->read(CVIScene(2, 1, 3, 2, 1.0), buf), CV_OK);
  for (uint16_t b = 0; b < 3; ++b)
    for (uint32_t r = 0; r < 2; ++r)
      for (uint32_t c = 0; c < 3; ++c)
        EXPECT_EQ(static_cast<uint16_t*>(buf.getWindowBandData(b))[r * 3 + c], (r + 1) * 1000 + (c + 2) * 10 + b);
}

TEST(RawReader, SizesAreCheckedBeforeUse) {
  // CV_IMG_DATA_SIZE_MISMATCH is for sizes that are sound but need more bytes than the stream has,
  // and CV_IMG_INVALID_ARGUMENT for sizes that cannot be right for any stream. The 4 GB row is
  // 0x80000000 x 3 bytes, and INT64_MAX as header overflows once the 120 image bytes are added.
  struct Case {
    const char* what;
    uint32_t width, height, bytes;
    uint16_t bands;
    int32_t layout;
    // Zero means that rows are packed, 30 bytes for ten RGB pixels. Another value replaces that:
    // 32 makes four padded rows 128 bytes. 29 is refused although 4 x 29 = 116 matches the block,
    // because a row cannot be shorter than its pixels.
    uint32_t rowBytes;
    // Both are counted once for the whole image, not per row: 16 + 120 = 136 and 120 + 4 = 124.
    int64_t header, trailer;
    CV_STATUS status;
  } cases[] = {
      {"exact", 10, 4, 120, 3, 1, 0, 0, 0, CV_OK},
      {"one byte short", 10, 4, 119, 3, 1, 0, 0, 0, CV_IMG_DATA_SIZE_MISMATCH},
      {"header counted", 10, 4, 136, 3, 1, 0, 16, 0, CV_OK},
      {"header missing", 10, 4, 120, 3, 1, 0, 16, 0, CV_IMG_DATA_SIZE_MISMATCH},
      {"trailer counted", 10, 4, 124, 3, 3, 0, 0, 4, CV_OK},
      {"padded rows", 10, 4, 128, 1, 2, 32, 0, 0, CV_OK},
      {"row shorter than its pixels", 10, 4, 116, 3, 1, 29, 0, 0, CV_IMG_INVALID_ARGUMENT},
      {"negative header", 10, 4, 120, 3, 1, 0, -8, 0, CV_IMG_INVALID_ARGUMENT},
      {"row beyond 4 GB", 0x80000000u, 1, 120, 3, 1, 0, 0, 0, CV_IMG_INVALID_ARGUMENT},
      {"extent beyond 64 bits", 0xFFFFFFFFu, 0xFFFFFFFFu, 120, 1000, 2, 0, 0, 0, CV_IMG_INVALID_ARGUMENT},
      {"header wraps the sum", 10, 4, 120, 3, 1, 0, INT64_MAX, 0, CV_IMG_INVALID_ARGUMENT},
      {"unknown layout", 10, 4, 120, 3, 4, 0, 0, 0, CV_FAILURE},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data(c.bytes);
    Raw raw;
    // All settings go in before openMemory, because the status compared below comes from
    // initialize and no pixel is read.
    raw.reader->setLayout(c.layout);
    raw.reader->setRowBytes(c.rowBytes);
    raw.reader->setHeaderSize(c.header);
    raw.reader->setTrailerSize(c.trailer);
    EXPECT_EQ(openMemory(raw, data, pixelOf(c.bands, CVIDataType::Uint8), c.width, c.height), c.status) << c.what;
  }
}

TEST(RawReader, EdgesAndStreamFailures) {
  // A scene whose far edge rounds one column past the image: the reader
  // reads what lies on the image and leaves the rest of the window alone.
  std::vector<uint8_t> data(40);
  // Values start at 1, so a 0 in the window can only be a sample that was not written.
  for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)(i + 1);
  {
    Raw raw;
    const CVIPixel gray = pixelOf(1, CVIDataType::Uint8);
    ASSERT_EQ(openMemory(raw, data, gray, 10, 4), CV_OK);
    CVIScene scene(0.5, 0, 10, 4, 1.0);
    ASSERT_EQ(scene.getNumCols(), 10);
    CVISceneBuffer buf(gray, 10, 4);
    ASSERT_EQ(raw.reader->read(scene, buf), CV_OK);
    const uint8_t* p = static_cast<uint8_t*>(buf.getWindowBandData(0));
    for (uint32_t r = 0; r < 4; ++r) {
      // The offset of 0.5 rounds to column 1, so window column c holds image column c + 1: the
      // first value is 2, and column 8 of row 0 holds 10, the last pixel of that row.
      for (uint32_t c = 0; c < 9; ++c) EXPECT_EQ(p[r * 10 + c], r * 10 + c + 2);
      EXPECT_EQ(p[r * 10 + 9], 0) << r;
    }
    // A strip buffer of other samples is refused, not overrun.
    CVISceneBuffer wrong(pixelOf(1, CVIDataType::Uint16), 10, 4);
    // Called directly, without read in between, so decodeStrip has to check the buffer itself.
    // This one has the right extent, but its samples are twice as wide.
    EXPECT_EQ(raw.reader->decodeStrip(wrong, CVIScene(0, 0, 10, 4, 1.0)), CV_IMG_DATA_TYPE_MISMATCH);
    CVISceneBuffer small(gray, 5, 4);
    // Here the samples match, but five columns cannot hold the ten of the scene.
    EXPECT_EQ(raw.reader->decodeStrip(small, CVIScene(0, 0, 10, 4, 1.0)), CV_IMG_SCENE_BUFFER_SIZE);
  }
  {  // An empty file skips the size check; every read fails with a read
     // error, also the second (the stream is closed after the failure).
    IoTempDir dir;
    ASSERT_TRUE(dir.write("empty.raw", ""));
    Raw raw;
    const CVIPixel gray = pixelOf(1, CVIDataType::Uint8);
    // Opening succeeds, so a caller learns that there are no pixels only from the status of read.
    ASSERT_EQ(openFile(raw, dir.file("empty.raw"), gray, 10, 4), CV_OK);
    CVISceneBuffer buf(gray, 10, 4);
    EXPECT_EQ(raw.reader->read(CVIScene(0, 0, 10, 4, 1.0), buf), CV_IMG_FILE_READ);
    EXPECT_EQ(raw.reader->read(CVIScene(0, 0, 10, 4, 1.0), buf), CV_IMG_FILE_READ);
    const char* name = nullptr;
    // The metadata can still be read after both failures, and the name keeps the full path behind
    // its file scheme.
    EXPECT_EQ(CVIMetadataReadAccessor(&raw.reader->getMetadata()).getInputName(name), CV_OK);
    EXPECT_EQ(std::string(name), "file://" + dir.file("empty.raw"));
  }
}
