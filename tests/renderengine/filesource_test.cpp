// The local file data source, created by class id from the registered
// engine component: which URLs it takes, the world file next to the image
// (checked against GDAL's own reading of the same files), what it reports,
// and the byte streams it hands out with and without a page cache.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "foundation/io/CVIOStream.h"
#include "imagepipeline/GdalTestUtil.h"
#include "renderengine/sources/CVvSimpleFileDataSource.h"
#include "support/comma_locale.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

// The real image behind the GDAL comparison and the byte stream test; the latter needs it to be
// larger than 20000 bytes.
const std::string kSample = std::string(CV_SOURCE_DIR) + "/samples/L7_ETMs.tif";

// Registers the engine component for each test, so that sources are made by class id as a host
// would make them. The helpers turn the interface queries into plain values to compare.
class FileSource : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so the tests can count on a
    // registered engine.
    ASSERT_TRUE(registerEngine());
  }

  // A new file source, initialised with url: its Init result in *hr.
  CVComRef<ICVSimpleDataSource> open(const std::string& url, HRESULT* hr, std::string* ext = nullptr) {
    CVComRef<ICVSimpleDataSource> s;
    EXPECT_EQ(create(CLSID_CVFileDataSource, IID_ICVSimpleDataSource, s.out()), S_OK);
    // If creation failed, *hr isn't written. That is why the callers start with E_FAIL: an old
    // S_OK would otherwise pass for success.
    if (!s) return s;
    CVComRef<ICVMemoryObject> reported;
    *hr = s->Init(url.c_str(), reported.out());
    if (ext) *ext = reported ? static_cast<const char*>(reported->GetDataPtr()) : "<none>";
    return s;
  }
  // False both when the interface is missing and when the call answers anything but S_OK, so other
  // success codes don't count as a placement.
  static bool domainOf(ICVSimpleDataSource* s, CVvSpatialDomain& d) {
    CVComRef<ICVGeoSpatialInfo> geo;
    return SUCCEEDED(s->QueryInterface(IID_ICVGeoSpatialInfo, geo.outVoid())) && geo->GetSpatialDomain(&d) == S_OK;
  }
  static bool transformOf(ICVSimpleDataSource* s, CVvGeoTransform& t) {
    CVComRef<ICVGeoTransformInfo> geo;
    return SUCCEEDED(s->QueryInterface(IID_ICVGeoTransformInfo, geo.outVoid())) &&
           geo->GetGeoTransform(&t) == S_OK;
  }
  // Reads from the current position to the end; the stream must already be open and is left open.
  // The buffer of 5000 bytes exceeds the page sizes used below (4096 and 1000), so single reads
  // cross page borders.
  static std::string readAll(ICVStream* stream) {
    CVIOStreamInf* io = streamOf(stream);
    std::string out;
    uint8_t buf[5000];
    for (uint32_t n; (n = io->read(buf, sizeof buf)) > 0;) out.append(reinterpret_cast<char*>(buf), n);
    return out;
  }
};

}  // namespace

TEST_F(FileSource, WorldFileNextToTheImage) {
  // The six lines are the x step, rotationY, rotationX, the y step, then x and y of the upper-left
  // point. CVvGeoTransform starts with the point instead, so this text becomes {100.5, 200.5, 1,
  // -1, 0, 0}.
  const std::string plain = "1.0\n0\n0\n-1.0\n100.5\n200.5\n";
  // With 598 blanks in front, only "1." falls within the first 600 bytes, so the six numbers can't
  // be found although the file holds them.
  const std::string late = std::string(598, ' ') + plain;
  // The expected world name takes the first and third characters of the extension and adds w: tif
  // gives tfw, jp2 gives j2w and jpeg gives jew. Capitals stay capitals, as in TFW.
  const struct Case {
    const char* image;
    const char* world;  // null: none written
    const char* text;
    bool domain;
    CVvGeoTransform transform;  // meaningful when a transform is expected
    bool hasTransform;
  } cases[] = {
      {"a.tif", "a.tfw", plain.c_str(), true, {100.5, 200.5, 1.0, -1.0, 0, 0}, true},
      {"b.jp2", "b.j2w", plain.c_str(), true, {100.5, 200.5, 1.0, -1.0, 0, 0}, true},
      {"c.ovx", "c.oxw", plain.c_str(), true, {100.5, 200.5, 1.0, -1.0, 0, 0}, true},
      {"d.jpeg", "d.jew", plain.c_str(), true, {100.5, 200.5, 1.0, -1.0, 0, 0}, true},
      {"E.TIF", "E.TFW", plain.c_str(), true, {100.5, 200.5, 1.0, -1.0, 0, 0}, true},
      {"f.tif", "f.tfw", "2.5\r\n0\r\n0\r\n-2.5\r\n-7\r\n8e3\r\ntrailing text\r\n", true, {-7, 8000, 2.5, -2.5, 0, 0},
       true},
      // rotation terms are kept; a rotated placement has no north-up domain
      {"g.tif", "g.tfw", "2\n0.5\n0.25\n-2\n10\n20\n", false, {10, 20, 2, -2, 0.25, 0.5}, true},
      {"h.tif", "h.tfw", "1.0\n0\n0\n-1.0\n100.5\n", false, {}, false},  // five numbers
      {"i.tif", "i.tfw", "1.0 0 0 x -1.0 100.5\n", false, {}, false},
      {"j.tif", "j.tfw", nullptr, false, {}, false},  // no world file
      {"k.tf", "k.tfw", plain.c_str(), false, {}, false},  // two characters: none looked for
      {"l", "l.w", plain.c_str(), false, {}, false},
      {"m.tif", "m.tfw", late.c_str(), false, {}, false},  // past the 600 bytes read
  };
  // Each row has a base name of its own, since all rows share one folder and a world file left by
  // an earlier row could otherwise be picked up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    ASSERT_TRUE(dir.write(c.image, "image bytes"));
    if (c.text) {
      ASSERT_TRUE(dir.write(c.world, c.text));
    }
    HRESULT hr = E_FAIL;
    auto s = open("file://" + dir.file(c.image), &hr);
    // A missing or unusable world file is no error: the source opens and just has no placement to
    // report.
    ASSERT_EQ(hr, S_OK);
    CVvSpatialDomain d = {};
    EXPECT_EQ(domainOf(s.get(), d), c.domain);
    if (c.domain) {
      EXPECT_EQ(d.upperLeftX, c.transform.upperLeftX);
      EXPECT_EQ(d.upperLeftY, c.transform.upperLeftY);
      EXPECT_EQ(d.resolutionX, c.transform.resolutionX);
      EXPECT_EQ(d.resolutionY, c.transform.resolutionY);
    }
    CVvGeoTransform t = {};
    // Stops the test on a mismatch, because the comparison below would otherwise look at a
    // transform that was not filled in.
    ASSERT_EQ(transformOf(s.get(), t), c.hasTransform);
    if (c.hasTransform) {
      // Compares the bytes, so the six terms must be exact and even the sign of a zero counts. The
      // values are printed because memcmp doesn't tell which one differs.
      EXPECT_EQ(std::memcmp(&t, &c.transform, sizeof t), 0)
          << t.upperLeftX << " " << t.upperLeftY << " " << t.resolutionX << " " << t.resolutionY << " " << t.rotationX
          << " " << t.rotationY;
    }
    CVComRef<ICVGeoSpatialInfo> geo;
    // The interface is answered for each row, with or without a world file; only the call for the
    // domain tells whether there is a placement.
    ASSERT_EQ(s->QueryInterface(IID_ICVGeoSpatialInfo, geo.outVoid()), S_OK);
    CVComRef<ICVGeoSpatialReference> srs;
    EXPECT_EQ(geo->GetSpatialReference(srs.out()), E_NOTIMPL);
  }
}

// World files written by GDAL and read by GDAL give the placement the source
// reports: the world file names the centre of the upper-left pixel, GDAL's
// geotransform its corner.
TEST_F(FileSource, WorldFilesAgreeWithGdal) {
  if (!cvtest::run("command -v gdal_translate") || !cvtest::run("command -v gdalinfo")) GTEST_SKIP() << "no GDAL tools";
  const std::string tif = dir.file("l7.tif");
  ASSERT_TRUE(cvtest::run("gdal_translate -q -co TFW=YES '" + kSample + "' '" + tif + "'"));
  double gt[6];
  ASSERT_TRUE(cvtest::gdalGeoTransform(tif, gt));
  HRESULT hr = E_FAIL;
  auto s = open(tif, &hr);
  ASSERT_EQ(hr, S_OK);
  CVvSpatialDomain d;
  ASSERT_TRUE(domainOf(s.get(), d));
  // GDAL's gt[0] and gt[3] are the outer corner of the first pixel. Half a column (gt[1], gt[4])
  // and half a row (gt[2], gt[5]) lead to its centre: with steps of 30 and -30 and no rotation, 15
  // to the right and 15 down.
  EXPECT_NEAR(d.upperLeftX, gt[0] + gt[1] / 2 + gt[2] / 2, 1e-6);
  EXPECT_NEAR(d.upperLeftY, gt[3] + gt[4] / 2 + gt[5] / 2, 1e-6);
  EXPECT_NEAR(d.resolutionX, gt[1], 1e-9);  // GDAL writes ten decimals
  EXPECT_NEAR(d.resolutionY, gt[5], 1e-9);

  // A rotated world file next to a PNG (which holds no georeferencing of
  // its own): GDAL's geotransform from it matches the six terms.
  const std::string png = dir.file("l7.png");
  ASSERT_TRUE(cvtest::run("gdal_translate -q -of PNG -b 1 '" + kSample + "' '" + png + "'"));
  ::unlink((png + ".aux.xml").c_str());
  // The second line, 3.25, is rotationY and gt[4]; the third, -1.75, is rotationX and gt[2]. The
  // corner GDAL should give is x = 500000.25 - 14.25 + 0.875 = 499986.875 and y = 9000000.75 -
  // 1.625 + 14.25 = 9000013.375.
  ASSERT_TRUE(dir.write("l7.pgw", "28.5\n3.25\n-1.75\n-28.5\n500000.25\n9000000.75\n"));
  ASSERT_TRUE(cvtest::gdalGeoTransform(png, gt));
  s = open(png, &hr);
  ASSERT_EQ(hr, S_OK);
  CVvGeoTransform t;
  ASSERT_TRUE(transformOf(s.get(), t));
  EXPECT_DOUBLE_EQ(t.resolutionX, gt[1]);
  EXPECT_DOUBLE_EQ(t.rotationX, gt[2]);
  EXPECT_DOUBLE_EQ(t.rotationY, gt[4]);
  EXPECT_DOUBLE_EQ(t.resolutionY, gt[5]);
  EXPECT_NEAR(t.upperLeftX, gt[0] + gt[1] / 2 + gt[2] / 2, 1e-6);
  EXPECT_NEAR(t.upperLeftY, gt[3] + gt[4] / 2 + gt[5] / 2, 1e-6);
  // The domain has only an origin and two steps and can't express a rotation, so the source must
  // refuse it while still giving the transform.
  EXPECT_FALSE(domainOf(s.get(), d));
}

TEST_F(FileSource, UrlsItTakesAndRefuses) {
  ASSERT_TRUE(dir.write("a.tif", "0123456789"));
  // A name with bytes outside ASCII must reach the file system unchanged.
  ASSERT_TRUE(dir.write("\xC3\xA9t\xC3\xA9.tif", "x"));
  char cwd[4096];
  // The current folder belongs to the whole process, so it is remembered here and put back after
  // the loop. Inside the loop only EXPECT is used: an ASSERT would leave the test before the
  // folder is restored.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const struct {
    std::string url;
    HRESULT result;
  } cases[] = {
      {"file://" + dir.file("a.tif"), S_OK},
      {"file:" + dir.file("a.tif"), S_OK},
      {dir.file("a.tif"), S_OK},
      {"a.tif", S_OK},  // relative to the current folder
      {"file://" + dir.file("\xC3\xA9t\xC3\xA9.tif"), S_OK},
      {"FILE://" + dir.file("a.tif"), E_INVALIDARG},  // the lookup lower-cases; the source does not
      {"File://" + dir.file("a.tif"), E_INVALIDARG},
      {"http://host" + dir.file("a.tif"), E_INVALIDARG},
      {"C:\\data\\a.tif", E_INVALIDARG},  // the drive letter parses as a scheme
      {"", CVV_E_FILE_NOT_READABLE},  // an empty path names no file
      {"file://" + dir.file("missing.tif"), CVV_E_FILE_NOT_READABLE},
      {dir.file("missing.tif"), (HRESULT)-88},
  };
  for (const auto& c : cases) {
    HRESULT hr = E_FAIL;
    std::string ext;
    auto s = open(c.url, &hr, &ext);
    EXPECT_EQ(hr, c.result) << c.url;
    // The extension is compared only for URLs that were taken.
    if (hr == S_OK) {
      EXPECT_EQ(ext, "tif") << c.url;
    }
  }
  ASSERT_EQ(chdir(cwd), 0);
  CVComRef<ICVSimpleDataSource> s;
  ASSERT_EQ(create(CLSID_CVFileDataSource, IID_ICVSimpleDataSource, s.out()), S_OK);
  // The same object then serves for the stream check: its Init was refused, so it has no file, yet
  // it already answers interface queries.
  EXPECT_EQ(s->Init(nullptr, nullptr), E_INVALIDARG);
  CVComRef<ICVStream> early;
  CVComRef<ICVDataAccessorByte> bytes;
  ASSERT_EQ(s->QueryInterface(IID_ICVDataAccessorByte, bytes.outVoid()), S_OK);
  EXPECT_EQ(bytes->GetByteStream(early.out()), E_FAIL);  // no file yet
}

TEST_F(FileSource, WhatItReports) {
  // A sparse file over 4 GiB shows both halves of the size.
  const std::string big = dir.file("big.OVX");
  // Equal to 4294967296 + 705032827, so the high half must be 1 and the low half 705032827. A size
  // cut to 32 bits would show.
  const uint64_t size = 5000000123ull;
  {
    FILE* f = std::fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Sets the length without writing any data, so the test needs hardly any disk space on file
    // systems that support sparse files.
    ASSERT_EQ(ftruncate(fileno(f), (off_t)size), 0);
    std::fclose(f);
  }
  struct stat st;
  ASSERT_EQ(stat(big.c_str(), &st), 0);
  const std::string url = "file://" + big;
  HRESULT hr = E_FAIL;
  std::string ext;
  auto s = open(url, &hr, &ext);
  ASSERT_EQ(hr, S_OK);
  // The extension keeps the capitals of the file name, while the MIME type further down is found
  // all the same.
  EXPECT_EQ(ext, "OVX");
  CVComRef<ICVMemoryObject> text;
  ASSERT_EQ(s->GetURL(text.out()), S_OK);
  // The data size includes the terminating zero, hence the extra character in the expected text.
  EXPECT_EQ(std::string(static_cast<const char*>(text->GetDataPtr()), text->GetDataSize()), url + '\0');
  ASSERT_EQ(s->GetContent(text.out()), S_OK);
  // GetContent gives the bare path and GetURL the URL as it was passed in, scheme included.
  EXPECT_STREQ(static_cast<const char*>(text->GetDataPtr()), big.c_str());
  EXPECT_EQ(s->GetURL(nullptr), E_INVALIDARG);

  CVComRef<ICVContentType> type;
  ASSERT_EQ(s->QueryInterface(IID_ICVContentType, type.outVoid()), S_OK);
  EXPECT_STREQ(type->GetExtension(), "OVX");
  EXPECT_STREQ(type->GetMimeType(), "image/orvix");
  CVComRef<ICVDataSourceInfo> info;
  ASSERT_EQ(s->QueryInterface(IID_ICVDataSourceInfo, info.outVoid()), S_OK);
  EXPECT_STREQ(info->GetName(), url.c_str());
  uint32_t low = 0, high = 0, modified = 0, created = 0;
  ASSERT_EQ(info->GetSize(&low, &high), S_OK);
  EXPECT_EQ(((uint64_t)high << 32) | low, size);
  ASSERT_EQ(info->GetModificationTime(&modified), S_OK);
  // The interface carries 32 bits of seconds, so the file's time is cut to the same width before
  // comparing.
  EXPECT_EQ(modified, (uint32_t)st.st_mtime);
  // Only success is checked: stat offers no portable creation time to compare with.
  EXPECT_EQ(info->GetCreationTime(&created), S_OK);

  // Without an extension: the empty text.
  ASSERT_TRUE(dir.write("noext", "x"));
  s = open(dir.file("noext"), &hr, &ext);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(ext, "");
  ASSERT_EQ(s->QueryInterface(IID_ICVContentType, type.outVoid()), S_OK);
  EXPECT_STREQ(type->GetExtension(), "");
  EXPECT_STREQ(type->GetMimeType(), "application/octet-stream");

  const struct {
    const IID* iid;
    bool answered;
  } interfaces[] = {
      {&IID_ICVDataAccessorByte, true}, {&IID_ICVBufferedByteAccessor, true}, {&IID_ICVSimpleDataSource, true},
      {&IID_ICVDataSourceBase, true},   {&IID_ICVGeoSpatialInfo, true},       {&IID_ICVContentType, true},
      {&IID_ICVDataSourceInfo, true},   {&IID_ICVGeoTransformInfo, true},     {&IID_ICVContentImp, false},
      {&IID_ICVLockable, false},
  };
  // The last two rows matter as much as the others: a file source is no content and takes no
  // password, so callers must be refused there.
  for (const auto& i : interfaces) {
    CVComRef<IUnknown> part;
    EXPECT_EQ(s->QueryInterface(*i.iid, part.outVoid()) == S_OK, i.answered);
  }
}

TEST_F(FileSource, ByteStreamsWithAndWithoutAPageCache) {
  const std::vector<uint8_t> file = cvtest::readFile(kSample);
  const std::string bytes(file.begin(), file.end());
  // The file must not fit in the cache: 4 pages of 4096 hold 16384 bytes and 3 of 1000 hold 3000,
  // both below 20000. Reading it all thus forces pages to be replaced.
  ASSERT_GT(bytes.size(), 20000u);
  const struct {
    uint32_t pageSize, pageCount;
    // Caching needs both numbers: a size without a count, or a count without a size, gives a plain
    // stream and no page files.
    bool pageFiles;
  } cases[] = {{0, 0, false}, {4096, 0, false}, {0, 4, false}, {4096, 4, true}, {1000, 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pageSize) + " x " + std::to_string(c.pageCount));
    // A new folder for each row, so that "page-0" can't be left over from the row before.
    IoTempDir pages;
    CVComRef<ICVBufferedByteAccessor> accessor;
    ASSERT_EQ(create(CLSID_CVFileDataSource, IID_ICVBufferedByteAccessor, accessor.out()), S_OK);
    // The cache settings are made before Init and before any stream is asked for.
    EXPECT_EQ(accessor->SetPageCache(c.pageSize, c.pageCount), S_OK);
    EXPECT_EQ(accessor->SetPageDirectory(pages.path().c_str()), S_OK);
    EXPECT_EQ(accessor->SetPageDirectory(nullptr), S_OK);  // changes nothing
    CVComRef<ICVDataSourceBase> base;
    ASSERT_EQ(accessor->QueryInterface(IID_ICVDataSourceBase, base.outVoid()), S_OK);
    ASSERT_EQ(base->Init(kSample.c_str(), nullptr), S_OK);
    CVComRef<ICVStream> first, second;
    ASSERT_EQ(accessor->GetByteStream(first.out()), S_OK);
    ASSERT_EQ(accessor->GetByteStream(second.out()), S_OK);
    EXPECT_FALSE(streamOf(first.get())->isOpen());  // the decoder opens it
    ASSERT_EQ(streamOf(first.get())->open(), CV_OK);
    ASSERT_EQ(streamOf(second.get())->open(), CV_OK);
    uint8_t head[10];
    // The second stream moves to 10 before the first is read to its end. If the two shared a
    // position, the first would lack its first ten bytes and tell() below wouldn't be 10.
    ASSERT_EQ(streamOf(second.get())->read(head, 10), 10u);
    EXPECT_EQ(readAll(first.get()), bytes);  // independent of the other's position
    EXPECT_EQ(streamOf(second.get())->tell(), 10);
    streamOf(first.get())->close();
    first.reset();
    second.reset();
    // A cached stream leaves its pages in the page directory.
    if (c.pageFiles) {
      // A page file is named after the byte offset at which its page starts. With pages of 1000
      // bytes, "page-1000" holds bytes 1000 to 1999.
      EXPECT_EQ(pages.read("page-0"), bytes.substr(0, c.pageSize));
      EXPECT_EQ(pages.read("page-" + std::to_string(c.pageSize)), bytes.substr(c.pageSize, c.pageSize));
    } else {
      EXPECT_EQ(pages.read("page-0"), "<missing>");
    }
  }
}

// World files use '.' whatever LC_NUMERIC the host process runs under.
TEST_F(FileSource, WorldFileNumbersIgnoreTheProcessLocale) {
  CommaDecimalLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no comma-decimal locale";
  ASSERT_TRUE(dir.write("a.tif", "x"));
  // Each number that matters has a fraction: a parser that follows a comma locale would stop at
  // the point and read 0.5 as 0.
  ASSERT_TRUE(dir.write("a.tfw", "0.5\n0\n0\n-0.5\n100.25\n200.75\n"));
  HRESULT hr = E_FAIL;
  auto s = open(dir.file("a.tif"), &hr);
  // Restored before the first assertion, so that the comparisons and any failure text run under
  // the usual locale.
  comma.restore();
  ASSERT_EQ(hr, S_OK);
  CVvSpatialDomain d;
  ASSERT_TRUE(domainOf(s.get(), d));
  // Exact comparison is right here: 100.25, 200.75 and 0.5 have exact binary forms, so correct
  // parsing leaves no rounding error.
  EXPECT_EQ(d.upperLeftX, 100.25);
  EXPECT_EQ(d.upperLeftY, 200.75);
  EXPECT_EQ(d.resolutionX, 0.5);
  EXPECT_EQ(d.resolutionY, -0.5);
}
