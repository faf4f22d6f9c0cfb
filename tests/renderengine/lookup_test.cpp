// Component lookup: dialects and MIME types, then data sources, decoders and
// content proxies found in the registry's categories (made-up components
// registered by cvregsvr), their order, and the credential retry.
#include <cstring>
#include <string>

#include "engine_fixture.h"
#include "foundation/io/CVTextHelpers.h"
#include "renderengine/lookup/RengUtils.h"
#include "renderengine/url/CVUrl.h"
#include "support/CVTestDoubles.h"

using namespace Corvane;
using namespace Corvane::testing;
using namespace Corvane::testing::fakes;

namespace {

class Lookup : public EngineTest {
 protected:
  // An initialised fake data source for the URL; null when it fails.
  ICVDataSourceBase* source(const std::string& url, std::string* ext = nullptr, ICVKeychain* keychain = nullptr) {
    ICVDataSourceBase* s = nullptr;
    char buffer[RengUtils::EXTENSION_BUFFER_SIZE];
    EXPECT_EQ(RengUtils::GetInitializedDataSource(url.c_str(), keychain, &s, buffer, sizeof buffer, nullptr), S_OK);
    if (ext) *ext = buffer;
    return s;
  }
  ICVKeychain* keychain() {
    ICVKeychain* k = nullptr;
    EXPECT_EQ(create(CLSID_CVFakeKeychain, IID_ICVKeychain, &k), S_OK);
    return k;
  }
  // The letter of the fake class an object belongs to, from its journal:
  // the class whose SetDataSource line came last.
  char lastDecoderGivenASource() const {
    const auto lines = journal.lines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      if (it->find(" SetDataSource ") != std::string::npos) return (*it)[0];
    return '?';
  }
};

}  // namespace

TEST(LookupRules, DialectOfTheLowerCasedUrl) {
  const struct {
    const char* url;
    const char* dialect;
  } cases[] = {
      {"cvcs://host/corvane/vexil/getimage?cat=c1&item=a.ovx", "CVCS 3.0"},
      {"CVCS://HOST/x", "CVCS 3.0"},  // lower-cased before parsing
      {"cvcss://host/x", "CVCS 3.0"},
      {"http://host/corvane/vexil/getimage?cat=c1&item=a.ovx", "CVCS 3.0"},
      {"https://host/any?x=1&CAT=c", "CVCS 3.0"},
      {"http://host/corvane/vexil/getimage?item=a.ovx", ""},  // no cat: the plain HTTP source
      {"http://host/cat/x.jp2", ""},
      {"file:///data/x.sdb", "CVSDX BDB"},
      {"file:///data/x.sdb.old", ""},
      {"/data/x.sdb", ""},  // no scheme
      {"oracle://u@h:1521/t/5.grc?v=1", "CVSDX ORA"},
      {"oracle://u@h:1521/t/5.georaster?v=1", ""},
      {"fake://host/x.sdb", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const CVUrl url(toLowerString(c.url).c_str());
    EXPECT_STREQ(RengUtils::GetDialect(url), c.dialect) << c.url;
  }
}

TEST(LookupRules, MimeTypeByExtensionPrefix) {
  const struct {
    const char* ext;
    const char* type;
  } cases[] = {
      {"ovx", "image/orvix"},      {"JPG", "image/jpeg"},         {"jpeg", "image/jpeg"},
      {"jpeg2", "image/jpeg"},     {"jp2", "image/jp2"},          {"jpx", "image/jpx"},
      {"pgx", "image/vnd.pagix"},  {"tiff", "image/tiff"},        {"tif", "image/tiff"},
      {"bmp", "image/bmp"},        {"gml", "text/gml"},           {"png", "image/png"},
      {"georaster", "image/x-georaster"}, {"zel", "image/x-zel-image"}, {"ntf", "image/x-nitf"},
      {"vexil-catalog-index", "image/x-spatial-indexed"},         {"xyz", "application/octet-stream"},
      {"jp", "application/octet-stream"}, {"", "application/octet-stream"},
      {"ptl", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_STREQ(RengUtils::ExtToMimeType(c.ext), c.type) << c.ext;
  EXPECT_STREQ(RengUtils::ExtToMimeType(nullptr), "application/octet-stream");
}

// An extension matches a whole entry of the registered list: "p" is not in
// "jp2;jpx".
TEST(LookupRules, ExtensionListEntriesMatchWhole) {
  const std::string longList = std::string(300, 'x') + ";jp2";
  const struct {
    const char* list;
    const char* wanted;
    bool found;
  } cases[] = {
      {"jp2;jpx", "jp2", true},   {"jp2;jpx", "jpx", true},  {"jp2;jpx", "jp", false},
      {"jp2;jpx", "p", false},    {"jp2;jpx", "2;j", false}, {"JP2;JPX", "jpx", true},
      {"jp2;jpx", "JP2", true},   {" jp2 ; jpx ", "jpx", true}, {"jp2;;jpx", "", false},
      {"jp2", "jp2;jpx", false},  {"ovx", "ovx", true},      {"", "ovx", false},
      {longList.c_str(), "jp2", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RengUtils::extensionListContains(c.list, c.wanted), c.found) << c.list << " / " << c.wanted;
}

// The extension of a URL comes from its file name only.
TEST(LookupRules, UrlExtensionFromTheFileName) {
  const struct {
    const char* url;
    const char* ext;
  } cases[] = {
      {"http://host.example/img?id=5", ""},
      {"http://host.example", ""},
      {"http://h/a/b.jp2?x=1.5", "jp2"},
      {"http://h.example/a.b/c?f=x.ovx", ""},
      {"file:///data/x.ovx", "ovx"},
      {"/data/set.d/x", ""},
      {"x.tar.gz", "gz"},
      {"image.JP2", "JP2"},
  };
  for (const auto& c : cases) EXPECT_EQ(RengUtils::urlExtension(c.url), c.ext) << c.url;
}

TEST_F(Lookup, DataSourceByProtocolAndDialect) {
  set("CVFAKE_PROTOCOL_T", "cvcs");
  set("CVFAKE_DIALECT_T", "CVCS 3.0");
  ASSERT_TRUE(registerModules("S,T"));
  const struct {
    const char* url;
    char letter;  // '-' for none, 'F' for the engine's file source
  } cases[] = {
      {"fake://host/x.fka", 'S'}, {"FAKE://Host/X.FKA", 'S'}, {"cvcs://host/x?cat=1", 'T'},
      {"CVCS://host/x", 'T'},     {"fake2://host/x", '-'},    {"other://host/x", '-'},
      {"/no/scheme/x.tif", 'F'},  {"file:///x.tif", 'F'},
  };
  for (const auto& c : cases) {
    journal.clear();
    CVComRef<ICVDataSourceBase> found;
    HRESULT hr = RengUtils::GetDataSource(c.url, found.out(), nullptr);
    if (c.letter == '-') {
      EXPECT_EQ(hr, E_FAIL) << c.url;
      EXPECT_FALSE(found) << c.url;
      continue;
    }
    ASSERT_EQ(hr, S_OK) << c.url;
    CVComRef<ICVSimpleDataSource> simple;
    const bool isFileSource = SUCCEEDED(found->QueryInterface(IID_ICVSimpleDataSource, simple.outVoid()));
    EXPECT_EQ(isFileSource, c.letter == 'F') << c.url;
    if (c.letter != 'F') {
      EXPECT_EQ(journal.linesOf(std::string(1, c.letter)).size(), 1u) << "created only";
    }
  }
}

TEST_F(Lookup, DataSourceGetsTheLogWriterAndNoSecondChance) {
  set("CVFAKE_PROTOCOL_T", "fake");  // both serve "fake"; T, registered last, comes first
  ASSERT_TRUE(registerModules("S,T"));
  CVTestLogWriter* log = new CVTestLogWriter(CV_LOG_DEBUG);
  CVComRef<ICVDataSourceBase> found;
  ASSERT_EQ(RengUtils::GetDataSource("fake://u:pw@host/x.fka", found.out(), log->writer()), S_OK);
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"T1 created", "T1 SetLogWriter set"}));
  const auto accepted = log->accepted();
  ASSERT_FALSE(accepted.empty());
  EXPECT_EQ(accepted.front(), "RengUtils::GetDataSource(): url fake://u@host/x.fka, dialect=, protocol=fake");

  // The first match ends the search even when it cannot be created.
  found.reset();
  journal.clear();
  behave('T', "fail-create");
  EXPECT_EQ(RengUtils::GetDataSource("fake://host/x.fka", found.out(), nullptr), E_FAIL);
  EXPECT_FALSE(found);
  EXPECT_EQ(journal.count("S"), 0);
  log->Release();
}

TEST_F(Lookup, NoDataSourceIsLoggedWithoutThePassword) {
  ASSERT_TRUE(registerModules("S"));
  CVTestLogWriter* log = new CVTestLogWriter(CV_LOG_DEBUG);
  CVComRef<ICVDataSourceBase> found;
  EXPECT_EQ(RengUtils::GetDataSource("nothing://user:secret@host/x", found.out(), log->writer()), E_FAIL);
  const auto accepted = log->accepted();
  ASSERT_FALSE(accepted.empty());
  EXPECT_EQ(accepted.back(), "no data source found for url nothing://user@host/x");
  for (const std::string& line : accepted) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  EXPECT_EQ(RengUtils::GetDataSource(nullptr, found.out(), log->writer()), E_INVALIDARG);
  EXPECT_EQ(RengUtils::GetDataSource("fake://h/x", nullptr, log->writer()), E_INVALIDARG);
  EXPECT_NE(log->accepted().back().find("null pointer ppIDataSource in file cvv_rengUtils"), std::string::npos);
  log->Release();
}

TEST_F(Lookup, InitialisedDataSourceGetsTheKeychainAfterInit) {
  ASSERT_TRUE(registerModules("S"));
  ICVKeychain* k = keychain();
  std::string ext;
  {
    CVComRef<ICVDataSourceBase> s(source("fake://host/dir/img.FKA?x=1.5", &ext, k));
    ASSERT_TRUE(s);
    EXPECT_EQ(ext, "FKA");  // the URL's file name: the source reported none
  }
  EXPECT_EQ(journal.linesOf("S1"),
            (std::vector<std::string>{"S1 created", "S1 SourceInit fake://host/dir/img.FKA?x=1.5 0x00000000",
                                      "S1 SetKeychain set", "S1 destroyed"}));
  // What the source reports wins, kept to 63 characters.
  behave('S', "ext=" + std::string(100, 'e'));
  {
    CVComRef<ICVDataSourceBase> s(source("fake://host/img.fka", &ext, nullptr));
    EXPECT_EQ(ext, std::string(63, 'e'));
  }
  // A failed Init releases the source and gets no keychain.
  behave('S', "fail-init");
  journal.clear();
  ICVDataSourceBase* failed = reinterpret_cast<ICVDataSourceBase*>(1);
  char buffer[64];
  EXPECT_EQ(RengUtils::GetInitializedDataSource("fake://host/img.fka", k, &failed, buffer, sizeof buffer, nullptr),
            E_FAIL);
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"S3 created", "S3 SourceInit fake://host/img.fka 0x80004005",
                                                       "S3 destroyed"}));
  k->Release();
}

// Among decoders that list the extension, the one registered last wins,
// whatever the order of the module's own table.
TEST_F(Lookup, NewestOfTwoDecodersForAnExtensionWins) {
  for (const std::string order : {"A,B", "B,A"}) {
    SCOPED_TRACE(order);
    TempRegistry own;
    set("CVFAKE_EXT_A", "jp2;jpx");
    set("CVFAKE_EXT_B", "jp2");
    ASSERT_TRUE(registerModules("S"));
    ASSERT_TRUE(registerFakes(order.substr(0, 1)));
    ASSERT_TRUE(registerFakes(order.substr(2, 1)));
    ASSERT_TRUE(registerFakes(order.substr(0, 1)));  // registering again changes nothing
    journal.clear();
    CVComRef<ICVDataSourceBase> s(source("fake://host/x.jp2"));
    CVComRef<ICVContentImp> imp;
    ASSERT_EQ(RengUtils::GetContentImp(s.get(), "JP2", imp.out(), nullptr, nullptr), S_OK);
    EXPECT_EQ(lastDecoderGivenASource(), order[2]);
    EXPECT_EQ(journal.count(std::string(1, order[0])), 0) << "the older one is never created";
  }
}

TEST_F(Lookup, ADecoderThatRefusesTheSourceMakesWayForTheNext) {
  set("CVFAKE_EXT_A", "jp2");
  set("CVFAKE_EXT_B", "jp2;jpx");
  set("CVFAKE_EXT_C", "jp2");
  ASSERT_TRUE(registerModules("A,B,C,S"));  // C is tried first, then B, then A
  behave('C', "fail-set-source");
  behave('B', "fail-create");
  CVComRef<ICVDataSourceBase> s(source("fake://host/x.jp2"));
  journal.clear();
  CVComRef<ICVContentImp> imp;
  ASSERT_EQ(RengUtils::GetContentImp(s.get(), "jp2", imp.out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{
                                 "C1 created", "C1 SetDataSource fake://host/x.jp2", "C1 destroyed",
                                 "B1 created", "B1 destroyed",  // its creation failed
                                 "A1 created", "A1 SetDataSource fake://host/x.jp2"}));
  // None left: E_NOINTERFACE, and each class was tried once.
  imp.reset();
  behave('A', "fail-set-source");
  journal.clear();
  EXPECT_EQ(RengUtils::GetContentImp(s.get(), "jp2", imp.out(), nullptr, nullptr), E_NOINTERFACE);
  EXPECT_FALSE(imp);
  EXPECT_EQ(journal.count("C2 SetDataSource"), 1);
  EXPECT_EQ(journal.count("A2 SetDataSource"), 1);
  EXPECT_EQ(journal.count("C3"), 0);
}

TEST_F(Lookup, ExtensionMatchingOverRegisteredLists) {
  set("CVFAKE_EXT_A", "jp2;jpx");
  set("CVFAKE_EXT_B", std::string(300, 'q') + ";Long");  // longer than any fixed buffer
  ASSERT_TRUE(registerModules("A,B,S"));
  CVComRef<ICVDataSourceBase> s(source("fake://host/x"));
  const struct {
    const char* ext;
    char decoder;  // '-' for none
  } cases[] = {
      {"p", '-'}, {"jp", '-'}, {"jpx", 'A'}, {"JPX", 'A'}, {"long", 'B'}, {"q", '-'}, {"", 'B'},  // first member
  };
  for (const auto& c : cases) {
    journal.clear();
    CVComRef<ICVContentImp> imp;
    HRESULT hr = RengUtils::GetContentImp(s.get(), c.ext, imp.out(), nullptr, nullptr);
    if (c.decoder == '-') {
      EXPECT_EQ(hr, E_NOINTERFACE) << c.ext;
      EXPECT_EQ(journal.count("A") + journal.count("B"), 0) << c.ext;
    } else {
      EXPECT_EQ(hr, S_OK) << c.ext;
      EXPECT_EQ(lastDecoderGivenASource(), c.decoder) << c.ext;
    }
  }
}

TEST_F(Lookup, DecoderWithoutExtensionsIsTriedForEveryExtension) {
  set("CVFAKE_EXT_A", "zzz");
  set("CVFAKE_EXT_C", "");
  ASSERT_TRUE(registerModules("A,C,S"));
  CVTestLogWriter* log = new CVTestLogWriter(CV_LOG_WARNING);
  CVComRef<ICVDataSourceBase> s(source("fake://host/x"));
  CVComRef<ICVContentImp> imp;
  ASSERT_EQ(RengUtils::GetContentImp(s.get(), "zzz", imp.out(), nullptr, log->writer()), S_OK);
  EXPECT_EQ(lastDecoderGivenASource(), 'C');
  ASSERT_EQ(log->accepted().size(), 1u);
  EXPECT_EQ(log->accepted()[0], "content imp {6E0C1A52-3B7D-4C8E-9F10-A1B2C3D4E5C3} supports no extensions, "
                                "possible registry corruption");
  log->Release();
}

TEST_F(Lookup, DecoderGetsLogWriterEngineAndSourceButIsNotInitialised) {
  ASSERT_TRUE(registerModules("A,S"));
  CVComRef<ICVDataSourceBase> s(source("fake://host/x.fka"));
  CVTestLogWriter* log = new CVTestLogWriter(CV_LOG_ERROR);
  CVTestKeychain* engine = new CVTestKeychain();  // any object stands for the engine here
  journal.clear();
  CVComRef<ICVContentImp> imp;
  ASSERT_EQ(RengUtils::GetContentImp(s.get(), "fka", imp.out(), engine, log->writer()), S_OK);
  EXPECT_EQ(journal.lines(),
            (std::vector<std::string>{"A1 created", "A1 SetLogWriter set", "A1 SetRenderingEngine set",
                                      "A1 SetDataSource fake://host/x.fka"}));
  CVComRef<ICVContentImp> none;
  EXPECT_EQ(RengUtils::GetContentImp(nullptr, "fka", none.out(), nullptr, log->writer()), E_INVALIDARG);
  EXPECT_EQ(RengUtils::GetContentImp(s.get(), nullptr, none.out(), nullptr, log->writer()), E_INVALIDARG);
  EXPECT_EQ(RengUtils::GetContentImp(s.get(), "fka", nullptr, nullptr, log->writer()), E_INVALIDARG);
  engine->Release();
  log->Release();
}

// A decoder that answers E_ACCESSDENIED gets the keychain's password and
// exactly one more Init.
TEST_F(Lookup, CredentialRetry) {
  ASSERT_TRUE(registerModules("A,S"));
  const struct {
    const char* decoder;   // behaviour of A
    const char* keychain;  // behaviour of K, or null for no keychain
    HRESULT result;
    int inits;
    const char* password;  // what SetPassword was given, or null for no call
  } cases[] = {
      {"deny-first-init", "", S_OK, 2, "fake-secret"},
      {"deny-first-init", "fail", E_FAIL, 1, nullptr},
      {"deny-first-init", nullptr, E_ACCESSDENIED, 1, nullptr},
      {"password=open sesame", "password=open sesame", S_OK, 2, "open sesame"},
      {"password=open sesame", "password=wrong", E_ACCESSDENIED, 2, "wrong"},
      {"", "", S_OK, 1, nullptr},
      {"fail-init", "", E_FAIL, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.decoder) + " / " + (c.keychain ? c.keychain : "no keychain"));
    behave('A', c.decoder);
    if (c.keychain) behave('K', c.keychain);
    CVComRef<ICVKeychain> k(c.keychain ? keychain() : nullptr);
    CVComRef<ICVDataSourceBase> s(source("fake://host/x.fka"));
    CVComRef<ICVContentImp> imp;
    ASSERT_EQ(RengUtils::GetContentImp(s.get(), "fka", imp.out(), nullptr, nullptr), S_OK);
    const std::string id = FakeJournal::idOf(journal.linesOf("A").back());
    EXPECT_EQ(RengUtils::InitializeContentImp(imp.get(), k.get(), nullptr), c.result);
    EXPECT_EQ(journal.count(id + " Init"), c.inits);
    EXPECT_EQ(journal.count(id + " SetKeychain set"), c.keychain ? 1 : 0);
    if (c.password) {
      EXPECT_EQ(journal.linesOf(id + " SetPassword"), std::vector<std::string>{id + " SetPassword " + c.password});
    } else {
      EXPECT_EQ(journal.count(id + " SetPassword"), 0);
    }
    // The keychain reached the decoder before its first Init.
    if (c.keychain) {
      const auto lines = journal.linesOf(id);
      EXPECT_LT(std::find(lines.begin(), lines.end(), id + " SetKeychain set") - lines.begin(),
                std::find_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.compare(0, id.size() + 5, id + " Init") == 0; }) -
                    lines.begin());
    }
  }
  EXPECT_EQ(RengUtils::supplyPassword(nullptr, nullptr, nullptr), E_ACCESSDENIED);
}

TEST_F(Lookup, InitialisedDecoderForTheContentType) {
  ASSERT_TRUE(registerModules("A,B,S"));
  behave('S', "content-ext=fkb");
  behave('B', "deny-first-init");
  CVComRef<ICVKeychain> k(keychain());
  CVComRef<ICVDataSourceBase> s(source("fake://host/x.fka"));
  CVComRef<ICVContentImp> imp;
  ASSERT_EQ(RengUtils::GetContentImpForContentType(s.get(), imp.out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(lastDecoderGivenASource(), 'B');
  EXPECT_EQ(journal.count("B1 Init"), 0);
  imp.reset();
  ASSERT_EQ(RengUtils::GetInitializedContentImp(s.get(), "fkb", k.get(), imp.out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(journal.count("B2 Init"), 2);
  bool pattern = false;
  EXPECT_EQ(decodeScene(imp.get(), 3, 5, 20, 10, &pattern), S_OK);
  EXPECT_TRUE(pattern);
  // A failed Init releases the decoder.
  imp.reset();
  behave('B', "fail-init");
  EXPECT_EQ(RengUtils::GetInitializedContentImp(s.get(), "fkb", k.get(), imp.out(), nullptr, nullptr), E_FAIL);
  EXPECT_FALSE(imp);
  EXPECT_EQ(journal.count("B3 destroyed"), 1);
}

TEST_F(Lookup, ContentProxies) {
  set("CVFAKE_EXT_P", "fka;fkz");
  set("CVFAKE_EXT_Q", "fka");
  ASSERT_TRUE(registerModules("P,Q,S"));  // Q is tried first
  CVComRef<ICVKeychain> k(keychain());
  CVComRef<ICVDataSourceBase> s(source("fake://host/x.fka"));
  struct Case {
    const char* q;  // behaviour of Q
    const char* p;  // behaviour of P
    const char* ext;
    HRESULT result;
    char proxy;
  } cases[] = {
      {"", "", "fka", S_OK, 'Q'},
      {"fail-init", "", "fka", S_OK, 'P'},
      {"deny-first-init", "", "fka", S_OK, 'Q'},  // one retry with the keychain's password
      {"fail-set-source", "fail-init", "fka", E_FAIL, '-'},
      {"", "", "fkz", S_OK, 'P'},
      {"", "", "fk", E_FAIL, '-'},
      {"", "", "", E_FAIL, '-'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.q) + " / " + c.p + " / " + c.ext);
    behave('Q', c.q);
    behave('P', c.p);
    behave('S', std::string("content-ext=") + c.ext);
    journal.clear();
    CVComRef<ICVContentProxy> proxy;
    EXPECT_EQ(RengUtils::GetInitializedContentProxy(s.get(), k.get(), proxy.out(), nullptr, nullptr), c.result);
    if (c.proxy == '-') {
      EXPECT_FALSE(proxy);
      continue;
    }
    ASSERT_TRUE(proxy);
    EXPECT_STREQ(proxy->GetMimeType(), c.proxy == 'P' ? "image/x-fake-p" : "image/x-fake-q");
    for (const std::string& line : journal.lines()) {
      EXPECT_EQ(line.find("SetLogWriter"), std::string::npos) << line;
      EXPECT_EQ(line.find("SetRenderingEngine"), std::string::npos) << line;
      EXPECT_EQ(line.find("SetKeychain"), std::string::npos) << line;
    }
    if (std::string(c.q) == "deny-first-init") {
      const std::string id = FakeJournal::idOf(journal.linesOf("Q").front());
      EXPECT_EQ(journal.count(id + " ProxyInit"), 2);
      EXPECT_EQ(journal.count(id + " SetPassword fake-secret"), 1);
    }
    CVComRef<ICVRasterProxy> raster;
    ASSERT_EQ(proxy->QueryInterface(IID_ICVRasterProxy, raster.outVoid()), S_OK);
    CVComRef<ICVContentImp> imp;
    EXPECT_EQ(raster->CreateContentImp(0, imp.out()), S_OK);
  }
}
