// cvhost, the program that loads the browse command as the map host does,
// against the test database: GeoRaster objects stored by
// tools/georaster-load as wavelet blocks (CV-OG3) from a lossless
// tools/ovxencode file of a GeoTIFF of the Landsat sample, the command
// registered and clicked with a scripted dialog run, and the layers and
// boxes it prints; then each layer's reference list read through the raster
// plug-in's two interfaces (by cvhost, and by cvraster as the raster host
// reads it), the engine, the GeoRaster decoder and its wavelet recomposer,
// its pixels and georeferencing compared with the GeoTIFF that was encoded.
// A raw object is refused by the raster-format interface, whose layers
// report the object's compression.
#include <gdal.h>
#include <ogr_srs_api.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BrowseTestUtil.h"
#include "DbTestUtil.h"
#include "GeoRasterTestUtil.h"
#include "OG2BlockCutter.h"
#include "browsecommand/files/CVZelFile.h"
#include "support/io_tempdir.h"
#include "testkit/TempRegistry.h"

using namespace cvtest;

namespace {

struct HostRun {
  int status = -1;
  std::string output;
};

// The program with the arguments, after the environment assignments given.
HostRun runWith(const std::string& environment, const std::string& program, const std::string& arguments) {
  HostRun r;
  const std::string command = environment + " '" + program + "' " + arguments + " 2>&1";
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
    const int s = pclose(p);
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  }
  return r;
}
HostRun runHost(const std::string& environment, const std::string& arguments) {
  return runWith(environment, CV_CVHOST, arguments);
}

// Every band of a raster GDAL reads, band after band.
std::vector<uint8_t> gdalPixels(const std::string& path, int* width = nullptr, int* height = nullptr) {
  GDALAllRegister();
  std::vector<uint8_t> out;
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  if (!ds) return out;
  const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds), bands = GDALGetRasterCount(ds);
  out.resize(size_t(w) * h * bands);
  for (int b = 0; b < bands; ++b)
    if (GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Read, 0, 0, w, h, out.data() + size_t(w) * h * b, w, h,
                     GDT_Byte, 0, 0) != CE_None)
      out.clear();
  if (width) *width = w;
  if (height) *height = h;
  GDALClose(ds);
  return out;
}

// The GeoTIFF's georeferencing as gdalinfo shows it: the geotransform and
// the coordinate system. The host's map information passes the corner
// through a pixel-centre form, so the corner may differ in its last bits.
struct Georeferencing {
  bool read = false;
  double transform[6] = {};
  std::string wkt;
};
Georeferencing gdalGeoreferencing(const std::string& path) {
  Georeferencing g;
  GDALAllRegister();
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  if (!ds) return g;
  g.read = GDALGetGeoTransform(ds, g.transform) == CE_None;
  if (const char* wkt = GDALGetProjectionRef(ds)) g.wkt = wkt;
  GDALClose(ds);
  return g;
}
void expectSameGeoreferencing(const std::string& path, const std::string& reference) {
  const Georeferencing got = gdalGeoreferencing(path), want = gdalGeoreferencing(reference);
  ASSERT_TRUE(got.read && want.read) << path;
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got.transform[i], want.transform[i], 1e-6) << path << " coefficient " << i;
  OGRSpatialReferenceH a = OSRNewSpatialReference(got.wkt.c_str()), b = OSRNewSpatialReference(want.wkt.c_str());
  EXPECT_TRUE(a && b && OSRIsSame(a, b)) << path << ": " << got.wkt;
  OSRDestroySpatialReference(a);
  OSRDestroySpatialReference(b);
}

// rgb.ovx: rgb.tif encoded losslessly, with subblocks of 32 so that the
// loader's blocks of 128 hold whole subblocks.
const std::string& waveletFixtureDir() {
  static const std::string dir = sharedFixtureDir("browse-og3", [](const std::string& d) {
    return run("'" + std::string(CV_OVXENCODE) + "' '" + georasterFixtureDir() + "/rgb.tif' '" + d +
               "/rgb.ovx' --block-size 32");
  });
  return dir;
}

class HostProgram : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    image = georasterFixtureDir() + "/rgb.tif";
    ASSERT_FALSE(waveletFixtureDir().empty());
    for (const char* id : {"1", "2"}) {
      std::string out;
      ASSERT_EQ(runGeoRasterLoad(db, std::string("-q -i ") + id + " -b 128x128 '" + waveletFixtureDir() + "/rgb.ovx'",
                                 &out),
                0)
          << out;
    }
    database = db.hostPortInstance();
    ui.write("answers", "OK\tscott\t" + pgPassword("scott") + "\t" + database + "\nOK\tSCOTT.IMAGES\tRASTER\t2,1\tno\n");
  }
  // The engine with the GeoRaster decoder, for the plug-in's reads.
  void registerDecoder() {
    std::string errors;
    ASSERT_EQ(reg.regsvr({CV_MODULE_cv_lib_sp_reng, CV_MODULE_cv_lib_dt_dborvix}, false, &errors), 0) << errors;
  }
  std::string env() const {
    return "CV_REGISTRY='" + reg.path() + "' XDG_DATA_HOME='" + appData.dataHome() + "' CV_DIALOG_TRANSCRIPT='" +
           ui.file("transcript") + "' CV_ARCGIS_LOGFILE='" + ui.file("zel.log") + "' ";
  }
  std::string zel(int id) const {
    return appData.file(Corvane::zelFileName(Corvane::splitDatabaseText(database.c_str()), "IMAGES_RDT", id));
  }
  std::string aux(int id) const {
    std::string z = zel(id);
    return z.substr(0, z.size() - 3) + "aux";
  }

  std::string image, database;
  TempRegistry reg;
  AppDataScope appData;
  IoTempDir ui, out;
};

}  // namespace

TEST_F(HostProgram, AClickPrintsTheLayersInSelectionOrderWithTheirFiles) {
  const HostRun r = runHost(env(), "--register '" + std::string(CV_MODULE_AddTesselData) + "' --click --ui '" +
                        ui.file("answers") + "'");
  const std::string expected = std::string("registered ") + CV_MODULE_AddTesselData +
                               "\n"
                               "command AddTesselData.BrowseCommand {B38397A2-517B-40f2-A4E0-7C3C58435671} (map "
                               "commands)\n"
                               "  name: File_AddTesselData\n"
                               "  category: File\n"
                               "  caption: Add Spatial Tessel Data...\n"
                               "  tooltip: Add Spatial Tessel Data...\n"
                               "  message: Add images from Spatial Tessel\n"
                               "  bitmap: 16x16, 24 bits per pixel\n"
                               "click 1: S_OK (0x00000000)\n"
                               "layer 1: " + zel(1) + "\n  aux: " + aux(1) + "\n"
                               "layer 2: " + zel(2) + "\n  aux: " + aux(2) + "\n"
                               "map: 2 layers; command not checked\n";
  EXPECT_EQ(r.output, expected);
  EXPECT_EQ(r.status, 0);
}

TEST_F(HostProgram, FailureSwitchesShowTheBoxAndTheResult) {
  ASSERT_EQ(reg.regsvr({CV_MODULE_AddTesselData}), 0);
  struct Case {
    const char* fail;
    const char* lines;  // what the click printed after the command's button
  };
  const Case cases[] = {
      {"window=-1", "message box \"Error\": Could not find the application window. [55005]\nclick 1: E_HANDLE"},
      {"no-map", "message box \"Error\": An ArcObject failed or could not be found. [55002]\nclick 1: E_POINTER"},
      {"invalid=2", "message box \"Error\": Layer could not be created. [55003]\nclick 1: E_FAIL"},
      {"refuse=1", "message box \"Error\": Layer could not be added to the map. [55004]\nclick 1: E_FAIL"},
  };
  for (const Case& c : cases) {
    const HostRun r = runHost(env(), "--click --ui '" + ui.file("answers") + "' --fail " + c.fail);
    EXPECT_NE(r.output.find(std::string("bitmap: 16x16, 24 bits per pixel\n") + c.lines), std::string::npos)
        << c.fail << "\n" << r.output;
    EXPECT_EQ(r.status, 3) << c.fail;
  }
  const HostRun bad = runHost(env(), "--fail nothing");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.output.rfind("cvhost: unknown switch nothing\n", 0), 0u) << bad.output;
}

TEST_F(HostProgram, EachLayerOpensThroughThePluginWithThePixelsLoaded) {
  ASSERT_EQ(runHost(env(), "--register '" + std::string(CV_MODULE_AddTesselData) + "' --click --ui '" +
                    ui.file("answers") + "'")
                .status,
            0);
  registerDecoder();
  int w = 0, h = 0;
  const std::vector<uint8_t> loaded = gdalPixels(image, &w, &h);
  ASSERT_EQ(loaded.size(), size_t(349) * 352 * 3);
  // The raster-format interface (with the coordinate system), then the
  // second one (the geotransform alone).
  for (const bool formatCore : {false, true}) {
    SCOPED_TRACE(formatCore ? "second interface" : "raster-format interface");
    const std::string dir = out.path() + (formatCore ? "/fc" : "/rf");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const HostRun r = runHost(env(), "--plugin '" + std::string(CV_MODULE_zel) + "'" +
                                         (formatCore ? " --formatcore" : "") + " --export '" + dir + "' --add '" +
                                         zel(2) + "' --add '" + zel(1) + "'");
    ASSERT_EQ(r.status, 0) << r.output << ui.read("zel.log");
    EXPECT_EQ(r.output, "layer 1: " + zel(2) + "\n  aux: " + aux(2) + "\n  read 349x352, 3 bands of 8-bit samples; " +
                            "written to " + dir + "/layer-1.tif\nlayer 2: " + zel(1) + "\n  aux: " + aux(1) +
                            "\n  read 349x352, 3 bands of 8-bit samples; written to " + dir + "/layer-2.tif" +
                            "\nmap: 2 layers\n");
    for (const char* tif : {"/layer-1.tif", "/layer-2.tif"}) {
      EXPECT_TRUE(gdalPixels(dir + tif) == loaded) << tif;
      if (!formatCore) expectSameGeoreferencing(dir + tif, image);
    }
  }
}

// Stores a generation-2 image of the test writer, cut into blocks, as the
// object id (CV-OG2).
void storeOG2(const PgTestDatabase& db, const std::string& folder, int64_t id) {
  using namespace Corvane;
  constexpr uint32_t kWidth = 96, kHeight = 64, kBlock = 32;
  std::vector<std::vector<float>> planes(1, std::vector<float>((size_t)kWidth * kHeight));
  for (uint32_t r = 0; r < kHeight; ++r)
    for (uint32_t c = 0; c < kWidth; ++c) planes[0][(size_t)r * kWidth + c] = (float)((c * 3 + r * 5) % 200);
  og2test::EncodeOptions options;
  options.levels = 2;
  options.blockSize = kBlock;
  const og2test::Image image = og2test::encodeImage(planes, kWidth, kHeight, options);
  ASSERT_TRUE(writeCutBlocks(cutOG2Image(image, kBlock), folder));
  std::string out;
  ASSERT_EQ(runGeoRasterLoad(db, "-q -i " + std::to_string(id) + " -b 32x32 --og2-blocks '" + folder + "'", &out), 0)
      << out;
}

// cvraster on reference lists of the click and of objects stored apart: the
// layers report the object's compression (2 for CV-OG3, 1 for CV-OG2), and
// the full-resolution GeoTIFF written from a lossless CV-OG3 object equals
// the one encoded. A raw object's layers do not open through that
// interface (its compression is none of the system's), while the second
// interface, which reports no compression, reads it.
TEST_F(HostProgram, CvrasterReadsTheReferenceListsAndTheLayersReportTheirCompression) {
  ASSERT_EQ(runHost(env(), "--register '" + std::string(CV_MODULE_AddTesselData) + "' --click --ui '" +
                    ui.file("answers") + "'")
                .status,
            0);
  registerDecoder();
  std::string loaded;
  ASSERT_EQ(runGeoRasterLoad(db, "-q -i 3 '" + image + "'", &loaded), 0) << loaded;
  storeOG2(db, out.file("og2"), 4);
  for (const char* id : {"3", "4"}) {
    const ProgramRun written = runProgram(CV_ZELWRITE, {"--db", database, "--user", "scott", "--rdt", "IMAGES_RDT",
                                                        "--id", id, "--password", pgPassword("scott")});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    ASSERT_EQ(written.out, zel(std::stoi(id)) + "\n");
  }

  const std::vector<uint8_t> source = gdalPixels(image);
  struct Case {
    int id;
    int status;
    const char* shows;  // a line of the output, or the failure
  };
  const Case cases[] = {
      {1, 0, "pixel type 0, 349 x 352, compression 2, blocks "},
      {2, 0, "pixel type 0, 349 x 352, compression 2, blocks "},
      {3, 1, "cvraster: zelLayerOpen("},
      {4, 0, "pixel type 0, 96 x 64, compression 1, blocks "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("object " + std::to_string(c.id));
    const std::string prefix = out.file("object" + std::to_string(c.id));
    const HostRun r = runWith(env(), CV_CVRASTER,
                              "'" + zel(c.id) + "' --plugin '" + CV_MODULE_zel + "' --levels 0 --out '" + prefix + "'");
    EXPECT_EQ(r.status, c.status) << r.output << ui.read("zel.log");
    EXPECT_NE(r.output.find(c.shows), std::string::npos) << r.output;
    if (c.status != 0) {
      EXPECT_NE(r.output.find(") answered -1\n"), std::string::npos) << r.output;
      continue;
    }
    EXPECT_NE(r.output.find(prefix + "_L0.tif\n"), std::string::npos) << r.output;
    if (c.id == 4) continue;  // the writer's generation-2 coding is not lossless
    EXPECT_TRUE(gdalPixels(prefix + "_L0.tif") == source);
    expectSameGeoreferencing(prefix + "_L0.tif", image);
  }
  const HostRun raw = runHost(env(), "--plugin '" + std::string(CV_MODULE_zel) + "' --formatcore --export '" +
                                         out.path() + "' --add '" + zel(3) + "'");
  ASSERT_EQ(raw.status, 0) << raw.output << ui.read("zel.log");
  EXPECT_TRUE(gdalPixels(out.file("layer-1.tif")) == source);
}
