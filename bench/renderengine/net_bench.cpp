// Small downloads from the loopback test peer (16 KiB each, what a tile or
// an info page is): through one cached connection (the easy handle, and so
// its TCP connection, reused; what the streaming source does), through a new
// connection per request (taken and given back each time; what a source that
// gives its connection back after each download pays), and with libcurl
// directly, one handle reused and a new handle per request, the figures a
// user of plain libcurl would get. Each run times all four on the same
// server and reports requests per second and the ratios. The peer is a
// Python server, so absolute rates are the server's; the ratios show what
// reuse saves.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/support/BenchPeer.h"
#include "foundation/io/CVIOStream.h"
#include "renderengine/net/CVvNetConnection.h"

using namespace Corvane;

namespace {

constexpr int kRequests = 40;

// The peer with one 16 KiB file.
struct Peer {
  std::string url;
  std::string host;
  Peer() {
    const cvbench::BenchPeer& p = cvbench::benchPeer();
    if (p.host.empty()) return;
    p.putFile("bench", "tile.bin", std::string(16384, 't'));
    host = p.host;
    url = "http://" + host + "/files/bench/tile.bin";
  }
};

const Peer& peer() {
  static Peer p;
  return p;
}

size_t countBytes(char*, size_t size, size_t n, void* total) {
  *static_cast<size_t*>(total) += size * n;
  return size * n;
}

bool curlGet(CURL* h, const std::string& url) {
  size_t total = 0;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &countBytes);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &total);
  return curl_easy_perform(h) == CURLE_OK && total == 16384;
}

bool oursGet(CVvNetConnectionCurl* c, const std::string& url) {
  CVIODynamicMemStream sink;
  sink.initialize(32768, 2.0f);
  sink.open();
  return c->downloadToStream(url.c_str(), &sink) == S_OK && sink.getLength() == 16384;
}

template <class Fn>
double seconds(Fn fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_SmallDownloads(benchmark::State& state) {
  const Peer& p = peer();
  if (p.url.empty()) {
    state.SkipWithError("the test peer did not start");
    return;
  }
  initNetConnections();
  double reuse = 0, fresh = 0, curlReuse = 0, curlFresh = 0;
  bool ok = true;
  CVvNetConnectionLease kept(p.host.c_str());
  CURL* handle = curl_easy_init();
  for (auto _ : state) {
    reuse += seconds([&] {
      for (int i = 0; i < kRequests; ++i) ok &= oursGet(kept.get(), p.url);
    });
    fresh += seconds([&] {
      for (int i = 0; i < kRequests; ++i) {
        CVvNetConnectionLease once("fresh-per-request");
        ok &= oursGet(once.get(), p.url);
      }
    });
    curlReuse += seconds([&] {
      for (int i = 0; i < kRequests; ++i) ok &= curlGet(handle, p.url);
    });
    curlFresh += seconds([&] {
      for (int i = 0; i < kRequests; ++i) {
        CURL* h = curl_easy_init();
        ok &= curlGet(h, p.url);
        curl_easy_cleanup(h);
      }
    });
  }
  curl_easy_cleanup(handle);
  kept.release();
  termNetConnections();
  if (!ok) state.SkipWithError("a download failed");
  double n = (double)kRequests * state.iterations();
  state.counters["ours_reuse_req_s"] = n / reuse;
  state.counters["ours_fresh_req_s"] = n / fresh;
  state.counters["curl_reuse_req_s"] = n / curlReuse;
  state.counters["curl_fresh_req_s"] = n / curlFresh;
  state.counters["fresh/reuse"] = reuse / fresh;          // < 1: a new connection per request costs
  state.counters["curl_reuse/ours"] = reuse / curlReuse;  // > 1: plain libcurl faster
}

}  // namespace

BENCHMARK(BM_SmallDownloads)->Unit(benchmark::kMillisecond)->Iterations(3);
