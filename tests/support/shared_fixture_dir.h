// Generated test fixtures shared by every test process of one build.
//
// CTest runs each test in its own process, so a suite that builds its input
// files in SetUpTestSuite would build them once per test. Instead the files
// live in CV_BINARY_DIR "/testdata/<program>/<name>": the first process of
// the test program generates them
// under an exclusive flock on "<name>.lock" beside that folder, and writes
// the completion marker last; the others wait on the lock and reuse the set.
// A set without a marker (a generator that failed or was killed), or one
// made by another build of the test program, is thrown away and made again.
// The folder is the program's own: two programs sharing a fixture helper
// would otherwise each take the other's set for a stale one and remove it
// while the other's tests read it.
// Tests never write into the shared folder: their own files go to per-test
// temporary directories.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace cvtest {

// Which build of the running test program this is: its size and
// modification time.
inline std::string testProgramStamp() {
  struct stat st;
  if (stat("/proc/self/exe", &st) != 0) return "unknown build";
  return std::to_string((long long)st.st_size) + " " + std::to_string((long long)st.st_mtim.tv_sec) + "." +
         std::to_string((long long)st.st_mtim.tv_nsec);
}

// The running test program's file name.
inline std::string testProgramName() {
  std::error_code ec;
  const std::string name = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
  return ec || name.empty() ? std::string("unknown-program") : name;
}

// Calls work(0) .. work(count - 1) on up to eight threads, so that the
// tools a generator runs one after another overlap (the other test processes
// wait for the generator).
inline void forEachInParallel(size_t count, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  const size_t threads = std::min<size_t>({count, 8, std::max(1u, std::thread::hardware_concurrency())});
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < count;) work(i);
    });
  for (std::thread& t : pool) t.join();
}

// The folder holding the suite's generated files, made by generate(folder)
// when no complete set of this build is there. Empty when the set could not
// be made: generate returned false or recorded a test failure.
inline std::string sharedFixtureDir(const std::string& name, const std::function<bool(const std::string&)>& generate) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string root = std::string(CV_BINARY_DIR) + "/testdata/" + testProgramName();
  fs::create_directories(root, ec);
  const std::string dir = root + "/" + name;
  const std::string marker = dir + "/.complete";
  const std::string lockPath = root + "/" + name + ".lock";

  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << lockPath;
    return std::string();
  }
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }

  const std::string stamp = testProgramStamp();
  std::string found;
  {
    std::ifstream in(marker);
    std::getline(in, found);
  }
  bool ok = found == stamp;
  if (!ok) {
    fs::remove_all(dir, ec);
    ok = fs::create_directories(dir, ec);
    if (ok) ok = generate(dir) && !::testing::Test::HasFailure();
    if (ok) {
      std::ofstream out(marker, std::ios::trunc);
      out << stamp << "\n";
      out.close();
      ok = !out.fail();
    }
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return ok ? dir : std::string();
}

}  // namespace cvtest
