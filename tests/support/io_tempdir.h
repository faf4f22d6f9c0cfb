// A temporary directory made with mkdtemp and removed with its contents.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The whole file at path; "<missing>" when it cannot be opened.
inline std::string readWholeFile(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "<missing>";
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

class IoTempDir {
 public:
  IoTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/cvio-XXXXXX";
    char* made = mkdtemp(&t[0]);
    if (made != nullptr) m_path = made;
  }
  ~IoTempDir() {
    if (!m_path.empty())
      nftw(m_path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
           FTW_DEPTH | FTW_PHYS);
  }
  IoTempDir(const IoTempDir&) = delete;
  IoTempDir& operator=(const IoTempDir&) = delete;

  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

  // Writes text to name (created or truncated); true on success.
  bool write(const std::string& name, const std::string& text) const {
    FILE* f = std::fopen(file(name).c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
  }
  std::string read(const std::string& name) const { return readWholeFile(file(name)); }

 private:
  std::string m_path;
};
