// The image-server (Brenta) data source of the engine component, created by
// class id and through the engine, against the streaming routes of the
// loopback peer (routes_brenta.py): the exact request texts and their
// order, the raster properties and georeferencing read from info answers,
// the page cache, scene, document, transaction and content downloads, the
// encoding of names, error statuses, temporary files, logging and threads.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "foundation/io/CVFilePath.h"
#include "imagepipeline/GdalTestUtil.h"
#include "remote_fixture.h"
#include "support/CVTestDoubles.h"
#include "support/comma_locale.h"

using namespace Corvane;
using namespace Corvane::testing;
using cvtest::uniqueName;

namespace {

constexpr HRESULT HR_HTTP_STATUS = (HRESULT)0x80650016u;       // an answer with an error status
constexpr HRESULT HR_UNSUPPORTED_PROTOCOL = (HRESULT)0x80650001u;

const char kInfo1000x600[] =
    "<?xml version=\"1.0\"?>\n<Vexil><Image width=\"1000\" height=\"600\" numlevels=\"3\" colorspace=\"RGB\" "
    "bitspersample=\"8\" type=\"ovx\" size=\"123456\" georgn=\"300000,5000000,310000,4994000\" "
    "srs=\"EPSG:32633\" mtime=\"1\" ctime=\"2\"/></Vexil>\n";

class Brenta : public RemoteSourceTest {
 protected:
  // root/brenta/<cat>/<img>/ of the peer, made.
  std::string imageDir(const std::string& cat, const std::string& img) {
    const std::string d = peer().root() + "/brenta/" + cat + "/" + img;
    // Names may hold any character but '/', which parts the folders.
    for (size_t slash = d.find('/', 1); slash != std::string::npos; slash = d.find('/', slash + 1))
      mkdir(d.substr(0, slash).c_str(), 0755);
    mkdir(d.c_str(), 0755);
    struct stat st;
    EXPECT_TRUE(stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << d;
    return d;
  }
  void serve(const std::string& cat, const std::string& img, const std::string& name, const std::string& bytes) {
    writeFile(imageDir(cat, img) + "/" + name, bytes);
  }
  std::string cvcs(const std::string& pathAndQuery) const { return "cvcs://" + peer().host() + pathAndQuery; }

  // A new source by class id with the test's log writer.
  CVComRef<ICVStreamingDataSource> newSource() {
    CVComRef<ICVStreamingDataSource> s;
    EXPECT_EQ(create(CLSID_CVBrentaCvcsDataSource, IID_ICVStreamingDataSource, s.out()), S_OK);
    CVComRef<ICVLoggable2> loggable;
    if (s && SUCCEEDED(s->QueryInterface(IID_ICVLoggable2, loggable.outVoid())))
      loggable->SetLogWriter(log.writer());
    return s;
  }
  // newSource, then Init with an extension pointer (its text into *ext).
  CVComRef<ICVStreamingDataSource> initialised(const std::string& url, HRESULT expected = S_OK,
                                               std::string* ext = nullptr) {
    CVComRef<ICVStreamingDataSource> s = newSource();
    CVComRef<ICVMemoryObject> e;
    EXPECT_EQ(s->Init(url.c_str(), e.out()), expected) << url;
    if (ext) *ext = text(e.get());
    return s;
  }
  template <class I>
  static CVComRef<I> part(IUnknown* object, REFIID iid) {
    CVComRef<I> p;
    EXPECT_EQ(object->QueryInterface(iid, p.outVoid()), S_OK);
    return p;
  }
  // The file a download handed out: its bytes, and the file deleted, as its
  // owner would.
  static std::string takeFile(ICVMemoryObject* path) {
    const std::string name = text(path);
    const std::string bytes = readWholeFile(name);
    std::remove(name.c_str());
    return bytes;
  }

  CVTestLogWriter log{CV_LOG_DEBUG};
};

}  // namespace

// The example URL of a reference list: the first request is the info page 0
// of the sibling endpoint browse, the raster properties and georeferencing
// come from it, a second GetInfo asks nothing, and the scene request of a
// whole 1000 x 600 image at level 2 is exactly the protocol's text.
TEST_F(Brenta, ReferenceListUrlFirstRequestPropertiesAndScene) {
  serve("c1", "a/b.ovx", "info-0.xml", kInfo1000x600);
  ASSERT_TRUE(cvtest::run("gdal_translate -q -of JPEG -b 1 -b 2 -b 3 -outsize 250 150 '" + std::string(CV_SOURCE_DIR) +
                          "/samples/L7_ETMs.tif' '" + dir.file("scene.jpg") + "'"));
  const std::string jpeg = readWholeFile(dir.file("scene.jpg"));
  serve("c1", "a/b.ovx", "scene.bin", jpeg);
  const size_t marker = peer().requestLines("cat=c1&").size();

  std::string ext;
  CVComRef<ICVStreamingDataSource> s = initialised(cvcs("/corvane/vexil/getimage?cat=c1&item=a/b.ovx"), S_OK, &ext);
  ASSERT_TRUE(s);
  EXPECT_EQ(ext, "ptl");
  EXPECT_EQ(linesSince("cat=c1&", marker),
            std::vector<std::string>{"GET /corvane/vexil/browse?cat=c1&img=a/b.ovx&page=0 HTTP/1.1"});

  CVvRasterProps p;
  ASSERT_EQ(s->GetInfo(&p), S_OK);
  EXPECT_EQ(p.size, 48u);
  EXPECT_EQ(p.caps, 0x23u);
  EXPECT_EQ(p.width, 1000u);
  EXPECT_EQ(p.height, 600u);
  EXPECT_EQ(p.colorSpace, 0);
  EXPECT_EQ(p.samples, 3);
  EXPECT_EQ(p.bitsPerSample, 8);
  EXPECT_EQ(p.maxMag, 16.0);
  EXPECT_EQ(p.minMag, 0.25);
  EXPECT_EQ(linesSince("cat=c1&", marker).size(), 1u) << "the cached page was asked for again";

  auto geo = part<ICVGeoSpatialInfo>(s.get(), IID_ICVGeoSpatialInfo);
  CVvSpatialDomain d;
  ASSERT_EQ(geo->GetSpatialDomain(&d), S_OK);
  EXPECT_EQ(d.upperLeftX, 300000.0);
  EXPECT_EQ(d.upperLeftY, 5000000.0);
  EXPECT_EQ(d.resolutionX, 10.0);
  EXPECT_EQ(d.resolutionY, -10.0);
  CVComRef<ICVGeoSpatialReference> ref;
  ASSERT_EQ(geo->GetSpatialReference(ref.out()), S_OK);
  EXPECT_STREQ(ref->GetSRS(), "EPSG:32633");
  EXPECT_EQ(ref->GetWKT(), nullptr);

  auto type = part<ICVContentType>(s.get(), IID_ICVContentType);
  EXPECT_STREQ(type->GetExtension(), "ptl");
  EXPECT_STREQ(type->GetMimeType(), "application/octet-stream");
  auto info = part<ICVDataSourceInfo>(s.get(), IID_ICVDataSourceInfo);
  EXPECT_EQ(std::string(info->GetName()), cvcs("/corvane/vexil/getimage?cat=c1&item=a/b.ovx"));
  uint32_t low = 0, high = 9, t = 9;
  EXPECT_EQ(info->GetSize(&low, &high), S_OK);
  EXPECT_EQ(low, 123456u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(info->GetCreationTime(&t), E_NOTIMPL);
  EXPECT_EQ(t, 0u);
  CVComRef<ICVMemoryObject> url;
  ASSERT_EQ(s->GetURL(url.out()), S_OK);
  EXPECT_EQ(text(url.get()), "http://" + peer().host() + "/corvane/vexil/getimage?cat=c1&img=a/b.ovx");

  CVComRef<ICVMemoryObject> path;
  ASSERT_EQ(s->DownloadScene(0, 0, 1, 1, 2, path.out()), S_OK);
  EXPECT_EQ(linesSince("cat=c1&", marker + 1),
            std::vector<std::string>{"GET /corvane/vexil/getimage?cat=c1&img=a/b.ovx&cp=0.500000,0.500000&lev=2"
                                     "&wid=250&hei=150&oif=jpeg HTTP/1.1"});
  // The caller owns the file, in the temporary folder.
  EXPECT_EQ(text(path.get()).compare(0, tempDir().size(), tempDir()), 0);
  s.reset();
  EXPECT_EQ(takeFile(path.get()), jpeg);
  EXPECT_TRUE(tempFiles().empty());
}

// Names holding the characters that split a query, percent-encoded in the
// reference list, reach the server as one value each (the peer finds the
// catalog and image of that very name).
TEST_F(Brenta, EncodedNamesTravelAsOneValue) {
  const std::string u = uniqueName();
  struct Case {
    std::string cat, img;          // as the server must see them
    std::string givenCat, givenImg;  // as the URL holds them
    std::string wireCat, wireImg;  // as the request carries them
  } cases[] = {
      {"a&b", "i.ovx", "a%26b", "i.ovx", "a%26b", "i.ovx"},
      {u + "-a&b", "i.ovx", u + "-a%26b", "i.ovx", u + "-a%26b", "i.ovx"},
      {u + "-x=y", "i.ovx", u + "-x%3dy", "i.ovx", u + "-x%3Dy", "i.ovx"},
      {u + "-100%", "i.ovx", u + "-100%25", "i.ovx", u + "-100%25", "i.ovx"},
      {u + "-q", "what?.ovx", u + "-q", "what%3F.ovx", u + "-q", "what%3F.ovx"},
      {u + "-h", "n#1.ovx", u + "-h", "n%231.ovx", u + "-h", "n%231.ovx"},
      {u + "-s", "a b+c.ovx", u + "-s", "a+b%2Bc.ovx", u + "-s", "a%20b%2Bc.ovx"},
      {u + "-e", "\xC3\xA9t\xC3\xA9.ovx", u + "-e", "%C3%A9t%C3%A9.ovx", u + "-e", "%C3%A9t%C3%A9.ovx"},
  };
  for (const Case& c : cases) {
    serve(c.cat, c.img, "info-0.xml", "<Image width=\"7\" height=\"5\"/>");
    const size_t marker = peer().requestLines("cat=" + c.wireCat + "&").size();
    CVComRef<ICVStreamingDataSource> s =
        initialised(cvcs("/brenta/v/getimage?cat=" + c.givenCat + "&item=" + c.givenImg));
    EXPECT_EQ(linesSince("cat=" + c.wireCat + "&", marker),
              std::vector<std::string>{"GET /brenta/v/browse?cat=" + c.wireCat + "&img=" + c.wireImg +
                                       "&page=0 HTTP/1.1"})
        << c.cat;
    CVvRasterProps p;
    ASSERT_EQ(s->GetInfo(&p), S_OK) << c.cat;
    EXPECT_EQ(p.width, 7u);
  }
}

// Which parameters the base request keeps, and how: item before img, cat
// always, bg only with a value, names in any case, other parameters
// dropped; the scheme is replaced only when written in lower case.
TEST_F(Brenta, BaseRequestFromTheGivenQuery) {
  const std::string cat = uniqueName();
  serve(cat, "i.ovx", "info-0.xml", "<Image width=\"1\" height=\"1\"/>");
  serve(cat, "j.ovx", "info-0.xml", "<Image width=\"1\" height=\"1\"/>");
  const std::string base = "http://" + peer().host() + "/brenta/v/getimage?cat=" + cat;
  struct Case {
    std::string query;
    std::string url;  // GetURL
  } cases[] = {
      {"cat=" + cat + "&item=i.ovx", base + "&img=i.ovx"},
      {"cat=" + cat + "&img=i.ovx", base + "&img=i.ovx"},
      {"img=j.ovx&cat=" + cat + "&item=i.ovx", base + "&img=i.ovx"},
      {"cat=" + cat + "&item=&img=j.ovx", base + "&img=j.ovx"},
      {"CAT=" + cat + "&Item=i.ovx&BG=ff00ff", base + "&img=i.ovx&bg=ff00ff"},
      {"cat=" + cat + "&item=i.ovx&bg=", base + "&img=i.ovx"},
      {"x=1&cat=" + cat + "&oif=png&page=4&item=i.ovx&cp=1,1", base + "&img=i.ovx"},
  };
  for (const Case& c : cases) {
    CVComRef<ICVStreamingDataSource> s = initialised(cvcs("/brenta/v/getimage?" + c.query));
    CVComRef<ICVMemoryObject> url;
    ASSERT_EQ(s->GetURL(url.out()), S_OK);
    EXPECT_EQ(text(url.get()), c.url) << c.query;
  }
  // An http URL with cat keeps its scheme, and its info request goes out the same.
  {
    const size_t marker = peer().requestLines("cat=" + cat + "&img=i.ovx&page=0").size();
    CVComRef<ICVStreamingDataSource> s =
        initialised("http://" + peer().host() + "/brenta/v/getimage?cat=" + cat + "&item=i.ovx");
    EXPECT_EQ(linesSince("cat=" + cat + "&img=i.ovx&page=0", marker).size(), 1u);
  }
  // Without cat the parameter still goes out, empty.
  {
    const size_t marker = peer().requestLines("browse?cat=&img=" + cat).size();
    initialised(cvcs("/brenta/v/getimage?item=" + cat + ".ovx"), HR_HTTP_STATUS);
    EXPECT_EQ(linesSince("browse?cat=&img=" + cat, marker),
              std::vector<std::string>{"GET /brenta/v/browse?cat=&img=" + cat + ".ovx&page=0 HTTP/1.1"});
  }
  // CVCS in capitals is not replaced, so no transfer can be made.
  {
    CVComRef<ICVStreamingDataSource> s =
        initialised("CVCS://" + peer().host() + "/brenta/v/getimage?cat=" + cat + "&item=i.ovx",
                    HR_UNSUPPORTED_PROTOCOL);
    CVComRef<ICVMemoryObject> url;
    ASSERT_EQ(s->GetURL(url.out()), S_OK);
    EXPECT_EQ(text(url.get()).compare(0, 7, "CVCS://"), 0);
  }
}

// What info answers set, element by element and attribute by attribute.
TEST_F(Brenta, InfoAnswers) {
  const std::string cat = uniqueName();
  struct Case {
    const char* name;
    const char* xml;
    HRESULT init;
    uint32_t width, height;
    int32_t colorSpace, samples, bits;
    double minMag, maxMag;
    const char* extension;  // after Init without an extension pointer
    bool domain;
    CVvSpatialDomain expected;
    const char* srs;  // null: none
  } cases[] = {
      {"levels-1", "<Image width=\"10\" height=\"20\" numlevels=\"1\"/>", S_OK, 10, 20, 0, 0, 0, 1.0, 16.0, "ovx",
       false, {}, nullptr},
      {"levels-0", "<Image width=\"10\" height=\"20\" numlevels=\"0\"/>", S_OK, 10, 20, 0, 0, 0, 1.0, 16.0, "ovx",
       false, {}, nullptr},
      {"levels-4", "<Image width=\"10\" height=\"20\" numlevels=\"4\"/>", S_OK, 10, 20, 0, 0, 0, 0.125, 16.0, "ovx",
       false, {}, nullptr},
      {"no-levels", "<Image width=\"10\" height=\"20\"/>", S_OK, 10, 20, 0, 0, 0, 0.0, 0.0, "ovx", false, {},
       nullptr},
      {"georgn", "<Image width=\"100\" height=\"200\" georgn=\"0,100,50,0\" srs=\"EPSG:4326\"/>", S_OK, 100, 200, 0,
       0, 0, 0.0, 0.0, "ovx", true, {0, 100, 0.5, -0.5}, "EPSG:4326"},
      {"georgn-flat", "<Image width=\"100\" height=\"200\" georgn=\"5,100,5,0\" srs=\"EPSG:4326\"/>", S_OK, 100, 200,
       0, 0, 0, 0.0, 0.0, "ovx", false, {}, nullptr},
      {"georgn-three", "<Image width=\"100\" height=\"200\" georgn=\"0,100,50\" srs=\"EPSG:4326\"/>", S_OK, 100,
       200, 0, 0, 0, 0.0, 0.0, "ovx", false, {}, nullptr},
      {"georgn-no-size", "<Image georgn=\"0,100,50,0\" srs=\"EPSG:4326\"/>", S_OK, 0, 0, 0, 0, 0, 0.0, 0.0, "ovx",
       false, {}, nullptr},
      {"grayscale", "<Image width=\"1\" height=\"1\" colorspace=\"GrayScale\"/>", S_OK, 1, 1, 3, 1, 0, 0.0, 0.0,
       "ovx", false, {}, nullptr},
      {"gs", "<Image width=\"1\" height=\"1\" colorspace=\"gs\" bitspersample=\"16\"/>", S_OK, 1, 1, 3, 1, 16, 0.0,
       0.0, "ovx", false, {}, nullptr},
      {"lab", "<Image width=\"1\" height=\"1\" colorspace=\"lab\"/>", S_OK, 1, 1, -1, 0, 0, 0.0, 0.0, "ovx", false,
       {}, nullptr},
      {"cmyk-then-samples", "<Image width=\"1\" height=\"1\" colorspace=\"CMYK\" samplesperpixel=\"5\"/>", S_OK, 1,
       1, 2, 5, 0, 0.0, 0.0, "ovx", false, {}, nullptr},
      {"samples-then-yiqk", "<Image width=\"1\" height=\"1\" samplesperpixel=\"5\" colorspace=\"YIQK\"/>", S_OK, 1,
       1, 11, 4, 0, 0.0, 0.0, "ovx", false, {}, nullptr},
      {"multispectral", "<Image width=\"1\" height=\"1\" colorspace=\"MultiSpectral\"/>", S_OK, 1, 1, 3000, 0, 0,
       0.0, 0.0, "ovx", false, {}, nullptr},
      {"type", "<Image width=\"1\" height=\"1\" type=\"jp2\"/>", S_OK, 1, 1, 0, 0, 0, 0.0, 0.0, "jp2", false, {},
       nullptr},
      {"later-wins",
       "<Vexil><Image width=\"8\" height=\"4\" colorspace=\"rgb\" type=\"jp2\" georgn=\"0,4,8,0\" srs=\"A\"/>"
       "<Other width=\"99\"/><Document width=\"16\" colorspace=\"rgbk\" georgn=\"0,8,32,0\"/></Vexil>",
       S_OK, 16, 4, 4, 4, 0, 0.0, 0.0, "jp2", true, {0, 8, 2, -2}, "A"},
      {"broken-after", "<Vexil><Image width=\"5\" height=\"6\"/><Image width=\"7\" <<</Vexil>", S_OK, 5, 6, 0, 0, 0,
       0.0, 0.0, "ovx", false, {}, nullptr},
      {"case-counts", "<r><image width=\"5\" height=\"6\"/><Image Width=\"5\"/></r>", S_OK, 0, 0, 0, 0, 0, 0.0, 0.0, "ovx",
       false, {}, nullptr},
      {"no-element", "<Vexil><Item width=\"5\"/></Vexil>", E_FAIL, 0, 0, 0, 0, 0, 0, 0, "ovx", false, {}, nullptr},
      {"not-xml", "this is no answer", E_FAIL, 0, 0, 0, 0, 0, 0, 0, "ovx", false, {}, nullptr},
  };
  for (const Case& c : cases) {
    const std::string img = std::string(c.name) + ".ovx";
    serve(cat, img, "info-0.xml", c.xml);
    CVComRef<ICVStreamingDataSource> s = newSource();
    EXPECT_EQ(s->Init(cvcs("/brenta/v/getimage?cat=" + cat + "&item=" + img).c_str(), nullptr), c.init)
        << c.name;
    EXPECT_TRUE(tempFiles().empty()) << c.name << ": the info answer stayed on disk";
    auto type = part<ICVContentType>(s.get(), IID_ICVContentType);
    EXPECT_STREQ(type->GetExtension(), c.extension) << c.name;
    if (FAILED(c.init)) continue;
    CVvRasterProps p;
    ASSERT_EQ(s->GetInfo(&p, 0), S_OK) << c.name;
    EXPECT_EQ(p.size, 48u) << c.name;
    EXPECT_EQ(p.caps, 0x23u) << c.name;
    EXPECT_EQ(p.width, c.width) << c.name;
    EXPECT_EQ(p.height, c.height) << c.name;
    EXPECT_EQ(p.colorSpace, c.colorSpace) << c.name;
    EXPECT_EQ(p.samples, c.samples) << c.name;
    EXPECT_EQ(p.bitsPerSample, c.bits) << c.name;
    EXPECT_EQ(p.minMag, c.minMag) << c.name;
    EXPECT_EQ(p.maxMag, c.maxMag) << c.name;
    auto geo = part<ICVGeoSpatialInfo>(s.get(), IID_ICVGeoSpatialInfo);
    CVvSpatialDomain d = {1, 1, 1, 1};
    CVComRef<ICVGeoSpatialReference> ref;
    if (c.domain) {
      ASSERT_EQ(geo->GetSpatialDomain(&d), S_OK) << c.name;
      EXPECT_EQ(d.upperLeftX, c.expected.upperLeftX) << c.name;
      EXPECT_EQ(d.upperLeftY, c.expected.upperLeftY) << c.name;
      EXPECT_EQ(d.resolutionX, c.expected.resolutionX) << c.name;
      EXPECT_EQ(d.resolutionY, c.expected.resolutionY) << c.name;
    } else {
      EXPECT_EQ(geo->GetSpatialDomain(&d), E_FAIL) << c.name;
    }
    if (c.srs) {
      ASSERT_EQ(geo->GetSpatialReference(ref.out()), S_OK) << c.name;
      EXPECT_STREQ(ref->GetSRS(), c.srs) << c.name;
    } else {
      EXPECT_EQ(geo->GetSpatialReference(ref.out()), E_FAIL) << c.name;
      EXPECT_FALSE(ref) << c.name;
    }
  }
}

// Pages: only pages below the count are asked for, each once; the count
// follows the answers.
TEST_F(Brenta, PagesAndTheirCache) {
  const std::string cat = uniqueName();
  serve(cat, "p.ovx", "info-0.xml", "<Image width=\"10\" height=\"10\"/>");
  CVComRef<ICVStreamingDataSource> s = initialised(cvcs("/brenta/v/getimage?cat=" + cat + "&item=p.ovx"));
  const std::string request = "GET /brenta/v/browse?cat=" + cat + "&img=p.ovx&page=";
  CVvRasterProps p;
  int32_t count = 0;
  ASSERT_EQ(s->GetPageCount(&count), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(s->GetInfo(&p, 1), E_INVALIDARG);
  EXPECT_EQ(s->GetInfo(&p, -1), E_INVALIDARG);
  EXPECT_EQ(s->GetInfo(nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(s->GetPageCount(nullptr), E_INVALIDARG);
  EXPECT_EQ(peer().requestLines(request).size(), 1u);

  // A later answer of page 0 is not fetched (cached), so the count comes
  // with another page: a new source over an answer saying three pages.
  serve(cat, "q.ovx", "info-0.xml", "<Image width=\"10\" height=\"10\" numpages=\"3\"/>");
  serve(cat, "q.ovx", "info-2.xml", "<Document width=\"30\" height=\"40\" numpages=\"3\"/>");
  s = initialised(cvcs("/brenta/v/getimage?cat=" + cat + "&item=q.ovx"));
  ASSERT_EQ(s->GetPageCount(&count), S_OK);
  EXPECT_EQ(count, 3);
  const std::string q = "GET /brenta/v/browse?cat=" + cat + "&img=q.ovx&page=";
  ASSERT_EQ(s->GetInfo(&p, 2), S_OK);
  EXPECT_EQ(p.width, 30u);
  ASSERT_EQ(s->GetInfo(&p, 2), S_OK);
  ASSERT_EQ(s->GetInfo(&p, 0), S_OK);
  EXPECT_EQ(p.width, 10u);
  EXPECT_EQ(peer().requestLines(q).size(), 2u);
  EXPECT_EQ(peer().requestLines(q + "2 ").size(), 1u);
  EXPECT_EQ(s->GetInfo(&p, 1), HR_HTTP_STATUS);  // the server has no page 1
  EXPECT_EQ(s->GetInfo(&p, 3), E_INVALIDARG);
  EXPECT_TRUE(tempFiles().empty());
}

// Scenes: the centre, level and size of the request, the transport format,
// and the same text under a comma-decimal process locale.
TEST_F(Brenta, SceneRequests) {
  const std::string cat = uniqueName();
  serve(cat, "s.ovx", "info-0.xml", kInfo1000x600);
  serve(cat, "s.ovx", "scene.bin", "scene bytes");
  CVComRef<ICVStreamingDataSource> s = initialised(cvcs("/brenta/v/getimage?cat=" + cat + "&item=s.ovx"));
  auto format = part<ICVTransportFormat>(s.get(), IID_ICVTransportFormat);
  EXPECT_STREQ(format->GetTransportFormat(), "jpeg");
  const std::string head = "GET /brenta/v/getimage?cat=" + cat + "&img=s.ovx&cp=";
  struct Case {
    double x, y, w, h;
    int32_t level;
    const char* format;  // set before, null: back to the default
    std::string expected;
  } cases[] = {
      {0, 0, 1, 1, 2, nullptr, "0.500000,0.500000&lev=2&wid=250&hei=150&oif=jpeg"},
      {0.25, 0.5, 0.5, 0.25, 1, "png", "0.500000,0.625000&lev=1&wid=250&hei=75&oif=png"},
      {0.1, 0.2, 0.3, 0.3, 0, "tif", "0.250000,0.350000&lev=0&wid=300&hei=180&oif=tif"},
      {0, 0, 0.125, 0.125, -1, "jpeg", "0.062500,0.062500&lev=-1&wid=250&hei=150&oif=jpeg"},
      {0.5, 0.5, 1.0 / 256, 1.0 / 256, 0, nullptr, "0.501953,0.501953&lev=0&wid=4&hei=2&oif=jpeg"},
  };
  auto check = [&](const char* locale) {
    for (const Case& c : cases) {
      EXPECT_EQ(format->SetTransportFormat(c.format), S_OK);
      const size_t marker = peer().requestLines(head).size();
      CVComRef<ICVMemoryObject> path;
      ASSERT_EQ(s->DownloadScene(c.x, c.y, c.w, c.h, c.level, path.out()), S_OK) << c.expected;
      EXPECT_EQ(linesSince(head, marker), std::vector<std::string>{head + c.expected + " HTTP/1.1"}) << locale;
      EXPECT_EQ(takeFile(path.get()), "scene bytes");
    }
  };
  check("C");
  CommaDecimalLocale comma;
  if (comma.active()) check("comma-decimal");
  comma.restore();
  EXPECT_EQ(format->SetTransportFormat(nullptr), S_OK);
  EXPECT_STREQ(format->GetTransportFormat(), "jpeg");
  EXPECT_TRUE(tempFiles().empty());
}

// A scene rendered by the server from a raster arrives as the server sent
// it: the JPEG of the requested size, byte for byte the server's copy. This
// is what the Pintle decoder reads.
TEST_F(Brenta, RenderedScenesArriveAsSent) {
  const std::string cat = uniqueName();
  const std::string d = imageDir(cat, "l7.ovx");
  ASSERT_TRUE(cvtest::run("gdal_translate -q -b 1 -b 2 -b 3 '" + std::string(CV_SOURCE_DIR) +
                          "/samples/L7_ETMs.tif' '" + d + "/source.tif'"));
  // 349 x 352 pixels, two levels.
  writeFile(d + "/info-0.xml", "<Image width=\"349\" height=\"352\" numlevels=\"2\" colorspace=\"rgb\"/>");
  CVComRef<ICVStreamingDataSource> s = initialised(cvcs("/brenta/v/getimage?cat=" + cat + "&item=l7.ovx"));
  CVComRef<ICVMemoryObject> path;
  ASSERT_EQ(s->DownloadScene(0.25, 0.25, 0.5, 0.5, 1, path.out()), S_OK);
  const std::string file = text(path.get());
  EXPECT_EQ(cvtest::capture("gdalinfo '" + file + "' | grep -E '^(Driver|Size is)'"),
            "Driver: JPEG/JPEG JFIF\nSize is 87, 88\n");
  const std::string bytes = takeFile(path.get());
  EXPECT_EQ(bytes, readWholeFile(d + "/served/scene-1.jpg"));
}

// Documents, transactions and the content: the request texts and the bytes
// that came back; transaction bytes of any value arrive intact.
TEST_F(Brenta, DocumentTransactionAndContent) {
  const std::string cat = uniqueName();
  serve(cat, "d.ovx", "info-0.xml", "<Image width=\"1\" height=\"1\"/>");
  serve(cat, "d.ovx", "doc-3.bin", "page three");
  serve(cat, "d.ovx", "content", "the whole resource");
  CVComRef<ICVStreamingDataSource> s =
      initialised(cvcs("/brenta/v/getimage?cat=" + cat + "&item=d.ovx&bg=00ff00"));
  size_t marker = peer().requestLines("cat=" + cat + "&").size();

  CVComRef<ICVMemoryObject> path;
  ASSERT_EQ(s->GetDocument(3, path.out()), S_OK);
  EXPECT_EQ(takeFile(path.get()), "page three");
  ASSERT_EQ(s->DownloadContent(path.out()), S_OK);
  EXPECT_EQ(takeFile(path.get()), "the whole resource");
  const std::string bytes("\0a&oif=x#?%\xff\n +", 15);
  ASSERT_EQ(s->SendTransaction(bytes.data(), (int32_t)bytes.size(), path.out()), S_OK);
  EXPECT_EQ(takeFile(path.get()), bytes);
  ASSERT_EQ(s->SendTransaction(nullptr, 0, path.out()), S_OK);
  EXPECT_EQ(takeFile(path.get()), "");
  EXPECT_EQ(linesSince("cat=" + cat + "&", marker),
            (std::vector<std::string>{
                "GET /brenta/v/getdoc?cat=" + cat + "&bg=00ff00&page=3&oif=pagix&doc=d.ovx HTTP/1.1",
                "GET /brenta/v/getimage?cat=" + cat + "&img=d.ovx&bg=00ff00 HTTP/1.1",
                "GET /brenta/v/getimage?cat=" + cat +
                    "&img=d.ovx&bg=00ff00&txn=%00a%26oif%3Dx%23%3F%25%FF%0A%20%2B&oif=pintle HTTP/1.1",
                "GET /brenta/v/getimage?cat=" + cat + "&img=d.ovx&bg=00ff00&txn=&oif=pintle HTTP/1.1",
            }));
  EXPECT_EQ(s->SendTransaction(nullptr, 4, path.out()), E_INVALIDARG);
  EXPECT_EQ(s->ReservedOperation(nullptr, nullptr), E_FAIL);
  EXPECT_TRUE(tempFiles().empty());
}

// Error statuses and failed transfers are failures of the download, with
// nothing handed out and no file left; the null out pointers are refused.
TEST_F(Brenta, FailuresLeaveNothing) {
  const std::string cat = uniqueName();
  serve(cat, "f.ovx", "info-0.xml", "<Image width=\"100\" height=\"100\" numlevels=\"2\"/>");
  CVComRef<ICVStreamingDataSource> s = initialised(cvcs("/brenta/v/getimage?cat=" + cat + "&item=f.ovx"));
  // No scene, no document page 9, no content: 404 pages, which are dropped.
  CVComRef<ICVMemoryObject> path;
  EXPECT_EQ(s->DownloadScene(0, 0, 1, 1, 0, path.out()), HR_HTTP_STATUS);
  EXPECT_FALSE(path);
  EXPECT_EQ(s->GetDocument(9, path.out()), HR_HTTP_STATUS);
  EXPECT_EQ(s->DownloadContent(path.out()), HR_HTTP_STATUS);
  EXPECT_FALSE(path);
  EXPECT_TRUE(tempFiles().empty());
  EXPECT_EQ(s->DownloadScene(0, 0, 1, 1, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(s->DownloadContent(nullptr), E_INVALIDARG);

  // The server answers 503 with an error page for everything of the image.
  serve(cat, "f.ovx", "status", "503");
  EXPECT_EQ(s->DownloadScene(0, 0, 1, 1, 0, path.out()), HR_HTTP_STATUS);
  initialised(cvcs("/brenta/v/getimage?cat=" + cat + "&item=f.ovx"), HR_HTTP_STATUS);
  EXPECT_TRUE(tempFiles().empty());

  // No server at all.
  initialised("cvcs://nohost.invalid/brenta/v/getimage?cat=c&item=f.ovx", (HRESULT)0x80650006u);
  CVComRef<ICVStreamingDataSource> fresh = newSource();
  EXPECT_EQ(fresh->Init(nullptr, nullptr), E_INVALIDARG);
  EXPECT_TRUE(tempFiles().empty());
}

// The log: the calls' texts at their levels, never a password.
TEST_F(Brenta, LogTexts) {
  const std::string cat = uniqueName();
  serve(cat, "l.ovx", "info-0.xml", "<Image width=\"4\" height=\"4\" numlevels=\"1\"/>");
  const std::string url = "cvcs://viewer:S3cret@" + peer().host() + "/brenta/v/getimage?cat=" + cat +
                          "&item=l.ovx&pwd=S3cret";
  CVComRef<ICVStreamingDataSource> s = initialised(url);
  auto loggable = part<ICVLoggable2>(s.get(), IID_ICVLoggable2);
  EXPECT_EQ(loggable->GetLogWriter(), log.writer());
  CVvRasterProps p;
  EXPECT_EQ(s->GetInfo(&p, 0), S_OK);
  EXPECT_EQ(s->GetInfo(&p, 5), E_INVALIDARG);
  CVComRef<ICVMemoryObject> path;
  EXPECT_EQ(s->DownloadScene(0, 0, 1, 1, 0, path.out()), HR_HTTP_STATUS);
  std::vector<std::string> lines;
  for (const CVTestLogWriter::Call& c : log.calls()) {
    EXPECT_EQ(c.text.find("S3cret"), std::string::npos) << c.text;
    if (c.accepted) lines.push_back(std::to_string(c.level) + " " + c.text);
  }
  const std::string shown = "cvcs://viewer@" + peer().host() + "/brenta/v/getimage?cat=" + cat +
                            "&item=l.ovx&pwd=";
  const std::string request = "http://viewer@" + peer().host() + "/brenta/v/getimage?cat=" + cat +
                              "&img=l.ovx&cp=0.500000,0.500000&lev=0&wid=4&hei=4&oif=jpeg";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "7 CVvBrentaDataSource::Init(" + shown + ")",
                       "7 CVvBrentaDataSource::GetInfo() found raster props from cache",
                       "3 invalid page num ((page>=0 && page<m_numPages))",
                       "7 CVvBrentaDataSource::GetInfo() found raster props from cache",
                       "7 CVvBrentaDataSource::getContentToFile(" + request + ")",
                       "3 [80650016] getting " + request + " from connection mgr",
                   }));
  CVComRef<ICVLoggable> plain;
  EXPECT_EQ(s->QueryInterface(IID_ICVLoggable, plain.outVoid()), E_NOINTERFACE);
}

// Several threads at once on one source: pages fetched and cached, scenes
// downloaded, the extension and transport format read and changed.
TEST_F(Brenta, ThreadsShareOneSource) {
  const std::string cat = uniqueName();
  constexpr int kPages = 8;
  serve(cat, "t.ovx", "info-0.xml", "<Image width=\"64\" height=\"64\" numlevels=\"3\" numpages=\"8\"/>");
  for (int k = 1; k < kPages; ++k)
    serve(cat, "t.ovx", "info-" + std::to_string(k) + ".xml",
          "<Document width=\"" + std::to_string(100 + k) + "\" height=\"9\" numpages=\"8\" type=\"t" +
              std::to_string(k) + "\"/>");
  serve(cat, "t.ovx", "scene.bin", "s");
  CVComRef<ICVStreamingDataSource> s = initialised(cvcs("/brenta/v/getimage?cat=" + cat + "&item=t.ovx"));
  auto type = part<ICVContentType>(s.get(), IID_ICVContentType);
  auto format = part<ICVTransportFormat>(s.get(), IID_ICVTransportFormat);
  // The test's log writer keeps its lines for one thread only.
  EXPECT_EQ(part<ICVLoggable2>(s.get(), IID_ICVLoggable2)->SetLogWriter(nullptr), S_OK);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // A host thread: memory objects are made by class id.
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int round = 0; round < 3; ++round)
        for (int k = 0; k < kPages; ++k) {
          const int page = (k + t) % kPages;
          CVvRasterProps p;
          if (s->GetInfo(&p, page) != S_OK || p.width != (page == 0 ? 64u : 100u + page)) ++failures;
          if (type->GetExtension() == nullptr || type->GetMimeType() == nullptr) ++failures;
          format->SetTransportFormat(t % 2 ? "png" : "jpeg");
          if (std::string(format->GetTransportFormat()).empty()) ++failures;
          if (k % 4 == 0) {
            CVComRef<ICVMemoryObject> path;
            if (s->DownloadScene(0, 0, 1, 1, 1, path.out()) != S_OK || takeFile(path.get()) != "s") ++failures;
          }
        }
      CoUninitialize();
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Each page was asked for by at most the threads that raced for it.
  for (int k = 1; k < kPages; ++k) {
    const size_t n = peer().requestLines("cat=" + cat + "&img=t.ovx&page=" + std::to_string(k) + " ").size();
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, 4u);
  }
  EXPECT_TRUE(tempFiles().empty());
}

// Through the engine: an image-server URL finds this source, which names
// "ptl", so the decoder registered for ptl gets it; the content source's
// URL is the base request.
TEST_F(Brenta, EngineHandsTheSourceToThePtlDecoder) {
  set("CVFAKE_EXT_A", "ptl");
  ASSERT_TRUE(registerFakes("A"));
  const std::string cat = uniqueName();
  serve(cat, "e.ovx", "info-0.xml", "<Image width=\"64\" height=\"48\"/>");
  CVComRef<ICVContentImp> content;
  ASSERT_EQ(engine->CreateContentSource(cvcs("/brenta/v/getimage?cat=" + cat + "&item=e.ovx").c_str(),
                                        nullptr, content.out()),
            S_OK);
  const std::string base = "http://" + peer().host() + "/brenta/v/getimage?cat=" + cat + "&img=e.ovx";
  EXPECT_EQ(journal.count("A1 SetDataSource " + base), 1);
  CVComRef<ICVContentSource> named;
  ASSERT_EQ(content->QueryInterface(IID_ICVContentSource, named.outVoid()), S_OK);
  EXPECT_EQ(std::string(named->GetURL()), base);
  bool pattern = false;
  EXPECT_EQ(decodeScene(content.get(), 0, 0, 16, 16, &pattern), S_OK);
  EXPECT_TRUE(pattern);
}
