// Subblock decoding (coefficients per second, 64x64 subblocks of an 8-bit and
// a 16-bit image) and wavelet synthesis (rows per second), each beside
// OpenJPEG decoding a lossless 5/3 codestream of the same image in the same
// process. Counters: ours, opj and ratio (ours / opj) of the same unit.
#include <benchmark/benchmark.h>
#include <openjpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "waveletcodec/og3/OG3Subblock.h"
#include "waveletcodec/og3/OG3WaveletDecoder.h"
#include "waveletcodec/og3writer/OG3ForwardPipe.h"

using namespace Corvane;

namespace {

// Both dimensions of the square test image. The row strides, subband sizes and rate formulas here
// all assume one component of kSize x kSize samples.
constexpr int32_t kSize = 512;

// A smooth image with texture, like an aerial photograph: bits of precision.
std::vector<int32_t> makeImage(int bits) {
  std::vector<int32_t> img((size_t)kSize * kSize);
  const double top = (double)((1 << bits) - 1);
  // The fixed seed makes the image the same on every run. The generator relies on 32-bit unsigned
  // wraparound and advances once per pixel in row order, so changing the loop order changes the
  // texture.
  uint32_t seed = 12345;
  for (int32_t y = 0; y < kSize; ++y)
    for (int32_t x = 0; x < kSize; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // The terms keep v between about 0.075 and 0.925, so for 8 bits the samples lie near 19 to
      // 235 and the clamp below is only a guard. The noise uses the seed's upper 16 bits, because
      // the low bits of such a generator repeat quickly.
      const double v = 0.5 + 0.25 * std::sin(x * 0.05) * std::cos(y * 0.037) + 0.15 * std::sin((x + y) * 0.21) +
                       0.05 * ((seed >> 16) / 65536.0 - 0.5);
      img[(size_t)y * kSize + x] = (int32_t)std::min(top, std::max(0.0, v * top));
    }
  return img;
}

// All subbands of the image in memory, filled by the forward pipe.
struct Subbands : OG3SubbandRowSink, OG3SubbandRowSource {
  std::vector<std::pair<int32_t, int32_t>> sizes;
  std::vector<std::vector<int32_t>> data;
  Subbands(int levels) {
    int32_t w = kSize, h = kSize;
    sizes.resize(4 * levels + 1);
    // Fills from the finest level down, halving w and h each time. Level k owns entries 4k-3 to
    // 4k, and odd sizes give the extra sample to the (w + 1) / 2 side: a width of 5 splits into 3
    // and 2. What remains after the last level is the size of entry 0.
    for (int k = levels; k >= 1; --k) {
      sizes[4 * k] = {w / 2, h / 2};
      sizes[4 * k - 1] = {(w + 1) / 2, h / 2};
      sizes[4 * k - 2] = {w / 2, (h + 1) / 2};
      sizes[4 * k - 3] = {(w + 1) / 2, (h + 1) / 2};
      w = (w + 1) / 2, h = (h + 1) / 2;
    }
    sizes[0] = {w, h};
    for (auto& s : sizes) data.emplace_back((size_t)s.first * s.second);
  }
  CV_STATUS putRow(uint32_t s, int32_t y, const int32_t* const* rows, int32_t width) override {
    // Rows are packed with width as the stride, so width must equal the subband's own width, or
    // getRows would look for the row elsewhere. Only the first component is stored.
    std::memcpy(data[s].data() + (size_t)y * width, rows[0], width * sizeof(int32_t));
    return CV_OK;
  }
  CV_STATUS getRows(int32_t** rows, uint32_t s, int32_t y, int32_t x0, int32_t) override {
    // An index past the last subband succeeds and leaves rows[0] as the caller set it.
    if (s >= sizes.size()) return CV_OK;
    // Hands out a pointer into the storage rather than a copy. The vectors are not resized after
    // construction, so it stays valid, but a write through it would change the input of later
    // iterations.
    rows[0] = data[s].data() + (size_t)y * sizes[s].first + x0;
    return CV_OK;
  }
};

std::unique_ptr<Subbands> forward(const std::vector<int32_t>& img, int levels) {
  std::unique_ptr<Subbands> sb(new Subbands(levels));
  RoundingTable rt;
  std::unique_ptr<FPipe> p(FPipe::create(kSize, kSize, 1, (uint8_t)levels, -(1 << 25), (1 << 25) - 1, rt, sb.get()));
  const int32_t* rows[1] = {img.data()};
  // The image goes in as two calls, first row 0 alone and then the other 511 rows with the last
  // argument true. The second call must start one row further on, hence the new rows[0].
  p->feed(rows, kSize, 1, false);
  rows[0] = img.data() + kSize;
  p->feed(rows, kSize, kSize - 1, true);
  return sb;
}

// Every 64x64 subblock of every subband, coded.
struct CodedImage {
  struct Block {
    SubblockDesc desc;
    // Held on the heap, so the chunks stay at the same address when the Block moves into the
    // vector or the vector grows.
    std::unique_ptr<SubblockChunk[]> slots;
  };
  std::vector<Block> blocks;
  int64_t coefficients = 0;
};

std::unique_ptr<CodedImage> codeImage(Subbands& sb) {
  std::unique_ptr<CodedImage> ci(new CodedImage());
  float dist[257];
  buildDistortionTables(dist);
  SubblockEncode enc;
  for (size_t s = 0; s < sb.sizes.size(); ++s) {
    const int32_t w = sb.sizes[s].first, h = sb.sizes[s].second;
    // The encoder is given a mutable pointer, so it works on a copy and the subbands stay as
    // synthesis needs them.
    std::vector<int32_t> copy = sb.data[s];
    for (int32_t y = 0; y < h; y += 64)
      for (int32_t x = 0; x < w; x += 64) {
        CodedImage::Block b;
        // Blocks at the right and bottom edges shrink to what is left: a 32-wide subband gives one
        // block of width 32, and a 256-wide one gives four of 64.
        b.desc = SubblockDesc::whole(1, (uint8_t)s, (uint16_t)std::min(64, w - x), (uint16_t)std::min(64, h - y));
        // The decode benchmarks pass this same count of 32 to decodeSubblock, so the two must
        // change together.
        b.slots.reset(new SubblockChunk[32]);
        int32_t* o[1] = {copy.data() + (size_t)y * w + x};
        enc.encodeSubblock(b.desc, o, w, b.slots.get(), dist);
        ci->coefficients += (int64_t)b.desc.width * b.desc.height;
        ci->blocks.push_back(std::move(b));
      }
  }
  return ci;
}

// ---------------------------------------------------------------------------
// OpenJPEG: a lossless 5/3 codestream of the same image, decoded in memory.
// ---------------------------------------------------------------------------

struct MemBuf {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
};

OPJ_SIZE_T memRead(void* buf, OPJ_SIZE_T n, void* user) {
  MemBuf* m = (MemBuf*)user;
  // OpenJPEG takes -1 as the end of the stream. With 100 bytes and pos at 90, a request for 64
  // returns 10 and the next one returns -1.
  if (m->pos >= m->bytes.size()) return (OPJ_SIZE_T)-1;
  n = std::min(n, m->bytes.size() - m->pos);
  std::memcpy(buf, m->bytes.data() + m->pos, n);
  m->pos += n;
  return n;
}
OPJ_SIZE_T memWrite(void* buf, OPJ_SIZE_T n, void* user) {
  MemBuf* m = (MemBuf*)user;
  // Grows only when the write passes the end, so a write after a seek backwards replaces bytes in
  // place and keeps what follows.
  if (m->pos + n > m->bytes.size()) m->bytes.resize(m->pos + n);
  std::memcpy(m->bytes.data() + m->pos, buf, n);
  m->pos += n;
  return n;
}
OPJ_OFF_T memSkip(OPJ_OFF_T n, void* user) {
  MemBuf* m = (MemBuf*)user;
  m->pos += n;
  return n;
}
OPJ_BOOL memSeek(OPJ_OFF_T n, void* user) {
  ((MemBuf*)user)->pos = (size_t)n;
  return OPJ_TRUE;
}

opj_stream_t* memStream(MemBuf& m, bool input) {
  opj_stream_t* s = opj_stream_create(1 << 16, input ? OPJ_TRUE : OPJ_FALSE);
  // The stream borrows m and, with no free function given, does not release it. The MemBuf must
  // therefore outlive the stream.
  opj_stream_set_user_data(s, &m, nullptr);
  opj_stream_set_user_data_length(s, m.bytes.size());
  opj_stream_set_read_function(s, memRead);
  opj_stream_set_write_function(s, memWrite);
  opj_stream_set_skip_function(s, memSkip);
  opj_stream_set_seek_function(s, memSeek);
  return s;
}

std::vector<uint8_t> opjEncode(const std::vector<int32_t>& img, int bits, int levels) {
  opj_image_cmptparm_t cp{};
  cp.dx = cp.dy = 1;
  cp.w = cp.h = kSize;
  cp.prec = bits;
  cp.sgnd = 0;
  opj_image_t* image = opj_image_create(1, &cp, OPJ_CLRSPC_GRAY);
  image->x1 = image->y1 = kSize;
  std::memcpy(image->comps[0].data, img.data(), img.size() * sizeof(int32_t));
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = 1;
  p.tcp_rates[0] = 0;  // lossless
  p.cp_disto_alloc = 1;
  p.irreversible = 0;  // 5/3
  // OpenJPEG counts resolutions, one more than the wavelet levels: 5 levels make 6.
  p.numresolution = levels + 1;
  p.cblockw_init = p.cblockh_init = 64;
  opj_codec_t* c = opj_create_compress(OPJ_CODEC_J2K);
  opj_setup_encoder(c, &p, image);
  MemBuf out;
  opj_stream_t* s = memStream(out, false);
  opj_start_compress(c, image, s);
  opj_encode(c, s);
  // Ending the compression flushes the stream's buffer into out, so the bytes are complete only
  // after this call.
  opj_end_compress(c, s);
  opj_stream_destroy(s);
  opj_destroy_codec(c);
  opj_image_destroy(image);
  return out.bytes;
}

// Seconds for one full decode (best of several).
double opjDecodeSeconds(const std::vector<uint8_t>& codestream, const std::vector<int32_t>& expect) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    // The codestream is copied before the clock starts, and each run gets a fresh read position.
    MemBuf in{codestream, 0};
    auto t0 = std::chrono::steady_clock::now();
    opj_codec_t* c = opj_create_decompress(OPJ_CODEC_J2K);
    opj_dparameters_t p;
    opj_set_default_decoder_parameters(&p);
    opj_setup_decoder(c, &p);
    opj_stream_t* s = memStream(in, true);
    opj_image_t* image = nullptr;
    opj_read_header(s, c, &image);
    opj_decode(c, s, image);
    opj_end_decompress(c, s);
    auto t1 = std::chrono::steady_clock::now();
    // Only the first run is compared with the source, after t1, so the check adds nothing to the
    // measured time.
    if (i == 0 && std::memcmp(image->comps[0].data, expect.data(), expect.size() * 4) != 0) {
      best = -1;  // not lossless: reported as a negative time
    }
    opj_image_destroy(image);
    opj_stream_destroy(s);
    opj_destroy_codec(c);
    // Leaves after the cleanup above, so a mismatch leaks nothing. Callers test for a positive
    // time and report an OpenJPEG rate of 0 otherwise.
    if (best < 0) return best;
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

struct Fixture {
  std::vector<int32_t> img;
  std::unique_ptr<Subbands> sb;
  std::unique_ptr<CodedImage> coded;
  double opjSeconds = 0;
  size_t opjBytes = 0;
};

Fixture& fixture(int bits) {
  // Each bit depth is prepared once and kept until the program ends, so the benchmarks share the
  // coded data and the OpenJPEG timing. The reference returned stays valid when another depth is
  // added, since the map holds pointers.
  static std::map<int, std::unique_ptr<Fixture>> all;
  auto& f = all[bits];
  if (!f) {
    f.reset(new Fixture());
    f->img = makeImage(bits);
    const int levels = (int)OG3ImageInfo::maxLevelCount(kSize, kSize);
    f->sb = forward(f->img, levels);
    f->coded = codeImage(*f->sb);
    // OpenJPEG gets 5 levels whatever number the line above chose for our transform.
    const std::vector<uint8_t> cs = opjEncode(f->img, bits, 5);
    f->opjBytes = cs.size();
    f->opjSeconds = opjDecodeSeconds(cs, f->img);
  }
  return *f;
}

void BM_SubblockDecode(benchmark::State& state) {
  const int bits = (int)state.range(0);
  Fixture& f = fixture(bits);
  SubblockDecode dec;
  // One buffer of the largest block size, with a fixed stride of 64, takes each block in turn and
  // is overwritten by the next.
  std::vector<int32_t> out(64 * 64);
  int32_t* o[1] = {out.data()};
  for (auto _ : state) {
    for (const auto& b : f.coded->blocks) dec.decodeSubblock(b.desc, b.slots.get(), 32, o, 64);
    benchmark::DoNotOptimize(out.data());
  }
  const double coefs = (double)f.coded->coefficients;
  // The library multiplies this by the iterations and divides by the elapsed time: 300000
  // coefficients over 10 iterations in 0.1 s give 30 million per second.
  state.counters["ours_coef_per_s"] = benchmark::Counter(coefs, benchmark::Counter::kIsIterationInvariantRate);
  // OpenJPEG's whole decode (block decoding plus its wavelet) per pixel.
  const double opj = f.opjSeconds > 0 ? (double)kSize * kSize / f.opjSeconds : 0;
  state.counters["opj_px_per_s"] = opj;
  state.SetLabel("opj bytes " + std::to_string(f.opjBytes));
  (void)opj;
}

void BM_SubblockDecodeRatio(benchmark::State& state) {
  // One decode pass timed by hand, so that the ratio is printed beside both.
  const int bits = (int)state.range(0);
  Fixture& f = fixture(bits);
  SubblockDecode dec;
  std::vector<int32_t> out(64 * 64);
  int32_t* o[1] = {out.data()};
  double best = 1e9;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& b : f.coded->blocks) dec.decodeSubblock(b.desc, b.slots.get(), 32, o, 64);
    auto t1 = std::chrono::steady_clock::now();
    // Keeps the fastest pass, matching the way the OpenJPEG time is chosen, so that a pass slowed
    // by other work does not distort the ratio.
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  const double ours = (double)f.coded->coefficients / best;
  const double opj = f.opjSeconds > 0 ? (double)kSize * kSize / f.opjSeconds : 0;
  state.counters["ours_coef_per_s"] = ours;
  state.counters["opj_px_per_s"] = opj;
  state.counters["ratio"] = opj > 0 ? ours / opj : 0;
}

void BM_SynthesisRatio(benchmark::State& state) {
  Fixture& f = fixture(8);
  // Must be the same level count as in fixture(), because the subband numbers the pipe asks for
  // depend on it.
  const int levels = (int)OG3ImageInfo::maxLevelCount(kSize, kSize);
  std::vector<int32_t> row(kSize);
  int32_t* dst[1] = {row.data()};
  double best = 1e9;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // A new pipe is built for every pass, since the rows are produced once from top to bottom. Its
    // construction is part of the measured time.
    std::unique_ptr<Pipe> pipe(
        Pipe::createPipe(OG3Rect{0, 0, kSize - 1, kSize - 1}, (uint8_t)levels, kSize, kSize, 1, 0));
    // The row bounds are inclusive, so y, y asks for a single row and one row buffer is enough for
    // the whole image.
    for (int32_t y = 0; y < kSize; ++y) pipe->run(y, y, 0, kSize - 1, dst, 0, *f.sb);
    benchmark::DoNotOptimize(row.data());
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  const double ours = kSize / best;
  // The OpenJPEG time covers its whole decode, block decoding included, while ours covers
  // synthesis alone.
  const double opj = f.opjSeconds > 0 ? kSize / f.opjSeconds : 0;
  state.counters["ours_rows_per_s"] = ours;
  state.counters["opj_rows_per_s"] = opj;
  state.counters["ratio"] = opj > 0 ? ours / opj : 0;
}

}  // namespace

BENCHMARK(BM_SubblockDecode)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
// Fixes the number of passes at ten, so best is the minimum of ten; the benchmark above lets the
// library choose and reports an average rate.
BENCHMARK(BM_SubblockDecodeRatio)->Arg(8)->Arg(16)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SynthesisRatio)->Iterations(10)->Unit(benchmark::kMillisecond);
