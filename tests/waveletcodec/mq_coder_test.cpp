// The arithmetic coder against two oracles written here from their own
// descriptions: a literal JPEG 2000 Part 1 (T.800 Annex C) MQ encoder, coded
// flowchart by flowchart with a counter CT instead of our marker bit, and a
// bit-by-bit decoder (current byte and bit mask, fill callback) that follows
// the format's decoding rules step by step, instead of our read-ahead
// register.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "waveletcodec/og3/CVMQCoder.h"

using namespace Corvane;

namespace {

typedef std::vector<uint8_t> Bytes;

// T.800 Table C.2, typed again so that an edit of the coder's copy shows.
struct RefState {
  uint32_t qe, nmps, nlps, sw;
};
const RefState kTableC2[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

// Initial context states of the format: context 0 in state 4, 17 in 3,
// 18 in 46, the others in 0; MPS 0 everywhere.
uint32_t initialState(int cx) { return cx == 0 ? 4 : cx == 17 ? 3 : cx == 18 ? 46 : 0; }

// --- Literal T.800 encoder: INITENC, ENCODE, CODEMPS, CODELPS, RENORME,
// BYTEOUT, SETBITS, FLUSH. buf[0] is the byte before BPST.
struct T800Encoder {
  uint32_t A, C;
  int CT;
  Bytes buf;
  size_t BP;
  uint32_t I[19], MPS[19];

  T800Encoder() {
    for (int i = 0; i < 19; ++i) I[i] = initialState(i), MPS[i] = 0;
    initenc();
  }
  void initenc() {
    A = 0x8000;
    C = 0;
    buf.assign(1, 0);  // B = 0 before BPST, so CT = 12
    BP = 0;
    CT = 12;
  }
  void put(uint32_t v) {
    EXPECT_LT(v, 256u);
    if (buf.size() < BP + 1) buf.resize(BP + 1);
    buf[BP] = (uint8_t)v;
  }
  void byteout() {
    if (buf[BP] == 0xFF) {
      ++BP;
      put(C >> 20);
      C &= 0xFFFFF;
      CT = 7;
    } else if (C < 0x8000000) {
      ++BP;
      put(C >> 19);
      C &= 0x7FFFF;
      CT = 8;
    } else {
      buf[BP] += 1;
      if (buf[BP] == 0xFF) {
        C &= 0x7FFFFFF;
        ++BP;
        put(C >> 20);
        C &= 0xFFFFF;
        CT = 7;
      } else {
        ++BP;
        put((C >> 19) & 0xFF);  // B is a byte: the carry bit is dropped
        C &= 0x7FFFF;
        CT = 8;
      }
    }
  }
  void renorme() {
    do {
      A <<= 1;
      C <<= 1;
      --CT;
      if (CT == 0) byteout();
    } while ((A & 0x8000) == 0);
  }
  void codelps(int cx) {
    const uint32_t qe = kTableC2[I[cx]].qe;
    A -= qe;
    if (A < qe) C += qe;
    else A = qe;
    if (kTableC2[I[cx]].sw == 1) MPS[cx] = 1 - MPS[cx];
    I[cx] = kTableC2[I[cx]].nlps;
    renorme();
  }
  void codemps(int cx) {
    const uint32_t qe = kTableC2[I[cx]].qe;
    A -= qe;
    if ((A & 0x8000) == 0) {
      if (A < qe) A = qe;
      else C += qe;
      I[cx] = kTableC2[I[cx]].nmps;
      renorme();
    } else {
      C += qe;
    }
  }
  void encode(int d, int cx) {
    if ((uint32_t)d == MPS[cx]) codemps(cx);
    else codelps(cx);
  }
  void setbits() {
    const uint32_t tempc = C + A;
    C |= 0xFFFF;
    if (C >= tempc) C -= 0x8000;
  }
  Bytes flush() {
    setbits();
    C <<= CT;
    byteout();
    C <<= CT;
    byteout();
    if (buf[BP] != 0xFF) ++BP;
    Bytes out(buf.begin() + 1, buf.begin() + BP);
    initenc();  // contexts stay
    return out;
  }
};

// The format's tail rule: drop a trailing 0xFF, or a 0x7F after 0xFF.
Bytes trimTail(Bytes b) {
  while (!b.empty()) {
    if (b.back() == 0xFF) b.pop_back();
    else if (b.back() == 0x7F && b.size() >= 2 && b[b.size() - 2] == 0xFF) b.pop_back();
    else break;
  }
  return b;
}

// --- Bit-by-bit decoder: INITDEC, DECODE and RENORMD with a current byte, a
// bit mask, the last-byte-was-0xFF flag and mqFillAfterEnd at the end of
// each run. An empty segment starts from a byte that is not 0xFF.
struct BitwiseDecoder {
  uint32_t A = 0, C = 0;
  bool lastFF = false;
  uint8_t mask = 0;
  const uint8_t* cur = nullptr;
  const uint8_t* last = nullptr;  // last byte of the current run
  int32_t len = 0;
  uint8_t curByte = 0;
  uint32_t I[19], MPS[19];
  const uint8_t zero = 0;

  BitwiseDecoder() {
    for (int i = 0; i < 19; ++i) I[i] = initialState(i), MPS[i] = 0;
  }
  void advance() {
    if (cur == last) {
      mqFillAfterEnd(&cur, &len);
      last = cur + len - 1;
    } else {
      ++cur;
    }
  }
  void start(const uint8_t* bytes, int32_t n) {
    cur = bytes;
    len = n;
    if (n == 0) {
      cur = &zero;
      mqFillAfterEnd(&cur, &len);
    }
    last = cur + len - 1;
    const uint32_t b0 = *cur;
    advance();
    const uint32_t b1 = *cur;
    if (b0 == 0xFF) {
      C = 0x7F80 + b1;
      advance();
      mask = 0x80;
    } else {
      C = (b0 << 7) | (b1 >> 1);
      mask = 0x01;
    }
    curByte = *cur;
    lastFF = curByte == 0xFF;
    A = 0x8000;
  }
  void renormd() {
    while (A < 0x8000) {
      A <<= 1;
      C <<= 1;
      if (curByte & mask) C |= 1;
      mask >>= 1;
      if (mask == 0) {
        mask = 0x80;
        advance();
        curByte = *cur;
        if (lastFF) {
          if (curByte & 0x80) C += 1;
          mask >>= 1;
        }
        lastFF = curByte == 0xFF;
      }
    }
  }
  int lps(int cx) {
    const int d = 1 - (int)MPS[cx];
    if (kTableC2[I[cx]].sw) MPS[cx] = 1 - MPS[cx];
    I[cx] = kTableC2[I[cx]].nlps;
    return d;
  }
  int mps(int cx) {
    const int d = (int)MPS[cx];
    I[cx] = kTableC2[I[cx]].nmps;
    return d;
  }
  int decode(int cx) {
    const uint32_t q = kTableC2[I[cx]].qe;
    A -= q;
    int d;
    if (C < q) {
      d = A < q ? mps(cx) : lps(cx);
      A = q;
      renormd();
    } else {
      C -= q;
      if (A >= 0x8000) return (int)MPS[cx];
      d = A < q ? lps(cx) : mps(cx);
      renormd();
    }
    return d;
  }
};

// A decision stream with its contexts.
struct Stream {
  Bytes d, cx;
};

// count decisions over `contexts` random contexts, each with its own
// probability of a 1: uniform, skewed either way, or extreme.
Stream randomStream(std::mt19937& rng, int count) {
  static const double kP[] = {0.5, 0.5, 0.3, 0.1, 0.02, 0.001, 0.9, 0.98, 0.0, 1.0};
  const int used = 1 + (int)(rng() % 19);
  int map[19];
  double p[19];
  for (int i = 0; i < used; ++i) {
    map[i] = (int)(rng() % 19);
    p[i] = kP[rng() % (sizeof(kP) / sizeof(kP[0]))];
  }
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Stream s;
  s.d.resize(count);
  s.cx.resize(count);
  for (int i = 0; i < count; ++i) {
    const int k = (int)(rng() % used);
    s.cx[i] = (uint8_t)map[k];
    s.d[i] = u(rng) < p[k] ? 1 : 0;
  }
  return s;
}

Bytes encodeSystem(CVMQEncoder& enc, const Stream& s) {
  CVBacData out;
  EXPECT_EQ(mqEncodeSegment(&enc, s.d.data(), s.cx.data(), (int32_t)s.d.size(), &out), CV_OK);
  EXPECT_GT(out.length(), 0u);
  if (out.length()) {  // every finished segment carries its padding
    EXPECT_EQ(out.data()[out.length()], 0xFF);
    EXPECT_EQ(out.data()[out.length() + 1], 0xFF);
  }
  return Bytes(out.data(), out.data() + out.length());
}

Bytes encodeT800(T800Encoder& enc, const Stream& s) {
  for (size_t i = 0; i < s.d.size(); ++i) enc.encode(s.d[i], s.cx[i]);
  return enc.flush();
}

Bytes decodeSystem(CVMQDecoder& dec, const Bytes& seg, const Bytes& contexts) {
  dec.startSegment(seg.data(), (int32_t)seg.size());
  Bytes out(contexts.size());
  for (size_t i = 0; i < contexts.size(); ++i) out[i] = (uint8_t)dec.decodeBit(contexts[i]);
  return out;
}

Bytes decodeSystem(const Bytes& seg, const Bytes& contexts) {
  CVMQDecoder dec;
  return decodeSystem(dec, seg, contexts);
}

// The same through a pass object over a padded segment read in place.
Bytes decodeSystemPass(const Bytes& seg, const Bytes& contexts) {
  Bytes padded(seg);
  padded.insert(padded.end(), CV_MQ_SEGMENT_PADDING, 0xFF);
  CVMQDecoder dec;
  dec.startPaddedSegment(padded.data(), (int32_t)seg.size());
  Bytes out(contexts.size());
  CVMQDecodePass pass(dec);
  for (size_t i = 0; i < contexts.size(); ++i) out[i] = (uint8_t)pass.decodeBit(contexts[i]);
  return out;
}

Bytes decodeBitwise(const Bytes& seg, const Bytes& contexts) {
  BitwiseDecoder dec;
  dec.start(seg.data(), (int32_t)seg.size());
  Bytes out(contexts.size());
  for (size_t i = 0; i < contexts.size(); ++i) out[i] = (uint8_t)dec.decode(contexts[i]);
  return out;
}

// The checks every encoded stream gets: our bytes against the trimmed T.800
// codeword, and the decisions back through all three decoders.
void checkStream(const Stream& s, int* stepFiveCases = nullptr) {
  CVMQEncoder enc;
  T800Encoder ref;
  const Bytes ours = encodeSystem(enc, s);
  const Bytes t800 = encodeT800(ref, s);
  const Bytes trimmed = trimTail(t800);
  if (!trimmed.empty()) {
    // Byte for byte the T.800 codeword, without the tail of 0xFF and
    // 0xFF 0x7F that the decoder's end-of-data rule supplies anyway.
    ASSERT_EQ(ours, trimmed);
    ASSERT_TRUE(std::equal(ours.begin(), ours.end(), t800.begin()));
  } else {
    // T.800 gives nothing but such a tail (or nothing at all). Our segment is
    // never empty: one byte other than 0xFF, or 0xFF 0x7F.
    ASSERT_TRUE((ours.size() == 1 && ours[0] != 0xFF) || ours == Bytes({0xFF, 0x7F}))
        << ours.size();
    if (stepFiveCases) ++*stepFiveCases;
  }
  ASSERT_EQ(decodeSystem(ours, s.cx), s.d);
  ASSERT_EQ(decodeSystemPass(ours, s.cx), s.d);
  ASSERT_EQ(decodeBitwise(ours, s.cx), s.d);
  // The untrimmed T.800 codeword decodes to the same decisions.
  ASSERT_EQ(decodeSystem(t800, s.cx), s.d);
  // Encoder and T.800 adapted their contexts alike.
  for (int i = 0; i < 19; ++i) {
    ASSERT_EQ(enc.contexts()[i].state, ref.I[i]);
    ASSERT_EQ(enc.contexts()[i].mps, ref.MPS[i]);
    ASSERT_EQ(enc.contexts()[i].qe, kTableC2[ref.I[i]].qe);
  }
}

}  // namespace

TEST(MQCoder, StateTableAndInitialContexts) {
  for (int s = 0; s < 47; ++s) {
    EXPECT_EQ(mqStateTable[s].qe, kTableC2[s].qe) << s;
    EXPECT_EQ(mqStateTable[s].nmps, kTableC2[s].nmps) << s;
    EXPECT_EQ(mqStateTable[s].nlps, kTableC2[s].nlps) << s;
    EXPECT_EQ(mqStateTable[s].switchMps, kTableC2[s].sw) << s;
  }
  CVMQEncoder enc;
  CVMQDecoder dec;
  struct { int cx; uint8_t state; uint16_t qe; } expected[] = {
      {0, 4, 0x0521}, {1, 0, 0x5601}, {8, 0, 0x5601},  {16, 0, 0x5601},
      {17, 3, 0x0AC1}, {18, 46, 0x5601},
  };
  for (const CVMQContext* set : {(const CVMQContext*)enc.contexts(), (const CVMQContext*)dec.contexts()}) {
    for (int i = 1; i <= 16; ++i) EXPECT_EQ(set[i].state, 0) << i;
    for (auto& e : expected) {
      EXPECT_EQ(set[e.cx].state, e.state) << e.cx;
      EXPECT_EQ(set[e.cx].qe, e.qe) << e.cx;
      EXPECT_EQ(set[e.cx].mps, 0) << e.cx;
    }
  }
}

// The arithmetic-coder test sequence of ITU-T T.88 Annex H.2: 256 bits MSB
// first under one context that starts in state 0. Its published codeword ends
// with the marker 0xFF 0xAC, which this format does not write. The codeword
// holds 0xFF 0x88: a carry into the byte after 0xFF.
TEST(MQCoder, PublishedTestSequence) {
  const Bytes data = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87,
                      0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7,
                      0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
  const Bytes coded = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20,
                       0x00, 0x00, 0x41, 0x0D, 0xBB, 0x86, 0xF4, 0x31, 0x7F, 0xFF,
                       0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF};
  Stream s;
  for (uint8_t byte : data)
    for (int bit = 7; bit >= 0; --bit) {
      s.d.push_back((byte >> bit) & 1);
      s.cx.push_back(1);
    }
  CVMQEncoder enc;
  EXPECT_EQ(encodeSystem(enc, s), coded);
  EXPECT_EQ(decodeSystem(coded, s.cx), s.d);
  EXPECT_EQ(decodeBitwise(coded, s.cx), s.d);
  checkStream(s);
}

TEST(MQCoder, RandomStreamsMatchT800AndRoundTrip) {
  int stepFive = 0;
  for (uint32_t seed = 0; seed < 30000; ++seed) {
    std::mt19937 rng(seed);
    const int count = (seed % 97 == 0) ? (int)(rng() % 3000) : (int)(rng() % 160);
    const Stream s = randomStream(rng, count);
    checkStream(s, &stepFive);
    if (HasFatalFailure()) {
      ADD_FAILURE() << "seed " << seed;
      return;
    }
  }
  EXPECT_GT(stepFive, 0);
}

// Always the less probable symbol: the most output per decision, and contexts
// that keep switching their MPS. Also long segments (many output bytes).
TEST(MQCoder, AdversarialAndLongStreams) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    T800Encoder model;  // tracks each context's MPS to choose the LPS
    Stream s;
    const int n = round < 10 ? 2000 : 200;
    for (int i = 0; i < n; ++i) {
      const int cx = (round % 2) ? 0 : (int)(rng() % 19);
      const int d = 1 - (int)model.MPS[cx];
      model.encode(d, cx);
      s.d.push_back((uint8_t)d);
      s.cx.push_back((uint8_t)cx);
    }
    checkStream(s);
  }
  for (double p : {0.5, 0.05}) {
    std::mt19937 r2(11);
    std::bernoulli_distribution bit(p);
    Stream s;
    for (int i = 0; i < 300000; ++i) {
      s.cx.push_back((uint8_t)(r2() % 19));
      s.d.push_back(bit(r2));
    }
    checkStream(s);
  }
}

// Segments whose T.800 codeword ends in 0xFF 0x7F lose that tail (T.800's
// flush already drops a final 0xFF); the decoder recreates it, which
// checkStream shows by decoding both. Highly probable MPS runs trim to
// nothing and become the one byte (or 0xFF 0x7F) of the never-empty rule.
TEST(MQCoder, TrimmedTailsAndNeverEmpty) {
  // No decisions at all: the marker alone, shifted, gives a zero byte.
  {
    CVMQEncoder enc;
    CVBacData out;
    ASSERT_EQ(mqEncodeSegment(&enc, nullptr, nullptr, 0, &out), CV_OK);
    EXPECT_EQ(Bytes(out.data(), out.data() + out.length()), Bytes({0x00}));
  }
  // Runs of one value under one context, or alternating contexts 0 and 17
  // (cx -1). A context only moves on a renormalisation, so long MPS runs are
  // needed before two byte-outs have happened and the pending byte is real.
  std::vector<int> lengths;
  for (int n = 0; n <= 300; ++n) lengths.push_back(n);
  for (int n : {1000, 2000, 5000, 20000}) lengths.push_back(n);
  int endsFF7F = 0, single = 0, pair = 0;
  for (int cx : {0, 1, 17, 18, -1}) {
    for (int n : lengths) {
      for (int value : {0, 1}) {
        Stream s;
        s.d.assign(n, (uint8_t)value);
        for (int i = 0; i < n; ++i) s.cx.push_back((uint8_t)(cx >= 0 ? cx : (i % 2) * 17));
        T800Encoder ref;
        const Bytes t800 = encodeT800(ref, s);
        if (t800.size() >= 2 && t800.back() == 0x7F && t800[t800.size() - 2] == 0xFF) ++endsFF7F;
        if (trimTail(t800).empty()) {
          CVMQEncoder enc;
          const Bytes ours = encodeSystem(enc, s);
          if (ours.size() == 1) ++single;
          else ++pair;
        }
        checkStream(s);
        if (HasFatalFailure()) return;
      }
    }
  }
  EXPECT_GT(endsFF7F, 0);
  EXPECT_GT(single, 0);
  EXPECT_GT(pair, 0);
}

// Equivalent byte strings under the end-of-data rule: a short segment
// continues with 0xFF, 0x7F after 0xFF.
TEST(MQCoder, DecoderFillAndCarryRules) {
  struct { Bytes a, b; } cases[] = {
      {{}, {0xFF, 0x7F}},
      {{}, {0xFF, 0x7F, 0xFF, 0x7F, 0xFF}},
      {{0x12}, {0x12, 0xFF}},
      {{0x12}, {0x12, 0xFF, 0x7F, 0xFF}},
      {{0xFF}, {0xFF, 0x7F}},
      {{0x12, 0xFF}, {0x12, 0xFF, 0x7F}},
      {{0x00, 0x00}, {0x00, 0x00, 0xFF, 0x7F}},
  };
  std::mt19937 rng(3);
  Bytes contexts(600);
  for (auto& c : contexts) c = (uint8_t)(rng() % 19);
  for (auto& c : cases) {
    const Bytes da = decodeSystem(c.a, contexts);
    EXPECT_EQ(da, decodeSystem(c.b, contexts)) << c.a.size() << " vs " << c.b.size();
    EXPECT_EQ(da, decodeBitwise(c.a, contexts));
    EXPECT_EQ(da, decodeSystemPass(c.a, contexts));
  }
  // 0xFF 0x90 is no marker: the bytes after it are still read. (Carries after
  // 0xFF are checked against the bit-by-bit decoder below and by the
  // published sequence, whose codeword holds 0xFF 0x88.)
  EXPECT_NE(decodeSystem({0x12, 0xFF, 0x90}, contexts),
            decodeSystem({0x12, 0xFF, 0x90, 0x00, 0x00, 0x00}, contexts));
  // Every one-byte segment reads its fill byte second.
  for (int b = 0; b < 256; ++b) {
    const Bytes one = {(uint8_t)b};
    const Bytes two = {(uint8_t)b, (uint8_t)(b == 0xFF ? 0x7F : 0xFF)};
    EXPECT_EQ(decodeSystem(one, contexts), decodeSystem(two, contexts)) << b;
    EXPECT_EQ(decodeSystem(one, contexts), decodeBitwise(one, contexts)) << b;
  }
  // Empty, null and negative-length segments all read as the empty segment.
  CVMQDecoder d1, d2, d3;
  d1.startSegment(nullptr, 0);
  const Bytes junk = {0x55};
  d2.startSegment(junk.data(), -5);
  d3.startPaddedSegment(nullptr, 17);
  for (int i = 0; i < 400; ++i) {
    const uint32_t x = d1.decodeBit(contexts[i]);
    EXPECT_EQ(x, d2.decodeBit(contexts[i]));
    EXPECT_EQ(x, d3.decodeBit(contexts[i]));
  }
}

// Any byte string decodes, and to exactly what the bit-by-bit decoder reads:
// corrupt data with 0xFF runs, 0xFF at the start, carries and would-be
// markers, short and empty segments, far past the end.
TEST(MQCoder, ArbitraryBytesMatchBitwiseDecoder) {
  static const uint8_t kBytes[] = {0x00, 0x01, 0x7F, 0x80, 0x8F, 0x90, 0xFE, 0xFF, 0xFF, 0xFF};
  for (uint32_t seed = 0; seed < 20000; ++seed) {
    std::mt19937 rng(seed);
    Bytes seg(rng() % 24);
    for (auto& b : seg) b = (rng() % 3) ? kBytes[rng() % sizeof(kBytes)] : (uint8_t)rng();
    Bytes contexts(200 + rng() % 200);
    const int used = 1 + (int)(rng() % 19);
    for (auto& c : contexts) c = (uint8_t)(rng() % used);
    const Bytes expected = decodeBitwise(seg, contexts);
    ASSERT_EQ(decodeSystem(seg, contexts), expected) << "seed " << seed;
    ASSERT_EQ(decodeSystemPass(seg, contexts), expected) << "seed " << seed;
  }
}

TEST(MQCoder, FillAfterEnd) {
  const uint8_t ff = 0xFF, other = 0x7F;
  const uint8_t* p = &ff;
  int32_t len = 0;
  mqFillAfterEnd(&p, &len);
  EXPECT_EQ(*p, 0x7F);
  EXPECT_EQ(len, 1);
  mqFillAfterEnd(&p, &len);
  EXPECT_EQ(*p, 0xFF);
  p = &other;
  mqFillAfterEnd(&p, &len);
  EXPECT_EQ(*p, 0xFF);
}

// Contexts carry over between the segments of one encoder or decoder, and
// only then.
TEST(MQCoder, ContextsCarryOverWithinOneCoder) {
  std::mt19937 rng(5);
  std::vector<Stream> streams;
  for (int i = 0; i < 4; ++i) {
    Stream s;
    for (int k = 0; k < 300; ++k) {
      s.cx.push_back((uint8_t)(1 + rng() % 3));
      s.d.push_back(rng() % 10 == 0);
    }
    streams.push_back(s);
  }
  CVMQEncoder enc;
  T800Encoder ref;
  std::vector<Bytes> segs;
  for (auto& s : streams) {
    segs.push_back(encodeSystem(enc, s));
    const Bytes t800 = trimTail(encodeT800(ref, s));
    EXPECT_EQ(segs.back(), t800);
  }
  CVMQDecoder dec;
  for (size_t i = 0; i < streams.size(); ++i)
    EXPECT_EQ(decodeSystem(dec, segs[i], streams[i].cx), streams[i].d) << i;
  for (int i = 0; i < 19; ++i) {
    EXPECT_EQ(dec.contexts()[i].state, enc.contexts()[i].state);
    EXPECT_EQ(dec.contexts()[i].mps, enc.contexts()[i].mps);
  }
  // A fresh coder on a later segment starts from the initial states.
  CVMQEncoder fresh;
  EXPECT_NE(encodeSystem(fresh, streams[2]), segs[2]);
  EXPECT_NE(decodeSystem(segs[2], streams[2].cx), streams[2].d);
}

TEST(MQCoder, EncodeArgumentsAndOutput) {
  const Bytes d = {0, 1, 1, 0}, goodCx = {0, 5, 18, 3}, badCx = {0, 5, 19, 3};
  CVMQEncoder enc;
  CVBacData out;
  ASSERT_EQ(mqEncodeSegment(&enc, d.data(), goodCx.data(), 4, &out), CV_OK);
  const Bytes first(out.data(), out.data() + out.length());
  const CVMQContext before = enc.contexts()[5];

  // Refused calls leave the output and the contexts as they were.
  EXPECT_EQ(mqEncodeSegment(&enc, d.data(), badCx.data(), 4, &out), CV_OG3_BAD_ARGUMENT);
  EXPECT_EQ(mqEncodeSegment(&enc, d.data(), goodCx.data(), -1, &out), CV_OG3_BAD_ARGUMENT);
  EXPECT_EQ(mqEncodeSegment(&enc, nullptr, goodCx.data(), 4, &out), CV_OG3_BAD_ARGUMENT);
  EXPECT_EQ(mqEncodeSegment(&enc, d.data(), goodCx.data(), 4, nullptr), CV_OG3_BAD_ARGUMENT);
  EXPECT_EQ(mqEncodeSegment(nullptr, d.data(), goodCx.data(), 4, &out), CV_OG3_BAD_ARGUMENT);
  EXPECT_EQ(Bytes(out.data(), out.data() + out.length()), first);
  EXPECT_EQ(enc.contexts()[5].state, before.state);

  // A second segment is appended to what the output holds.
  ASSERT_EQ(mqEncodeSegment(&enc, d.data(), goodCx.data(), 4, &out), CV_OK);
  ASSERT_GT(out.length(), first.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), out.data()));
  EXPECT_EQ(out.data()[out.length()], 0xFF);
  EXPECT_EQ(out.data()[out.length() + 1], 0xFF);

  // Taking the segment out leaves the output empty; the block keeps its
  // padding, so it decodes in place.
  uint32_t len = 0;
  const uint32_t expectedLen = out.length();
  uint8_t* block = out.release(&len);
  EXPECT_EQ(len, expectedLen);
  EXPECT_EQ(out.length(), 0u);
  EXPECT_EQ(out.data(), nullptr);
  CVMQDecoder dec;
  dec.startPaddedSegment(block, (int32_t)first.size());
  for (size_t i = 0; i < d.size(); ++i) EXPECT_EQ(dec.decodeBit(goodCx[i]), d[i]);
  std::free(block);

  // The two halves used directly: a work buffer too small is refused.
  uint8_t small[12];
  MQSegmentState st;
  CVBacData out2;
  mqInitSegmentState(&st, &enc, small, sizeof(small), &out2);
  EXPECT_EQ(mqEncodeSymbols(&st, 4, d.data(), goodCx.data()), CV_OG3_BAD_ARGUMENT);
  EXPECT_EQ(mqEncodeSymbols(&st, 0, nullptr, nullptr), CV_OK);
}

// A caller whose buffer lacks the 0xFF padding is still read within it: the
// decoder copies instead. (Run under AddressSanitizer, an over-read shows.)
TEST(MQCoder, PaddedStartWithoutPadding) {
  std::mt19937 rng(9);
  for (int n : {1, 2, 3, 40, 300, 5000}) {
    Stream s = randomStream(rng, n * 6);
    CVMQEncoder enc;
    const Bytes seg = encodeSystem(enc, s);
    uint8_t* exact = (uint8_t*)std::malloc(seg.size() + CV_MQ_SEGMENT_PADDING);
    std::memcpy(exact, seg.data(), seg.size());
    exact[seg.size()] = 0x00;
    exact[seg.size() + 1] = 0x00;
    CVMQDecoder dec;
    dec.startPaddedSegment(exact, (int32_t)seg.size());
    Bytes got(s.cx.size());
    for (size_t i = 0; i < s.cx.size(); ++i) got[i] = (uint8_t)dec.decodeBit(s.cx[i]);
    EXPECT_EQ(got, s.d) << n;
    std::free(exact);
  }
}
