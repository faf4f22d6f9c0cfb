// What the generation-3 benchmarks share: the large image made by tiling
// the Landsat sample through a VRT, child processes timed as a user sees
// them (wall time and peak resident set), file sizes and the program
// folder.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace og3bench {

inline const char kSample[] = CV_SOURCE_DIR "/samples/L7_ETMs.tif";
constexpr uint32_t kTileW = 349, kTileH = 352;

inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Run {
  bool ok = false;
  double seconds = 0;  // wall
  double cpu = 0;      // user + system: less sensitive to a busy machine
  double peakMB = 0;
};

// Runs argv quietly; wall time and the child's peak resident set.
inline Run spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  Run r;
  pid_t pid;
  const double t0 = now();
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return r;
  int status = 0;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) != pid) return r;
  r.seconds = now() - t0;
  r.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  r.peakMB = ru.ru_maxrss / 1024.0;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  posix_spawn_file_actions_destroy(&fa);
  return r;
}

inline double sizeMB(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size / 1e6 : -1;
}

// The sample's bands 3, 2, 1 tiled across x down.
inline bool writeVrt(const std::string& path, uint32_t across, uint32_t down) {
  std::ofstream out(path);
  out << "<VRTDataset rasterXSize=\"" << kTileW * across << "\" rasterYSize=\"" << kTileH * down << "\">\n";
  const char* names[3] = {"Red", "Green", "Blue"};
  for (int b = 0; b < 3; ++b) {
    out << "<VRTRasterBand dataType=\"Byte\" band=\"" << b + 1 << "\"><ColorInterp>" << names[b] << "</ColorInterp>\n";
    for (uint32_t y = 0; y < down; ++y)
      for (uint32_t x = 0; x < across; ++x)
        out << "<SimpleSource><SourceFilename relativeToVRT=\"0\">" << kSample << "</SourceFilename><SourceBand>"
            << 3 - b << "</SourceBand><SrcRect xOff=\"0\" yOff=\"0\" xSize=\"" << kTileW << "\" ySize=\"" << kTileH
            << "\"/><DstRect xOff=\"" << x * kTileW << "\" yOff=\"" << y * kTileH << "\" xSize=\"" << kTileW
            << "\" ySize=\"" << kTileH << "\"/></SimpleSource>\n";
    out << "</VRTRasterBand>\n";
  }
  out << "</VRTDataset>\n";
  return (bool)out;
}

inline bool gdal(const std::string& args) {
  return std::system(("gdal_translate -q " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// The folder of the running program (where the tools are built).
inline std::string selfDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string p(buf);
  return p.substr(0, p.find_last_of('/'));
}

}  // namespace og3bench
