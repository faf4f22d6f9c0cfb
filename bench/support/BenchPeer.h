// The loopback test peer (tests/support/httppeer) for benchmarks: started on
// first use in a temporary folder of its own and stopped at exit. Needs
// CV_HTTPPEER_PYTHON and CV_HTTPPEER_SCRIPT (HttpPeer.cmake).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace cvbench {

struct BenchPeer {
  std::string dir;
  std::string host;  // "127.0.0.1:PORT"; empty when the peer did not start

  BenchPeer() {
    const char* base = std::getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/cv_bench_peer_XXXXXX";
    if (mkdtemp(&t[0]) == nullptr) return;
    dir = t;
    if (std::system((command("start") + " >/dev/null").c_str()) != 0) return;
    std::ifstream portFile(dir + "/http.port");
    int port = 0;
    portFile >> port;
    if (port > 0) host = "127.0.0.1:" + std::to_string(port);
  }
  ~BenchPeer() {
    if (dir.empty()) return;
    std::system((command("stop") + " >/dev/null").c_str());
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  BenchPeer(const BenchPeer&) = delete;
  BenchPeer& operator=(const BenchPeer&) = delete;

  // Writes bytes to root/<folder>/<name>.
  void putFile(const std::string& folder, const std::string& name, const std::string& bytes) const {
    mkdir((dir + "/root/" + folder).c_str(), 0755);
    std::ofstream(dir + "/root/" + folder + "/" + name, std::ios::binary) << bytes;
  }

  std::string command(const char* what) const {
    return std::string(CV_HTTPPEER_PYTHON) + " " + CV_HTTPPEER_SCRIPT + " " + what + " --dir '" + dir + "'";
  }
};

// The process's peer.
inline const BenchPeer& benchPeer() {
  static BenchPeer p;
  return p;
}

}  // namespace cvbench
