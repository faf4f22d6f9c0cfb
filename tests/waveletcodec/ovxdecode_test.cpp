// tools/ovxdecode as a user runs it, on files that tools/ovxencode writes
// from GeoTIFFs made by gdal_translate: lossless round trips bit for bit
// with the source's georeferencing as gdalinfo reads it, scenes and levels,
// lossy files against their target sizes and areas of interest, locked
// files, and refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "imagepipeline/GdalTestUtil.h"
#include "support/io_tempdir.h"
#include "support/shared_fixture_dir.h"
#include "waveletcodec/og3_decode_helpers.h"
#include "waveletcodec/og3_written_file.h"

namespace Corvane {
namespace {

// Runs the built encoder and decoder as separate processes and judges them by exit status, error
// text and the files they leave behind. The source images are cut from one sample by
// gdal_translate into a directory shared by the suite; each test then encodes into its own
// temporary directory, decodes from there and compares samples. Reduced levels and
// area-of-interest files are also decoded in-process, so the tool has to agree with the library.
// File names are reused within a test, so a result must be read before the next run overwrites it.
const char kEncoder[] = CV_BINARY_DIR "/bin/ovxencode";
const char kDecoder[] = CV_BINARY_DIR "/bin/ovxdecode";
const char kSample[] = CV_SOURCE_DIR "/samples/L7_ETMs.tif";

struct Source {
  const char* name;
  const char* gdalArgs;
};

// Most sizes are odd, so halving splits them unevenly. The -scale options stretch 8-bit samples
// over the full 16-bit range: 1 becomes 257 as UInt16 and -32511 as Int16. ms7 reaches seven bands
// by using band 1 twice.
const Source kSources[] = {
    {"gray8_101x77", "-b 1 -srcwin 3 5 101 77"},
    {"rgb8", "-b 3 -b 2 -b 1 -co PHOTOMETRIC=RGB"},
    {"ms4_117x93", "-b 1 -b 2 -b 3 -b 4 -co PHOTOMETRIC=MINISBLACK -srcwin 0 0 117 93"},
    {"ms7_75x61", "-b 1 -b 2 -b 3 -b 4 -b 5 -b 6 -b 1 -srcwin 10 10 75 61"},
    {"rgb_u16_131x67", "-b 3 -b 2 -b 1 -ot UInt16 -scale 0 255 0 65535 -srcwin 0 0 131 67"},
    {"ms4_s16_89x111", "-b 1 -b 2 -b 3 -b 4 -ot Int16 -scale 0 255 -32768 32767 -srcwin 5 5 89 111"},
};

struct ToolRun {
  int status;
  std::string err;
};

// Used to show that a refused decode leaves no output file.
bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

class OvxDecode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // An empty directory name reports that the sources could not be made, for instance because one
    // gdal_translate run failed; every test depends on them.
    s_dir = cvtest::sharedFixtureDir("ovxdecode", [](const std::string& dir) {
      bool ok = true;
      cvtest::forEachInParallel(sizeof kSources / sizeof kSources[0], [&](size_t i) {
        const Source& s = kSources[i];
        if (!cvtest::run(std::string("gdal_translate -q ") + s.gdalArgs + " '" + kSample + "' '" + dir + "/" +
                         s.name + ".tif'"))
          ok = false;
      });
      return ok;
    });
    ASSERT_FALSE(s_dir.empty());
  }
  std::string tmp(const std::string& name) { return m_tmp.file(name); }
  ToolRun tool(const char* program, const std::string& args) {
    // Each run overwrites the same file, so its text is read into the result before returning.
    const std::string errFile = tmp("stderr.txt");
    const int rc = std::system((std::string(program) + " " + args + " >/dev/null 2>'" + errFile + "'").c_str());
    ToolRun r;
    // -1 marks a run that did not exit normally and cannot be mistaken for the statuses 0, 1 and 2
    // the tests expect.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    std::vector<uint8_t> e = cvtest::readFile(errFile);
    r.err.assign(e.begin(), e.end());
    return r;
  }
  // ovxencode SOURCE OVX [args]; asserts success.
  std::string encode(const std::string& source, const std::string& ovx, const std::string& args = "") {
    // source is a name from kSources without its suffix, while ovx is a file name in the test's
    // own directory, returned as a full path. ASSERT macros cannot be used in a function that
    // returns a value, so after a failure the path is still returned and the decode that follows
    // fails as well.
    const ToolRun r = tool(kEncoder, "'" + s_dir + "/" + source + ".tif' '" + tmp(ovx) + "' " + args);
    EXPECT_EQ(r.status, 0) << r.err;
    return tmp(ovx);
  }
  // Takes the full path that encode returned but only a bare name for the output. The status is
  // left to the caller, since several tests expect a refusal.
  ToolRun decode(const std::string& ovx, const std::string& tif, const std::string& args = "") {
    return tool(kDecoder, "'" + ovx + "' '" + tmp(tif) + "' " + args);
  }
  static std::string s_dir;
  IoTempDir m_tmp;
};
std::string OvxDecode::s_dir;

struct Samples {
  // Band after band, row after row: the sample at x, y of band c is at (c * h + y) * w + x.
  std::vector<int32_t> v;
  uint32_t w = 0, h = 0;
  uint16_t bands = 0;
};

Samples samplesOf(const std::string& tif) {
  Samples s;
  EXPECT_EQ(testing::tiffSamples(tif, s.v, s.w, s.h, s.bands), CV_OK) << tif;
  return s;
}

// PSNR over the pixels of rect (or all), with the peak of the sample range.
double psnr(const Samples& a, const Samples& b, double peak, const OG3Rect* rect = nullptr, bool inside = true) {
  // Both images must have the same size and band count, as only those of a are consulted. With
  // inside false, the pixels outside rect are measured. A mean squared error of 1 at a peak of 255
  // gives 48.1 dB.
  double se = 0;
  uint64_t n = 0;
  for (uint16_t c = 0; c < a.bands; ++c)
    for (uint32_t y = 0; y < a.h; ++y)
      for (uint32_t x = 0; x < a.w; ++x) {
        if (rect) {
          const bool in = (int32_t)x >= rect->x0 && (int32_t)x <= rect->x1 && (int32_t)y >= rect->y0 &&
                          (int32_t)y <= rect->y1;
          if (in != inside) continue;
        }
        const size_t i = ((size_t)c * a.h + y) * a.w + x;
        const double d = (double)a.v[i] - b.v[i];
        se += d * d;
        ++n;
      }
  // Identical samples would mean a division by zero, so they score 999, above any real result.
  return se == 0 ? 999.0 : 10.0 * std::log10(peak * peak / (se / (double)n));
}

TEST_F(OvxDecode, LosslessRoundTripKeepsPixelsAndGeoreferencing) {
  for (const Source& s : kSources) {
    SCOPED_TRACE(s.name);
    const std::string src = s_dir + "/" + s.name + ".tif";
    const std::string ovx = encode(s.name, std::string(s.name) + ".ovx");
    const ToolRun r = decode(ovx, "out.tif");
    ASSERT_EQ(r.status, 0) << r.err;
    // A successful run must also be silent, without even a warning.
    EXPECT_EQ(r.err, "");
    const Samples a = samplesOf(src), b = samplesOf(tmp("out.tif"));
    EXPECT_EQ(b.w, a.w);
    EXPECT_EQ(b.h, a.h);
    EXPECT_EQ(b.bands, a.bands);
    EXPECT_TRUE(b.v == a.v) << "bit-exact";
    // What gdalinfo reads of both.
    EXPECT_EQ(cvtest::capture("gdalinfo '" + tmp("out.tif") + "' | grep '^Band 1 '"),
              cvtest::capture("gdalinfo '" + src + "' | grep '^Band 1 '"));
    double gs[6], gd[6];
    ASSERT_TRUE(cvtest::gdalGeoTransform(src, gs));
    ASSERT_TRUE(cvtest::gdalGeoTransform(tmp("out.tif"), gd));
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(gd[i], gs[i], 1e-6) << i;
    // Compared as coordinate systems and not as text, since the same system can be written in WKT
    // in more than one way.
    EXPECT_TRUE(cvtest::sameCRS(cvtest::capture("gdalsrsinfo -o wkt '" + tmp("out.tif") + "'"),
                                cvtest::capture("gdalsrsinfo -o wkt '" + src + "'")));
  }
}

// Reduced scenes are the tool's own decode at that level, regions are crops
// of the whole level, and their georeferencing names their own corner and
// pixel size.
TEST_F(OvxDecode, ScenesAndLevels) {
  const std::string src = s_dir + "/rgb8.tif";
  const Samples source = samplesOf(src);
  const std::string ovx = encode("rgb8", "rgb8.ovx");
  testing::OpenedOG3 f(ovx);
  ASSERT_EQ(f.status, CV_OK);
  const double minMag = f.tool->getMinMagnification();
  double gs[6];
  ASSERT_TRUE(cvtest::gdalGeoTransform(src, gs));
  // Powers of two are exact as doubles, so the loop reaches minMag itself and does not miss it by
  // rounding.
  for (double mag = 1.0; mag >= minMag; mag /= 2) {
    SCOPED_TRACE(mag);
    // std::to_string prints six decimals, which is exact down to 1/64 (0.015625). 1/128 would
    // reach the tool as 0.007813.
    const std::string m = std::to_string(mag);
    ASSERT_EQ(decode(ovx, "level.tif", "--mag " + m).status, 0);
    uint32_t w, h;
    ASSERT_EQ(f.tool->getDimsAtMag(mag, w, h), CV_OK);
    std::vector<int32_t> direct;
    // The level is checked twice: here against the library's own decode and below against a
    // forward transform of the source, so an error shared by tool and library would still show.
    ASSERT_EQ(testing::readScene(*f.tool.get(), CVIScene(0, 0, w, h, mag), direct), CV_OK);
    const Samples level = samplesOf(tmp("level.tif"));
    ASSERT_EQ(level.w, w);
    ASSERT_EQ(level.h, h);
    EXPECT_TRUE(level.v == direct);
    // The low-low band at that level of the forward pipeline.
    int32_t lw, lh;
    EXPECT_TRUE(level.v == testing::forwardLowLow(source.v, source.w, source.h, 3, (uint8_t)std::lround(-std::log2(mag)),
                                                  0, 255, lw, lh));
    // The fractions put the region at an arbitrary, usually unaligned place. The lower limit of 1
    // matters at small levels, because the tool refuses an empty scene, as the bad arguments below
    // show.
    const uint32_t x = w / 5, y = h / 7, rw = std::max(1u, w / 3), rh = std::max(1u, h / 4);
    ASSERT_EQ(decode(ovx, "scene.tif",
                     "--mag " + m + " --scene " + std::to_string(x) + "," + std::to_string(y) + "," +
                         std::to_string(rw) + "," + std::to_string(rh))
                  .status,
              0);
    const Samples scene = samplesOf(tmp("scene.tif"));
    EXPECT_TRUE(scene.v == testing::cropSamples(level.v, 3, w, h, x, y, rw, rh));
    double gd[6];
    ASSERT_TRUE(cvtest::gdalGeoTransform(tmp("scene.tif"), gd));
    // Dividing by mag turns a column of the level into one of the full image: column 10 at 0.25 is
    // column 40. The pixel size grows by the same factor. Leaving out the rotation terms presumes
    // a north-up source.
    EXPECT_NEAR(gd[0], gs[0] + gs[1] * x / mag, 1e-6);
    EXPECT_NEAR(gd[3], gs[3] + gs[5] * y / mag, 1e-6);
    EXPECT_NEAR(gd[1], gs[1] / mag, 1e-9);
    EXPECT_NEAR(gd[5], gs[5] / mag, 1e-9);
  }
  // One level coarser than the file has.
  const ToolRun coarse = decode(ovx, "coarse.tif", "--mag " + std::to_string(minMag / 2));
  // Status 1 is for a well-formed request that the file cannot satisfy, status 2 for arguments the
  // tool rejects.
  EXPECT_EQ(coarse.status, 1);
  EXPECT_NE(coarse.err.find("(status 50015)"), std::string::npos) << coarse.err;
  EXPECT_FALSE(exists(tmp("coarse.tif")));
  struct Bad {
    const char* args;
  } bad[] = {{"--mag 0.3"}, {"--scene 1,2,3"}, {"--scene 0,0,0,5"}, {"--frobnicate"}};
  // In turn: a magnification that is not a power of two, a scene with a number missing, a scene of
  // zero width and an unknown option.
  for (const Bad& b : bad) EXPECT_EQ(decode(ovx, "bad.tif", b.args).status, 2) << b.args;
  const ToolRun outside = decode(ovx, "outside.tif", "--scene 400,0,10,10");
  EXPECT_EQ(outside.status, 1);
  EXPECT_NE(outside.err.find("(status 50013)"), std::string::npos) << outside.err;
}

// Lossy files: the larger the target, the closer to the source; an area of
// interest is kept better than the rest, and better than without it.
TEST_F(OvxDecode, LossyFilesFollowTheirTargets) {
  const Samples source = samplesOf(s_dir + "/rgb8.tif");
  double previous = 0;
  // Each target doubles the one before and must gain more than 0.5 dB over it, so a target that is
  // ignored fails at the second step.
  for (int k : {6, 12, 24, 48, 96}) {
    const std::string ovx = encode("rgb8", "lossy.ovx", "--target-size " + std::to_string(k) + "k");
    ASSERT_EQ(decode(ovx, "lossy.tif").status, 0);
    const double p = psnr(source, samplesOf(tmp("lossy.tif")), 255);
    EXPECT_GT(p, previous + 0.5) << k << "k";
    previous = p;
  }
  // The area of interest, measured away from its edge, where subblocks that
  // straddle it count for both sides.
  const OG3Rect inner{80, 80, 239, 239}, outer{32, 32, 287, 287};
  const std::string plain = encode("rgb8", "plain.ovx", "--target-size 20000");
  // Same size as the plain file, so quality gained inside the area has to be paid for outside it.
  // The area is given as corner and size, covering columns and rows 64 to 255; inner lies 16
  // pixels within that and outer reaches 32 beyond.
  const std::string aoi = encode("rgb8", "aoi.ovx", "--target-size 20000 --aoi 64,64,192,192 --aoi-weight 4");
  ASSERT_EQ(decode(plain, "plain.tif").status, 0);
  ASSERT_EQ(decode(aoi, "aoi.tif").status, 0);
  const Samples p = samplesOf(tmp("plain.tif")), a = samplesOf(tmp("aoi.tif"));
  // The tool decodes what a whole-image decode through the plane store gives.
  testing_og3::OpenedFile whole;
  testing_og3::openWritten(aoi, whole);
  // decoded also takes over the status of a failed opening, so this one check covers both.
  ASSERT_EQ(whole.decoded, CV_OK);
  EXPECT_TRUE(whole.pixels == a.v);
  // Two comparisons are needed: inside against outside could be won by easier image content alone,
  // while the same region in the plain file shows the effect of the weight.
  const double inside = psnr(source, a, 255, &inner, true), outside = psnr(source, a, 255, &outer, false);
  EXPECT_GT(inside, outside + 1.0);
  EXPECT_GT(inside, psnr(source, p, 255, &inner, true) + 1.0);
}

TEST_F(OvxDecode, LockedFileNeedsItsPassword) {
  // The line break at the end of the file must not count as part of the password, since the option
  // below gives it without one and opens the same file.
  ASSERT_TRUE(m_tmp.write("pw.txt", "correct horse\n"));
  const std::string ovx = encode("ms4_117x93", "locked.ovx", "--password-file '" + tmp("pw.txt") + "'");
  const ToolRun good = decode(ovx, "good.tif", "--password 'correct horse'");
  ASSERT_EQ(good.status, 0) << good.err;
  EXPECT_TRUE(samplesOf(tmp("good.tif")).v == samplesOf(s_dir + "/ms4_117x93.tif").v);
  ASSERT_EQ(decode(ovx, "file.tif", "--password-file '" + tmp("pw.txt") + "'").status, 0);
  // A wrong password and none at all must end alike, with the same message and no output file.
  for (const char* args : {"--password 'correct horse!'", ""}) {
    const ToolRun bad = decode(ovx, "bad.tif", args);
    EXPECT_EQ(bad.status, 1) << args;
    EXPECT_NE(bad.err.find("wrong or missing password (status 2011)"), std::string::npos) << bad.err;
    EXPECT_FALSE(exists(tmp("bad.tif")));
  }
}

}  // namespace
}  // namespace Corvane
