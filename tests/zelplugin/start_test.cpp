// Plug-in start and stop: what the trace log shows when the plug-in is
// attached and detached (directly and by loading the module zel as a host
// does), that no secret of the environment reaches it, the transport
// format setting, and texts handed to the host on the process heap.
#include <dlfcn.h>

#include "foundation/com/CVvMallocMemoryObject.h"
#include "platform/win32/winheap.h"
#include "zel_fixture.h"
#include "zelplugin/keychain/CVvHwndKeychain.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

class Start : public ZelTest {};

TEST_F(Start, AttachTracesTheSettingsAndNoSecretDetachEndsTheLog) {
  EnvScope format("CV_ARCGIS_TRANSPORT_FORMAT", "png");
  EnvScope level("CV_GLIMMER_LOG_LEVEL", "7");
  EnvScope engineLog("CV_GLIMMER_LOG", nullptr);
  EnvScope transcript("CV_DIALOG_TRANSCRIPT", nullptr);
  // Secrets other programs keep in the environment, and a password in a
  // URL of a traced setting.
  EnvScope a("ORACLE_PWD", "S3cret");
  EnvScope b("HTTP_PROXY", "http://user:S3cret@proxy.example:3128");
  EnvScope c("CV_DB_PASSWORD", "S3cret");
  EnvScope d("CV_DIALOG_SCRIPT", "http://user:S3cret@host/script?pwd=S3cret");
  attach();
  EXPECT_TRUE(zelAttached());
  ASSERT_NE(zelKeychain(), nullptr);
  EXPECT_EQ(zelEngine(), nullptr);  // made at the first open
  EXPECT_STREQ(zelTransportFormat(), "png");
  detach();
  zelTrace("after detach");
  EXPECT_FALSE(zelAttached());
  EXPECT_EQ(zelKeychain(), nullptr);
  EXPECT_EQ(zelTransportFormat(), nullptr);

  EXPECT_EQ(trace(), (std::vector<std::string>{
                         "Dll Loading",
                         "cvs_transportFormat=png",
                         "ArcMap window not found",
                         "CV_ARCGIS_LOGFILE=" + logPath(),
                         "CV_ARCGIS_TRANSPORT_FORMAT=png",
                         "CV_DIALOG_SCRIPT=http://user@host/script?pwd=",
                         "CV_REGISTRY=" + reg.path(),
                         "CV_GLIMMER_LOG_LEVEL=7",
                         "Dll Unloading",
                     }));
  EXPECT_EQ(readWholeFile(logPath()).find("S3cret"), std::string::npos);
}

TEST_F(Start, TransportFormatSetting) {
  struct Case {
    const char* value;  // null: unset
    const char* kept;   // null: none (the default is asked)
  };
  for (const Case& c : {Case{nullptr, nullptr}, Case{"", nullptr}, Case{"png", "png"}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EnvScope format("CV_ARCGIS_TRANSPORT_FORMAT", c.value);
    attach();
    if (c.kept) {
      EXPECT_STREQ(zelTransportFormat(), c.kept);
    } else {
      EXPECT_EQ(zelTransportFormat(), nullptr);
    }
    detach();
    EXPECT_EQ(traceHas(std::string("cvs_transportFormat=") + (c.kept ? c.kept : "")), c.kept != nullptr);
    std::remove(logPath().c_str());
  }
}

TEST_F(Start, NoTracingWithoutALogFileAndOtherReasonsDoNothing) {
  EnvScope noLog("CV_ARCGIS_LOGFILE", nullptr);
  attach();
  EXPECT_EQ(zelLogFile(), nullptr);
  EXPECT_TRUE(zelDllMain(module(), 2, nullptr));  // thread attach
  EXPECT_TRUE(zelDllMain(module(), 3, nullptr));  // thread detach
  EXPECT_NE(zelKeychain(), nullptr);
  detach();
  EXPECT_EQ(readWholeFile(logPath()), "<missing>");
}

TEST_F(Start, DetachWipesThePasswordsOfAKeychainTheEngineStillHolds) {
  attach();
  CVvHwndKeychain* keychain = zelKeychain();
  keychain->AddRef();  // as the engine holds it
  CVComRef<ICVMemoryObject> key(new CVvMallocMemoryObject()), token(new CVvMallocMemoryObject());
  key->SetData("scott@ORCL", 11);
  token->SetData("tiger", 6);
  ASSERT_EQ(keychain->SetCredentials(key.get(), token.get()), S_OK);
  EXPECT_EQ(keychain->storedCount(), 1u);
  detach();
  EXPECT_EQ(keychain->storedCount(), 0u);
  keychain->Release();
}

TEST_F(Start, TheModuleAttachesWhenLoadedAndDetachesWhenUnloaded) {
  EnvScope engineLog("CV_GLIMMER_LOG", nullptr), level("CV_GLIMMER_LOG_LEVEL", nullptr);
  void* zel = dlopen(CV_MODULE_zel, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(zel, nullptr) << dlerror();
  // Nothing of the libraries inside the module is visible to the host.
  EXPECT_EQ(dlsym(zel, "_ZN7Corvane10zelDllMainEPvjS0_"), nullptr);
  EXPECT_EQ(dlsym(zel, "DllMain"), nullptr);
  ASSERT_FALSE(trace().empty());
  EXPECT_EQ(trace().front(), "Dll Loading");
  EXPECT_EQ(trace().back(), "CV_REGISTRY=" + reg.path());
  // The module's plug-in is its own: the test's copy was never attached.
  EXPECT_FALSE(zelAttached());
  ASSERT_EQ(dlclose(zel), 0);
  EXPECT_EQ(trace().back(), "Dll Unloading");
}

TEST(ZelDupString, ACopyOnTheProcessHeap) {
  char* copy = zelDupString("Corvane ZEL");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "Corvane ZEL");
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, copy));
  char* empty = zelDupString("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], '\0');
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, empty));
  EXPECT_EQ(zelDupString(nullptr), nullptr);
  int other = 0;
  EXPECT_EQ(HeapAlloc(&other, 0, 8), nullptr);
  EXPECT_FALSE(HeapFree(&other, 0, nullptr));
  unsigned char* zeroed = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 64));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(zeroed[i], 0);
  HeapFree(GetProcessHeap(), 0, zeroed);
}

}  // namespace
