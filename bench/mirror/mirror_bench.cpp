// The mirror traversal of a catalog of 200 images in 10 folders, served by
// the loopback test peer: writing reference-list files only, and writing
// every kind of file (world, .aux and ArcXML too), against a plain libcurl
// crawl that sends the same requests on one handle and keeps the answers in
// memory, the least any mirror must do. Each run times all three on the same
// server and reports images per second and the ratios. The peer is a Python
// server, so absolute rates are the server's; the ratios show what the
// client's parsing and the writers add.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/BenchPeer.h"
#include "mirror/common/CVCSMirror.h"

using namespace Corvane;

namespace {

constexpr int kFolders = 10;
constexpr int kImagesPerFolder = 20;

struct Site {
  std::string host;               // the site's host text
  std::vector<std::string> urls;  // the requests of one mirror run, in order
  Site() {
    const cvbench::BenchPeer& p = cvbench::benchPeer();
    if (p.host.empty()) return;
    host = p.host + "/sites/bench";
    const std::string base = "http://" + host + "/corvane/vexil/browse?style=none&cat=C";
    std::string folders;
    urls.push_back(base + "&folder=/");  // the top folder's images
    urls.push_back(base + "&folder=/");  // and its subfolders
    for (int f = 0; f < kFolders; ++f) {
      std::string images;
      const std::string name = "f" + std::to_string(f);
      urls.push_back(base + "&folder=/" + name);
      for (int i = 0; i < kImagesPerFolder; ++i) {
        const std::string image = "img" + std::to_string(i) + ".ovx";
        double x = 500000.5 + f * 10000 + i * 500, y = 4200000.5;
        images += std::string(i ? ", " : "") + "{\"name\": \"" + image +
                  "\", \"info\": {\"width\": \"500\", \"height\": \"400\", \"bitspersample\": \"8\", "
                  "\"colorspace\": \"RGB\", \"numlevels\": \"4\", \"type\": \"ovx\", \"size\": \"600000\", "
                  "\"srs\": \"EPSG:32633\", \"georgn\": \"" +
                  std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(x + 500) + "," +
                  std::to_string(y - 400) + "\"}}";
        urls.push_back(base + "&item=/" + name + "/" + image);
      }
      urls.push_back(base + "&folder=/" + name);
      folders += std::string(f ? ", " : "") + "{\"name\": \"" + name + "\", \"folder\": {\"images\": [" + images +
                 "], \"folders\": []}}";
    }
    p.putFile("sites", "bench.json",
              "{\"catalogs\": [{\"name\": \"C\", \"root\": {\"images\": [], \"folders\": [" + folders + "]}}]}");
  }
};

const Site& site() {
  static Site s;
  return s;
}

size_t keep(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

bool crawl(CURL* h, const std::vector<std::string>& urls) {
  bool ok = true;
  for (const std::string& url : urls) {
    std::string answer;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &keep);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    ok &= curl_easy_perform(h) == CURLE_OK && !answer.empty();
  }
  return ok;
}

template <class Fn>
double seconds(Fn fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One mirror run into a new folder; the seconds of the run alone (the
// folder's making and removal are not counted), or -1 when it failed.
double mirrorOnce(uint8_t flags) {
  char dir[] = "/tmp/cv_mirror_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return -1;
  CV_STATUS status = 1;
  double t = seconds([&] {
    CVCSMirror mirror;
    if (mirror.init(site().host.c_str(), nullptr) == 0) {
      mirror.setFlags(flags);
      status = mirror.mirror("C", "/", true);
    }
  });
  bool ok = chdir("/") == 0 && status == 0;
  std::system((std::string("rm -rf '") + dir + "'").c_str());
  return ok ? t : -1;
}

void BM_MirrorCatalog(benchmark::State& state) {
  const Site& s = site();
  if (s.host.empty()) {
    state.SkipWithError("the test peer did not start");
    return;
  }
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr) here[0] = '\0';
  curl_global_init(CURL_GLOBAL_ALL);
  CURL* handle = curl_easy_init();
  double curlTime = 0, zelTime = 0, allTime = 0;
  bool ok = crawl(handle, s.urls);  // a warm server and handle for all three
  for (auto _ : state) {
    curlTime += seconds([&] { ok &= crawl(handle, s.urls); });
    const double zel = mirrorOnce(CVCS_MIRROR_ZEL);
    const double all = mirrorOnce(CVCS_MIRROR_ZEL | CVCS_MIRROR_WORLD | CVCS_MIRROR_AUX | CVCS_MIRROR_AXL);
    ok &= zel > 0 && all > 0;
    zelTime += zel;
    allTime += all;
  }
  curl_easy_cleanup(handle);
  if (here[0] != '\0' && chdir(here) != 0) ok = false;
  if (!ok) state.SkipWithError("a request or a mirror run failed");
  const double images = (double)kFolders * kImagesPerFolder * state.iterations();
  state.counters["curl_crawl_img_s"] = images / curlTime;
  state.counters["ours_zel_img_s"] = images / zelTime;
  state.counters["ours_all_img_s"] = images / allTime;
  state.counters["zel/curl_time"] = zelTime / curlTime;  // > 1: what parsing and the .zel files add
  state.counters["all/zel_time"] = allTime / zelTime;    // > 1: what world, .aux and ArcXML files add
}

}  // namespace

BENCHMARK(BM_MirrorCatalog)->Unit(benchmark::kMillisecond)->Iterations(3);
