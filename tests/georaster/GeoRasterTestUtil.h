// What the GeoRaster object tests share: GeoRaster object rows in the test
// database's "SCOTT"."IMAGES" table (inserted as the superuser, so they are
// committed), images opened on them through scott's connection, texts of
// the stored documents read back by PostgreSQL's own XPath, and the
// GeoTIFFs GDAL makes once per build.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>

#include "DbTestUtil.h"
#include "georaster/blocks/RasterDataTableDelegate.h"
#include "georaster/model/GeoRasterImage.h"
#include "imagepipeline/GdalTestUtil.h"
#include "support/shared_fixture_dir.h"

namespace cvtest {

constexpr char kGeoRasterNamespace[] = "http://xmlns.oracle.com/spatial/georaster";

// Holds the creation reference of a pipeline object.
struct ReleaseImage {
  void operator()(Corvane::CVIReferenceCountedObject* o) const {
    if (o) o->release();
  }
};
template <class T>
using ImageRef = std::unique_ptr<T, ReleaseImage>;

// GeoTIFFs made by gdal_translate from the Landsat sample, shared by the
// test processes of one build (read only):
//   rgb.tif    bands 1-3 of the sample (349 x 352, bytes), its UTM
//              georeferencing (EPSG 31985)
//   rgb16.tif  the same bands scaled to 16 bits (0-255 to 0-65280)
inline const std::string& georasterFixtureDir() {
  static const std::string dir = sharedFixtureDir("georaster", [](const std::string& d) {
    const std::string sample = std::string(CV_SOURCE_DIR) + "/samples/L7_ETMs.tif";
    return run("gdal_translate -q -b 1 -b 2 -b 3 '" + sample + "' '" + d + "/rgb.tif'") &&
           run("gdal_translate -q -b 1 -b 2 -b 3 -ot UInt16 -scale 0 255 0 65280 '" + sample + "' '" + d +
               "/rgb16.tif'");
  });
  return dir;
}

// Runs tools/georaster-load as scott (or with another password) into the
// test's database: its exit status and what it printed.
inline int runGeoRasterLoad(const PgTestDatabase& db, const std::string& arguments, std::string* output = nullptr,
                            const std::string& password = "") {
  const std::string command = "CV_GEORASTER_PASSWORD='" + (password.empty() ? pgPassword("scott") : password) +
                              "' '" + CV_BINARY_DIR + "/bin/georaster-load' -d '" + db.hostPortInstance() + "' " +
                              arguments + " 2>&1";
  std::string out;
  int status = -1;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    status = pclose(p);
  }
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A test with scott logged on, and helpers for GeoRaster object rows.
class GeoRasterTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    cnx = logon("scott", &log);
  }

  // A GeoRaster object row for (rdt, id) holding the document (null: no
  // metadata), as the superuser.
  void insertObject(int64_t id, const char* document, const std::string& rdt = "IMAGES_RDT") {
    const std::string key = std::to_string(id % 2000000000);
    const std::string doc = document ? "mdsys.xmltype($cvdoc$" + std::string(document) + "$cvdoc$)" : "NULL";
    ASSERT_TRUE(db.exec("INSERT INTO \"SCOTT\".\"IMAGES\" (\"ID\", \"NAME\", \"RASTER\") VALUES (" + key +
                        ", 'object " + key + "', mdsys.sdo_georaster(20001, NULL, $cvrdt$" + rdt + "$cvrdt$, " +
                        std::to_string(id) + ", " + doc + "))"));
  }

  // An image initialised on scott's connection for the raster.
  ImageRef<Corvane::GeoRasterImage> openImage(int64_t id, const char* rdt = "IMAGES_RDT") {
    ImageRef<Corvane::GeoRasterImage> image(Corvane::GeoRasterImage::create());
    EXPECT_EQ(image->initialize(*cnx, rdt, id, 0), 0u);
    return image;
  }

  // The first text a path of the stored document gives, with prefix g for
  // the GeoRaster namespace; "<none>" when there is none. Sees what scott
  // committed.
  std::string storedText(int64_t id, const std::string& path) {
    const std::vector<std::string> v = db.column(
        "SELECT coalesce((xpath('" + path + "', (\"RASTER\").metadata, ARRAY[ARRAY['g', '" + kGeoRasterNamespace +
        "']]))[1]::text, '<none>') FROM \"SCOTT\".\"IMAGES\" WHERE (\"RASTER\").rasterid = " + std::to_string(id));
    return v.empty() ? "<no object>" : v[0];
  }
  // How many nodes the path gives.
  int storedCount(int64_t id, const std::string& path) {
    return std::stoi(
        db.scalar("SELECT coalesce(array_length(xpath('" + path + "', (\"RASTER\").metadata, ARRAY[ARRAY['g', '" +
                  kGeoRasterNamespace +
                  "']]), 1), 0) FROM \"SCOTT\".\"IMAGES\" WHERE (\"RASTER\").rasterid = " + std::to_string(id)));
  }
  // Makes what scott wrote visible to the superuser.
  void commit() { ASSERT_EQ(OCITransCommit(cnx->getSvcCtxH(), cnx->getErrorH(), 0), OCI_SUCCESS); }

  CaptureLog log;
  std::unique_ptr<Corvane::CVOCIConnection> cnx;
};

}  // namespace cvtest
