// tools/ovxencode as a user runs it: GeoTIFF and JPEG inputs made by
// gdal_translate, the options that change what is written, and the refusals
// (exit status, message, and no output file left behind).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "imagepipeline/GdalTestUtil.h"
#include "imagepipeline/readers/JpegImageReader.h"
#include "imagepipeline/readers/TIFFXImageReader.h"
#include "og3_written_file.h"
#include "support/io_tempdir.h"
#include "support/shared_fixture_dir.h"

namespace Corvane {
namespace {

using testing_og3::OpenedFile;
using testing_og3::openWritten;

// Runs the encoder through the shell and judges it by exit status, captured stderr and the files
// it leaves. Inputs are made once for the suite in a shared directory, while outputs go to a
// directory that belongs to one test. Successful runs are reopened with openWritten and compared
// with the source's samples or the requested options; refused runs must leave neither an output
// nor a .partial file.
const char kTool[] = CV_BINARY_DIR "/bin/ovxencode";
const char kSample[] = CV_SOURCE_DIR "/samples/L7_ETMs.tif";

struct ToolRun {
  int status;
  std::string err;
};

ToolRun runTool(const std::string& args, const std::string& errFile) {
  // args goes into the shell line as it stands, so callers quote paths that may hold blanks.
  // Stdout is discarded and only stderr is kept.
  const int rc = std::system((std::string(kTool) + " " + args + " >/dev/null 2>'" + errFile + "'").c_str());
  ToolRun r;
  // An exit code exists only after a normal exit. Anything else becomes -1, which matches none of
  // the statuses 0, 1 and 2 expected below.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::vector<uint8_t> e = cvtest::readFile(errFile);
  r.err.assign(e.begin(), e.end());
  return r;
}

bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

int64_t sizeOf(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
}

// Band-sequential samples of an 8-bit image through our reader.
std::vector<int32_t> samplesOf(CVIImageStage* stage) {
  std::vector<std::vector<uint8_t>> bands;
  EXPECT_EQ(cvtest::readWhole(*stage, bands), CV_OK);
  std::vector<int32_t> out;
  for (const std::vector<uint8_t>& b : bands) out.insert(out.end(), b.begin(), b.end());
  // Gives up the caller's reference, so the stage must not be used after this call.
  stage->release();
  return out;
}

class OvxEncode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = cvtest::sharedFixtureDir("ovxencode", [](const std::string& dir) {
      // The second quote stays open on purpose: each command below appends its file name and the
      // closing quote, giving '<dir>/rgba.tif'.
      const std::string in = std::string("'") + kSample + "' '" + dir;
      return cvtest::run("gdal_translate -q -b 1 -b 2 -b 3 -b 4 " + in + "/rgba.tif'") &&
             cvtest::run("gdal_translate -q -of JPEG -b 3 -b 2 -b 1 " + in + "/rgb.jpg'");
    });
    ASSERT_FALSE(s_dir.empty());
  }
  std::string tmp(const char* name) { return m_tmp.file(name); }
  // Each run in a test reuses stderr.txt; runTool has read it into the result before the next run
  // overwrites it.
  ToolRun ovx(const std::string& args) { return runTool(args, tmp("stderr.txt")); }
  static std::string s_dir;
  IoTempDir m_tmp;
};
std::string OvxEncode::s_dir;

TEST_F(OvxEncode, InputsAreWrittenLosslessly) {
  struct Case {
    std::string in;
    bool jpeg;
    uint16_t bands;
  } cases[] = {{kSample, false, 6}, {s_dir + "/rgba.tif", false, 4}, {s_dir + "/rgb.jpg", true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The name is the same for each case, so the second and third runs also have to replace an
    // existing file.
    const std::string out = tmp("out.ovx");
    const ToolRun r = ovx("'" + c.in + "' '" + out + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists(out + ".partial"));
    CVIImageStage* src;
    if (c.jpeg) {
      JpegImageReader* j = JpegImageReader::create();
      ASSERT_EQ(j->initialize(CVFileSpec(c.in.c_str()), false), CV_OK);
      src = j;
    } else {
      TIFFXImageReader* t = TIFFXImageReader::create();
      ASSERT_EQ(t->initialize(CVFileSpec(c.in.c_str()), false), CV_OK);
      src = t;
    }
    // For the JPEG, lossless means equal to the samples our reader decodes from it, not to the
    // TIFF it was made from.
    const std::vector<int32_t> expected = samplesOf(src);
    OpenedFile f;
    openWritten(out, f);
    ASSERT_EQ(f.decoded, CV_OK);
    EXPECT_EQ(f.info->bands, c.bands);
    EXPECT_TRUE(f.pixels == expected);
  }
}

TEST_F(OvxEncode, OptionsShapeTheFile) {
  const std::string in = std::string("'") + kSample + "' ";
  // A target size holds for the whole file, one pass or two.
  for (const char* mode : {"", " --two-pass"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(ovx(in + tmp("t.ovx") + " --target-size 20k" + mode).status, 0);
    EXPECT_LE(sizeOf(tmp("t.ovx")), 20 * 1024);
    // The lower bound shows that the budget is used, not merely respected: 20k is 20480 bytes, and
    // the file must exceed 19456.
    EXPECT_GT(sizeOf(tmp("t.ovx")), 19 * 1024);
  }
  // A scene at half magnification.
  ASSERT_EQ(ovx(in + tmp("s.ovx") + " --scene 10,20,100,50 --mag 0.5 --levels 1 --block-size 16").status, 0);
  OpenedFile s;
  openWritten(tmp("s.ovx"), s, nullptr, OG3_MEMORY_MODEL_FULL, false);
  ASSERT_EQ(s.status, CV_OK);
  // The scene is given in full-size pixels and then scaled: 100 x 50 at 0.5 gives 50 x 25.
  EXPECT_EQ(s.info->width, 50u);
  EXPECT_EQ(s.info->height, 25u);
  EXPECT_EQ(s.info->levels, 1);
  EXPECT_EQ(s.info->blockSize, 16);
  // Locked with the password of a file.
  ASSERT_TRUE(m_tmp.write("pw.txt", "open sesame\n"));
  ASSERT_EQ(ovx(in + tmp("l.ovx") + " --password-file " + tmp("pw.txt")).status, 0);
  OpenedFile right, wrong;
  openWritten(tmp("l.ovx"), right, "open sesame");
  openWritten(tmp("l.ovx"), wrong, "open");
  EXPECT_EQ(right.decoded, CV_OK);
  EXPECT_TRUE(right.locked);
  EXPECT_EQ(wrong.decoded, CV_OG3_SECURITY);
  // An area of interest and a world file.
  ASSERT_EQ(ovx(in + tmp("a.ovx") + " --target-size 30000 --aoi 50,50,120,100 --aoi-weight 3 --world-file").status, 0);
  EXPECT_LE(sizeOf(tmp("a.ovx")), 30000);
  double gt[6];
  ASSERT_TRUE(cvtest::gdalGeoTransform(kSample, gt));
  std::vector<uint8_t> world = cvtest::readFile(tmp("a.oxw"));
  ASSERT_FALSE(world.empty()) << "the world file beside the image";
  double v[6];
  ASSERT_EQ(std::sscanf(std::string(world.begin(), world.end()).c_str(), "%lf %lf %lf %lf %lf %lf", &v[0], &v[1],
                        &v[2], &v[3], &v[4], &v[5]),
            6);
  // GDAL's origin is the outer corner of the upper-left pixel, a world file's is that pixel's
  // centre. Half a pixel step is therefore added: corner 1000 with step 30 gives 1015.
  EXPECT_NEAR(v[4], gt[0] + gt[1] / 2, 1e-6) << "the centre of the upper-left pixel";
  EXPECT_NEAR(v[5], gt[3] + gt[5] / 2, 1e-6);
}

TEST_F(OvxEncode, RefusalsLeaveNoFile) {
  ASSERT_TRUE(m_tmp.write("text.tif", "not an image"));
  const std::string in = std::string("'") + kSample + "' ";
  // Status 2 stands for a command line that is refused, status 1 for an input or a parameter that
  // fails once the work has begun.
  struct Case {
    std::string args;
    int status;
    const char* message;
  } cases[] = {
      {in + tmp("x.ovx") + " --bogus", 2, "unknown option --bogus"},
      {in, 2, "give one input and one output file"},
      {in + tmp("x.ovx") + " --target-size 0", 2, "--target-size takes a positive byte count"},
      {in + tmp("x.ovx") + " --block-size 4", 2, "--block-size takes 5 to 64"},
      {in + tmp("x.ovx") + " --two-pass", 2, "--two-pass needs --target-size"},
      {tmp("text.tif") + " " + tmp("x.ovx"), 1, "cannot be read as a TIFF or JPEG image"},
      {tmp("missing.tif") + " " + tmp("x.ovx"), 1, "cannot be read as a TIFF or JPEG image"},
      {in + tmp("x.ovx") + " --target-size 300", 1, "invalid target filesize parameter (status 50704)"},
      {in + tmp("x.ovx") + " --scene 0,0,2,40", 1, "image too small"},
      {in + tmp("x.ovx") + " --aoi 300,300,100,100 --target-size 9000", 1, "bad aoi scene (status 50726)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = ovx(c.args);
    EXPECT_EQ(r.status, c.status);
    // The message may stand anywhere in stderr, so text around it does not matter.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(exists(tmp("x.ovx")));
    EXPECT_FALSE(exists(tmp("x.ovx.partial")));
  }
}

}  // namespace
}  // namespace Corvane
