#include "waveletcodec/og3/CVMQCoder.h"

#include <cstdlib>
#include <cstring>

namespace Corvane {

void mqInitContexts(CVMQContext* contexts) {
  for (int i = 0; i < CV_MQ_CONTEXTS; ++i) {
    uint8_t state = 0;
    if (i == 0) state = 4;
    else if (i == 17) state = 3;
    else if (i == 18) state = 46;
    contexts[i] = CVMQContext{mqStateTable[state].qe, state, 0};
  }
}

// ---------------------------------------------------------------------------
// Decoder

CVMQDecoder::CVMQDecoder() {
  mqInitContexts(m_contexts);
  // Until a segment is loaded the decoder reads an empty one.
  m_inline[0] = m_inline[1] = 0xFF;
  load(m_inline, 0);
}

CVMQDecoder::~CVMQDecoder() { std::free(m_copy); }

void CVMQDecoder::startSegment(const uint8_t* bytes, int32_t length) {
  if (bytes == nullptr || length < 0) length = 0;
  uint8_t* buf = m_inline;
  if (length > (int32_t)sizeof(m_inline) - CV_MQ_SEGMENT_PADDING) {
    if (length > m_copyCapacity) {
      void* grown = std::realloc(m_copy, (size_t)length + CV_MQ_SEGMENT_PADDING);
      if (grown == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
      m_copy = (uint8_t*)grown;
      m_copyCapacity = length;
    }
    buf = m_copy;
  }
  if (length > 0) std::memcpy(buf, bytes, (size_t)length);
  buf[length] = 0xFF;
  buf[length + 1] = 0xFF;
  load(buf, length);
}

void CVMQDecoder::startPaddedSegment(const uint8_t* bytes, int32_t length) {
  if (bytes == nullptr || length <= 0) {
    startSegment(nullptr, 0);
  } else if (bytes[length] != 0xFF) {
    // Without its 0xFF the byte-in step could run past the buffer.
    startSegment(bytes, length);
  } else {
    load(bytes, length);
  }
}

// INITDEC. bytes[length] is 0xFF. The first three bytes are taken through the
// end-of-data rule, since a short segment runs out within them; an empty
// segment reads as if it followed a byte other than 0xFF (all 1 bits).
void CVMQDecoder::load(const uint8_t* bytes, int32_t length) {
  auto at = [&](int32_t i, uint32_t previous) -> uint32_t {
    if (i < length) return bytes[i];
    return previous == 0xFF ? 0x7F : 0xFF;
  };
  const uint8_t* end = bytes + length;
  const uint32_t b0 = at(0, 0);
  const uint32_t b1 = at(1, b0);
  CVMQDecodeRegisters& r = m_regs;
  if (b0 == 0xFF) {
    // b1's top bit is a carry into b0; the third byte is then read whole.
    const uint32_t b2 = at(2, b1);
    r.c = ((uint64_t)(0x7F80 + b1) << 16) | (b2 << 8);
    r.ct = 8;
    r.bp = length > 2 ? bytes + 2 : end;
  } else {
    r.c = ((uint64_t)((b0 << 7) | (b1 >> 1)) << 16) | ((b1 & 1) << 15);
    r.ct = 1;
    r.bp = length > 1 ? bytes + 1 : end;
  }
  // Past the end every later bit is 1, which byte-in produces from the
  // padding byte at `end`.
  r.end = end;
  r.a = 0x8000;
}

void mqFillAfterEnd(const uint8_t** current, int32_t* length) {
  static const uint8_t kAfterFF = 0x7F;
  static const uint8_t kAfterOther = 0xFF;
  *current = (**current == 0xFF) ? &kAfterFF : &kAfterOther;
  *length = 1;
}

// ---------------------------------------------------------------------------
// Segment output

CVBacData::~CVBacData() { std::free(m_data); }

uint8_t* CVBacData::release(uint32_t* length) {
  uint8_t* block = m_data;
  if (length) *length = m_length;
  m_data = nullptr;
  m_length = 0;
  return block;
}

void CVBacData::clear() {
  std::free(m_data);
  m_data = nullptr;
  m_length = 0;
}

void mqAppendOutput(CVBacData* output, const uint8_t* begin, const uint8_t* end) {
  if (end <= begin) return;
  const uint64_t added = (uint64_t)(end - begin);
  const uint64_t total = (uint64_t)output->m_length + added;
  if (total > 0xFFFFFFFFull - CV_MQ_SEGMENT_PADDING) throw CVUtilException(CV_OUT_OF_MEMORY);
  uint8_t* block = (uint8_t*)std::malloc((size_t)total + CV_MQ_SEGMENT_PADDING);
  if (block == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
  if (output->m_length) std::memcpy(block, output->m_data, output->m_length);
  std::free(output->m_data);
  std::memcpy(block + output->m_length, begin, (size_t)added);
  block[total] = 0xFF;
  block[total + 1] = 0xFF;
  output->m_data = block;
  output->m_length = (uint32_t)total;
}

// ---------------------------------------------------------------------------
// Encoder

CVMQEncoder::CVMQEncoder() { mqInitContexts(m_contexts); }
CVMQEncoder::~CVMQEncoder() {}

namespace {

constexpr uint32_t kMarker28 = 1u << 28;
using mqdetail::byteOut;

bool contextsValid(const uint8_t* contexts, int32_t count) {
  uint8_t bad = 0;
  for (int32_t i = 0; i < count; ++i) bad |= (uint8_t)(contexts[i] >= CV_MQ_CONTEXTS);
  return bad == 0;
}

bool argumentsValid(int32_t count, const uint8_t* decisions, const uint8_t* contexts) {
  if (count < 0) return false;
  if (count == 0) return true;
  return decisions != nullptr && contexts != nullptr && contextsValid(contexts, count);
}

}  // namespace

void mqInitSegmentState(MQSegmentState* s, CVMQEncoder* encoder, uint8_t* work, size_t size,
                        CVBacData* output) {
  s->a = 0x8000;
  s->c = 1u << 24;  // marker: the first byte-out after 4 shifts
  s->b = 0;
  s->out = work;  // the first two byte-outs land in work[0] and work[1]
  s->start = work + 2;
  s->end = work + size;
  s->output = output;
  s->contexts = encoder->contexts();
}

CV_STATUS mqEncodeSymbols(MQSegmentState* s, int32_t count, const uint8_t* decisions,
                          const uint8_t* contexts) {
  if (!argumentsValid(count, decisions, contexts)) return CV_OG3_BAD_ARGUMENT;
  if ((uint64_t)(s->end - s->out) < mqWorstCaseBytes(count) + CV_MQ_FLUSH_BYTES)
    return CV_OG3_BAD_ARGUMENT;

  uint32_t a = s->a, c = s->c, b = s->b;
  uint8_t* out = s->out;
  CVMQContext* const cxs = s->contexts;

  for (int32_t i = 0; i < count; ++i) mqdetail::encode(a, c, b, out, cxs[contexts[i]], decisions[i] != 0);

  s->a = a;
  s->c = c;
  s->b = b;
  s->out = out;
  return CV_OK;
}

void mqFlushSegment(MQSegmentState* s) {
  uint32_t a = s->a, c = s->c, b = s->b;
  uint8_t* out = s->out;
  const uint32_t cBefore = c, bBefore = b;
  const bool hadByteOut = out != s->start - 2;

  // SETBITS
  uint32_t t = c | 0xFFFF;
  if (t >= c + a) t -= 0x8000;
  c = t;
  // Two byte-outs, then the last byte unless it is 0xFF.
  for (int i = 0; i < 2; ++i) {
    c <<= __builtin_clz(c) - 3;
    byteOut(c, b, out);
  }
  if (b != 0xFF) *out++ = (uint8_t)b;

  // Trailing 0xFF and 0xFF 0x7F are what the decoder reads past the end
  // anyway, so they are not stored.
  uint8_t* const start = s->start;
  while (out > start) {
    if (out[-1] == 0xFF) --out;
    else if (out[-1] == 0x7F && out - start >= 2 && out[-2] == 0xFF) --out;
    else break;
  }

  // A segment is never empty.
  if (out == start) {
    if (bBefore != 0) {
      *out++ = 0xFF;
      *out++ = 0x7F;
    } else {
      uint32_t v = cBefore;
      while (!(v & kMarker28)) v <<= 1;
      const uint8_t byte = (uint8_t)(hadByteOut ? v >> 19 : v >> 11);
      *out++ = byte;
      if (byte == 0xFF) *out++ = 0x7F;
    }
  }

  s->a = a;
  s->c = c;
  s->b = b;
  s->out = out;
  mqAppendOutput(s->output, start, out);
}

CV_STATUS mqEncodeSegment(CVMQEncoder* encoder, const uint8_t* decisions, const uint8_t* contexts,
                          int32_t count, CVBacData* output) {
  if (encoder == nullptr || output == nullptr || !argumentsValid(count, decisions, contexts))
    return CV_OG3_BAD_ARGUMENT;
  const uint64_t size = 2 + mqWorstCaseBytes(count) + CV_MQ_FLUSH_BYTES;
  if (size > (uint64_t)SIZE_MAX) return CV_OG3_OUT_OF_MEMORY;
  struct Work {
    uint8_t* p;
    ~Work() { std::free(p); }
  } work{(uint8_t*)std::malloc((size_t)size)};
  if (work.p == nullptr) return CV_OG3_OUT_OF_MEMORY;

  MQSegmentState state;
  mqInitSegmentState(&state, encoder, work.p, (size_t)size, output);
  const CV_STATUS status = mqEncodeSymbols(&state, count, decisions, contexts);
  if (status != CV_OK) return status;
  mqFlushSegment(&state);
  return CV_OK;
}

}  // namespace Corvane
