// cvhost, the program that loads the browse command as the map host does,
// against the test database: GeoRaster objects stored by
// tools/georaster-load from a GeoTIFF of the Landsat sample, the command
// registered and clicked with a scripted dialog run, and the layers and
// boxes it prints; then each layer's reference list opened through the
// raster plug-in, the engine and the GeoRaster decoder, its pixels compared
// with the GeoTIFF that was loaded.
#include <gdal.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BrowseTestUtil.h"
#include "DbTestUtil.h"
#include "GeoRasterTestUtil.h"
#include "browsecommand/files/CVZelFile.h"
#include "support/io_tempdir.h"
#include "testkit/TempRegistry.h"

using namespace cvtest;

namespace {

struct HostRun {
  int status = -1;
  std::string output;
};

// cvhost with the arguments, after the environment assignments given.
HostRun runHost(const std::string& environment, const std::string& arguments) {
  HostRun r;
  const std::string command = environment + " '" + CV_CVHOST + "' " + arguments + " 2>&1";
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
    const int s = pclose(p);
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  }
  return r;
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

class HostProgram : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    image = georasterFixtureDir() + "/rgb.tif";
    for (const char* id : {"1", "2"}) {
      std::string out;
      ASSERT_EQ(runGeoRasterLoad(db, std::string("-q -i ") + id + " '" + image + "'", &out), 0) << out;
    }
    database = db.hostPortInstance();
    ui.write("answers", "OK\tscott\t" + pgPassword("scott") + "\t" + database + "\nOK\tSCOTT.IMAGES\tRASTER\t2,1\tno\n");
  }
  // The objects as the browse dialog lists them: the compression is one of
  // the system's (their blocks stay raw), or their own again.
  void label(const std::string& from, const std::string& to) {
    ASSERT_TRUE(db.exec("UPDATE \"SCOTT\".\"IMAGES\" SET \"RASTER\".metadata = XMLPARSE(DOCUMENT replace(((\"RASTER\")"
                        ".metadata)::text, '<type>" + from + "</type>', '<type>" + to + "</type>'))"));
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
  label("NONE", "CV-OG3");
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
  label("NONE", "CV-OG3");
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
  // The click lists and writes the objects under a compression of the
  // system's; the decoder then reads them as the raw objects they are.
  label("NONE", "CV-OG3");
  ASSERT_EQ(runHost(env(), "--register '" + std::string(CV_MODULE_AddTesselData) + "' --click --ui '" +
                    ui.file("answers") + "'")
                .status,
            0);
  label("CV-OG3", "NONE");
  std::string errors;
  ASSERT_EQ(reg.regsvr({CV_MODULE_cv_lib_sp_reng, CV_MODULE_cv_lib_dt_dborvix}, false, &errors), 0) << errors;
  const HostRun r = runHost(env(), "--plugin '" + std::string(CV_MODULE_zel) + "' --formatcore --export '" + out.path() + "' --add '" + zel(2) +
                        "' --add '" + zel(1) + "'");
  ASSERT_EQ(r.status, 0) << r.output << ui.read("zel.log");
  EXPECT_EQ(r.output, "layer 1: " + zel(2) + "\n  aux: " + aux(2) + "\n  read 349x352, 3 bands of 8-bit samples; " +
                          "written to " + out.file("layer-1.tif") + "\nlayer 2: " + zel(1) + "\n  aux: " + aux(1) +
                          "\n  read 349x352, 3 bands of 8-bit samples; written to " + out.file("layer-2.tif") +
                          "\nmap: 2 layers\n");
  int w = 0, h = 0;
  const std::vector<uint8_t> loaded = gdalPixels(image, &w, &h);
  ASSERT_EQ(loaded.size(), size_t(349) * 352 * 3);
  for (const char* tif : {"layer-1.tif", "layer-2.tif"}) {
    const std::vector<uint8_t> read = gdalPixels(out.file(tif));
    EXPECT_TRUE(read == loaded) << tif;
  }
}
