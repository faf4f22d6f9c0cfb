// Fuzz entry over the JPEG 2000 box layer. The input bytes are taken four
// ways: as a whole file through the input source (box list, codestream
// ranges, first-layer colour, the three uuid boxes), as the content of each
// of the three uuid boxes inside a minimal file, as a world-file box, and as
// a raw box stream copied through the pass-through writer. Invariants: a
// file that opens writes its boxes back and those bytes read back to the
// same boxes; codestream ranges lie inside the input; a world-file box that
// parses serialises back to the same bytes (the end marker aside). Shared by
// the libFuzzer target and the gtest over its seeds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "jpeg2000/boxes/J2KCompressedTarget.h"
#include "jpeg2000/boxes/JP2UUIDBoxes.h"
#include "jpeg2000/boxes/JPXBox.h"
#include "jpeg2000/boxes/Jpeg2000ReaderSource.h"
#include "jpeg2000/boxes/WorldFileBox.h"

namespace jp2fuzz {

using namespace Corvane;

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "jp2 box fuzz: %s\n", what);
  std::abort();
}

struct Target {
  CVIODynamicMemStream stream;
  J2KCompressedTarget target{&stream};
  jp2kit::FamilyTarget family;
  Target() {
    if (stream.initialize(4096, 2.0f) != CV_OK || stream.open() != CV_OK) fail("memory target");
    family.open(&target);
  }
  std::vector<uint8_t> bytes() const {
    return std::vector<uint8_t>(stream.getBuffer(), stream.getBuffer() + stream.getLength());
  }
};

inline std::vector<uint8_t> box(uint32_t type, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> out(8);
  jp2kit::putBE32(out.data(), uint32_t(content.size() + 8));
  jp2kit::putBE32(out.data() + 4, type);
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Signature, file type, a one-component header, the boxes, a codestream box.
inline std::vector<uint8_t> minimalFile(const std::vector<uint8_t>& boxes) {
  static const uint8_t head[] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10,
                                 0, 0, 0, 20, 'f', 't', 'y', 'p', 'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' ',
                                 0, 0, 0, 30, 'j', 'p', '2', 'h',
                                 0, 0, 0, 22, 'i', 'h', 'd', 'r', 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 7, 7, 0, 0};
  std::vector<uint8_t> out(head, head + sizeof head);
  out.insert(out.end(), boxes.begin(), boxes.end());
  const std::vector<uint8_t> code = box(jp2kit::BOX_CODESTREAM, {0xFF, 0x4F, 0xFF, 0x51});
  out.insert(out.end(), code.begin(), code.end());
  return out;
}

struct Opened {
  std::vector<uint8_t> bytes;
  CVIOMemStream stream;
  Jpeg2000ReaderStreamSource source;
  CV_STATUS status;
  explicit Opened(const std::vector<uint8_t>& in) : bytes(in) {
    bytes.push_back(0);
    if (stream.initialize(bytes.data(), uint32_t(in.size())) != CV_OK || stream.open() != CV_OK) fail("memory stream");
    status = source.initialize(&stream, nullptr);
  }
};

inline std::vector<uint8_t> writeBoxes(const Jpeg2000ReaderSource& source) {
  Target t;
  for (uint32_t i = 0; i < source.getBoxCount(); ++i)
    if (source.getBox(i)->write(&t.family, nullptr) != CV_OK) fail("a box that was read does not write");
  return t.bytes();
}

inline void readFile(const std::vector<uint8_t>& input) {
  Opened o(input);
  if (o.status != CV_OK) return;
  Jpeg2000ReaderStreamSource& s = o.source;
  for (int32_t i = 0; i < s.getCodestreamCount(); ++i) {
    if (s.openCodestream(i) != CV_OK) fail("a counted codestream does not open");
    jp2kit::CodestreamRange r;
    if (!s.getCodestreamRange(i, r)) fail("an open codestream has no range");
    if (r.offset < 0 || r.length < 0 || uint64_t(r.offset) + uint64_t(r.length) > input.size())
      fail("a codestream range outside the input");
  }
  if (s.openCodestream(s.getCodestreamCount()) == CV_OK) fail("a codestream past the count opened");
  if (const jp2kit::JpxSource* jpx = s.getJpxSource()) {
    const jp2kit::LayerDescription& layer = jpx->getFirstLayer();
    if (layer.hasColour && layer.colours.size() != size_t(std::max(layer.colour.getNumColours(), 0)) &&
        layer.colour.getNumColours() != 0)
      fail("colours differ from the colour space");
  }
  const std::vector<uint8_t> written = writeBoxes(s);
  Opened again(minimalFile(written));
  if (again.status != CV_OK) fail("written boxes do not read back");
  if (writeBoxes(again.source) != written) fail("boxes changed through a write and read");
  CVIMetadataDatabase db;
  readUUIDBoxes(s, db);
}

inline int runBoxes(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::vector<uint8_t> input(data, data + size);
  readFile(input);

  // The input as each uuid box's content.
  for (const uint8_t* id : {kMetadataBoxId, kWorldFileBoxId, kGeoJP2BoxId}) {
    std::vector<uint8_t> content(id, id + 16);
    content.insert(content.end(), input.begin(), input.end());
    Opened o(minimalFile(box(jp2kit::BOX_UUID, content)));
    if (o.status != CV_OK) fail("a file around a uuid box does not open");
    CVIMetadataDatabase db;
    readUUIDBoxes(o.source, db);
  }

  WorldFileBox world;
  if (world.parse(data, size) == WorldFileBox::PARSE_OK) {
    std::vector<uint8_t> back;
    if (!world.serialize(back) || back.size() != size || world.getSerializedSize() != size ||
        std::memcmp(back.data(), data, size - 6) != 0)
      fail("a world-file box changed through a parse and serialise");
  }

  std::vector<uint8_t> copy = input;
  copy.push_back(0);
  CVIOMemStream raw;
  if (raw.initialize(copy.data(), uint32_t(size)) != CV_OK || raw.open() != CV_OK) fail("memory stream");
  JPXBoxRaw pass;
  pass.init(&raw, false);
  Target t;
  if (pass.write(&t.family, nullptr) == CV_OK) {
    // Every box copied whole: the output reads as boxes again.
    std::vector<uint8_t> out = t.bytes();
    std::vector<uint8_t> holder = out;
    holder.push_back(0);
    CVIOMemStream check;
    if (check.initialize(holder.data(), uint32_t(out.size())) != CV_OK || check.open() != CV_OK) fail("memory stream");
    uint64_t total = 0;
    while (total < out.size()) {
      uint32_t type = 0;
      int64_t length = 0;
      if (readRawBoxHeader(check, type, length) != CV_OK) fail("a copied box does not read");
      if (check.seek(length, CVIO_SEEK_CUR) != CV_OK) fail("seek");
      total = uint64_t(check.tell());
    }
  }
  return 0;
}

}  // namespace jp2fuzz
