/*
 * Stacks plain CVIImageFilter objects on an in-memory reader and checks that a filter which
 * overrides nothing is transparent: properties, setters and the caller's own buffer reach the
 * reader unchanged. Ownership follows one pattern: initialize() makes the filter hold its previous
 * stage, so the test gives up its own reference afterwards and the head alone keeps the chain
 * alive. Where a log is shared between stages, it shows the order in which they are destroyed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/filters/CVIImageFilter.h"
#include "tests/imagepipeline/filter_fake_stage.h"

using namespace Corvane;
using cvtest::FakeStage;
using cvtest::Held;

namespace {

CVIPixel rgb8() { return CVIPixel(CVIColorSpace::RGB, 3, CVIDataType::Uint8); }

// A filter that overrides nothing and notes its destruction.
class LoggedFilter : public CVIImageFilter {
 public:
  LoggedFilter(std::vector<std::string>* log, std::string name) : m_log(log), m_name(std::move(name)) {}
  ~LoggedFilter() override { m_log->push_back(m_name); }

 private:
  // Not owned. The destructor writes to it, so the log has to outlive the filter.
  std::vector<std::string>* m_log;
  std::string m_name;
};

}  // namespace

TEST(ImageFilter, PassesEveryPropertyAndTheCallersBufferDown) {
  FakeStage* reader = FakeStage::make(40, 50, rgb8());
  reader->fillBand<uint8_t>(1, [](uint32_t c, uint32_t r) { return c + r; });
  CVIImageFilter* filter = new CVIImageFilter();
  ASSERT_EQ(filter->initialize(reader), CV_OK);
  reader->release();  // the filter holds it now
  Held<CVIImageFilter> head(filter);
  EXPECT_EQ(filter->getPreviousStage(), reader);

  EXPECT_EQ(filter->getWidth(), 40u);
  EXPECT_EQ(filter->getHeight(), 50u);
  // Addresses are compared, not values: an equal copy kept in the filter would fail here.
  EXPECT_EQ(&filter->getPixelProps(), &reader->getPixelProps());
  EXPECT_EQ(&filter->getGeoCoord(), &reader->getGeoCoord());
  EXPECT_EQ(&filter->getMetadata(), &reader->getMetadata());
  EXPECT_EQ(&filter->getMinDynamicRange(), &reader->getMinDynamicRange());
  EXPECT_EQ(filter->isGeoCoordImplicit(), reader->isGeoCoordImplicit());
  EXPECT_EQ(filter->getBackgroundPixel(), nullptr);
  uint32_t w = 0, h = 0;
  EXPECT_EQ(filter->getDimsAtMag(0.5, w, h), 3u);  // the reader's range test
  EXPECT_EQ(filter->getReadCost(CVIScene(0, 0, 40, 50, 1.0)), reader->getReadCost(CVIScene(0, 0, 40, 50, 1.0)));

  // Setters the filter does not answer itself change the reader.
  CVIPixel bg = rgb8();
  bg.setAllSamplesUint8(7);
  ASSERT_EQ(filter->setBackgroundPixel(&bg), CV_OK);
  ASSERT_NE(reader->getBackgroundPixel(), nullptr);
  EXPECT_EQ(reader->getBackgroundPixel()->getSampleValueUint8(2), 7);
  EXPECT_EQ(filter->getBackgroundPixel(), reader->getBackgroundPixel());

  // 50 rows in strips of 16 make strips of 16, 16, 16 and 2 rows, hence the four calls expected
  // below.
  ASSERT_EQ(filter->setStripHeight(16), CV_OK);
  CVISceneBuffer buf(rgb8(), 40, 50);
  ASSERT_EQ(filter->read(CVIScene(0, 0, 40, 50, 1.0), buf), CV_OK);
  ASSERT_EQ(reader->strips, 4);
  // The buffer is as wide as the scene and has one byte per sample, so strip i starts i * 16 * 40
  // bytes into each band; strip 3 starts at byte 1920.
  for (int i = 0; i < 4; ++i)
    for (uint16_t b = 0; b < 3; ++b)
      EXPECT_EQ(reader->bandPlanes[i][b],
                static_cast<uint8_t*>(buf.getWindowBandData(b)) + (size_t)i * 16 * 40)
          << "strip " << i << " band " << b;
  EXPECT_EQ(cvtest::sampleAt<uint8_t>(buf, 1, 39, 49), 88);
  EXPECT_EQ(reader->begins, 1);
  EXPECT_EQ(reader->ends, 1);
}

TEST(ImageFilter, ChainSharesTheReadersStripHeightAndDelegates) {
  FakeStage* reader = FakeStage::make(8, 1000, rgb8());
  CVIRefHolder<CVIImageStage> head(reader);
  reader->release();
  for (int i = 0; i < 3; ++i) {
    CVIImageFilter* f = new CVIImageFilter();
    ASSERT_EQ(f->initialize(head.get()), CV_OK);
    // The assignment has to come before the release: released first, the new filter would have no
    // holder left.
    head = f;  // the holder keeps the new head, the filter its previous stage
    f->release();
  }
  ASSERT_EQ(head->setStripHeight(512), CV_OK);
  EXPECT_EQ(reader->getStripHeight(), 512);
  // The loop stops at the reader before the cast, because the stages above it are filters and the
  // reader is not.
  for (CVIImageStage* s = head.get(); s != reader; s = static_cast<CVIImageFilter*>(s)->getPreviousStage())
    EXPECT_EQ(s->getStripHeight(), 512);

  struct Progress : CVIProgressDelegate {
    CV_STATUS report(float) override { return CV_OK; }
  } progress;
  head->setProgressDelegate(&progress);
  EXPECT_EQ(reader->getProgressDelegate(), &progress);

  CVISceneBuffer buf(rgb8(), 8, 1000);
  ASSERT_EQ(head->read(CVIScene(0, 0, 8, 1000, 1.0), buf), CV_OK);
  // 1000 rows at a strip height of 512 leave 488 for the second strip.
  EXPECT_EQ(reader->stripRows, (std::vector<int32_t>{512, 488}));
}

TEST(ImageFilter, ChainDiesFromTheHeadDownwards) {
  std::vector<std::string> log;
  FakeStage* reader = FakeStage::make(4, 4, rgb8(), &log, "reader");
  CVIImageStage* head = reader;
  // Built from the bottom up, so the filter named "head" is created last and ends on top.
  for (const char* name : {"last", "middle", "head"}) {
    LoggedFilter* f = new LoggedFilter(&log, name);
    ASSERT_EQ(f->initialize(head), CV_OK);
    head->release();  // only the new filter holds the old head
    head = f;
  }
  EXPECT_TRUE(log.empty());
  head->release();
  EXPECT_EQ(log, (std::vector<std::string>{"head", "middle", "last", "reader"}));
}

TEST(ImageFilter, ReleasePreviousStageDropsTheReference) {
  std::vector<std::string> log;
  FakeStage* reader = FakeStage::make(4, 4, rgb8(), &log, "reader");
  CVIImageFilter* f = new CVIImageFilter();
  f->initialize(reader);
  reader->release();
  f->releasePreviousStage();
  EXPECT_EQ(log, (std::vector<std::string>{"reader"}));
  EXPECT_EQ(f->getPreviousStage(), nullptr);
  // The log must stay at one entry, which shows that the detached reader is not released a second
  // time.
  f->release();  // nothing left to release
  EXPECT_EQ(log.size(), 1u);
}
