// tools/georaster-load run as a program: the Landsat sample loaded and read
// back by plain psql (metadata, extent, block count), the blocks of every
// interleaving compared byte for byte with what gdal_translate cuts out of
// the same image, and the loader's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "GeoRasterTestUtil.h"
#include "support/io_tempdir.h"

using namespace Corvane;
using namespace cvtest;

namespace {

// Runs the loader as a separate process and reads its results back through psql or db, so the
// checks do not depend on the component's own reading code.
class GeoRasterLoad : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    fixture = georasterFixtureDir();
    ASSERT_FALSE(fixture.empty());
  }
  // Runs the loader as scott; its exit status and what it printed.
  int load(const std::string& arguments, std::string* output = nullptr, const std::string& password = "") {
    return runGeoRasterLoad(db, arguments, output, password);
  }
  // A query run by psql as scott: its unaligned output.
  std::string psql(const std::string& sql) {
    // The SQL stands between double quotes in a shell command, so a quoted identifier is written
    // \\\" in the C++ source: the shell sees \" and psql gets a plain quote. Single quotes pass
    // through unchanged. The options give bare rows with columns separated by a vertical bar.
    return capture("PGHOST=127.0.0.1 PGPORT=" + testPgCluster().port + " PGUSER=scott PGPASSWORD='" +
                   pgPassword("scott") + "' psql -X -At -d '" + db.name() + "' -c \"" + sql + "\"");
  }
  // The path lands inside an SQL string literal, so quotes within it must be doubled, as in
  // @type=''ROW''. Elements need the prefix g, bound here to the document's namespace. Only the
  // first match is returned, and no match prints as an empty line.
  std::string xpath(int64_t id, const std::string& path) {
    return psql("SELECT (xpath('" + path +
                "', (\\\"RASTER\\\").metadata, ARRAY[ARRAY['g', 'http://xmlns.oracle.com/spatial/georaster']]))[1] "
                "FROM \\\"IMAGES\\\" WHERE (\\\"RASTER\\\").rasterid = " +
                std::to_string(id));
  }

  std::string fixture;
};

// Drops the newline psql puts after its last row, and trailing spaces; leading characters stay.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

TEST_F(GeoRasterLoad, TheLandsatSampleAsPsqlSeesIt) {
  const std::string sample = std::string(CV_SOURCE_DIR) + "/samples/L7_ETMs.tif";
  std::string out;
  ASSERT_EQ(load("'" + sample + "'", &out), 0) << out;
  // 349 columns and 352 rows each need two blocks of 256, which makes 4 blocks, and all 6 bands
  // fit into one block depth.
  EXPECT_EQ(out, "raster 1 of IMAGES_RDT: 349 x 352 pixels, 6 bands, 4 blocks of 256 x 256 x 6, BIP\n");

  EXPECT_EQ(trimmed(psql("SELECT \\\"ID\\\", \\\"NAME\\\", (\\\"RASTER\\\").rastertype, "
                         "(\\\"RASTER\\\").rasterdatatable FROM \\\"IMAGES\\\"")),
            "1|L7_ETMs.tif|21001|IMAGES_RDT");
  const std::string info = "//g:rasterInfo/g:";
  EXPECT_EQ(trimmed(xpath(1, info + "cellDepth/text()")), "8BIT_U");
  EXPECT_EQ(trimmed(xpath(1, info + "dimensionSize[@type=''ROW'']/g:size/text()")), "352");
  EXPECT_EQ(trimmed(xpath(1, info + "dimensionSize[@type=''COLUMN'']/g:size/text()")), "349");
  EXPECT_EQ(trimmed(xpath(1, info + "dimensionSize[@type=''BAND'']/g:size/text()")), "6");
  EXPECT_EQ(trimmed(xpath(1, info + "interleaving/text()")), "BIP");
  EXPECT_EQ(trimmed(xpath(1, info + "compression/g:type/text()")), "NONE");
  EXPECT_EQ(trimmed(xpath(1, "//g:spatialReferenceInfo/g:SRID/text()")), "31985");
  EXPECT_EQ(trimmed(xpath(1, "//g:spatialReferenceInfo/g:isRectified/text()")), "true");
  // The three counts are joined into one string so that a mismatch shows the whole layout: 2 rows
  // by 2 columns by 1 band block.
  const std::string rows = trimmed(xpath(1, info + "blocking/g:totalRowBlocks/text()"));
  const std::string columns = trimmed(xpath(1, info + "blocking/g:totalColumnBlocks/text()"));
  const std::string bands = trimmed(xpath(1, info + "blocking/g:totalBandBlocks/text()"));
  EXPECT_EQ(rows + " " + columns + " " + bands, "2 2 1");
  // the block rows, as many as the metadata counts, each a full block
  EXPECT_EQ(trimmed(psql("SELECT count(*), min(length(lo_get(rasterblock))), max(length(lo_get(rasterblock))) "
                         "FROM \\\"IMAGES_RDT\\\" WHERE rasterid = 1 AND rowblocknumber >= 0")),
            "4|393216|393216");
  EXPECT_EQ(trimmed(psql("SELECT string_agg(rowblocknumber || ',' || columnblocknumber || ':' || "
                         "array_to_string((blockmbr).sdo_ordinates, ','), ' ' ORDER BY rowblocknumber, "
                         "columnblocknumber) FROM \\\"IMAGES_RDT\\\" WHERE rasterid = 1")),
            "0,0:0,0,255,255 0,1:256,0,511,255 1,0:0,256,255,511 1,1:256,256,511,511");
  // the extent is the image's outer corners as gdalinfo gives them
  double gt[6];
  // In a GDAL geotransform, elements 0 and 3 are the x and y of the outer upper left corner, 1 is
  // the pixel width and 5 the row step, negative when north is up. The lower edge is therefore
  // element 3 plus 352 row steps, and the right edge element 0 plus 349 pixel widths.
  ASSERT_TRUE(gdalGeoTransform(sample, gt));
  const std::string extent = psql(
      "SELECT ((\\\"RASTER\\\").spatialextent).sdo_srid || ' ' || "
      "array_to_string(((\\\"RASTER\\\").spatialextent).sdo_ordinates, ' ') "
      "FROM \\\"IMAGES\\\"");
  double srid = 0, e[4] = {};
  // All five numbers must be read, the SRID and then minimum x, minimum y, maximum x and maximum
  // y; otherwise the comparisons below would run on zeros.
  ASSERT_EQ(std::sscanf(extent.c_str(), "%lf %lf %lf %lf %lf", &srid, &e[0], &e[1], &e[2], &e[3]), 5) << extent;
  EXPECT_EQ(srid, 31985);
  EXPECT_NEAR(e[0], gt[0], 1e-6);
  EXPECT_NEAR(e[1], gt[3] + 352 * gt[5], 1e-6);
  EXPECT_NEAR(e[2], gt[0] + 349 * gt[1], 1e-6);
  EXPECT_NEAR(e[3], gt[3], 1e-6);

  // the next load gets the next raster id
  ASSERT_EQ(load("-q '" + fixture + "/rgb.tif'", &out), 0) << out;
  EXPECT_EQ(out, "");
  EXPECT_EQ(trimmed(psql("SELECT max((\\\"RASTER\\\").rasterid) FROM \\\"IMAGES\\\"")), "2");
}

// Loads one image in three layouts, lets gdal_translate cut the same windows into files in
// parallel, then compares them with the stored blocks one after another.
TEST_F(GeoRasterLoad, BlocksOfEveryInterleavingAreWhatGdalCutsOut) {
  IoTempDir tmp;
  const std::string image = fixture + "/rgb16.tif";
  struct Layout {
    const char* name;  // ours, and ENVI's INTERLEAVE option
    // Fixed ids keep the three copies apart in the one block table and let each block be looked up
    // by its layout.
    int64_t id;
  } layouts[] = {{"BIP", 11}, {"BIL", 12}, {"BSQ", 13}};
  for (const Layout& l : layouts) {
    std::string out;
    ASSERT_EQ(load("-i " + std::to_string(l.id) + " -b 128x96 -l " + l.name + " '" + image + "'", &out), 0) << out;
    // 349 columns need 3 blocks of 128 and 352 rows need 4 of 96, hence 12. The band depth is left
    // out of -b and comes out as all 3 bands.
    EXPECT_NE(out.find("12 blocks of 128 x 96 x 3, " + std::string(l.name)), std::string::npos) << out;
  }
  // Every block against the same window cut by gdal_translate (as raw
  // samples in that interleaving; the parts beyond the image are zeros).
  struct Block {
    // Points into the layouts array, which must outlive the list of blocks.
    const Layout* layout;
    int row, column;
  };
  // A block is listed only if its first row and column lie inside the image. The last ones start
  // at row 288 and column 256, so all 12 of each layout qualify.
  std::vector<Block> blocks;
  for (const Layout& l : layouts)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 3; ++c)
        if (r * 96 < 352 && c * 128 < 349) blocks.push_back({&l, r, c});
  ASSERT_EQ(blocks.size(), 3u * 12u);  // 352 rows make 4 block rows of 96
  std::mutex failures;
  forEachInParallel(blocks.size(), [&](size_t i) {
    const Block& b = blocks[i];
    // The index in the file name gives each parallel task a file of its own; the comparison loop
    // rebuilds the same name from the same index.
    const std::string raw = tmp.file(std::string(b.layout->name) + std::to_string(i) + ".raw");
    // The window is given as x offset, y offset, width, height, so the column comes before the
    // row.
    if (!run("gdal_translate -q -of ENVI -co INTERLEAVE=" + std::string(b.layout->name) + " -srcwin " +
             std::to_string(b.column * 128) + " " + std::to_string(b.row * 96) + " 128 96 '" + image + "' '" + raw +
             "'")) {
      std::lock_guard<std::mutex> lock(failures);
      ADD_FAILURE() << "gdal_translate failed for " << raw;
    }
  });
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    SCOPED_TRACE(std::string(b.layout->name) + " block " + std::to_string(b.row) + "," + std::to_string(b.column));
    const std::string oid = db.scalar(
        "SELECT rasterblock FROM \"SCOTT\".\"IMAGES_RDT\" WHERE rasterid = " + std::to_string(b.layout->id) +
        " AND rowblocknumber = " + std::to_string(b.row) + " AND columnblocknumber = " + std::to_string(b.column) +
        " AND bandblocknumber = 0 AND pyramidlevel = 0");
    // Stops on a null BLOB before stoul, which throws on text that is not a number.
    ASSERT_NE(oid, "<NULL>");
    const std::vector<uint8_t> stored = db.loGet((uint32_t)std::stoul(oid));
    const std::vector<uint8_t> expected = readFile(tmp.file(std::string(b.layout->name) + std::to_string(i) + ".raw"));
    // 128 by 96 pixels, 3 bands and 2 bytes a sample make 73728 bytes, for blocks at the edge too.
    ASSERT_EQ(stored.size(), 128u * 96u * 3u * 2u);
    // Comparing inside EXPECT_TRUE reports a mismatch without printing thousands of byte values.
    EXPECT_TRUE(stored == expected);
  }
}

// Three bands in blocks two deep take two blocks: the first holds bands 1 and 2, the second band 3
// and a band of zeros.
TEST_F(GeoRasterLoad, BandBlocksSmallerThanTheBandCountArePaddedWithZeroBands) {
  IoTempDir tmp;
  const std::string image = fixture + "/rgb.tif";
  std::string out;
  ASSERT_EQ(load("-b 349x352x2 -l BSQ '" + image + "'", &out), 0) << out;
  EXPECT_NE(out.find("2 blocks of 349 x 352 x 2"), std::string::npos) << out;
  ASSERT_TRUE(
      run("gdal_translate -q -of ENVI -co INTERLEAVE=BSQ -b 1 -b 2 '" + image + "' '" + tmp.file("a.raw") + "'"));
  ASSERT_TRUE(run("gdal_translate -q -of ENVI -co INTERLEAVE=BSQ -b 3 '" + image + "' '" + tmp.file("b.raw") + "'"));
  std::vector<uint8_t> second = readFile(tmp.file("b.raw"));
  // BSQ stores whole bands one after another, so the empty band is simply appended. In BIP or BIL
  // the zeros would lie between the samples.
  second.resize(second.size() * 2, 0);  // the padding band
  const std::vector<std::vector<uint8_t>> expected = {readFile(tmp.file("a.raw")), second};
  for (int band = 0; band < 2; ++band) {
    // One block covers the full 349 by 352 pixels and only one raster is loaded, so the band block
    // number alone identifies the row.
    const std::string oid =
        db.scalar("SELECT rasterblock FROM \"SCOTT\".\"IMAGES_RDT\" WHERE bandblocknumber = " + std::to_string(band));
    EXPECT_TRUE(db.loGet((uint32_t)std::stoul(oid)) == expected[band]) << "band block " << band;
  }
  EXPECT_EQ(trimmed(psql("SELECT (xpath('//g:bandBlockSize/text()', (\\\"RASTER\\\").metadata, "
                         "ARRAY[ARRAY['g', 'http://xmlns.oracle.com/spatial/georaster']]))[1] FROM \\\"IMAGES\\\"")),
            "2");
}

TEST_F(GeoRasterLoad, RefusalsAndReplacing) {
  const std::string image = "'" + fixture + "/rgb.tif'";
  std::string out;
  // The first load takes id 5, the second must refuse it, and the third replaces it.
  ASSERT_EQ(load("-i 5 " + image, &out), 0) << out;
  EXPECT_EQ(load("-i 5 " + image, &out), 1);
  EXPECT_EQ(out, "georaster-load: raster 5 of IMAGES_RDT exists (--replace replaces it)\n");
  ASSERT_EQ(load("-i 5 --replace -b 200x200 " + image, &out), 0) << out;
  // Blocks of 200 cover the image in 2 by 2. Any block left from the replaced raster would raise
  // the count above 4.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM \"SCOTT\".\"IMAGES_RDT\""), "4");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM \"SCOTT\".\"IMAGES\""), "1");

  // Putting a prefix before the real password guarantees a different one, and gives a distinct
  // text to search for in the output.
  const std::string wrong = "not-" + pgPassword("scott");
  EXPECT_EQ(load(image, &out, wrong), 1);
  EXPECT_NE(out.find("logging on to " + db.hostPortInstance() + " failed with status 53337"), std::string::npos) << out;
  EXPECT_EQ(out.find(wrong), std::string::npos) << "the password appears in the output";

  // An empty message means that only the exit status is checked.
  struct Case {
    std::string arguments, message;
  } cases[] = {
      {"", "georaster-load: no image given (see --help)\n"},
      {"'" + fixture + "/none.tif'", "georaster-load: GDAL cannot read " + fixture + "/none.tif\n"},
      {"-b 0x10 " + image, "georaster-load: not a block size (WxH or WxHxB): 0x10\n"},
      {"-l BLI " + image, "georaster-load: the interleaving is BIP, BIL or BSQ\n"},
      {"-i -3 " + image, "georaster-load: not a raster id: -3\n"},
      {"-t NO_SUCH " + image, ""},  // the database refuses: reported with its status
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load(c.arguments, &out), 1) << c.arguments;
    if (!c.message.empty()) {
      EXPECT_EQ(out, c.message);
    }
  }
  // Still only raster 5: neither the failed logon nor any of the refused calls left a row behind.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM \"SCOTT\".\"IMAGES\""), "1");
}
