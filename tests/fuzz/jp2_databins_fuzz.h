// Fuzz entry over the data-bin side of the JPEG 2000 kit layer. The input
// is a list of data-bins, each framed as class (1 byte, taken modulo 5), id
// (2 bytes), length (2 bytes, cut to what is left) and its bytes; they fill
// a cache for codestream 0. Then metadata data-bin 0 goes through the box
// reader and the JPX layer (placeholder boxes count as codestreams), the
// assembler loads the headers and puts the codestream together with no
// window and with a window the first bin's bytes choose, and a small image
// is decoded from it by OpenJPEG; the whole input also goes through the
// splitter as a codestream. Invariants: an assembled codestream begins with
// SOC and ends with EOC, it copies no more precinct bytes than the cache
// holds, and the splitter's data-bins of one codestream name distinct
// precincts. Shared by the libFuzzer target and the gtest over its seeds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/jp2kit/JP2KitAssembler.h"
#include "platform/jp2kit/JP2KitCodestream.h"
#include "platform/jp2kit/JP2KitJPX.h"

namespace jp2fuzz {

[[noreturn]] inline void binsFail(const char* what) {
  std::fprintf(stderr, "jp2 data-bin fuzz: %s\n", what);
  std::abort();
}

// The framing of the fuzz input (and of its seeds).
inline void frameDataBin(std::vector<uint8_t>& out, int32_t cls, int64_t id, const std::vector<uint8_t>& bytes) {
  out.push_back(uint8_t(cls));
  out.push_back(uint8_t(id >> 8));
  out.push_back(uint8_t(id));
  out.push_back(uint8_t(bytes.size() >> 8));
  out.push_back(uint8_t(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

inline int runDataBins(const uint8_t* data, size_t size) {
  using namespace Corvane::jp2kit;
  DataBinCache cache;
  size_t at = 0;
  std::vector<uint8_t> first;
  while (size - at >= 5) {
    const int32_t cls = data[at] % 5;
    const int64_t id = (int64_t(data[at + 1]) << 8) | data[at + 2];
    size_t n = (size_t(data[at + 3]) << 8) | data[at + 4];
    at += 5;
    if (n > size - at) n = size - at;
    if (first.empty()) first.assign(data + at, data + at + n);
    bool complete = false;
    const int64_t held = cache.getDataBinLength(cls, 0, id, complete);
    // Pieces of one data-bin follow on; the last piece is final.
    cache.addToDataBin(cls, 0, id, data + at, held, int64_t(n), n < 0xFFFF);
    at += n;
  }

  // Metadata data-bin 0 through the boxes and the JPX layer.
  {
    DataBinSource source(&cache, BIN_METADATA, 0, 0);
    FamilySource family;
    family.open(&source);
    InputBox box;
    int boxes = 0;
    for (bool more = box.open(&family); more && boxes < 1000; more = box.openNext(), ++boxes) {
      InputBox sub;
      for (bool s = sub.open(&box); s; s = sub.openNext()) {
      }
    }
    JpxSource jpx;
    jpx.open(&family, true);
  }

  // The assembler.
  AssembledCodestreamSource assembled(&cache, 0);
  if (assembled.initialize()) {
    const std::vector<uint8_t>& bytes = assembled.getBytes();
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0x4F || bytes[bytes.size() - 2] != 0xFF ||
        bytes.back() != 0xD9)
      binsFail("an assembled codestream without SOC or EOC");
    const CodestreamLayout& layout = assembled.getAssembler().getLayout();
    const CodestreamSize& sz = layout.getSize();
    DecodeWindow w;
    const uint32_t pick = first.size() >= 4 ? (uint32_t(first[0]) << 24 | uint32_t(first[1]) << 16 |
                                              uint32_t(first[2]) << 8 | first[3])
                                           : 0;
    w.x0 = sz.originX + int64_t(pick % 97);
    w.y0 = sz.originY + int64_t((pick >> 8) % 89);
    w.x1 = std::min<int64_t>(w.x0 + 48, sz.sizeX);
    w.y1 = std::min<int64_t>(w.y0 + 48, sz.sizeY);
    w.discardLevels = int32_t((pick >> 16) % 4);
    w.numComponents = layout.getNumComponents();
    if (assembled.prepareDecode(w)) {
      const std::vector<uint8_t>& again = assembled.getBytes();
      if (again.size() < 4 || again[0] != 0xFF || again.back() != 0xD9) binsFail("a window without SOC or EOC");
      if (assembled.getAssembler().getPrecinctBytes() > cache.getTransferredBytes())
        binsFail("more precinct bytes than the cache holds");
    }
    // A small image decodes through OpenJPEG from it.
    const int64_t area = int64_t(sz.sizeX - sz.originX) * (sz.sizeY - sz.originY);
    if (area <= 512 * 512 && layout.getNumTiles() <= 64 && layout.getNumComponents() <= 4) {
      Codestream cs;
      cs.create(&assembled, 0, -1);
      if (cs.readHeader()) {
        Dims region;
        region.x = int32_t(w.x0);
        region.y = int32_t(w.y0);
        region.width = int32_t(w.x1 - w.x0);
        region.height = int32_t(w.y1 - w.y0);
        cs.applyInputRestrictions(0, -1, std::min(w.discardLevels, cs.getMinDwtLevels()), 0, &region);
        StripeDecompressor d;
        d.start(cs);
        d.finish();
      }
    }
  }

  // The whole input as a codestream through the splitter.
  std::vector<DataBin> bins;
  std::string error;
  if (splitCodestream(data, size, 0, bins, error)) {
    std::set<int64_t> ids;
    for (const DataBin& b : bins)
      if (b.cls == BIN_PRECINCT && !ids.insert(b.id).second) binsFail("one precinct id twice");
  }
  return 0;
}

}  // namespace jp2fuzz
