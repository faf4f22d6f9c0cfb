/*
 * Checks how CVIGeoCoord keeps six position terms and an optional WKT, applies them to pixels and
 * scenes, stores them in metadata and exchanges them as world files. Two conventions meet here:
 * the object and world files refer to the centre of the upper-left pixel, while a GDAL
 * geotransform starts at its outer corner. World file text is parsed from memory or goes through a
 * temporary folder. The last two tests use the GDAL command line tools as an independent judge and
 * are skipped when these are not installed.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "foundation/io/CVFilePath.h"
#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/core/CVIScene.h"
#include "support/comma_locale.h"
#include "support/io_tempdir.h"

using namespace Corvane;

namespace {

struct Six {
  // In the order of CVIGeoCoord::get(). The lines of a world file run differently: xres, yrot,
  // xrot, yres, x, y.
  double x, y, xres, yres, xrot, yrot;
};

Six six(const CVIGeoCoord& g) {
  Six s;
  g.get(s.x, s.y, s.xres, s.yres, s.xrot, s.yrot);
  return s;
}

// The text is taken by value because the stream wants a writable pointer, and the copy lives until
// the read is done. An empty text works too: &text[0] then points at the terminator and the size
// is 0.
CV_STATUS readText(CVIGeoCoord& g, std::string text) {
  CVIOMemStream m;
  m.initialize(reinterpret_cast<uint8_t*>(&text[0]), (uint32_t)text.size());
  m.open();
  return g.readWorldFile(m);
}

std::string extensionOf(const char* path) {
  // Room for three letters and the terminator.
  char out[4] = {0};
  CVFileSpec spec(path);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so need a
  // void function.
  EXPECT_EQ(CVIGeoCoord::worldFileExtension(spec, out), CV_OK);
  return out;
}

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Output of a shell command, or "" when it failed.
std::string run(const std::string& cmd) {
  std::string out;
  // The pipe carries standard output alone, so callers redirect standard error themselves.
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // A non-zero exit status discards whatever was printed, so callers can treat an empty result as
  // failure.
  if (::pclose(p) != 0) out.clear();
  return out;
}

// The shell reports a missing command with a non-zero status, which run() turns into an empty
// string.
bool haveGdal() { return !run("gdalinfo --version 2>/dev/null").empty(); }

// The "geoTransform" array of `gdalinfo -json`.
bool gdalGeoTransform(const std::string& file, double gt[6]) {
  // With GDAL_PAM_ENABLED=NO, GDAL neither reads nor writes .aux.xml side files, so these cannot
  // supply a geotransform. The quotes keep a path with spaces in one piece.
  std::string json = run("GDAL_PAM_ENABLED=NO gdalinfo -json '" + file + "' 2>/dev/null");
  // A plain text search is enough for this one array. A missing key means that GDAL found no
  // georeferencing, and the function returns false.
  size_t at = json.find("\"geoTransform\"");
  if (at == std::string::npos) return false;
  at = json.find('[', at);
  if (at == std::string::npos) return false;
  const char* p = json.c_str() + at + 1;
  for (int i = 0; i < 6; ++i) {
    char* end = nullptr;
    while (*p == ' ' || *p == '\n' || *p == ',') ++p;
    gt[i] = std::strtod(p, &end);
    // strtod leaves end at its start when there is no number. The terms read before that stay in
    // gt, so the array is of use only after a true result.
    if (end == p) return false;
    p = end;
  }
  return true;
}

void expectGeoTransform(const double* want, const double* got) {
  // The tolerance grows with the size of the term: about 0.00003 for a pixel size of 28.5 and
  // about 0.29 for an origin of 288000.25.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], 1e-6 * (1.0 + std::fabs(want[i]))) << "term " << i;
}

// A rotated copy of the sample as a VRT (GDAL reads the geotransform from it).
bool writeRotatedVrt(const IoTempDir& dir, const std::string& name, const double gt[6]) {
  std::string src = CV_SOURCE_DIR "/samples/L7_ETMs.tif";
  char gtText[400];
  std::snprintf(gtText, sizeof gtText, "%.10f, %.10f, %.10f, %.10f, %.10f, %.10f", gt[0], gt[1], gt[2], gt[3],
                gt[4], gt[5]);
  // relativeToVRT="0" makes GDAL take the source path as it stands instead of looking for it below
  // the temporary folder.
  std::string vrt = std::string("<VRTDataset rasterXSize=\"349\" rasterYSize=\"352\">\n") + "  <GeoTransform>" +
                    gtText + "</GeoTransform>\n" +
                    "  <VRTRasterBand dataType=\"Byte\" band=\"1\">\n    <SimpleSource>\n"
                    "      <SourceFilename relativeToVRT=\"0\">" +
                    src +
                    "</SourceFilename>\n      <SourceBand>1</SourceBand>\n    </SimpleSource>\n"
                    "  </VRTRasterBand>\n</VRTDataset>\n";
  return dir.write(name, vrt);
}

}  // namespace

// ------------------------------------------------------------- value and maths

TEST(GeoCoord, DefaultsCopiesAndSetters) {
  CVIGeoCoord d;
  Six s = six(d);
  EXPECT_EQ(s.x, 0.0);
  EXPECT_EQ(s.y, 0.0);
  EXPECT_EQ(s.xres, 1.0);
  EXPECT_EQ(s.yres, -1.0);
  EXPECT_EQ(s.xrot, 0.0);
  EXPECT_EQ(s.yrot, 0.0);
  EXPECT_EQ(d.getWKT(), nullptr);

  CVIGeoCoord g(1, 2, 3, -4, 5, 6, "WKT");
  CVIGeoCoord c(g);
  // The original is changed after the copy was made, so a shared string would show up in c.
  g.setWKT("other");
  EXPECT_STREQ(c.getWKT(), "WKT");  // a copy, not shared
  d = c;
  EXPECT_STREQ(d.getWKT(), "WKT");
  d.set(10, 20, 30, -40, 50, 60);  // keeps the WKT
  s = six(d);
  EXPECT_EQ(s.x, 10);
  EXPECT_EQ(s.yres, -40);
  EXPECT_EQ(s.yrot, 60);
  EXPECT_STREQ(d.getWKT(), "WKT");
  d.setWKT(nullptr);
  EXPECT_EQ(d.getWKT(), nullptr);
  d.setXRotation(7);
  d.setYRotation(8);
  EXPECT_EQ(d.getXRotation(), 7);
  EXPECT_EQ(d.getYRotation(), 8);
}

TEST(GeoCoord, PixelToGeoAndScene) {
  CVIGeoCoord g(100, 200, 2, -2, 0, 0, "W");
  double X = 0, Y = 0;
  // At magnification 0.5, pixel (10, 20) is full-size pixel (20, 40): X = 100 + 20 * 2 = 140 and Y
  // = 200 - 40 * 2 = 120.
  EXPECT_EQ(g.pixelToGeo(10, 20, 0.5, X, Y), CV_OK);
  EXPECT_DOUBLE_EQ(X, 140);
  EXPECT_DOUBLE_EQ(Y, 120);

  // The scene's whole upper-left pixel is (10, 21).
  CVIGeoCoord f = g.forScene(CVIScene(10.4, 20.6, 5, 5, 0.5));
  // Pixel (10, 21) at 0.5 is (20, 42) at full size, which gives 100 + 40 = 140 and 200 - 84 = 116.
  // Each pixel now covers twice the ground, so the resolutions double.
  Six s = six(f);
  EXPECT_DOUBLE_EQ(s.x, 140);
  EXPECT_DOUBLE_EQ(s.y, 116);
  EXPECT_DOUBLE_EQ(s.xres, 4);
  EXPECT_DOUBLE_EQ(s.yres, -4);
  EXPECT_STREQ(f.getWKT(), "W");

  // Rotation: x rotation is the row term of X, y rotation the column term of Y.
  CVIGeoCoord r(0, 0, 1, -1, 0.25, 0.5, nullptr);
  r.pixelToGeo(4, 8, 1.0, X, Y);
  EXPECT_DOUBLE_EQ(X, 4 + 0.25 * 8);
  EXPECT_DOUBLE_EQ(Y, 0.5 * 4 - 8);
  // Rotations are per-pixel terms like the resolutions, so magnification 2 halves them.
  CVIGeoCoord rs = r.forScene(CVIScene(2, 2, 1, 1, 2.0));
  EXPECT_DOUBLE_EQ(rs.getXRotation(), 0.125);
  EXPECT_DOUBLE_EQ(rs.getYRotation(), 0.25);
}

TEST(GeoCoord, GdalGeoTransformIsTheOuterCorner) {
  CVIGeoCoord g(100, 200, 2, -4, 0.5, 1, nullptr);
  double gt[6];
  g.toGdalGeoTransform(gt);
  // The corner lies half a column and half a row before the centre, and each of these steps moves
  // both X and Y once there is rotation: 100 - 1.25 = 98.75 and 200 + 1.5 = 201.5. GDAL's order is
  // x, xres, xrot, y, yrot, yres.
  const double want[6] = {100 - 0.5 * (2 + 0.5), 2, 0.5, 200 - 0.5 * (1 - 4), 1, -4};
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(gt[i], want[i]);
  CVIGeoCoord back;
  // The way back has to add the same half pixel, or each round trip would shift the image.
  back.setFromGdalGeoTransform(gt);
  Six s = six(back);
  EXPECT_DOUBLE_EQ(s.x, 100);
  EXPECT_DOUBLE_EQ(s.y, 200);
  EXPECT_DOUBLE_EQ(s.xrot, 0.5);
  EXPECT_DOUBLE_EQ(s.yrot, 1);
}

TEST(GeoCoord, MetadataRoundTrip) {
  CVIMetadataDatabase db;
  CVIGeoCoord g;
  // Starts as true, so the false below must come from the call. A database without coordinates is
  // not an error: the status is still CV_OK.
  bool found = true;
  EXPECT_EQ(g.readFromMetadata(db, found), CV_OK);
  EXPECT_FALSE(found);

  CVIGeoCoord w(100, 200, 0.5, -0.5, 0.1, 0.2, "WKT");
  ASSERT_EQ(w.writeToMetadata(db), CV_OK);
  ASSERT_EQ(g.readFromMetadata(db, found), CV_OK);
  EXPECT_TRUE(found);
  Six s = six(g);
  EXPECT_EQ(s.x, 100);
  EXPECT_EQ(s.y, 200);
  EXPECT_EQ(s.xres, 0.5);
  EXPECT_EQ(s.yres, -0.5);
  // 0.1 has no exact binary form, so exact equality shows that the stored value loses no digits.
  EXPECT_EQ(s.xrot, 0.1);
  EXPECT_EQ(s.yrot, 0.2);
  EXPECT_STREQ(g.getWKT(), "WKT");
}

// ------------------------------------------------------------- world files

TEST(GeoCoordWorldFile, ReadsSixNumbers) {
  // A world file has no place for a WKT, so the one already set must survive the read.
  CVIGeoCoord g(0, 0, 1, -1, 0, 0, "KEEP");
  ASSERT_EQ(readText(g, "0.5\n0\n0\n-0.5\n1000.25\n2000.75\n"), CV_OK);
  Six s = six(g);
  EXPECT_EQ(s.x, 1000.25);
  EXPECT_EQ(s.y, 2000.75);
  EXPECT_EQ(s.xres, 0.5);
  EXPECT_EQ(s.yres, -0.5);
  EXPECT_EQ(s.xrot, 0);
  EXPECT_EQ(s.yrot, 0);
  EXPECT_STREQ(g.getWKT(), "KEEP");

  // Any white space, CRLF, exponents, and trailing text are fine; line 2 is
  // the y rotation and line 3 the x rotation.
  ASSERT_EQ(readText(g, "  2e0\t0.25 \r\n0.5\r\n-2\r\n+10\r\n20 trailing words\n"), CV_OK);
  s = six(g);
  EXPECT_EQ(s.xres, 2);
  EXPECT_EQ(s.yrot, 0.25);
  EXPECT_EQ(s.xrot, 0.5);
  EXPECT_EQ(s.yres, -2);
  EXPECT_EQ(s.x, 10);
  EXPECT_EQ(s.y, 20);
}

TEST(GeoCoordWorldFile, MalformedChangesNothing) {
  const char* bad[] = {"", "1 0 0 -1 5\n", "1 0 0 -1 5 x\n", "1,5 0 0 -1 5 6\n" /* five numbers then ",5" */,
                       "garbage"};
  for (const char* text : bad) {
    // The six terms have distinct values that are not the defaults, so a term stored before the
    // text turned out to be bad would be noticed. A reader has to parse all six numbers before it
    // changes the object.
    CVIGeoCoord g(7, 8, 9, -9, 1, 2, nullptr);
    EXPECT_EQ(readText(g, text), CV_IMG_FILE_READ) << text;
    Six s = six(g);
    EXPECT_EQ(s.x, 7);
    EXPECT_EQ(s.y, 8);
    EXPECT_EQ(s.xres, 9);
    EXPECT_EQ(s.yres, -9);
    EXPECT_EQ(s.xrot, 1);
    EXPECT_EQ(s.yrot, 2);
  }
}

TEST(GeoCoordWorldFile, ExtensionRule) {
  // The world file extension is the first and last letter of the image's extension plus a w: jpeg
  // gives jgw. In these cases the W is upper case when both letters are, so JPG gives JGW but tiF
  // gives tFw. With no extension or a single letter the result is xxx, and a dot in a folder name
  // does not count.
  struct {
    const char* path;
    const char* ext;
  } cases[] = {
      {"c:\\data\\img.tif", "tfw"}, {"IMG.JPG", "JGW"}, {"img.Tif", "Tfw"}, {"img.jpeg", "jgw"},
      {"img.tiF", "tFw"},           {"img", "xxx"},     {"img.x", "xxx"},   {"img.", "xxx"},
      {"a.b/img", "xxx"},           {"rel.2/readme", "xxx"}, {".cache/img.png", "pgw"},
  };
  for (const auto& c : cases) EXPECT_EQ(extensionOf(c.path), c.ext) << c.path;
  CVFileSpec spec("img.tif");
  // A null output pointer is answered with a status, not written through.
  EXPECT_EQ(CVIGeoCoord::worldFileExtension(spec, nullptr), CV_IMG_NO_EXTENSION_ROOM);
}

TEST(GeoCoordWorldFile, WritesFifteenDecimals) {
  IoTempDir dir;
  CVIGeoCoord g(100, 200, 2, -2, 0, 0, nullptr);
  CVFileSpec file(dir.file("img.tif").c_str());
  // true derives the world file's name from the image's, here img.tfw from img.tif.
  ASSERT_EQ(g.writeWorldFile(file, true), CV_OK);
  // Fixed notation with fifteen decimals and one number per line, compared as exact text.
  EXPECT_EQ(dir.read("img.tfw"),
            "2.000000000000000\n0.000000000000000\n0.000000000000000\n-2.000000000000000\n"
            "100.000000000000000\n200.000000000000000\n");

  // Without replacing, the path is the world file itself; rotations are
  // written in world-file order (y rotation on line 2).
  CVIGeoCoord r(1, 2, 3, -4, 0.5, 0.25, nullptr);
  CVFileSpec wld(dir.file("my.wld").c_str());
  ASSERT_EQ(r.writeWorldFile(wld, false), CV_OK);
  EXPECT_EQ(dir.read("my.wld"),
            "3.000000000000000\n0.250000000000000\n0.500000000000000\n-4.000000000000000\n"
            "1.000000000000000\n2.000000000000000\n");

  // The folder does not exist, and writing reports this instead of creating it.
  CVFileSpec nowhere(dir.file("missing/img.tif").c_str());
  EXPECT_EQ(g.writeWorldFile(nowhere, true), CV_IMG_FILE_WRITE);
}

TEST(GeoCoordWorldFile, LivesNextToItsImageOnly) {
  // A dot in a folder name is no extension: the world file of "a.b/img" is
  // "a.b/img.xxx", never a file in the parent folder.
  IoTempDir dir;
  ASSERT_EQ(::mkdir(dir.file("a.b").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.file(".cache").c_str(), 0700), 0);
  CVIGeoCoord g(5, 6, 1, -1, 0, 0, nullptr);
  for (const char* rel : {"a.b/img", ".cache/img"}) {
    CVFileSpec image(dir.file(rel).c_str());
    ASSERT_EQ(g.writeWorldFile(image, true), CV_OK) << rel;
    EXPECT_TRUE(exists(dir.file(rel) + ".xxx")) << rel;
  }
  // Cutting at the last dot of the whole path would turn "a.b/img" into "a.xxx" and ".cache/img"
  // into ".xxx".
  EXPECT_FALSE(exists(dir.file("a.xxx")));
  EXPECT_FALSE(exists(dir.file(".xxx")));

  CVIGeoCoord r;
  bool found = false;
  CVFileSpec image(dir.file("a.b/img").c_str());
  ASSERT_EQ(r.readWorldFileFor(image, true, found), CV_OK);
  EXPECT_TRUE(found);
  EXPECT_EQ(r.getX(), 5);
  EXPECT_EQ(r.getY(), 6);

  // An image without a world file: nothing found, nothing changed.
  CVIGeoCoord u(9, 9, 1, -1, 0, 0, nullptr);
  CVFileSpec other(dir.file("a.b/other.tif").c_str());
  // found is still true from the read before, so this also checks that the call resets it.
  ASSERT_EQ(u.readWorldFileFor(other, true, found), CV_OK);
  EXPECT_FALSE(found);
  EXPECT_EQ(u.getX(), 9);

  // A world file with five numbers is found but refused.
  ASSERT_TRUE(dir.write("a.b/five.tfw", "1\n0\n0\n-1\n5\n"));
  CVFileSpec five(dir.file("a.b/five.tif").c_str());
  // found tells whether there is a file, the status whether it could be used. Callers need both to
  // tell a missing world file from a broken one.
  EXPECT_EQ(u.readWorldFileFor(five, true, found), CV_IMG_FILE_READ);
  EXPECT_TRUE(found);
  EXPECT_EQ(u.getX(), 9);
}

// Numbers in world files never follow the process's LC_NUMERIC.
TEST(GeoCoordWorldFile, IndependentOfLocale) {
  // In such a locale the C library's number functions write "0,5" and stop reading "0.5" at the
  // point.
  CommaDecimalLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no comma-decimal locale could be had";

  IoTempDir dir;
  CVIGeoCoord g(500000.5, 4200000.25, 0.5, -0.5, 0.125, 0.0625, nullptr);
  CVFileSpec file(dir.file("img.tif").c_str());
  // Results are just collected while the comma locale is active and are checked after restore(),
  // so the checks run under the usual locale.
  CV_STATUS ws = g.writeWorldFile(file, true);
  std::string text = dir.read("img.tfw");
  CVIGeoCoord r;
  CV_STATUS rs = readText(r, "0.5\n0.0625\n0.125\n-0.5\n500000.5\n4200000.25\n");

  comma.restore();

  EXPECT_EQ(ws, CV_OK);
  EXPECT_EQ(text,
            "0.500000000000000\n0.062500000000000\n0.125000000000000\n-0.500000000000000\n"
            "500000.500000000000000\n4200000.250000000000000\n");
  ASSERT_EQ(rs, CV_OK);
  Six s = six(r);
  EXPECT_EQ(s.x, 500000.5);
  EXPECT_EQ(s.y, 4200000.25);
  EXPECT_EQ(s.xres, 0.5);
  EXPECT_EQ(s.yres, -0.5);
  EXPECT_EQ(s.xrot, 0.125);
  EXPECT_EQ(s.yrot, 0.0625);
}

// ------------------------------------------------------------- against GDAL

// GDAL's TFW of a GeoTIFF reads back to the GeoTIFF's own geotransform, with
// and without rotation terms.
TEST(GeoCoordWorldFile, ReadsWorldFilesGdalWrites) {
  if (!haveGdal()) GTEST_SKIP() << "gdal-bin not installed";
  IoTempDir dir;
  const std::string sample = CV_SOURCE_DIR "/samples/L7_ETMs.tif";
  // In GDAL's order, so 3.25 is the row term of X and -1.5 the column term of Y.
  double rotatedGt[6] = {288000.25, 28.5, 3.25, 9120000.75, -1.5, -28.5};
  ASSERT_TRUE(writeRotatedVrt(dir, "rot.vrt", rotatedGt));

  struct {
    std::string source, out;
  } cases[] = {{sample, "plain.tif"}, {dir.file("rot.vrt"), "rot.tif"}};
  for (const auto& c : cases) {
    double want[6];
    ASSERT_TRUE(gdalGeoTransform(c.source, want)) << c.source;
    // TFW=YES makes the GeoTIFF driver write a .tfw file next to the image, and this is what
    // readWorldFileFor() picks up below.
    std::string cmd = "GDAL_PAM_ENABLED=NO gdal_translate -q -of GTiff -co TFW=YES '" + c.source + "' '" +
                      dir.file(c.out) + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    CVIGeoCoord g;
    bool found = false;
    CVFileSpec image(dir.file(c.out).c_str());
    ASSERT_EQ(g.readWorldFileFor(image, true, found), CV_OK) << c.out;
    ASSERT_TRUE(found) << c.out;
    double got[6];
    // The world file holds the pixel centre and want the outer corner, so a mistake in the
    // half-pixel shift would show here, above all with the rotated image.
    g.toGdalGeoTransform(got);
    expectGeoTransform(want, got);
  }
  // The plain one really is the sample's: 28.5 m pixels, north up.
  double plain[6];
  ASSERT_TRUE(gdalGeoTransform(sample, plain));
  EXPECT_NEAR(plain[1], 28.5, 1e-9);
  EXPECT_NEAR(plain[5], -28.5, 1e-9);
}

// GDAL reads the world files we write to the geotransform we meant.
TEST(GeoCoordWorldFile, GdalReadsWorldFilesWeWrite) {
  if (!haveGdal()) GTEST_SKIP() << "gdal-bin not installed";
  IoTempDir dir;
  const std::string sample = CV_SOURCE_DIR "/samples/L7_ETMs.tif";
  // A PNG carries no georeferencing of its own; GDAL looks for IMG.pgw.
  std::string cmd = "GDAL_PAM_ENABLED=NO gdal_translate -q -of PNG -b 1 '" + sample + "' '" +
                    dir.file("img.png") + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  double none[6];
  // Taken before any world file exists: it shows that a geotransform read later comes from
  // img.pgw.
  EXPECT_FALSE(gdalGeoTransform(dir.file("img.png"), none));

  const CVIGeoCoord cases[] = {
      CVIGeoCoord(288790.5, 9120747.75, 28.5, -28.5, 0, 0, nullptr),
      CVIGeoCoord(1000.125, 2000.875, 2.5, -1.25, 0.75, -0.5, nullptr),
  };
  for (const CVIGeoCoord& g : cases) {
    CVFileSpec image(dir.file("img.png").c_str());
    // The second round writes over the img.pgw of the first, so GDAL must see the new terms each
    // time.
    ASSERT_EQ(g.writeWorldFile(image, true), CV_OK);
    ASSERT_TRUE(exists(dir.file("img.pgw")));
    double want[6], got[6];
    // For the rotated case the corner is 1000.125 - 0.5 * (2.5 + 0.75) = 998.5 and 2000.875 - 0.5
    // * (-0.5 - 1.25) = 2001.75.
    g.toGdalGeoTransform(want);
    ASSERT_TRUE(gdalGeoTransform(dir.file("img.png"), got));
    expectGeoTransform(want, got);
  }
}
