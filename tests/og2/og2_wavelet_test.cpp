// The float 9/7 reconstruction: support windows, one-dimensional synthesis
// (windows, mirrored ends, impulse responses), the tree against an
// independent NumPy model, and enlargement.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "support/io_tempdir.h"
#include "tests/og2/og2_test_util.h"
#include "waveletcodec/og2/OG2Wavelet.h"

namespace {

using namespace Corvane;
using namespace og2t;

// The full signal of length ls + hs.
std::vector<float> synthAll(const std::vector<float>& s, const std::vector<float>& d) {
  std::vector<float> x(s.size() + d.size());
  synthesize1D(x.data(), 0, (int32_t)x.size() - 1, s.data(), d.data(), 1, (int32_t)s.size(), (int32_t)d.size());
  return x;
}

TEST(OG2Synthesis, SupportWindows) {
  struct Case {
    OG2Rect parent;
    int32_t full;
    int h;
    int32_t c0, c1;
  };
  // Per axis (x here): low support 3, high 5, at least five samples, cut to
  // the child band ((full + 1) / 2 low, full / 2 high).
  const Case cases[] = {{{0, 0, 63, 0}, 349, 0, 0, 33},    {{0, 0, 63, 0}, 349, 1, 0, 33},
                        {{64, 0, 127, 0}, 349, 0, 31, 65}, {{64, 0, 127, 0}, 349, 1, 30, 65},
                        {{100, 0, 100, 0}, 349, 0, 49, 53}, {{100, 0, 100, 0}, 349, 1, 48, 52},
                        {{300, 0, 348, 0}, 349, 0, 149, 174}, {{300, 0, 348, 0}, 349, 1, 148, 173},
                        {{0, 0, 0, 0}, 4, 1, 0, 1}};
  for (const Case& c : cases) {
    OG2Rect r = subbandSupportRect(OG2Rect(c.parent.x0, 0, c.parent.x1, 0), c.full, 8, c.h, 0);
    EXPECT_EQ(r.x0, c.c0) << c.parent.x0 << " " << c.h;
    EXPECT_EQ(r.x1, c.c1) << c.parent.x0 << " " << c.h;
  }
}

TEST(OG2Synthesis, WindowsEqualTheFullSignal) {
  // A window touching the start takes the mirrored s[1], s[2] .. and d[0],
  // d[1] ..; one touching the end mirrors about the last sample, which is a
  // low-pass sample for odd lengths and a high-pass one for even lengths.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-50, 50);
  for (int32_t n : {2, 3, 4, 5, 9, 10, 17, 18, 33}) {
    std::vector<float> s((n + 1) / 2), d(n / 2);
    for (float& v : s) v = u(rng);
    for (float& v : d) v = u(rng);
    std::vector<float> x = synthAll(s, d);
    for (int32_t t0 = 0; t0 < n; ++t0)
      for (int32_t t1 = t0; t1 < n; ++t1) {
        int32_t sb = std::max((t0 - 3 + 1) >> 1, 0), db = std::max((t0 - 5 + 1) >> 1, 0);
        std::vector<float> w(t1 - t0 + 1);
        synthesize1D(w.data(), t0, t1, s.data() + sb, d.data() + db, 1, (int32_t)s.size(), (int32_t)d.size());
        for (int32_t t = t0; t <= t1; ++t) ASSERT_EQ(w[t - t0], x[t]) << n << " " << t0 << ".." << t1 << " @" << t;
      }
  }
}

TEST(OG2Synthesis, ImpulseResponsesAreSymmetricAndMirroredAtBothEnds) {
  for (int32_t n : {41, 42}) {
    SCOPED_TRACE(n);
    const int32_t ls = (n + 1) / 2, hs = n / 2;
    auto response = [&](bool high, int32_t k) {
      std::vector<float> s(ls, 0.0f), d(hs, 0.0f);
      (high ? d : s)[k] = 1.0f;
      return synthAll(s, d);
    };
    // Interior impulses: responses symmetric about their position.
    const int32_t mid = 10;
    std::vector<float> rs = response(false, mid), rd = response(true, mid);
    for (int32_t j = 0; j <= 8; ++j) {
      EXPECT_EQ(rs[2 * mid + j], rs[2 * mid - j]) << j;
      EXPECT_EQ(rd[2 * mid + 1 + j], rd[2 * mid + 1 - j]) << j;
    }
    EXPECT_EQ(rs[2 * mid + 7], 0.0f);  // the low-pass support is 7 wide
    EXPECT_EQ(rd[2 * mid + 1 + 5], 0.0f);  // the high-pass support 9 wide
    EXPECT_NE(rs[2 * mid + 3], 0.0f);
    EXPECT_NE(rd[2 * mid + 1 + 4], 0.0f);
    // The first sample is its own mirror: s[0]'s response is the interior
    // response folded onto itself; d[0] at position 1 meets its image at -1.
    std::vector<float> s0 = response(false, 0), d0 = response(true, 0);
    for (int32_t j = 0; j <= 8; ++j) {
      EXPECT_EQ(s0[j], rs[2 * mid + j]) << j;
      float twice = rd[2 * mid + 1 + (j - 1)] + (j + 1 <= 8 ? rd[2 * mid + 1 + j + 1] : 0.0f);
      EXPECT_NEAR(d0[j], twice, 1e-6) << j;
    }
    // The last sample likewise: s[ls - 1] for odd lengths, d[hs - 1] for even.
    std::vector<float> last = (n & 1) ? response(false, ls - 1) : response(true, hs - 1);
    const std::vector<float>& interior = (n & 1) ? rs : rd;
    const int32_t c = (n & 1) ? 2 * mid : 2 * mid + 1;
    for (int32_t j = 0; j <= 8; ++j) EXPECT_EQ(last[n - 1 - j], interior[c + j]) << j;
  }
}

TEST(OG2Synthesis, UndoesTheWritersAnalysis) {
  for (int32_t n : {2, 3, 16, 17, 349, 352}) {
    std::vector<double> x(n);
    for (int32_t i = 0; i < n; ++i) x[i] = 100 + 50 * std::sin(i * 0.37) + (i % 7);
    std::vector<double> c = x;
    og2test::analyze1D(c);
    int32_t ls = (n + 1) / 2;
    std::vector<float> s(c.begin(), c.begin() + ls), d(c.begin() + ls, c.end());
    std::vector<float> y = synthAll(s, d);
    for (int32_t i = 0; i < n; ++i) ASSERT_NEAR(y[i], x[i], 2e-4) << n << " @" << i;
  }
}

std::string python() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

TEST(OG2Synthesis, TreeAgreesWithAnIndependentNumPyModel) {
  IoTempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-40, 40);
  struct Size {
    int32_t w, h, levels;
  };
  for (Size sz : {Size{37, 29, 1}, Size{64, 48, 2}, Size{33, 50, 3}, Size{349, 352, 4}}) {
    SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h << " L" << sz.levels);
    OG2Subband root(sz.w, sz.h, 1, sz.levels, 0, OG2Rect(0, 0, sz.w - 1, sz.h - 1), nullptr, 0, 0);
    ASSERT_EQ(root.leafCount(), 3u * sz.levels + 1);
    std::string path = dir.file("tree.bin");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    auto ints = [f](std::initializer_list<int32_t> v) {
      for (int32_t x : v) std::fwrite(&x, 4, 1, f);
    };
    ints({sz.w, sz.h, sz.levels});
    int32_t expect = 0;
    root.forEachLeaf([&](OG2Subband& leaf) {
      EXPECT_EQ(leaf.subband(), expect++);
      uint32_t w, h;
      og2test::subbandSize(sz.w, sz.h, sz.levels, leaf.subband(), w, h);
      // A whole-image tree's leaves are the whole sub-bands.
      EXPECT_EQ(leaf.window(), OG2Rect(0, 0, (int32_t)w - 1, (int32_t)h - 1));
      EXPECT_FLOAT_EQ(leaf.gain(), (float)og2test::subbandGain(sz.levels, leaf.subband()));
      leaf.allocatePlanes();
      float* p = leaf.plane(0);
      for (int32_t i = 0; i < leaf.width() * leaf.height(); ++i) p[i] = u(rng) * (leaf.subband() == 0 ? 4 : 1);
      ints({leaf.width(), leaf.height()});
      std::fwrite(p, 4, (size_t)leaf.width() * leaf.height(), f);
    });
    root.reconstructTree(nullptr);
    ASSERT_TRUE(root.isLeaf());
    ints({root.width(), root.height()});
    std::fwrite(root.plane(0), 4, (size_t)root.width() * root.height(), f);
    ASSERT_EQ(std::fclose(f), 0);
    std::string cmd = python() + " " + CV_SOURCE_DIR "/tests/og2/model/synthesis_model.py " + path + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512];
    std::string said;
    while (std::fgets(buf, sizeof buf, p)) said += buf;
    EXPECT_EQ(pclose(p), 0) << said;
  }
}

TEST(OG2Synthesis, EnlargementIsThePureInterpolationOfTheFullImage) {
  // At level -1 the root is twice the image; its finest three leaves lie
  // beyond the file and stay zero, so the result is the synthesis of the
  // full-resolution image (scaled by 2 / K^2 as every coefficient at that
  // level) with zero detail.
  const uint32_t w = 30, h = 22;
  og2test::EncodeOptions o;
  o.levels = 2;
  o.step = 0.25f;
  OpenFile f(og2test::write(og2test::encodeImage({pattern(w, h)}, w, h, o)));
  ASSERT_EQ(f.status, CV_OK);
  Decoded<float> full = decode<float>(f.db.get(), OG2Rect(0, 0, w - 1, h - 1), 0, 64);
  Decoded<float> big = decode<float>(f.db.get(), OG2Rect(0, 0, 2 * w - 1, 2 * h - 1), -1, 16);
  ASSERT_EQ(full.status, CV_OK);
  ASSERT_EQ(big.status, CV_OK);
  ASSERT_EQ(big.width, (int32_t)(2 * w));
  ASSERT_EQ(big.height, (int32_t)(2 * h));
  const float scale = 1.5133281569763917f;
  std::vector<float> zeros(2 * w * h, 0.0f), col(2 * h), low((size_t)w * 2 * h), x(2 * w);
  for (uint32_t c = 0; c < w; ++c) {
    std::vector<float> s(h);
    for (uint32_t r = 0; r < h; ++r) s[r] = full.planes[0][r * w + c] * scale;
    synthesize1D(col.data(), 0, 2 * h - 1, s.data(), zeros.data(), 1, h, h);
    for (uint32_t r = 0; r < 2 * h; ++r) low[r * w + c] = col[r];
  }
  double worst = 0;
  for (uint32_t r = 0; r < 2 * h; ++r) {
    synthesize1D(x.data(), 0, 2 * w - 1, &low[r * w], zeros.data(), 1, w, w);
    for (uint32_t c = 0; c < 2 * w; ++c)
      worst = std::max(worst, (double)std::fabs(x[c] - big.planes[0][r * 2 * w + c]));
  }
  EXPECT_LT(worst, 2e-3);
  // The interpolation keeps the image's look: pixel (2x, 2y) near (x, y).
  double sum = 0;
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) sum += std::fabs(big.planes[0][2 * r * 2 * w + 2 * c] - full.planes[0][r * w + c]);
  EXPECT_LT(sum / (w * h), 8.0);
}

}  // namespace
