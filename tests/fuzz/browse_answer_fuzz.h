// Fuzz entry over the answers of a Tessel Server's browse interface: the
// input bytes are one answer, read as a list of each content type and as an
// image's properties. Parsing must never crash or read past the answer, and
// what it keeps must be sane (names are the "name" attribute, sizes are not
// negative, magnifications and resolutions are finite). Shared by the
// libFuzzer target and the gtest over its seeds.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "mirror/common/CVCSClient.h"

namespace browsefuzz {

using namespace Corvane;

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "browse answer fuzz: %s\n", what);
  std::abort();
}

inline int runAnswer(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // A block of exactly the answer's size.
  std::vector<uint8_t> bytes(data, data + size);
  for (const char* type : {CVCS_TYPE_CATALOG, CVCS_TYPE_FOLDER, CVCS_TYPE_IMAGE}) {
    CVIOMemStream in;
    in.initialize(bytes.empty() ? nullptr : bytes.data(), (uint32_t)bytes.size());
    in.open();
    CVCSItemList items;
    parseContentList(in, type, items);
    for (const CVCSItem& item : items) {
      auto it = item.attributes.find("name");
      if ((it == item.attributes.end() && !item.name.empty()) ||
          (it != item.attributes.end() && it->second != item.name))
        fail("an item's name is not its name attribute");
    }
  }
  CVIOMemStream in;
  in.initialize(bytes.empty() ? nullptr : bytes.data(), (uint32_t)bytes.size());
  in.open();
  CVCSImageInfo info;
  parseImageInfo(in, info);
  if (info.props.width > 0x7FFFFFFFu || info.props.height > 0x7FFFFFFFu) fail("a negative size");
  if (!std::isfinite(info.props.minMag) || info.props.minMag < 0 || info.props.minMag > 1) fail("minimum magnification");
  if (!std::isfinite(info.x) || !std::isfinite(info.y) || !std::isfinite(info.xres) || !std::isfinite(info.yres))
    fail("georeferencing that is not finite");
  if (info.props.samples != 0 && info.props.samples != 1 && info.props.samples != 3 && info.props.samples != 4)
    fail("samples");
  return 0;
}

}  // namespace browsefuzz
