// Remote URLs through COM only, with a real decoder component: the engine
// and the JPEG 2000 component (cv_lib_dt_jp2) registered by cvregsvr, the
// loopback peer serving the images.
//   - An http URL of a JP2 file: the engine takes the HTTP source, whose
//     "jp2" picks the JPEG 2000 decoder, which reads the download as a byte
//     stream; a decoded window equals GDAL's read of the same file.
//   - A cvcs URL: the engine takes the image-server source, whose "ptl"
//     picks the decoder registered for it; here the JPEG 2000 decoder, whose
//     streaming decode works as the Pintle decoder does (GetInfo, then
//     DownloadScene per decode, then the JPEG file at magnification 1). The
//     decoded scene equals GDAL's decode of the JPEG the peer rendered and
//     sent for that very request.
#include <cstring>
#include <string>
#include <vector>

#include "foundation/com/CVComRegistry.h"
#include "imagepipeline/GdalTestUtil.h"
#include "jpeg2000/component/Jpeg2000ComponentIds.h"
#include "remote_fixture.h"

using namespace Corvane;
using namespace Corvane::testing;
using cvtest::uniqueName;

namespace {

const std::string kSample = std::string(CV_SOURCE_DIR) + "/samples/L7_ETMs.tif";

class RemoteEndToEnd : public RemoteSourceTest {
 protected:
  void SetUp() override {
    RemoteSourceTest::SetUp();
    if (!cvtest::run("command -v gdal_translate")) GTEST_SKIP() << "no GDAL tools";
    std::string errors;
    ASSERT_EQ(reg.regsvr({CV_MODULE_cv_lib_dt_jp2}, false, &errors), 0) << errors;
  }

  // A pixel-interleaved read of a window of a file by GDAL.
  std::vector<uint8_t> gdalWindow(const std::string& file, int x, int y, int w, int h) {
    const std::string out = dir.file("window.raw");
    EXPECT_TRUE(cvtest::run("gdal_translate -q -of ENVI -co INTERLEAVE=BIP -srcwin " + std::to_string(x) + " " +
                            std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h) + " '" + file +
                            "' '" + out + "'"));
    return cvtest::readFile(out);
  }

  // The engine's content for url, which must be the sample's 349 x 352
  // pixels; null when it is not.
  CVComRef<ICVContentImp> sampleContent(const std::string& url) {
    CVComRef<ICVContentImp> content;
    EXPECT_EQ(engine->CreateContentSource(url.c_str(), nullptr, content.out()), S_OK) << url;
    CVvRasterProps props;
    props.size = sizeof props;
    if (!content || content->GetRasterProps(&props) != S_OK || props.width != 349 || props.height != 352) {
      ADD_FAILURE() << "not the sample's size: " << url;
      content.reset();
    }
    return content;
  }

  // Decodes a scene in the content's own layout: its rows packed, w x h
  // pixels of 3 samples; empty when it fails.
  static std::vector<uint8_t> decode(ICVContentImp* content, double x, double y, int w, int h, double mag) {
    CVvRasterProps props;
    props.size = sizeof props;
    if (content->GetRasterProps(&props) != S_OK || props.samples != 3) return {};
    CVvDecodeBufConfig request;
    request.init({x, y, (double)w, (double)h, mag}, props, false);
    if (request.alloc() == 0 || content->Decode(&request, CVV_BEST_QUALITY, nullptr) != S_OK) return {};
    std::vector<uint8_t> rows;
    for (int r = 0; r < h; ++r)
      rows.insert(rows.end(), request.buffer + (size_t)r * request.layout.rowBytes,
                  request.buffer + (size_t)r * request.layout.rowBytes + (size_t)w * 3);
    return rows;
  }
};

}  // namespace

TEST_F(RemoteEndToEnd, HttpJp2DecodesToGdalsPixels) {
  const std::string jp2 = dir.file("l7.jp2");
  ASSERT_TRUE(cvtest::run("gdal_translate -q -of JP2OpenJPEG -co QUALITY=100 -co REVERSIBLE=YES -b 1 -b 2 -b 3 '" +
                          kSample + "' '" + jp2 + "'"));
  const std::string url = peer().url(peer().putFile(uniqueName(), "l7.jp2", readWholeFile(jp2)));
  {
    CVComRef<ICVContentImp> content = sampleContent(url);
    ASSERT_TRUE(content);
    const std::vector<uint8_t> decoded = decode(content.get(), 17, 29, 123, 45, 1.0);
    ASSERT_EQ(decoded.size(), 123u * 45 * 3);
    EXPECT_TRUE(decoded == gdalWindow(jp2, 17, 29, 123, 45));
  }
  // The download went with the content.
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(RemoteEndToEnd, CvcsSceneDecodesToThePixelsThePeerServed) {
  // The decoder of "ptl" is the JPEG 2000 one here.
  ASSERT_EQ(comRegisterClassInCategory(CLSID_CVJPEG2000Decoder, CATID_CVContentImpPlugins, "jp2;jpx;ptl",
                                       "image/jpeg2000"),
            S_OK);
  const std::string cat = uniqueName();
  const std::string image = peer().root() + "/brenta/" + cat + "/l7.ovx";
  ASSERT_EQ(createDirectory(CVFileSpec(image.c_str()), true), CV_OK);
  ASSERT_TRUE(cvtest::run("gdal_translate -q -b 1 -b 2 -b 3 '" + kSample + "' '" + image + "/source.tif'"));
  writeFile(image + "/info-0.xml",
            "<Image width=\"349\" height=\"352\" numlevels=\"2\" colorspace=\"rgb\" bitspersample=\"8\"/>");
  const std::string url = "cvcs://" + peer().host() + "/brenta/v/getimage?cat=" + cat + "&item=l7.ovx";
  CVComRef<ICVContentImp> content = sampleContent(url);
  ASSERT_TRUE(content);

  // An 80 x 60 scene at half resolution: level 1 of the server.
  const size_t marker = peer().requestLines("cat=" + cat + "&img=l7.ovx&cp=").size();
  const std::vector<uint8_t> decoded = decode(content.get(), 10, 20, 80, 60, 0.5);
  ASSERT_EQ(decoded.size(), 80u * 60 * 3);
  const std::vector<std::string> requests = linesSince("cat=" + cat + "&img=l7.ovx&cp=", marker);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("&lev=1&wid=80&hei=60&oif=jpeg HTTP/1.1"), std::string::npos) << requests[0];
  EXPECT_TRUE(decoded == gdalWindow(image + "/served/scene-1.jpg", 0, 0, 80, 60));
  // The decoder deleted the scene it was handed.
  content.reset();
  EXPECT_TRUE(tempFiles().empty());
}
