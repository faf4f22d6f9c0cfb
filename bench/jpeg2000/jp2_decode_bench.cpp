// Scene decoding from a large lossless JPEG 2000 file: 8192 x 8192 RGB in
// tiles of 1024, six resolutions, made once by GDAL (bilinear enlargement
// of the Landsat sample) and kept in the build folder. For a 512 x 512 scene
// at magnifications 1, 1/4 and 1/16 each run times, one after the other:
//   ours      the component (created by class id after cvregsvr, Init once)
//             decoding into an RGB request;
//   openjpeg  libopenjp2 itself doing what opj_decompress does for -d/-r
//             (file stream, header, area, reduction, decode), in process;
//   opj_dec   the opj_decompress program with the same -d and -r (process
//             start and writing its output included);
//   gdal      GDAL's JP2OpenJPEG driver reading the window at that level
//             (opened per read, so its block cache never answers).
// Every decoder uses one thread. It prints the times and ours/openjpeg, the
// component's overhead over OpenJPEG itself. The component's pixels are
// checked against OpenJPEG's once per case.
#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <gdal.h>
#include <openjpeg.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/com/CVvDecodeBufConfig.h"
#include "jpeg2000/component/Jpeg2000ComponentIds.h"
#include "platform/win32/combase.h"
#include "support/CVTestDoubles.h"
#include "testkit/TempRegistry.h"

using namespace Corvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSize = 8192;
constexpr int kScene = 512;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

struct Setup {
  std::string file;
  TempRegistry* registry = nullptr;
  ICVContentImp* imp = nullptr;
  CVvRasterProps props = {};
  std::string error;
};

// The file (made when missing) and the component over it.
Setup& setup() {
  static Setup s = [] {
    Setup st;
    const std::string dir = std::string(CV_BINARY_DIR) + "/benchdata/jpeg2000";
    st.file = dir + "/rgb8192.jp2";
    if (!run("test -s '" + st.file + "'")) {
      const std::string make = "mkdir -p '" + dir + "' && gdal_translate -q --config GDAL_NUM_THREADS 4 --config GDAL_PAM_ENABLED NO -of JP2OpenJPEG "
                               "-co QUALITY=100 -co REVERSIBLE=YES -co RESOLUTIONS=6 -co BLOCKXSIZE=1024 "
                               "-co BLOCKYSIZE=1024 -co GMLJP2=NO -r bilinear -outsize 8192 8192 -b 1 -b 2 -b 3 "
                               "-colorinterp red,green,blue '" CV_SOURCE_DIR "/samples/L7_ETMs.tif' '" +
                               st.file + ".part.jp2' && mv '" + st.file + ".part.jp2' '" + st.file + "'";
      if (!run(make)) {
        st.error = "gdal_translate could not make the file";
        return st;
      }
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    st.registry = new TempRegistry();
    if (st.registry->regsvr({CV_MODULE_cv_lib_dt_jp2}) != 0) {
      st.error = "cvregsvr failed";
      return st;
    }
    if (FAILED(CoCreateInstance(CLSID_CVJPEG2000Decoder, nullptr, CLSCTX_INPROC_SERVER, IID_ICVContentImp,
                                reinterpret_cast<void**>(&st.imp)))) {
      st.error = "the decoder cannot be created";
      return st;
    }
    testing::CVTestFileSource* source = new testing::CVTestFileSource(st.file, false);
    st.imp->SetDataSource(source);
    source->Release();
    if (st.imp->Init() != S_OK || st.imp->GetRasterProps(&st.props) != S_OK) st.error = "Init failed";
    CPLSetConfigOption("GDAL_NUM_THREADS", "1");
    GDALAllRegister();
    return st;
  }();
  return s;
}

// OpenJPEG as opj_decompress drives it: planar 8-bit samples of the area.
bool openjpegDecode(const std::string& file, int level, int x0, int y0, int x1, int y1, std::vector<uint8_t>* out) {
  opj_stream_t* stream = opj_stream_create_default_file_stream(file.c_str(), OPJ_TRUE);
  opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_JP2);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  params.cp_reduce = OPJ_UINT32(level);
  opj_image_t* image = nullptr;
  bool ok = stream && codec && opj_setup_decoder(codec, &params);
  if (ok) opj_codec_set_threads(codec, 0);  // the caller's thread only
  ok = ok && opj_read_header(stream, codec, &image) && opj_set_decode_area(codec, image, x0, y0, x1, y1) &&
            opj_decode(codec, stream, image);
  if (ok && out != nullptr) {
    out->clear();
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c)
      for (OPJ_UINT32 i = 0; i < image->comps[c].w * image->comps[c].h; ++i)
        out->push_back(uint8_t(image->comps[c].data[i]));
  }
  if (image) opj_image_destroy(image);
  if (codec) opj_destroy_codec(codec);
  if (stream) opj_stream_destroy(stream);
  return ok;
}

bool gdalRead(const std::string& file, int level, int x, int y, std::vector<uint8_t>& buffer) {
  GDALDatasetH ds = GDALOpen(file.c_str(), GA_ReadOnly);
  if (ds == nullptr) return false;
  int bands[3] = {1, 2, 3};
  const CPLErr e = GDALDatasetRasterIO(ds, GF_Read, x << level, y << level, kScene << level, kScene << level,
                                       buffer.data(), kScene, kScene, GDT_Byte, 3, bands, 3, kScene * 3, 1);
  GDALClose(ds);
  return e == CE_None;
}

void decodeScene(benchmark::State& state, int level) {
  Setup& s = setup();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  // Level 0 crosses the tile corner at (3072, 3072); level 4 is the whole image.
  const int x = level == 0 ? 2900 : level == 2 ? 700 : 0;
  const int y = level == 0 ? 2950 : level == 2 ? 900 : 0;
  const int x0 = x << level, y0 = y << level, x1 = (x + kScene) << level, y1 = (y + kScene) << level;
  CVvDecodeBufConfig req;
  req.init({double(x), double(y), double(kScene), double(kScene), std::ldexp(1.0, -level)}, s.props, false);
  if (req.alloc() == 0) {
    state.SkipWithError("allocation failed");
    return;
  }
  // Ours against OpenJPEG's pixels, once.
  std::vector<uint8_t> planes;
  if (s.imp->Decode(&req, CVV_BEST_QUALITY, nullptr) != S_OK) {
    state.SkipWithError("the component's decode failed");
    return;
  }
  if (!openjpegDecode(s.file, level, x0, y0, x1, y1, &planes) || planes.size() != size_t(kScene) * kScene * 3) {
    state.SkipWithError("OpenJPEG's decode failed");
    return;
  }
  for (size_t i = 0; i < size_t(kScene) * kScene; ++i)
    for (size_t b = 0; b < 3; ++b)
      if (req.buffer[(i / kScene) * size_t(req.layout.rowBytes) + (i % kScene) * 3 + b] !=
          planes[b * kScene * kScene + i]) {
        state.SkipWithError("the component's pixels differ from OpenJPEG's");
        return;
      }
  const std::string opjCommand = "opj_decompress -threads 1 -i '" + s.file + "' -r " + std::to_string(level) +
                                 " -d " + std::to_string(x0) + "," + std::to_string(y0) + "," + std::to_string(x1) +
                                 "," + std::to_string(y1) + " -o /tmp/cv_jp2_bench_" + std::to_string(getpid()) +
                                 ".rawl";
  std::vector<uint8_t> gdalBuffer(size_t(kScene) * kScene * 3);
  double ours = 0, opj = 0, opjDecompress = 0, gdal = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (s.imp->Decode(&req, CVV_BEST_QUALITY, nullptr) != S_OK) state.SkipWithError("component decode failed");
    const auto t1 = Clock::now();
    if (!openjpegDecode(s.file, level, x0, y0, x1, y1, nullptr)) state.SkipWithError("OpenJPEG failed");
    const auto t2 = Clock::now();
    if (!run(opjCommand)) state.SkipWithError("opj_decompress failed");
    const auto t3 = Clock::now();
    if (!gdalRead(s.file, level, x, y, gdalBuffer)) state.SkipWithError("GDAL failed");
    const auto t4 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    opj += std::chrono::duration<double>(t2 - t1).count();
    opjDecompress += std::chrono::duration<double>(t3 - t2).count();
    gdal += std::chrono::duration<double>(t4 - t3).count();
  }
  std::remove(("/tmp/cv_jp2_bench_" + std::to_string(getpid()) + ".rawl").c_str());
  const double n = double(state.iterations());
  state.counters["ours_ms"] = 1000 * ours / n;
  state.counters["openjpeg_ms"] = 1000 * opj / n;
  state.counters["opj_dec_ms"] = 1000 * opjDecompress / n;
  state.counters["gdal_ms"] = 1000 * gdal / n;
  state.counters["ours/openjpeg"] = ours / opj;  // the component's overhead over OpenJPEG itself
  state.counters["ours/opj_dec"] = ours / opjDecompress;
  state.counters["ours/gdal"] = ours / gdal;
}

void BM_Scene512Mag1(benchmark::State& s) { decodeScene(s, 0); }
void BM_Scene512Mag1_4(benchmark::State& s) { decodeScene(s, 2); }
void BM_Scene512Mag1_16(benchmark::State& s) { decodeScene(s, 4); }

}  // namespace

BENCHMARK(BM_Scene512Mag1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Scene512Mag1_4)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Scene512Mag1_16)->Unit(benchmark::kMillisecond)->Iterations(3);
