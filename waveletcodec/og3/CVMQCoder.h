// Binary arithmetic coder of the generation-3 codec: the MQ coder of JPEG 2000
// Part 1 (same probability table, registers, bit stuffing and flush), with
// this format's own rules at the end of a segment: no marker codes, the
// decoder reads 1 bits past the end, the encoder trims the tail that those
// 1 bits recreate, and a segment is never empty.
//
// Segment bytes and padding
// -------------------------
// The decoder's byte-in step has no bounds check on the common path. To make
// that safe, every segment it reads directly is followed by
// CV_MQ_SEGMENT_PADDING bytes of 0xFF that belong to the same allocation:
// the first padding byte is the 0xFF that the end-of-data rule supplies after
// a last byte other than 0xFF, and the 0xFF branch of byte-in (rare in real
// data) is the only place that compares the byte pointer with the end. The
// decoder never reads beyond bytes[length] (the first padding byte).
//   - CVMQDecoder::startPaddedSegment reads the caller's bytes in place; the
//     caller guarantees the padding (CVBacData blocks always carry it). When
//     bytes[length] is not 0xFF it falls back to startSegment.
//   - CVMQDecoder::startSegment accepts any buffer: it copies the segment into
//     a buffer of the decoder's own and pads it there.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "foundation/support/CVStatus.h"

namespace Corvane {

constexpr int CV_MQ_CONTEXTS = 19;
constexpr int CV_MQ_STATES = 47;
constexpr int32_t CV_MQ_SEGMENT_PADDING = 2;

// One entry of the probability estimation table.
struct CVMQStateEntry {
  uint16_t qe;
  uint8_t nmps;
  uint8_t nlps;
  uint8_t switchMps;  // 1: the MPS flips on an LPS in this state
};

// The 47 states of the MQ coder (JPEG 2000 Part 1, Table C.2).
inline constexpr CVMQStateEntry mqStateTable[CV_MQ_STATES] = {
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

// An adaptive context: its state, a copy of that state's Qe (so that a
// decision starts with the subtraction, no table look-up) and its MPS. Four
// bytes, so that a state change is one 32-bit store.
struct CVMQContext {
  uint16_t qe;
  uint8_t state;
  uint8_t mps;
};
static_assert(sizeof(CVMQContext) == 4, "a context is one 32-bit word");

// Sets the 19 contexts to their initial states: context 0 in state 4,
// 1 to 16 in state 0, 17 in state 3, 18 in the non-adapting state 46; MPS 0.
void mqInitContexts(CVMQContext* contexts);

namespace mqdetail {

// The context that follows an MPS or an LPS decision, indexed by
// state + 64 * MPS: one load gives the new state, its Qe and the new MPS.
struct Transitions {
  CVMQContext afterMps[128];
  CVMQContext afterLps[128];
};

constexpr Transitions makeTransitions() {
  Transitions t{};
  for (int mps = 0; mps < 2; ++mps) {
    for (int s = 0; s < CV_MQ_STATES; ++s) {
      const CVMQStateEntry& e = mqStateTable[s];
      t.afterMps[s + 64 * mps] = CVMQContext{mqStateTable[e.nmps].qe, e.nmps, (uint8_t)mps};
      t.afterLps[s + 64 * mps] =
          CVMQContext{mqStateTable[e.nlps].qe, e.nlps, (uint8_t)(mps ^ e.switchMps)};
    }
  }
  return t;
}

inline constexpr Transitions transitions = makeTransitions();

inline unsigned transitionIndex(const CVMQContext& cx) { return cx.state + 64u * cx.mps; }

}  // namespace mqdetail

// The decoder's registers. c is 64 bits wide: bits 16-47 are the 32-bit code
// register that is compared with Qe, bits 0-15 hold code bits read ahead
// (ct of them). Bits above 47 are ignored, which keeps the 32-bit
// wrap-around of a code register that corrupt data can overflow.
struct CVMQDecodeRegisters {
  uint64_t c = 0;
  uint32_t a = 0;
  int32_t ct = 0;
  const uint8_t* bp = nullptr;   // last byte taken into c
  const uint8_t* end = nullptr;  // one past the segment; holds the first padding byte (0xFF)
};

namespace mqdetail {

// Takes the next byte into c. A byte that follows 0xFF carries 7 code bits
// and its top bit is a carry into the 0xFF (no marker codes exist here).
// Past the end the data continues as 0xFF, 0x7F after 0xFF: 1 bits forever.
inline void byteIn(CVMQDecodeRegisters& r) {
  if (*r.bp != 0xFF) {
    ++r.bp;  // at most onto the first padding byte, which is 0xFF
    r.c += (uint64_t)*r.bp << 8;
    r.ct = 8;
  } else {
    if (r.end - r.bp > 1) {
      ++r.bp;
      r.c += (uint64_t)*r.bp << 9;
    } else {
      // The 0x7F that follows 0xFF after the end. bp stays on an 0xFF, so
      // every later byte-in lands here too: seven 1 bits each time.
      r.c += 0x7Fu << 9;
    }
    r.ct = 7;
  }
}

// Shifts until A is 0x8000 or more; a byte is taken in as soon as the last
// read-ahead bit has moved into the code register, so that a carry after
// 0xFF counts from the next decision on.
inline void renormalize(CVMQDecodeRegisters& r) {
  int n = __builtin_clz(r.a) - 16;  // 1 <= A < 0x8000
  while (n >= r.ct) {
    r.a <<= r.ct;
    r.c <<= r.ct;
    n -= r.ct;
    byteIn(r);
  }
  r.a <<= n;
  r.c <<= n;
  r.ct -= n;
}

// Inlined into every coding loop: the registers stay in the loop's own
// variables.
__attribute__((always_inline)) inline uint32_t decode(CVMQDecodeRegisters& r, CVMQContext& cx) {
  const uint32_t q = cx.qe;
  const uint32_t mps = cx.mps;
  r.a -= q;
  if ((uint32_t)(r.c >> 16) < q) {
    // Lower sub-interval, with the conditional exchange.
    uint32_t d;
    if (r.a < q) {
      d = mps;
      cx = transitions.afterMps[transitionIndex(cx)];
    } else {
      d = mps ^ 1;
      cx = transitions.afterLps[transitionIndex(cx)];
    }
    r.a = q;
    renormalize(r);
    return d;
  }
  r.c -= (uint64_t)q << 16;
  if (r.a & 0x8000) return mps;
  uint32_t d;
  if (r.a < q) {
    d = mps ^ 1;
    cx = transitions.afterLps[transitionIndex(cx)];
  } else {
    d = mps;
    cx = transitions.afterMps[transitionIndex(cx)];
  }
  renormalize(r);
  return d;
}

}  // namespace mqdetail

// Decoder with its own context set. Contexts carry over from segment to
// segment of one decoder; a new decoder starts from the initial states. The
// decoder has no failure: any byte string decodes to some decisions.
class CVMQDecoder {
 public:
  CVMQDecoder();
  virtual ~CVMQDecoder();
  CVMQDecoder(const CVMQDecoder&) = delete;
  CVMQDecoder& operator=(const CVMQDecoder&) = delete;

  // Loads a segment from any buffer (copied, see the top of this file). A
  // length of 0 or less, or null bytes, is an empty segment: all 1 bits.
  // Throws CVUtilException(8) when a segment longer than the decoder's inline
  // buffer cannot be copied.
  void startSegment(const uint8_t* bytes, int32_t length);

  // Loads a segment in place; bytes[length] and bytes[length + 1] must exist
  // and be 0xFF (CV_MQ_SEGMENT_PADDING). The bytes must outlive the decoding.
  void startPaddedSegment(const uint8_t* bytes, int32_t length);

  // Decodes one decision (0 or 1) under context cx (0-18).
  uint32_t decodeBit(unsigned cx) {
    assert(cx < (unsigned)CV_MQ_CONTEXTS);
    return mqdetail::decode(m_regs, m_contexts[cx]);
  }

  CVMQContext* contexts() { return m_contexts; }
  const CVMQContext* contexts() const { return m_contexts; }

 private:
  friend class CVMQDecodePass;
  void load(const uint8_t* bytes, int32_t length);

  CVMQDecodeRegisters m_regs;
  CVMQContext m_contexts[CV_MQ_CONTEXTS];
  uint8_t* m_copy = nullptr;  // heap copy of a segment too long for m_inline
  int32_t m_copyCapacity = 0;
  uint8_t m_inline[256 + CV_MQ_SEGMENT_PADDING];
};

// The decoder's registers in local variables for the length of a coding pass:
// construct it on the stack of the function that runs the pass and call
// decodeBit in its loop; the destructor stores the registers back. Do not
// pass it to functions that are not inlined, and do not use the decoder
// itself while a pass object for it exists.
class CVMQDecodePass {
 public:
  explicit CVMQDecodePass(CVMQDecoder& decoder)
      : m_decoder(decoder), m_regs(decoder.m_regs), m_contexts(decoder.m_contexts) {}
  ~CVMQDecodePass() { m_decoder.m_regs = m_regs; }
  CVMQDecodePass(const CVMQDecodePass&) = delete;
  CVMQDecodePass& operator=(const CVMQDecodePass&) = delete;

  __attribute__((always_inline)) uint32_t decodeBit(unsigned cx) {
    assert(cx < (unsigned)CV_MQ_CONTEXTS);
    return mqdetail::decode(m_regs, m_contexts[cx]);
  }

  // How many of the next decisions under context cx decode 0 without a
  // renormalisation: 0 unless the MPS is 0; else decision j takes the fast
  // path while C >= j * Qe and A - j * Qe >= 0x8000.
  uint32_t zeroRun(unsigned cx) const {
    assert(cx < (unsigned)CV_MQ_CONTEXTS);
    const CVMQContext& c = m_contexts[cx];
    const uint32_t q = c.qe, code = (uint32_t)(m_regs.c >> 16), room = m_regs.a - 0x8000u;
    if (c.mps != 0 || code < q || room < q) return 0;
    return std::min(code / q, room / q);
  }
  // Takes k such decisions (k at most zeroRun(cx)) at once: the registers
  // end exactly as k decodeBit calls would leave them, the context unchanged.
  void takeZeros(unsigned cx, uint32_t k) {
    const uint32_t q = m_contexts[cx].qe;
    m_regs.a -= k * q;
    m_regs.c -= (uint64_t)(k * q) << 16;
  }

 private:
  CVMQDecoder& m_decoder;
  CVMQDecodeRegisters m_regs;
  CVMQContext* m_contexts;
};

// The end-of-data rule as a fill callback: points *current at a constant
// 0x7F when the byte it pointed at is 0xFF, else at a constant 0xFF, and sets
// *length to 1. CVMQDecoder applies the same rule inline.
void mqFillAfterEnd(const uint8_t** current, int32_t* length);

// A finished segment: an owned malloc'd block and its length. A non-empty
// block is followed by CV_MQ_SEGMENT_PADDING bytes of 0xFF, so that it can be
// decoded in place with CVMQDecoder::startPaddedSegment.
class CVBacData {
 public:
  CVBacData() {}
  virtual ~CVBacData();
  CVBacData(const CVBacData&) = delete;
  CVBacData& operator=(const CVBacData&) = delete;

  uint32_t length() const { return m_length; }
  const uint8_t* data() const { return m_data; }

  // Hands the block (with its padding) to a new owner, who frees it with
  // free(), and leaves this object empty.
  uint8_t* release(uint32_t* length);
  void clear();

 private:
  friend void mqAppendOutput(CVBacData* output, const uint8_t* begin, const uint8_t* end);
  uint32_t m_length = 0;
  uint8_t* m_data = nullptr;
};

// The encoder's context set. Contexts carry over between the segments coded
// with one encoder.
class CVMQEncoder {
 public:
  CVMQEncoder();
  virtual ~CVMQEncoder();

  CVMQContext* contexts() { return m_contexts; }
  const CVMQContext* contexts() const { return m_contexts; }

 private:
  CVMQContext m_contexts[CV_MQ_CONTEXTS];
};

// Registers of one segment being encoded. C holds the code bits below bit 27,
// the carry at bit 27, and a marker bit above the code bits that stands for
// the byte counter: a byte-out happens when the marker reaches bit 28.
struct MQSegmentState {
  uint32_t a;
  uint32_t c;
  uint32_t b;           // pending byte, not yet written
  uint8_t* out;         // next byte of the work buffer
  uint8_t* start;       // first byte of the codeword (two discarded byte-outs precede it)
  uint8_t* end;         // end of the work buffer
  CVBacData* output;    // receives the finished segment
  CVMQContext* contexts;
};

namespace mqdetail {

constexpr uint32_t kEncoderCarry = 1u << 27;

// BYTEOUT, with the marker at bit 28: resolves the carry into B (unless B is
// 0xFF, where it stays in C as the top bit of the next byte), writes B, and
// takes the next B from C: 7 bits after 0xFF, 8 otherwise.
inline void byteOut(uint32_t& c, uint32_t& b, uint8_t*& out) {
  if ((c & kEncoderCarry) && b != 0xFF) {
    b += 1;
    c &= ~kEncoderCarry;
  }
  *out++ = (uint8_t)b;
  if (b == 0xFF) {
    b = (c >> 20) & 0xFF;
    c = (c & 0xFFFFF) | (1u << 21);
  } else {
    b = (c >> 19) & 0xFF;
    c = (c & 0x7FFFF) | (1u << 20);
  }
}

// The marker is the highest set bit of C at rest (the code bits stay below
// it), so the shifts left before the next byte-out are clz(C) - 3.
inline void renormalizeEncoder(uint32_t& a, uint32_t& c, uint32_t& b, uint8_t*& out) {
  int n = __builtin_clz(a) - 16;  // 1 <= A < 0x8000
  for (;;) {
    const int k = __builtin_clz(c) - 3;
    if (n < k) {
      a <<= n;
      c <<= n;
      return;
    }
    a <<= k;
    c <<= k;
    n -= k;
    byteOut(c, b, out);
  }
}

// One decision into a segment's registers (kept in the caller's locals):
// the work buffer must have room for mqWorstCaseBytes of the segment.
// Written without branches on the decision, which is as good as random in
// the low planes: every choice of ENCODE is a conditional move, and the
// renormalisation shifts by 0 when A is still 0x8000 or more.
inline void encode(uint32_t& a, uint32_t& c, uint32_t& b, uint8_t*& out, CVMQContext& cx, bool decision) {
  const uint32_t q = cx.qe;
  a -= q;
  const bool lps = (uint32_t)decision != cx.mps;
  const bool exchange = a < q;
  const bool renorm = lps || !(a & 0x8000);
  // CODELPS: C += Qe when exchanging, else A = Qe. CODEMPS: C += Qe unless
  // it renormalises with an exchange, when A = Qe.
  const bool addC = lps ? exchange : (!renorm || !exchange);
  const bool setA = lps ? !exchange : (renorm && exchange);
  c += addC ? q : 0;
  a = setA ? q : a;
  const CVMQContext next = (lps ? transitions.afterLps : transitions.afterMps)[transitionIndex(cx)];
  cx = renorm ? next : cx;
  renormalizeEncoder(a, c, b, out);
}

}  // namespace mqdetail

// Work-buffer bytes that mqEncodeSymbols may write for count decisions (a
// decision renormalises by 15 bits at most, and a byte-out takes 7 or more).
inline uint64_t mqWorstCaseBytes(int64_t count) {
  return (uint64_t)((15 * count + 6) / 7) + 2;
}

// Codes count decisions (bytes, non-zero meaning 1) under their contexts
// (bytes 0-18) into a fresh segment, with the encoder's contexts (which it
// updates), and appends the finished segment to *output. 0 on success; 2012
// when the work buffer cannot be allocated, 2009 for a negative count, a null
// pointer or a context above 18 (both leave *output untouched). Throws
// CVUtilException(8) when *output cannot grow.
CV_STATUS mqEncodeSegment(CVMQEncoder* encoder, const uint8_t* decisions, const uint8_t* contexts,
                          int32_t count, CVBacData* output);

// Sets up the registers of a fresh segment over a work buffer of `size`
// bytes, with the encoder's contexts, to be appended to *output.
void mqInitSegmentState(MQSegmentState* state, CVMQEncoder* encoder, uint8_t* work, size_t size,
                        CVBacData* output);

// Extra work-buffer bytes that mqFlushSegment may write.
constexpr int CV_MQ_FLUSH_BYTES = 8;

// The two halves of mqEncodeSegment. mqEncodeSymbols codes nothing and
// returns 2009 for a negative count, null arrays, a context above 18, or when
// the rest of the work buffer could not take mqWorstCaseBytes(count) +
// CV_MQ_FLUSH_BYTES more bytes; otherwise 0.
CV_STATUS mqEncodeSymbols(MQSegmentState* state, int32_t count, const uint8_t* decisions,
                          const uint8_t* contexts);
void mqFlushSegment(MQSegmentState* state);

// Appends the bytes [begin, end) to *output (a new block of the old length
// plus the new bytes, padded). Throws CVUtilException(8) on allocation failure.
void mqAppendOutput(CVBacData* output, const uint8_t* begin, const uint8_t* end);

}  // namespace Corvane
