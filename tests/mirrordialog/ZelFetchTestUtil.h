// Helpers of the dialog mirror tool's tests: a session of zelFetch on the
// layer's scripted back-end in this process (a script of what the user
// does, the transcript of what the user was shown), programs run as child
// processes, and ports on which nothing listens or nothing answers.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mirror/MirrorTestUtil.h"
#include "mirror/dialog/CZelFetchApp.h"
#include "platform/mfc/mfcapp.h"
#include "platform/mfc/mfcscripted.h"
#include "support/child_process.h"
#include "support/io_tempdir.h"

namespace cvtest {

// The transcript's entries (an entry may hold several lines), and searches.
struct Transcript {
  std::vector<std::string> entries;

  std::string text() const {
    std::string out;
    for (const std::string& e : entries) out += e + "\n";
    return out;
  }
  // The index of the first entry from `from` on that starts with prefix; -1.
  int find(const std::string& prefix, int from = 0) const {
    for (size_t i = (size_t)std::max(from, 0); i < entries.size(); ++i)
      if (entries[i].compare(0, prefix.size(), prefix) == 0) return (int)i;
    return -1;
  }
  bool has(const std::string& prefix) const { return find(prefix) >= 0; }
  // The entries that start with prefix, in order.
  std::vector<std::string> all(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& e : entries)
      if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
    return out;
  }
};

// "x,y wxh" of a transcript entry "... at X,Y WxH ...".
struct Placement {
  int x = 0, y = 0, w = 0, h = 0;
};
inline bool placementOf(const std::string& entry, Placement& p) {
  std::smatch m;
  static const std::regex re(" at (-?[0-9]+),(-?[0-9]+) ([0-9]+)x([0-9]+)");
  if (!std::regex_search(entry, m, re)) return false;
  p.x = std::stoi(m[1]);
  p.y = std::stoi(m[2]);
  p.w = std::stoi(m[3]);
  p.h = std::stoi(m[4]);
  return true;
}

// One zelFetch session in this process on the scripted back-end: the
// program file lives in bin/ of a temporary folder (its preferences file
// beside it), the user works in work/. The process's current directory is
// put back afterwards.
class ZelFetchSession : public ::testing::Test {
 protected:
  void SetUp() override {
    m_home = currentDirectory();
    ASSERT_FALSE(m_tmp.path().empty());
    mkdir(binDir().c_str(), 0755);
    mkdir(workDir().c_str(), 0755);
    AfxSetCommandLine("\"" + binDir() + "/zelFetch\"");
    cvmfc::setTranscript([this](const std::string& line) { m_transcript.entries.push_back(line); });
  }
  void TearDown() override {
    AfxWaitForThreads();
    cvmfc::setScript(nullptr);
    cvmfc::clearScriptCalls();
    cvmfc::setTranscript(nullptr);
    AfxSetCommandLine(std::string());
    if (!m_home.empty()) (void)!chdir(m_home.c_str());
  }

  std::string binDir() const { return m_tmp.path() + "/bin"; }
  std::string workDir() const { return m_tmp.path() + "/work"; }
  std::string prefsPath() const { return binDir() + "/zelFetchPrefs.xml"; }
  const IoTempDir& tmp() const { return m_tmp; }

  // Plays the script against what run() shows (by default the whole
  // program), waits for its threads; the transcript. A script line that
  // cannot be read fails the test.
  const Transcript& play(const std::string& script, const std::function<void()>& run = nullptr) {
    std::unique_ptr<cvmfc::Script> s(new cvmfc::Script);
    std::string error;
    EXPECT_TRUE(s->parse(script, error)) << error;
    cvmfc::Script* raw = s.get();
    cvmfc::setScript(std::move(s));
    cvmfc::ScriptedBackend backend;
    backend.setPatience(60000);
    cvmfc::installBackend(&backend);
    if (run) {
      run();
    } else {
      Corvane::CZelFetchApp app;
      app.InitInstance();
    }
    AfxWaitForThreads();
    cvmfc::installBackend(nullptr);
    m_failures = raw->failures();
    m_scriptDone = raw->done();
    return m_transcript;
  }
  // The script ran to its end without a failed step.
  void expectScriptClean() const {
    EXPECT_EQ(m_failures, 0) << m_transcript.text();
    EXPECT_TRUE(m_scriptDone) << m_transcript.text();
  }
  const Transcript& transcript() const { return m_transcript; }

 private:
  IoTempDir m_tmp;
  std::string m_home;
  Transcript m_transcript;
  int m_failures = 0;
  bool m_scriptDone = false;
};

// A loopback port on which nothing listens (bound, then closed).
inline int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (fd >= 0 && bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

// A loopback port that takes connections into its backlog and never
// answers, until release() closes it (the waiting clients are reset).
class SilentPort {
 public:
  SilentPort() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (m_fd >= 0 && bind(m_fd, (sockaddr*)&a, sizeof a) == 0 && listen(m_fd, 8) == 0 &&
        getsockname(m_fd, (sockaddr*)&a, &len) == 0)
      m_port = ntohs(a.sin_port);
  }
  ~SilentPort() { release(); }
  int port() const { return m_port; }
  void release() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
  int m_port = 0;
};

// A copy of the program file in dir (a hard link when the file system
// allows), so that its preferences file is the test's own.
inline bool placeProgram(const std::string& program, const std::string& dir, std::string& placed) {
  const std::string name = program.substr(program.find_last_of('/') + 1);
  placed = dir + "/" + name;
  if (link(program.c_str(), placed.c_str()) == 0) return true;
  std::ifstream in(program, std::ios::binary);
  std::ofstream out(placed, std::ios::binary);
  out << in.rdbuf();
  out.close();
  return chmod(placed.c_str(), 0755) == 0 && out.good();
}

// The files under dir with their bytes, keyed by relative path.
inline std::map<std::string, std::string> filesOf(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const std::string& rel : treeOf(dir))
    if (!rel.empty() && rel.back() != '/') out[rel] = readWholeFile(dir + "/" + rel);
  return out;
}

inline void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
}

}  // namespace cvtest
