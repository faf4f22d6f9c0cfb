// 64 KiB reads from a 128 MiB file held in the page cache, sequential and at
// random offsets: through the buffered stream (1 KiB pages x 10, its default,
// and 64 KiB pages x 64), through a plain file stream (the C library's
// buffered fread) and with pread, the physical limit of one system call per
// read. Each run times all of them on the same offsets and reports MB/s and
// the ratios pread/ours (how far from one syscall per read) and
// stdio/ours.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "renderengine/io/CVIOBufferedStream.h"

using namespace Corvane;

namespace {

constexpr uint64_t kFileSize = 128ull << 20;
constexpr uint32_t kRead = 64 * 1024;

// The data file, made once per run and removed at exit.
const std::string& dataFile() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string p = std::string(base && *base ? base : "/tmp") + "/cv_bufstream_bench_XXXXXX";
    int fd = mkstemp(&p[0]);
    if (fd < 0) return std::string();
    std::mt19937_64 rng(1);
    std::vector<uint64_t> chunk(1 << 17);
    for (uint64_t done = 0; done < kFileSize; done += chunk.size() * 8) {
      for (uint64_t& v : chunk) v = rng();
      if (pwrite(fd, chunk.data(), chunk.size() * 8, (off_t)done) != (ssize_t)(chunk.size() * 8)) break;
    }
    ::close(fd);
    static std::string keep = p;
    std::atexit([] { unlink(keep.c_str()); });
    return p;
  }();
  return path;
}

std::vector<uint64_t> offsets(bool random, size_t count) {
  std::vector<uint64_t> out;
  std::mt19937_64 rng(7);
  for (size_t i = 0; i < count; ++i)
    out.push_back(random ? rng() % (kFileSize - kRead) : (uint64_t)i * kRead % (kFileSize - kRead + 1));
  return out;
}

void readPattern(benchmark::State& state, bool random, uint32_t pageSize, uint32_t pageCount) {
  const std::string& path = dataFile();
  if (path.empty()) {
    state.SkipWithError("cannot make the data file");
    return;
  }
  const std::vector<uint64_t> at = offsets(random, kFileSize / kRead);
  std::vector<uint8_t> buf(kRead);
  int fd = ::open(path.c_str(), O_RDONLY);
  using Clock = std::chrono::steady_clock;
  double ours = 0, plain = 0, syscall = 0;
  uint64_t check = 0;
  for (auto _ : state) {
    CVIOBufferedStream buffered;
    buffered.initialize(openFileStream(CVFileSpec(path.c_str()), "rb"), pageSize, pageCount, nullptr);
    CVIOFileStream* file = openFileStream(CVFileSpec(path.c_str()), "rb");
    auto t0 = Clock::now();
    for (uint64_t o : at) {
      buffered.seek((int64_t)o, CVIO_SEEK_SET);
      check += buffered.read(buf.data(), kRead);
    }
    auto t1 = Clock::now();
    for (uint64_t o : at) {
      file->seek((int64_t)o, CVIO_SEEK_SET);
      check += file->read(buf.data(), kRead);
    }
    auto t2 = Clock::now();
    for (uint64_t o : at) check += (uint64_t)pread(fd, buf.data(), kRead, (off_t)o);
    auto t3 = Clock::now();
    delete file;
    benchmark::DoNotOptimize(check);
    ours += std::chrono::duration<double>(t1 - t0).count();
    plain += std::chrono::duration<double>(t2 - t1).count();
    syscall += std::chrono::duration<double>(t3 - t2).count();
  }
  ::close(fd);
  if (check != 3ull * at.size() * kRead * state.iterations()) state.SkipWithError("short reads");
  const double mb = (double)at.size() * kRead * state.iterations() / 1e6;
  state.counters["ours_MBps"] = mb / ours;
  state.counters["stdio_MBps"] = mb / plain;
  state.counters["pread_MBps"] = mb / syscall;
  state.counters["pread/ours"] = ours / syscall;  // > 1: pread faster
  state.counters["stdio/ours"] = ours / plain;
}

void BM_SequentialPages1KiBx10(benchmark::State& s) { readPattern(s, false, 0, 0); }
void BM_SequentialPages64KiBx64(benchmark::State& s) { readPattern(s, false, 65536, 64); }
void BM_RandomPages1KiBx10(benchmark::State& s) { readPattern(s, true, 0, 0); }
void BM_RandomPages64KiBx64(benchmark::State& s) { readPattern(s, true, 65536, 64); }

}  // namespace

BENCHMARK(BM_SequentialPages1KiBx10)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SequentialPages64KiBx64)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RandomPages1KiBx10)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RandomPages64KiBx64)->Unit(benchmark::kMillisecond)->Iterations(3);
