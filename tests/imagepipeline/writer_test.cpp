/*
 * Exercises the image writer base class through two small subclasses, one that writes real BMP
 * data through the output stream and one that refuses streams. A write pulls strips from a fake
 * source: writeBegin prepares the output and stores the header, writeStrip places the rows of each
 * strip, and writeEnd finishes. Counters in the writer and the source record which of these steps
 * ran. The tests compare bytes, progress, error codes and counters, and GDAL reads one file back
 * where its tools are installed. Band buffers and the stage manager are checked last.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/io/CVFilePath.h"
#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/readers/CVIBandBufferSet.h"
#include "imagepipeline/readers/CVIImageStageManager.h"
#include "imagepipeline/readers/CVIImageWriter.h"
#include "tests/imagepipeline/filter_fake_stage.h"
#include "tests/support/io_tempdir.h"

using namespace Corvane;
using cvtest::FakeStage;

namespace {

CVIPixel rgb8() { return CVIPixel(CVIColorSpace::RGB, 3, CVIDataType::Uint8); }

// Appends the low bytes of v, least significant first, as BMP requires: putLE(h, 54, 4) adds 54,
// 0, 0, 0.
void putLE(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back((uint8_t)(v >> (8 * i)));
}

// A 24-bit BMP writer of RGB uint8 sources: bottom-up rows of BGR padded to
// four bytes, written through the output stream with seeks.
class BmpWriter : public CVIGeoFileImageWriter {
 public:
  // The true lets the writer take an output stream; FileOnlyWriter passes false and gets 50002
  // from setOutputStream.
  explicit BmpWriter(CVIImageStage* source) : CVIGeoFileImageWriter(source, true) {}

  CV_STATUS writeBegin(const CVIScene& scene) override {
    // Counted before the base call, so begins includes attempts that fail.
    ++begins;
    // The base class must succeed first, because the header below goes to the stream it makes
    // ready. Its error goes back unchanged: 50011 with no target set, 50004 for a missing
    // directory.
    CV_STATUS s = CVIGeoFileImageWriter::writeBegin(scene);
    if (s != CV_OK) return s;
    m_width = (uint32_t)scene.getNumCols();
    m_height = (uint32_t)scene.getNumRows();
    // Rounds up to a multiple of four: 5 columns need 15 bytes and get 16, while 4 columns stay at
    // 12.
    m_rowBytes = (m_width * 3 + 3) & ~3u;
    // A file header of 14 bytes and an info header of 40 make up the 54 used as the pixel offset.
    // In BMP a positive height means that the bottom row is stored first, and writeStrip relies on
    // that.
    std::vector<uint8_t> h = {'B', 'M'};
    putLE(h, 54 + m_rowBytes * m_height, 4);
    putLE(h, 0, 4);
    putLE(h, 54, 4);
    putLE(h, 40, 4);
    putLE(h, m_width, 4);
    putLE(h, m_height, 4);
    putLE(h, 1, 2);
    putLE(h, 24, 2);
    putLE(h, 0, 4);
    putLE(h, m_rowBytes * m_height, 4);
    putLE(h, 2835, 4);
    putLE(h, 2835, 4);
    putLE(h, 0, 4);
    putLE(h, 0, 4);
    return getOutputStream()->write(h.data(), (uint32_t)h.size()) == h.size() ? CV_OK : CV_IMG_FILE_WRITE;
  }
  CV_STATUS writeStrip(CVISceneBuffer& buffer, const CVIScene& strip) override {
    ++strips;
    stripRows.push_back(strip.getNumRows());
    // Strip rows are in image coordinates, so the scene's first row is taken off: in a scene
    // starting at row 1, a strip at row 3 begins at output row 2.
    const uint32_t firstRow = (uint32_t)(strip.getRow() - getScene().getRow());
    // The loop below fills only the first m_width * 3 bytes, so the padding stays zero when the
    // buffer is reused for the next row.
    std::vector<uint8_t> row(m_rowBytes, 0);
    for (int32_t r = 0; r < strip.getNumRows(); ++r) {
      for (uint32_t c = 0; c < m_width; ++c)
        for (int b = 0; b < 3; ++b) row[c * 3 + (2 - b)] = cvtest::sampleAt<uint8_t>(buffer, (uint16_t)b, c, (uint32_t)r);
      // Rows arrive top down but are stored bottom up, so each one needs its own seek. With 5 rows
      // of 16 bytes, scene row 0 goes to 54 + 4 * 16 = 118 and row 4 to 54.
      const int64_t offset = 54 + (int64_t)(m_height - 1 - (firstRow + r)) * m_rowBytes;
      CVIOStreamInf* out = getOutputStream();
      if (out->seek(offset, CVIO_SEEK_SET) != CV_OK || out->write(row.data(), m_rowBytes) != m_rowBytes)
        return CV_IMG_FILE_WRITE;
    }
    return CV_OK;
  }
  CV_STATUS writeEnd() override {
    ++ends;
    return CVIGeoFileImageWriter::writeEnd();
  }

  int begins = 0, strips = 0, ends = 0;
  std::vector<int32_t> stripRows;

 private:
  uint32_t m_width = 0, m_height = 0, m_rowBytes = 0;
};

// A writer of a file-only format (it would open the file itself).
class FileOnlyWriter : public CVIGeoFileImageWriter {
 public:
  explicit FileOnlyWriter(CVIImageStage* source) : CVIGeoFileImageWriter(source, false) {}
  CV_STATUS writeStrip(CVISceneBuffer&, const CVIScene&) override { return CV_OK; }
};

// One object can serve as both delegates. fractions keeps the reports in order, and an interrupt
// value other than CV_OK is what write() hands back.
struct Delegates : CVIProgressDelegate, CVIInterruptDelegate {
  CV_STATUS report(float f) override {
    fractions.push_back(f);
    return CV_OK;
  }
  CV_STATUS check() override { return interrupt; }
  std::vector<float> fractions;
  CV_STATUS interrupt = CV_OK;
};

// Band b of the source: 40 x b + 7 x row + col.
FakeStage* rgbSource(uint32_t w, uint32_t h) {
  FakeStage* s = FakeStage::make(w, h, rgb8());
  // The largest value in these tests is 80 + 7 * 7 + 8 = 137, so no sample wraps and the expected
  // pixels follow from the same formula.
  for (uint16_t b = 0; b < 3; ++b) s->fillBand<uint8_t>(b, [b](uint32_t c, uint32_t r) { return 40 * b + 7 * r + c; });
  // The point is the centre of pixel (0, 0). A scene starting at column 2, row 1 therefore has its
  // first centre at 1000.5 + 2 * 2 = 1004.5 and 2000.5 - 1 * 2 = 1998.5.
  s->setGeoCoord(CVIGeoCoord(1000.5, 2000.5, 2.0, -2.0, 0.0, 0.0, nullptr));
  return s;
}

// Returns the command's standard output; callers add 2>&1 to get its errors as well. If the pipe
// cannot be opened the result is empty, and the searches for expected text then fail.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool haveGdal() { return std::system("command -v gdalinfo >/dev/null 2>&1 && command -v gdal_translate >/dev/null 2>&1") == 0; }

}  // namespace

TEST(ImageWriter, WritesAFileWithItsWorldFileThatGdalReadsBack) {
  IoTempDir dir;
  FakeStage* src = rgbSource(9, 8);
  BmpWriter writer(src);
  src->release();  // the writer holds it
  ASSERT_EQ(writer.setOutputFileSpec(dir.file("out.bmp").c_str()), CV_OK);
  writer.setWriteWorldFile(true);
  ASSERT_EQ(writer.initialize(), CV_OK);
  ASSERT_EQ(writer.setStripHeight(2), CV_OK);
  EXPECT_EQ(src->getStripHeight(), 2);
  Delegates d;
  writer.setProgressDelegate(&d);
  const CVIScene scene(2, 1, 5, 5, 1.0);  // odd width: padded rows
  ASSERT_EQ(writer.write(scene), CV_OK);
  EXPECT_EQ(writer.stripRows, (std::vector<int32_t>{2, 2, 1}));
  EXPECT_EQ(src->stripRows, (std::vector<int32_t>{2, 2, 1}));  // the strip height reached the reader
  // Strips of 2, 2 and 1 rows out of 5 bring the fraction to 0.4, 0.8 and 1.0; both zeros are
  // reported before any row is done.
  EXPECT_EQ(d.fractions, (std::vector<float>{0.0f, 0.0f, 0.4f, 0.8f, 1.0f}));
  EXPECT_EQ(src->ends, 1);
  EXPECT_EQ(writer.getOutputStream(), nullptr);  // closed and deleted by writeEnd

  // Bytes on disk: header, then the last scene row first, BGR.
  const std::string bmp = dir.read("out.bmp");
  ASSERT_EQ(bmp.size(), 54u + 16u * 5u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  const uint8_t* lastRow = reinterpret_cast<const uint8_t*>(bmp.data()) + 54;
  EXPECT_EQ(lastRow[0], 80 + 7 * 5 + 2);  // blue of scene (0, 4) = image (2, 5)
  EXPECT_EQ(lastRow[2], 7 * 5 + 2);       // red

  // The world file of the scene's own grid: its upper-left pixel centre.
  EXPECT_EQ(dir.read("out.bpw"),
            "2.000000000000000\n0.000000000000000\n0.000000000000000\n-2.000000000000000\n"
            "1004.500000000000000\n1998.500000000000000\n");

  // The byte checks above need no tools and have already run, so only the GDAL readback is
  // skipped.
  if (!haveGdal()) GTEST_SKIP() << "GDAL tools are not installed";
  const std::string info = run("gdalinfo '" + dir.file("out.bmp") + "' 2>&1");
  EXPECT_NE(info.find("Size is 5, 5"), std::string::npos) << info;
  // GDAL names the outer corner of the upper-left pixel.
  EXPECT_NE(info.find("Origin = (1003.500000000000000,1999.500000000000000)"), std::string::npos) << info;
  EXPECT_NE(info.find("Pixel Size = (2.000000000000000,-2.000000000000000)"), std::string::npos) << info;
  // BSQ stores whole bands one after another, 25 bytes each, which gives the index b * 25 + r * 5
  // + c below. Adding 1 to the row and 2 to the column leads back to image coordinates: the last
  // sample is 80 + 7 * 5 + 6 = 121.
  ASSERT_EQ(std::system(("gdal_translate -q -of ENVI -co INTERLEAVE=BSQ '" + dir.file("out.bmp") + "' '" +
                         dir.file("back.raw") + "'")
                            .c_str()),
            0);
  const std::string raw = dir.read("back.raw");
  ASSERT_EQ(raw.size(), 75u);
  for (int b = 0; b < 3; ++b)
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 5; ++c)
        ASSERT_EQ((uint8_t)raw[(size_t)(b * 25 + r * 5 + c)], 40 * b + 7 * (r + 1) + (c + 2)) << b << " " << r << " " << c;
}

TEST(ImageWriter, StreamAfterFileSpecWritesToTheStreamAndLeavesItOpen) {
  IoTempDir dir;
  FakeStage* src = rgbSource(4, 3);
  BmpWriter writer(src);
  src->release();
  CVIODynamicMemStream* mem = openDynamicMemStream();
  ASSERT_NE(mem, nullptr);
  ASSERT_EQ(writer.setOutputFileSpec(dir.file("never.bmp").c_str()), CV_OK);
  // The later call wins: the stream replaces the file target, so neither never.bmp nor its world
  // file may appear.
  ASSERT_EQ(writer.setOutputStream(mem), CV_OK);
  writer.setWriteWorldFile(true);  // no file, so no world file
  ASSERT_EQ(writer.initialize(), CV_OK);
  ASSERT_EQ(writer.write(CVIScene(0, 0, 4, 3, 1.0)), CV_OK);
  // The stream belongs to the test, so finishing the write must leave it open and its buffer
  // readable. The test closes and deletes it at the end.
  EXPECT_TRUE(mem->isOpen());
  EXPECT_EQ(mem->getLength(), 54u + 12u * 3u);
  // Scene row 0 is stored last, after two rows of 12 bytes; 4 columns need no padding.
  EXPECT_EQ(mem->getBuffer()[54 + 2 * 12 + 2], 0);  // red of (0, 0) in the last stored row
  EXPECT_EQ(mem->getBuffer()[54 + 2 * 12 + 0], 80);  // blue of (0, 0)
  EXPECT_EQ(dir.read("never.bmp"), "<missing>");
  EXPECT_EQ(dir.read("never.bpw"), "<missing>");
  CVIOStreamInf* stream = mem;
  EXPECT_EQ(closeAndDeleteStream(stream), CV_OK);
}

TEST(ImageWriter, OutputTargetsAndTheirFailures) {
  IoTempDir dir;
  // The writers below share this source, each in its own block, so they are gone before the test
  // gives up its reference.
  FakeStage* src = rgbSource(4, 3);
  {
    FileOnlyWriter fileOnly(src);
    CVIODynamicMemStream mem;
    EXPECT_EQ(fileOnly.setOutputStream(&mem), 50002u);
    EXPECT_EQ(fileOnly.writeBegin(CVIScene(0, 0, 4, 3, 1.0)), 50011u);  // nothing set
    ASSERT_EQ(fileOnly.setOutputFileSpec(dir.file("f.img").c_str()), CV_OK);
    EXPECT_EQ(fileOnly.writeBegin(CVIScene(0, 0, 4, 3, 1.0)), CV_OK);
    EXPECT_EQ(fileOnly.getOutputStream(), nullptr);  // it opens the file itself
  }
  {
    BmpWriter none(src);
    none.initialize();
    // The missing target is noticed in writeBegin, before the source is started, which is why its
    // begins stays 0.
    EXPECT_EQ(none.write(CVIScene(0, 0, 4, 3, 1.0)), 50011u);
    EXPECT_EQ(src->begins, 0);
  }
  {
    BmpWriter missingDir(src);
    missingDir.initialize();
    ASSERT_EQ(missingDir.setOutputFileSpec(dir.file("no/such/dir/x.bmp").c_str()), CV_OK);
    EXPECT_EQ(missingDir.write(CVIScene(0, 0, 4, 3, 1.0)), 50004u);
    EXPECT_EQ(src->begins, 0);
  }
  src->release();
}

TEST(ImageWriter, InterruptsAndStripFailuresEndTheWrite) {
  IoTempDir dir;
  {  // interrupted from the start: the source read never begins, writeEnd not called
    FakeStage* src = rgbSource(4, 6);
    BmpWriter writer(src);
    src->release();
    writer.setOutputFileSpec(dir.file("i.bmp").c_str());
    writer.initialize();
    Delegates d;
    d.interrupt = 1234;
    writer.setInterruptDelegate(&d);
    // The writer's writeBegin has already run when the interrupt is seen, but the source has not
    // been started.
    EXPECT_EQ(writer.write(CVIScene(0, 0, 4, 6, 1.0)), 1234u);
    EXPECT_EQ(writer.begins, 1);
    EXPECT_EQ(src->begins, 0);
    EXPECT_EQ(writer.ends, 0);
  }
  {  // a failing strip: readEnd still runs, writeEnd does not
    FakeStage* src = rgbSource(4, 6);
    // The source fails while delivering a strip, so nothing reaches writeStrip, yet its begin and
    // end still pair up.
    src->stripStatus = 4321;
    BmpWriter writer(src);
    src->release();
    writer.setOutputFileSpec(dir.file("f.bmp").c_str());
    writer.initialize();
    EXPECT_EQ(writer.write(CVIScene(0, 0, 4, 6, 1.0)), 4321u);
    EXPECT_EQ(src->begins, 1);
    EXPECT_EQ(src->ends, 1);
    EXPECT_EQ(writer.strips, 0);
    EXPECT_EQ(writer.ends, 0);
  }
}

TEST(ImageWriter, SizesAndBandBuffers) {
  FakeStage* src = FakeStage::make(1000, 500, CVIPixel(CVIColorSpace::RGB, 3, CVIDataType::Uint16));
  {
    FileOnlyWriter w(src);
    // 1000 * 500 pixels of 3 bands with 2 bytes each.
    EXPECT_EQ(w.getRawSize(CVIScene(0, 0, 1000, 500, 1.0)), 3000000);
    EXPECT_EQ(w.getReadCost(CVIScene(0, 0, 1000, 500, 1.0)), src->getReadCost(CVIScene(0, 0, 1000, 500, 1.0)));
    src->setStripHeight(33);
    EXPECT_EQ(w.getSourceStripHeight(), 33);
    // The writer's own strip height is 0 until initialize() takes over the source's.
    EXPECT_EQ(w.getStripHeight(), 0);
    w.initialize();
    EXPECT_EQ(w.getStripHeight(), 33);
  }
  src->release();

  CVIPixel mixed(CVIColorSpace::Multispectral, 2, CVIDataType::Uint8);
  // Makes the bands differ in sample size: 10 samples take 10 bytes in band 0 and 40 in band 1, so
  // the indexes 9 and 39 below are the last bytes fill() has to reach.
  mixed.getSample(1) = CVISample(CVISampleColor::None, CVIDataType::Float32, nullptr);
  CVIBandBufferSet set(mixed);
  EXPECT_EQ(set.getCount(), 2);
  ASSERT_TRUE(set.reserve(10));
  EXPECT_TRUE(set.wasReallocated());
  set.fill(0xAB);
  EXPECT_EQ(static_cast<uint8_t*>(set.getBandPointer(0))[9], 0xAB);
  EXPECT_EQ(static_cast<uint8_t*>(set.getBandPointer(1))[39], 0xAB);  // 10 float32 samples
  ASSERT_TRUE(set.reserve(5));
  EXPECT_FALSE(set.wasReallocated());  // buffers only grow
  EXPECT_TRUE(set.reserve(0));
  EXPECT_FALSE(set.reserve(0x7FFFFFFFu));  // 8 GiB for the float band: refused, not wrapped
}

TEST(ImageWriter, StageManagerCountsItsImages) {
  struct Manager : CVIImageStageManager {
    Manager() { m_numberOfImages = 2; }
    CV_STATUS createImageStage(int32_t index, CVIImageStage*& stage) override {
      // A bad index leaves stage untouched. On success the caller gets a reference of its own and
      // has to release it.
      if (index < 0 || index >= m_numberOfImages) return 3;
      stage = FakeStage::make(2, 2, rgb8());
      return CV_OK;
    }
  };
  Manager* m = new Manager();
  EXPECT_EQ(m->getNumberOfImages(), 2);
  CVIImageStage* stage = nullptr;
  EXPECT_EQ(m->createImageStage(1, stage), CV_OK);
  ASSERT_NE(stage, nullptr);
  stage->release();
  m->release();
}
