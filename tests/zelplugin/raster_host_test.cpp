// The module zel driven as the raster host drives it, on reference lists
// naming real wavelet files: the engine and the wavelet decoder registered
// by cvregsvr, the module loaded by the host library (dlopen, its exports
// by name) or by cvraster in a process of its own. OG3 files are written by
// tools/ovxencode from GeoTIFFs that gdal_translate makes of the Landsat
// sample (8-bit RGB, 16-bit and 12-bit gray, six bands, a 20-pixel-wide
// strip);
// tools/ovxdecode is the reference decode, gdalinfo and gdalsrsinfo the
// reference georeferencing.
#include <gdal.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "imagepipeline/GdalTestUtil.h"
#include "platform/rasterhost/CVRasterHost.h"
#include "support/shared_fixture_dir.h"
#include "zel_fixture.h"
#include "zelplugin/reader/ZELReader.h"

using namespace Corvane;
using namespace Corvane::testing;
using namespace Corvane::rasterhost;

namespace {

// Checks the pixels, names and georeferencing a raster host receives against GDAL's reading of the
// source GeoTIFFs and, for reduced levels, against ovxdecode. The fixtures are made on first use
// and shared; each test then writes a reference list that names one of them. From there a test
// runs cvraster as a child process, or loads the module here and goes through RasterFormatFile for
// the first interface and FormatCoreSession for the second. Both sides are brought to 32-bit
// numbers, band after band, so that they compare as plain vectors whatever the sample size. Where
// gdal_translate is not installed the tests are skipped.
const std::string kSample = std::string(CV_SOURCE_DIR) + "/samples/L7_ETMs.tif";
const std::string kBin = std::string(CV_BINARY_DIR) + "/bin/";
const std::string kPlugin = std::string(CV_BINARY_DIR) + "/lib/libzel.so";

bool makeFixtures(const std::string& dir) {
  auto q = [&](const char* name) { return "'" + dir + "/" + name + "'"; };
  const std::string src = "'" + kSample + "'";
  // Scaling 0..255 to 0..4000 gives values that need more than one byte yet stay within the 4095
  // that 12 bits can hold, so u16 and u12 carry the same range at different depths. The strip
  // takes 20 columns and 300 rows from the upper-left corner.
  const std::vector<std::string> tifs = {
      "gdal_translate -q -b 3 -b 2 -b 1 -co PHOTOMETRIC=RGB " + src + " " + q("rgb.tif"),
      "gdal_translate -q -b 1 -ot UInt16 -scale 0 255 0 4000 " + src + " " + q("u16.tif"),
      "gdal_translate -q " + src + " " + q("ms6.tif"),
      "gdal_translate -q -b 1 -srcwin 0 0 20 300 " + src + " " + q("strip.tif"),
      "gdal_translate -q -b 1 -ot UInt16 -scale 0 255 0 4000 -co NBITS=12 " + src + " " + q("u12.tif"),
  };
  bool ok = true;
  cvtest::forEachInParallel(tifs.size(), [&](size_t i) { ok = cvtest::run(tifs[i]) && ok; });
  // Every GeoTIFF must exist before the encoders start, as each one reads a file of the first
  // round.
  if (!ok) return false;
  // These stems must match the file names above, and their number the loop count below.
  const char* names[] = {"rgb", "u16", "ms6", "strip", "u12"};
  cvtest::forEachInParallel(5, [&](size_t i) {
    const std::string n = names[i];
    ok = cvtest::run(kBin + "ovxencode '" + dir + "/" + n + ".tif' '" + dir + "/" + n + ".ovx'") && ok;
  });
  return ok;
}

const std::string& fixtures() {
  // A function-local static, so the directory is made or found once per process, at the first
  // call. SetUp takes an empty path to mean that this failed.
  static const std::string dir = cvtest::sharedFixtureDir("zelhost", makeFixtures);
  return dir;
}
std::string fixture(const std::string& name) { return fixtures() + "/" + name; }

// A raster as GDAL reads it: every sample as a number, band after band.
struct Raster {
  int width = 0, height = 0, bands = 0;
  std::vector<int32_t> samples;
  double gt[6] = {0, 0, 0, 0, 0, 0};
  bool hasGt = false;
  std::string wkt;
  // Only size and samples count here. Georeferencing is left to separate checks, which need a
  // tolerance for the numbers and a comparison by meaning for the coordinate system.
  bool operator==(const Raster& o) const {
    return width == o.width && height == o.height && bands == o.bands && samples == o.samples;
  }
};

Raster readRaster(const std::string& path) {
  Raster r;
  GDALAllRegister();
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  // A file that does not open comes back as the default Raster, with width 0, which callers can
  // test for. A failed read keeps the size but empties the samples, so it cannot equal a raster
  // that was read.
  if (ds == nullptr) return r;
  r.width = GDALGetRasterXSize(ds);
  r.height = GDALGetRasterYSize(ds);
  r.bands = GDALGetRasterCount(ds);
  r.samples.resize((size_t)r.width * r.height * r.bands);
  // GDAL converts each sample to a 32-bit integer, whatever the file holds. The zero spacings at
  // the end ask for packed pixels, rows and bands, the order in which samplesOf and the index sums
  // below count.
  if (GDALDatasetRasterIO(ds, GF_Read, 0, 0, r.width, r.height, r.samples.data(), r.width, r.height, GDT_Int32,
                          r.bands, nullptr, 0, 0, 0) != CE_None)
    r.samples.clear();
  r.hasGt = GDALGetGeoTransform(ds, r.gt) == CE_None;
  // Copied into the string before the dataset is closed, since the text belongs to the dataset.
  r.wkt = GDALGetProjectionRef(ds);
  GDALClose(ds);
  return r;
}

// A host raster's samples as numbers, band after band.
std::vector<int32_t> samplesOf(const HostRaster& raster) {
  std::vector<int32_t> out((size_t)raster.width * raster.height * raster.bands);
  for (size_t i = 0; i < out.size(); ++i) {
    // Two-byte samples are copied with memcpy because the pixels are a byte buffer, which promises
    // no alignment for a uint16_t; sample i starts at byte 2 * i.
    if (raster.bytesPerSample == 2) {
      uint16_t v;
      std::memcpy(&v, raster.pixels.data() + 2 * i, 2);
      out[i] = v;
    } else {
      out[i] = raster.pixels[i];
    }
  }
  return out;
}

bool sameSrs(std::string a, std::string b) {
  // Drops blanks and line breaks in front of the text, such as captured command output may carry.
  // The strings are taken by value so that they can be trimmed here.
  for (std::string* t : {&a, &b}) t->erase(0, t->find_first_not_of(" \n"));
  OGRSpatialReferenceH x = OSRNewSpatialReference(nullptr), y = OSRNewSpatialReference(nullptr);
  // Compares the coordinate systems by meaning, so two spellings of the same one agree. Text that
  // GDAL cannot parse makes the answer false, and both handles are freed either way.
  const bool ok = OSRSetFromUserInput(x, a.c_str()) == OGRERR_NONE && OSRSetFromUserInput(y, b.c_str()) == OGRERR_NONE &&
                  OSRIsSame(x, y);
  OSRDestroySpatialReference(x);
  OSRDestroySpatialReference(y);
  return ok;
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RasterHost : public ZelTest {
 protected:
  void SetUp() override {
    ZelTest::SetUp();
    // The skip returns from SetUp and the test body is not run, so a machine without the tools
    // reports a skip, not a failure.
    if (!cvtest::run("command -v gdal_translate")) GTEST_SKIP() << "no GDAL tools";
    ASSERT_FALSE(fixtures().empty()) << "the fixtures could not be made";
    ASSERT_TRUE(registerEngine());
    std::string errors;
    // The decoder is registered beside the engine; these tests read real wavelet files, so no
    // fakes are registered.
    ASSERT_EQ(reg.regsvr({CV_MODULE_cv_lib_dt_orvixReader}, false, &errors), 0) << errors;
  }
  void TearDown() override {
    // Unloads the module before the base fixture takes its own set-up down. The files and sessions
    // of a test are locals of its body, so they are gone by now, while the module they call into
    // is still loaded.
    m_plugin.reset();
    ZelTest::TearDown();
  }

  // A reference list naming the fixture name.
  std::string listOf(const std::string& name) { return referenceList(name + ".zel", "file://" + fixture(name) + "\n"); }

  const PluginModule& plugin() {
    // Loaded on first use and then kept for the rest of the test, so the tests that only run
    // cvraster never load the module into this process.
    if (!m_plugin) {
      std::string error;
      m_plugin = PluginModule::load(kPlugin, "", error);
      EXPECT_TRUE(m_plugin) << error;
    }
    return *m_plugin;
  }

  // cvraster on list with args; its exit status, standard error in *err.
  int cvraster(const std::string& list, const std::string& args, std::string* err = nullptr) {
    const std::string errFile = dir.file("cvraster.err");
    const int rv = std::system((kBin + "cvraster '" + list + "' " + args + " >'" + dir.file("cvraster.out") +
                                "' 2>'" + errFile + "'")
                                   .c_str());
    if (err) *err = readText(errFile);
    // A child ended by a signal gives -1, so a crash cannot pass for the exit codes 1 and 2 that
    // the tests expect.
    return WIFEXITED(rv) ? WEXITSTATUS(rv) : -1;
  }

  std::unique_ptr<PluginModule> m_plugin;
};

// ---------------------------------------------------------------------------
// cvraster, as a host process
// ---------------------------------------------------------------------------

TEST_F(RasterHost, CvrasterGeoTiffsEqualOvxdecodeAtEachLevelWithTheSourcesGeoreferencing) {
  for (const char* name : {"rgb", "u16", "ms6"}) {
    SCOPED_TRACE(name);
    const std::string ovx = fixture(std::string(name) + ".ovx");
    const std::string list = listOf(std::string(name) + ".ovx");
    const std::string out = dir.file(name);
    std::string err;
    // One run writes the GeoTIFFs of all three levels, through both interfaces: <name>_L0.tif and
    // so on from the first, <name>_fc_L0.tif and so on from the second. The loop below reads them
    // back.
    ASSERT_EQ(cvraster(list, "--out '" + out + "' --levels 0,1,2 --formatcore --chunk 50 --quiet", &err), 0) << err;

    const Raster source = readRaster(fixture(std::string(name) + ".tif"));
    ASSERT_TRUE(source.hasGt);
    for (int level = 0; level <= 2; ++level) {
      SCOPED_TRACE("level " + std::to_string(level));
      const std::string suffix = std::to_string(level) + ".tif";
      const Raster got = readRaster(out + "_L" + suffix);
      ASSERT_GT(got.width, 0);
      const std::string wantPath = dir.file(std::string(name) + "_want" + suffix);
      // The magnification is 2 to the power of minus level: 1, 0.5 and 0.25 for levels 0, 1 and 2.
      ASSERT_TRUE(cvtest::run(kBin + "ovxdecode '" + ovx + "' '" + wantPath + "' --mag " +
                              std::to_string(std::ldexp(1.0, -level))));
      // The layer's size is the navigator's (87.25 rounds to 87), the
      // decoder's level holds the partial column too (88): the pixels the
      // layer has are the decoder's.
      Raster want = readRaster(wantPath);
      ASSERT_EQ(got.bands, want.bands);
      // The layer may be one pixel smaller than the reference but never larger, because the crop
      // below would then read past the reference's rows.
      ASSERT_TRUE(got.width <= want.width && got.width >= want.width - 1) << got.width << " vs " << want.width;
      ASSERT_TRUE(got.height <= want.height && got.height >= want.height - 1) << got.height << " vs " << want.height;
      // Starts as a copy of got only to take over its size; the loops replace every sample with
      // the reference's. Each side is indexed with its own width and height: at level 2, with 87
      // columns against 88, the first pixel of row 1 is sample 87 here and sample 88 in want.
      Raster cropped = got;
      for (int b = 0; b < got.bands; ++b)
        for (int r = 0; r < got.height; ++r)
          for (int c = 0; c < got.width; ++c)
            cropped.samples[((size_t)b * got.height + r) * got.width + c] =
                want.samples[((size_t)b * want.height + r) * want.width + c];
      EXPECT_TRUE(got == cropped);
      // The pyramid keeps the image's outer corner; pixels grow by 2^level.
      ASSERT_TRUE(got.hasGt);
      const double scale = std::ldexp(1.0, level);
      const double expected[6] = {source.gt[0], source.gt[1] * scale, 0, source.gt[3], 0, source.gt[5] * scale};
      // The tolerance is relative for values above 1 and a fixed 1e-6 below, so large map
      // coordinates and the zero rotation terms can share one check.
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(got.gt[i], expected[i], 1e-6 * std::max(1.0, std::fabs(expected[i])));
      EXPECT_TRUE(sameSrs(got.wkt, source.wkt)) << got.wkt;
      if (level == 0) {
        // gdalsrsinfo of the source names the same coordinate system.
        EXPECT_TRUE(sameSrs(got.wkt, cvtest::capture("gdalsrsinfo -o wkt '" + fixture(std::string(name) + ".tif") +
                                                     "'")));
      }

      // The second interface read the same pixels and georeferencing.
      const Raster second = readRaster(out + "_fc_L" + suffix);
      EXPECT_TRUE(second == got);
      // The samples were compared by operator==, which leaves georeferencing out, so the six terms
      // are checked here.
      for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(second.gt[i], got.gt[i]);
    }
  }
}

TEST_F(RasterHost, FailuresReachTheHostAsFailuresWithALogLine) {
  // A corrupt file: the wavelet file's first bytes, then garbage; and one
  // cut in the middle of its data.
  std::vector<uint8_t> bytes = cvtest::readFile(fixture("rgb.ovx"));
  // Guards the cases below: a very short file would make the 16 bytes kept and the third kept
  // meaningless.
  ASSERT_GT(bytes.size(), 1000u);
  // The genuine first 16 bytes let the file start like a wavelet file; what follows up to 4096
  // bytes is one repeated value.
  std::vector<uint8_t> garbage(bytes.begin(), bytes.begin() + 16);
  garbage.resize(4096, 0x5A);
  cvtest::writeFile(dir.file("corrupt.ovx"), garbage);
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + bytes.size() / 3);
  cvtest::writeFile(dir.file("cut.ovx"), cut);
  ASSERT_TRUE(dir.write("text.ovx", "not an image at all\n"));

  struct Case {
    const char* what;
    std::string url;
  } cases[] = {
      {"missing file", "file://" + dir.file("nothing-here.ovx")},
      {"unknown scheme", "nosuch://host/x.ovx"},
      {"corrupt file", "file://" + dir.file("corrupt.ovx")},
      {"text file", "file://" + dir.file("text.ovx")},
      {"truncated file", "file://" + dir.file("cut.ovx")},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a list and a log of its own, numbered by n, so an error line found in the log
    // cannot stem from an earlier case.
    const std::string list = referenceList("bad" + std::to_string(++n) + ".zel", c.url + "\n");
    const std::string log = dir.file("bad" + std::to_string(n) + ".log");
    std::string err;
    // Status 1 is a failure that cvraster reports itself; wrong arguments give 2, and a crash
    // would show as -1.
    EXPECT_EQ(cvraster(list, "--out '" + dir.file("bad") + "' --levels 0,1 --formatcore --quiet --log '" + log + "'",
                       &err),
              1);
    EXPECT_NE(err.find("cvraster: "), std::string::npos) << err;
    EXPECT_NE(err.find("cvraster: zel"), std::string::npos) << "the failing call is named: " << err;
    EXPECT_NE(readText(log).find("ERROR["), std::string::npos) << readText(log);
    EXPECT_FALSE(std::ifstream(dir.file("bad_L0.tif")).good()) << "a GeoTIFF of pixels that were never decoded";
    // Removed after the check so that a file left by one case does not fail the cases after it.
    std::remove(dir.file("bad_L0.tif").c_str());
  }
}

TEST_F(RasterHost, CvrasterRefusesWhatItCannotDo) {
  const std::string list = listOf("rgb.ovx");
  std::string err;
  EXPECT_EQ(cvraster(list, "--levels 9 --out '" + dir.file("x") + "'", &err), 1);
  EXPECT_NE(err.find("level 9 is not offered by the plug-in (it names levels 1 to 2)"), std::string::npos) << err;
  EXPECT_EQ(cvraster(list, "--plugin '" + dir.file("none.so") + "'", &err), 1);
  EXPECT_NE(err.find("cannot load the plug-in"), std::string::npos) << err;
  // Arguments that cannot be parsed end with 2, apart from the 1 given above for a well-formed
  // request that fails.
  EXPECT_EQ(cvraster(list, "--levels x", &err), 2);
  EXPECT_EQ(cvraster(list, "--bogus", &err), 2);
}

// ---------------------------------------------------------------------------
// The raster-format exports, from a host library in this process
// ---------------------------------------------------------------------------

TEST_F(RasterHost, InstanceListsLayersAndLayerNames) {
  RasterFormatFile file(plugin());
  InstanceInfo info;
  // The instance lists are read before any file is opened; they describe the format, not an image.
  ASSERT_TRUE(file.describe(info)) << file.error();
  EXPECT_EQ(info.titles, std::vector<std::string>{"Corvane ZEL"});
  EXPECT_EQ(info.description, "Renders Corvane images referenced in ZEL files.");
  EXPECT_EQ(info.templates, std::vector<std::string>{"*.zel"});
  EXPECT_EQ(info.templateSecond, 0);
  EXPECT_EQ(info.extensions, std::vector<std::string>{".zel"});
  EXPECT_EQ(info.shortNames, std::vector<std::string>{"zel"});
  EXPECT_EQ(info.compressionTypes, (std::vector<std::string>{"None", "CV-OG2", "CV-OG3", "CV-JP2"}));
  EXPECT_EQ(info.pixelTypes, (std::vector<std::string>{"u8", "u16"}));

  ASSERT_TRUE(file.open(listOf("ms6.ovx"))) << file.error();
  EXPECT_EQ(file.titleIndex(), 0);
  std::vector<std::string> names;
  ASSERT_TRUE(file.layerNames(names));
  EXPECT_EQ(names, (std::vector<std::string>{"Layer_1", "Layer_2", "Layer_3", "Layer_4", "Layer_5", "Layer_6"}));

  // A level halves the size and rounds to the nearest pixel: 349 / 4 = 87.25 gives 87, while 349 /
  // 2 = 174.5 gives 175. Bands are named from 1, so Layer_0 and Layer_7 both lie outside the six.
  // Text left over after a number, as in Layer_1x, refuses the name; it is not dropped.
  struct Case {
    const char* name;
    bool opens;
    int width, height;
  } cases[] = {
      {"Layer_3", true, 349, 352},         {"Layer_1:_level_2", true, 87, 88}, {"Layer_6:_level_1", true, 175, 176},
      {"Band_1", false, 0, 0},             {"Layer_0", false, 0, 0},           {"Layer_7", false, 0, 0},
      {"Layer_1:_level_-1", false, 0, 0},  {"Layer_1:_level_20", false, 0, 0},  {"Layer_1x", false, 0, 0},          {"Layer_1:_level_2x", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayerInfo layer;
    ASSERT_EQ(file.openLayer(c.name, layer), c.opens) << file.error();
    // A refused name leaves no layer to measure or close.
    if (!c.opens) continue;
    EXPECT_EQ(layer.width, c.width);
    EXPECT_EQ(layer.height, c.height);
    EXPECT_EQ(layer.pixelType, 0);
    EXPECT_EQ(layer.compression, 0);
    EXPECT_EQ(layer.blockWidth, 256);
    EXPECT_EQ(layer.blockHeight, 256);
    EXPECT_TRUE(file.closeLayer(layer));
  }
  // Layer_3 is band 2: its pixels are the source's third band.
  LayerInfo third;
  ASSERT_TRUE(file.openLayer("Layer_3", third));
  HostRaster raster;
  ASSERT_TRUE(file.readLayer(third, raster, 0)) << file.error();
  const Raster source = readRaster(fixture("ms6.tif"));
  // readRaster stores whole bands one after another, each of 349 * 352 = 122848 samples, so the
  // third band runs from sample 245696 up to 368544.
  const std::vector<int32_t> band3(source.samples.begin() + 2 * 349 * 352, source.samples.begin() + 3 * 349 * 352);
  EXPECT_EQ(samplesOf(raster), band3);
  // Outside the layer no block is answered.
  std::vector<uint8_t> block(256 * 256);
  // 352 rows fill two blocks of 256, rows 0 and 1, so block row 2 is the first one outside; the
  // next line tries a negative column.
  EXPECT_FALSE(file.readBlock(third, 2, 0, block.data()));
  EXPECT_FALSE(file.readBlock(third, 0, -1, block.data()));
  EXPECT_EQ(file.close(), 0);
  EXPECT_EQ(zelEngine(), nullptr);
}

TEST_F(RasterHost, SixteenBitLayersAndEdgeBlocks) {
  RasterFormatFile file(plugin());
  ASSERT_TRUE(file.open(listOf("u16.ovx")));
  LayerInfo layer;
  ASSERT_TRUE(file.openLayer("Layer_1", layer));
  EXPECT_EQ(layer.pixelType, 1);
  EXPECT_EQ(layer.compression, 0);
  // The last block (row 1, column 1) holds 93 x 96 pixels of the image, in
  // rows of the block's width, zero beyond.
  std::vector<uint16_t> block(256 * 256, 0xBEEF);
  ASSERT_TRUE(file.readBlock(layer, 1, 1, block.data()));
  const Raster source = readRaster(fixture("u16.tif"));
  bool same = true, zero = true;
  for (int r = 0; r < 256; ++r)
    for (int c = 0; c < 256; ++c) {
      const uint16_t v = block[r * 256 + c];
      // 349 - 256 = 93 columns and 352 - 256 = 96 rows of the image fall into this block. Its
      // first sample is the image's pixel at row 256, column 256, which is sample 256 * 349 + 256
      // = 89600 of the source.
      if (r < 96 && c < 93) same = same && v == source.samples[(size_t)(256 + r) * 349 + 256 + c];
      else zero = zero && v == 0;
    }
  EXPECT_TRUE(same);
  EXPECT_TRUE(zero);
}

TEST_F(RasterHost, ReducedLevelNamesStopAtFullResolutionForNarrowImages) {
  RasterFormatFile file(plugin());
  ASSERT_TRUE(file.open(listOf("rgb.ovx")));
  LayerInfo layer;
  ASSERT_TRUE(file.openLayer("Layer_2", layer));
  std::vector<std::string> names;
  std::string algorithm;
  ASSERT_TRUE(file.reducedLayerNames(layer, names, algorithm));
  EXPECT_EQ(algorithm, "Wavelet Pyramid");
  EXPECT_EQ(names, (std::vector<std::string>{"f(:Layer_2:_level_1)", "f(:Layer_2:_level_2)"}));
  // A reduced name wraps the layer name in "f(:" and ")"; the helper takes the wrapping off and
  // leaves a name of the form openLayer accepts.
  EXPECT_EQ(layerOfReducedName(names[1]), "Layer_2:_level_2");
  file.close();

  // 20 pixels wide: no level has 32 pixels a side, and the loop ends.
  ASSERT_TRUE(file.open(listOf("strip.ovx")));
  ASSERT_TRUE(file.openLayer("Layer_1", layer));
  ASSERT_TRUE(file.reducedLayerNames(layer, names, algorithm));
  // names still held the two levels of the previous image, so an empty list also shows that the
  // call replaces what it is given.
  EXPECT_TRUE(names.empty());
}

TEST_F(RasterHost, MapInformationAndTheProjectionRecord) {
  RasterFormatFile file(plugin());
  ASSERT_TRUE(file.open(listOf("rgb.ovx")));
  LayerInfo layer;
  // A reduced layer is opened on purpose: the values expected below are those of full resolution,
  // which a layer of level 0 could not tell apart from scaled ones.
  ASSERT_TRUE(file.openLayer("Layer_1:_level_1", layer));
  MapInfo map;
  ASSERT_TRUE(file.mapInfo(layer, map)) << file.error();
  const Raster source = readRaster(fixture("rgb.tif"));
  // The centre of the upper-left pixel at full resolution, whatever the level.
  EXPECT_NEAR(map.upperLeftX, source.gt[0] + source.gt[1] / 2, 1e-6);
  EXPECT_NEAR(map.upperLeftY, source.gt[3] + source.gt[5] / 2, 1e-6);
  EXPECT_NEAR(map.pixelWidth, source.gt[1], 1e-9);
  EXPECT_NEAR(map.pixelHeight, source.gt[5], 1e-9);
  EXPECT_EQ(map.projection, "State Plane");  // UTM is a Transverse Mercator
  EXPECT_EQ(map.units, "Meters");

  ProjectionInfo projection;
  ASSERT_TRUE(file.projection(layer, projection)) << file.error();
  EXPECT_EQ(projection.className, "PE");
  EXPECT_EQ(projection.typeName, "PE_COORDSYS");
  EXPECT_EQ(projection.typeDescription, "{0:pcstring,}Emif_String,{1:x{0:pcstring,}Emif_String,coordSys,}PE_COORDSYS,.");
  // The record is 16 bytes larger than its text: 400 characters would make a record of 416 bytes,
  // while length alone would say 400.
  EXPECT_EQ((size_t)projection.recordSize, projection.wkt.size() + 16);
  EXPECT_EQ(projection.length, projection.wkt.size());
  EXPECT_TRUE(projection.textAddressOk);
  EXPECT_TRUE(projection.reservedZero);
  // rfind from position 0 can only match at the start, so this checks how the text begins; the
  // next line compares the whole system by meaning.
  EXPECT_EQ(projection.wkt.rfind("PROJCS[\"SIRGAS_2000_UTM_Zone_25S\"", 0), 0u) << projection.wkt;
  EXPECT_TRUE(sameSrs(projection.wkt, source.wkt));
}

// ---------------------------------------------------------------------------
// The second interface
// ---------------------------------------------------------------------------

TEST_F(RasterHost, SecondInterfaceAgreesWithTheFirst) {
  FormatCoreSession session(plugin());
  ASSERT_TRUE(session.initialized());
  const formatcore::PluginDescriptor& d = session.descriptor();
  EXPECT_EQ(d.version, 0);
  EXPECT_EQ(d.lowest, -1.0);
  EXPECT_EQ(d.highest, 1.0);
  EXPECT_STREQ(d.shortName, "zel");
  EXPECT_STREQ(d.longName, "ZEL");
  EXPECT_EQ(std::strlen(d.copyright), 34u);

  const std::string list = listOf("rgb.ovx");
  int32_t count = 0;
  ASSERT_TRUE(session.imageCount(list, count));
  // Image 0 is full resolution and each further image one level down, so three images reach at
  // least level 2.
  EXPECT_GE(count, 3);

  // Image 0, a region of columns 100 to 299: rows of 600 bytes, 200 of each
  // band, equal to the raster-format layers.
  RasterFormatFile file(plugin());
  ASSERT_TRUE(file.open(list));
  HostRaster planes;
  for (int b = 0; b < 3; ++b) {
    LayerInfo layer;
    ASSERT_TRUE(file.openLayer("Layer_" + std::to_string(b + 1), layer));
    // Allocated once, from the size of the first layer, before any band is read; each later layer
    // then fills its own plane of the same raster.
    if (b == 0) planes.allocate(layer.width, layer.height, 3, 1);
    ASSERT_TRUE(file.readLayer(layer, planes, b)) << file.error();
  }
  ASSERT_TRUE(session.open(list, 0));
  formatcore::ImageInformation info;
  ASSERT_TRUE(session.information(info));
  EXPECT_EQ(info.size, 52);
  EXPECT_EQ(info.width, 349);
  EXPECT_EQ(info.height, 352);
  EXPECT_EQ(info.bands, 3);
  EXPECT_EQ(info.bitsPerSample, 8);
  // 3 for this three-band image; the single-band images further down report 1.
  EXPECT_EQ(info.colorModel, 3);
  EXPECT_EQ(info.reduced, 0);
  // The right and bottom edges are exclusive: 100 to 300 makes 200 columns, and with three bands
  // of one byte a row takes 600 bytes.
  ASSERT_TRUE(session.selectRegion(100, 0, 300, (uint32_t)info.height));
  std::vector<uint8_t> rows(600 * 10, 0xEE);
  std::vector<void*> pointers;
  for (int i = 0; i < 10; ++i) pointers.push_back(rows.data() + 600 * i);
  // Rows 340 to 349 of 352. Within each row the bands lie side by side, 200 bytes each: for i = 1
  // and b = 2 the bytes at 1000 must equal those of plane 2 at 341 * 349 + 100 = 119109.
  ASSERT_TRUE(session.readScanlines(pointers.data(), 340, 10));
  bool same = true;
  for (int i = 0; i < 10; ++i)
    for (int b = 0; b < 3; ++b)
      same = same && std::memcmp(rows.data() + 600 * i + 200 * b,
                                 planes.plane(b) + (size_t)(340 + i) * planes.width + 100, 200) == 0;
  EXPECT_TRUE(same);
  // Rows past the image are refused.
  EXPECT_FALSE(session.readScanlines(pointers.data(), info.height - 5, 10));

  // Image 1 of the same reader: half the size; the region is now past the
  // image and refused.
  ASSERT_TRUE(session.open(list, 1));
  ASSERT_TRUE(session.information(info));
  LayerInfo reduced;
  ASSERT_TRUE(file.openLayer("Layer_1:_level_1", reduced));
  EXPECT_EQ(info.width, reduced.width);
  EXPECT_EQ(info.height, reduced.height);
  // The reduction is given as a factor, 2 for level 1, whereas full resolution reports 0 and not
  // 1.
  EXPECT_EQ(info.reduced, 2);
  EXPECT_FALSE(session.readScanlines(pointers.data(), 0, 1));

  double t[6];
  int32_t level = -1;
  ASSERT_TRUE(session.geoTransform(t, level));
  EXPECT_EQ(level, 1);
  LayerInfo layer;
  ASSERT_TRUE(file.openLayer("Layer_1", layer));
  MapInfo map;
  ASSERT_TRUE(file.mapInfo(layer, map));
  // The second interface keeps the centre of the full-resolution pixel as its origin and scales
  // only the pixel size. Doubling is exact in floating point, so plain equality holds here.
  EXPECT_EQ(t[0], map.upperLeftX);
  EXPECT_EQ(t[1], map.pixelWidth * 2);
  EXPECT_EQ(t[2], 0);
  EXPECT_EQ(t[3], map.upperLeftY);
  EXPECT_EQ(t[4], 0);
  EXPECT_EQ(t[5], map.pixelHeight * 2);

  std::vector<uint16_t> colours;
  ASSERT_TRUE(session.colorMap(5, colours));
  // Four words for each of the five entries; only the third changes, and it equals the entry's
  // index.
  EXPECT_EQ(colours, (std::vector<uint16_t>{0, 0, 0, 255, 0, 0, 1, 255, 0, 0, 2, 255, 0, 0, 3, 255, 0, 0, 4, 255}));
  std::vector<std::pair<std::string, std::string>> pairs;
  ASSERT_TRUE(session.metadata(pairs));
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                       {"one", "1"}, {"two", "2"}, {"three", "3"}, {"four", "4"}, {"five", "5"}}));
  EXPECT_TRUE(session.close());
}

// Samples of 12 and 16 bits arrive as 16-bit words: two bytes a sample in
// every row, whatever the significant bits, in both interfaces.
TEST_F(RasterHost, TwelveAndSixteenBitRowsAreTwoBytesASample) {
  for (const char* name : {"u16", "u12"}) {
    SCOPED_TRACE(name);
    const std::string list = listOf(std::string(name) + ".ovx");
    const std::vector<int32_t> want = readRaster(fixture(std::string(name) + ".tif")).samples;
    FormatCoreSession session(plugin());
    HostRaster raster;
    FormatCoreImage report;
    ASSERT_TRUE(session.readImage(list, 0, 37, 0, raster, report)) << session.error();
    // The expected depth is read from the fixture's name: u12 gives 12 significant bits, anything
    // else 16.
    EXPECT_EQ(report.information.bitsPerSample, name[1] == '1' && name[2] == '2' ? 12 : 16);
    EXPECT_EQ(report.information.colorModel, 1);
    EXPECT_EQ(report.information.reduced, 0);
    // Must hold before the samples are compared, since samplesOf chooses how to read the buffer by
    // this value.
    ASSERT_EQ(raster.bytesPerSample, 2);
    EXPECT_EQ(samplesOf(raster), want);
    // A region of columns 100 to 299: 400 bytes a row.
    ASSERT_TRUE(session.open(list, 0));
    ASSERT_TRUE(session.selectRegion(100, 0, 300, 352));
    // 200 words for the row and one more as a guard; the guard must still hold the filler after
    // the read.
    std::vector<uint16_t> row(201, 0xBEEF);
    void* rows[1] = {row.data()};
    ASSERT_TRUE(session.readScanlines(rows, 123, 1));
    // Row 123 starts at sample 123 * 349 = 42927 of the source, so the region covers samples 43027
    // up to 43227.
    EXPECT_EQ(std::vector<int32_t>(row.begin(), row.begin() + 200),
              std::vector<int32_t>(want.begin() + 123 * 349 + 100, want.begin() + 123 * 349 + 300));
    EXPECT_EQ(row[200], 0xBEEF) << "written past the row";

    RasterFormatFile file(plugin());
    ASSERT_TRUE(file.open(list));
    LayerInfo layer;
    ASSERT_TRUE(file.openLayer("Layer_1", layer));
    EXPECT_EQ(layer.pixelType, 1);
    HostRaster blocks;
    ASSERT_TRUE(file.readLayer(layer, blocks, 0));
    EXPECT_EQ(samplesOf(blocks), want);
  }
}

TEST_F(RasterHost, SecondInterfaceRefusals) {
  // The exports are called directly, without a session, so that the null reader reaches the
  // plug-in itself.
  const FormatCoreExports& x = plugin().formatCore();
  const std::string list = listOf("rgb.ovx");
  formatcore::ImageInformation info;
  formatcore::Region region = {};
  double t[6];
  int32_t level;
  void* rows[1] = {nullptr};
  EXPECT_EQ(x.openImage(nullptr, list.c_str(), 0, nullptr, nullptr, 0, nullptr), -1);
  EXPECT_EQ(x.closeImage(nullptr), -1);
  EXPECT_EQ(x.selectImageROI(nullptr, &region, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(x.getImageInformation(nullptr, &info), -1);
  EXPECT_EQ(x.readImageScanlines(nullptr, rows, 0, 1, nullptr, nullptr), -1);
  EXPECT_EQ(x.readImageGeoTransform(nullptr, t, &level), -1);
  EXPECT_EQ(x.enumerateImageMetadata(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(x.getErrorMessage(nullptr, nullptr, nullptr), -1);
  // The one call that accepts a null reader: there is nothing to destroy, and it answers 1 where
  // the others answer -1.
  EXPECT_EQ(x.destroyReader(nullptr), 1);
  int32_t count = 7;
  // A list that cannot be opened is reported here with 0, not with the -1 of the calls that need a
  // reader.
  EXPECT_EQ(x.getImageCount(dir.file("missing.zel").c_str(), &count), 0);

  // Through the plug-in's reader: the error of each refused open.
  attach();
  // At level 20 the width is 349 / 2^20, far below one pixel, hence the zero-width error. An error
  // of 0 marks the row that must open.
  struct Case {
    const char* what;
    std::string path;
    int32_t image;
    int32_t error;
  } cases[] = {
      {"empty path", "", 0, ZEL_READER_EMPTY_PATH},
      {"negative image", list, -1, ZEL_READER_BAD_IMAGE},
      {"a level beyond the smallest magnification", list, 20, ZEL_READER_ZERO_WIDTH},
      {"a list naming nothing", referenceList("none.zel", "file://" + dir.file("none.ovx") + "\n"), 0,
       ZEL_READER_NOT_OPEN},
      {"the image", list, 1, 0},
  };
  // One reader serves all rows, so the last one also shows that a good open works after four
  // refusals and sets the error back to 0.
  ZELReader reader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(reader.open(c.path.c_str(), c.image, nullptr, 0), c.error == 0);
    EXPECT_EQ(reader.error(), c.error);
  }
  EXPECT_TRUE(reader.close());
  // The only row pointer is null, so a closed reader has to refuse before it writes any pixel.
  EXPECT_FALSE(reader.readScanlines(rows, 0, 1));
  EXPECT_EQ(reader.error(), ZEL_READER_NOT_OPEN);
  double identity[6];
  // The array starts without values, so the call itself must fill it in, even on a closed reader:
  // an origin of 0 and a pixel size of 1 both ways.
  reader.readGeoTransform(identity);
  EXPECT_EQ(std::vector<double>(identity, identity + 6), (std::vector<double>{0, 1, 0, 0, 0, 1}));
}

}  // namespace
