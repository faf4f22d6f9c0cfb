// The raster-format exports and the reader on a fake decoder (engine and
// fakes registered by cvregsvr): a content of a size the test chooses that
// serves no scenes beyond the image and refuses the buffer orders the host
// asks for (band after band, line-interleaved), so that the scene of an
// edge block is clipped and every decode the host asks for fails: the
// failure reaches the host, never a block or rows it did not decode.
#include <algorithm>
#include <cstring>

#include "zel_fixture.h"
#include "zelplugin/raster/CVZelRaster.h"
#include "zelplugin/reader/ZELReader.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

class RasterFakes : public ZelTest {
 protected:
  void SetUp() override {
    ZelTest::SetUp();
    ASSERT_TRUE(registerModules("A,S"));
    list = referenceList("image.zel", "fake://host/image.fka\n");
  }
  void TearDown() override {
    if (layer) zelLayerClose(layer);
    if (file) zelFileClose(file);
    ZelTest::TearDown();
  }
  // Opens the list and its layer name; the layer's outs.
  int32_t openLayer(const char* name) {
    int32_t title = -1;
    if (file == nullptr) file = zelFileTitleIdentifyAndOpen(list.c_str(), &title, nullptr);
    if (file == nullptr) return -2;
    if (layer) zelLayerClose(layer);
    layer = nullptr;
    return zelLayerOpen(file, name, &pixelType, &width, &height, &compression, &blockWidth, &blockHeight, &layer);
  }

  std::string list;
  void* file = nullptr;
  void* layer = nullptr;
  int32_t pixelType = -1, width = -1, height = -1, compression = -1, blockWidth = -1, blockHeight = -1;
};

TEST_F(RasterFakes, EdgeScenesAreClippedAndARefusedDecodeFailsTheRead) {
  behave('A', "size=1000x600");
  attach();
  ASSERT_EQ(openLayer("Layer_2"), 0);
  EXPECT_EQ(width, 1000);
  EXPECT_EQ(height, 600);
  EXPECT_EQ(pixelType, 0);
  EXPECT_EQ(compression, 0);
  // The last block is row 2, column 3: its scene is the 232 x 88 pixels of
  // the image it covers.
  std::vector<uint8_t> block(256 * 256, 0xEE);
  void* pixels = block.data();
  EXPECT_EQ(zelLayerRasterRead(layer, 2, 3, &pixels), -1);
  const std::vector<std::string> lines = trace();
  const std::vector<std::string> scene = {"buf.left=768.000000", "buf.top=512.000000", "buf.width=232.000000",
                                          "buf.height=88.000000", "buf.mag=1.000000"};
  EXPECT_NE(std::search(lines.begin(), lines.end(), scene.begin(), scene.end()), lines.end())
      << ::testing::PrintToString(lines);
  auto failedDecode = [&](const std::string& call) {
    for (const std::string& l : trace())
      if (l.rfind("ERROR[", 0) == 0 && l.size() > call.size() && l.compare(l.size() - call.size(), call.size(), call) == 0)
        return true;
    return false;
  };
  EXPECT_TRUE(failedDecode("] - layer->pImg->pSrc->Decode( &bufMgr.getBuf(), CVV_BEST_QUALITY, NULL )"));
  EXPECT_EQ(lines.back(), "rv=-1");
  // No block beyond the layer is decoded at all.
  EXPECT_EQ(zelLayerRasterRead(layer, 3, 0, &pixels), -1);
  EXPECT_EQ(zelLayerRasterRead(layer, 0, 4, &pixels), -1);

  ZELReader reader;
  ASSERT_TRUE(reader.open(list.c_str(), 0, nullptr, 0));
  formatcore::Region region = {};
  region.right = 64;
  region.bottom = 48;
  ASSERT_TRUE(reader.selectRegion(&region));
  std::vector<uint8_t> row(64 * 3, 0xEE);
  void* rows[1] = {row.data()};
  EXPECT_FALSE(reader.readScanlines(rows, 0, 1));
  EXPECT_EQ(reader.error(), ZEL_READER_DECODE_FAILED);
  EXPECT_TRUE(failedDecode("] - pSrc->Decode( &outBuf.getBuf(), CVV_BEST_QUALITY, NULL )"));
}

}  // namespace
