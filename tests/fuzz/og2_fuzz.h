// Fuzz entries of the generation-2 decoder and its extract messages, shared
// by the libFuzzer targets and the gtest over their seeds:
//   - runFile opens the bytes as a generation-2 file, decodes a bounded
//     window at the finest and a coarser level strip by strip, and answers
//     the image-info message and a request for the first tile of every
//     block;
//   - runMessage reads the bytes as a message (the written form of what was
//     read must read again to as many sections) and answers them as a
//     request against a committed fixture file.
// Any input must end in a status, never in a crash or an over-read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "fuzz/fuzz_bytes.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "waveletcodec/og2/OG2Database.h"
#include "waveletcodec/og2/OG2Decoder.h"
#include "waveletcodec/og2/OG2Msg.h"

namespace og2fuzz {

using namespace Corvane;
using cvfuzz::Bytes;

inline void decodeWindow(OG2DBInfo* db, int32_t level) {
  OG2DBInfo* ref = db;
  OG2Decoder dec(ref, nullptr);
  int64_t w = std::min<int64_t>(db->widthAtLevel(level), 48), h = std::min<int64_t>(db->heightAtLevel(level), 48);
  if (dec.begin(OG2Rect(0, 0, (int32_t)w - 1, (int32_t)h - 1), level, 16) != CV_OK) return;
  uint32_t bands = db->bandCount();
  bool known = bands == 1 || bands == 3 || bands == 4;
  CVIPixel px(!known ? CVIColorSpace::Grayscale : bands == 1 ? CVIColorSpace::Grayscale
                                                  : bands == 3 ? CVIColorSpace::RGB
                                                               : CVIColorSpace::CMYK,
              (uint16_t)(known ? bands : 1), CVIDataType::Uint8);
  CVISceneBuffer buf(px, (uint32_t)w, (uint32_t)h);
  for (int32_t i = 0; i < dec.stripCount(); ++i) {
    OG2Rect s = dec.stripRect(i);
    CVISceneBuffer strip(buf, 0, (uint32_t)(s.y0), (uint32_t)s.width(), (uint32_t)s.height());
    if (dec.decodeStrip(strip) != CV_OK) break;
  }
  dec.end();
}

inline void answer(OG2DBInfo* db, const std::vector<uint8_t>& requestBytes) {
  CVIMetadataDatabase md;
  OG2ExtractorCore core(md, nullptr, false, db);
  Bytes in(requestBytes.data(), requestBytes.size());
  std::unique_ptr<CVIODynamicMemStream> out(openDynamicMemStream());
  if (in.ok && out) core.answerRequest(in.stream, *out);
}

inline int runFile(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  if (!in.ok) return 0;
  OG2FileDBInfo db(&in.stream, nullptr, true, true, (size & 1) != 0);
  if (db.load() != CV_OK) return 0;
  decodeWindow(&db, 0);
  decodeWindow(&db, (int32_t)std::min<uint32_t>(db.levelCount(), 2));
  CVIMetadataDatabase md;
  OG2ExtractorCore core(md, nullptr, true, &db);
  std::unique_ptr<CVIODynamicMemStream> info(openDynamicMemStream());
  if (info) core.writeImageInfo(*info);
  OG2Msg req;
  for (uint32_t s = 0; s < db.subbandCount(); ++s) {
    OG2SubbandInfo* sb = db.subband(s);
    if (!sb) continue;
    OG2MsgBlksNeed* need = new OG2MsgBlksNeed(2, s);
    need->list = {0};
    req.add(std::unique_ptr<OG2MsgSec>(need));
    for (uint32_t b = 0; b < std::min<uint32_t>(sb->rowCount() * sb->colCount(), 4); ++b) {
      OG2MsgBlksNeed* tiles = new OG2MsgBlksNeed(1, b);
      tiles->list = {0};
      req.add(std::unique_ptr<OG2MsgSec>(tiles));
    }
  }
  std::unique_ptr<CVIODynamicMemStream> reqBytes(openDynamicMemStream());
  if (reqBytes && req.write(*reqBytes))
    answer(&db, std::vector<uint8_t>(reqBytes->getBuffer(), reqBytes->getBuffer() + reqBytes->getLength()));
  return 0;
}

inline std::string fixturePath() { return std::string(CV_SOURCE_DIR) + "/tests/og2/fixtures/files/gray.og2"; }

inline int runMessage(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  if (!in.ok) return 0;
  OG2Msg msg;
  msg.setBandCount(size % 4);
  if (msg.read(in.stream)) {
    std::unique_ptr<CVIODynamicMemStream> out(openDynamicMemStream());
    if (out && msg.write(*out)) {
      Bytes again(out->getBuffer(), out->getLength());
      OG2Msg back;
      back.setBandCount(size % 4);
      if (!again.ok || !back.read(again.stream) || back.sections().size() != msg.sections().size()) {
        std::fprintf(stderr, "og2 message fuzz: a written message does not read back\n");
        std::abort();
      }
    }
  }
  static std::vector<uint8_t> file = [] {
    std::ifstream f(fixturePath(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }();
  if (file.empty()) return 0;
  static CVIOMemStream fileStream;
  static std::unique_ptr<OG2FileDBInfo> db = [] {
    fileStream.initialize(file.data(), (uint32_t)file.size());
    fileStream.open();
    std::unique_ptr<OG2FileDBInfo> d(new OG2FileDBInfo(&fileStream, nullptr, false, true, false));
    if (d->load() != CV_OK) d.reset();
    return d;
  }();
  if (db) answer(db.get(), std::vector<uint8_t>(data, data + size));
  return 0;
}

}  // namespace og2fuzz
