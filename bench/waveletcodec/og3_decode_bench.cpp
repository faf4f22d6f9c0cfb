// Decoding a large lossless RGB image: our decoder tool (container, plane
// store, decode cache, synthesis, one thread) beside OpenJPEG on a lossless
// 5/3 JPEG 2000 of the same pixels (opj_decompress as a process, one thread,
// with -d for regions and -r for reductions, and libopenjp2 in-process with
// the same settings) and GDAL reading a tiled Deflate GeoTIFF with
// overviews. The whole image at full resolution, then a 512 x 512 scene (or
// the whole level when it is smaller) at magnifications 1, 1/4 and 1/64.
// The full-resolution decodes are checked to give the same pixels. The floor
// is one read of the .ovx file's bytes.
//
// The image is the Landsat sample's bands 3, 2, 1 tiled N x N times. The
// coded files are kept in $TMPDIR/og3_decode_bench_N, so later runs skip
// the encodes.
//
// Usage: bench_og3_decode [N] (default 6: 2094 x 2112; 24 gives
// 8376 x 8448). Other arguments (such as scripts/bench's filter) are
// ignored.
#include <gdal.h>
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "og3_bench_common.h"
#include "waveletcodec/og3/OG3Container.h"
#include "waveletcodec/og3/OG3DecoderTool.h"

using namespace Corvane;
using namespace og3bench;

namespace {

// FNV-1a over pixel-interleaved bytes, so that every decoder's pixels can
// be compared.
struct Digest {
  uint64_t h = 1469598103934665603ull;
  void add(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  }
};

struct Timed {
  bool ok = false;
  double seconds = 0;
  uint64_t digest = 0;
  uint64_t subblocks = 0;
};

// A scene in pixels of its level.
struct SceneAt {
  int32_t level;
  int32_t x, y, w, h;
};

// Ours: open the file, decode the scene strip by strip into a strip buffer.
Timed oursDecode(const std::string& ovx, const SceneAt& s, bool digest) {
  Timed t;
  const double t0 = now();
  CVIOFileStream stream;
  if (stream.initialize(ovx.c_str(), "rb") != CV_OK) return t;
  OG3FileSimpleContainer container(&stream, 1);
  if (container.open() != CV_OK) return t;
  OG3FileSimpleImageSource image(container, container.imageList().front().imageId);
  if (image.open() != CV_OK) return t;
  OG3FileSimplePlaneSource planes(image, OG3_MEMORY_MODEL_DEFAULT);
  if (planes.open() != CV_OK) return t;
  OG3FileSimpleDecoderTool* tool = OG3FileSimpleDecoderTool::createFileSimpleDecoderTool();
  if (!tool || tool->initWithPlaneSource(&planes) != CV_OK) return t;
  const CVIScene scene(s.x, s.y, s.w, s.h, std::ldexp(1.0, -s.level));
  Digest d;
  CV_STATUS st = tool->readBegin(scene);
  std::vector<uint8_t> interleaved;
  for (int32_t i = 0; st == CV_OK && i < tool->getNumStrips(); ++i) {
    const CVIScene strip = tool->getStripScene(i);
    CVISceneBuffer buf(tool->getPixelProps(), (uint32_t)s.w, (uint32_t)strip.getNumRows());
    st = tool->readStrip(buf, strip);
    if (st == CV_OK && digest) {
      interleaved.resize((size_t)s.w * strip.getNumRows() * 3);
      buf.exportData(interleaved.data(), 3, s.w * 3, 1);
      d.add(interleaved.data(), interleaved.size());
    }
  }
  if (tool->readEnd() != CV_OK) st = CV_FAILURE;
  t.subblocks = tool->subblocksDecoded();
  tool->release();
  t.seconds = now() - t0;
  t.ok = st == CV_OK;
  t.digest = d.h;
  return t;
}

// libopenjp2 in-process, one thread: reduce levels, the area in full-
// resolution coordinates.
Timed opjDecode(const std::string& jp2, const SceneAt& s, bool digest) {
  Timed t;
  const double t0 = now();
  opj_dparameters_t p;
  opj_set_default_decoder_parameters(&p);
  p.cp_reduce = (OPJ_UINT32)s.level;
  opj_codec_t* c = opj_create_decompress(OPJ_CODEC_JP2);
  opj_stream_t* stream = opj_stream_create_default_file_stream(jp2.c_str(), OPJ_TRUE);
  opj_image_t* img = nullptr;
  bool ok = c && stream && opj_setup_decoder(c, &p) && opj_codec_set_threads(c, 1) &&
            opj_read_header(stream, c, &img);
  const int32_t f = 1 << s.level;
  if (ok)
    ok = opj_set_decode_area(c, img, s.x * f, s.y * f, std::min<int32_t>((s.x + s.w) * f, (int32_t)img->x1),
                             std::min<int32_t>((s.y + s.h) * f, (int32_t)img->y1));
  ok = ok && opj_decode(c, stream, img) && opj_end_decompress(c, stream);
  t.seconds = now() - t0;
  if (ok && digest && img->numcomps == 3) {
    Digest d;
    const size_t n = (size_t)img->comps[0].w * img->comps[0].h;
    std::vector<uint8_t> row(n * 3);
    for (size_t i = 0; i < n; ++i)
      for (int b = 0; b < 3; ++b) row[i * 3 + b] = (uint8_t)img->comps[b].data[i];
    d.add(row.data(), row.size());
    t.digest = d.h;
  }
  if (img) opj_image_destroy(img);
  if (stream) opj_stream_destroy(stream);
  if (c) opj_destroy_codec(c);
  t.ok = ok;
  return t;
}

// GDAL: the window of the scene at full resolution into a buffer of the
// scene's size (overviews serve the reduced ones), in windows of 512 rows.
Timed gdalDecode(const std::string& tif, const SceneAt& s, bool digest) {
  Timed t;
  const double t0 = now();
  GDALDatasetH ds = GDALOpen(tif.c_str(), GA_ReadOnly);
  if (!ds) return t;
  const int32_t f = 1 << s.level;
  const int32_t W = GDALGetRasterXSize(ds), H = GDALGetRasterYSize(ds);
  std::vector<uint8_t> buf;
  Digest d;
  bool ok = true;
  for (int32_t y = 0; ok && y < s.h; y += 512) {
    const int32_t rows = std::min(512, s.h - y);
    buf.resize((size_t)s.w * rows * 3);
    const int32_t wx = s.x * f, wy = (s.y + y) * f;
    const int32_t ww = std::min(s.w * f, W - wx), wh = std::min(rows * f, H - wy);
    int bands[3] = {1, 2, 3};
    ok = GDALDatasetRasterIO(ds, GF_Read, wx, wy, ww, wh, buf.data(), s.w, rows, GDT_Byte, 3, bands, 3, s.w * 3, 1) ==
         CE_None;
    if (digest) d.add(buf.data(), buf.size());
  }
  GDALClose(ds);
  t.seconds = now() - t0;
  t.ok = ok;
  t.digest = d.h;
  return t;
}

// The fastest of n runs.
template <class F>
Timed best(int n, F f) {
  Timed b;
  for (int i = 0; i < n; ++i) {
    Timed t = f(i == 0);
    if (!t.ok) return t;
    if (i == 0) {
      b = t;
    } else if (t.seconds < b.seconds) {
      const uint64_t dg = b.digest;
      b = t;
      b.digest = dg;
    }
  }
  return b;
}

double readBytes(const std::string& path) {
  const double t0 = now();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  std::vector<char> buf(1 << 20);
  while (std::fread(buf.data(), 1, buf.size(), f) == buf.size()) {
  }
  std::fclose(f);
  return now() - t0;
}

bool exists(const std::string& p) { return sizeMB(p) > 0; }

}  // namespace

int main(int argc, char** argv) {
  uint32_t n = 6;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') n = (uint32_t)std::max(2, std::atoi(argv[i]));
  const char* tmpRoot = std::getenv("TMPDIR");
  const std::string dir = std::string(tmpRoot && *tmpRoot ? tmpRoot : "/tmp") + "/og3_decode_bench_" + std::to_string(n);
  std::system(("mkdir -p '" + dir + "'").c_str());
  const uint32_t W = kTileW * n, H = kTileH * n;
  std::printf("image: the Landsat sample tiled %ux%u: %ux%u RGB (%.1f Mpixels), lossless\n", n, n, W, H,
              W * (double)H / 1e6);
  const std::string vrt = dir + "/big.vrt", tif = dir + "/big.tif", ppm = dir + "/big.ppm";
  const std::string ovx = dir + "/big.ovx", jp2 = dir + "/big.jp2", deflate = dir + "/deflate.tif";
  if (!exists(ovx) || !exists(jp2) || !exists(deflate)) {
    std::printf("making the coded files in %s (kept for later runs)\n", dir.c_str());
    if (!writeVrt(vrt, n, n) || !gdal("-co TILED=YES -co PHOTOMETRIC=RGB '" + vrt + "' '" + tif + "'") ||
        !gdal("-of PNM '" + vrt + "' '" + ppm + "'") ||
        !spawn({selfDir() + "/ovxencode", tif, ovx}).ok ||
        // 7 resolutions: reductions down to 1/64.
        !spawn({"opj_compress", "-i", ppm, "-o", jp2, "-n", "7", "-threads", "1"}).ok ||
        !gdal("-co TILED=YES -co COMPRESS=DEFLATE '" + vrt + "' '" + deflate + "'") ||
        std::system(("gdaladdo -q -r average '" + deflate + "' 2 4 8 16 32 64 >/dev/null 2>&1").c_str()) != 0) {
      std::fprintf(stderr, "cannot make the coded files in %s\n", dir.c_str());
      return 1;
    }
    std::remove(tif.c_str());
    std::remove(ppm.c_str());
  }
  GDALAllRegister();
  const int reps = n >= 16 ? 2 : 3;
  const double mp = W * (double)H / 1e6;

  const SceneAt full{0, 0, 0, (int32_t)W, (int32_t)H};
  const Timed ours = best(reps, [&](bool d) { return oursDecode(ovx, full, d); });
  const Timed opj = best(reps, [&](bool d) { return opjDecode(jp2, full, d); });
  const Timed gd = best(reps, [&](bool d) { return gdalDecode(deflate, full, d); });
  const Run opjProcess = spawn({"opj_decompress", "-i", jp2, "-o", dir + "/out.raw", "-threads", "1"});
  std::remove((dir + "/out.raw").c_str());
  const double floor = readBytes(ovx);
  if (!ours.ok) {
    std::fprintf(stderr, "our decode failed\n");
    return 1;
  }

  std::printf("\n%-44s %9s %10s %9s\n", "full resolution", "seconds", "Mpixel/s", "file MB");
  std::printf("%-44s %9.3f %10s %9.2f\n", "read the .ovx file's bytes (floor)", floor, "-", sizeMB(ovx));
  std::printf("%-44s %9.3f %10.1f %9.2f\n", "ours (decoder tool, one thread)", ours.seconds, mp / ours.seconds,
              sizeMB(ovx));
  if (opjProcess.ok)
    std::printf("%-44s %9.3f %10.1f %9.2f\n", "opj_decompress -threads 1 (writes a .raw)", opjProcess.seconds,
                mp / opjProcess.seconds, sizeMB(jp2));
  if (opj.ok)
    std::printf("%-44s %9.3f %10.1f %9s\n", "libopenjp2 in-process, one thread", opj.seconds, mp / opj.seconds, "");
  if (gd.ok)
    std::printf("%-44s %9.3f %10.1f %9.2f\n", "GDAL, tiled Deflate GeoTIFF + overviews", gd.seconds, mp / gd.seconds,
                sizeMB(deflate));
  std::printf("same pixels: OpenJPEG %s, GDAL %s\n", opj.ok && opj.digest == ours.digest ? "yes" : "NO",
              gd.ok && gd.digest == ours.digest ? "yes" : "NO");

  std::printf("\n%-22s %11s %11s %11s %11s %11s %10s\n", "512x512 scene", "size", "ours ms", "opj_dec ms",
              "libopj ms", "GDAL ms", "subblocks");
  double scene1 = 0;
  for (int32_t level : {0, 2, 6}) {
    const int32_t lw = (int32_t)((W + (1u << level) - 1) >> level), lh = (int32_t)((H + (1u << level) - 1) >> level);
    const int32_t w = std::min(512, lw), h = std::min(512, lh);
    const SceneAt s{level, (lw - w) / 2, (lh - h) / 2, w, h};
    const Timed o = best(reps, [&](bool) { return oursDecode(ovx, s, false); });
    const Timed j = best(reps, [&](bool) { return opjDecode(jp2, s, false); });
    const Timed g = best(reps, [&](bool) { return gdalDecode(deflate, s, false); });
    const int32_t f = 1 << level;
    const std::string area = std::to_string(s.x * f) + "," + std::to_string(s.y * f) + "," +
                             std::to_string(std::min<int64_t>((int64_t)(s.x + w) * f, W)) + "," +
                             std::to_string(std::min<int64_t>((int64_t)(s.y + h) * f, H));
    const Run jp = spawn({"opj_decompress", "-i", jp2, "-o", dir + "/scene.raw", "-threads", "1", "-d", area, "-r",
                          std::to_string(level)});
    std::remove((dir + "/scene.raw").c_str());
    if (level == 0) scene1 = o.seconds;
    char label[32];
    std::snprintf(label, sizeof label, "magnification 1/%d", f);
    std::printf("%-22s %5dx%-5d %11.1f %11.1f %11.1f %11.1f %10llu\n", label, w, h, o.seconds * 1e3,
                jp.ok ? jp.seconds * 1e3 : -1.0, j.ok ? j.seconds * 1e3 : -1.0, g.ok ? g.seconds * 1e3 : -1.0,
                (unsigned long long)o.subblocks);
  }

  std::printf("\nratios\n");
  if (opjProcess.ok)
    std::printf("  full decode, opj_decompress / ours:   %.2f (aim >= 3)\n", opjProcess.seconds / ours.seconds);
  if (opj.ok) std::printf("  full decode, libopenjp2 / ours:       %.2f\n", opj.seconds / ours.seconds);
  if (gd.ok) std::printf("  full decode, GDAL Deflate / ours:     %.2f\n", gd.seconds / ours.seconds);
  std::printf("  full decode, ours / file read:        %.1f\n", ours.seconds / floor);
  std::printf("  512x512 scene at 1 / full decode:     %.3f (aim < 0.1)\n", scene1 / ours.seconds);
  return 0;
}
