// A comma-decimal LC_NUMERIC for the length of a test, to show that numbers
// written and read by the system never follow the process locale. Uses an
// installed German or French locale, else compiles one of its own with
// localedef into a temporary folder (LOCPATH).
#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/io_tempdir.h"

class CommaDecimalLocale {
 public:
  CommaDecimalLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
      if (std::setlocale(LC_NUMERIC, name) != nullptr) {
        m_active = true;
        break;
      }
    }
    if (!m_active) {
      if (m_dir.write("src", "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\n"
                             "grouping 3;3\nEND LC_NUMERIC\n")) {
        std::string cmd = "localedef -c -i '" + m_dir.file("src") + "' -f UTF-8 '" + m_dir.file("xx_CV.UTF-8") +
                          "' >/dev/null 2>&1";
        (void)std::system(cmd.c_str());  // warns about the missing categories
        ::setenv("LOCPATH", m_dir.path().c_str(), 1);
        m_ownLocpath = true;
        m_active = std::setlocale(LC_NUMERIC, "xx_CV.UTF-8") != nullptr;
      }
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    m_active = m_active && std::strcmp(probe, "0,5") == 0;
  }
  ~CommaDecimalLocale() { restore(); }
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

  // False when no comma-decimal locale could be had (the test then skips).
  bool active() const { return m_active; }
  void restore() {
    std::setlocale(LC_NUMERIC, "C");
    if (m_ownLocpath) ::unsetenv("LOCPATH");
    m_ownLocpath = false;
  }

 private:
  IoTempDir m_dir;
  bool m_active = false;
  bool m_ownLocpath = false;
};
