// Remote URLs through COM only, with real decoder components: the engine,
// the JPEG 2000 component (cv_lib_dt_jp2) and the wavelet component
// registered by cvregsvr, the loopback peer serving the images.
//   - An http URL of a JP2 file: the engine takes the HTTP source, whose
//     "jp2" picks the JPEG 2000 decoder, which reads the download as a byte
//     stream; a decoded window equals GDAL's read of the same file.
//   - A cvcs URL: the engine takes the image-server source, whose "ptl"
//     picks the wavelet component's Pintle decoder (cv_lib_dt_orvixReader):
//     GetInfo, then DownloadScene per decode, then the served file at
//     magnification 1. The decoded scene equals GDAL's decode of the JPEG
//     or TIFF the peer rendered and sent for that very request.
#include <cstring>
#include <string>
#include <vector>

#include "foundation/com/CVComRegistry.h"
#include "foundation/com/CVvContentBase.h"
#include "imagepipeline/GdalTestUtil.h"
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

// The wavelet component's Pintle decoder, registered for "ptl" by cvregsvr,
// takes the cvcs URL: each decode has the peer render the scene at the
// level of its magnification, in the transport format asked for, and
// decodes what was served at magnification 1 into the request; the file
// it was handed is gone as soon as the decode returns, whatever the
// outcome.
TEST_F(RemoteEndToEnd, CvcsScenesDecodeThroughThePintleDecoderToThePixelsThePeerServed) {
  std::string errors;
  ASSERT_EQ(reg.regsvr({CV_MODULE_cv_lib_dt_orvixReader}, false, &errors), 0) << errors;
  const std::string cat = uniqueName();
  const std::string image = peer().root() + "/brenta/" + cat + "/l7.ovx";
  ASSERT_EQ(createDirectory(CVFileSpec(image.c_str()), true), CV_OK);
  ASSERT_TRUE(cvtest::run("gdal_translate -q -b 1 -b 2 -b 3 '" + kSample + "' '" + image + "/source.tif'"));
  writeFile(image + "/info-0.xml",
            "<Image width=\"349\" height=\"352\" numlevels=\"3\" colorspace=\"rgb\" bitspersample=\"8\"/>");
  const std::string url = "cvcs://" + peer().host() + "/brenta/v/getimage?cat=" + cat + "&item=l7.ovx";
  CVComRef<ICVContentImp> content = sampleContent(url);
  ASSERT_TRUE(content);
  CVComRef<ICVContentState> state;
  ASSERT_EQ(content->FindInterface(IID_ICVContentState, state.outVoid()), S_OK) << "not the Pintle decoder";
  CVComRef<ICVTransportFormat> transport;
  ASSERT_EQ(content->FindInterface(IID_ICVTransportFormat, transport.outVoid()), S_OK);
  CVvRasterProps props;
  props.size = sizeof props;
  ASSERT_EQ(content->GetRasterProps(&props), S_OK);
  EXPECT_EQ(props.caps & CVV_CAP_ANY_MAG, 0u);  // the server's levels only

  struct Case {
    const char* name;
    const char* transport;  // null: as it is
    CVvSceneRecord scene;
    HRESULT result;
    const char* query;   // the tail of the scene request; null: none is sent
    const char* served;  // the peer's copy of what it sent
  };
  const Case cases[] = {
      // The quickest format is the server's own: JPEG.
      {"half", nullptr, {10, 20, 80, 60, 0.5}, S_OK, "&lev=1&wid=80&hei=60&oif=jpeg HTTP/1.1", "scene-1.jpg"},
      {"full", nullptr, {37, 91, 123, 45, 1.0}, S_OK, "&lev=0&wid=123&hei=45&oif=jpeg HTTP/1.1", "scene-2.jpg"},
      // Between the server's levels the request is refused before anything
      // is downloaded.
      {"not an octave", nullptr, {5, 7, 50, 40, 0.3}, CVV_E_INCOMPATIBLE_REQUEST, nullptr, nullptr},
      {"TIFF", "TIF", {0, 0, 87, 88, 0.25}, S_OK, "&lev=2&wid=87&hei=88&oif=tif HTTP/1.1", "scene-3.tif"},
      {"TIFF at 1", nullptr, {200, 250, 100, 80, 1.0}, S_OK, "&lev=0&wid=100&hei=80&oif=tif HTTP/1.1", "scene-4.tif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.transport) {
      ASSERT_EQ(transport->SetTransportFormat(c.transport), S_OK);
    }
    const int32_t before = state->GetState();
    const size_t marker = peer().requestLines("cat=" + cat + "&img=l7.ovx&cp=").size();
    CVvDecodeBufConfig request;
    request.init(c.scene, props, false);
    ASSERT_GT(request.alloc(), 0u);
    EXPECT_EQ(content->Decode(&request, CVV_BEST_QUALITY, nullptr), c.result);
    const std::vector<std::string> requests = linesSince("cat=" + cat + "&img=l7.ovx&cp=", marker);
    ASSERT_EQ(requests.size(), c.query ? 1u : 0u);
    // The decoder deleted the scene it was handed, while the source lives.
    EXPECT_TRUE(tempFiles().empty()) << ::testing::PrintToString(tempFiles());
    if (!c.query) continue;
    EXPECT_NE(requests[0].find(c.query), std::string::npos) << requests[0];
    const int w = (int)c.scene.width, h = (int)c.scene.height;
    std::vector<uint8_t> decoded;
    for (int r = 0; r < h; ++r)
      decoded.insert(decoded.end(), request.buffer + (size_t)r * request.layout.rowBytes,
                     request.buffer + (size_t)r * request.layout.rowBytes + (size_t)w * 3);
    EXPECT_TRUE(decoded == gdalWindow(image + "/served/" + c.served, 0, 0, w, h));
    EXPECT_EQ(state->GetState(), before + 1);
  }
  EXPECT_STREQ(transport->GetTransportFormat(), "tif");

  // A scene the server refuses fails and leaves no file behind.
  writeFile(image + "/status", "500");
  CVvDecodeBufConfig request;
  request.init({0, 0, 40, 30, 1.0}, props, false);
  ASSERT_GT(request.alloc(), 0u);
  EXPECT_TRUE(FAILED(content->Decode(&request, CVV_BEST_QUALITY, nullptr)));
  EXPECT_TRUE(tempFiles().empty()) << ::testing::PrintToString(tempFiles());
  content.reset();
  EXPECT_TRUE(tempFiles().empty());
}
