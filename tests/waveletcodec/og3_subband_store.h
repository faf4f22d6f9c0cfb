// Test helper: every subband of a plane set in memory, filled by the forward
// pipe and read back by the synthesis.
#pragma once

#include <cstdint>
#include <vector>

#include "waveletcodec/og3/OG3ImageInfo.h"
#include "waveletcodec/og3/OG3WaveletDecoder.h"
#include "waveletcodec/og3writer/OG3ForwardPipe.h"

namespace Corvane {
namespace testing_og3 {

// Subband sizes by the record's table: 4L + 1 entries.
inline std::vector<std::pair<int32_t, int32_t>> subbandSizes(int32_t w, int32_t h, int levels) {
  // Entries are {width, height}. For 5 x 3 and one level: s[4] = {2, 1}, s[3] = {3, 1}, s[2] = {2,
  // 2}, and s[1] and s[0] are both {3, 2}.
  std::vector<std::pair<int32_t, int32_t>> s(4 * levels + 1);
  for (int k = levels; k >= 1; --k) {
    s[4 * k] = {w / 2, h / 2};
    s[4 * k - 1] = {(w + 1) / 2, h / 2};
    s[4 * k - 2] = {w / 2, (h + 1) / 2};
    s[4 * k - 3] = {(w + 1) / 2, (h + 1) / 2};
    // Low-pass halves round up, so an odd size keeps its extra sample there; the result is the
    // input size of the next coarser level.
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  s[0] = {w, h};
  return s;
}

class SubbandStore : public OG3SubbandRowSink, public OG3SubbandRowSource {
 public:
  SubbandStore(int32_t w, int32_t h, int levels, int bands) : m_bands(bands) {
    sizes = subbandSizes(w, h, levels);
    data.resize(sizes.size());
    nextRow.assign(sizes.size(), 0);
    for (size_t s = 0; s < sizes.size(); ++s)
      data[s].assign((size_t)bands * sizes[s].first * sizes[s].second, 0);
  }
  // Band-sequential layout: row y of band b is row b * height + y of the subband. No bounds are
  // checked here; putRow and getRows do that first.
  int32_t* at(uint32_t s, int b, int32_t y, int32_t x) {
    return &data[s][((size_t)b * sizes[s].second + y) * sizes[s].first + x];
  }
  // Accepts the rows of a subband in order, once and at full width. A refusal also sets bad, so
  // complete() still fails if the caller drops the status.
  CV_STATUS putRow(uint32_t s, int32_t y, const int32_t* const* rows, int32_t width) override {
    if (s >= sizes.size() || width != sizes[s].first || y != nextRow[s] || y >= sizes[s].second) {
      bad = true;
      return CV_OG3_INTERNAL;
    }
    nextRow[s]++;
    for (int b = 0; b < m_bands; ++b)
      for (int32_t x = 0; x < width; ++x) *at(s, b, y, x) = rows[b][x];
    return CV_OK;
  }
  // Hands out pointers into data, without a copy; x1 is inclusive. A subband beyond the table
  // succeeds and leaves rows untouched, which a decode with more levels than the store relies on.
  CV_STATUS getRows(int32_t** rows, uint32_t s, int32_t y, int32_t x0, int32_t x1) override {
    if (s >= sizes.size()) return CV_OK;
    if (x0 < 0 || x1 >= sizes[s].first || y < 0 || y >= sizes[s].second || x1 < x0) return CV_OG3_BAD_ARGUMENT;
    ++requests;
    for (int b = 0; b < m_bands; ++b) rows[b] = at(s, b, y, x0);
    return CV_OK;
  }
  bool complete() const {
    // A subband of zero width (w / 2 for w = 1) counts as complete however many rows arrived.
    for (size_t s = 0; s < sizes.size(); ++s)
      if (nextRow[s] != (sizes[s].first > 0 ? sizes[s].second : nextRow[s])) return false;
    return !bad;
  }

  std::vector<std::pair<int32_t, int32_t>> sizes;
  std::vector<std::vector<int32_t>> data;
  std::vector<int32_t> nextRow;
  bool bad = false;
  int64_t requests = 0;

 private:
  int m_bands;
};

// Forward transform of a band-sequential image (bands x h x w) fed in the
// pipe's pairing: first feed 1 row (or all when h is small), then pairs.
inline CV_STATUS forwardImage(const std::vector<int32_t>& img, int32_t w, int32_t h, int bands, int levels,
                              int32_t low, int32_t high, SubbandStore& store, int32_t strip = 4) {
  RoundingTable rt;
  std::unique_ptr<FPipe> pipe(FPipe::create(w, h, (uint16_t)bands, (uint8_t)levels, low, high, rt, &store));
  if (!pipe) return CV_OG3_OUT_OF_MEMORY;
  int32_t y = 0;
  bool first = true;
  while (y < h) {
    // With strip = 4 and h = 10 the feeds are 3, 4 and 3 rows: an odd first feed, then even ones
    // until the image runs out.
    int32_t n = first ? std::min(strip - 1, h) : std::min(strip, h - y);
    first = false;
    const bool last = y + n >= h;
    std::vector<const int32_t*> rows(bands);
    for (int b = 0; b < bands; ++b) rows[b] = img.data() + ((size_t)b * h + y) * w;
    CV_STATUS st = pipe->feed(rows.data(), w, n, last);
    if (st) return st;
    y += n;
  }
  return CV_OK;
}

}  // namespace testing_og3
}  // namespace Corvane
