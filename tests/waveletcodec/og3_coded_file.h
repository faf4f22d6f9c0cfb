// Test-only generation-3 files with real coded planes: an image of samples
// coded losslessly by the planeset encoder, stored data-first in pipe order
// with the packets a decoder reads (image header, geo-pixel record, lock,
// planeset). The options cover what the system's writer never produces
// (no distortion words, extracts) as well as the plain cases.
#pragma once

#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "imagepipeline/core/CVIRawImageReader.h"
#include "waveletcodec/og3/OG3Container.h"
#include "waveletcodec/og3/OG3Lock.h"
#include "waveletcodec/og3/OG3Packet.h"
#include "waveletcodec/og3/OG3PlaneData.h"
#include "waveletcodec/og3writer/OG3PlanesetEncoder.h"

namespace Corvane {
namespace testing {

// Describes one file to build; the defaults give a plain three-band 8-bit image. The lock and
// background pointers are borrowed and must stay valid while codeFile runs. One spec should serve
// codedPattern and codeFile alike, since the sample layout follows from its dimensions and bands.
struct CodedSpec {
  uint32_t width = 61, height = 47;
  uint16_t bands = 3;
  uint32_t sampleType = 5;  // 5 uint8, 6 sint8, 7 uint16, 8 sint16
  uint8_t levels = 3;
  uint16_t blockSize = 16;
  bool words = true;          // distortion words stored with the chunks
  CVLock* lock = nullptr;     // prepared for locking by the caller
  bool geo = false;
  // Written only when geo is set. A background without geo still produces the record, but leaves
  // these values out.
  double geoValues[6] = {0, 0, 0, 0, 0, 0};  // as the geo-pixel record keeps them
  const CVIPixel* background = nullptr;
  bool extract = false;       // region (at full resolution) is the valid region
  // Ignored unless extract is set.
  OG3Rect region;
  int32_t imageId = 1;
  // Changes the record that the header packet stores (not the coded one).
  std::function<void(OG3ImageInfo&)> headerPatch;
};

inline CVIColorSpace codedColorSpace(uint16_t bands) {
  return bands == 1 ? CVIColorSpace::Grayscale : bands == 3 ? CVIColorSpace::RGB : CVIColorSpace::Multispectral;
}

// Type 5 falls to the default, and so does any type not listed, giving 0 to 255.
inline void sampleRange(uint32_t sampleType, int32_t& lo, int32_t& hi) {
  switch (sampleType) {
    case 6: lo = -128, hi = 127; break;
    case 7: lo = 0, hi = 65535; break;
    case 8: lo = -32768, hi = 32767; break;
    default: lo = 0, hi = 255; break;
  }
}

// Band-sequential samples: smooth waves plus noise over most of the range.
inline std::vector<int32_t> codedPattern(const CodedSpec& spec, uint32_t seed) {
  int32_t lo, hi;
  sampleRange(spec.sampleType, lo, hi);
  std::vector<int32_t> img((size_t)spec.bands * spec.width * spec.height);
  std::mt19937 rng(seed);
  // Computed in double so that odd sums keep their half and wide ranges cannot overflow. For uint8
  // the middle is 127.5 and the amplitude 102, so the waves span 25.5 to 229.5.
  const double mid = (lo + (double)hi) / 2, amp = (hi - (double)lo) * 0.4;
  for (uint32_t b = 0; b < spec.bands; ++b)
    for (uint32_t y = 0; y < spec.height; ++y)
      for (uint32_t x = 0; x < spec.width; ++x) {
        // The random part is converted to double before 4 is subtracted, giving -4 to 4; an
        // unsigned subtraction would wrap for values under 4.
        double v = mid + amp * std::sin(x * 0.21 + b) * std::cos(y * 0.13 + 0.5 * b) + (double)(rng() % 9) - 4;
        // Clamped before the conversion, so the sample fits its type. The conversion drops the
        // fraction toward zero.
        img[((size_t)b * spec.height + y) * spec.width + x] = (int32_t)std::min<double>(hi, std::max<double>(lo, v));
      }
  return img;
}

// Builds the record the encoder works from, and the header starts as a copy of it. Only three-band
// images get a band transform (code 10), because code 10 needs three bands; the others use code 1,
// which changes nothing.
inline OG3ImageInfo codedInfo(const CodedSpec& spec) {
  int32_t lo, hi;
  sampleRange(spec.sampleType, lo, hi);
  const uint32_t model = spec.bands == 1 ? 1 : spec.bands == 3 ? 10 : 5;
  const uint32_t code2 = spec.bands == 1 ? 1 : spec.bands == 3 ? 8 : 5;
  const uint32_t transform = spec.bands == 3 ? 10 : 1;
  OG3ImageInfo info(0, spec.levels, spec.width, spec.height, spec.blockSize, spec.bands, 32, spec.sampleType, lo, hi,
                    model, code2, transform);
  // Must agree with the flag given to writePlanesetBody, so both are taken from spec.words.
  info.distortionRecords = spec.words ? 1 : 0;
  info.locked = spec.lock ? 1 : 0;
  if (spec.extract) {
    info.region = spec.region;
    info.extract = 1;
  }
  return info;
}

// The encoder's subblocks as plane entries, enciphered through the lock.
struct CodedCollect : OG3SubblockSink {
  CodedCollect(const OG3ImageInfo& i, CVLock* l, bool w) : info(i), lock(l), words(w) {}
  // Flattens each subblock into the running entry list, band by band and slot by slot. The list
  // keeps the order in which the encoder delivers, which becomes the order in the file.
  CV_STATUS addSubblock(const OG3ChunkPos& pos, std::unique_ptr<SubblockChunk[]> slots, float) override {
    for (uint32_t k = 0; k < (uint32_t)info.bands * info.slotsPerBand; ++k) {
      SubblockChunk& c = slots[k];
      if (!c.present()) {
        // Consecutive absent slots share one entry: the first adds absent(1) and each further one
        // raises its skip. The list persists between calls, so a run can continue from one
        // subblock into the next.
        if (!entries.empty() && !entries.back().data)
          ++entries.back().skip;
        else
          entries.push_back(OG3PlaneEntry::absent(1));
        continue;
      }
      if (lock) {
        // The position received is that of the whole subblock, while the lock works per chunk, so
        // band and plane are filled in from k. With 32 slots per band, k = 37 is band 1, plane 5.
        OG3ChunkPos p = pos;
        p.band = (uint16_t)(k / info.slotsPerBand);
        p.plane = (uint8_t)(k % info.slotsPerBand);
        // Enciphers the chunk in place, so it has to happen before the payload and length are
        // copied below.
        EXPECT_EQ(lock->encryptChunk(p, c), CV_OK);
      }
      // The payload is copied because the slots are destroyed when this call returns. Without
      // distortion words a zero takes their place.
      entries.push_back(OG3PlaneEntry::chunk(std::vector<uint8_t>(c.payload(), c.payload() + c.length()),
                                             words ? c.word() : 0, c.fBit()));
    }
    return CV_OK;
  }
  const OG3ImageInfo& info;
  CVLock* lock;
  bool words;
  std::vector<OG3PlaneEntry> entries;
};

// One packet: the descriptor's header, the body body() writes, the length
// patched.
inline void writePacket(CVIOBigEndianWriter& w, OG3PacketType& type, const std::function<bool()>& body) {
  // The length isn't known until the body is written, so the header records where the field sits
  // and it is filled in afterwards. The count starts after the header and covers the body alone.
  int64_t lengthPos;
  EXPECT_EQ(type.writeHeader(w, lengthPos), CV_OK);
  const int64_t start = w.getStream()->tell();
  EXPECT_TRUE(body());
  EXPECT_EQ(type.patchLength(w, lengthPos, (uint64_t)(w.getStream()->tell() - start)), CV_OK);
}

// The file's bytes.
inline std::vector<uint8_t> codeFile(const CodedSpec& spec, const std::vector<int32_t>& img) {
  // Codes the image completely into memory first, then writes version, header, optional geo-pixel
  // record, optional lock and planeset. Failures are reported with EXPECT, since ASSERT needs a
  // function returning void; the bytes come back even if a step failed.
  const OG3ImageInfo info = codedInfo(spec);
  const uint32_t bytes = spec.sampleType >= 7 ? 2 : 1;
  const size_t n = (size_t)spec.width * spec.height;
  std::vector<uint8_t> px(n * spec.bands * bytes);
  for (size_t i = 0; i < n; ++i)
    for (uint32_t b = 0; b < spec.bands; ++b) {
      // Turns the band-sequential samples into pixel-interleaved ones for the raw reader. With
      // three bands, pixel 2 of band 1 goes to position 2 * 3 + 1 = 7.
      const int32_t v = img[b * n + i];
      if (bytes == 1)
        px[i * spec.bands + b] = (uint8_t)v;
      else {
        // The cast keeps the bit pattern of negative samples, so -1 is stored as 65535, and memcpy
        // writes it in the machine's own byte order.
        const uint16_t u = (uint16_t)v;
        std::memcpy(&px[(i * spec.bands + b) * 2], &u, 2);
      }
    }
  CVIOMemStream raw;
  raw.initialize(px.data(), (uint32_t)px.size());
  raw.open();
  CVIRawImageReader* reader = CVIRawImageReader::create();
  CVIPixel props(codedColorSpace(spec.bands), spec.bands, dataTypeFromSampleType(spec.sampleType));
  EXPECT_EQ(reader->initialize(&raw, props, spec.width, spec.height, false), CV_OK);
  CodedCollect sink(info, spec.lock, spec.words);
  // The reader draws on raw, so px, raw and the reader all have to stay alive until the pass is
  // done.
  OG3PlanesetEncoder enc(16, info, reader, -(1 << 25), (1 << 25) - 1, 0, &sink);
  EXPECT_EQ(enc.runPass(), CV_OK);
  reader->release();

  CVIODynamicMemStream m;
  m.initialize(4096, 2.0f);
  m.open();
  CVIOBigEndianWriter w(&m);
  OG3FileVersion().write(m);
  auto packet = [&](OG3PacketType& t, const std::function<bool()>& body) { writePacket(w, t, body); };
  OG3HeaderPacket h(new OG3PacketType(OG3_PACKET_HEADER, 0, 0, spec.imageId));
  // A separate copy, so a patch can make the header disagree with the planes, which were coded
  // from the unpatched info.
  OG3ImageInfo stored(info);
  if (spec.headerPatch) spec.headerPatch(stored);
  h.setImageInfo(stored);
  packet(*static_cast<OG3PacketType*>(h.type()), [&] { return h.writeBody(w) == CV_OK; });
  // One record carries both the geo values and the background, so either of them is enough to
  // write it. It is serialized to its own stream first because the metadata packet takes its
  // content as bytes.
  if (spec.geo || spec.background) {
    OG3GeoPixelRecord rec;
    if (spec.geo) {
      const double* g = spec.geoValues;
      rec.setGeo(g[0], g[1], g[2], g[3], g[4], g[5]);
    }
    if (spec.background) {
      EXPECT_EQ(rec.setBackgroundPixel(spec.background), CV_OK);
    }
    CVIODynamicMemStream body;
    body.initialize(256, 2.0f);
    body.open();
    EXPECT_EQ(rec.write(body), CV_OK);
    OG3MetadataPacket md(new OG3PacketType(OG3_PACKET_METADATA, OG3_METADATA_GEOPIXEL, 0, spec.imageId));
    md.data.assign(body.getBuffer(), body.getBuffer() + body.getLength());
    packet(*static_cast<OG3PacketType*>(md.type()), [&] { return md.writeBody(w) == CV_OK; });
  }
  if (spec.lock) {
    // Comes before the planeset, so a reader going through the packets in order meets the lock
    // before the chunks enciphered with it.
    OG3SecurityPacket sec(new OG3PacketType(OG3_PACKET_SECURITY, 0, 0, spec.imageId));
    EXPECT_TRUE(sec.attachLock(spec.lock, false));
    packet(*static_cast<OG3PacketType*>(sec.type()), [&] { return sec.writeBody(w) == CV_OK; });
  }
  OG3PacketType ps(OG3_PACKET_PLANESET, 0, 0, spec.imageId);
  // Set before the packet call, because writePacket writes the header from this object first.
  ps.minorVersion = 1;
  packet(ps, [&] {
    return writePlanesetBody(w, OG3_ORDERING_PIPE, OG3_LAYOUT_DATA_FIRST, spec.words, 0, sink.entries) == CV_OK;
  });
  // Copied out, since the stream and its buffer end with this function.
  return std::vector<uint8_t>(m.getBuffer(), m.getBuffer() + m.getLength());
}

}  // namespace testing
}  // namespace Corvane
