// What the plug-in tests share: the engine tests' registry, fakes and
// journal (tests/renderengine/engine_fixture.h), a trace log and a dialog
// script of the test's own (empty: no dialog ever waits for a terminal),
// and the plug-in attached as its module's DllMain attaches it.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "renderengine/engine_fixture.h"
#include "support/dialog_script.h"
#include "support/env_scope.h"
#include "zelplugin/start/CVZelPlugin.h"
#include "zelplugin/start/CVZelTrace.h"

namespace Corvane {
namespace testing {

// The trace text of the engine's creation.
constexpr const char* kCreateText =
    "CVComAdaptor::CreateInstance( CLSID_CVRenderingEngine, NULL, IID_ICVRenderingEngine, (void**)&cvs_reng )";

class ZelTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    m_log.reset(new EnvScope("CV_ARCGIS_LOGFILE", logPath().c_str()));
    m_noDialogs.reset(new DialogScript());
  }
  void TearDown() override {
    zelReleaseEngine();
    if (m_attached) detach();
    EngineTest::TearDown();
  }

  // The plug-in's module handle in these tests.
  static HMODULE module() {
    static char anchor;
    return &anchor;
  }
  void attach() {
    ASSERT_TRUE(zelDllMain(module(), 1, nullptr));
    m_attached = true;
  }
  void detach() {
    EXPECT_TRUE(zelDllMain(module(), 0, nullptr));
    m_attached = false;
  }

  std::string logPath() const { return dir.file("zel.log"); }
  // The trace log's texts: each line without its time and thread id.
  std::vector<std::string> trace() const {
    static const std::regex line(R"(^\[\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\] \[\d+\] (.*)$)");
    std::vector<std::string> out;
    std::ifstream in(logPath());
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      out.push_back(std::regex_match(l, m, line) ? m[1].str() : "<malformed> " + l);
    }
    return out;
  }
  int traceCount(const std::string& text) const {
    int n = 0;
    for (const std::string& t : trace()) n += t == text;
    return n;
  }
  bool traceHas(const std::string& text) const { return traceCount(text) > 0; }

  // A reference list in the test's folder naming url (written as given).
  std::string referenceList(const std::string& name, const std::string& content) {
    EXPECT_TRUE(dir.write(name, content));
    return dir.file(name);
  }

 private:
  std::unique_ptr<EnvScope> m_log;
  std::unique_ptr<DialogScript> m_noDialogs;
  bool m_attached = false;
};

}  // namespace testing
}  // namespace Corvane
