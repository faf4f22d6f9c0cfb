// Reference-list files through the engine: a .zel file on disk leads the
// engine to the reference-list content, which opens the image its first
// line names (here through the made-up data source and decoder) and decodes
// it; and the reference-list proxy.
#include <cstring>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "renderengine/sources/CVvSimpleFileDataSource.h"
#include "renderengine/zel/ZELContentImp.h"
#include "support/CVTestDoubles.h"

using namespace Corvane;
using namespace Corvane::testing;
using namespace Corvane::testing::fakes;

namespace {

class Zel : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_TRUE(registerModules("A,S"));
    engine.reset(newEngine());
    ASSERT_TRUE(engine);
  }
  void TearDown() override {
    engine.reset();
    EngineTest::TearDown();
  }
  std::string url(const std::string& name) const { return "file://" + dir.file(name); }
  HRESULT open(const std::string& name, CVComRef<ICVContentImp>& content) {
    return engine->CreateContentSource(url(name).c_str(), nullptr, content.out());
  }
  void setKeychain() {
    CVComRef<ICVKeychain> k;
    ASSERT_EQ(create(CLSID_CVFakeKeychain, IID_ICVKeychain, k.out()), S_OK);
    CVComRef<ICVLockable> lockable;
    ASSERT_EQ(engine->QueryInterface(IID_ICVLockable, lockable.outVoid()), S_OK);
    lockable->SetKeychain(k.get());
  }
  void setLog(CVTestLogWriter* log) {
    CVComRef<ICVLoggable2> loggable;
    ASSERT_EQ(engine->QueryInterface(IID_ICVLoggable2, loggable.outVoid()), S_OK);
    loggable->SetLogWriter(log ? log->writer() : nullptr);
  }
  // The reference-list content below the content source.
  static CVComRef<ICVContentImp> listOf(ICVContentImp* content) {
    CVComRef<ICVContentImp> list;
    content->GetContainedImp(list.out());
    return list;
  }

  CVComRef<ICVRenderingEngine> engine;
};

}  // namespace

TEST_F(Zel, EveryLineEndGivesTheSameUrl) {
  const char* files[] = {
      "fake://host/img.fka\r\n", "fake://host/img.fka\n", "fake://host/img.fka", "fake://host/img.fka\r",
      "fake://host/img.fka\r\nfake://other/second.fka\r\n", "fake://host/img.fka\rX",
  };
  for (const char* text : files) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    ASSERT_TRUE(dir.write("x.zel", text));
    journal.clear();
    CVComRef<ICVContentImp> content;
    ASSERT_EQ(open("x.zel", content), S_OK);
    EXPECT_EQ(journal.linesOf("S")[1].substr(journal.linesOf("S")[1].find(' ')),
              " SourceInit fake://host/img.fka 0x00000000");
    bool pattern = false;
    EXPECT_EQ(decodeScene(content.get(), 5, 6, 40, 30, &pattern), S_OK);
    EXPECT_TRUE(pattern);
    CVComRef<ICVContentSource> source;
    ASSERT_EQ(content->QueryInterface(IID_ICVContentSource, source.outVoid()), S_OK);
    EXPECT_STREQ(source->GetURL(), url("x.zel").c_str());
  }
}

TEST_F(Zel, LengthOfTheFirstLine) {
  const std::string head = "fake://host/", tail = ".fka";
  const struct {
    size_t length;  // of the URL
    const char* end;
    HRESULT result;
  } cases[] = {
      {2046, "\n", S_OK}, {2046, "", S_OK}, {2047, "\n", E_FAIL}, {2047, "", E_FAIL}, {5000, "\n", E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string line = head + std::string(c.length - head.size() - tail.size(), 'p') + tail;
    ASSERT_TRUE(dir.write("long.zel", line + c.end));
    journal.clear();
    CVComRef<ICVContentImp> content;
    EXPECT_EQ(open("long.zel", content), c.result);
    EXPECT_EQ(journal.count("S"), c.result == S_OK ? 3 : 0);  // created, initialised, given the keychain
  }
  // An empty list names the empty path: the file data source finds nothing.
  ASSERT_TRUE(dir.write("empty.zel", ""));
  CVComRef<ICVContentImp> content;
  EXPECT_EQ(open("empty.zel", content), CVV_E_FILE_NOT_READABLE);
}

// Lists may name lists; one that names itself, or a cycle, ends with a
// clear failure at a small depth.
TEST_F(Zel, NestedListsAndCycles) {
  CVTestLogWriter* log = new CVTestLogWriter(CV_LOG_ERROR);
  setLog(log);
  // A chain of n lists ending at the image: z1 names z2, ..., zn the image.
  auto chain = [&](int n) {
    for (int i = 1; i <= n; ++i)
      ASSERT_TRUE(dir.write("z" + std::to_string(i) + ".zel",
                            i < n ? url("z" + std::to_string(i + 1) + ".zel") : "fake://host/img.fka"));
  };
  const struct {
    int lists;
    HRESULT result;
  } chains[] = {{1, S_OK}, {3, S_OK}, {CVV_MAX_REFERENCE_NESTING, S_OK}, {CVV_MAX_REFERENCE_NESTING + 1,
                                                                           CVV_E_REFERENCE_NESTING}};
  for (const auto& c : chains) {
    SCOPED_TRACE(c.lists);
    chain(c.lists);
    CVComRef<ICVContentImp> content;
    EXPECT_EQ(open("z1.zel", content), c.result);
    if (c.result == S_OK) {
      bool pattern = false;
      EXPECT_EQ(decodeScene(content.get(), 0, 0, 64, 48, &pattern), S_OK);
      EXPECT_TRUE(pattern);
    }
  }
  ASSERT_TRUE(dir.write("self.zel", url("self.zel") + "\r\n"));
  ASSERT_TRUE(dir.write("a.zel", url("b.zel")));
  ASSERT_TRUE(dir.write("b.zel", url("a.zel")));
  for (const char* name : {"self.zel", "a.zel"}) {
    SCOPED_TRACE(name);
    log->clear();
    CVComRef<ICVContentImp> content;
    EXPECT_EQ(open(name, content), CVV_E_REFERENCE_NESTING);
    EXPECT_FALSE(content);
    bool said = false;
    for (const std::string& line : log->accepted())
      if (line.rfind("reference lists nested deeper than 8 at file://", 0) == 0) said = true;
    EXPECT_TRUE(said);
  }
  setLog(nullptr);
  log->Release();
}

TEST_F(Zel, InitOnceKeychainAndPasswords) {
  setKeychain();
  behave('A', "deny-first-init");
  ASSERT_TRUE(dir.write("x.zel", "fake://host/img.fka\n"));
  CVComRef<ICVContentImp> content;
  ASSERT_EQ(open("x.zel", content), S_OK);
  // The keychain reached the image's decoder, which was retried once.
  EXPECT_EQ(journal.linesOf("A1"), (std::vector<std::string>{
                                       "A1 created", "A1 SetRenderingEngine set", "A1 SetDataSource fake://host/img.fka",
                                       "A1 SetKeychain set", "A1 Init 0x80070005", "A1 SetPassword fake-secret",
                                       "A1 Init 0x00000000"}));
  // A second Init does not read the list again (it is gone) and does not
  // reach the decoder.
  ASSERT_EQ(::unlink(dir.file("x.zel").c_str()), 0);
  EXPECT_EQ(content->Init(), S_OK);
  EXPECT_EQ(journal.count("A1 Init"), 2);

  // Passwords go to the image's decoder, and its answer comes back.
  CVComRef<ICVContentImp> list = listOf(content.get());
  CVComRef<ICVLockable> lockable;
  ASSERT_EQ(list->QueryInterface(IID_ICVLockable, lockable.outVoid()), S_OK);
  EXPECT_EQ(lockable->SetPassword("again"), S_OK);
  EXPECT_EQ(journal.count("A1 SetPassword again"), 1);
  behave('A', "fail-set-password");
  EXPECT_EQ(lockable->SetPassword("refused"), E_FAIL);
  EXPECT_EQ(lockable->SetKeychain(nullptr), S_OK);
  EXPECT_EQ(journal.count("A1 SetKeychain null"), 1);
}

TEST_F(Zel, ListMadeByClassIdTakesAKeychainBeforeInit) {
  ASSERT_TRUE(dir.write("x.zel", "fake://host/img.fka"));
  CVComRef<ICVContentImp> list;
  ASSERT_EQ(create(CLSID_CVZelContentImp, IID_ICVContentImp, list.out()), S_OK);
  EXPECT_EQ(list->Init(), E_FAIL);  // no data source
  CVComRef<ICVLockable> lockable;
  ASSERT_EQ(list->QueryInterface(IID_ICVLockable, lockable.outVoid()), S_OK);
  EXPECT_EQ(lockable->SetPassword("nothing yet"), S_OK);
  CVComRef<ICVKeychain> k;
  ASSERT_EQ(create(CLSID_CVFakeKeychain, IID_ICVKeychain, k.out()), S_OK);
  EXPECT_EQ(lockable->SetKeychain(k.get()), S_OK);
  CVComRef<ICVDataSourceBase> source;
  ASSERT_EQ(engine->CreateDataSource(url("x.zel").c_str(), nullptr, source.out()), S_OK);
  ASSERT_EQ(list->SetDataSource(source.get()), S_OK);
  behave('A', "password=fake-secret");
  ASSERT_EQ(list->Init(), S_OK);
  EXPECT_EQ(journal.count("A1 SetPassword fake-secret"), 1);
  EXPECT_EQ(journal.count("A1 Init"), 2);
  EXPECT_EQ(journal.count("A1 SetRenderingEngine"), 0);  // this list was given no engine
  CVComRef<ICVDataSourceBase> own;
  ASSERT_EQ(list->GetDataSource(own.out()), S_OK);
  EXPECT_EQ(identity(own.get()), identity(source.get()));
}

TEST_F(Zel, SideFileNextToTheList) {
  ASSERT_TRUE(dir.write("x.zel", "fake://host/img.fka\n"));
  const struct {
    const char* behaviour;
    bool tmd;
    HRESULT result;
    bool handed;
  } cases[] = {
      {"side-file", true, S_OK, true},
      {"side-file", false, S_OK, false},
      {"", true, S_OK, false},  // the decoder takes no side file
      {"side-file,fail-side-file", true, E_FAIL, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.behaviour) + (c.tmd ? " with tmd" : " without tmd"));
    behave('A', c.behaviour);
    ::unlink(dir.file("x.tmd").c_str());
    if (c.tmd) {
      ASSERT_TRUE(dir.write("x.tmd", "side"));
    }
    journal.clear();
    CVComRef<ICVContentImp> content;
    EXPECT_EQ(open("x.zel", content), c.result);
    const auto handed = journal.linesOf("A");
    int at = -1, init = -1;
    for (size_t i = 0; i < handed.size(); ++i) {
      if (handed[i].find(" SetSideFile " + dir.file("x.tmd")) != std::string::npos) at = (int)i;
      if (handed[i].find(" Init ") != std::string::npos && init < 0) init = (int)i;
    }
    EXPECT_EQ(at >= 0, c.handed);
    if (c.handed && c.result == S_OK) {
      EXPECT_LT(at, init) << "before the decoder's Init";
    }
  }
}

TEST_F(Zel, ContentProxyOfTheList) {
  ASSERT_TRUE(dir.write("x.zel", "fake://host/img.fka\r\n"));
  CVComRef<ICVRasterProxy> proxy;
  ASSERT_EQ(create(CLSID_CVZelContentProxy, IID_ICVRasterProxy, proxy.out()), S_OK);
  EXPECT_EQ(proxy->GetMimeType(), nullptr);
  EXPECT_EQ(proxy->GetExtension(), nullptr);
  CVComRef<ICVContentImp> imp;
  EXPECT_EQ(proxy->CreateContentImp(0, imp.out()), E_FAIL);  // no data source
  EXPECT_EQ(proxy->Init(), E_FAIL);

  CVComRef<ICVDataSourceBase> source;
  ASSERT_EQ(engine->CreateDataSource(url("x.zel").c_str(), nullptr, source.out()), S_OK);
  ASSERT_EQ(proxy->SetDataSource(source.get()), S_OK);
  ASSERT_EQ(proxy->Init(), S_OK);
  EXPECT_STREQ(proxy->GetMimeType(), "image/x-zel-image");
  EXPECT_STREQ(proxy->GetExtension(), "zel");
  EXPECT_STREQ(proxy->GetURL(), url("x.zel").c_str());
  EXPECT_EQ(proxy->GetProxyValue(), 1);
  EXPECT_EQ(proxy->GetContentKind(), 3);

  const struct {
    int flag, index;
    bool indexed;
    HRESULT result;
  } streams[] = {{0, 0, false, S_OK}, {0, 1, true, S_OK}, {1, 1, true, E_INVALIDARG}, {0, 2, true, E_INVALIDARG}};
  for (const auto& c : streams) {
    CVComRef<ICVStream> stream;
    HRESULT hr = c.indexed ? proxy->GetByteStream(c.flag, c.index, stream.out()) : proxy->GetByteStream(stream.out());
    EXPECT_EQ(hr, c.result);
    if (hr != S_OK) continue;
    CVIOStreamInf* io = streamOf(stream.get());
    ASSERT_EQ(io->open(), CV_OK);
    char bytes[64] = {};
    EXPECT_EQ(io->read(reinterpret_cast<uint8_t*>(bytes), sizeof bytes), 21u);
    EXPECT_STREQ(bytes, "fake://host/img.fka\r\n");
  }

  EXPECT_EQ(proxy->CreateContentImp(1, imp.out()), E_INVALIDARG);  // no aggregation
  ASSERT_EQ(proxy->CreateContentImp(0, imp.out()), S_OK);
  bool pattern = false;
  EXPECT_EQ(decodeScene(imp.get(), 1, 2, 10, 10, &pattern), S_OK);
  EXPECT_TRUE(pattern);

  // The engine finds this proxy by the extension "zel".
  CVComRef<ICVContentProxy> found;
  ASSERT_EQ(engine->CreateContentProxyFromURL(url("x.zel").c_str(), nullptr, found.out()), S_OK);
  EXPECT_STREQ(found->GetMimeType(), "image/x-zel-image");
}
