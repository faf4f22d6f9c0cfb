// The decoder of server-rendered scenes, over a streaming data-source double
// that serves JPEG and TIFF scenes made by gdal_translate from the RGB
// sample: what it asks the source (normalised rectangle, level, transport
// format), the pixels it delivers (djpeg's and libtiff's of the served
// file), its state counter and log categories, and that every downloaded
// file is gone afterwards, whether the decode worked or not.
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "orvix_com.h"

using namespace Corvane;
using namespace orvixtest;

namespace {

// An image server behind ICVStreamingDataSource: its image is 349 x 352
// RGB; each DownloadScene copies the file it was told to serve into a new
// temporary file of its folder and answers that file's name.
class StreamingDouble : public CVComUnknown, public ICVStreamingDataSource, public ICVTransportFormat {
 public:
  // The folder must already exist, since the double creates files in it but never the folder
  // itself.
  explicit StreamingDouble(std::string folder) : m_folder(std::move(folder)) {}
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override {
    // Both ids get the same pointer, so a client asking for the base id and one asking for the
    // streaming id talk to one interface.
    if (IsEqualIID(iid, IID_ICVStreamingDataSource) || IsEqualIID(iid, IID_ICVDataSourceBase))
      return answer(static_cast<ICVStreamingDataSource*>(this), out);
    // The cast matters because each interface base sits at its own address inside the object;
    // handing out an unadjusted pointer would make calls through the wrong function table.
    if (IsEqualIID(iid, IID_ICVTransportFormat)) return answer(static_cast<ICVTransportFormat*>(this), out);
    return CVComUnknown::queryOwnInterface(iid, out);
  }

  HRESULT STDMETHODCALLTYPE Init(const char*, ICVMemoryObject**) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetURL(ICVMemoryObject** url) override {
    return newTextObject("cvcs://server.example/images?img=l7.ptl", url, true);
  }
  HRESULT STDMETHODCALLTYPE GetInfo(CVvRasterProps* props, int32_t) override { return GetInfo(props); }
  HRESULT STDMETHODCALLTYPE GetInfo(CVvRasterProps* props) override {
    if (props == nullptr) return E_INVALIDARG;
    // Clearing comes first so that fields not set below read as zero; doing it later would wipe
    // the size as well.
    std::memset(props, 0, sizeof *props);
    props->size = sizeof *props;
    props->caps = 0x14;  // any magnification, and a flag of the server's own; kept
    props->width = 349;
    props->height = 352;
    props->colorSpace = 0;
    props->samples = 3;
    props->bitsPerSample = 8;
    props->minMag = 1.0 / 64;
    props->maxMag = 4.0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DownloadContent(ICVMemoryObject**) override { return E_NOTIMPL; }
  // Each call, failed or not, uses up a number: if the first request fails, the second writes
  // download2.tmp. That keeps the names distinct. The double never deletes what it wrote, so a
  // file left in the folder is one that the decoder did not clean up.
  HRESULT STDMETHODCALLTYPE DownloadScene(double x, double y, double w, double h, int32_t level,
                                          ICVMemoryObject** path) override {
    // Recorded before the failure switch is looked at, so refused requests count too. The level is
    // stored as a double to share one vector with the rectangle; small whole numbers survive that
    // exactly.
    asked.push_back({x, y, w, h, (double)level});
    if (failDownload) return E_FAIL;
    const std::string out = m_folder + "/download" + std::to_string(asked.size()) + ".tmp";
    // A copy, not the served file itself, because the decoder deletes what it downloads while the
    // tests go on using the original. This overload throws if the source is missing or the target
    // exists, so serve must be set before a download that is meant to work.
    std::filesystem::copy_file(serve, out);
    return newTextObject(out.c_str(), path, true);
  }
  HRESULT STDMETHODCALLTYPE SendTransaction(const void*, int32_t, ICVMemoryObject**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDocument(int32_t, ICVMemoryObject**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReservedOperation(void*, void*) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE GetPageCount(int32_t* count) override {
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTransportFormat(const char* format) override {
    // A null pointer is recorded as a text, since building a std::string from null is undefined.
    formats.push_back(format ? format : "(null)");
    return S_OK;
  }
  // The pointer leads into the last recorded string and may dangle after the next
  // SetTransportFormat, when the vector can move its strings.
  const char* STDMETHODCALLTYPE GetTransportFormat() override { return formats.empty() ? "jpeg" : formats.back().c_str(); }

  std::string serve;
  bool failDownload = false;
  // One entry per DownloadScene call, in call order: x, y, w, h, level.
  std::vector<std::vector<double>> asked;
  std::vector<std::string> formats;

 private:
  std::string m_folder;
};

// A PPM (P6, 8-bit) as djpeg writes it.
Pixels readPpm(const std::string& path) {
  Pixels p;
  FILE* f = std::fopen(path.c_str(), "rb");
  // An unreadable file gives an empty Pixels with width 0, which the callers' width checks catch.
  if (!f) return p;
  int maxval = 0;
  if (std::fscanf(f, "P6 %d %d %d", &p.width, &p.height, &maxval) == 3 && maxval == 255) {
    // The header's last number is followed by exactly one whitespace byte. fscanf stops in front
    // of it; left unread, it would shift every sample by one byte.
    std::fgetc(f);
    p.bands = 3;
    std::vector<uint8_t> bytes((size_t)p.width * p.height * 3);
    // A truncated file leaves the samples empty although the size is set, so it cannot pass for a
    // complete image.
    if (std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size()) p.samples.assign(bytes.begin(), bytes.end());
  }
  std::fclose(f);
  return p;
}

// A striped, contiguous 8-bit TIFF read scanline by scanline with libtiff.
Pixels readTiff(const std::string& path) {
  Pixels p;
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return p;
  uint32_t w = 0, h = 0;
  uint16_t spp = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  // One decoded row; for 64 pixels of three 8-bit samples that is 192 bytes.
  std::vector<uint8_t> line(TIFFScanlineSize(t));
  p.width = (int)w;
  p.height = (int)h;
  p.bands = spp;
  for (uint32_t r = 0; r < h; ++r) {
    if (TIFFReadScanline(t, line.data(), r, 0) < 0) {
      // One bad row discards the whole image, so a partly read file ends up with width 0 and not
      // with a plausible upper half.
      p = Pixels();
      break;
    }
    p.samples.insert(p.samples.end(), line.begin(), line.begin() + (size_t)w * spp);
  }
  TIFFClose(t);
  return p;
}

// Owns the streaming double and the folder it downloads to, and builds decoders on top of it.
// Tests set server->serve, decode, and then look at what the double recorded and whether the
// folder is empty.
class Pintle : public OrvixComTest {
 protected:
  void SetUp() override {
    OrvixComTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // asked for here. Returning early leaves server null, which TearDown allows for.
    if (IsSkipped() || HasFatalFailure()) return;
    downloads = dir.file("downloads");
    // Made before anything else uses it: the emptiness check throws on a folder that does not
    // exist.
    std::filesystem::create_directory(downloads);
    server = new StreamingDouble(downloads);
  }
  void TearDown() override {
    // The double is reference counted, so the fixture gives up its own reference and does not
    // delete the object, which a decoder may still be holding.
    if (server) server->Release();
  }

  // A scene of the RGB sample as the server would render it.
  std::string scene(const char* name, const char* format, int x, int y, int w, int h) {
    const std::string out = dir.file(name);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. A failed command is therefore reported, but the path is still returned. The four
    // numbers cut the window in pixels of the sample.
    EXPECT_TRUE(cvtest::run(std::string("gdal_translate -q -of ") + format + " -srcwin " + std::to_string(x) + " " +
                            std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h) + " '" +
                            fixture("rgb.tif") + "' '" + out + "'"));
    return out;
  }
  // Expects Init to return the given code and hands the decoder back either way, so callers check
  // the reference themselves before using it.
  CVComRef<ICVContentImp> pintle(HRESULT expectInit = S_OK) {
    HRESULT init = S_OK;
    CVComRef<ICVContentImp> imp = decoder(server, &init, CLSID_CVDtPintleReader);
    EXPECT_EQ(init, expectInit);
    return imp;
  }
  // The scenes made by scene() lie in the parent folder, so only the double's copies count here.
  bool noDownloadsLeft() const { return std::filesystem::is_empty(downloads); }

  std::string downloads;
  StreamingDouble* server = nullptr;
};

}  // namespace

TEST_F(Pintle, JpegScenesArriveAsDjpegDecodesThem) {
  server->serve = scene("scene.jpg", "JPEG", 37, 91, 123, 45);
  // The samples are compared for exact equality, so djpeg has to use a fixed inverse DCT that
  // agrees with the decoder's; another method can differ by a level here and there.
  ASSERT_TRUE(cvtest::run("djpeg -dct int -ppm -outfile '" + dir.file("scene.ppm") + "' '" + server->serve + "'"));
  const Pixels want = readPpm(dir.file("scene.ppm"));
  // Stops here if djpeg's output could not be read, before an empty image is used as the expected
  // result.
  ASSERT_EQ(want.width, 123);

  CVComRef<ICVContentImp> imp = pintle();
  ASSERT_TRUE(imp);
  CVvRasterProps props;
  ASSERT_EQ(imp->GetRasterProps(&props), S_OK);
  // The two masks share no bit, so the result is 0xCF3F: the server's own flags have to survive
  // beside the ones the decoder adds.
  EXPECT_EQ(props.caps, 0x14u | 0xCF2Bu);
  EXPECT_EQ(props.width, 349u);
  CVComRef<ICVContentState> state;
  ASSERT_EQ(imp->QueryInterface(IID_ICVContentState, state.outVoid()), S_OK);
  const int32_t before = state->GetState();

  const Pixels got = decode(imp.get(), 37, 91, 123, 45, 1.0);
  EXPECT_TRUE(got == want) << firstDifference(got, want);
  ASSERT_EQ(server->asked.size(), 1u);
  const std::vector<double>& a = server->asked[0];
  // The rectangle is divided by the image size: 37 / 349 is about 0.1060 and 91 / 352 about
  // 0.2585. The tolerance leaves room for the order in which the decoder rounds.
  EXPECT_NEAR(a[0], 37.0 / 349, 1e-12);
  EXPECT_NEAR(a[1], 91.0 / 352, 1e-12);
  EXPECT_NEAR(a[2], 123.0 / 349, 1e-12);
  EXPECT_NEAR(a[3], 45.0 / 352, 1e-12);
  EXPECT_EQ(a[4], 0);
  EXPECT_EQ(state->GetState(), before + 1);
  EXPECT_TRUE(noDownloadsLeft());

  // Magnification 0.3: level 2 is asked for, and the file is decoded at
  // magnification 1 into the request's size.
  server->serve = scene("small.jpg", "JPEG", 0, 0, 30, 20);
  ASSERT_TRUE(cvtest::run("djpeg -dct int -ppm -outfile '" + dir.file("small.ppm") + "' '" + server->serve + "'"));
  // The double ignores the rectangle it is asked for, so a file cut at 0,0 can answer a request at
  // 12,9. Only its 30 x 20 size has to fit the request.
  const Pixels small = decode(imp.get(), 12, 9, 30, 20, 0.3);
  EXPECT_TRUE(small == readPpm(dir.file("small.ppm")));
  // -log2(0.3) is about 1.74, and the next whole level is 2.
  EXPECT_EQ(server->asked.back()[4], 2);
  // Quality 0 downloads nothing.
  CVvDecodeBufConfig request;
  request.init({0, 0, 10, 10, 1.0}, props, false);
  request.alloc();
  // Counted now because the two decodes above have already added entries.
  const size_t asked = server->asked.size();
  EXPECT_EQ(imp->Decode(&request, 0, nullptr), S_OK);
  EXPECT_EQ(server->asked.size(), asked);
  EXPECT_TRUE(noDownloadsLeft());
}

TEST_F(Pintle, TiffScenesArriveAsLibtiffReadsThem) {
  server->serve = scene("scene.tif", "GTiff", 100, 50, 64, 33);
  // Read from the served original, which stays in place when the decoder deletes its copy.
  const Pixels want = readTiff(server->serve);
  ASSERT_EQ(want.width, 64);
  CVComRef<ICVContentImp> imp = pintle();
  ASSERT_TRUE(imp);
  CVComRef<ICVTransportFormat> format;
  ASSERT_EQ(imp->QueryInterface(IID_ICVTransportFormat, format.outVoid()), S_OK);
  // This is the decoder's own starting value; the double would have answered "jpeg".
  EXPECT_STREQ(format->GetTransportFormat(), "quickest");
  // An initialised decoder starts again under the new format.
  ASSERT_EQ(format->SetTransportFormat("TIF"), S_OK);
  EXPECT_STREQ(format->GetTransportFormat(), "tif");
  // A single entry shows two things: the name reaches the server in lower case, and the starting
  // value "quickest" was not sent to it.
  ASSERT_EQ(server->formats, std::vector<std::string>{"tif"});
  const Pixels got = decode(imp.get(), 100, 50, 64, 33, 1.0);
  EXPECT_TRUE(got == want) << firstDifference(got, want);
  EXPECT_TRUE(noDownloadsLeft());
}

TEST_F(Pintle, TransportFormatRules) {
  CVComRef<ICVContentImp> imp = pintle();
  ASSERT_TRUE(imp);
  CVComRef<ICVTransportFormat> format;
  ASSERT_EQ(imp->QueryInterface(IID_ICVTransportFormat, format.outVoid()), S_OK);
  CVComRef<ICVContentState> state;
  ASSERT_EQ(imp->QueryInterface(IID_ICVContentState, state.outVoid()), S_OK);
  // Later states are compared with this one, so the test does not depend on where the counter
  // starts.
  const int32_t s0 = state->GetState();
  EXPECT_EQ(format->SetTransportFormat("JPEG"), S_OK);
  EXPECT_STREQ(format->GetTransportFormat(), "jpeg");
  EXPECT_EQ(state->GetState(), s0 + 1);
  EXPECT_EQ(format->SetTransportFormat("jpeg"), S_OK);  // unchanged: nothing happens
  EXPECT_EQ(state->GetState(), s0 + 1);
  EXPECT_EQ(format->SetTransportFormat("native"), S_OK);  // not for the server
  EXPECT_EQ(state->GetState(), s0 + 2);
  // The second "jpeg" and "native" left no entry, though "native" did move the counter. Checked
  // before the 255-character name below is accepted, so that name cannot disturb the list.
  EXPECT_EQ(server->formats, std::vector<std::string>{"jpeg"});
  // The limit lies between the two lengths: 256 characters are refused, 255 are taken, even though
  // the name is no known format.
  EXPECT_EQ(format->SetTransportFormat(std::string(256, 'x').c_str()), E_INVALIDARG);
  EXPECT_EQ(format->SetTransportFormat(std::string(255, 'x').c_str()), S_OK);
  EXPECT_EQ(format->SetTransportFormat(""), E_INVALIDARG);
  EXPECT_EQ(format->SetTransportFormat(nullptr), E_INVALIDARG);
  // Still usable after every change.
  CVvRasterProps props;
  EXPECT_EQ(imp->GetRasterProps(&props), S_OK);
}

TEST_F(Pintle, FailedDownloadsAndDecodesLeaveNoFileBehind) {
  CVComRef<ICVContentImp> imp = pintle();
  ASSERT_TRUE(imp);
  CVComRef<ICVTransportFormat> format;
  ASSERT_EQ(imp->QueryInterface(IID_ICVTransportFormat, format.outVoid()), S_OK);
  CVvRasterProps props;
  ASSERT_EQ(imp->GetRasterProps(&props), S_OK);
  // One request and one buffer serve all three failing decodes below.
  CVvDecodeBufConfig request;
  request.init({0, 0, 40, 30, 1.0}, props, false);
  ASSERT_GT(request.alloc(), 0u);
  // The server fails: its failure, and nothing on disk.
  server->failDownload = true;
  EXPECT_EQ(imp->Decode(&request, CVV_BEST_QUALITY, nullptr), E_FAIL);
  server->failDownload = false;
  // A JPEG served where a TIFF was asked for: the reader refuses it, and
  // the download is still deleted.
  server->serve = scene("scene.jpg", "JPEG", 0, 0, 40, 30);
  // The format set here decides how the download is read, whatever the file contains, which is how
  // a JPEG ends up at the TIFF reader.
  ASSERT_EQ(format->SetTransportFormat("tif"), S_OK);
  // Only failure is required, not a particular code.
  EXPECT_TRUE(FAILED(imp->Decode(&request, CVV_BEST_QUALITY, nullptr)));
  // Bytes that are no image at all.
  cvtest::writeFile(dir.file("junk.jpg"), std::vector<uint8_t>(100, 0x5A));
  server->serve = dir.file("junk.jpg");
  ASSERT_EQ(format->SetTransportFormat("jpeg"), S_OK);
  EXPECT_TRUE(FAILED(imp->Decode(&request, CVV_BEST_QUALITY, nullptr)));
  // The refused request, the JPEG and the junk file. Without this count the empty folder would
  // prove little, since a decoder that never downloaded would leave it empty too.
  EXPECT_EQ(server->asked.size(), 3u);
  EXPECT_TRUE(noDownloadsLeft());
  // A source that streams nothing: Init says which interface is missing.
  HRESULT init = S_OK;
  CVTestLogWriter* log = new CVTestLogWriter(CV_LOG_DEBUG);
  CVComRef<ICVContentImp> other;
  // Created by hand and not through pintle(), because the log writer has to be attached before
  // Init for the message to be caught.
  ASSERT_EQ(create(CLSID_CVDtPintleReader, IID_ICVContentImp, other), S_OK);
  CVComRef<ICVLoggable> loggable;
  ASSERT_EQ(other->QueryInterface(IID_ICVLoggable, loggable.outVoid()), S_OK);
  loggable->SetLogWriter(log);
  ASSERT_EQ(other->SetDataSource(source(fixture("rgb.ovx"), true).get()), S_OK);
  init = other->Init();
  EXPECT_EQ(init, E_NOINTERFACE);
  const std::vector<std::string> texts = log->accepted();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "data source does not support ICVStreamingDataSource"), texts.end());
  loggable->SetLogWriter(nullptr);
  log->Release();
}

TEST_F(Pintle, CategoryLogTextsReachOnlyWritersAtTheirLevels) {
  server->serve = scene("scene.jpg", "JPEG", 0, 0, 20, 10);
  for (uint32_t level : {(uint32_t)CV_LOG_TRACE, 65795u}) {
    SCOPED_TRACE(level);
    // A new decoder for each level, so nothing carries over from the round before.
    CVComRef<ICVContentImp> imp = pintle();
    ASSERT_TRUE(imp);
    CVTestLogWriter* log = new CVTestLogWriter(level);
    CVComRef<ICVLoggable> loggable;
    ASSERT_EQ(imp->QueryInterface(IID_ICVLoggable, loggable.outVoid()), S_OK);
    // Attached after Init, so the texts collected come from the decode alone.
    loggable->SetLogWriter(log);
    decode(imp.get(), 0, 0, 20, 10, 1.0);
    std::vector<std::string> ptl;
    for (const std::string& t : log->accepted())
      if (t.compare(0, 3, "PTL") == 0) ptl.push_back(t);
    if (level == CV_LOG_TRACE) {
      EXPECT_TRUE(ptl.empty());
    } else {
      // The download is a byte copy of this file, so its size is the one the log must name.
      const std::string size = std::to_string(std::filesystem::file_size(server->serve));
      // Fatal, because the lines below index the vector.
      ASSERT_EQ(ptl.size(), 3u);
      EXPECT_EQ(ptl[0], "PTLTrace: CVDtPintleReader::Decode(0.000000,0.000000,20.000000,10.000000) mag:1.000000 q:2");
      EXPECT_EQ(ptl[1], "PTLDownload downloaded jpg, size=" + size);
      // Only the first 19 characters are compared; what follows them is left open.
      EXPECT_EQ(ptl[2].compare(0, 19, "PTLDecodeFINISH tim"), 0) << ptl[2];
    }
    // The decoder outlives this line, so the writer is detached before the test gives up its own
    // reference.
    loggable->SetLogWriter(nullptr);
    log->Release();
  }
}
