// The loopback HTTP(S) test peer as the tests see it: its ports, its static
// files folder, its certificate and its request log.
//
// Under CTest the peer is a fixture (HttpPeer.cmake) and CV_HTTPPEER_DIR
// names its state folder. A test program run by hand starts a peer of its
// own on first use and stops it at exit. Tests that share one peer keep
// apart by putting a name of their own (uniqueName) into their paths.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace cvtest {

class HttpPeer {
 public:
  // The peer of this test process; ok() is false when none can be had.
  static const HttpPeer& get() {
    static HttpPeer peer;
    return peer;
  }

  bool ok() const { return m_port > 0 && m_httpsPort > 0; }
  const std::string& error() const { return m_error; }
  int port() const { return m_port; }
  int httpsPort() const { return m_httpsPort; }
  std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }
  // path starts with '/'.
  std::string url(const std::string& path) const { return "http://" + host() + path; }
  std::string httpsUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(m_httpsPort) + path;
  }
  // The folder served under /files/.
  std::string root() const { return m_dir + "/root"; }
  // The self-signed certificate (PEM) of the TLS listener.
  std::string certificate() const { return m_dir + "/cert.pem"; }

  // Writes bytes to root()/<folder>/<name> and answers its URL path
  // ("/files/<folder>/<name>").
  std::string putFile(const std::string& folder, const std::string& name, const std::string& bytes) const {
    std::string dir = root() + "/" + folder;
    mkdir(dir.c_str(), 0755);
    std::ofstream f(dir + "/" + name, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), (std::streamsize)bytes.size());
    return "/files/" + folder + "/" + name;
  }

  // The logged request lines (exactly as they arrived) that hold text, in
  // the order they came.
  std::vector<std::string> requestLines(const std::string& text) const {
    std::vector<std::string> lines;
    std::ifstream log(m_dir + "/requests.log", std::ios::binary);
    std::string line;
    while (std::getline(log, line))
      if (line.find(text) != std::string::npos) lines.push_back(line);
    return lines;
  }

  ~HttpPeer() {
    if (m_private) {
      run("stop");
      std::system(("rm -rf '" + m_dir + "'").c_str());
    }
  }

 private:
  HttpPeer() {
    const char* dir = std::getenv("CV_HTTPPEER_DIR");
    if (dir != nullptr && *dir != '\0') {
      m_dir = dir;
    } else {
#ifdef CV_HTTPPEER_SCRIPT
      const char* base = std::getenv("TMPDIR");
      std::string t = std::string(base && *base ? base : "/tmp") + "/cvpeer-XXXXXX";
      if (mkdtemp(&t[0]) == nullptr) {
        m_error = "no temporary folder for the peer";
        return;
      }
      m_dir = t;
      m_private = true;
      if (run("start") != 0) {
        m_error = "the peer did not start (see " + m_dir + "/peer.err)";
        return;
      }
#else
      m_error = "CV_HTTPPEER_DIR is not set";
      return;
#endif
    }
    m_port = readNumber(m_dir + "/http.port");
    m_httpsPort = readNumber(m_dir + "/https.port");
    if (!ok()) m_error = "no peer ports in " + m_dir;
  }

  int run(const char* command) const {
#ifdef CV_HTTPPEER_SCRIPT
    std::string cmd = std::string(CV_HTTPPEER_PYTHON) + " " + CV_HTTPPEER_SCRIPT + " " + command + " --dir '" +
                      m_dir + "' >/dev/null 2>&1";
    return std::system(cmd.c_str());
#else
    (void)command;
    return -1;
#endif
  }

  static int readNumber(const std::string& path) {
    std::ifstream f(path);
    int n = 0;
    return (f >> n) ? n : 0;
  }

  std::string m_dir;
  std::string m_error;
  int m_port = 0;
  int m_httpsPort = 0;
  bool m_private = false;
};

// A name for the running test that no other test uses: suite, test and
// process id, in characters that need no escaping in a URL path.
inline std::string uniqueName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "-" + info->name() : "test";
  for (char& c : name)
    if (!isalnum((unsigned char)c) && c != '-') c = '-';
  return name + "-" + std::to_string((long)getpid());
}

}  // namespace cvtest

// Ends a test with a failure when there is no peer, with the reason.
#define CV_REQUIRE_HTTP_PEER() \
  ASSERT_TRUE(::cvtest::HttpPeer::get().ok()) << ::cvtest::HttpPeer::get().error()
