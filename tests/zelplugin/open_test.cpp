// openZelContentSource with the engine component and the fake components
// registered by cvregsvr: how the reference list's first line becomes the
// URL, the engine made at an open (and once more after CoInitializeEx on a
// host thread without COM), released at a close and made anew, the
// keychain handed over, and the transport format asked of the content.
#include <thread>

#include "zel_fixture.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

// Opens reference lists through the plug-in and checks each open against three records: the
// content handed back, the calls the fakes write to the journal, and the plug-in's own trace. The
// tests on the Open fixture share its registration and attach; EngineRetry and TransportFormat do
// both in the test body, because each case first chooses what is registered or set. Most
// expectations sit in tables whose rows pair an input with the journal and trace lines it must
// leave. A decode of the fakes' pattern proves that an opened content really works.
const std::string kImage = "fake://host/img.fka";

class Open : public ZelTest {
 protected:
  void SetUp() override {
    ZelTest::SetUp();
    ASSERT_TRUE(registerModules("A,S"));
    attach();
  }
  // Opens the list; true with a content that decodes the fakes' pattern.
  bool openAndDecode(const std::string& list, CVComRef<ICVContentImp>* kept = nullptr) {
    CVComRef<ICVContentImp> content;
    if (!openZelContentSource(list.c_str(), content.out())) {
      // A refused open must leave the caller's pointer empty, not only answer false.
      EXPECT_FALSE(content);
      return false;
    }
    bool pattern = false;
    EXPECT_EQ(decodeScene(content.get(), 3, 5, 20, 10, &pattern), S_OK);
    EXPECT_TRUE(pattern);
    // Moved out so that the content outlives this call; without a receiver the local reference
    // lets it go on return.
    if (kept) *kept = std::move(content);
    return true;
  }
};

struct LineCase {
  const char* name;
  std::string content;
  bool opens;
  std::string url;        // what the data source was given
  std::string traceLine;  // a line the open leaves in the trace ("" none)
  bool makesEngine;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ReferenceLine : public Open, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ReferenceLine, BecomesTheUrl) {
  const LineCase& c = GetParam();
  // This one case is chosen by its name: its path is never written, so its content field plays no
  // part.
  const std::string list = c.name == std::string("MissingFile") ? dir.file("absent.zel")
                                                                : referenceList("scene.zel", c.content);
  EXPECT_EQ(openAndDecode(list), c.opens);
  if (!c.url.empty()) {
    // The space after the URL closes the match. For "\rtrailing" a URL that ran on past the
    // carriage return would not be counted, though it begins with the right text.
    EXPECT_EQ(journal.count("S1 SourceInit " + c.url + " "), 1) << c.url;
  }
  if (!c.traceLine.empty()) {
    EXPECT_TRUE(traceHas(c.traceLine)) << ::testing::PrintToString(trace());
  }
  // Tells a refusal by the plug-in from one by the engine: an overlong line fails before an engine
  // is made, an empty first line only after.
  EXPECT_EQ(zelEngine() != nullptr, c.makesEngine);
}

const std::string kLong = "fake://host/" + std::string(2046 - 16, 'a') + ".fka";  // 2046 characters

// The rows rely on kImage and kLong being defined above, since globals of one source file are
// initialised in order. The limits are met from both sides: 2046 characters open and 2047 are
// refused. An empty file has no line at all, while a lone line feed gives an empty line, which
// does reach the engine.
const LineCase kLines[] = {
    {"NoLineEnd", kImage, true, kImage, "OK[0] - (*pSrc)->Init()", true},
    {"LineFeed", kImage + "\n", true, kImage, "", true},
    {"CarriageReturnLineFeed", kImage + "\r\n", true, kImage, "", true},
    {"CarriageReturnEndsTheLine", kImage + "\rtrailing\n", true, kImage, "", true},
    {"SecondLineIgnored", kImage + "\nfake://host/other.fka\n", true, kImage, "", true},
    {"LongestLine", kLong + "\n", true, kLong, "", true},
    {"LongerLineRefusedNotCut", kLong + "a\n", false, "", "", false},
    {"EmptyFileYieldsNoLine", "", false, "", "", false},
    {"EmptyFirstLineGoesToTheEngine", "\n" + kImage, false, "",
     "ERROR[-88] - cvs_reng->CreateContentSource( url, NULL, pSrc )", true},
    {"MissingFile", "", false, "", "", false},
};

INSTANTIATE_TEST_SUITE_P(Lists, ReferenceLine, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

TEST_F(Open, OverlongLineIsTraced) {
  // 2048 characters with no line end, so the limit is seen to hold for a line that the end of the
  // file closes.
  const std::string list = referenceList("long.zel", kLong + "ab");
  EXPECT_FALSE(openAndDecode(list));
  EXPECT_TRUE(traceHas("reference list " + list + ": first line longer than 2046 characters"));
  EXPECT_EQ(journal.count("S"), 0);  // the engine never saw it
}

TEST_F(Open, OneTraceLinePerStepAndTheKeychainGoesToTheEngine) {
  EXPECT_TRUE(openAndDecode(referenceList("scene.zel", kImage)));
  const std::vector<std::string> t = trace();
  // Cuts off whatever was traced before the engine's creation. The whole tail is compared, so an
  // extra, missing or reordered step fails, and so does a missing creation line, which leaves the
  // tail empty.
  const std::vector<std::string> steps(std::find(t.begin(), t.end(), std::string("OK[0] - ") + kCreateText), t.end());
  EXPECT_EQ(steps, (std::vector<std::string>{
                       std::string("OK[0] - ") + kCreateText,
                       "OK[0] - cvs_reng->QueryInterface(IID_ICVLockable, (void **)&pILockable)",
                       "OK[0] - cvs_reng->CreateContentSource( url, NULL, pSrc )",
                       "OK[0] - (*pSrc)->Init()",
                   }));
  // The engine handed the plug-in's keychain on to the decoder.
  EXPECT_EQ(journal.count("A1 SetKeychain set"), 1);
}

TEST_F(Open, CloseReleasesTheEngineAndTheNextOpenMakesANewOne) {
  const std::string list = referenceList("scene.zel", kImage + "\n");
  CVComRef<ICVContentImp> first;
  ASSERT_TRUE(openAndDecode(list, &first));
  CVComRef<ICVRenderingEngine> firstEngine(zelEngine());
  ASSERT_TRUE(firstEngine);
  firstEngine->AddRef();  // kept, so a new engine cannot take its address
  CVComRef<ICVContentImp> second;
  ASSERT_TRUE(openAndDecode(list, &second));
  EXPECT_EQ(zelEngine(), firstEngine.get());  // one engine for both opens

  zelReleaseEngine();  // what a file close does
  EXPECT_EQ(zelEngine(), nullptr);
  zelReleaseEngine();  // a second close with no engine held does nothing
  bool pattern = false;
  EXPECT_EQ(decodeScene(first.get(), 0, 0, 64, 48, &pattern), S_OK);  // open contents keep working
  EXPECT_TRUE(pattern);

  CVComRef<ICVContentImp> third;
  ASSERT_TRUE(openAndDecode(list, &third));
  ASSERT_NE(zelEngine(), nullptr);
  EXPECT_NE(zelEngine(), firstEngine.get());
  // Two creations for three opens: the second open reused the engine of the first, and the third
  // needed a new one after the release.
  EXPECT_EQ(traceCount(std::string("OK[0] - ") + kCreateText), 2);
}

struct RetryCase {
  const char* name;
  bool threadHasCom;
  bool engineRegistered;
  bool opens;
  std::vector<std::string> lines;  // the engine-creation lines of the trace
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class EngineRetry : public ZelTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(EngineRetry, FirstFailureIsRetriedOnceAfterCoInitializeEx) {
  const RetryCase& c = GetParam();
  // The row with the engine unregistered still gets its fakes, so the engine's creation is the
  // only thing that can be missing.
  if (c.engineRegistered) ASSERT_TRUE(registerModules("A,S"));
  else ASSERT_TRUE(registerFakes("A,S"));
  attach();
  const std::string list = referenceList("scene.zel", kImage);
  bool opened = false;
  // A host thread, with or without COM.
  std::thread host([&] {
    if (c.threadHasCom) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CVComRef<ICVContentImp> content;
    opened = openZelContentSource(list.c_str(), content.out());
    // Released by hand while COM is still up on this thread; the destructor would run only at the
    // end of the lambda, after CoUninitialize.
    content.reset();
    if (c.threadHasCom) CoUninitialize();
  });
  // The join must come before opened is read, as the host thread writes it through a reference.
  host.join();
  EXPECT_EQ(opened, c.opens);
  EXPECT_EQ(zelEngine() != nullptr, c.opens);
  std::vector<std::string> creation;
  for (const std::string& t : trace())
    if (t.find("CVComAdaptor::") != std::string::npos) creation.push_back(t);
  // The full ordered list is compared, so a third attempt would fail the test as surely as a
  // missing retry.
  EXPECT_EQ(creation, c.lines);
}

const std::string kCreate = kCreateText;
// The first error tells the cause: -2147221008 on a thread without COM, -2147221164 where the
// engine is not registered. With neither, the retry cures the first and then meets the second. A
// thread that already has COM gets 1 from Initialize, traced as an error, yet the creation is
// still tried again.
const RetryCase kRetries[] = {
    {"ThreadWithoutCom", false, true, true,
     {"ERROR[-2147221008] - " + kCreate, "OK[0] - CVComAdaptor::Initialize()", "OK[0] - " + kCreate}},
    {"ThreadWithCom", true, true, true, {"OK[0] - " + kCreate}},
    {"EngineNotRegistered", true, false, false,
     {"ERROR[-2147221164] - " + kCreate, "ERROR[1] - CVComAdaptor::Initialize()", "ERROR[-2147221164] - " + kCreate}},
    {"NeitherComNorEngine", false, false, false,
     {"ERROR[-2147221008] - " + kCreate, "OK[0] - CVComAdaptor::Initialize()", "ERROR[-2147221164] - " + kCreate}},
};

INSTANTIATE_TEST_SUITE_P(Threads, EngineRetry, ::testing::ValuesIn(kRetries),
                         [](const ::testing::TestParamInfo<RetryCase>& i) { return std::string(i.param.name); });

struct FormatCase {
  const char* name;
  const char* setting;  // CV_ARCGIS_TRANSPORT_FORMAT, null for unset
  const char* behaviour;
  std::string asked;    // journal: what the decoder was asked ("" none)
  std::string traced;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class TransportFormat : public ZelTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(TransportFormat, AskedOfContentThatTakesOne) {
  const FormatCase& c = GetParam();
  // Setting and behaviour are in place before the attach and the open, so either step finds the
  // values of the case.
  EnvScope format("CV_ARCGIS_TRANSPORT_FORMAT", c.setting);
  ASSERT_TRUE(registerModules("A,S"));
  behave('A', c.behaviour);
  attach();
  CVComRef<ICVContentImp> content;
  EXPECT_TRUE(openZelContentSource(referenceList("scene.zel", kImage).c_str(), content.out()));
  EXPECT_TRUE(content);
  // This counts requests with any format, the next check those with the expected one; together
  // they prove a single request with the right value.
  EXPECT_EQ(journal.count("A1 SetTransportFormat"), c.asked.empty() ? 0 : 1);
  if (!c.asked.empty()) {
    EXPECT_EQ(journal.count("A1 SetTransportFormat " + c.asked), 1);
  }
  int formatLines = 0;
  for (const std::string& t : trace()) formatLines += t.find("SetTransportFormat") != std::string::npos;
  EXPECT_EQ(formatLines, c.traced.empty() ? 0 : 1);
  if (!c.traced.empty()) {
    EXPECT_TRUE(traceHas(c.traced));
  }
}

// Unset and empty settings both ask for jpg, and the traced argument, DEF_TRANSPORT_FORMAT or
// cvs_transportFormat, shows which branch ran. The open must succeed in every row, even where the
// request fails.
const FormatCase kFormats[] = {
    {"DefaultWhenUnset", nullptr, "transport-format", "jpg",
     "OK[0] - pTransportFormat->SetTransportFormat(DEF_TRANSPORT_FORMAT)"},
    {"DefaultWhenEmpty", "", "transport-format", "jpg",
     "OK[0] - pTransportFormat->SetTransportFormat(DEF_TRANSPORT_FORMAT)"},
    {"TheSetting", "png", "transport-format", "png", "OK[0] - pTransportFormat->SetTransportFormat(cvs_transportFormat)"},
    {"AFailureDoesNotStopTheOpen", "png", "transport-format,fail-transport-format", "png",
     "ERROR[-2147467259] - pTransportFormat->SetTransportFormat(cvs_transportFormat)"},
    {"ContentWithoutTheInterfaceSkipsIt", "png", "", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Settings, TransportFormat, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

}  // namespace
