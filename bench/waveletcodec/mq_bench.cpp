// Decisions per second of the arithmetic decoder and encoder on segments of
// the size one bit plane of a 64x64 subblock gives, for three mixes of
// probabilities.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "waveletcodec/og3/CVMQCoder.h"

using namespace Corvane;

namespace {

constexpr int kDecisions = 4096;

struct Segment {
  std::vector<uint8_t> d, cx;
  std::vector<uint8_t> bytes;  // with its padding
  int32_t length = 0;
};

// mix 0: mostly probable decisions, as in the lower bit planes' significance
// coding; 1: uniform; 2: significance, sign and refinement contexts each with
// a probability of its own.
Segment makeSegment(int mix) {
  std::mt19937 rng(1234 + mix);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Segment s;
  for (int i = 0; i < kDecisions; ++i) {
    int cx;
    double p;
    switch (mix) {
      case 0: cx = (int)(rng() % 9); p = 0.03; break;
      case 1: cx = (int)(rng() % 17); p = 0.5; break;
      default:
        cx = (int)(rng() % 17);
        p = cx <= 8 ? 0.1 : cx <= 13 ? 0.5 : 0.3;
        break;
    }
    s.cx.push_back((uint8_t)cx);
    s.d.push_back(u(rng) < p);
  }
  CVMQEncoder enc;
  CVBacData out;
  mqEncodeSegment(&enc, s.d.data(), s.cx.data(), kDecisions, &out);
  s.length = (int32_t)out.length();
  s.bytes.assign(out.data(), out.data() + out.length() + CV_MQ_SEGMENT_PADDING);
  return s;
}

const char* mixName(int mix) { return mix == 0 ? "skewed" : mix == 1 ? "uniform" : "mixed"; }

void BM_MQDecodePass(benchmark::State& state) {
  const Segment s = makeSegment((int)state.range(0));
  uint32_t sum = 0;
  for (auto _ : state) {
    CVMQDecoder dec;
    dec.startPaddedSegment(s.bytes.data(), s.length);
    CVMQDecodePass pass(dec);
    for (int i = 0; i < kDecisions; ++i) sum += pass.decodeBit(s.cx[i]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kDecisions);
  state.SetLabel(std::string(mixName((int)state.range(0))) + ", " +
                 std::to_string(s.length) + " bytes");
}

void BM_MQDecodeBit(benchmark::State& state) {
  const Segment s = makeSegment((int)state.range(0));
  uint32_t sum = 0;
  for (auto _ : state) {
    CVMQDecoder dec;
    dec.startSegment(s.bytes.data(), s.length);
    for (int i = 0; i < kDecisions; ++i) sum += dec.decodeBit(s.cx[i]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kDecisions);
  state.SetLabel(mixName((int)state.range(0)));
}

void BM_MQEncode(benchmark::State& state) {
  const Segment s = makeSegment((int)state.range(0));
  for (auto _ : state) {
    CVMQEncoder enc;
    CVBacData out;
    mqEncodeSegment(&enc, s.d.data(), s.cx.data(), kDecisions, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kDecisions);
  state.SetLabel(mixName((int)state.range(0)));
}

}  // namespace

BENCHMARK(BM_MQDecodePass)->DenseRange(0, 2);
BENCHMARK(BM_MQDecodeBit)->DenseRange(0, 2);
BENCHMARK(BM_MQEncode)->DenseRange(0, 2);
