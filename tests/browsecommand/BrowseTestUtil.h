// What the browse command's tests share: an application-data folder of the
// test's own (XDG_DATA_HOME), the message boxes a test shows, read back
// from the dialog layer's transcript, the files of a tree, and a program
// run as a child process.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/env_scope.h"
#include "support/io_tempdir.h"

namespace cvtest {

// The folder the reference-list files go to, below a data home of the test.
constexpr char kZelFolder[] = "Corvane/ArcMap Plug-in for Spatial Tessel";

class AppDataScope {
 public:
  AppDataScope() : m_data("XDG_DATA_HOME", (m_root.path() + "/data").c_str()) {}
  const std::string& root() const { return m_root.path(); }
  std::string dataHome() const { return m_root.path() + "/data"; }
  std::string folder() const { return dataHome() + "/" + kZelFolder; }
  std::string file(const std::string& name) const { return folder() + "/" + name; }

 private:
  IoTempDir m_root;
  EnvScope m_data;
};

// Message boxes are answered at once (an empty script) and what they show
// goes to a file.
class ShownBoxes {
 public:
  ShownBoxes()
      : m_ready(m_dir.write("script", "")),
        m_script("CV_DIALOG_SCRIPT", m_dir.file("script").c_str()),
        m_transcript("CV_DIALOG_TRANSCRIPT", m_dir.file("shown").c_str()) {}
  bool ready() const { return m_ready; }
  // Everything shown so far ("" when nothing was).
  std::string text() const {
    const std::string t = m_dir.read("shown");
    return t == "<missing>" ? std::string() : t;
  }
  // The transcript of one OK box.
  static std::string box(const std::string& caption, const std::string& text) {
    return "=== " + caption + " ===\n" + text + "\n(OK) -> OK (no scripted answer left)\n";
  }

 private:
  IoTempDir m_dir;
  bool m_ready;
  EnvScope m_script, m_transcript;
};

// Every file and folder below dir, relative to it ('/' after folders),
// sorted.
inline std::vector<std::string> treeOf(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), dir, ec).string();
    if (it->is_directory(ec)) rel += "/";
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline unsigned fileMode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (unsigned)(st.st_mode & 07777) : 0u;
}

using ProgramRun = ChildRun;

// Runs the program with args, standard input from the file input (or
// /dev/null).
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::string& input = "/dev/null") {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return runChild(argv, std::string(), {}, 120, input);
}

}  // namespace cvtest
