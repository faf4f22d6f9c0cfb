// The HTTP data source of the engine component, created by class id and
// through the engine, against the loopback peer: the extension and MIME type
// it names, the URL it keeps, downloads into temporary files of their own
// that go away with their streams, and failures (error statuses included)
// that never become content.
#include <string>
#include <vector>

#include "remote_fixture.h"
#include "support/httppeer/NetTestHelpers.h"

using namespace Corvane;
using namespace Corvane::testing;
using cvtest::closedPort;
using cvtest::randomBytes;
using cvtest::uniqueName;

namespace {

class HttpSource : public RemoteSourceTest {
 protected:
  // An initialised HTTP source for url, by class id.
  CVComRef<ICVDataSourceBase> source(const std::string& url, std::string* extension = nullptr) {
    CVComRef<ICVDataSourceBase> s;
    EXPECT_EQ(create(CLSID_CVHttpDataSource, IID_ICVDataSourceBase, s.out()), S_OK);
    if (!s) return s;
    CVComRef<ICVMemoryObject> ext;
    EXPECT_EQ(s->Init(url.c_str(), ext.out()), S_OK) << url;
    if (extension) *extension = text(ext.get());
    return s;
  }
  static HRESULT byteStream(ICVDataSourceBase* s, CVComRef<ICVStream>& out) {
    CVComRef<ICVDataAccessorByte> bytes;
    HRESULT hr = s->QueryInterface(IID_ICVDataAccessorByte, bytes.outVoid());
    if (FAILED(hr)) return hr;
    return bytes->GetByteStream(out.out());
  }
};

}  // namespace

// The extension is the URL's text after its last '.', wherever it stands;
// Init asks nothing of the server.
TEST_F(HttpSource, ExtensionAndMimeTypeFromTheUrlText) {
  struct Case {
    const char* url;
    const char* extension;
    const char* mime;
  } cases[] = {
      {"http://127.0.0.1:1/img/image.jp2", "jp2", "image/jp2"},
      {"https://h.example/a/b/scene.tif", "tif", "image/tiff"},
      {"ftp://h.example/pub/x.ovx", "ovx", "image/orvix"},
      {"http://h.example/get?name=photo.jpg", "jpg", "image/jpeg"},
      {"http://h.example/img/a.jp2?scale=1.5", "5", "application/octet-stream"},
      {"http://localhost/img/noext", "", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    std::string reported;
    CVComRef<ICVDataSourceBase> s = source(c.url, &reported);
    ASSERT_TRUE(s);
    EXPECT_EQ(reported, c.extension) << c.url;
    CVComRef<ICVContentType> type;
    ASSERT_EQ(s->QueryInterface(IID_ICVContentType, type.outVoid()), S_OK);
    EXPECT_STREQ(type->GetExtension(), c.extension) << c.url;
    EXPECT_STREQ(type->GetMimeType(), c.mime) << c.url;
  }
  // Nothing went to the peer (one of the URLs names it).
  EXPECT_TRUE(peer().requestLines("/img/image.jp2").empty());
}

// GetURL answers the text exactly as given; the source answers only its
// three interfaces.
TEST_F(HttpSource, UrlAsGivenAndInterfaces) {
  const std::string url = "HTTP://User@Host.Example:8080/A%20b/../c.jp2?x=1&&y";
  CVComRef<ICVDataSourceBase> s = source(url);
  ASSERT_TRUE(s);
  CVComRef<ICVMemoryObject> got;
  ASSERT_EQ(s->GetURL(got.out()), S_OK);
  EXPECT_EQ(text(got.get()), url);
  EXPECT_EQ(got->GetDataSize(), url.size() + 1);
  EXPECT_EQ(s->GetURL(nullptr), E_INVALIDARG);
  EXPECT_EQ(s->Init(nullptr, nullptr), E_INVALIDARG);
  for (REFIID iid : {IID_ICVLoggable2, IID_ICVLoggable, IID_ICVStreamingDataSource, IID_ICVDataSourceInfo,
                     IID_ICVSimpleDataSource}) {
    CVComRef<IUnknown> none;
    EXPECT_EQ(s->QueryInterface(iid, none.outVoid()), E_NOINTERFACE);
  }
}

// Each stream reads a download of its own: the second download does not
// touch what the first stream reads, the server is asked each time, and the
// files go with their streams.
TEST_F(HttpSource, EachStreamHasItsOwnDownload) {
  const std::string folder = uniqueName();
  const std::string first = randomBytes(300000, 1), second = randomBytes(1000, 2);
  const std::string path = peer().putFile(folder, "image.jp2", first);
  CVComRef<ICVDataSourceBase> s = source(peer().url(path));
  ASSERT_TRUE(s);
  EXPECT_TRUE(tempFiles().empty());

  CVComRef<ICVStream> a;
  ASSERT_EQ(byteStream(s.get(), a), S_OK);
  ASSERT_TRUE(a);
  EXPECT_FALSE(streamOf(a.get())->isOpen());  // the caller opens it
  peer().putFile(folder, "image.jp2", second);
  CVComRef<ICVStream> b;
  ASSERT_EQ(byteStream(s.get(), b), S_OK);
  EXPECT_EQ(tempFiles().size(), 2u);
  EXPECT_EQ(readStream(a.get()), first);
  EXPECT_EQ(readStream(b.get()), second);
  EXPECT_EQ(peer().requestLines("GET " + path + " ").size(), 2u);

  a.reset();
  EXPECT_EQ(tempFiles().size(), 1u);
  b.reset();
  EXPECT_TRUE(tempFiles().empty());
}

// A duplicate keeps the file; the last holder takes it along, also when the
// source is gone first.
TEST_F(HttpSource, DuplicatesKeepTheFileUntilTheLastGoes) {
  const std::string bytes = randomBytes(5000, 3);
  CVComRef<ICVDataSourceBase> s = source(peer().url(peer().putFile(uniqueName(), "d.jp2", bytes)));
  ASSERT_TRUE(s);
  CVComRef<ICVStream> stream;
  ASSERT_EQ(byteStream(s.get(), stream), S_OK);
  std::unique_ptr<CVIOStreamInf> copy(streamOf(stream.get())->duplicate());
  ASSERT_TRUE(copy);
  s.reset();
  stream.reset();
  EXPECT_EQ(tempFiles().size(), 1u);
  EXPECT_EQ(readStream(copy.get()), bytes);
  copy.reset();
  EXPECT_TRUE(tempFiles().empty());
}

// Every failure is E_FAIL, with no stream and no file: error statuses give
// no content.
TEST_F(HttpSource, FailuresGiveNoStreamAndLeaveNoFile) {
  const std::string folder = uniqueName();
  const std::string cases[] = {
      peer().url("/files/" + folder + "/missing.jp2"),
      peer().url("/status/403?f=x.jp2"),
      peer().url("/status/500?f=x.jp2"),
      peer().url("/status/503?f=x.jp2"),
      "http://nohost.invalid/x.jp2",
      "http://127.0.0.1:" + std::to_string(closedPort()) + "/x.jp2",
      peer().httpsUrl("/files/x.jp2"),  // a certificate nobody vouches for
  };
  for (const std::string& url : cases) {
    CVComRef<ICVDataSourceBase> s = source(url);
    ASSERT_TRUE(s);
    CVComRef<ICVStream> stream;
    EXPECT_EQ(byteStream(s.get(), stream), E_FAIL) << url;
    EXPECT_FALSE(stream) << url;
    EXPECT_TRUE(tempFiles().empty()) << url;
  }
  // The 404 was asked for, and answered with its page, which was dropped.
  EXPECT_EQ(peer().requestLines("/files/" + folder + "/missing.jp2").size(), 1u);
}

// Through the engine: the http URL finds this source, the extension it names
// picks the decoder registered for it, and the content decodes.
TEST_F(HttpSource, EngineChoosesTheDecoderByTheNamedExtension) {
  set("CVFAKE_EXT_A", "jp2;jpx");
  ASSERT_TRUE(registerFakes("A"));
  const std::string url = peer().url(peer().putFile(uniqueName(), "image.jp2", "not looked at"));
  CVComRef<ICVContentImp> content;
  ASSERT_EQ(engine->CreateContentSource(url.c_str(), nullptr, content.out()), S_OK);
  bool pattern = false;
  EXPECT_EQ(decodeScene(content.get(), 3, 2, 10, 8, &pattern), S_OK);
  EXPECT_TRUE(pattern);
  EXPECT_EQ(journal.count("A1 SetDataSource " + url), 1);
  CVComRef<ICVContentSource> named;
  ASSERT_EQ(content->QueryInterface(IID_ICVContentSource, named.outVoid()), S_OK);
  EXPECT_EQ(std::string(named->GetURL()), url);
}
