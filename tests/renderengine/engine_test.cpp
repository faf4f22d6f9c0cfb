// The engine as a host meets it: created by class id from the registered
// component, turning URLs into initialised content sources over made-up
// data sources and decoders, with its options, keychain and log writer.
#include <cstring>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "support/CVTestDoubles.h"
#include "support/env_scope.h"

using namespace Corvane;
using namespace Corvane::testing;
using namespace Corvane::testing::fakes;

namespace {

// An option list as a host builds one: entries and a null at the end.
class Options {
 public:
  Options& number(const char* key, uint32_t value) {
    CVvContentSourceOption o = {};
    std::strncpy(o.key, key, sizeof o.key - 1);
    o.value.number = value;
    m_entries.push_back(o);
    return *this;
  }
  Options& imp(ICVContentImp* value) {
    CVvContentSourceOption o = {};
    std::strcpy(o.key, "rendereng:child_content_imp");
    o.value.imp = value;
    m_entries.push_back(o);
    return *this;
  }
  CVvContentSourceOption** list() {
    m_pointers.clear();
    for (CVvContentSourceOption& o : m_entries) m_pointers.push_back(&o);
    m_pointers.push_back(nullptr);
    return m_pointers.data();
  }

 private:
  std::vector<CVvContentSourceOption> m_entries;
  std::vector<CVvContentSourceOption*> m_pointers;
};

class Engine : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_TRUE(registerModules("A,C,P,S"));
    engine.reset(newEngine());
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->QueryInterface(IID_ICVLoggable2, loggable.outVoid()), S_OK);
  }
  void TearDown() override {
    loggable.reset();
    engine.reset();
    EngineTest::TearDown();
  }
  ICVKeychain* keychain() {
    ICVKeychain* k = nullptr;
    EXPECT_EQ(create(CLSID_CVFakeKeychain, IID_ICVKeychain, &k), S_OK);
    return k;
  }

  CVComRef<ICVRenderingEngine> engine;
  CVComRef<ICVLoggable2> loggable;
};

}  // namespace

TEST_F(Engine, AnswersItsInterfaces) {
  const struct {
    const IID* iid;
    bool answered;
  } cases[] = {
      {&IID_ICVRenderingEngine, true}, {&IID_ICVContentEngine, true}, {&IID_ICVLockable, true},
      {&IID_ICVLoggable, true},        {&IID_ICVLoggable2, true},     {&IID_IUnknown, true},
      {&IID_ICVContentImp, false},     {&IID_ICVDataSourceBase, false},
  };
  for (const auto& c : cases) {
    CVComRef<IUnknown> part;
    EXPECT_EQ(engine->QueryInterface(*c.iid, part.outVoid()), c.answered ? S_OK : E_NOINTERFACE);
    EXPECT_EQ(bool(part), c.answered);
  }
  CVComRef<ICVContentEngine> content;
  ASSERT_EQ(engine->QueryInterface(IID_ICVContentEngine, content.outVoid()), S_OK);
  EXPECT_EQ(static_cast<ICVContentEngine*>(engine.get()), content.get());
  CVComRef<ICVLockable> lockable;
  ASSERT_EQ(engine->QueryInterface(IID_ICVLockable, lockable.outVoid()), S_OK);
  EXPECT_EQ(lockable->SetPassword("x"), E_NOTIMPL);
  EXPECT_EQ(lockable->SetKeychain(nullptr), S_OK);
  EXPECT_STREQ(engine->GetMimeType("JPG"), "image/jpeg");
  EXPECT_STREQ(engine->GetMimeType(nullptr), "application/octet-stream");
}

TEST_F(Engine, ContentSourceDecodesThroughTheDecoderItFound) {
  behave('S', "url=fake://normalised/img.fka");
  CVTestLogWriter* log = new CVTestLogWriter(CV_LOG_ERROR);
  ASSERT_EQ(loggable->SetLogWriter(log->writer()), S_OK);
  EXPECT_EQ(loggable->GetLogWriter(), log->writer());
  CVComRef<ICVKeychain> k(keychain());
  CVComRef<ICVLockable> engineLock;
  ASSERT_EQ(engine->QueryInterface(IID_ICVLockable, engineLock.outVoid()), S_OK);
  ASSERT_EQ(engineLock->SetKeychain(k.get()), S_OK);
  journal.clear();

  CVComRef<ICVContentImp> content;
  ASSERT_EQ(engine->CreateContentSource("fake://host/img.fka", nullptr, content.out()), S_OK);
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{
                                 "S1 created", "S1 SetLogWriter set",
                                 "S1 SourceInit fake://host/img.fka 0x00000000", "S1 SetKeychain set",
                                 "A1 created", "A1 SetLogWriter set", "A1 SetRenderingEngine set",
                                 "A1 SetDataSource fake://normalised/img.fka", "A1 SetKeychain set",
                                 "A1 Init 0x00000000"}));
  // The source's URL is the data source's.
  CVComRef<ICVContentSource> source;
  ASSERT_EQ(content->QueryInterface(IID_ICVContentSource, source.outVoid()), S_OK);
  EXPECT_STREQ(source->GetURL(), "fake://normalised/img.fka");
  CVvRasterProps props;
  ASSERT_EQ(content->GetRasterProps(&props), S_OK);
  EXPECT_EQ(props.width, 64u);
  EXPECT_EQ(props.height, 48u);
  bool pattern = false;
  EXPECT_EQ(decodeScene(content.get(), 10, 7, 30, 20, &pattern), S_OK);
  EXPECT_TRUE(pattern);
  // A second Init goes down to the decoder.
  EXPECT_EQ(content->Init(), S_OK);
  EXPECT_EQ(journal.count("A1 Init"), 2);
  // The source answers its own lockable (no password) and the engine user.
  CVComRef<ICVLockable> lockable;
  ASSERT_EQ(content->QueryInterface(IID_ICVLockable, lockable.outVoid()), S_OK);
  EXPECT_EQ(lockable->SetPassword("x"), E_NOTIMPL);
  CVComRef<ICVRenderingEngineUser> user;
  ASSERT_EQ(content->QueryInterface(IID_ICVRenderingEngineUser, user.outVoid()), S_OK);
  CVComRef<IUnknown> held;
  ASSERT_EQ(user->GetRenderingEngine(held.out()), S_OK);
  EXPECT_EQ(identity(held.get()), identity(engine.get()));
  EXPECT_TRUE(log->accepted().empty());
  loggable->SetLogWriter(nullptr);
  log->Release();
}

TEST_F(Engine, OptionsOfTheContentSource) {
  const struct Case {
    const char* name;
    std::vector<std::pair<const char*, uint32_t>> numbers;
    bool empty;     // an empty list rather than none
    const char* cache;  // the SetPageCache line, or null for the normal road
  } cases[] = {
      {"none", {}, false, nullptr},
      {"empty list", {}, true, nullptr},
      {"both", {{"rendereng:cache_page_size", 4096}, {"rendereng:number_cache_pages", 8}}, false, "4096 8"},
      {"size only", {{"rendereng:cache_page_size", 4096}}, false, nullptr},
      {"count only", {{"rendereng:number_cache_pages", 8}}, false, nullptr},
      {"zero count", {{"rendereng:cache_page_size", 4096}, {"rendereng:number_cache_pages", 0}}, false, nullptr},
      {"later wins",
       {{"rendereng:cache_page_size", 100}, {"rendereng:number_cache_pages", 8}, {"rendereng:cache_page_size", 512}},
       false, "512 8"},
      {"other case", {{"RENDERENG:cache_page_size", 4096}, {"rendereng:number_cache_pages", 8}}, false, nullptr},
      {"trailing text", {{"rendereng:cache_page_size ", 4096}, {"rendereng:number_cache_pages", 8}}, false, nullptr},
      {"unknown keys", {{"rendereng:other", 1}, {"", 2}}, false, nullptr},
  };
  CVComRef<ICVKeychain> k(keychain());
  CVComRef<ICVLockable> engineLock;
  ASSERT_EQ(engine->QueryInterface(IID_ICVLockable, engineLock.outVoid()), S_OK);
  engineLock->SetKeychain(k.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    for (const auto& n : c.numbers) options.number(n.first, n.second);
    journal.clear();
    CVComRef<ICVContentImp> content;
    ASSERT_EQ(engine->CreateContentSource("fake://host/img.fka",
                                          c.numbers.empty() && !c.empty ? nullptr : options.list(), content.out()),
              S_OK);
    const std::string id = FakeJournal::idOf(journal.lines().front());
    if (c.cache) {
      // The page-cache road: the cache is asked for before Init, and the
      // source gets no keychain.
      EXPECT_EQ(journal.linesOf(id), (std::vector<std::string>{id + " created", id + " SetPageCache " + c.cache,
                                                               id + " SourceInit fake://host/img.fka 0x00000000"}));
    } else {
      EXPECT_EQ(journal.linesOf(id), (std::vector<std::string>{id + " created",
                                                               id + " SourceInit fake://host/img.fka 0x00000000",
                                                               id + " SetKeychain set"}));
    }
    // The decoder gets the keychain on both roads.
    bool decoderKeyed = false;
    for (const std::string& l : journal.linesOf("A"))
      if (l.find("SetKeychain set") != std::string::npos) decoderKeyed = true;
    EXPECT_TRUE(decoderKeyed);
  }
}

TEST_F(Engine, ChildContentEndsUpRightBelowTheDecoder) {
  CVComRef<ICVContentImp> child;
  ASSERT_EQ(create(CLSID_CVFakeDecoderC, IID_ICVContentImp, child.out()), S_OK);
  Options options;
  options.imp(child.get());
  CVComRef<ICVContentImp> content;
  ASSERT_EQ(engine->CreateContentSource("fake://host/img.fka", options.list(), content.out()), S_OK);
  CVComRef<ICVContentImp> decoder, below, end;
  ASSERT_EQ(content->GetContainedImp(decoder.out()), S_OK);
  ASSERT_EQ(decoder->GetContainedImp(below.out()), S_OK);
  EXPECT_EQ(identity(below.get()), identity(child.get()));
  ASSERT_EQ(below->GetContainedImp(end.out()), S_OK);
  EXPECT_FALSE(end);
  EXPECT_EQ(journal.count("A1 SetDataSource"), 1);
  EXPECT_EQ(journal.count("C1 SetDataSource"), 0);
}

TEST_F(Engine, FailuresAreAnsweredAndLogged) {
  CVTestLogWriter* log = new CVTestLogWriter(CV_LOG_ERROR);
  loggable->SetLogWriter(log->writer());
  const struct {
    const char* url;
    const char* behaviourS;
    const char* behaviourA;
    HRESULT result;
    const char* logged;  // a text the log must hold
  } cases[] = {
      {"unknown://user:secret@host/x.fka", "", "", E_FAIL, "no data source found for url unknown://user@host/x.fka"},
      {"fake://host/x.fka", "fail-init", "", E_FAIL, "failed to initialize content imp for fake://host/x.fka"},
      {"fake://host/x.nothing", "", "", E_NOINTERFACE,
       "RengUtils::GetContentImp(): failed to create content imp fake://host/x.nothing"},
      {"fake://host/x.fka", "", "fail-init", E_FAIL, "failed to initialize content imp for fake://host/x.fka"},
      {"fake://host/x.fka", "", "deny-first-init", E_ACCESSDENIED, "[80070005]"},  // no keychain
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    behave('S', c.behaviourS);
    behave('A', c.behaviourA);
    log->clear();
    ICVContentImp* content = reinterpret_cast<ICVContentImp*>(1);
    EXPECT_EQ(engine->CreateContentSource(c.url, nullptr, &content), c.result);
    EXPECT_EQ(content, nullptr);
    bool found = false;
    for (const std::string& line : log->accepted()) {
      if (line.find(c.logged) != std::string::npos) found = true;
      EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
    EXPECT_TRUE(found) << c.logged;
  }
  log->clear();
  EXPECT_EQ(engine->CreateContentSource("fake://host/x.fka", nullptr, nullptr), E_INVALIDARG);
  ASSERT_FALSE(log->accepted().empty());
  EXPECT_EQ(log->accepted()[0].rfind("null pointer ppIContent in file cvv_contentEngine at line ", 0), 0u);
  loggable->SetLogWriter(nullptr);
  log->Release();
}

TEST_F(Engine, DataSourcesAndProxiesByUrl) {
  CVComRef<ICVDataSourceBase> source;
  ASSERT_EQ(engine->GetDataSource("fake://host/x.fka", source.out()), S_OK);
  EXPECT_EQ(journal.lines(), std::vector<std::string>{"S1 created"});  // not initialised
  source.reset();

  // With no keychain given, the engine's own goes to the source.
  CVComRef<ICVKeychain> k(keychain());
  CVComRef<ICVLockable> engineLock;
  ASSERT_EQ(engine->QueryInterface(IID_ICVLockable, engineLock.outVoid()), S_OK);
  engineLock->SetKeychain(k.get());
  journal.clear();
  ASSERT_EQ(engine->CreateDataSource("fake://host/x.fka", nullptr, source.out()), S_OK);
  EXPECT_EQ(journal.linesOf("S2"), (std::vector<std::string>{"S2 created", "S2 SourceInit fake://host/x.fka 0x00000000",
                                                             "S2 SetKeychain set"}));

  CVComRef<ICVContentProxy> proxy;
  ASSERT_EQ(engine->CreateContentProxy(source.get(), nullptr, proxy.out()), S_OK);
  EXPECT_STREQ(proxy->GetMimeType(), "image/x-fake-p");
  proxy.reset();
  ASSERT_EQ(engine->CreateContentProxyFromURL("fake://host/y.fka", nullptr, proxy.out()), S_OK);
  EXPECT_STREQ(proxy->GetURL(), "fake://host/y.fka");

  // A URL whose data source fails makes no proxy.
  proxy.reset();
  behave('S', "fail-init");
  journal.clear();
  ICVContentProxy* none = reinterpret_cast<ICVContentProxy*>(1);
  EXPECT_EQ(engine->CreateContentProxyFromURL("fake://host/z.fka", nullptr, &none), E_FAIL);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(journal.count("P"), 0);
}

// The engine writes its log where CV_GLIMMER_LOG says, at the level
// CV_GLIMMER_LOG_LEVEL gives; a log that cannot be opened leaves it working.
TEST_F(EngineTest, LogFromTheEnvironment) {
  ASSERT_TRUE(registerModules("A,S"));
  const struct {
    std::string file;
    const char* level;  // null: unset
    bool written;
  } cases[] = {
      {dir.file("engine.log"), nullptr, true},
      {dir.file("quiet.log"), "abc", false},  // level 0: emergencies only
      {dir.file("missing/engine.log"), nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CVComRef<ICVRenderingEngine> engine;
    {
      EnvScope log("CV_GLIMMER_LOG", c.file.c_str());
      EnvScope level("CV_GLIMMER_LOG_LEVEL", c.level);
      engine.reset(newEngine());
    }
    ASSERT_TRUE(engine);
    CVComRef<ICVContentImp> content;
    EXPECT_EQ(engine->CreateContentSource("nothing://ann:pw123@host/x.fka", nullptr, content.out()), E_FAIL);
    EXPECT_EQ(engine->CreateContentSource("fake://host/x.fka", nullptr, content.out()), S_OK);
    CVComRef<ICVLoggable2> loggable;
    ASSERT_EQ(engine->QueryInterface(IID_ICVLoggable2, loggable.outVoid()), S_OK);
    EXPECT_EQ(loggable->GetLogWriter() != nullptr, c.file.find("missing") == std::string::npos);
    content.reset();
    engine.reset();
    const std::string text = dir.read(c.file.substr(dir.path().size() + 1));
    if (!c.written) {
      EXPECT_TRUE(text == "" || text == "<missing>") << text;
      continue;
    }
    EXPECT_NE(text.find(" [error] no data source found for url nothing://ann@host/x.fka\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find(" [error] failed to initialize content imp for nothing://ann@host/x.fka\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" [debug] RengUtils::GetContentImp(): successfully created content imp fake://host/x.fka\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("pw123"), std::string::npos) << text;
  }
}
