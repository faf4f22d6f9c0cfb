// The JPEG reader against djpeg: files made by cjpeg and gdal_translate
// decode to the pixels djpeg -dct int gives, in any strip order, and
// broken files give the reader's statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "GdalTestUtil.h"
#include "foundation/io/CVFilePath.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/readers/JpegImageReader.h"
#include "support/io_tempdir.h"
#include "support/read_calls.h"
#include "support/shared_fixture_dir.h"

using namespace Corvane;

namespace {

// Samples of a binary PGM or PPM, with its size.
bool readPnm(const std::vector<uint8_t>& f, uint32_t& w, uint32_t& h, uint32_t& comps, std::vector<uint8_t>& out) {
  if (f.size() < 3 || f[0] != 'P' || (f[1] != '5' && f[1] != '6')) return false;
  comps = f[1] == '5' ? 1 : 3;
  size_t at = 2;
  uint32_t v[3];
  for (int i = 0; i < 3; ++i) {
    while (at < f.size() && isspace(f[at])) ++at;
    v[i] = 0;
    while (at < f.size() && isdigit(f[at])) v[i] = v[i] * 10 + (f[at++] - '0');
  }
  ++at;  // one white-space byte ends the header
  w = v[0];
  h = v[1];
  if (f.size() < at + (size_t)w * h * comps) return false;
  out.assign(f.begin() + (long)at, f.begin() + (long)(at + (size_t)w * h * comps));
  return true;
}

struct Case {
  const char* name;
  const char* make;  // {src} L7 sample, {ppm} an RGB PPM, {pgm} a grey PGM, {out}
};

const Case kCases[] = {
    {"gdal_rgb", "gdal_translate -q -of JPEG -b 3 -b 2 -b 1 -srcwin 3 5 101 77 {src} {out}"},
    {"gdal_grey", "gdal_translate -q -of JPEG -b 4 -co QUALITY=60 {src} {out}"},
    {"cjpeg_444", "cjpeg -quality 92 -sample 1x1 -outfile {out} {ppm}"},
    {"cjpeg_progressive", "cjpeg -progressive -optimize -outfile {out} {ppm}"},
    {"cjpeg_restarts", "cjpeg -restart 2 -sample 2x2 -outfile {out} {ppm}"},
    {"cjpeg_grey", "cjpeg -grayscale -quality 40 -outfile {out} {pgm}"},
};

std::string replaceAll(std::string s, const std::string& key, const std::string& value) {
  for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
  return s;
}

// Every case's JPEG and the pictures they are made from, once per build.
void writeCaseFiles(const std::string& dir) {
  const std::string src = "'" CV_SOURCE_DIR "/samples/L7_ETMs.tif'";
  ASSERT_TRUE(cvtest::run("gdal_translate -q -of PNM -b 3 -b 2 -b 1 -srcwin 0 0 150 113 " + src + " " + dir +
                          "/src.ppm"));
  ASSERT_TRUE(cvtest::run("gdal_translate -q -of PNM -b 1 -srcwin 7 9 93 61 " + src + " " + dir + "/src.pgm"));
  for (const Case& c : kCases) {
    std::string cmd = replaceAll(c.make, "{src}", src);
    cmd = replaceAll(cmd, "{ppm}", dir + "/src.ppm");
    cmd = replaceAll(cmd, "{pgm}", dir + "/src.pgm");
    cmd = replaceAll(cmd, "{out}", dir + "/" + c.name + ".jpg");
    ASSERT_TRUE(cvtest::run(cmd)) << cmd;
  }
}

class JpegReaderTest : public ::testing::TestWithParam<Case> {
 public:
  static void SetUpTestSuite() {
    s_dir = cvtest::sharedFixtureDir("jpegreader", [](const std::string& dir) {
      writeCaseFiles(dir);
      return true;
    });
    ASSERT_FALSE(s_dir.empty());
  }
  static std::string path(const std::string& name) { return s_dir + "/" + name + ".jpg"; }
  // djpeg's decoding, band-sequential.
  std::vector<std::vector<uint8_t>> djpeg(const std::string& file, uint32_t& w, uint32_t& h) {
    const std::string pnm = m_tmp.file(std::filesystem::path(file).filename().string() + ".pnm");
    std::vector<std::vector<uint8_t>> bands;
    // djpeg exits 2 after a warning (a truncated file) but writes its image.
    cvtest::run("djpeg -dct int -pnm -outfile " + pnm + " " + file);
    uint32_t comps = 0;
    std::vector<uint8_t> samples;
    if (!readPnm(cvtest::readFile(pnm), w, h, comps, samples)) return bands;
    bands.assign(comps, std::vector<uint8_t>((size_t)w * h));
    for (size_t i = 0; i < (size_t)w * h; ++i)
      for (uint32_t b = 0; b < comps; ++b) bands[b][i] = samples[i * comps + b];
    return bands;
  }
  // The generated files, shared: read only.
  static std::string s_dir;
  // Files a test writes itself.
  IoTempDir m_tmp;
};

std::string JpegReaderTest::s_dir;

TEST_P(JpegReaderTest, DecodesAsDjpegDoes) {
  const std::string file = path(GetParam().name);
  uint32_t w = 0, h = 0;
  const auto expected = djpeg(file, w, h);
  ASSERT_FALSE(expected.empty());
  JpegImageReader* reader = JpegImageReader::create();
  ASSERT_EQ(reader->initialize(CVFileSpec(file.c_str()), false), CV_OK);
  EXPECT_EQ(reader->getWidth(), w);
  EXPECT_EQ(reader->getHeight(), h);
  EXPECT_EQ(reader->getColorSpace(), expected.size() == 1 ? CVIColorSpace::Grayscale : CVIColorSpace::RGB);
  std::vector<std::vector<uint8_t>> bands;
  ASSERT_EQ(cvtest::readWhole(*reader, bands), CV_OK);
  EXPECT_TRUE(bands == expected);

  // The last rows, then the first: a restart gives the same pixels.
  CVISceneBuffer bottom(reader->getPixelProps(), 17, 3);
  ASSERT_EQ(reader->read(CVIScene(5, h - 3, 17, 3, 1.0), bottom), CV_OK);
  CVISceneBuffer top(reader->getPixelProps(), w, 2);
  ASSERT_EQ(reader->read(CVIScene(0, 0, w, 2, 1.0), top), CV_OK);
  for (uint16_t b = 0; b < top.getNumBands(); ++b) {
    for (uint32_t r = 0; r < 3; ++r)
      for (uint32_t x = 0; x < 17; ++x)
        ASSERT_EQ(static_cast<uint8_t*>(bottom.getWindowBandData(b))[r * 17 + x], expected[b][(h - 3 + r) * w + 5 + x]);
    for (uint32_t i = 0; i < 2 * w; ++i) ASSERT_EQ(static_cast<uint8_t*>(top.getWindowBandData(b))[i], expected[b][i]);
  }
  const char* format = nullptr;
  CVIMetadataReadAccessor(&reader->getMetadata()).getString(CVI_TAG_IMAGE_INPUT_FORMAT, format);
  EXPECT_STREQ(format, "JPEG");
  reader->release();
}

INSTANTIATE_TEST_SUITE_P(Files, JpegReaderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Cut inside the entropy-coded data: decodes, like djpeg, what libjpeg
// makes of the rest.
TEST_F(JpegReaderTest, TruncatedFileDecodesAsDjpegDoes) {
  std::vector<uint8_t> bytes = cvtest::readFile(path("cjpeg_444"));
  bytes.resize(bytes.size() * 2 / 3);
  const std::string cut = m_tmp.file("cut.jpg");
  cvtest::writeFile(cut, bytes);
  uint32_t w = 0, h = 0;
  const auto expected = djpeg(cut, w, h);
  ASSERT_FALSE(expected.empty());
  JpegImageReader* reader = JpegImageReader::create();
  ASSERT_EQ(reader->initialize(CVFileSpec(cut.c_str()), false), CV_OK);
  std::vector<std::vector<uint8_t>> bands;
  ASSERT_EQ(cvtest::readWhole(*reader, bands), CV_OK);
  EXPECT_TRUE(bands == expected);
  reader->release();
}

TEST_F(JpegReaderTest, BrokenFiles) {
  const std::string empty = m_tmp.file("empty.jpg");
  cvtest::writeFile(empty, {});
  JpegImageReader* reader = JpegImageReader::create();
  EXPECT_EQ(reader->initialize(CVFileSpec(empty.c_str()), false), CV_JPEG_LIBJPEG);
  reader->release();

  std::vector<uint8_t> header = cvtest::readFile(path("gdal_rgb"));
  header.resize(100);  // inside the tables, before any image
  const std::string headerOnly = m_tmp.file("header.jpg");
  cvtest::writeFile(headerOnly, header);
  reader = JpegImageReader::create();
  EXPECT_EQ(reader->initialize(CVFileSpec(headerOnly.c_str()), false), CV_JPEG_LIBJPEG);
  reader->release();

  reader = JpegImageReader::create();
  EXPECT_EQ(reader->initialize(CVFileSpec((s_dir + "/missing.jpg").c_str()), false), CV_JPEG_NO_FILE);
  reader->release();
}

// After libjpeg fails on a restart, the next read starts a new decompressor
// rather than touching the destroyed one.
TEST_F(JpegReaderTest, ReadAfterAnErrorWorks) {
  const std::string file = m_tmp.file("swap.jpg");
  const std::vector<uint8_t> good = cvtest::readFile(path("gdal_rgb"));
  cvtest::writeFile(file, good);
  uint32_t w = 0, h = 0;
  const auto expected = djpeg(file, w, h);
  JpegImageReader* reader = JpegImageReader::create();
  ASSERT_EQ(reader->initialize(CVFileSpec(file.c_str()), false), CV_OK);
  CVISceneBuffer rows(reader->getPixelProps(), w, 4);
  ASSERT_EQ(reader->read(CVIScene(0, 40, w, 4, 1.0), rows), CV_OK);
  // The file turns into something that is not a JPEG: the restart fails.
  cvtest::writeFile(file, std::vector<uint8_t>(5000, 0x42));
  EXPECT_EQ(reader->read(CVIScene(0, 0, w, 4, 1.0), rows), CV_JPEG_LIBJPEG);
  EXPECT_EQ(reader->read(CVIScene(0, 1, w, 4, 1.0), rows), CV_JPEG_LIBJPEG);
  cvtest::writeFile(file, good);
  ASSERT_EQ(reader->read(CVIScene(0, 10, w, 4, 1.0), rows), CV_OK);
  for (uint16_t b = 0; b < 3; ++b)
    for (uint32_t i = 0; i < 4 * w; ++i)
      ASSERT_EQ(static_cast<uint8_t*>(rows.getWindowBandData(b))[i], expected[b][10 * w + i]);
  reader->release();
}

// The marker segments of a JPEG before its first scan: offset of each
// marker and its declared length.
std::vector<std::pair<size_t, size_t>> headerSegments(const std::vector<uint8_t>& b) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t at = 2; at + 4 <= b.size() && b[at] == 0xFF;) {
    const size_t length = (size_t)b[at + 2] << 8 | b[at + 3];
    out.emplace_back(at, length);
    if (b[at + 1] == 0xDA) break;  // start of scan: entropy-coded data follows
    at += 2 + length;
  }
  return out;
}

// A marker segment that runs past the file's end is refused after a few
// reads, whatever length it declares: skipping stops at the end of the file.
TEST_F(JpegReaderTest, SegmentsPastTheEndCostFewReads) {
  const uint64_t before = cvtest::readCalls();
  if (before == 0) GTEST_SKIP() << "the kernel keeps no count of read calls";
  struct Broken {
    std::string what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Broken> cases = {{"APP1 of 65533 bytes missing", {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF}},
                               {"COM of 65533 bytes missing", {0xFF, 0xD8, 0xFF, 0xFE, 0xFF, 0xFF, 'a', 'b'}},
                               {"APP0 of 256 bytes missing", {0xFF, 0xD8, 0xFF, 0xE0, 0x01, 0x02}}};
  const std::vector<uint8_t> good = cvtest::readFile(path("gdal_rgb"));
  const auto segments = headerSegments(good);
  ASSERT_GE(segments.size(), 4u);  // APP0, DQT, SOF0, DHT, ..., SOS
  for (const auto& seg : segments) {
    char marker[8];
    std::snprintf(marker, sizeof marker, "FF%02X", good[seg.first + 1]);
    // Cut inside the segment's data.
    cases.push_back({std::string(marker) + " cut in the middle",
                     std::vector<uint8_t>(good.begin(), good.begin() + (long)(seg.first + 4 + (seg.second - 2) / 2))});
    // The segment declares the largest length; a few of its bytes follow.
    std::vector<uint8_t> longest(good.begin(), good.begin() + (long)(seg.first + 2));
    longest.push_back(0xFF);
    longest.push_back(0xFF);
    longest.insert(longest.end(), good.begin() + (long)(seg.first + 4),
                   good.begin() + (long)std::min(seg.first + 12, seg.first + 2 + seg.second));
    cases.push_back({std::string(marker) + " declaring 65535 bytes", longest});
  }
  for (const Broken& c : cases) {
    const std::string file = m_tmp.file("broken.jpg");
    cvtest::writeFile(file, c.bytes);
    JpegImageReader* reader = JpegImageReader::create();
    const uint64_t start = cvtest::readCalls();
    EXPECT_EQ(reader->initialize(CVFileSpec(file.c_str()), false), CV_JPEG_LIBJPEG) << c.what;
    EXPECT_LE(cvtest::readCalls() - start, 12u) << c.what;
    reader->release();
  }

  // A progressive file cut after its first scan, followed by an APP1 that
  // runs past the end: it decodes what it holds, and every restart of the
  // decompressor costs a few reads again.
  std::vector<uint8_t> progressive = cvtest::readFile(path("cjpeg_progressive"));
  size_t secondScan = 0;
  for (size_t i = 2, scans = 0; i + 1 < progressive.size() && !secondScan; ++i)
    if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA && ++scans == 2) secondScan = i;
  ASSERT_NE(secondScan, 0u);
  progressive.resize(secondScan);
  progressive.insert(progressive.end(), {0xFF, 0xE1, 0xFF, 0xFF});
  const std::string file = m_tmp.file("progressive_cut.jpg");
  cvtest::writeFile(file, progressive);
  const uint64_t chunks = progressive.size() / 4096 + 1;
  JpegImageReader* reader = JpegImageReader::create();
  uint64_t start = cvtest::readCalls();
  ASSERT_EQ(reader->initialize(CVFileSpec(file.c_str()), false), CV_OK);
  EXPECT_LE(cvtest::readCalls() - start, chunks + 12);
  const uint32_t w = reader->getWidth(), h = reader->getHeight();
  CVISceneBuffer rows(reader->getPixelProps(), w, 2);
  ASSERT_EQ(reader->read(CVIScene(0, h - 2, w, 2, 1.0), rows), CV_OK);
  start = cvtest::readCalls();
  ASSERT_EQ(reader->read(CVIScene(0, 0, w, 2, 1.0), rows), CV_OK);  // a restart
  EXPECT_LE(cvtest::readCalls() - start, chunks + 12);
  reader->release();
}

TEST_F(JpegReaderTest, WorldFileNextToTheImage) {
  const std::string file = m_tmp.file("placed.jpg");
  cvtest::writeFile(file, cvtest::readFile(path("cjpeg_grey")));
  const std::string jgw = "2\n0\n0\n-2\n500001\n4000001\n";
  cvtest::writeFile(m_tmp.file("placed.jgw"), std::vector<uint8_t>(jgw.begin(), jgw.end()));
  JpegImageReader* reader = JpegImageReader::create();
  ASSERT_EQ(reader->initialize(CVFileSpec(file.c_str()), true), CV_OK);
  EXPECT_DOUBLE_EQ(reader->getGeoCoord().getX(), 500001);
  EXPECT_DOUBLE_EQ(reader->getGeoCoord().getXResolution(), 2);
  reader->release();
}

}  // namespace
