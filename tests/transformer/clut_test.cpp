// Colour tables on either side of a transformer: palette images read
// through their table, colours written as indices through a matcher, and
// every table that cannot be used refused before a pixel is written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "XformTestUtil.h"
#include "transformer/transforms/ColorPixelTransformers.h"
#include "transformer/transforms/Clut.h"
#include "transformer/transforms/ImageTransformer.h"

using namespace Corvane;
using xformtest::info;
using xformtest::statusOf;

namespace {

// An index raster description: the table's colour space, one sample.
ImageBufferInfo indexInfo(int32_t colorSpace, int32_t sampleType, int bits) {
  ImageBufferInfo d = info(colorSpace, sampleType, bits);
  d.setSamplesPerPixel(1);
  return d;
}

// Four RGB colours, stored B, G, R with a pad sample.
Clut paletteBgrx() {
  Clut t;
  t.setInfo(info(769, 0, 8, 4, {2, 1, 0}));
  const uint8_t entries[16] = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 30, 20, 10, 0};
  t.setEntries(4, entries);
  return t;
}

// Nearest entry by squared distance, over an 8-bit RGB table.
class NearestRgb : public ClutMatcher {
 public:
  explicit NearestRgb(const Clut* table) : m_table(table) {}
  int findIndex(const Pixel& p) override {
    const uint8_t* s = static_cast<const uint8_t*>(p.getSamples());
    int best = 0, bestDist = 1 << 30;
    for (int k = 0; k < m_table->getNumEntries(); ++k) {
      const uint8_t* e = m_table->entry<uint8_t>(k);
      const int32_t* map = m_table->getInfo().getSampleMap();
      int d = 0;
      for (int i = 0; i < 3; ++i) d += (s[i] - e[map[i]]) * (s[i] - e[map[i]]);
      if (d < bestDist) best = k, bestDist = d;
    }
    return best;
  }
  ClutMatcher* clone(Clut& owner) const override { return new NearestRgb(&owner); }

 private:
  const Clut* m_table;
};

// A matcher that answers a fixed index.
class FixedIndex : public ClutMatcher {
 public:
  explicit FixedIndex(int index) : m_index(index) {}
  int findIndex(const Pixel&) override { return m_index; }
  ClutMatcher* clone(Clut&) const override { return new FixedIndex(m_index); }

 private:
  int m_index;
};

TEST(ColourTables, PaletteImageExpandsThroughTheIdentity) {
  IdentityTransformer<uint8_t, uint8_t> t;
  t.setInputClut(paletteBgrx());
  const std::vector<uint8_t> idx = {0, 1, 2, 3, 3, 0};
  std::vector<uint8_t> out(18, 9);
  t.setInput(const_cast<uint8_t*>(idx.data()), 6, 1, 6, indexInfo(769, 0, 8));
  t.setOutput(out.data(), 6, 1, 18, info(769, 0, 8));
  t.transform();
  EXPECT_EQ(out, (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 10, 20, 30, 255, 0, 0}));
}

TEST(ColourTables, PaletteImageConvertsToGray) {
  ColorSpaceTransformer<RGBtoGrayscalePixelTransformer<uint8_t, uint8_t>> t;
  t.setInputClut(paletteBgrx());
  std::vector<uint8_t> idx = {0, 1, 2, 3};
  std::vector<uint8_t> out(4, 0);
  t.setInput(idx.data(), 2, 2, 2, indexInfo(769, 0, 8));
  t.setOutput(out.data(), 2, 2, 2, info(257, 0, 8));
  t.transform();
  EXPECT_EQ(out, (std::vector<uint8_t>{76, 153, 25, 18}));  // 0.3, 0.6 and 0.1 of 255; (10, 20, 30) gives 18
}

TEST(ColourTables, ColoursBecomeIndicesThroughTheMatcher) {
  IdentityTransformer<uint8_t, uint8_t> t;
  Clut table = paletteBgrx();
  table.setMatcher(new NearestRgb(&table));
  t.setOutputClut(table);
  const std::vector<uint8_t> rgb = {250, 3, 1, 2, 240, 9, 12, 18, 33, 0, 1, 200};
  std::vector<uint8_t> out(4, 99);
  t.setInput(const_cast<uint8_t*>(rgb.data()), 4, 1, 12, info(769, 0, 8));
  t.setOutput(out.data(), 4, 1, 4, indexInfo(769, 0, 8));
  t.transform();
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 1, 3, 2}));
}

// An index the table does not hold: refused before anything is written,
// never read past the table.
TEST(ColourTables, IndicesBeyondTheTableAreRefused) {
  Clut table;
  table.setInfo(info(257, 0, 8));
  std::vector<uint8_t> entries(256);
  for (int i = 0; i < 256; ++i) entries[i] = (uint8_t)(255 - i);
  table.setEntries(256, entries.data());
  ImageBufferInfo gray16 = info(257, 1, 16);
  gray16.setSamplesPerPixel(1);

  // A 16-bit index image needs a table with 16-bit entries (the sample
  // size of the transformer's source type); index 300 is beyond its 256.
  Clut wide;
  wide.setInfo(info(257, 1, 16));
  std::vector<uint16_t> wideEntries(256, 4444);
  wide.setEntries(256, wideEntries.data());
  IdentityTransformer<uint16_t, uint16_t> t16;
  t16.setInputClut(wide);
  std::vector<uint16_t> idx = {1, 255, 300, 2};
  std::vector<uint16_t> out(4, 7);
  t16.setInput(idx.data(), 4, 1, 8, gray16);
  t16.setOutput(out.data(), 4, 1, 8, gray16);
  EXPECT_EQ(statusOf([&] { t16.transform(); }), 15006u);
  EXPECT_EQ(out, (std::vector<uint16_t>{7, 7, 7, 7}));
  idx[2] = 255;
  EXPECT_EQ(statusOf([&] { t16.transform(); }), 0u);
  EXPECT_EQ(out, (std::vector<uint16_t>{4444, 4444, 4444, 4444}));

  // 8-bit indices into a table of 200 entries.
  table.setEntries(200, entries.data());
  IdentityTransformer<uint8_t, uint8_t> t8;
  t8.setInputClut(table);
  std::vector<uint8_t> small = {0, 199, 200};
  std::vector<uint8_t> o8(3, 7);
  t8.setInput(small.data(), 3, 1, 3, indexInfo(257, 0, 8));
  t8.setOutput(o8.data(), 3, 1, 3, info(257, 0, 8));
  EXPECT_EQ(statusOf([&] { t8.transform(); }), 15006u);
  EXPECT_EQ(o8, (std::vector<uint8_t>{7, 7, 7}));
  // Only the overlap is read: a wider input whose extra index is bad.
  t8.setOutput(o8.data(), 2, 1, 3, info(257, 0, 8));
  EXPECT_EQ(statusOf([&] { t8.transform(); }), 0u);
  EXPECT_EQ(o8, (std::vector<uint8_t>{255, 56, 7}));
}

TEST(ColourTables, TablesThatCannotServeTheirRasterAreRefused) {
  std::vector<uint8_t> in(16, 0), out(16, 0);
  struct Case {
    const char* what;
    ImageBufferInfo raster;
    Clut (*table)();
  };
  const Case inputCases[] = {
      {"three samples per pixel", info(769, 0, 8), paletteBgrx},
      {"another colour space", indexInfo(257, 0, 8), paletteBgrx},
      {"a float index raster", indexInfo(769, 10, 8), paletteBgrx},
      {"an index of another sample size", indexInfo(769, 1, 16), paletteBgrx},
      {"a map outside the entry", indexInfo(769, 0, 8),
       [] {
         Clut t = paletteBgrx();
         ImageBufferInfo e = t.getInfo();
         const int32_t map[3] = {2, 1, 4};
         e.setSampleMap(map);
         t.setInfo(e);
         return t;
       }},
      {"entries shorter than their description", indexInfo(769, 0, 8),
       [] {
         Clut t = paletteBgrx();
         ImageBufferInfo e = t.getInfo();
         e.setSamplesPerPixel(8);
         t.setInfo(e);
         return t;
       }},
  };
  for (const Case& c : inputCases) {
    IdentityTransformer<uint8_t, uint8_t> t;
    t.setInputClut(c.table());
    t.setInput(in.data(), 2, 1, 16, c.raster);
    t.setOutput(out.data(), 2, 1, 16, info(769, 0, 8));
    EXPECT_EQ(statusOf([&] { t.transform(); }), 15006u) << c.what;
  }

  // An output table without a matcher cannot be searched.
  IdentityTransformer<uint8_t, uint8_t> noMatcher;
  noMatcher.setOutputClut(paletteBgrx());
  noMatcher.setInput(in.data(), 2, 1, 16, info(769, 0, 8));
  noMatcher.setOutput(out.data(), 2, 1, 16, indexInfo(769, 0, 8));
  EXPECT_EQ(statusOf([&] { noMatcher.transform(); }), 15006u);

  // A matcher answering an index the table or the raster cannot hold.
  for (int bad : {-1, 4, 300}) {
    Clut table = paletteBgrx();
    table.setMatcher(new FixedIndex(bad));
    IdentityTransformer<uint8_t, uint8_t> t;
    t.setOutputClut(table);
    t.setInput(in.data(), 2, 1, 16, info(769, 0, 8));
    t.setOutput(out.data(), 2, 1, 16, indexInfo(769, 0, 8));
    EXPECT_EQ(statusOf([&] { t.transform(); }), 15006u) << bad;
  }

  // Tables without entries impose nothing.
  IdentityTransformer<uint8_t, uint8_t> plain;
  plain.setInputClut(Clut());
  plain.setOutputClut(Clut());
  plain.setInput(in.data(), 2, 1, 16, info(769, 0, 8));
  plain.setOutput(out.data(), 2, 1, 16, info(769, 0, 8));
  EXPECT_EQ(statusOf([&] { plain.transform(); }), 0u);
}

}  // namespace
