// Helpers of the pixel cache tests: a cache created by class id in front of
// a synthetic content that has a data source name (the cache keeps its
// tiles per named content), a cache root of the test's own, the summary
// lines the cache logs, and the tile files it leaves.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "XformComTestUtil.h"
#include "support/io_tempdir.h"

namespace xformtest {

namespace fs = std::filesystem;

// What the cache logs after each decode it serves.
constexpr const char* kCacheSummary = "CVvPersistantPixelCache::decodeAllTiles: ";

class PixelCacheTest : public XformComTest {
 protected:
  void SetUp() override {
    XformComTest::SetUp();
    ASSERT_FALSE(m_root.path().empty());
    m_log = new CVTestLogWriter(CV_LOG_INFO);
  }
  void TearDown() override {
    if (m_log) m_log->Release();
    m_log = nullptr;
  }

  // A synthetic content under a data source name (none for null).
  static CVComRef<ICVContentImp> namedSynthetic(const CVTestSyntheticSpec& spec, const char* name) {
    CVComRef<ICVContentImp> content = makeSynthetic(spec);
    if (content && name) {
      CVTestDataSource* source = new CVTestDataSource();
      source->Init(name, nullptr);
      EXPECT_EQ(content->SetDataSource(source), S_OK);
      source->Release();
    }
    return content;
  }

  // The cache over content, logging into m_log, with root (relative to the
  // test's folder; null: no root).
  CVComRef<ICVContentImp> cacheOver(const CVComRef<ICVContentImp>& content, const char* root = "") {
    CVComRef<ICVContentImp> cache = makeFilter(CLSID_CVPersistantPixelCache, content);
    if (!cache) return cache;
    CVComRef<ICVLoggable> loggable = queried<ICVLoggable>(cache, IID_ICVLoggable);
    if (loggable) loggable->SetLogWriter(m_log->writer());
    if (root) {
      const std::string path = m_root.path() + "/" + root;
      EXPECT_EQ(settingsOf(cache)->SetCacheRoot(path.c_str()), S_OK);
    }
    return cache;
  }
  static CVComRef<ICVPersistantPixelCache> settingsOf(const CVComRef<ICVContentImp>& cache) {
    return queried<ICVPersistantPixelCache>(cache, IID_ICVPersistantPixelCache);
  }
  static CVComRef<ICVTestSyntheticContent> probeOf(const CVComRef<ICVContentImp>& content) {
    return queried<ICVTestSyntheticContent>(content, IID_ICVTestSyntheticContent);
  }

  // The summary lines logged since the last call, without their heading.
  std::vector<std::string> summaries() {
    std::vector<std::string> out;
    const std::vector<CVTestLogWriter::Call>& calls = m_log->calls();
    for (; m_seen < calls.size(); ++m_seen) {
      const std::string& t = calls[m_seen].text;
      if (calls[m_seen].accepted && t.compare(0, std::strlen(kCacheSummary), kCacheSummary) == 0)
        out.push_back(t.substr(std::strlen(kCacheSummary)));
    }
    return out;
  }
  bool logged(const std::string& part) const {
    for (const CVTestLogWriter::Call& c : m_log->calls())
      if (c.text.find(part) != std::string::npos) return true;
    return false;
  }

  // The files under the test's folder: path relative to it, and size.
  std::map<std::string, uintmax_t> files() const {
    std::map<std::string, uintmax_t> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(m_root.path(), ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file()) out[fs::relative(it->path(), m_root.path()).string()] = it->file_size();
    return out;
  }
  // The same with the content folder (the first component below root)
  // left out: "<root>/<content>/a/b" gives "a/b".
  std::map<std::string, uintmax_t> tiles(const std::string& root = "") const {
    std::map<std::string, uintmax_t> out;
    for (const auto& f : files()) {
      std::string rest = f.first;
      if (!root.empty()) {
        if (rest.compare(0, root.size() + 1, root + "/") != 0) continue;
        rest = rest.substr(root.size() + 1);
      }
      const size_t slash = rest.find('/');
      out[slash == std::string::npos ? rest : rest.substr(slash + 1)] = f.second;
    }
    return out;
  }
  // The content folders under a root.
  std::vector<std::string> contentFolders(const std::string& root = "") const {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(m_root.path()) / root, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_directory()) out.push_back(it->path().filename().string());
    return out;
  }

  // A request in the content's own layout (in another data type when one
  // is given) with a buffer.
  static void request(CVvDecodeBufConfig& r, const CVComRef<ICVContentImp>& imp, CVvSceneRecord scene,
                      int32_t dataType = -1) {
    CVvRasterProps props = {};
    EXPECT_EQ(imp->GetRasterProps(&props), S_OK);
    r.init(scene, props, false);
    if (dataType >= 0) r.setDataType(dataType);
    EXPECT_GT(r.alloc(), 0u);
  }
  // The same scene and layout decoded straight from a fresh content.
  static std::vector<uint8_t> directDecode(const CVTestSyntheticSpec& spec, const CVvDecodeBufConfig& like) {
    CVComRef<ICVContentImp> content = makeSynthetic(spec);
    CVvDecodeBufConfig r;
    r.initFromLayout(like.getScene(), like.layout);
    EXPECT_GT(r.alloc(), 0u);
    EXPECT_EQ(content->Decode(&r, CVV_BEST_QUALITY, nullptr), S_OK);
    return std::vector<uint8_t>(r.buffer, r.buffer + r.getBufferSize());
  }
  static std::vector<uint8_t> bytesOf(const CVvDecodeBufConfig& r) {
    return std::vector<uint8_t>(r.buffer, r.buffer + r.getBufferSize());
  }

  IoTempDir m_root;
  CVTestLogWriter* m_log = nullptr;
  size_t m_seen = 0;  // calls that summaries() has looked at
};

}  // namespace xformtest
