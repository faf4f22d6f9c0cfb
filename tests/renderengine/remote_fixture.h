// What the tests of the remote data sources share: the engine component
// registered and one engine alive (it starts the network layer of the
// component), a temporary folder of the test's own as TMPDIR, where every
// download lands, and the loopback test peer with its request log.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "foundation/com/CVComPtrUtil.h"
#include "foundation/io/CVFilePath.h"
#include "foundation/io/CVIOStream.h"
#include "support/env_scope.h"
#include "support/httppeer/HttpPeer.h"

namespace Corvane {
namespace testing {

class RemoteSourceTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The peer first: outside CTest it makes its own folder under TMPDIR.
    CV_REQUIRE_HTTP_PEER();
    m_tmp = dir.file("tmp");
    ASSERT_EQ(mkdir(m_tmp.c_str(), 0700), 0);
    m_tmpdir.reset(new EnvScope("TMPDIR", m_tmp.c_str()));
    ASSERT_TRUE(registerEngine());
    engine.reset(newEngine());
    ASSERT_TRUE(engine);
  }
  void TearDown() override {
    engine.reset();
    m_tmpdir.reset();
    EngineTest::TearDown();
  }

  const cvtest::HttpPeer& peer() const { return cvtest::HttpPeer::get(); }

  // The names of the files in the test's temporary folder, sorted.
  std::vector<std::string> tempFiles() const {
    std::vector<CVFileSpec> files, dirs;
    listDirectory(CVFileSpec(m_tmp.c_str()), files, dirs);
    std::vector<std::string> names;
    for (const CVFileSpec& f : files) names.push_back(f.getFileName());
    std::sort(names.begin(), names.end());
    return names;
  }
  const std::string& tempDir() const { return m_tmp; }

  // Opens the stream and reads it whole; "<not opened>" when it cannot.
  static std::string readStream(ICVStream* stream) { return readStream(streamOf(stream)); }
  static std::string readStream(CVIOStreamInf* s) {
    if (s == nullptr || s->open() != CV_OK) return "<not opened>";
    std::string out;
    uint8_t buf[8192];
    uint32_t n;
    while ((n = s->read(buf, sizeof buf)) > 0) out.append(reinterpret_cast<char*>(buf), n);
    s->close();
    return out;
  }

  // The text a memory object holds (up to its NUL); "<null>" for none.
  static std::string text(ICVMemoryObject* object) {
    if (object == nullptr) return "<null>";
    const char* p = static_cast<const char*>(object->GetDataPtr());
    return p ? std::string(p, strnlen(p, object->GetDataSize())) : std::string();
  }

  // The request lines logged since marker lines holding part were counted.
  std::vector<std::string> linesSince(const std::string& part, size_t marker) const {
    std::vector<std::string> all = peer().requestLines(part);
    return std::vector<std::string>(all.begin() + (ptrdiff_t)std::min(marker, all.size()), all.end());
  }

  CVComRef<ICVRenderingEngine> engine;

 private:
  std::string m_tmp;
  std::unique_ptr<EnvScope> m_tmpdir;
};

}  // namespace testing
}  // namespace Corvane
