// The dialog layer's scripted back-end for one test: the answers are the
// lines given (CV_DIALOG_SCRIPT names a fresh file), and what every dialog
// showed is kept in a transcript (CV_DIALOG_TRANSCRIPT) that the test reads.
// Both variables are put back afterwards.
//
//   DialogScript script({"OK tiger", "Cancel"});
//   ... code that shows two dialogs ...
//   EXPECT_EQ(script.transcript(), "=== Enter Password ===\n...");
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/env_scope.h"
#include "support/io_tempdir.h"

class DialogScript {
 public:
  explicit DialogScript(const std::vector<std::string>& answers = {}) {
    std::string text;
    for (const std::string& a : answers) text += a + "\n";
    m_dir.write("answers", text);
    m_script.reset(new EnvScope("CV_DIALOG_SCRIPT", m_dir.file("answers").c_str()));
    m_transcript.reset(new EnvScope("CV_DIALOG_TRANSCRIPT", m_dir.file("transcript").c_str()));
  }
  // What the dialogs showed, in order; "" when none was shown.
  std::string transcript() const {
    std::string t = m_dir.read("transcript");
    return t == "<missing>" ? std::string() : t;
  }
  const IoTempDir& dir() const { return m_dir; }

 private:
  IoTempDir m_dir;
  std::unique_ptr<EnvScope> m_script, m_transcript;
};
