// Test-only writer of generation-3 files with synthetic planes: random chunk
// payloads in the interleaved, data-first and raster-block layouts, in the
// current and the legacy header form, with or without distortion words and
// key indexes, optionally locked. It is written from the file layout alone
// (not through the system's plane writer) and remembers every chunk it
// wrote, so that readers can be checked against it.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/io/CVIOStream.h"
#include "waveletcodec/og3/OG3Lock.h"
#include "waveletcodec/og3/OG3Ordering.h"
#include "waveletcodec/og3/OG3Packet.h"
#include "waveletcodec/og3/OG3PlaneData.h"

namespace Corvane {
namespace testing {

struct BuiltChunk {
  bool present = false;
  std::vector<uint8_t> payload;  // as stored (enciphered when locked)
  std::vector<uint8_t> plain;    // before enciphering
  uint16_t word = 0;
  uint32_t key = 0xFFFFFFFFu;    // as the reader reports it
  bool f = false;
};

struct PlaneSpec {
  uint32_t width = 77, height = 53;
  uint8_t levels = 2;
  uint16_t blockSize = 8;
  uint16_t bands = 3;
  uint8_t slots = 6;
  uint32_t ordering = OG3_ORDERING_PIPE;
  uint32_t layout = OG3_LAYOUT_DATA_FIRST;
  bool current = true;
  bool words = true;
  uint32_t keyWidth = 0;      // 0, 1, 2, 4 (the header is marked locked when not 0)
  uint32_t blocks = 3;        // raster-block layout
  uint32_t seed = 1;
  double presence = 0.35;     // chance that a chunk is present
  double emptySubblock = 0.2; // chance that a subblock has no chunk at all
  int32_t imageId = 7;
  CVLock* lock = nullptr;     // locks the image (prepared for locking by the caller)
};

// A chunk header in the current or the legacy form.
inline std::vector<uint8_t> chunkHeaderBytes(bool data, bool f, uint64_t value, bool current) {
  std::vector<uint8_t> out;
  uint8_t top = (uint8_t)((data ? 0x80 : 0) | (f ? 0x40 : 0));
  out.push_back((uint8_t)(top | (value & 0x1F)));
  value >>= 5;
  size_t n = 0;
  while (value) {
    out[n] |= n == 0 ? 0x20 : 0x80;
    if (!current && n == 2) {
      out.push_back((uint8_t)(value & 0xFF));  // the legacy fourth byte: 8 bits, no continuation
      return out;
    }
    out.push_back((uint8_t)(value & 0x7F));
    value >>= 7;
    ++n;
  }
  return out;
}

class PlaneBuilder {
 public:
  typedef std::pair<uint32_t, uint32_t> Key;  // (subband, index)

  explicit PlaneBuilder(const PlaneSpec& spec) : m_spec(spec) {
    m_info.reset(new OG3ImageInfo(0, spec.levels, spec.width, spec.height, spec.blockSize, spec.bands, spec.slots, 5,
                                  0, 255, 1, 1, 1));
    m_info->distortionRecords = spec.words ? 1 : 0;
    m_info->keyWidth = (uint8_t)spec.keyWidth;
    m_info->locked = (spec.keyWidth != 0 || spec.lock) ? 1 : 0;
    m_info->ordering = spec.ordering;
    m_info->layout = spec.layout;
    generate();
  }

  const OG3ImageInfo& info() const { return *m_info; }
  const std::map<Key, std::vector<BuiltChunk>>& chunks() const { return m_chunks; }
  // Subblocks in sequence order.
  const std::vector<Key>& order() const { return m_order; }

  // The whole file: signature, header, optional security packet, planeset.
  std::vector<uint8_t> file() const {
    CVIODynamicMemStream m;
    m.initialize(4096, 2.0f);
    m.open();
    CVIOBigEndianWriter w(&m);
    OG3FileVersion().write(m);
    OG3HeaderPacket header(new OG3PacketType(OG3_PACKET_HEADER, 0, 0, m_spec.imageId));
    header.setImageInfo(*m_info);
    writePacket(w, *header.type(), [&] { return header.writeBody(w) == CV_OK; });
    if (m_spec.lock) {
      OG3SecurityPacket sec(new OG3PacketType(OG3_PACKET_SECURITY, 0, 0, m_spec.imageId));
      EXPECT_TRUE(sec.attachLock(m_spec.lock, false));
      writePacket(w, *sec.type(), [&] { return sec.writeBody(w) == CV_OK; });
    }
    OG3PacketType ps(OG3_PACKET_PLANESET, 0, 0, m_spec.imageId);
    ps.minorVersion = m_spec.current ? 1 : 0;
    writePacket(w, ps, [&] {
      std::vector<uint8_t> body = planesetBody(ps.headerLength());
      return w.writeBytes(body.data(), (uint32_t)body.size());
    });
    return std::vector<uint8_t>(m.getBuffer(), m.getBuffer() + m.getLength());
  }

 private:
  template <class F>
  static void writePacket(CVIOBigEndianWriter& w, DBObjectType& t, F body) {
    int64_t lengthPos = 0;
    ASSERT_EQ(t.writeHeader(w, lengthPos), CV_OK);
    int64_t start = w.getStream()->tell();
    ASSERT_TRUE(body());
    int64_t end = w.getStream()->tell();
    ASSERT_EQ(t.patchLength(w, lengthPos, (uint64_t)(end - start)), CV_OK);
  }

  void generate() {
    std::mt19937 rng(m_spec.seed);
    std::uniform_real_distribution<double> u(0, 1);
    OG3SubblockIter* it = makeSubblockIter(m_spec.ordering);
    std::unique_ptr<OG3SubblockIter> own(it);
    it->init(*m_info);
    it->reset();
    const uint64_t ones = m_spec.keyWidth == 4 ? 0xFFFFFFFFull : ((1ull << (8 * m_spec.keyWidth)) - 1);
    while (!it->pos.isInvalid()) {
      Key k(it->pos.subband, it->pos.index);
      m_order.push_back(k);
      std::vector<BuiltChunk>& v = m_chunks[k];
      v.resize((size_t)m_spec.bands * m_spec.slots);
      bool empty = u(rng) < m_spec.emptySubblock;
      for (uint32_t b = 0; b < m_spec.bands; ++b)
        for (uint32_t p = 0; p < m_spec.slots; ++p) {
          BuiltChunk& c = v[b * m_spec.slots + p];
          if (empty || u(rng) >= m_spec.presence) continue;
          c.present = true;
          size_t len = u(rng) < 0.1 ? 0 : (size_t)(rng() % 48);  // some chunks are stored empty
          if (u(rng) < 0.05) len = 200 + rng() % 300;             // and some need long headers
          c.plain.resize(len);
          for (uint8_t& x : c.plain) x = (uint8_t)rng();
          c.word = m_spec.words ? (uint16_t)rng() : 0;
          c.f = (rng() & 3) == 0;
          if (m_spec.keyWidth) {
            uint64_t key = (rng() & 3) == 0 ? ones : (rng() % 200);
            c.key = key == ones ? 0xFFFFFFFFu : (uint32_t)key;
          }
          c.payload = c.plain;
          if (m_spec.lock && !c.payload.empty()) {
            SubblockChunk sc;
            uint8_t* copy = (uint8_t*)std::malloc(c.payload.size());
            std::memcpy(copy, c.payload.data(), c.payload.size());
            sc.set(copy, true, (uint32_t)c.payload.size(), c.word, c.f);
            OG3ChunkPos pos;
            pos.index = k.second;
            pos.subband = (uint8_t)k.first;
            pos.band = (uint16_t)b;
            pos.plane = (uint8_t)p;
            EXPECT_EQ(m_spec.lock->encryptChunk(pos, sc), CV_OK);
            c.payload.assign(sc.payload(), sc.payload() + sc.length());
            if (m_spec.lock->storesKeyIndex()) c.key = sc.keyIndex;
          }
        }
      it->advance(1);
    }
  }

  // The sequence of one block (blocks split the subblocks in sequence order)
  // or of the whole plane (block -1): headers and data chunk bytes.
  void sequence(int32_t block, std::vector<uint8_t>& headers, std::vector<uint8_t>& data, uint64_t& count) const {
    uint64_t skip = 0;
    auto flushSkip = [&] {
      if (!skip) return;
      std::vector<uint8_t> h = chunkHeaderBytes(false, false, skip, m_spec.current);
      headers.insert(headers.end(), h.begin(), h.end());
      skip = 0;
    };
    const size_t per = (m_order.size() + m_spec.blocks - 1) / m_spec.blocks;
    for (size_t i = 0; i < m_order.size(); ++i) {
      const bool mine = block < 0 || i / per == (size_t)block;
      for (const BuiltChunk& c : m_chunks.at(m_order[i])) {
        if (!mine || !c.present) {
          ++skip;
          continue;
        }
        flushSkip();
        std::vector<uint8_t> h = chunkHeaderBytes(true, c.f, c.payload.size(), m_spec.current);
        std::vector<uint8_t> d;
        if (m_spec.words) d.push_back((uint8_t)(c.word >> 8)), d.push_back((uint8_t)c.word);
        uint64_t key = c.key == 0xFFFFFFFFu ? 0xFFFFFFFFFFFFFFFFull : c.key;
        for (uint32_t j = m_spec.keyWidth; j-- > 0;) d.push_back((uint8_t)(key >> (8 * j)));
        d.insert(d.end(), c.payload.begin(), c.payload.end());
        ++count;
        if (m_spec.layout == OG3_LAYOUT_INTERLEAVED) {
          headers.insert(headers.end(), h.begin(), h.end());
          headers.insert(headers.end(), d.begin(), d.end());
        } else {
          headers.insert(headers.end(), h.begin(), h.end());
          data.insert(data.end(), d.begin(), d.end());
        }
      }
    }
    flushSkip();
  }

  static void put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = bytes; i-- > 0;) out.push_back((uint8_t)(v >> (8 * i)));
  }

  // A data-first block starting at out.size() (the offset counts from there
  // minus 10, plus the planeset header in the legacy form).
  void dataFirstBlock(std::vector<uint8_t>& out, int32_t block, uint64_t& count, int64_t headerLength) const {
    std::vector<uint8_t> headers, data;
    sequence(block, headers, data, count);
    const size_t start = out.size();
    const int fieldBytes = m_spec.current ? 8 : 4;
    uint64_t offset = fieldBytes + data.size() + 10;
    if (!m_spec.current) offset += (uint64_t)headerLength;
    put(out, offset, fieldBytes);
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), headers.begin(), headers.end());
    (void)start;
  }

  std::vector<uint8_t> planesetBody(int64_t headerLength) const {
    std::vector<uint8_t> out;
    out.push_back((uint8_t)m_spec.ordering);
    out.push_back((uint8_t)m_spec.layout);
    put(out, 0, 8);  // chunk count, filled in below
    uint64_t count = 0;
    if (m_spec.layout == OG3_LAYOUT_INTERLEAVED) {
      std::vector<uint8_t> headers, data;
      sequence(-1, headers, data, count);
      out.insert(out.end(), headers.begin(), headers.end());
    } else if (m_spec.layout == OG3_LAYOUT_DATA_FIRST) {
      dataFirstBlock(out, -1, count, headerLength);
    } else {
      put(out, m_spec.blocks, 8);
      for (uint32_t b = 0; b < m_spec.blocks; ++b) dataFirstBlock(out, (int32_t)b, count, headerLength);
    }
    for (int i = 0; i < 8; ++i) out[2 + i] = (uint8_t)(count >> (8 * (7 - i)));
    return out;
  }

  PlaneSpec m_spec;
  std::unique_ptr<OG3ImageInfo> m_info;
  std::map<Key, std::vector<BuiltChunk>> m_chunks;
  std::vector<Key> m_order;
};

}  // namespace testing
}  // namespace Corvane
