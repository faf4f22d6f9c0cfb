// The GeoRaster decoder through the engine, created by class id after
// cvregsvr: objects loaded by tools/georaster-load decode to the pixels
// gdal_translate cuts out of the same GeoTIFF.
#include <gtest/gtest.h>

#include "ComponentTestUtil.h"

using namespace Corvane;
using namespace cvtest;

namespace {

class ComponentDecode : public ComponentTest {};

}  // namespace

TEST_F(ComponentDecode, Prototype) {
  ASSERT_TRUE(load("-i 1 -l BIP"));
  CVComRef<ICVContentImp> content;
  ASSERT_EQ(open(url("1"), content), S_OK);
  HRESULT hr = E_FAIL;
  Pixels got = decode(content.get(), 100, 50, 300, 260, 1.0, &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_TRUE(got == reference(100, 50, 300, 260));
}

TEST_F(ComponentDecode, PrototypeMag) {
  ASSERT_TRUE(load("-i 1 -l BIP"));
  ASSERT_TRUE(db.exec("UPDATE \"SCOTT\".\"IMAGES\" SET \"RASTER\".metadata = mdsys.xmltype(replace((\"RASTER\").metadata::text, "
                      "'<type>NONE</type></pyramid>', '<type>DECREASE</type><maxLevel>2</maxLevel></pyramid>'))"));
  CVComRef<ICVContentImp> content;
  ASSERT_EQ(open(url("1"), content), S_OK);
  CVvRasterProps props; props.size = sizeof props;
  content->GetRasterProps(&props);
  printf("mags %g %g caps %x\n", props.minMag, props.maxMag, props.caps);
  for (double mag : {0.5, 0.25}) {
    HRESULT hr = E_FAIL;
    Pixels got = decode(content.get(), 50, 25, 150, 100, mag, &hr);
    ASSERT_EQ(hr, S_OK);
    int s = (int)(1 / mag);
    Pixels ref = reference(50 * s, 25 * s, 150 * s, 100 * s, 150, 100);
    int diff = 0, first = -1;
    for (size_t i = 0; i < got.size(); ++i) if (got[i] != ref[i]) { if (first < 0) first = i; ++diff; }
    printf("mag %g size %zu %zu diff %d first %d got %d %d %d ref %d %d %d\n", mag, got.size(), ref.size(), diff, first,
           got[0], got[1], got[2], ref[0], ref[1], ref[2]);
  }
}
